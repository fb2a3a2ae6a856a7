// The key storage the engine asks for, with its PIN; the list leaves the
// old system storage out. Answers chosen(device id, PIN, type), or
// cancelled().
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

PromptWindow {
    id: dialog
    objectName: "keyStorageDialog"
    title: qsTr("Key storage")
    heading: qsTr("Select a key storage")

    property var storages: null

    signal chosen(var deviceId, string pin, int type)
    signal cancelled()

    function accept() {
        var row = storageBox.currentIndex
        if (!storages || row < 0)
            return
        var pin = pinField.text
        finish()
        chosen(storages.getStoragePath(row), pin, storages.getStorageType(row))
    }
    function reject() {
        finish()
        cancelled()
    }
    onDismissed: cancelled()
    onVisibleChanged: {
        if (visible) {
            if (storages)
                storages.refresh(true)
            storageBox.currentIndex = storageBox.count > 0 ? 0 : -1
        } else {
            pinField.text = ""
        }
    }

    ComboBox {
        id: storageBox
        objectName: "storageBox"
        Layout.fillWidth: true
        model: dialog.storages
        textRole: "text"
    }
    Label { text: qsTr("PIN") }
    TextField {
        id: pinField
        objectName: "pinField"
        Layout.fillWidth: true
        echoMode: TextInput.Password
        onAccepted: dialog.accept()
    }

    buttons: [
        Button {
            objectName: "okButton"
            text: qsTr("Ok")
            enabled: storageBox.currentIndex >= 0
            onClicked: dialog.accept()
        },
        Button {
            objectName: "cancelButton"
            text: qsTr("Cancel")
            onClicked: dialog.reject()
        }
    ]
}
