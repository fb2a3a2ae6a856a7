import QtQuick 2.15
import QtTest 1.2
import WindowFakes 1.0
import RequestModel 1.0
import "qrc:/Window"

// The client window over a recording controller, tray and profiles model:
// the start sequence by the entropy seed's state, the tray's icon, tooltip
// and default action by the connection state, message routing, and the
// rules of quitting and closing. The stand-in's icBlock, checkCrl and
// statusConnect announce their changes as the controller's do.
TestCase {
    id: testCase
    name: "MainWindow"
    when: windowShown

    Component {
        id: controllerComponent
        QtObject {
            property var calls: []
            property int colorTheme: 0
            property int connectionState: 0
            property string currentConnection: ""
            property bool autoConnect: false
            property bool autoDisconnect: false
            property bool minimizeOnStart: false
            property bool confirmConnectionReset: false
            property bool icBlock: false
            property bool checkCrl: true
            property bool isHeartbeatEnabled: false
            property string statusConnect: "high"
            property bool biorngEnableMode: true
            property bool isConnectBlock: false
            property int ksMode: 0
            property int userActTimeout: 40
            property string appVersion: "1.0"
            // What the start-up checks answer.
            property int seedValidity: 0
            property int updateResult: 0
            property int tlsSessions: 0
            // The entropy module: a certificate request waits for an integrity check.
            property bool entropyEnabled: false

            signal connectStateChanged(int state)
            signal connectMessageChanged(string text, int type)
            signal showMessage(string title, string text)
            signal showTrayMessage(string title, string text, int icon)
            signal profileImportStatus(int status)
            signal importInitialEntropyStatus(int status)
            signal getEntropy(int version)
            signal getPassword(string title, string prompt, bool hideValue, bool emptyForbidden, string defaultValue)
            signal integrityCheckFinished(int status)

            function record(name, args) { calls.push([name].concat(Array.prototype.slice.call(args))) }
            function named(name) { return calls.filter(function(c) { return c[0] === name }) }
            function applicationTitle() { return "Varmonde VQR Client" }
            function checkEntropySeedValidity() { record("checkEntropySeedValidity", arguments); return seedValidity }
            function updateEntropySeed() { record("updateEntropySeed", arguments); return updateResult }
            function setSeedIntoConnectionRandom() { record("setSeedIntoConnectionRandom", arguments); return true }
            function connectWithDefaultProfile() { record("connectWithDefaultProfile", arguments); return true }
            function connectWithProfile(n, p, c, i) { record("connectWithProfile", arguments) }
            function checkCertKeysOnStart() { record("checkCertKeysOnStart", arguments) }
            function quitApplication(disconnect) { record("quitApplication", arguments) }
            function getActiveTlsSessionCnt() { return tlsSessions }
            function entropyCanceled() { record("entropyCanceled", arguments) }
            function entropyImported() { record("entropyImported", arguments) }
            function userAction() { record("userAction", arguments) }
            function acceptConnection() { record("acceptConnection", arguments) }
            function disconnectLink() { record("disconnectLink", arguments) }
            function setImportConfigPassword(p) { record("setImportConfigPassword", arguments) }
            function rejectPasswordDialog() { record("rejectPasswordDialog", arguments) }
            function errorString(code) { return "error " + code }
            function dsk_password_policy() { return [6, 1] }
            function getShowSaveLabel() { return false }
            function isEntropyEnabled() { return entropyEnabled }
            function startIntegrityCheck() { record("startIntegrityCheck", arguments) }
        }
    }
    Component {
        id: trayComponent
        QtObject {
            property var calls: []
            property var messages: []
            signal signalShow()
            signal signalQuit()
            signal signalConnect(int index)
            signal signalDefaultConnect()
            signal signalTrayDoubleClicked()
            signal signalSettings()
            signal signalResetConnections()
            function showMessage(title, text, type) { messages.push([title, text, type]) }
            function updateDefaultActionText(text) { calls.push(["defaultAction", text]) }
            function updateToolTip(text) { calls.push(["toolTip", text]) }
            function updateTrayIcon(path) { calls.push(["icon", path]) }
            function updateConnections(model) { calls.push(["connections"]) }
            function showTray() { calls.push(["showTray"]) }
            function disableConnectionsMenu() { calls.push(["disableConnectionsMenu"]) }
            function enableConnectionsMenu() { calls.push(["enableConnectionsMenu"]) }
            function last(kind) {
                for (var i = calls.length - 1; i >= 0; --i)
                    if (calls[i][0] === kind)
                        return calls[i][1]
                return undefined
            }
        }
    }
    Component {
        id: entropyComponent
        QtObject {
            property bool generating: false
            property int cancelled: 0
            signal entropyUpdate(int progress)
            signal entropyReady(var seed)
            signal entropyFailed()
            function isGenerating() { return generating }
            function generateEntropy() { generating = true }
            function cancelEntropyGeneration() { ++cancelled; generating = false }
        }
    }
    Component { id: profilesComponent; FakeProfilesModel {} }
    Component { id: requestComponent; RequestModel {} }
    Component {
        id: settingsModelComponent
        QtObject {
            property int crlUpdatePeriod: 24
            property bool crlAutoUpdate: false
            property bool readOnly: false
            property bool saving: false
            property int saves: 0
            property int refreshes: 0
            signal saveFinished(bool ok, string error)
            function save() { ++saves; saveFinished(true, "") }
            function refresh() { ++refreshes }
        }
    }
    Component {
        id: windowComponent
        ClientWindow {
            property int quits: 0
            quitProgram: function() { ++quits }
        }
    }

    property var controller
    property var tray
    property var profiles
    property var entropy

    function profile(name) {
        return { profileName: name, status: "", authenticationType: 1, login: "u",
                 connections: [{ connectionName: "c", address: "10.0.0.1", tcpPort: 443, udpPort: 4433, protocol: 1 }] }
    }
    function makeWindow(options) {
        options = options || {}
        controller = createTemporaryObject(controllerComponent, testCase)
        tray = createTemporaryObject(trayComponent, testCase)
        profiles = createTemporaryObject(profilesComponent, testCase)
        entropy = createTemporaryObject(entropyComponent, testCase)
        for (var key in options)
            if (controller.hasOwnProperty(key))
                controller[key] = options[key]
        profiles.rows = options.rows || [profile("office"), profile("home")]
        profiles.defaultProfile = options.defaultProfile || ""
        var window = createTemporaryObject(windowComponent, testCase, {
            controller: controller, tray: tray, profiles: profiles, entropy: entropy,
            requestModel: options.noRequestModel ? null : createTemporaryObject(requestComponent, testCase),
            device: { dp: 1, screenParamsValid: options.screenFit !== false },
            deferHiddenParts: !!options.deferred })
        verify(window !== null)
        return window
    }
    function press(window, name) {
        var button = findChild(window.contentItem, name)
        verify(button !== null, "no " + name)
        verify(button.enabled, name + " is disabled")
        button.clicked()
    }
    function closeAll(window) {
        var all = [window.messageDialog, window.confirmDialog, window.connectionQuestion, window.entropyAlert,
                   window.criticalDialog, window.settingsPanel, window.dialogs.initialEntropyImportDialog,
                   window.requestWizard, window.requestResultDialog].concat(hiddenParts(window))
        for (var i = 0; i < all.length; ++i) {
            // A deferred part that was never made.
            if (!all[i] || !all[i].visible)
                continue
            if (typeof all[i].finish === "function")
                all[i].finish()
            else
                all[i].closePanel()
        }
        window.initialized = true
        window.hide()
    }

    // ---- the parts hidden at start ----

    // What the window keeps hidden at start and may make after its first
    // frame.
    function hiddenParts(window) {
        var d = window.dialogs
        return [window.settingsPanel, window.aboutDialog, window.requestWizard, window.keyPanel,
                window.profilesPage.profilePanel, d.passwordDialog, d.textValueDialog, d.keyContainerDialog,
                d.keyStorageDialog, d.certificateChoiceDialog, d.configUpdateDialog, d.proxyCredentialsDialog,
                d.yesNoDialog, d.entropyDialog, d.initialEntropyImportDialog, d.serverChoiceDialog,
                d.testConnectionDialog, d.resetConnectionsDialog]
    }

    // Deferred, as the client program's window has them: none is made with
    // the window, and all are once it has shown its first frame.
    function test_deferredHiddenPartsComeAfterTheFirstFrame() {
        var window = makeWindow({ deferred: true })
        verify(hiddenParts(window).every(function(part) { return part === null }))
        window.start()
        verify(window.visible)
        tryVerify(function() { return hiddenParts(window).every(function(part) { return part !== null }) }, 5000,
                  "made after the first frame")
        verify(hiddenParts(window).every(function(part) { return !part.visible }), "and left hidden")
        closeAll(window)
    }

    // Each way to a hidden part opens it on the first click made as the
    // window comes up, before its first frame has made the parts.
    function test_deferredHiddenPartOpensOnTheFirstClick_data() {
        return [
            { tag: "Settings", open: function(w) { press(w, "settingsButton") },
              part: function(w) { return w.settingsPanel } },
            { tag: "About", open: function(w) { press(w, "aboutButton") },
              part: function(w) { return w.aboutDialog } },
            { tag: "new profile", open: function(w) { press(w, "addButton") },
              part: function(w) { return w.profilesPage.profilePanel } },
            { tag: "the imported profile's panel",
              open: function(w) { controller.profileImportStatus(1); press(w.messageDialog, "closeButton") },
              part: function(w) { return w.profilesPage.profilePanel } },
            { tag: "the test connection offer after an import",
              open: function(w) { controller.profileImportStatus(0); press(w.messageDialog, "closeButton") },
              part: function(w) { return w.dialogs.testConnectionDialog } },
            { tag: "key choice of the profile panel",
              open: function(w) {
                  w.userCertificates = { get: function(row) { return { index: "0001" } } }
                  w.chooseKey(0, 4, function() {})
              },
              part: function(w) { return w.keyPanel } },
            { tag: "certificate request", open: function(w) { w.openRequestWizard() },
              part: function(w) { return w.requestWizard } },
            { tag: "an engine question",
              open: function(w) { controller.getPassword("Password", "Enter the password", true, true, "") },
              part: function(w) { return w.dialogs.textValueDialog } },
            { tag: "the tray's connection reset", open: function(w) { tray.signalResetConnections() },
              part: function(w) { return w.dialogs.resetConnectionsDialog } },
            { tag: "entropy game", open: function(w) { controller.getEntropy(4) },
              part: function(w) { return w.dialogs.entropyDialog } },
            { tag: "initial entropy import", screenFit: false,
              open: function(w) { controller.getEntropy(4); press(w.entropyAlert, "okButton") },
              part: function(w) { return w.dialogs.initialEntropyImportDialog } },
        ]
    }
    function test_deferredHiddenPartOpensOnTheFirstClick(data) {
        var window = makeWindow({ deferred: true, screenFit: data.screenFit !== false })
        window.entropyPauseMs = 60000
        window.start()
        verify(!window.hiddenPartsMade, "no frame yet")
        data.open(window)
        var part = data.part(window)
        verify(part !== null)
        verify(part.visible)
        closeAll(window)
    }

    // ---- the start sequence ----

    // seed: what the seed check answers (days left when positive); update:
    // the seed update's result (0 updated, 3 failed); answer: the button
    // of the question asked, if any.
    function test_startSequence_data() {
        return [
            { tag: "valid", seed: 0, question: "", initialized: true, updates: 0 },
            { tag: "expiring in 5 days, skipped", seed: 5, question: "Entropy seed update is recommended",
              answer: "cancelButton", initialized: true, updates: 0 },
            { tag: "expiring in 5 days, updated", seed: 5, update: 0, question: "Entropy seed update is recommended",
              answer: "okButton", initialized: true, updates: 1 },
            { tag: "expiring in 5 days, update failed", seed: 5, update: 3,
              question: "Entropy seed update is recommended", answer: "okButton", initialized: true, updates: 1,
              notice: "Failed to update entropy seed" },
            { tag: "expired, updated", seed: -1, update: 0, question: "Entropy seed update is required",
              answer: "okButton", initialized: true, updates: 1 },
            { tag: "expired, exit", seed: -1, question: "Entropy seed update is required", answer: "cancelButton",
              initialized: false, updates: 0, quits: 1 },
            { tag: "failed to load, updated", seed: -2, update: 0, question: "", initialized: true, updates: 1 },
            { tag: "failed to load, update failed, mouse mode", seed: -2, update: 3, question: "",
              initialized: false, updates: 1, critical: true },
            { tag: "failed to load, update failed, no mouse mode", seed: -2, update: 3, mouse: false, question: "",
              initialized: false, updates: 1, alert: true },
        ]
    }
    function test_startSequence(data) {
        var window = makeWindow({ seedValidity: data.seed, updateResult: data.update === undefined ? 0 : data.update,
                                  biorngEnableMode: data.mouse !== false })
        window.start()
        // The questions outlive the main window's first show.
        wait(100)
        if (data.question !== "") {
            verify(window.confirmDialog.visible)
            compare(window.confirmDialog.heading, data.question)
            if (data.seed > 0)
                verify(window.confirmDialog.text.indexOf("expiring in 5 days") >= 0, window.confirmDialog.text)
            press(window.confirmDialog, data.answer)
        }
        compare(window.initialized, data.initialized)
        compare(controller.named("updateEntropySeed").length, data.updates)
        compare(controller.named("setSeedIntoConnectionRandom").length, data.initialized ? 1 : 0)
        compare(controller.named("checkCertKeysOnStart").length, data.initialized ? 1 : 0)
        if (data.initialized) {
            verify(window.visible)
            verify(tray.calls.some(function(c) { return c[0] === "showTray" }))
        }
        if (data.notice)
            verify(tray.messages.some(function(m) { return m[1] === data.notice }), JSON.stringify(tray.messages))
        compare(window.criticalDialog.visible, !!data.critical)
        compare(window.entropyAlert.visible, !!data.alert)
        if (data.critical) {
            compare(window.criticalDialog.text, "Failed to update entropy seed. Application will be closed.")
            press(window.criticalDialog, "closeButton")
            compare(window.quits, 1)
        } else if (data.alert) {
            press(window.entropyAlert, "cancelButton")
            compare(controller.named("entropyCanceled").length, 1, "the alert's Exit answers the request")
            compare(window.quits, 1)
        } else {
            compare(window.quits, data.quits || 0)
        }
        closeAll(window)
    }

    function test_startConnectsTheDefaultProfileWhenAutoconnectIsOn_data() {
        return [
            { tag: "autoconnect, free", auto: true, state: 0, connects: 1 },
            { tag: "autoconnect, already connecting", auto: true, state: 1, connects: 0 },
            { tag: "no autoconnect", auto: false, state: 0, connects: 0 },
        ]
    }
    function test_startConnectsTheDefaultProfileWhenAutoconnectIsOn(data) {
        var window = makeWindow({ autoConnect: data.auto, connectionState: data.state })
        window.start()
        compare(controller.named("connectWithDefaultProfile").length, data.connects)
        closeAll(window)
    }

    // An engine question asked as the window first shows (an autoconnect's
    // password) stays until it is answered.
    function test_questionAtStartOutlivesTheFirstShow() {
        var window = makeWindow()
        window.start()
        controller.getPassword("Password", "Enter the password", true, true, "")
        wait(100)
        verify(window.dialogs.textValueDialog.visible)
        compare(controller.named("rejectPasswordDialog").length, 0)
        window.dialogs.textValueDialog.finish()
        closeAll(window)
    }

    function test_minimizedStartStaysHidden() {
        var window = makeWindow({ minimizeOnStart: true })
        window.start()
        verify(window.initialized)
        verify(!window.visible)
        closeAll(window)
    }

    // Without a tray nothing could bring a hidden window back.
    function test_minimizedStartWithoutTrayShowsTheWindow() {
        var window = makeWindow({ minimizeOnStart: true })
        window.trayAvailable = false
        window.start()
        verify(window.initialized)
        verify(window.visible)
        closeAll(window)
    }

    // An unfit screen: the alert first, the file import only on its "Ok".
    // A fit one: the game's dialog first, the game after the pause.
    function test_entropyRequestOpensOneWindowAtATime() {
        var window = makeWindow({ screenFit: false })
        window.entropyPauseMs = 50
        controller.getEntropy(4)
        verify(window.entropyAlert.visible)
        verify(!window.dialogs.initialEntropyImportDialog.visible)
        press(window.entropyAlert, "okButton")
        verify(window.dialogs.initialEntropyImportDialog.visible)
        window.dialogs.initialEntropyImportDialog.finish()
        closeAll(window)

        window = makeWindow()
        window.entropyPauseMs = 50
        controller.getEntropy(4)
        verify(!window.entropyAlert.visible)
        verify(window.dialogs.entropyDialog.visible)
        verify(!entropy.generating, "the game waits for the pause")
        tryVerify(function() { return entropy.generating }, 5000)
        window.dialogs.entropyDialog.finish()
        closeAll(window)
    }

    // The connected profile's row says so (not the profile's own "Valid");
    // the other rows keep their profile's state.
    function test_connectedRowShowsTheConnectionState() {
        var window = makeWindow({ currentConnection: "office" })
        profiles.rows = [{ profileName: "office", status: "Valid", authenticationType: 1, login: "u", connections: [] },
                         { profileName: "home", status: "Valid", authenticationType: 1, login: "u", connections: [] }]
        window.show()
        controller.connectionState = 2
        controller.connectStateChanged(2)
        var office = null, home = null
        tryVerify(function() {
            office = findChild(window.profilesPage, "profileRow_0")
            home = findChild(window.profilesPage, "profileRow_1")
            return office !== null && home !== null
        }, 5000)
        compare(findChild(office, "stateText").text, "Connected")
        compare(findChild(home, "stateText").text, "Valid")
        controller.connectionState = 1
        controller.connectStateChanged(1)
        compare(findChild(office, "stateText").text, "Connecting")
        closeAll(window)
    }

    // ---- the stand-ins are held to the real types ----

    function test_standInsHaveWhatTheRealTypesHave_data() {
        return [
            { tag: "controller", component: controllerComponent, type: "QmlExecutor",
              testOnly: ["calls", "seedValidity", "updateResult", "tlsSessions", "entropyEnabled", "record", "named"] },
            { tag: "tray", component: trayComponent, type: "SystemTray", testOnly: ["calls", "messages", "last"] },
            { tag: "entropy model", component: entropyComponent, type: "EntropyModel",
              testOnly: ["generating", "cancelled"] },
            { tag: "general settings model", component: settingsModelComponent, type: "GeneralSettingsModel",
              testOnly: ["saves", "refreshes"] },
            { tag: "profiles model", component: profilesComponent, type: "ProfilesModel",
              testOnly: ["rows", "calls", "setResult", "clearCalls"] },
        ]
    }
    function test_standInsHaveWhatTheRealTypesHave(data) {
        var standIn = createTemporaryObject(data.component, testCase)
        compare(Engine.mismatches(standIn, data.type, data.testOnly), [])
    }

    // ---- the tray ----

    function test_defaultActionText_data() {
        return [
            { tag: "no profiles", rows: [], state: 0, text: "" },
            { tag: "free, no default: the first", state: 0, text: "Connect \"office\"" },
            { tag: "free, a default", state: 0, defaultProfile: "home", text: "Connect \"home\"" },
            { tag: "failed: as free", state: 5, defaultProfile: "home", text: "Connect \"home\"" },
            { tag: "connecting", state: 1, current: "home", text: "Connecting \"home\"" },
            { tag: "reconnecting", state: 4, current: "home", text: "Connecting \"home\"" },
            { tag: "connected", state: 2, current: "home", text: "Disconnect \"home\"" },
            { tag: "disconnecting", state: 3, current: "home", text: "Disconnecting \"home\"" },
        ]
    }
    function test_defaultActionText(data) {
        var options = { defaultProfile: data.defaultProfile, currentConnection: data.current || "" }
        if (data.rows)
            options.rows = data.rows
        var window = makeWindow(options)
        window.start()
        controller.connectionState = data.state
        controller.connectStateChanged(data.state)
        compare(window.defaultActionText, data.text)
        compare(tray.last("defaultAction"), data.text)
        closeAll(window)
    }

    function test_defaultActionFollowsTheProfileListWhileFree() {
        var window = makeWindow({ rows: [] })
        window.start()
        compare(tray.last("defaultAction"), "")
        profiles.rows = [profile("fresh")]
        compare(tray.last("defaultAction"), "Connect \"fresh\"")
        profiles.defaultProfile = "fresh"
        compare(tray.last("defaultAction"), "Connect \"fresh\"")
        closeAll(window)
    }

    function test_trayIconAndToolTip_data() {
        var plain = "Varmonde VQR Client"
        return [
            { tag: "free", state: 0, icon: ":/images/vqr_discon_16.ico", tip: plain },
            { tag: "connected", state: 2, icon: ":/images/vqr_con_16.ico", tip: plain },
            { tag: "connected, quality shown", state: 2, heartbeat: true, quality: "medium",
              icon: ":/images/vqr_con_medium_16.ico", tip: plain },
            { tag: "connected, quality shown, no heartbeat yet", state: 2, heartbeat: true, quality: "low",
              noHeartbeat: true, icon: ":/images/vqr_con_16.ico", tip: plain },
            { tag: "connected, quality shown, integrity block", state: 2, heartbeat: true, quality: "low", ic: true,
              icon: ":/images/vqr_con_low_warn_16.ico", tip: plain + ". Integrity check failed" },
            { tag: "connected, CRL off", state: 2, crlOff: true, icon: ":/images/vqr_con_warn_16.ico",
              tip: plain + ". CRL checking disabled" },
            { tag: "free, integrity block and CRL off", state: 0, ic: true, crlOff: true,
              icon: ":/images/vqr_discon_warn_16.ico", tip: plain + ". Integrity check failed. CRL checking disabled" },
            { tag: "failed", state: 5, icon: ":/images/vqr_discon_16.ico", tip: plain },
        ]
    }
    function test_trayIconAndToolTip(data) {
        var window = makeWindow({ isHeartbeatEnabled: !!data.heartbeat, statusConnect: data.quality || "high" })
        window.start()
        controller.connectionState = data.state
        controller.connectStateChanged(data.state)
        if (data.heartbeat && !data.noHeartbeat)
            controller.statusConnectChanged()
        controller.icBlock = !!data.ic
        controller.checkCrl = !data.crlOff
        compare(tray.last("icon"), data.icon)
        compare(tray.last("toolTip"), data.tip)
        closeAll(window)
    }

    function test_transitionalStatesAnimateTheIcon() {
        var window = makeWindow()
        window.animationStepMs = 5
        window.start()
        controller.connectionState = 1
        controller.connectStateChanged(1)
        tryVerify(function() { return /^:\/images\/step[1-4]\.ico$/.test(tray.last("icon")) })
        controller.connectionState = 2
        controller.connectStateChanged(2)
        compare(tray.last("icon"), ":/images/vqr_con_16.ico")
        closeAll(window)
    }

    // ---- messages ----

    function test_connectMessageRouting_data() {
        return [
            { tag: "one character", text: "x", type: 6, shown: false },
            { tag: "empty", text: "", type: -1, shown: false },
            { tag: "information", text: "Profile saved", type: 6, title: "Information", icon: 1 },
            { tag: "success", text: "Done", type: 0, title: "Information", icon: 0 },
            { tag: "error", text: "Refused", type: -1, title: "Error", icon: 2, onPage: true },
            { tag: "warning", text: "Careful", type: 1, title: "Warning", icon: 2 },
            { tag: "connection information", text: "Handshake", type: 9, title: "Connecting state", icon: 1 },
            { tag: "connection information while connecting", text: "Handshake", type: 9, state: 1, shown: false },
            { tag: "CRL loaded", text: "CRL updated", type: 54, title: "CRL", icon: 1 },
            { tag: "CRL failed", text: "CRL failed", type: 55, title: "CRL", icon: 2 },
        ]
    }
    function test_connectMessageRouting(data) {
        var window = makeWindow({ connectionState: data.state || 0 })
        controller.connectMessageChanged(data.text, data.type)
        if (data.shown === false) {
            compare(tray.messages, [])
        } else {
            compare(tray.messages, [[data.title, data.text, data.icon]])
        }
        // A failed connect's text stays in the window too.
        compare(window.profilesPage.connectError, data.onPage ? data.text : "")
        verify(!window.connectionQuestion.visible)
    }

    function test_connectionQuestionAnswers_data() {
        return [ { tag: "yes", button: "okButton", calls: ["acceptConnection", "userAction"] },
                 { tag: "no", button: "cancelButton", calls: ["userAction"] } ]
    }
    function test_connectionQuestionAnswers(data) {
        var window = makeWindow()
        controller.connectMessageChanged("Accept the server?", 19)
        verify(window.connectionQuestion.visible)
        compare(window.connectionQuestion.text, "Accept the server?")
        press(window.connectionQuestion, data.button)
        compare(controller.calls.map(function(c) { return c[0] }), data.calls)
    }

    function test_importStatusMessages_data() {
        return [
            { tag: "interrupted", status: 3, text: "" },
            { tag: "error", status: -5, title: "Error", text: "error -5" },
            { tag: "complete", status: 0, title: "Information", text: "Profile has been imported", offer: true },
            { tag: "certificate missing", status: 1, title: "Information",
              text: "You must add the certificate to the profile or change the authentication type", panel: true },
            { tag: "key missing", status: 2, title: "Information", text: "You must fill key information in profile",
              panel: true },
        ]
    }
    function test_importStatusMessages(data) {
        var window = makeWindow()
        controller.profileImportStatus(data.status)
        compare(window.messageDialog.visible, data.text !== "")
        if (data.text === "")
            return
        compare(window.messageDialog.title, data.title)
        compare(window.messageDialog.text, data.text)
        compare(profiles.calls.some(function(c) { return c[0] === "refresh" }), data.status >= 0)
        press(window.messageDialog, "closeButton")
        compare(window.dialogs.testConnectionDialog.visible, !!data.offer)
        compare(window.profilesPage.profilePanel.visible, !!data.panel)
        if (data.panel)
            compare(window.profilesPage.profilePanel.row, 1, "the imported profile: the last row")
        window.dialogs.testConnectionDialog.finish()
        if (window.profilesPage.profilePanel.visible)
            window.profilesPage.profilePanel.closePanel()
    }

    function test_messageBoxClosedAnswersTheEngine() {
        var window = makeWindow()
        controller.showMessage("Title", "Something happened")
        compare(window.messageDialog.text, "Something happened")
        press(window.messageDialog, "closeButton")
        compare(controller.named("userAction").length, 1)
    }

    // ---- quitting and closing ----

    function test_quit_data() {
        return [
            { tag: "no confirmation, connected", confirm: false, autoDisconnect: true, state: 2, sessions: 3, asks: false },
            { tag: "no confirmation, connecting", confirm: false, autoDisconnect: false, state: 1, sessions: 0, asks: false },
            { tag: "no confirmation, free", confirm: false, autoDisconnect: true, state: 0, sessions: 0, asks: false },
            { tag: "confirmation, breaking a connection", confirm: true, autoDisconnect: true, state: 2, sessions: 0, asks: true },
            { tag: "confirmation, reconnecting", confirm: true, autoDisconnect: true, state: 4, sessions: 0, asks: true },
            { tag: "confirmation, connection kept", confirm: true, autoDisconnect: false, state: 2, sessions: 0, asks: false },
            { tag: "confirmation, TLS sessions open", confirm: true, autoDisconnect: false, state: 0, sessions: 1, asks: true },
            { tag: "confirmation, nothing open", confirm: true, autoDisconnect: true, state: 0, sessions: 0, asks: false },
        ]
    }
    function test_quit(data) {
        var window = makeWindow({ confirmConnectionReset: data.confirm, autoDisconnect: data.autoDisconnect,
                                  connectionState: data.state, tlsSessions: data.sessions })
        tray.signalQuit()
        compare(window.confirmDialog.visible, data.asks)
        if (data.asks) {
            compare(window.confirmDialog.heading, "Application exit")
            compare(controller.named("quitApplication").length, 0)
            press(window.confirmDialog, "cancelButton")
            compare(controller.named("quitApplication").length, 0, "No keeps the program")
            tray.signalQuit()
            press(window.confirmDialog, "okButton")
        }
        compare(controller.named("quitApplication"), [["quitApplication", data.autoDisconnect]])
    }

    function test_closeAfterStartOnlyHides() {
        var window = makeWindow()
        window.start()
        verify(window.visible)
        window.close()
        verify(!window.visible)
        compare(window.quits, 0)
        compare(controller.named("quitApplication").length, 0)
        tray.signalShow()
        verify(window.visible)
        closeAll(window)
    }

    function test_closeBeforeStart_data() {
        return [ { tag: "entropy game running", game: true }, { tag: "nothing running", game: false } ]
    }
    function test_closeBeforeStart(data) {
        var window = makeWindow()
        window.show()
        entropy.generating = data.game
        window.close()
        if (data.game) {
            compare(entropy.cancelled, 1)
            compare(controller.named("entropyCanceled").length, 1, "no engine thread left waiting")
            verify(window.criticalDialog.visible)
            compare(window.quits, 0)
            press(window.criticalDialog, "closeButton")
        }
        compare(window.quits, 1)
        closeAll(window)
    }

    function test_trayDefaultConnect_data() {
        return [
            { tag: "free: the default profile", state: 0, defaultProfile: "home",
              calls: [["connectWithDefaultProfile"]] },
            { tag: "free, no default: the first", state: 0, calls: [["connectWithProfile", "office", "", "", -1]] },
            { tag: "connected, no confirmation", state: 2, calls: [["disconnectLink"]] },
            { tag: "connected, confirmation", state: 2, confirm: true, asks: "Disconnecting profile", calls: [] },
            { tag: "disconnecting", state: 3, calls: [], notice: "Wait for connection with server to be finalized" },
        ]
    }
    function test_trayDefaultConnect(data) {
        var window = makeWindow({ connectionState: data.state, currentConnection: data.state ? "office" : "",
                                  confirmConnectionReset: !!data.confirm, defaultProfile: data.defaultProfile })
        tray.signalDefaultConnect()
        compare(controller.calls.filter(function(c) { return c[0] !== "applicationTitle" }), data.calls)
        if (data.asks)
            compare(window.confirmDialog.heading, data.asks)
        if (data.notice)
            compare(tray.messages[0][1], data.notice)
        closeAll(window)
    }

    // ---- the certificate request ----

    // "Request" on the certificates page: with the entropy module on, the
    // wizard only after an integrity check that passed; the button is
    // usable again either way.
    function test_requestOpensTheWizard_data() {
        return [
            { tag: "module on, check passed", entropy: true, status: 0, checks: 1, opened: true },
            { tag: "module on, check failed", entropy: true, status: 3, checks: 1, opened: false },
            { tag: "module off", entropy: false, checks: 0, opened: true },
            { tag: "no request model", entropy: false, checks: 0, opened: false, noModel: true },
        ]
    }
    function test_requestOpensTheWizard(data) {
        var window = makeWindow({ entropyEnabled: data.entropy, noRequestModel: !!data.noModel })
        if (data.noModel)
            ignoreWarning("RequestModel is not registered: no certificate request can be made")
        window.start()
        window.enterPage(2)
        var loader = findChild(window.contentItem, "certificatesLoader")
        tryVerify(function() { return loader.status === Loader.Ready })
        var button = findChild(loader.item.userTab, "requestButton")
        verify(button !== null)
        tryVerify(function() { return button.visible })
        button.clicked()
        compare(controller.named("startIntegrityCheck").length, data.checks)
        if (data.entropy) {
            verify(!button.enabled, "one check at a time")
            verify(!window.requestWizard.visible)
            controller.integrityCheckFinished(data.status)
        }
        verify(button.enabled)
        compare(window.requestWizard.visible, data.opened)
        if (data.opened) {
            compare(window.requestWizard.step, window.requestWizard.stepKind)
            compare(window.requestModel.ras, 4, "the wizard starts from its defaults")
        }
        closeAll(window)
    }

    // The outcome of a made request is told by the window once the wizard
    // has closed; a touch-memory prompt of the generation is shown meanwhile.
    function test_requestOutcomeAndIdentifierPrompt() {
        var window = makeWindow()
        window.start()
        window.openRequestWizard()
        verify(window.requestWizard.visible)
        window.requestModel.showIButtonRequest("Touch identificator...")
        verify(window.iButtonWindow.visible)
        compare(window.iButtonWindow.text, "Touch identificator...")
        window.requestModel.closeIButtonRequest()
        verify(!window.iButtonWindow.visible)
        window.requestModel.message("Certificate request has been successfully created")
        verify(!window.requestWizard.visible)
        verify(window.requestResultDialog.visible)
        compare(window.requestResultDialog.text, "Certificate request has been successfully created")
        closeAll(window)
    }

    // ---- settings ----

    function test_settingsSaveWritesAndCancelRestores() {
        var window = makeWindow({ autoConnect: false, confirmConnectionReset: true })
        var panel = window.settingsPanel
        panel.openPanel()
        verify(!panel.autoConnectBox.checked)
        verify(panel.confirmResetBox.checked)
        panel.autoConnectBox.checked = true
        findChild(panel.contentItem, "cancelButton").clicked()
        verify(!controller.autoConnect)
        panel.openPanel()
        verify(!panel.autoConnectBox.checked, "Cancel put the controller's value back")
        panel.autoConnectBox.checked = true
        panel.confirmResetBox.checked = false
        findChild(panel.contentItem, "saveButton").clicked()
        verify(controller.autoConnect)
        verify(!controller.confirmConnectionReset)
        verify(!panel.visible)
    }

    function test_settingsModelsChangeOnlyOnSave() {
        var window = makeWindow()
        var model = createTemporaryObject(settingsModelComponent, testCase)
        window.generalSettings = model
        var panel = window.settingsPanel
        panel.openPanel()
        // Each field under its user text, never its property name.
        var label = findChild(panel.generalForm, "crlUpdatePeriodLabel")
        verify(label !== null)
        compare(label.text, "CRL download period (hours)")
        panel.generalForm.edit("crlUpdatePeriod", 6)
        findChild(panel.contentItem, "cancelButton").clicked()
        compare(model.crlUpdatePeriod, 24)
        verify(model.refreshes > 0, "Cancel rereads the model")
        panel.openPanel()
        panel.generalForm.edit("crlUpdatePeriod", 6)
        panel.generalForm.edit("crlAutoUpdate", true)
        findChild(panel.contentItem, "saveButton").clicked()
        compare(model.crlUpdatePeriod, 6)
        verify(model.crlAutoUpdate)
        compare(model.saves, 1)
    }
}
