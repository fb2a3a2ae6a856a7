// "Key container": a storage of the key storages model and one of its key
// containers, for the profile panel. The key password is checked against
// the profile's certificate before anything is reported: a password that
// does not open the key leaves the panel open and the caller's choice as
// it was.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "../Dialogs"

PromptWindow {
    id: panel
    objectName: "keyContainerPanel"
    title: qsTr("Key container")
    heading: qsTr("Key container")
    width: 480

    // The StoragesModel.
    property var storages: null
    // The profile's certificate: its storage index as the certificate
    // model's "index" text (hexadecimal).
    property string certificateIndex: ""
    // The profile's protocol version (the controller's V4PROTO or
    // V4WITHINFOPROTO).
    property int protocolVersion: 4

    property var keys: []
    property bool loading: false
    property string pin: ""
    readonly property alias storageBox: storageBox
    readonly property alias keyList: keyList
    readonly property alias pinDialog: pinDialog
    readonly property alias passwordDialog: passwordDialog
    readonly property alias infoDialog: infoDialog

    // {deviceId, storageType, storageName, pin, container, keyIndex, fqcn,
    // password}
    signal chosen(var choice)
    // Progress for the tray: a title and a text.
    signal notice(string title, string text)

    function refreshStorages() {
        if (!storages)
            return
        storages.refresh(false)
        storageBox.currentIndex = -1
        keys = []
    }
    // A storage was chosen: its PIN first when it needs one, then its keys.
    function storageChosen(row) {
        keys = []
        keyList.currentIndex = -1
        pin = ""
        if (!storages || row < 0)
            return
        if (storages.isPinRequired(row)) {
            pinDialog.open()
            return
        }
        loadKeys()
    }
    function loadKeys() {
        loading = true
        notice(qsTr("Key container"), qsTr("Get key list"))
        storages.getKeyListAsync(storageBox.currentIndex, pin)
    }
    function keysArrived() {
        if (!loading)
            return
        loading = false
        keys = storages.getKeyListWithoutReload(storageBox.currentIndex)
        notice(qsTr("Key container"), keys.length > 0 ? qsTr("The loading of key list is compete")
                                                      : qsTr("Failed to get list of key containers"))
    }
    function matches(name) {
        var text = searchField.text.trim().toLowerCase()
        return text.length === 0 || String(name).toLowerCase().indexOf(text) !== -1
    }
    // "Choose": the password of the selected container, then its check.
    function choose() {
        if (storageBox.currentIndex < 0 || keyList.currentIndex < 0 || keyList.currentIndex >= keys.length)
            return
        passwordDialog.open()
    }
    function check(password) {
        var row = storageBox.currentIndex
        var key = keys[keyList.currentIndex]
        if (row < 0 || !key)
            return
        var result = storages.checkKeyPassword(row, pin, certificateIndex, key.index, key.fqcn, password,
                                               protocolVersion)
        if (result < 0) {
            infoDialog.tell(qsTr("Error"), qsTr("Error decrypting the key with the specified password.")
                            + qsTr(" The wrong password or key container may have been selected."))
            return
        }
        var choice = {
            deviceId: storages.getStoragePath(row),
            storageType: storages.getStorageType(row),
            storageName: storageBox.currentText,
            pin: pin,
            container: key.name,
            keyIndex: key.index,
            fqcn: key.fqcn,
            password: password
        }
        finish()
        chosen(choice)
    }

    onVisibleChanged: {
        if (visible) {
            searchField.text = ""
            refreshStorages()
        } else {
            loading = false
            pin = ""
            keys = []
        }
    }

    Connections {
        target: panel.storages
        ignoreUnknownSignals: true
        function onKeyListRefreshed() { panel.keysArrived() }
    }

    Label { text: qsTr("Storage type") }
    RowLayout {
        Layout.fillWidth: true
        ComboBox {
            id: storageBox
            objectName: "storageBox"
            Layout.fillWidth: true
            model: panel.storages
            textRole: "text"
            currentIndex: -1
            displayText: currentIndex < 0 ? qsTr("Select key storage") : currentText
            onActivated: panel.storageChosen(index)
        }
        Button {
            objectName: "refreshButton"
            text: qsTr("Refresh")
            onClicked: panel.refreshStorages()
        }
    }
    Label { text: qsTr("List of containers") }
    TextField {
        id: searchField
        objectName: "searchField"
        Layout.fillWidth: true
        placeholderText: qsTr("Search")
    }
    Label { text: qsTr("Container"); font.bold: true }
    ListView {
        id: keyList
        objectName: "keyList"
        Layout.fillWidth: true
        Layout.preferredHeight: 160
        clip: true
        currentIndex: -1
        model: panel.keys
        delegate: ItemDelegate {
            width: ListView.view.width
            visible: panel.matches(modelData.name)
            height: visible ? implicitHeight : 0
            text: modelData.name
            highlighted: ListView.isCurrentItem
            onClicked: keyList.currentIndex = index
        }
    }

    buttons: [
        Button {
            objectName: "okButton"
            text: qsTr("Choose")
            enabled: storageBox.currentIndex >= 0 && keyList.currentIndex >= 0 && !panel.loading
            onClicked: panel.choose()
        },
        Button {
            objectName: "cancelButton"
            text: qsTr("Cancel")
            onClicked: panel.finish()
        }
    ]

    TextValueDialog {
        id: pinDialog
        objectName: "containerPinDialog"
        label: qsTr("PIN")
        heading: qsTr("Enter PIN:")
        hideValue: true
        emptyForbidden: true
        onValueAccepted: {
            panel.pin = value
            panel.storages.pin = value
            panel.loadKeys()
        }
    }
    TextValueDialog {
        id: passwordDialog
        objectName: "containerPasswordDialog"
        label: qsTr("Password")
        heading: qsTr("Enter password")
        hideValue: true
        emptyForbidden: true
        onValueAccepted: panel.check(value)
    }
    InfoDialog { id: infoDialog }
}
