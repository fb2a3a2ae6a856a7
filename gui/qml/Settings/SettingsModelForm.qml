// A form over one settings model: one labelled control for each field of
// its table (a check box, a number field with its range, a text or password
// field, or a choice of named values). Edits wait in the form until apply()
// writes them to the model and starts its save; the save's end comes back as
// saved(). A refused save leaves as edits what the model kept (a model that
// goes back to the stored values on refusal leaves none), so "Save" tries
// them again. discard() drops the edits and rereads the model. A read-only
// model (settings the administrator fixed) shows its values without editing.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

ScrollView {
    id: form
    property var model: null
    // The fields: { key, label, kind: "bool" | "number" | "text" |
    // "password" | "choice", min, max, choices: [[value, text], ...],
    // also: [keys written with the same value] }.
    property var fields: []
    property var pending: ({})
    // The edits of the save under way.
    property var applied: ({})
    property int revision: 0
    // Raised by discard(): the controls are made afresh from the model.
    property int generation: 0
    // Set while the model's save waits for the service.
    readonly property bool saving: !!model && !!model.saving
    readonly property bool editable: !!model && !model.readOnly
    readonly property bool hasEdits: { revision; return Object.keys(pending).length > 0 }
    clip: true

    // The end of a save that apply() started: `error` says why it failed.
    signal saved(bool ok, string error)

    function edit(key, value) {
        pending[key] = value
        ++revision
    }
    // Writes the edits and starts the model's save: true when one started.
    function apply() {
        if (!model || !hasEdits)
            return false
        for (var key in pending) {
            model[key] = pending[key]
            var field = fieldOf(key)
            if (field && field.also)
                for (var i = 0; i < field.also.length; ++i)
                    model[field.also[i]] = pending[key]
        }
        applied = pending
        pending = {}
        ++revision
        model.save()
        return true
    }
    function discard() {
        pending = {}
        applied = {}
        if (model)
            model.refresh()
        ++revision
        ++generation
    }
    function fieldOf(key) {
        for (var i = 0; i < fields.length; ++i)
            if (fields[i].key === key)
                return fields[i]
        return null
    }
    function shownValue(key) {
        revision
        return pending.hasOwnProperty(key) ? pending[key] : (model ? model[key] : undefined)
    }
    // A value as its field shows it.
    function textOf(key) {
        var value = shownValue(key)
        return value === undefined || value === null ? "" : String(value)
    }
    function choiceIndex(field, value) {
        for (var i = 0; i < field.choices.length; ++i)
            if (field.choices[i][0] === value)
                return i
        return -1
    }

    Connections {
        target: form.model
        ignoreUnknownSignals: true
        function onSaveFinished(ok, error) {
            if (!ok) {
                for (var key in form.applied)
                    if (!form.pending.hasOwnProperty(key) && form.model[key] === form.applied[key])
                        form.pending[key] = form.applied[key]
            }
            form.applied = {}
            ++form.revision
            form.saved(ok, error)
        }
    }

    Label {
        visible: !form.model
        text: qsTr("These settings are not available")
    }
    GridLayout {
        width: form.availableWidth
        columns: 2
        enabled: form.editable && !form.saving
        visible: !!form.model
        Repeater {
            model: {
                form.generation
                var cells = []
                for (var i = 0; form.model && i < form.fields.length * 2; ++i)
                    cells.push(i)
                return cells
            }
            delegate: Loader {
                // Empty while a delegate of an older generation goes.
                readonly property var field: form.fields[Math.floor(index / 2)] || ({ key: "", label: "", kind: "text" })
                readonly property bool isLabel: index % 2 === 0
                Layout.fillWidth: !isLabel
                sourceComponent: isLabel ? labelComponent
                    : field.kind === "bool" ? boolComponent
                    : field.kind === "number" ? numberComponent
                    : field.kind === "choice" ? choiceComponent : textComponent
                Component {
                    id: labelComponent
                    Label { objectName: field.key + "Label"; text: field.label; wrapMode: Text.Wrap
                            Layout.maximumWidth: form.availableWidth / 2 }
                }
                Component {
                    id: boolComponent
                    CheckBox {
                        objectName: field.key + "Field"
                        checked: !!form.shownValue(field.key)
                        onToggled: form.edit(field.key, checked)
                    }
                }
                Component {
                    id: numberComponent
                    TextField {
                        objectName: field.key + "Field"
                        text: form.textOf(field.key)
                        validator: IntValidator {
                            bottom: field.min === undefined ? 0 : field.min
                            top: field.max === undefined ? 2147483647 : field.max
                        }
                        // Whatever changed the text (the user's typing), unless it
                        // is the value the form shows.
                        onTextChanged: {
                            if (acceptableInput && text !== form.textOf(field.key))
                                form.edit(field.key, parseInt(text))
                        }
                    }
                }
                Component {
                    id: choiceComponent
                    ComboBox {
                        objectName: field.key + "Field"
                        model: field.choices.map(function(c) { return c[1] })
                        currentIndex: form.choiceIndex(field, form.shownValue(field.key))
                        onActivated: form.edit(field.key, field.choices[index][0])
                    }
                }
                Component {
                    id: textComponent
                    TextField {
                        objectName: field.key + "Field"
                        text: form.textOf(field.key)
                        echoMode: field.kind === "password" ? TextInput.Password : TextInput.Normal
                        onTextChanged: if (text !== form.textOf(field.key)) form.edit(field.key, text)
                    }
                }
            }
        }
    }
}
