// "Selecting a key store": the engine's question for a key storage. The
// list is refreshed in the background when the panel opens (without the
// old system storage when asked). Answers chosen(device id, PIN, type) with
// the key storages model's PIN, or cancelled().
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "../Dialogs"

PromptWindow {
    id: panel
    objectName: "keyStoragePanel"
    title: qsTr("Selecting a key store")
    heading: qsTr("Selecting a key store")
    width: 440

    // The StoragesModel.
    property var storages: null
    // Leave the old system storage out of the list.
    property bool withoutSystem: true
    property int currentRow: -1
    property bool refreshing: false
    readonly property alias storageList: storageList
    readonly property alias pinDialog: pinDialog

    signal chosen(var deviceId, string pin, int type)
    signal cancelled()
    // Progress for the tray: a title and a text.
    signal notice(string title, string text)

    function matches(name) {
        var text = searchField.text.trim().toLowerCase()
        return text.length === 0 || String(name).toLowerCase().indexOf(text) !== -1
    }
    // "Select": the PIN first for a storage that needs one.
    function select() {
        if (!storages || currentRow < 0 || currentRow >= storageList.count)
            return
        if (storages.isPinRequired(currentRow)) {
            pinDialog.open()
            return
        }
        answer()
    }
    function answer() {
        var row = currentRow
        var pin = storages.pin
        finish()
        chosen(storages.getStoragePath(row), pin, storages.getStorageType(row))
    }
    function reject() {
        finish()
        cancelled()
    }
    onDismissed: cancelled()
    onVisibleChanged: {
        if (!visible)
            return
        currentRow = -1
        searchField.text = ""
        if (storages) {
            refreshing = true
            notice(qsTr("Selecting a key store"), qsTr("Get device list"))
            storages.asyncRefresh(withoutSystem)
        }
    }

    Connections {
        target: panel.storages
        ignoreUnknownSignals: true
        function onModelDataRefreshed() {
            if (!panel.refreshing)
                return
            panel.refreshing = false
            panel.currentRow = -1
            panel.notice(qsTr("Selecting a key store"), qsTr("The loading of device list is compete"))
        }
    }

    TextField {
        id: searchField
        objectName: "searchField"
        Layout.fillWidth: true
        placeholderText: qsTr("Search")
    }
    Label { text: qsTr("Name"); font.bold: true }
    ListView {
        id: storageList
        objectName: "storageList"
        Layout.fillWidth: true
        Layout.preferredHeight: 160
        clip: true
        model: panel.storages
        currentIndex: panel.currentRow
        delegate: ItemDelegate {
            width: ListView.view.width
            visible: panel.matches(model.text)
            height: visible ? implicitHeight : 0
            text: model.text
            highlighted: index === panel.currentRow
            onClicked: panel.currentRow = index
        }
    }

    buttons: [
        Button {
            objectName: "okButton"
            text: qsTr("Select")
            enabled: panel.currentRow >= 0
            onClicked: panel.select()
        },
        Button {
            objectName: "cancelButton"
            text: qsTr("Cancel")
            onClicked: panel.reject()
        }
    ]

    TextValueDialog {
        id: pinDialog
        objectName: "storagePinDialog"
        label: qsTr("PIN")
        heading: qsTr("Enter PIN:")
        hideValue: true
        emptyForbidden: true
        onValueAccepted: {
            panel.storages.pin = value
            panel.answer()
        }
    }
}
