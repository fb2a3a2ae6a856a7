// A form over one settings model: a check box, number field or text field
// for each of its plain properties. Edits wait in the form until apply()
// writes them to the model; discard() drops them and rereads the model.
// The model keeps the rules of what a value may be; a read-only model
// (settings the administrator fixed) shows its values without editing.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

ScrollView {
    id: form
    property var model: null
    property var pending: ({})
    property int revision: 0
    readonly property bool editable: !!model && !model.readOnly
    // The names the form edits: the model's booleans, numbers and texts.
    readonly property var keys: {
        revision
        var out = []
        if (!model)
            return out
        for (var key in model) {
            var kind = typeof model[key]
            if (key === "objectName" || key === "readOnly" || kind === "function")
                continue
            if (kind === "boolean" || kind === "number" || kind === "string")
                out.push(key)
        }
        out.sort()
        return out
    }
    clip: true

    function edit(key, value) { pending[key] = value }
    function apply() {
        if (!model)
            return
        for (var key in pending)
            model[key] = pending[key]
        pending = {}
        if (typeof model.save === "function")
            model.save()
    }
    function discard() {
        pending = {}
        if (model && typeof model.refresh === "function")
            model.refresh()
        ++revision
    }

    Label {
        visible: !form.model
        text: qsTr("These settings are not available")
    }
    GridLayout {
        width: form.availableWidth
        columns: 2
        enabled: form.editable
        Repeater {
            model: form.keys.length * 2
            delegate: Loader {
                readonly property string key: form.keys[Math.floor(index / 2)]
                readonly property bool isLabel: index % 2 === 0
                Layout.fillWidth: !isLabel
                sourceComponent: isLabel ? labelComponent
                    : typeof form.model[key] === "boolean" ? boolComponent
                    : typeof form.model[key] === "number" ? numberComponent : textComponent
                Component { id: labelComponent; Label { text: key } }
                Component {
                    id: boolComponent
                    CheckBox { checked: !!form.model[key]; onToggled: form.edit(key, checked) }
                }
                Component {
                    id: numberComponent
                    TextField {
                        text: String(form.model[key])
                        validator: IntValidator { bottom: 0 }
                        onTextEdited: form.edit(key, parseInt(text) || 0)
                    }
                }
                Component {
                    id: textComponent
                    TextField {
                        text: form.model[key]
                        echoMode: /password/i.test(key) ? TextInput.Password : TextInput.Normal
                        onTextEdited: form.edit(key, text)
                    }
                }
            }
        }
    }
}
