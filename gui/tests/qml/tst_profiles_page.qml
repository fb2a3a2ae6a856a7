import QtQuick 2.15
import QtTest 1.2
import WindowFakes 1.0
import "qrc:/Profiles"

// The profiles page and its panels over a recording controller and a
// profiles model whose rows the cases set: the tool bar's rules, the
// connect flow, the default-profile questions and saving from the panel.
TestCase {
    id: testCase
    name: "ProfilesPage"
    when: windowShown

    QtObject {
        id: controller
        property var calls: []
        property int connectionState: 0
        property bool isConnectBlock: false
        property string currentConnection: ""
        property bool confirmConnectionReset: false
        property bool biorngEnableMode: false
        property int ksMode: 0
        property bool isHeartbeatEnabled: false
        property string statusConnect: "high"

        function record(name, args) { calls.push([name].concat(Array.prototype.slice.call(args))) }
        function connectWithProfile(n, p, c, i) { record("connectWithProfile", arguments) }
        function connectWithDefaultProfile(i) { record("connectWithDefaultProfile", arguments); return true }
        function disconnectLink() { record("disconnectLink", arguments) }
        function importProfile(path) { record("importProfile", arguments) }
        function deleteSavedPassword(n) { record("deleteSavedPassword", arguments) }
        function deleteAllSavedPassword() { record("deleteAllSavedPassword", arguments) }
        // The real rules are the validators' own tests; here any host
        // name and the ports 443 and 1024 and above.
        function validateServerAddress(text) { return /^[a-z0-9.\-]+$/.test(text) ? 2 : 0 }
        function validatePortNumber(text) { var n = parseInt(text); return n === 443 || n >= 1024 ? 2 : 0 }
        function named(name) { return calls.filter(function(c) { return c[0] === name }) }
    }

    QtObject {
        id: dialogs
        property var chosen: []
        signal serverChosen(int index)
        function chooseServer(addresses) { chosen.push(addresses) }
    }

    FakeProfilesModel { id: profiles }

    QtObject {
        id: certificates
        function count() { return 1 }
        function getCertSubjectCN(row) { return "alice" }
        function getCertIndexBySubjectCN(name) { return name === "alice" ? 0 : -1 }
        function getKeyNameForCert(row) { return "System/0001" }
        function get(row) { return { index: "0001" } }
    }

    ProfilesPage {
        id: page
        width: 1000
        height: 600
        controller: controller
        profiles: profiles
        userCertificates: certificates
        dialogs: dialogs
    }

    SignalSpy { id: noticeSpy; target: page; signalName: "notice" }

    function connection(address) {
        return { connectionName: "c_" + address, address: address, tcpPort: 443, udpPort: 4433, protocol: 1, note: "" }
    }
    // Profiles by kind: what each needs for a connect is there or missing.
    function profile(name, kind, addresses) {
        var list = (addresses || ["10.0.0.1"]).map(connection)
        var map = { profileName: name, status: "Disconnected", connections: list, authenticationType: 0,
                    certificate: "alice", keyContainer: "System/0001", keyStorageType: 1, login: "",
                    hasStoredPassword: false, hasStoredKeyPassword: false, protocol: 1, attemptsCount: 5,
                    versionAs: 4, waitInterval: 10 }
        if (kind === "noKey")
            map.keyContainer = ""
        if (kind === "noCertificate")
            map.certificate = ""
        if (kind === "noConnection")
            map.connections = []
        if (kind === "login" || kind === "noLogin") {
            map.authenticationType = 1
            map.certificate = ""
            map.keyContainer = ""
            map.login = kind === "login" ? "alice" : ""
        }
        if (kind === "token")
            map.keyStorageType = 2
        return map
    }
    function setRows(list, defaultName) {
        profiles.rows = list
        profiles.defaultProfile = defaultName || ""
        page.selectedRow = -1
    }

    function init() {
        controller.calls = []
        controller.connectionState = 0
        controller.isConnectBlock = false
        controller.currentConnection = ""
        controller.confirmConnectionReset = false
        controller.biorngEnableMode = false
        controller.ksMode = 0
        dialogs.chosen = []
        profiles.clearCalls()
        profiles.setResult = true
        noticeSpy.clear()
        page.searchText = ""
        page.pageIndex = 0
        page.pageSize = 10
        setRows([profile("office", "complete"), profile("home", "complete", ["10.0.0.2", "10.0.0.3"])], "")
    }
    function cleanup() {
        var windows = [page.messageDialog, page.confirmDialog, page.defaultPasswordDialog, page.profilePanel,
                       page.profilePanel.serverPanel]
        for (var i = 0; i < windows.length; ++i)
            if (windows[i].visible)
                windows[i].finish()
    }

    function press(window, name) {
        var button = findChild(window.contentItem, name)
        verify(button !== null, "no " + name)
        verify(button.enabled, name + " is disabled")
        button.clicked()
    }

    // ---- the tool bar ----

    // What the page calls on its stand-ins exists on the real types.
    function test_standInsHaveWhatTheRealTypesHave() {
        compare(Engine.mismatches(controller, "QmlExecutor", ["calls", "record", "named"]), [])
        compare(Engine.mismatches(certificates, "CertificateModel", []), [])
    }

    function test_toolBarRules_data() {
        // state: 0 free, 1 connecting, 2 connected, 3 disconnecting, 4
        // reconnecting, 5 failed.
        return [
            { tag: "free, complete certificate profile", state: 0, kind: "complete", select: true, connect: true, disconnect: false },
            { tag: "free, nothing selected", state: 0, kind: "complete", select: false, connect: false, disconnect: false },
            { tag: "free, certificate without key", state: 0, kind: "noKey", select: true, connect: false, disconnect: false },
            { tag: "free, no certificate", state: 0, kind: "noCertificate", select: true, connect: false, disconnect: false },
            { tag: "free, no connection", state: 0, kind: "noConnection", select: true, connect: false, disconnect: false },
            { tag: "free, login profile", state: 0, kind: "login", select: true, connect: true, disconnect: false },
            { tag: "free, login profile without login", state: 0, kind: "noLogin", select: true, connect: false, disconnect: false },
            { tag: "free but blocked", state: 0, kind: "complete", select: true, block: true, connect: false, disconnect: false },
            { tag: "connecting", state: 1, kind: "complete", select: true, connect: false, disconnect: true },
            { tag: "connected", state: 2, kind: "complete", select: true, connect: false, disconnect: true },
            { tag: "connected, nothing selected", state: 2, kind: "complete", select: false, connect: false, disconnect: true },
            { tag: "disconnecting", state: 3, kind: "complete", select: true, connect: false, disconnect: false },
            { tag: "reconnecting", state: 4, kind: "login", select: true, connect: false, disconnect: true },
            { tag: "failed", state: 5, kind: "complete", select: true, connect: false, disconnect: false },
        ]
    }
    function test_toolBarRules(data) {
        setRows([profile("p", data.kind)], "")
        controller.isConnectBlock = !!data.block
        controller.connectionState = data.state
        page.connectRulesTick++
        page.selectedRow = data.select ? 0 : -1
        compare(page.connectButton.enabled, data.connect, "Connect")
        compare(page.disconnectButton.enabled, data.disconnect, "Disconnect")
        compare(page.editButton.enabled, data.select, "Edit profile")
        compare(page.deleteButton.enabled, data.select, "Delete profile")
        compare(page.setDefaultButton.enabled, data.select, "Set default profile")
        verify(page.deleteSavedButton.enabled, "the saved-passwords menu is always there")
    }

    function test_deleteProfilePasswordNeedsASavedSecret() {
        var stored = profile("stored", "complete")
        stored.hasStoredKeyPassword = true
        setRows([profile("plain", "complete"), stored], "")
        page.selectedRow = 0
        verify(!page.deleteProfilePasswordItem.enabled)
        page.selectedRow = 1
        verify(page.deleteProfilePasswordItem.enabled)
        page.deleteProfilePassword()
        press(page.confirmDialog, "okButton")
        compare(controller.named("deleteSavedPassword"), [["deleteSavedPassword", "stored"]])
    }

    function test_importTakesOtherFilesOnlyInTheMouseEntropyMode_data() {
        return [
            { tag: "newer format", path: "/home/u/office.ts4", mouse: false, imported: true },
            { tag: "other file", path: "/home/u/office.cfg", mouse: false, imported: false },
            { tag: "other file, mouse mode", path: "/home/u/office.cfg", mouse: true, imported: true },
            { tag: "cancelled", path: "", mouse: true, imported: false },
        ]
    }
    function test_importTakesOtherFilesOnlyInTheMouseEntropyMode(data) {
        controller.biorngEnableMode = data.mouse
        page.chooseFile = function(title, filter) {
            compare(filter, "Configuration files (*.ts4)")
            return data.path
        }
        page.importProfile()
        compare(controller.named("importProfile"), data.imported ? [["importProfile", data.path]] : [])
    }

    // ---- connecting ----

    function test_oneConnectionConnectsWithoutServerChoice() {
        page.selectedRow = 0
        page.connectButton.clicked()
        compare(dialogs.chosen.length, 0)
        compare(controller.named("connectWithProfile"), [["connectWithProfile", "office", "", "", -1]])
    }

    function test_severalConnectionsAskForTheServerFromThePageOnly() {
        page.selectedRow = 1
        page.connectButton.clicked()
        compare(dialogs.chosen, [["10.0.0.2", "10.0.0.3"]])
        compare(controller.named("connectWithProfile").length, 0)
        dialogs.serverChosen(1)
        compare(controller.named("connectWithProfile"), [["connectWithProfile", "home", "", "", 1]])
        // From the tray the service tries them in turn.
        controller.calls = []
        page.connectProfile(1, false)
        compare(dialogs.chosen.length, 1)
        compare(controller.named("connectWithProfile"), [["connectWithProfile", "home", "", "", -1]])
    }

    function test_defaultProfileConnectsWithItsSavedSecrets() {
        setRows([profile("office", "complete"), profile("home", "complete", ["10.0.0.2", "10.0.0.3"])], "home")
        page.connectProfile(1, true)
        dialogs.serverChosen(0)
        page.connectProfile(1, false)
        compare(controller.named("connectWithDefaultProfile"),
                [["connectWithDefaultProfile", 0], ["connectWithDefaultProfile"]])
        compare(controller.named("connectWithProfile").length, 0)
    }

    function test_switchingProfilesAsksOnceAndKeepsTheServerChoice_data() {
        return [ { tag: "from the page", choose: true }, { tag: "from the tray", choose: false } ]
    }
    function test_switchingProfilesAsksOnceAndKeepsTheServerChoice(data) {
        controller.connectionState = 2
        controller.currentConnection = "office"
        page.connectProfile(1, data.choose)
        verify(page.confirmDialog.visible)
        compare(page.confirmDialog.text, "The current connection will be terminated. Continue the operation?")
        compare(controller.calls.length, 0, "nothing happens before the answer")
        press(page.confirmDialog, "okButton")
        verify(!page.confirmDialog.visible, "asked once")
        compare(controller.named("disconnectLink").length, 1)
        if (data.choose) {
            compare(dialogs.chosen.length, 1)
            dialogs.serverChosen(1)
            compare(controller.named("connectWithProfile"), [["connectWithProfile", "home", "", "", 1]])
        } else {
            compare(dialogs.chosen.length, 0)
            compare(controller.named("connectWithProfile"), [["connectWithProfile", "home", "", "", -1]])
        }
    }

    function test_switchCancelledLeavesTheConnection() {
        controller.connectionState = 2
        controller.currentConnection = "office"
        page.connectProfile(1, true)
        press(page.confirmDialog, "cancelButton")
        compare(controller.calls, [])
        compare(noticeSpy.count, 1)
        compare(noticeSpy.signalArguments[0][0], "Connecting")
        compare(noticeSpy.signalArguments[0][1], "Action canceled by user")
    }

    function test_connectRefusals_data() {
        return [
            { tag: "no connection", rows: [profile("bare", "noConnection")], state: 0, current: "",
              text: "The profile has no addresses defined to establish connection with server" },
            { tag: "already connected", rows: [profile("office", "complete")], state: 2, current: "office",
              text: "This profile is already connected" },
        ]
    }
    function test_connectRefusals(data) {
        setRows(data.rows, "")
        controller.connectionState = data.state
        controller.currentConnection = data.current
        page.connectProfile(0, true)
        verify(page.messageDialog.visible)
        compare(page.messageDialog.text, data.text)
        compare(controller.calls, [])
    }

    function test_disconnectAsksOnlyWithConfirmation() {
        controller.connectionState = 2
        controller.currentConnection = "office"
        page.disconnectButton.clicked()
        compare(controller.named("disconnectLink").length, 1)
        controller.confirmConnectionReset = true
        page.disconnectButton.clicked()
        compare(page.confirmDialog.text, "Are you sure you want to disconnect the profile \"office\"?")
        press(page.confirmDialog, "okButton")
        compare(controller.named("disconnectLink").length, 2)
    }

    function test_connectedProfileIsNeitherEditedNorDeleted() {
        controller.connectionState = 2
        controller.currentConnection = "office"
        page.selectedRow = 0
        page.editButton.clicked()
        verify(!page.profilePanel.visible)
        compare(page.messageDialog.text,
                "A connection has been established using the selected profile. Profile editing is prohibited")
        page.deleteButton.clicked()
        compare(page.messageDialog.text, "Unable to delete the connected profile")
        compare(profiles.calls, [])
        page.selectedRow = 1
        page.deleteButton.clicked()
        compare(page.confirmDialog.text, "Are you sure you want to delete the selected profile?")
        press(page.confirmDialog, "okButton")
        compare(profiles.calls, [["remove", 1]])
        compare(page.selectedRow, -1)
    }

    // ---- the default profile ----

    function test_defaultProfileQuestion_data() {
        return [
            { tag: "no default yet", current: "", row: 0, text: "Set profile \"office\" as default?", yes: "Set" },
            { tag: "the default", current: "office", row: 0, text: "Unset profile \"office\" as default?", yes: "Unset" },
            { tag: "another default", current: "home", row: 0,
              text: "Set profile \"office\" as default instead of profile \"home\"?", yes: "Set" },
        ]
    }
    function test_defaultProfileQuestion(data) {
        setRows([profile("office", "complete"), profile("home", "complete")], data.current)
        page.selectedRow = data.row
        page.setDefaultButton.clicked()
        compare(page.confirmDialog.text, data.text)
        compare(page.confirmDialog.yesText, data.yes)
    }

    function test_unsettingTheDefaultForgetsItsPassword() {
        setRows([profile("office", "complete")], "office")
        page.askDefault(0)
        press(page.confirmDialog, "okButton")
        compare(profiles.calls, [["unsetProfileAsDefault"]])
        compare(controller.named("deleteSavedPassword"), [["deleteSavedPassword", "office"]])
    }

    function test_settingTheDefaultSavesWhatIsTyped_data() {
        return [
            { tag: "password typed", kind: "complete", password: "s3cret", pin: "", pinShown: false,
              call: ["setProfileAsDefault", "office", "s3cret", ""] },
            { tag: "token key: password and PIN", kind: "token", password: "s3cret", pin: "1234", pinShown: true,
              call: ["setProfileAsDefault", "office", "s3cret", "1234"] },
            { tag: "skipped", kind: "complete", password: "", pin: "", pinShown: false,
              call: ["setProfileAsDefault", "office", "", ""] },
            { tag: "profile without key: no question", kind: "noKey", ask: false,
              call: ["setProfileAsDefault", "office", "", ""] },
            { tag: "KS3: no question", kind: "complete", ks: 2, ask: false,
              call: ["setProfileAsDefault", "office", "", ""] },
        ]
    }
    function test_settingTheDefaultSavesWhatIsTyped(data) {
        controller.ksMode = data.ks || 0
        setRows([profile("office", data.kind)], "")
        page.askDefault(0)
        press(page.confirmDialog, "okButton")
        if (data.ask !== false) {
            verify(page.defaultPasswordDialog.visible)
            compare(page.defaultPasswordDialog.pinShown, data.pinShown)
            var okButton = findChild(page.defaultPasswordDialog.contentItem, "okButton")
            compare(okButton.text, "Skip")
            findChild(page.defaultPasswordDialog.contentItem, "passwordField").text = data.password
            findChild(page.defaultPasswordDialog.contentItem, "pinField").text = data.pin
            if (data.password !== "")
                compare(okButton.text, "Ok")
            press(page.defaultPasswordDialog, "okButton")
            compare(findChild(page.defaultPasswordDialog.contentItem, "passwordField").text, "",
                    "no typed secret stays in the dialog")
        } else {
            verify(!page.defaultPasswordDialog.visible)
        }
        compare(profiles.calls, [data.call])
    }

    // ---- paging and search ----

    function test_searchAndPaging() {
        var list = []
        for (var i = 0; i < 12; ++i)
            list.push(profile("profile" + i, "complete", ["10.1.0." + i]))
        setRows(list, "")
        page.pageSize = 5
        compare(page.pageCount, 3)
        compare(page.pageRows.length, 5)
        page.pageIndex = 2
        compare(page.pageRows.map(function(o) { return o.rowName }), ["profile10", "profile11"])
        page.searchText = "10.1.0.1"
        compare(page.pageIndex, 0)
        compare(page.filteredRows.map(function(o) { return o.rowName }), ["profile1", "profile10", "profile11"])
        page.searchText = "nothing like it"
        compare(page.filteredRows.length, 0)
        compare(page.pageCount, 1)
    }

    // ---- the profile panel ----

    function test_newProfileWithEmptyNameSavesUnderTheAddress() {
        setRows([], "")
        page.addProfile()
        var panel = page.profilePanel
        verify(panel.visible)
        verify(profiles.is_profile_locked)
        compare(profiles.currentProfile, -1)
        panel.nameField.text = ""
        verify(!panel.saveButton.enabled, "neither name nor address")
        panel.serverPanel.openFor(-1)
        panel.serverPanel.addressField.text = "vpn.example.org"
        compare(panel.serverPanel.portField.text, "443", "a new profile speaks TCP")
        press(panel.serverPanel, "okButton")
        verify(!panel.serverPanel.visible)
        var added = profiles.calls.filter(function(c) { return c[0] === "addConnection" })
        compare(added.length, 1)
        verify(/^Connection_[A-Z0-9]+$/.test(added[0][2]), added[0][2])
        compare(added[0].slice(3), ["vpn.example.org", "443", 1, ""])
        verify(panel.saveButton.enabled)
        profiles.clearCalls()
        press(panel, "saveButton")
        var saves = profiles.calls.filter(function(c) { return c[0] === "set" })
        compare(saves.length, 1)
        compare(saves[0][1], -1)
        compare(saves[0][2].profileName, "vpn.example.org")
        compare(saves[0][2].localPort, 7500)
        verify(!panel.visible)
        verify(!profiles.is_profile_locked, "closing unlocks the model")
        verify(profiles.calls.some(function(c) { return c[0] === "refresh" }), "refreshed after a save")
    }

    function test_duplicateServerIsRefused() {
        page.selectedRow = 0
        page.editSelected()
        var panel = page.profilePanel
        panel.serverPanel.openFor(-1)
        panel.serverPanel.addressField.text = "10.0.0.1"
        panel.serverPanel.portField.text = "443"
        profiles.clearCalls()
        press(panel.serverPanel, "okButton")
        compare(page.messageDialog.text, "The server with the specified parameters has already been added!")
        verify(panel.serverPanel.visible, "the server panel stays for a correction")
        compare(profiles.calls, [])
    }

    function test_serverPanelNeedsAcceptableAddressAndPort_data() {
        return [
            { tag: "both good", address: "10.0.0.9", port: "4433", enabled: true },
            { tag: "bad address", address: "bad address!", port: "4433", enabled: false },
            { tag: "port below the range", address: "10.0.0.9", port: "80", enabled: false },
            { tag: "empty port", address: "10.0.0.9", port: "", enabled: false },
        ]
    }
    function test_serverPanelNeedsAcceptableAddressAndPort(data) {
        page.addProfile()
        var server = page.profilePanel.serverPanel
        server.openFor(-1)
        server.addressField.text = data.address
        server.portField.text = data.port
        compare(server.okButton.enabled, data.enabled)
    }

    function test_profileNameRule_data() {
        return [
            { tag: "plain", name: "Office 2", ok: true },
            { tag: "punctuation", name: "a!@№#;$%^:&'*()|.,_-/\\+=?[]{}", ok: true },
            { tag: "leading space", name: " office", ok: false },
            { tag: "angle bracket", name: "a<b", ok: false },
            { tag: "Cyrillic", name: "Офис", ok: true },
        ]
    }
    function test_profileNameRule(data) {
        compare(page.profilePanel.nameAcceptable(data.name), data.ok)
    }

    function test_editedProfileKeepsItsNameAndBecomesDefault() {
        setRows([profile("login", "login")], "")
        page.selectedRow = 0
        page.editSelected()
        var panel = page.profilePanel
        compare(panel.nameField.text, "login")
        compare(panel.authBox.currentIndex, 1)
        panel.nameField.text = "renamed"
        panel.passwordField.text = "pa55"
        panel.defaultBox.checked = true
        profiles.clearCalls()
        press(panel, "saveButton")
        var save = profiles.calls[0]
        compare(save[0], "set")
        compare(save[2].profileName, "login")
        compare(save[2].profileNewName, "renamed")
        compare(save[2].login, "alice")
        compare(save[2].password, "pa55")
        compare(profiles.calls[1], ["setProfileAsDefault", "renamed", "", ""])
        compare(panel.passwordField.text, "", "the typed password goes with the panel")
    }

    function test_failedSaveKeepsThePanelOpen() {
        profiles.setResult = false
        page.selectedRow = 0
        page.editSelected()
        press(page.profilePanel, "saveButton")
        verify(page.profilePanel.visible)
        verify(profiles.is_profile_locked)
    }
}
