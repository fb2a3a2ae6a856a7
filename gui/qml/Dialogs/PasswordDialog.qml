// The password dialog of key passwords, new passwords and PINs. "Ok" is
// enabled (and Enter accepts) only when the policy allows the password;
// closing clears both fields and resets the tries.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "PasswordPolicy.js" as Policy

PromptWindow {
    id: dialog
    objectName: "passwordDialog"
    title: qsTr("Password")

    property bool confirmation: false
    // [minimum length, complexity flag]
    property var policy: [0, 0]
    property bool ownerShown: false
    property string ownerType: ""
    property string owner: ""
    property bool saveShown: false
    property int tries: 5

    signal passwordAccepted(string password, bool save)
    signal passwordRejected()

    readonly property bool canAccept: Policy.acceptable(passwordField.text, againField.text, confirmation, policy)

    function accept() {
        if (!canAccept)
            return
        var text = passwordField.text
        var save = saveBox.visible && saveBox.checked
        finish()
        passwordAccepted(text, save)
    }
    function reject() {
        finish()
        passwordRejected()
    }
    onDismissed: passwordRejected()
    onVisibleChanged: {
        if (visible) {
            passwordField.forceActiveFocus()
        } else {
            passwordField.text = ""
            againField.text = ""
            saveBox.checked = false
            hint.visible = false
            tries = 5
        }
    }

    GridLayout {
        objectName: "ownerRow"
        visible: dialog.ownerShown
        columns: 2
        Label { text: dialog.ownerType }
        TextField {
            objectName: "ownerField"
            Layout.fillWidth: true
            readOnly: true
            text: dialog.owner
        }
    }
    Label { text: qsTr("Password") }
    TextField {
        id: passwordField
        objectName: "passwordField"
        Layout.fillWidth: true
        echoMode: TextInput.Password
        onAccepted: dialog.accept()
    }
    Label {
        visible: dialog.confirmation
        text: qsTr("The password again")
    }
    TextField {
        id: againField
        objectName: "againField"
        Layout.fillWidth: true
        visible: dialog.confirmation
        echoMode: TextInput.Password
        onAccepted: dialog.accept()
    }
    Label {
        objectName: "triesLabel"
        visible: text.length > 0
        color: "#c62828"
        text: Policy.triesText(dialog.tries, qsTr("Wrong password. Attempts left:"))
    }
    Label {
        objectName: "requirementsLink"
        visible: dialog.confirmation
        text: "<a href=\"#\">" + qsTr("Password requirements") + "</a>"
        onLinkActivated: hint.visible = !hint.visible
    }
    Label {
        id: hint
        objectName: "requirementsHint"
        visible: false
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: qsTr("Password must contain characters from the following categories:") + "\n- "
              + qsTr("uppercase Latin letter") + " [A-Z]\n- " + qsTr("lowercase Latin letter") + " [a-z]\n- "
              + qsTr("digit") + " [0-9]\n- " + qsTr("special character from the list") + " " + Policy.specials
    }
    CheckBox {
        id: saveBox
        objectName: "saveBox"
        visible: dialog.saveShown
        text: qsTr("Save password")
    }

    buttons: [
        Button {
            objectName: "okButton"
            text: qsTr("Ok")
            enabled: dialog.canAccept
            onClicked: dialog.accept()
        },
        Button {
            objectName: "cancelButton"
            text: qsTr("Cancel")
            onClicked: dialog.reject()
        }
    ]
}
