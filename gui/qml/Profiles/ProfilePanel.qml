// The profile panel: creates a profile or edits one with its access-server
// connections. Opening locks the profiles model on the profile; closing
// unlocks it. The panel builds the map the model saves and asks for the
// default profile's secrets first where that is needed.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "../Window"

ThemedWindow {
    id: panel
    objectName: "profilePanel"
    width: 640
    height: Math.max(contentHeight, 640)
    title: row < 0 ? qsTr("Create profile") : qsTr("Edit profile")
    heading: title

    // The profiles page: its model, controller and default-profile rules.
    property var page: null
    readonly property var profiles: page ? page.profiles : null
    readonly property var controller: page ? page.controller : null
    readonly property var certificates: page ? page.userCertificates : null

    // The profile's row, -1 for a new one.
    property int row: -1
    property var original: ({})
    property bool saved: false
    // The key chosen in the key storage panel, or null (the profile's
    // stored key stays).
    property var chosenKey: null
    property var connections: []
    property var certificateList: []

    readonly property int certAuth: 0
    readonly property int loginAuth: 1
    // The name rule: letters, digits, white space and these characters,
    // not starting with white space.
    readonly property var nameRule: /^[^\s][\w\s!@№#;$%^:&'*()|.,_\-\/\\+=?\[\]{}\u0400-\u04FF]*$/
    readonly property var loginRule: /^[a-zA-Z0-9@._\-]{1,50}$/

    readonly property alias nameField: nameField
    readonly property alias defaultBox: defaultBox
    readonly property alias saveButton: saveButton
    readonly property alias serverPanel: serverPanel
    readonly property alias authBox: authBox
    readonly property alias loginField: loginField
    readonly property alias passwordField: passwordField

    // Asks the window for a key of a certificate: (certificate row,
    // protocol version, done(key map)). The key map carries storageType,
    // deviceId, container, keyIndex, fqcn, keyPath, keyPassword, pin and
    // storageName.
    property var chooseKey: null

    onDismissed: closePanel()

    function nameAcceptable(text) { return nameRule.test(text) }
    function firstAddress() { return connections.length > 0 ? String(connections[0].address || "") : "" }
    readonly property bool saveAllowed: nameAcceptable(nameField.text)
                                        || (nameField.text.trim() === "" && firstAddress() !== "")

    function openFor(profileRow) {
        row = profileRow
        saved = false
        chosenKey = null
        profiles.is_profile_locked = true
        profiles.currentProfile = profileRow
        original = profiles.get(profileRow)
        nameField.text = original.profileName || ""
        defaultBox.checked = !!original.isDefault
        versionBox.currentIndex = original.versionAs === 5 ? 1 : 0
        authBox.currentIndex = original.authenticationType === loginAuth ? 1 : 0
        transportBox.currentIndex = original.protocol === 0 ? 0 : 1
        loginField.text = original.login || ""
        passwordField.text = ""
        attemptsBox.value = original.attemptsCount > 0 ? original.attemptsCount : 5
        certificateList = certificateNames()
        certificateBox.currentIndex = certificates ? certificateRowOf(original.certificate || "") : -1
        keyField.text = original.keyContainer || ""
        reloadConnections()
        open()
    }
    function closePanel() {
        if (profiles) {
            profiles.is_profile_locked = false
            if (saved)
                profiles.refresh()
        }
        passwordField.text = ""
        chosenKey = null
        if (visible)
            finish()
    }
    function reloadConnections() {
        // The edited list of the model: [name, address, port, note] rows.
        var rows = profiles.getConnections()
        var list = []
        for (var i = 0; i < rows.length; ++i)
            list.push({ name: rows[i][0], address: rows[i][1], port: rows[i][2], note: rows[i][3] })
        connections = list
        if (connectionList.currentIndex >= list.length)
            connectionList.currentIndex = list.length - 1
    }
    function certificateNames() {
        var names = []
        if (!certificates)
            return names
        for (var i = 0; i < certificates.count(); ++i)
            names.push(certificates.getCertSubjectCN(i))
        return names
    }
    function certificateRowOf(name) {
        return name === "" ? -1 : certificates.getCertIndexBySubjectCN(name)
    }
    function transport() { return transportBox.currentIndex }

    // ---- connections ----

    function randomName() {
        var letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
        var out = "Connection_"
        for (var i = 0; i < 8; ++i)
            out += letters.charAt(Math.floor(Math.random() * letters.length))
        return out
    }
    // Adds or changes a connection (`name` empty for a new one); false when
    // the profile already has that address and port.
    function storeConnection(name, address, port, note) {
        if (profiles.hasConnection(row, name, address, port)) {
            page.message(qsTr("Information"), qsTr("The server with the specified parameters has already been added!"))
            return false
        }
        if (name === "")
            profiles.addConnection(row, randomName(), address, port, transport(), note)
        else
            profiles.setConnectionParams(row, name, address, port, transport(), note)
        reloadConnections()
        return true
    }
    function removeSelectedConnection() {
        var i = connectionList.currentIndex
        if (i < 0)
            return
        var name = connections[i].name
        page.confirmDialog.ask(qsTr("Removing an access server"),
                               qsTr("Are you sure you want to delete the selected access server?"),
                               qsTr("Delete"), qsTr("Cancel"), function() {
                                   panel.profiles.removeConnection(panel.row, name)
                                   panel.reloadConnections()
                               })
    }
    // A new transport applies to every connection of the profile.
    // Each connection keeps its stored port of the new transport.
    function applyTransport() {
        var tcp = transport() === 1
        var stored = profiles.get(row).connections || []
        for (var i = 0; i < connections.length; ++i) {
            var c = connections[i]
            var port = tcp ? 443 : 4433
            for (var j = 0; j < stored.length; ++j)
                if (stored[j].connectionName === c.name && (tcp ? stored[j].tcpPort : stored[j].udpPort) > 0)
                    port = tcp ? stored[j].tcpPort : stored[j].udpPort
            profiles.setConnectionParams(row, c.name, c.address, String(port), transport(), c.note)
        }
        reloadConnections()
    }

    // ---- saving ----

    function save() {
        var isCert = authBox.currentIndex === certAuth
        var keyPassword = chosenKey && chosenKey.keyPassword ? chosenKey.keyPassword : ""
        var hasKey = isCert && (chosenKey !== null || (!!original.certificate && !!original.keyContainer))
                && certificateBox.currentIndex >= 0
        if (controller.ksMode !== page.ks3 && defaultBox.checked && !original.isDefault && keyPassword === ""
                && isCert && hasKey) {
            var storageType = chosenKey ? chosenKey.storageType : original.keyStorageType
            page.askSecrets(page.storageNeedsPin(storageType), function(password, pin) {
                if (password !== undefined)
                    panel.saveWith(password, pin)
                else
                    panel.saveWith("", "")
            })
            return
        }
        saveWith(keyPassword, chosenKey && chosenKey.pin ? chosenKey.pin : "")
    }
    function saveWith(defaultPassword, defaultPin) {
        var name = nameField.text.trim()
        if (name === "")
            name = firstAddress()
        if (name === "") {
            page.message(qsTr("Profile saving"), qsTr("Profile name or access server address is required"))
            return false
        }
        var isCert = authBox.currentIndex === certAuth
        var map = {}
        if (row < 0) {
            map[profiles.profile_name] = name
            map[profiles.version_as] = versionBox.currentIndex === 1 ? 5 : 4
            map[profiles.local_port] = 7500
        } else {
            map[profiles.profile_name] = original.profileName
            if (name !== original.profileName)
                map[profiles.profile_new_name] = name
            map[profiles.connect_interval] = original.waitInterval
        }
        map[profiles.connect_try_count] = attemptsBox.value
        map[profiles.protocol] = transport()
        map[profiles.auth_type] = authBox.currentIndex
        if (isCert) {
            if (certificateBox.currentIndex >= 0)
                map[profiles.certificate_index] = certificates.get(certificateBox.currentIndex).index
            if (chosenKey) {
                map[profiles.device_id] = chosenKey.deviceId
                map[profiles.key_storage_type] = chosenKey.storageType
                map[profiles.key_container] = chosenKey.container
                map[profiles.key_index] = chosenKey.keyIndex
                map[profiles.fqcn] = chosenKey.fqcn
                map["keyPath"] = chosenKey.keyPath
                map[profiles.key_password] = chosenKey.keyPassword || ""
                map[profiles.key_storage_pin] = chosenKey.pin || ""
            }
        } else {
            map[profiles.login] = loginField.text
            map[profiles.password] = passwordField.text
        }
        if (!profiles.set(row, map))
            return false
        saved = true
        if (defaultBox.checked && !original.isDefault) {
            if (defaultPassword !== "")
                profiles.setProfileAsDefault(name, defaultPassword, defaultPin)
            else
                profiles.setProfileAsDefault(name)
        } else if (!defaultBox.checked && row >= 0 && original.isDefault) {
            profiles.unsetProfileAsDefault()
            controller.deleteSavedPassword(name)
        }
        closePanel()
        return true
    }

    // ---- layout ----

    GridLayout {
        Layout.fillWidth: true
        columns: 2
        columnSpacing: 12

        CheckBox {
            id: defaultBox
            objectName: "defaultBox"
            Layout.columnSpan: 2
            text: qsTr("Use as default")
        }
        Label { text: qsTr("Name") }
        TextField {
            id: nameField
            objectName: "nameField"
            Layout.fillWidth: true
            color: panel.nameAcceptable(text) || text === "" ? panel.theme.defaultFontColor : "#DA1E28"
        }
        Label { text: qsTr("Protocol version") }
        ComboBox {
            id: versionBox
            objectName: "versionBox"
            Layout.fillWidth: true
            enabled: panel.row < 0
            model: [qsTr("4.X"), qsTr("4.X.Extended")]
        }
        Label { text: qsTr("Authentication type") }
        ComboBox {
            id: authBox
            objectName: "authBox"
            Layout.fillWidth: true
            model: [qsTr("Certificate"), qsTr("Login/password")]
        }
        Label { text: qsTr("Protocol type") }
        ComboBox {
            id: transportBox
            objectName: "transportBox"
            Layout.fillWidth: true
            model: [qsTr("UDP"), qsTr("TCP")]
            onActivated: panel.applyTransport()
        }
        Label { text: qsTr("Certificate"); visible: authBox.currentIndex === panel.certAuth }
        ComboBox {
            id: certificateBox
            objectName: "certificateBox"
            Layout.fillWidth: true
            visible: authBox.currentIndex === panel.certAuth
            model: panel.certificateList
            onActivated: {
                panel.chosenKey = null
                keyField.text = panel.certificates.getKeyNameForCert(index)
            }
        }
        Label { text: qsTr("Key container"); visible: authBox.currentIndex === panel.certAuth }
        RowLayout {
            Layout.fillWidth: true
            visible: authBox.currentIndex === panel.certAuth
            TextField {
                id: keyField
                objectName: "keyField"
                Layout.fillWidth: true
                readOnly: true
            }
            Button {
                objectName: "keyButton"
                text: "..."
                enabled: certificateBox.currentIndex >= 0 && typeof panel.chooseKey === "function"
                onClicked: panel.chooseKey(certificateBox.currentIndex, versionBox.currentIndex === 1 ? 5 : 4,
                                           function(key) {
                                               panel.chosenKey = key
                                               keyField.text = key.storageName + "/" + key.container
                                           })
            }
        }
        Label { text: qsTr("Login"); visible: authBox.currentIndex === panel.loginAuth }
        TextField {
            id: loginField
            objectName: "loginField"
            Layout.fillWidth: true
            visible: authBox.currentIndex === panel.loginAuth
            validator: RegularExpressionValidator { regularExpression: panel.loginRule }
        }
        Label { text: qsTr("Password"); visible: authBox.currentIndex === panel.loginAuth }
        TextField {
            id: passwordField
            objectName: "passwordField"
            Layout.fillWidth: true
            visible: authBox.currentIndex === panel.loginAuth
            echoMode: TextInput.Password
        }
        Label { text: qsTr("Attempts сount сonnect") }
        SpinBox {
            id: attemptsBox
            objectName: "attemptsBox"
            from: 1
            to: 99
            value: 5
            wrap: true
        }
    }

    Label { text: qsTr("Access server addresses"); font.bold: true }
    RowLayout {
        Button { objectName: "addServerButton"; text: qsTr("Add"); onClicked: serverPanel.openFor(-1) }
        Button {
            objectName: "changeServerButton"
            text: qsTr("Change")
            enabled: connectionList.currentIndex >= 0
            onClicked: serverPanel.openFor(connectionList.currentIndex)
        }
        Button {
            objectName: "deleteServerButton"
            text: qsTr("Delete")
            enabled: connectionList.currentIndex >= 0
            onClicked: panel.removeSelectedConnection()
        }
        Button {
            objectName: "upButton"
            text: qsTr("Up")
            enabled: connectionList.currentIndex > 0
            onClicked: {
                var i = connectionList.currentIndex
                panel.profiles.upConnection(panel.row, i)
                panel.reloadConnections()
                connectionList.currentIndex = i - 1
            }
        }
        Button {
            objectName: "downButton"
            text: qsTr("Down")
            enabled: connectionList.currentIndex >= 0 && connectionList.currentIndex + 1 < panel.connections.length
            onClicked: {
                var i = connectionList.currentIndex
                panel.profiles.downConnection(panel.row, i)
                panel.reloadConnections()
                connectionList.currentIndex = i + 1
            }
        }
    }
    // A row of its own: beside the five buttons it kept only "What d…".
    TextField {
        id: serverSearch
        objectName: "serverSearch"
        Layout.fillWidth: true
        placeholderText: qsTr("What do you want to find?")
    }
    Rectangle {
        Layout.fillWidth: true
        Layout.preferredHeight: 140
        color: panel.theme.tableRowBgColor
        ColumnLayout {
            anchors.fill: parent
            spacing: 0
            Rectangle {
                Layout.fillWidth: true
                height: 26
                color: panel.theme.tableHeaderBgColor
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 6
                    Label { Layout.preferredWidth: 220; text: qsTr("Address"); font.bold: true }
                    Label { Layout.preferredWidth: 80; text: qsTr("Port"); font.bold: true }
                    Label { Layout.fillWidth: true; text: qsTr("Note"); font.bold: true }
                }
            }
            ListView {
                id: connectionList
                objectName: "connectionList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                currentIndex: -1
                model: panel.connections
                delegate: Rectangle {
                    readonly property string needle: serverSearch.text.trim().toLowerCase()
                    readonly property bool shown: needle === "" || (modelData.address + " " + modelData.port + " "
                                                                     + modelData.note).toLowerCase().indexOf(needle) >= 0
                    width: ListView.view.width
                    height: shown ? 26 : 0
                    visible: shown
                    color: ListView.isCurrentItem ? panel.theme.tableRowSelectColor : "transparent"
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 6
                        Label { Layout.preferredWidth: 220; text: modelData.address; elide: Text.ElideRight }
                        Label { Layout.preferredWidth: 80; text: modelData.port }
                        Label { Layout.fillWidth: true; text: modelData.note; elide: Text.ElideRight }
                    }
                    MouseArea { anchors.fill: parent; onClicked: connectionList.currentIndex = index }
                }
            }
        }
    }

    buttons: [
        Button {
            id: saveButton
            objectName: "saveButton"
            text: panel.row < 0 ? qsTr("Create") : qsTr("Save")
            enabled: panel.saveAllowed
            onClicked: panel.save()
        },
        Button {
            objectName: "cancelButton"
            text: qsTr("Cancel")
            onClicked: panel.closePanel()
        }
    ]

    ServerPanel {
        id: serverPanel
        profilePanel: panel
    }
}
