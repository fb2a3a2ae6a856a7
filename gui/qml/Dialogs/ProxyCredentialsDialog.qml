// Credentials for the external proxy, asked by the TLS service. "Cancel"
// only hides: the service's own wait runs out. The fields are cleared
// whenever the window hides.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

PromptWindow {
    id: dialog
    objectName: "proxyCredentialsDialog"
    title: qsTr("External proxy credentials")
    heading: qsTr("Enter external proxy creditentials")

    property bool domainNeeded: false

    signal credentials(string domain, string login, string password, bool cache)

    readonly property bool canAccept: (!domainNeeded || domainField.text.length > 0) && loginField.text.length > 0
                                      && passwordField.text.length > 0

    function accept() {
        if (!canAccept)
            return
        var d = domainNeeded ? domainField.text : "", l = loginField.text, p = passwordField.text
        var c = cacheBox.checked
        finish()
        credentials(d, l, p, c)
    }
    onVisibleChanged: {
        if (!visible) {
            domainField.text = ""
            loginField.text = ""
            passwordField.text = ""
            cacheBox.checked = false
        }
    }

    GridLayout {
        columns: 2
        Layout.fillWidth: true
        Label { text: qsTr("Domain"); visible: dialog.domainNeeded }
        TextField {
            id: domainField
            objectName: "domainField"
            visible: dialog.domainNeeded
            Layout.fillWidth: true
        }
        Label { text: qsTr("Login") }
        TextField {
            id: loginField
            objectName: "loginField"
            Layout.fillWidth: true
        }
        Label { text: qsTr("Password") }
        TextField {
            id: passwordField
            objectName: "passwordField"
            Layout.fillWidth: true
            echoMode: TextInput.Password
            onAccepted: dialog.accept()
        }
    }
    CheckBox {
        id: cacheBox
        objectName: "cacheBox"
        text: qsTr("Cache credentials")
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
            onClicked: dialog.finish()
        }
    ]
}
