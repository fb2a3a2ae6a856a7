// The client window's first page: the user's connection profiles in a
// searchable, paged table, with the tool bar that connects, disconnects,
// creates, edits, deletes, imports and marks them. Every change goes through
// the profiles model or the controller; the page only decides which
// question to ask first.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtQml.Models 2.15
import hlcomponents 2.0
import "../Window"

Item {
    id: page
    objectName: "profilesPage"

    // The QML controller ("Executor"); tests give a stand-in.
    property var controller: null
    // The profiles model.
    property var profiles: null
    // The USER certificate model, for the profile panel.
    property var userCertificates: null
    // The key storages model, for the profile panel's key choice.
    property var storages: null
    // The window's prompt dialogs (server choice).
    property var dialogs: null
    // The key choice of the profile panel (see ProfilePanel.chooseKey).
    property var chooseKey: null
    // The window's file dialog: (title, filter) -> a path or "".
    property var chooseFile: function(title, filter) { return "" }
    // Whether the profile panel, hidden until a profile is added or edited,
    // is made; cleared by a window that makes it only after its first frame.
    // The panel is made on the spot when it is wanted earlier.
    property bool hiddenPartsMade: true

    readonly property var theme: ThemeState.currentTheme

    // Connection states of the controller.
    readonly property int stateFree: 0
    readonly property int stateConnecting: 1
    readonly property int stateConnected: 2
    readonly property int stateDisconnecting: 3
    readonly property int stateReconnecting: 4
    readonly property int stateFailed: 5
    readonly property int certAuth: 0
    readonly property int loginAuth: 1
    readonly property int ks3: 2

    // The selected profile: a row of the profiles model, -1 for none.
    property int selectedRow: -1
    property string searchText: ""
    property int pageSize: 10
    property int pageIndex: 0
    // Raised by the window whenever the connect rules may have changed.
    property int connectRulesTick: 0
    // The controller's connect block: its flag has no change signal, so the
    // page follows the block's two signals (and reads the flag once).
    property bool connectBlocked: false
    // The text of the last failed connect, shown above the table until the
    // next connect starts.
    property string connectError: ""
    // Whether the link quality of the current connection is known: a fresh
    // connection has none until its first heartbeat.
    property bool qualityKnown: false
    Connections {
        target: page.controller
        ignoreUnknownSignals: true
        function onConnectBlock() { page.connectBlocked = true }
        function onConnectUnblock() { page.connectBlocked = false }
        function onStatusConnectChanged() { page.qualityKnown = true }
        function onConnectStateChanged(s) {
            if (s !== page.stateConnected)
                page.qualityKnown = false
            if (s === page.stateConnecting || s === page.stateConnected)
                page.connectError = ""
        }
    }
    function readConnectBlock() { connectBlocked = !!controller && !!controller.isConnectBlock }
    Component.onCompleted: {
        readConnectBlock()
        if (hiddenPartsMade)
            madePanel()
    }
    onControllerChanged: readConnectBlock()
    onConnectRulesTickChanged: readConnectBlock()

    readonly property QtObject profilePanel: profilePanelLoader.item
    readonly property alias messageDialog: messageDialog
    readonly property alias confirmDialog: confirmDialog
    readonly property alias defaultPasswordDialog: defaultPasswordDialog
    readonly property alias connectButton: connectButton
    readonly property alias disconnectButton: disconnectButton
    readonly property alias editButton: editButton
    readonly property alias deleteButton: deleteButton
    readonly property alias setDefaultButton: setDefaultButton
    readonly property alias deleteSavedButton: deleteSavedButton
    readonly property alias deleteProfilePasswordItem: deleteProfilePasswordItem

    // Tray notices: (title, text, icon).
    signal notice(string title, string text, int icon)

    // ---- rows, search and paging ----

    // Each row of the model as an object with its roles.
    Instantiator {
        id: rowObjects
        model: page.profiles
        delegate: QtObject {
            readonly property int row: index
            readonly property string rowName: model.name === undefined ? "" : model.name
            readonly property string rowAddress: model.address === undefined ? "" : model.address
            readonly property string rowStatus: model.status === undefined ? "" : model.status
            readonly property bool rowIsDefault: !!model.isDefault
        }
        onObjectAdded: page.rowsChanged()
        onObjectRemoved: page.rowsChanged()
    }
    property int rowsRevision: 0
    Connections {
        target: page.profiles
        ignoreUnknownSignals: true
        function onProfilesChanged() { page.rowsChanged() }
        function onDefaultProfileChanged() { page.rowsChanged() }
        function onModelReset() { page.rowsChanged() }
    }
    function rowsChanged() {
        ++rowsRevision
        if (selectedRow >= rowObjects.count)
            selectedRow = -1
    }
    readonly property var filteredRows: {
        rowsRevision
        var needle = searchText.trim().toLowerCase()
        var out = []
        for (var i = 0; i < rowObjects.count; ++i) {
            var o = rowObjects.objectAt(i)
            if (!o)
                continue
            if (needle === "" || o.rowName.toLowerCase().indexOf(needle) >= 0
                    || o.rowAddress.toLowerCase().indexOf(needle) >= 0 || o.rowStatus.toLowerCase().indexOf(needle) >= 0)
                out.push(o)
        }
        return out
    }
    readonly property int pageCount: Math.max(1, Math.ceil(filteredRows.length / pageSize))
    readonly property var pageRows: {
        var first = Math.min(pageIndex, pageCount - 1) * pageSize
        return filteredRows.slice(first, first + pageSize)
    }
    onSearchTextChanged: pageIndex = 0
    onPageSizeChanged: pageIndex = 0

    // ---- the rules of the tool bar ----

    function connState() { return controller ? controller.connectionState : stateFree }
    function mapOf(row) { return row >= 0 && profiles ? profiles.get(row) : ({}) }
    function connectionsOf(map) { return map && map.connections ? map.connections : [] }
    function isActive(s) { return s === stateConnected || s === stateConnecting || s === stateReconnecting }
    // Whether a profile holds what a connect needs.
    function profileReady(map) {
        if (!map || map.profileName === undefined)
            return false
        if (map.authenticationType === loginAuth)
            return !!map.login
        return connectionsOf(map).length > 0 && !!map.certificate && !!map.keyContainer
    }
    readonly property var selectedMap: { rowsRevision; return mapOf(selectedRow) }
    readonly property bool connectAllowed: {
        connectRulesTick
        return !!controller && !connectBlocked && controller.connectionState === stateFree
            && selectedRow >= 0 && profileReady(selectedMap)
    }
    readonly property bool disconnectAllowed: !!controller && isActive(controller.connectionState)

    function message(title, text) { messageDialog.tell(title, text) }
    function stateName(s) {
        return s === stateConnecting ? qsTr("Connecting")
             : s === stateConnected ? qsTr("Connected")
             : s === stateDisconnecting ? qsTr("Disconnecting")
             : s === stateReconnecting ? qsTr("Reconnecting")
             : s === stateFailed ? qsTr("Connection failed") : qsTr("Disconnected")
    }

    // ---- actions ----

    function connectSelected() {
        if (selectedRow < 0) {
            message(qsTr("Connecting to server"), qsTr("Profile is not selected"))
            return
        }
        connectProfile(selectedRow, true)
    }

    // Connects a profile; `chooseServer` lets the user pick one of several
    // servers (the page), otherwise the service tries them in turn (tray).
    function connectProfile(row, chooseServer) {
        var map = mapOf(row)
        var connections = connectionsOf(map)
        if (connections.length === 0) {
            message(qsTr("Connecting to server"),
                    qsTr("The profile has no addresses defined to establish connection with server"))
            return
        }
        var current = controller.currentConnection
        if (isActive(connState()) && current !== "") {
            if (current === map.profileName) {
                message(qsTr("Information"), qsTr("This profile is already connected"))
                return
            }
            confirmDialog.ask(qsTr("Attention"), qsTr("The current connection will be terminated. Continue the operation?"),
                              qsTr("Continue"), qsTr("Cancel"),
                              function() {
                                  controller.disconnectLink()
                                  page.startConnect(row, chooseServer)
                              },
                              function() { page.notice(qsTr("Connecting"), qsTr("Action canceled by user"), 0) })
            return
        }
        startConnect(row, chooseServer)
    }

    property int serverChoiceRow: -1
    function startConnect(row, chooseServer) {
        var connections = connectionsOf(mapOf(row))
        if (connections.length > 1 && chooseServer && dialogs) {
            var addresses = []
            for (var i = 0; i < connections.length; ++i)
                addresses.push(connections[i].address)
            serverChoiceRow = row
            dialogs.chooseServer(addresses)
            return
        }
        connectWith(row, -1)
    }
    function connectWith(row, index) {
        var name = profiles.getProfileName(row)
        if (name === "")
            return
        if (name === profiles.defaultProfile) {
            if (index >= 0)
                controller.connectWithDefaultProfile(index)
            else
                controller.connectWithDefaultProfile()
        } else {
            // Empty secrets: the service's saved ones, or it asks.
            controller.connectWithProfile(name, "", "", index)
        }
    }
    Connections {
        target: page.dialogs
        ignoreUnknownSignals: true
        function onServerChosen(index) {
            if (page.serverChoiceRow < 0)
                return
            var row = page.serverChoiceRow
            page.serverChoiceRow = -1
            page.connectWith(row, index)
        }
    }

    function disconnect() {
        if (controller.confirmConnectionReset) {
            confirmDialog.ask(qsTr("Disconnecting profile"),
                              qsTr("Are you sure you want to disconnect the profile \"%1\"?").arg(controller.currentConnection),
                              qsTr("Disconnect"), qsTr("Cancel"), function() { page.controller.disconnectLink() })
            return
        }
        controller.disconnectLink()
    }

    function connectedProfile(row) {
        return isActive(connState()) && profiles.getProfileName(row) === controller.currentConnection
    }

    // The profile panel, made now when it is not yet: from its file, so
    // that its types are read only then.
    function madePanel() {
        if (!profilePanelLoader.item)
            profilePanelLoader.setSource("qrc:/Profiles/ProfilePanel.qml", { page: page, chooseKey: page.chooseKey })
        return profilePanelLoader.item
    }
    onHiddenPartsMadeChanged: if (hiddenPartsMade) madePanel()
    // The profile panel on `row`, -1 for a new profile.
    function editProfile(row) { madePanel().openFor(row) }
    function addProfile() { editProfile(-1) }
    function editSelected() {
        if (selectedRow < 0)
            return
        if (connectedProfile(selectedRow)) {
            message(qsTr("Attention"),
                    qsTr("A connection has been established using the selected profile. Profile editing is prohibited"))
            return
        }
        editProfile(selectedRow)
    }
    function deleteSelected() {
        if (selectedRow < 0)
            return
        if (connectedProfile(selectedRow)) {
            message(qsTr("Error"), qsTr("Unable to delete the connected profile"))
            return
        }
        var row = selectedRow
        confirmDialog.ask(qsTr("Deleting profile"), qsTr("Are you sure you want to delete the selected profile?"),
                          qsTr("Delete"), qsTr("Cancel"), function() {
                              page.profiles.remove(row)
                              page.selectedRow = -1
                          })
    }

    function importProfile() {
        var path = chooseFile(qsTr("Import profile"), qsTr("Configuration files") + " (*.ts4)")
        importPath(path)
    }
    // Newer-format files are imported; any other file only where the
    // older format's entropy can be gathered with the mouse.
    function importPath(path) {
        if (!path)
            return
        if (String(path).indexOf(".ts4") >= 0 || controller.biorngEnableMode)
            controller.importProfile(path)
    }

    // ---- the default profile ----

    function askDefault(row) {
        if (row < 0) {
            message(qsTr("Warning"), qsTr("Select profile in the list"))
            return
        }
        var name = profiles.getProfileName(row)
        var current = profiles.defaultProfile
        var text, yes
        if (current === "") {
            text = qsTr("Set profile \"%1\" as default?").arg(name)
            yes = qsTr("Set")
        } else if (current === name) {
            text = qsTr("Unset profile \"%1\" as default?").arg(name)
            yes = qsTr("Unset")
        } else {
            text = qsTr("Set profile \"%1\" as default instead of profile \"%2\"?").arg(name).arg(current)
            yes = qsTr("Set")
        }
        confirmDialog.ask(qsTr("Attention"), text, yes, qsTr("Cancel"), function() { page.applyDefault(row) })
    }
    function applyDefault(row) {
        var name = profiles.getProfileName(row)
        if (name === profiles.defaultProfile) {
            profiles.unsetProfileAsDefault()
            controller.deleteSavedPassword(name)
            return
        }
        askDefaultSecrets(mapOf(row), function(password, pin) {
            if (password !== undefined)
                page.profiles.setProfileAsDefault(name, password, pin)
            else
                page.profiles.setProfileAsDefault(name)
        })
    }
    // Whether a profile's secrets can be saved with it as the default.
    function hasSecrets(map) {
        if (controller.ksMode === ks3)
            return false
        if (map.authenticationType === loginAuth)
            return !!map.login
        return !!map.certificate && !!map.keyContainer
    }
    // PKCS#11 tokens and smart cards open with a PIN.
    function storageNeedsPin(type) { return type === 2 || type === 4 }
    // Calls done(password, pin) with what the user typed, done() to go on
    // without secrets; nothing when the user cancels.
    property var defaultSecretsDone: null
    function askDefaultSecrets(map, done) {
        if (!hasSecrets(map)) {
            done()
            return
        }
        askSecrets(map.authenticationType !== loginAuth && storageNeedsPin(map.keyStorageType), done)
    }
    function askSecrets(pinShown, done) {
        defaultSecretsDone = done
        defaultPasswordDialog.pinShown = pinShown
        defaultPasswordDialog.open()
    }

    function deleteProfilePassword() {
        var name = profiles.getProfileName(selectedRow)
        confirmDialog.ask(qsTr("Attention"), qsTr("Would you like to delete saved password for profile \"%1\"?").arg(name),
                          qsTr("Yes"), qsTr("No"), function() { page.controller.deleteSavedPassword(name) })
    }
    function deleteAllPasswords() {
        confirmDialog.ask(qsTr("Attention"), qsTr("Would you like to delete all saved passwords?"),
                          qsTr("Yes"), qsTr("No"), function() { page.controller.deleteAllSavedPassword() })
    }

    // ---- layout ----

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 8

        Flow {
            Layout.fillWidth: true
            spacing: 6
            HLButton {
                id: connectButton
                objectName: "connectButton"
                text: qsTr("Connect")
                enabled: page.connectAllowed
                onClicked: page.connectSelected()
            }
            HLButton {
                id: disconnectButton
                objectName: "disconnectButton"
                type: HLButtonType.Regular
                text: qsTr("Disconnect")
                enabled: page.disconnectAllowed
                onClicked: page.disconnect()
            }
            HLButton {
                objectName: "addButton"
                type: HLButtonType.Regular
                text: qsTr("Add profile")
                onClicked: page.addProfile()
            }
            HLButton {
                id: editButton
                objectName: "editButton"
                type: HLButtonType.Regular
                text: qsTr("Edit profile")
                enabled: page.selectedRow >= 0
                onClicked: page.editSelected()
            }
            HLButton {
                id: deleteButton
                objectName: "deleteButton"
                type: HLButtonType.Regular
                text: qsTr("Delete profile")
                enabled: page.selectedRow >= 0
                onClicked: page.deleteSelected()
            }
            HLButton {
                objectName: "importButton"
                type: HLButtonType.Regular
                text: qsTr("Import profile")
                onClicked: page.importProfile()
            }
            HLButton {
                objectName: "refreshButton"
                type: HLButtonType.Regular
                text: qsTr("Refresh")
                onClicked: page.profiles.refresh()
            }
            HLButton {
                id: setDefaultButton
                objectName: "setDefaultButton"
                type: HLButtonType.Regular
                text: qsTr("Set default profile")
                enabled: page.selectedRow >= 0
                onClicked: page.askDefault(page.selectedRow)
            }
            HLButton {
                id: deleteSavedButton
                objectName: "deleteSavedButton"
                type: HLButtonType.Regular
                text: qsTr("Delete saved passwords")
                onClicked: savedMenu.popup()
                Menu {
                    id: savedMenu
                    MenuItem {
                        id: deleteProfilePasswordItem
                        objectName: "deleteProfilePasswordItem"
                        text: qsTr("Delete profile saved password")
                        enabled: page.selectedRow >= 0
                                 && (!!page.selectedMap.hasStoredPassword || !!page.selectedMap.hasStoredKeyPassword)
                        onTriggered: page.deleteProfilePassword()
                    }
                    MenuItem {
                        objectName: "deleteAllPasswordsItem"
                        text: qsTr("Delete all saved passwords")
                        onTriggered: page.deleteAllPasswords()
                    }
                }
            }
        }

        // The last failed connect's text.
        Label {
            objectName: "connectErrorLabel"
            Layout.fillWidth: true
            visible: page.connectError !== ""
            text: page.connectError
            wrapMode: Text.Wrap
            color: "#DA1E28"
        }
        TextField {
            objectName: "searchField"
            Layout.fillWidth: true
            placeholderText: qsTr("What do you want to find?")
            color: page.theme.defaultFontColor
            onTextChanged: page.searchText = text
        }

        // The table: default mark, name, address, state.
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: page.theme.tableRowBgColor
            ColumnLayout {
                anchors.fill: parent
                spacing: 0
                Rectangle {
                    Layout.fillWidth: true
                    height: 32
                    color: page.theme.tableHeaderBgColor
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 8
                        Label { Layout.preferredWidth: 32; text: "" }
                        Label { Layout.preferredWidth: 260; text: qsTr("Name"); color: page.theme.tableFontColor; font.bold: true }
                        Label { Layout.fillWidth: true; text: qsTr("Address"); color: page.theme.tableFontColor; font.bold: true }
                        Label { Layout.preferredWidth: 220; text: qsTr("State"); color: page.theme.tableFontColor; font.bold: true }
                    }
                }
                ListView {
                    id: table
                    objectName: "profilesTable"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    model: page.pageRows
                    delegate: Rectangle {
                        objectName: "profileRow_" + modelData.row
                        width: ListView.view.width
                        height: 32
                        readonly property bool selected: modelData.row === page.selectedRow
                        color: selected ? page.theme.tableRowSelectColor
                                        : (index % 2 ? page.theme.tableRowBgAlternatingColor : page.theme.tableRowBgColor)
                        readonly property color textColor: selected ? page.theme.defaultWindowColor : page.theme.tableFontColor
                        readonly property bool current: !!page.controller && modelData.rowName === page.controller.currentConnection
                                                        && page.isActive(page.controller.connectionState)
                        readonly property bool connectedNow: current && page.controller.connectionState === page.stateConnected
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 8
                            Label { Layout.preferredWidth: 32; text: modelData.rowIsDefault ? "\u2605" : ""; color: textColor }
                            Label { Layout.preferredWidth: 260; text: modelData.rowName; color: textColor; elide: Text.ElideRight }
                            Label { Layout.fillWidth: true; text: modelData.rowAddress; color: textColor; elide: Text.ElideRight }
                            Row {
                                Layout.preferredWidth: 220
                                spacing: 6
                                // Connected (the link quality when it is shown) or
                                // disconnected; hollow while a connect is under way.
                                Rectangle {
                                    objectName: "stateMark"
                                    width: 10; height: 10; radius: 5
                                    anchors.verticalCenter: parent.verticalCenter
                                    border.width: 1
                                    border.color: page.theme.disabledFontColor
                                    color: !connectedNow ? (current ? "transparent" : page.theme.disabledFontColor)
                                           : !page.controller.isHeartbeatEnabled || !page.qualityKnown
                                             || page.controller.statusConnect === "high" ? "#02AB3C"
                                           : page.controller.statusConnect === "medium" ? "#F1C21B" : "#DA1E28"
                                }
                                // The connection's own state on its row; the
                                // profile's state on the others.
                                Label {
                                    objectName: "stateText"
                                    text: current ? page.stateName(page.controller.connectionState) : modelData.rowStatus
                                    color: textColor
                                    elide: Text.ElideRight
                                }
                            }
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: page.selectedRow = modelData.row
                            onDoubleClicked: { page.selectedRow = modelData.row; page.editSelected() }
                        }
                    }
                    Label {
                        anchors.centerIn: parent
                        visible: page.filteredRows.length === 0
                        text: qsTr("No Data")
                        color: page.theme.tableFontColor
                    }
                }
                // Paging.
                RowLayout {
                    Layout.fillWidth: true
                    Layout.margins: 4
                    Label { text: qsTr("Qty: "); color: page.theme.tableFontColor }
                    ComboBox {
                        objectName: "pageSizeBox"
                        model: [5, 10, 15, 25, 50]
                        currentIndex: 1
                        onActivated: page.pageSize = model[index]
                    }
                    Item { Layout.fillWidth: true }
                    Button {
                        objectName: "backButton"
                        text: qsTr("Back")
                        enabled: page.pageIndex > 0
                        onClicked: page.pageIndex = page.pageIndex - 1
                    }
                    Label {
                        objectName: "pageLabel"
                        color: page.theme.tableFontColor
                        text: (Math.min(page.pageIndex, page.pageCount - 1) + 1) + qsTr(" of ") + page.pageCount
                    }
                    Button {
                        objectName: "forwardButton"
                        text: qsTr("Forward")
                        enabled: page.pageIndex + 1 < page.pageCount
                        onClicked: page.pageIndex = page.pageIndex + 1
                    }
                }
            }
        }
    }

    Loader {
        id: profilePanelLoader
        // The panel follows the page's key choice, as a declaration would.
        onLoaded: item.chooseKey = Qt.binding(function() { return page.chooseKey })
    }
    MessageDialog { id: messageDialog }
    ConfirmDialog { id: confirmDialog }
    DefaultPasswordDialog {
        id: defaultPasswordDialog
        onEntered: {
            var done = page.defaultSecretsDone
            page.defaultSecretsDone = null
            if (done)
                done(password, pin)
        }
        onSkipped: {
            var done = page.defaultSecretsDone
            page.defaultSecretsDone = null
            if (done)
                done()
        }
        onCancelled: page.defaultSecretsDone = null
    }
}
