// A form over one settings model: a check box, number field or text field
// for each of its plain properties, written back as it is edited. The
// model keeps the rules of what a value may be.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

ScrollView {
    id: form
    property var model: null
    // The names the form edits: the model's booleans, numbers and texts.
    readonly property var keys: {
        var out = []
        if (!model)
            return out
        for (var key in model) {
            var value = model[key]
            var kind = typeof value
            if (key === "objectName" || kind === "function" || key.indexOf("_") === 0)
                continue
            if (kind === "boolean" || kind === "number" || kind === "string")
                out.push(key)
        }
        out.sort()
        return out
    }
    clip: true

    Label {
        visible: !form.model
        text: qsTr("These settings are not available")
    }
    GridLayout {
        width: form.availableWidth
        columns: 2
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
                    CheckBox { checked: !!form.model[key]; onToggled: form.model[key] = checked }
                }
                Component {
                    id: numberComponent
                    TextField {
                        text: String(form.model[key])
                        validator: IntValidator {}
                        onEditingFinished: form.model[key] = parseInt(text)
                    }
                }
                Component {
                    id: textComponent
                    TextField {
                        text: form.model[key]
                        echoMode: /password/i.test(key) ? TextInput.Password : TextInput.Normal
                        onEditingFinished: form.model[key] = text
                    }
                }
            }
        }
    }
}
