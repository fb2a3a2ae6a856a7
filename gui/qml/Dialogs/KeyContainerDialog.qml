// The key container the engine asks for: a storage of the key storages
// model and one of its containers, listed in the background. Answers
// chosen(device id, type, name, full name) or cancelled().
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

PromptWindow {
    id: dialog
    objectName: "keyContainerDialog"
    title: qsTr("Select a key container")
    heading: qsTr("Select a key container")

    // A StoragesModel (or an object with its interface).
    property var storages: null
    property var keys: []
    property bool loading: false

    signal chosen(var deviceId, int deviceType, string name, string fqcn)
    signal cancelled()
    // Progress for the tray: a title and a text.
    signal notice(string title, string text)

    function refreshStorages() {
        if (!storages)
            return
        notice(qsTr("Select a key container"), qsTr("Get device list"))
        storages.refresh(false)
        notice(qsTr("Select a key container"), qsTr("The loading of device list is compete"))
        storageBox.currentIndex = storageBox.count > 0 ? 0 : -1
        loadKeys()
    }
    function loadKeys() {
        keys = []
        keyList.currentIndex = -1
        if (!storages || storageBox.currentIndex < 0)
            return
        loading = true
        notice(qsTr("Select a key container"), qsTr("Get key list"))
        storages.getKeyListAsync(storageBox.currentIndex, "")
    }
    function keysArrived() {
        if (!loading)
            return
        loading = false
        keys = storages.getKeyListWithoutReload(storageBox.currentIndex)
        notice(qsTr("Select a key container"), keys.length > 0 ? qsTr("The loading of key list is compete")
                                                               : qsTr("Failed to get list of key containers"))
    }
    function accept() {
        if (storageBox.currentIndex < 0 || keyList.currentIndex < 0 || keyList.currentIndex >= keys.length) {
            sourceWarning.visible = true
            return
        }
        var key = keys[keyList.currentIndex]
        var row = storageBox.currentIndex
        finish()
        chosen(storages.getStoragePath(row), storages.getStorageType(row), key.name, key.fqcn)
    }
    function reject() {
        finish()
        cancelled()
    }
    onDismissed: cancelled()
    onVisibleChanged: {
        if (visible) {
            sourceWarning.visible = false
            refreshStorages()
        } else {
            loading = false
        }
    }

    Connections {
        target: dialog.storages
        ignoreUnknownSignals: true
        function onKeyListRefreshed() { dialog.keysArrived() }
    }

    RowLayout {
        Label { text: qsTr("Location") }
        ComboBox {
            objectName: "locationBox"
            enabled: false
            model: [qsTr("File system"), qsTr("Storage")]
            currentIndex: 1
        }
    }
    RowLayout {
        Layout.fillWidth: true
        ComboBox {
            id: storageBox
            objectName: "storageBox"
            Layout.fillWidth: true
            model: dialog.storages
            textRole: "text"
            onActivated: dialog.loadKeys()
        }
        Label {
            objectName: "refreshLink"
            text: "<a href=\"#\">" + qsTr("Refresh") + "</a>"
            onLinkActivated: dialog.refreshStorages()
        }
    }
    ListView {
        id: keyList
        objectName: "keyList"
        Layout.fillWidth: true
        Layout.preferredHeight: 120
        clip: true
        currentIndex: -1
        model: dialog.keys
        delegate: ItemDelegate {
            width: ListView.view.width
            text: modelData.name
            highlighted: ListView.isCurrentItem
            onClicked: keyList.currentIndex = index
        }
    }
    Label {
        id: sourceWarning
        objectName: "sourceWarning"
        visible: false
        color: "#c62828"
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: qsTr("Certificate importing") + ": " + qsTr("Select the source of key container")
    }

    buttons: [
        Button {
            objectName: "okButton"
            text: qsTr("Ok")
            onClicked: dialog.accept()
        },
        Button {
            objectName: "cancelButton"
            text: qsTr("Cancel")
            onClicked: dialog.reject()
        }
    ]
}
