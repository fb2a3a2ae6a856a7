// A text the engine asks for (a profile's import password, a value): the
// prompt as heading, the title as label, the field prefilled and masked as
// asked. "Continue" needs a value when empty values are forbidden.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

PromptWindow {
    id: dialog
    objectName: "textValueDialog"
    title: label

    property string label: ""
    property bool hideValue: false
    property bool emptyForbidden: false
    property string defaultValue: ""

    signal valueAccepted(string value)
    signal valueRejected()

    readonly property bool canContinue: !emptyForbidden || valueField.text.length > 0

    function accept() {
        if (!canContinue)
            return
        var text = valueField.text
        finish()
        valueAccepted(text)
    }
    function reject() {
        finish()
        valueRejected()
    }
    onDismissed: valueRejected()
    onVisibleChanged: {
        if (visible) {
            valueField.text = defaultValue
            valueField.forceActiveFocus()
        } else {
            valueField.text = ""
        }
    }

    Label {
        objectName: "valueLabel"
        text: dialog.label
    }
    TextField {
        id: valueField
        objectName: "valueField"
        Layout.fillWidth: true
        echoMode: dialog.hideValue ? TextInput.Password : TextInput.Normal
        onAccepted: dialog.accept()
    }
    Label {
        objectName: "requiredLabel"
        visible: dialog.emptyForbidden
        text: qsTr("It is required to enter the value")
    }

    buttons: [
        Button {
            objectName: "okButton"
            text: qsTr("Continue")
            enabled: dialog.canContinue
            onClicked: dialog.accept()
        },
        Button {
            objectName: "cancelButton"
            text: qsTr("Cancel")
            onClicked: dialog.reject()
        }
    ]
}
