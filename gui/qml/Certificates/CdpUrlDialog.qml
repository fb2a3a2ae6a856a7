// "Add CDP" / "Edit CDP": one address. Answers accepted(address) with the
// address as typed; the page encodes and checks it.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "../Dialogs"

PromptWindow {
    id: dialog
    objectName: "cdpUrlDialog"
    width: 520

    property string initialUrl: ""

    signal accepted(string url)

    function edit(title, url) {
        dialog.title = title
        dialog.heading = title
        initialUrl = url
        open()
        urlField.text = url
        urlField.forceActiveFocus()
    }
    function accept() {
        var text = urlField.text.trim()
        if (text.length === 0)
            return
        finish()
        accepted(text)
    }
    onVisibleChanged: if (!visible) urlField.text = ""

    Label { text: qsTr("URL") }
    TextField {
        id: urlField
        objectName: "urlField"
        Layout.fillWidth: true
        selectByMouse: true
        onAccepted: dialog.accept()
    }

    buttons: [
        Button {
            objectName: "okButton"
            text: qsTr("Ok")
            enabled: urlField.text.trim().length > 0
            onClicked: dialog.accept()
        },
        Button {
            objectName: "cancelButton"
            text: qsTr("Cancel")
            onClicked: dialog.finish()
        }
    ]
}
