// The password (and PIN) saved with a default profile. The first button
// reads "Skip" while nothing is typed: the profile then becomes the default
// without saved secrets. Secrets are cleared from the fields on every exit.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "../Window"

ThemedWindow {
    id: dialog
    objectName: "defaultPasswordDialog"
    title: pinShown ? qsTr("Enter password and PIN") : qsTr("Enter password")
    heading: title

    property bool pinShown: false
    readonly property bool typed: password.text.length > 0 || (pinShown && pin.text.length > 0)
    readonly property bool complete: password.text.length > 0 && (!pinShown || pin.text.length > 0)

    signal entered(string password, string pin)
    signal skipped()
    signal cancelled()

    onDismissed: { clear(); cancelled() }
    onVisibleChanged: if (visible) clear()

    function clear() {
        password.text = ""
        pin.text = ""
    }

    Label { text: qsTr("Password") }
    TextField {
        id: password
        objectName: "passwordField"
        Layout.fillWidth: true
        echoMode: TextInput.Password
    }
    Label { text: qsTr("PIN"); visible: dialog.pinShown }
    TextField {
        id: pin
        objectName: "pinField"
        Layout.fillWidth: true
        visible: dialog.pinShown
        echoMode: TextInput.Password
    }

    buttons: [
        Button {
            objectName: "okButton"
            text: dialog.typed ? qsTr("Ok") : qsTr("Skip")
            enabled: !dialog.typed || dialog.complete
            onClicked: {
                var p = password.text, c = dialog.pinShown ? pin.text : ""
                var typed = dialog.typed
                dialog.clear()
                dialog.finish()
                if (typed)
                    dialog.entered(p, c)
                else
                    dialog.skipped()
            }
        },
        Button {
            objectName: "cancelButton"
            text: qsTr("Cancel")
            onClicked: { dialog.clear(); dialog.finish(); dialog.cancelled() }
        }
    ]
}
