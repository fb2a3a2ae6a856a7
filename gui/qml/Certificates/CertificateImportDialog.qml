// "Certificate importing": a user certificate with its key container, from
// the file system (a key file, usually beside the certificate) or from a
// key storage. The key password is asked last; the model imports, reports
// and closes the dialog when the import went through.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "../Dialogs"

PromptWindow {
    id: dialog
    objectName: "certificateImportDialog"
    title: qsTr("Certificate importing")
    heading: qsTr("Certificate importing")
    width: 520

    // The USER CertificateModel.
    property var model: null
    // The StoragesModel.
    property var storages: null
    property var chooseFile: function(title, filter) { return "" }

    // The protocol versions a key may be imported for: the controller's
    // V4PROTO and V4WITHINFOPROTO.
    readonly property var versions: [{ text: "4.X", value: 4 }, { text: "4.X.Extended", value: 5 }]
    readonly property int fileSystem: 0
    readonly property int storage: 1

    property string certificatePath: ""
    // The key files found in the certificate's folder (names).
    property var folderKeys: []
    property string keyFile: ""
    property var keys: []
    property bool loading: false
    property string pin: ""

    readonly property alias locationBox: locationBox
    readonly property alias keyFileBox: keyFileBox
    readonly property alias storageBox: storageBox
    readonly property alias keyList: keyList
    readonly property alias versionBox: versionBox
    readonly property alias passwordDialog: passwordDialog
    readonly property alias pinDialog: pinDialog
    readonly property alias infoDialog: infoDialog

    signal notice(string title, string text)

    function folderOf(path) {
        var text = String(path)
        var slash = text.lastIndexOf("/")
        return slash > 0 ? text.substring(0, slash) : text
    }
    function setCertificate(path) {
        certificatePath = path
        folderKeys = model && path.length > 0 ? model.searchForTopSecretKeys(folderOf(path)) : []
        keyFile = ""
        keyFileBox.currentIndex = -1
    }
    function browseCertificate() {
        var path = chooseFile(qsTr("Certificate"), "*.cer *.p7b")
        if (path && path.length > 0)
            setCertificate(path)
    }
    function chooseKeyFile(index) {
        keyFile = index >= 0 && index < folderKeys.length ? folderOf(certificatePath) + "/" + folderKeys[index] : ""
    }
    function browseKeyFile() {
        var path = chooseFile(qsTr("Key container"), "*")
        if (path && path.length > 0) {
            keyFileBox.currentIndex = -1
            keyFile = path
        }
    }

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
        notice(qsTr("Certificate importing"), qsTr("Get key list"))
        storages.getKeyListAsync(storageBox.currentIndex, pin)
    }
    function keysArrived() {
        if (!loading)
            return
        loading = false
        keys = storages.getKeyListWithoutReload(storageBox.currentIndex)
        if (keys.length === 0)
            infoDialog.tell(qsTr("Error"), qsTr("Failed to get list of key containers"))
        else
            notice(qsTr("Certificate importing"), qsTr("The loading of key list is compete"))
    }

    readonly property bool fromFileSystem: locationBox.currentIndex === fileSystem
    readonly property bool hasKeySource: fromFileSystem ? keyFile.length > 0
                                                        : storageBox.currentIndex >= 0 && keyList.currentIndex >= 0
                                                          && keyList.currentIndex < keys.length
    // "Import": the checks in the order the user meets them, then the key
    // password.
    function startImport() {
        if (!hasKeySource) {
            infoDialog.tell(qsTr("Certificate importing"), qsTr("Select the source of key container"))
            return
        }
        if (versionBox.currentIndex < 0) {
            infoDialog.tell(qsTr("Certificate importing"), qsTr("Select access server version"))
            return
        }
        passwordDialog.open()
    }
    function importWith(password) {
        var version = versions[versionBox.currentIndex].value
        if (fromFileSystem) {
            model.appendKeyPair("", keyFile, password, "", certificatePath, 1, version)
            return
        }
        var row = storageBox.currentIndex
        var key = keys[keyList.currentIndex]
        // The first storage of a folder-storage configuration holds keys by
        // index.
        var folderStorage = storages.getUseFsKs() && row === 0
        model.appendCertWithKeyMatching(certificatePath, storages.getStoragePath(row), key.index, key.name, password,
                                        pin, folderStorage ? 1 : storages.getStorageType(row),
                                        folderStorage ? String(key.index) : key.fqcn, version)
    }

    onVisibleChanged: {
        if (visible) {
            setCertificate("")
            locationBox.currentIndex = fileSystem
            versionBox.currentIndex = -1
            storageBox.currentIndex = -1
            keys = []
        } else {
            loading = false
            pin = ""
            keys = []
        }
    }

    Connections {
        target: dialog.storages
        ignoreUnknownSignals: true
        function onKeyListRefreshed() { dialog.keysArrived() }
    }

    Label { text: qsTr("Certificate") }
    RowLayout {
        Layout.fillWidth: true
        TextField {
            objectName: "certificateField"
            Layout.fillWidth: true
            readOnly: true
            text: dialog.certificatePath
        }
        Button {
            objectName: "certificateBrowse"
            text: "..."
            onClicked: dialog.browseCertificate()
        }
    }
    Label { text: qsTr("Container location") }
    ComboBox {
        id: locationBox
        objectName: "locationBox"
        Layout.fillWidth: true
        model: [qsTr("File system"), qsTr("Storage")]
        onActivated: {
            if (index === dialog.storage && dialog.storages)
                dialog.storages.refresh(false)
        }
    }
    Label { text: qsTr("Key container"); visible: dialog.fromFileSystem }
    RowLayout {
        Layout.fillWidth: true
        visible: dialog.fromFileSystem
        ComboBox {
            id: keyFileBox
            objectName: "keyFileBox"
            Layout.fillWidth: true
            model: dialog.folderKeys
            currentIndex: -1
            displayText: currentIndex >= 0 ? currentText : dialog.keyFile
            onActivated: dialog.chooseKeyFile(index)
        }
        Button {
            objectName: "keyFileBrowse"
            text: "..."
            onClicked: dialog.browseKeyFile()
        }
    }
    ComboBox {
        id: storageBox
        objectName: "storageBox"
        Layout.fillWidth: true
        visible: !dialog.fromFileSystem
        model: dialog.storages
        textRole: "text"
        currentIndex: -1
        displayText: currentIndex < 0 ? qsTr("Select key storage") : currentText
        onActivated: dialog.storageChosen(index)
    }
    ListView {
        id: keyList
        objectName: "keyList"
        Layout.fillWidth: true
        Layout.preferredHeight: 110
        visible: !dialog.fromFileSystem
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
    Label { text: qsTr("Protocol version") }
    ComboBox {
        id: versionBox
        objectName: "versionBox"
        Layout.fillWidth: true
        model: dialog.versions
        textRole: "text"
        currentIndex: -1
    }

    buttons: [
        Button {
            objectName: "okButton"
            text: qsTr("Import")
            enabled: !dialog.loading
            onClicked: dialog.startImport()
        },
        Button {
            objectName: "cancelButton"
            text: qsTr("Cancel")
            onClicked: dialog.finish()
        }
    ]

    TextValueDialog {
        id: pinDialog
        objectName: "importPinDialog"
        label: qsTr("PIN")
        heading: qsTr("Enter storage PIN")
        hideValue: true
        emptyForbidden: true
        onValueAccepted: {
            dialog.pin = value
            dialog.storages.pin = value
            dialog.loadKeys()
        }
    }
    TextValueDialog {
        id: passwordDialog
        objectName: "importPasswordDialog"
        label: qsTr("Password")
        heading: qsTr("Enter key password")
        hideValue: true
        emptyForbidden: true
        onValueAccepted: dialog.importWith(value)
    }
    InfoDialog { id: infoDialog }
}
