import QtQuick 2.15
import QtTest 1.2
import "qrc:/Dialogs"

// The prompt dialogs against a stand-in controller that records every
// answer: each question opens its dialog and each button gives its answer.
TestCase {
    id: testCase
    name: "ClientDialogs"
    when: windowShown

    QtObject {
        id: controller
        property var calls: []
        property bool storePassword: true
        property bool storePin: true
        property bool checkCrl: false
        property string yesNoDlgResult: ""
        property var policy: [8, 1]
        // The service's answer to a policy query, as it comes later.
        property var passwordPolicy: [8, 1]
        property bool showSave: true

        signal getPassword(string title, string prompt, bool hideValue, bool emptyForbidden, string defaultValue)
        signal getPin(string container)
        signal getPasswordCustom(string title, string prompt, bool emptyForbidden, string type, string owner, int tries)
        signal getCertificatePassword(string title, string prompt, bool emptyForbidden, string type, string container,
                                      int tries)
        signal getNewPassword(string prompt, string type, string owner)
        signal getDeviceContainer()
        signal getKeyStorageInfo()
        signal getRootCertInfo()
        signal getTlsUserCertInfo(string resource)
        signal askUserToAcceptConfigUpdate()
        signal askUserToAcceptConfigUpdateTimeout()
        signal askProxyCredentials(bool domainNeeded)
        signal showYesNoDlg(string question, bool separate)
        signal getEntropy(int version)

        function record(name, args) { calls.push([name].concat(Array.prototype.slice.call(args))) }
        function dsk_password_policy() { return policy }
        function getShowSaveLabel() { return showSave }
        function setImportConfigPassword(p) { record("setImportConfigPassword", arguments) }
        function rejectPasswordDialog() { record("rejectPasswordDialog", arguments) }
        function setDeviceContainer(id, type, name, fqcn) { record("setDeviceContainer", arguments) }
        function rejectDeviceContainer() { record("rejectDeviceContainer", arguments) }
        function setKeyStorageInfo(id, pin, type) { record("setKeyStorageInfo", arguments) }
        function rootCertInfoReady(i) { record("rootCertInfoReady", arguments) }
        function userAction() { record("userAction", arguments) }
        function tlsUserCertInfoReady(i) { record("tlsUserCertInfoReady", arguments) }
        function replyOnAskUserToAcceptConfigUpdate(r) { record("replyOnAskUserToAcceptConfigUpdate", arguments) }
        function setProxyCredentialsData(d, l, p, c) { record("setProxyCredentialsData", arguments) }
        function entropyReady(s) { record("entropyReady", arguments) }
        function entropyCanceled() { record("entropyCanceled", arguments) }
        function entropyFailed() { record("entropyFailed", arguments) }
        function importInitialEntropy(p) { record("importInitialEntropy", arguments) }
        function setTestConnection() { record("setTestConnection", arguments) }
        function rejectTestConnection() { record("rejectTestConnection", arguments) }
        function resetConnections() { record("resetConnections", arguments) }
    }

    // The key storages model as the dialogs use it: one token with two keys.
    ListModel {
        id: storages
        ListElement { text: "token" }
        property var keys: [{ index: 0, name: "first", fqcn: "PKCS11/T1/0001" },
                            { index: 1, name: "second", fqcn: "PKCS11/T1/0002" }]
        property string pin: ""
        signal keyListRefreshed()
        signal modelDataRefreshed()
        function refresh(withoutSystem) {}
        function asyncRefresh(withoutSystem) { modelDataRefreshed() }
        function isPinRequired(row) { return false }
        function getUseFsKs() { return false }
        function getStoragePath(row) { return row === 0 ? "T1" : "" }
        function getStorageType(row) { return row === 0 ? 2 : -1 }
        function getKeyListAsync(row, pin) { keyListRefreshed() }
        function getKeyListWithoutReload(row) { return keys }
    }

    QtObject {
        id: certificates
        property var rows: [
            { index: 3, commonName: "no key", hasKey: false, notRevoked: true },
            { index: 5, commonName: "revoked", hasKey: true, notRevoked: false },
            { index: 7, commonName: "good", hasKey: true, notRevoked: true },
        ]
        function userCertificates() { return rows }
    }

    QtObject {
        id: entropy
        property int started: 0
        property int cancelled: 0
        signal entropyUpdate(int progress)
        signal entropyReady(var seed)
        signal entropyFailed()
        function generateEntropy() { ++started }
        function cancelEntropyGeneration() { ++cancelled }
    }

    ClientDialogs {
        id: dialogs
        controller: controller
        storages: storages
        certificateSource: certificates
        entropy: entropy
        initialised: true
        chooseFile: function() { return "/tmp/seed.bin" }
    }

    function init() {
        controller.calls = []
        controller.policy = [8, 1]
        controller.passwordPolicy = [8, 1]
        controller.checkCrl = false
        controller.yesNoDlgResult = ""
        dialogs.initialised = true
        dialogs.preferInitialEntropyImport = false
    }

    function cleanup() {
        var all = [dialogs.passwordDialog, dialogs.textValueDialog, dialogs.keyContainerDialog,
                   dialogs.keyStorageDialog, dialogs.certificateChoiceDialog, dialogs.configUpdateDialog,
                   dialogs.proxyCredentialsDialog, dialogs.yesNoDialog, dialogs.entropyDialog,
                   dialogs.initialEntropyImportDialog, dialogs.serverChoiceDialog, dialogs.testConnectionDialog,
                   dialogs.resetConnectionsDialog, modelDialogs.certificateChoiceDialog,
                   modelDialogs.configUpdateDialog]
        for (var i = 0; i < all.length; ++i)
            if (all[i].visible)
                all[i].finish()
    }

    function child(dialog, name) {
        var item = findChild(dialog.contentItem, name)
        verify(item !== null, "no " + name + " in " + dialog.objectName)
        return item
    }
    function press(dialog, name) {
        var button = child(dialog, name)
        verify(button.enabled, name + " of " + dialog.objectName + " is disabled")
        button.clicked()
    }
    function type(dialog, name, text) { child(dialog, name).text = text }

    // Each question, what the user does, and the answer the engine gets.
    function test_questionOpensItsDialogAndAnswers_data() {
        return [
            { tag: "text value continue", ask: function() { controller.getPassword("Title", "Prompt", true, true, "pre") },
              dialog: "textValueDialog", act: function(d) { compare(child(d, "valueField").text, "pre"); press(d, "okButton") },
              answer: [["setImportConfigPassword", "pre"]] },
            { tag: "text value cancel", ask: function() { controller.getPassword("Title", "Prompt", false, false, "") },
              dialog: "textValueDialog", act: function(d) { press(d, "cancelButton") },
              answer: [["rejectPasswordDialog"]] },
            { tag: "custom password saved", ask: function() { controller.getPasswordCustom("t", "p", true, "Profile", "office", 5) },
              dialog: "passwordDialog", act: function(d) { type(d, "passwordField", "long enough"); child(d, "saveBox").checked = true; press(d, "okButton") },
              answer: [["setImportConfigPassword", "long enough"]], storePassword: true },
            { tag: "custom password cancelled", ask: function() { controller.getPasswordCustom("t", "p", true, "Profile", "office", 5) },
              dialog: "passwordDialog", act: function(d) { press(d, "cancelButton") },
              answer: [["rejectPasswordDialog"]], storePassword: false },
            { tag: "key password closed by the window", ask: function() { controller.getCertificatePassword("t", "p", true, "", "key1", 2) },
              dialog: "passwordDialog", act: function(d) { d.close() },
              answer: [["rejectPasswordDialog"]], storePassword: false },
            { tag: "one-character PIN", ask: function() { controller.getPin("token") },
              dialog: "passwordDialog", act: function(d) { type(d, "passwordField", "7"); press(d, "okButton") },
              answer: [["setImportConfigPassword", "7"]], storePin: false },
            { tag: "new password", ask: function() { controller.getNewPassword("New", "Key", "k") },
              dialog: "passwordDialog", act: function(d) { type(d, "passwordField", "Aa1:bcde"); type(d, "againField", "Aa1:bcde"); press(d, "okButton") },
              answer: [["setImportConfigPassword", "Aa1:bcde"]] },
            { tag: "key container", ask: function() { controller.getDeviceContainer() },
              dialog: "keyContainerDialog", act: function(d) { child(d, "keyList").currentIndex = 1; press(d, "okButton") },
              answer: [["setDeviceContainer", "T1", 2, "second", "PKCS11/T1/0002"]] },
            { tag: "key container cancelled", ask: function() { controller.getDeviceContainer() },
              dialog: "keyContainerDialog", act: function(d) { press(d, "cancelButton") },
              answer: [["rejectDeviceContainer"]] },
            { tag: "key storage", ask: function() { controller.getKeyStorageInfo() },
              dialog: "keyStorageDialog", act: function(d) { storages.pin = "1234"; d.currentRow = 0; press(d, "okButton") },
              answer: [["setKeyStorageInfo", "T1", "1234", 2]] },
            { tag: "key storage cancelled", ask: function() { controller.getKeyStorageInfo() },
              dialog: "keyStorageDialog", act: function(d) { press(d, "cancelButton") },
              answer: [["setKeyStorageInfo", "", "", -3000]] },
            { tag: "certificate chosen", ask: function() { controller.getTlsUserCertInfo("portal") },
              dialog: "certificateChoiceDialog", act: function(d) { d.choose(0); press(d, "okButton") },
              answer: [["tlsUserCertInfoReady", 5]] },
            { tag: "certificate cancelled", ask: function() { controller.getTlsUserCertInfo("portal") },
              dialog: "certificateChoiceDialog", act: function(d) { press(d, "cancelButton") },
              answer: [["tlsUserCertInfoReady", -1]] },
            { tag: "configuration update accepted", ask: function() { controller.askUserToAcceptConfigUpdate() },
              dialog: "configUpdateDialog", act: function(d) { press(d, "okButton") },
              answer: [["replyOnAskUserToAcceptConfigUpdate", "accepted"]] },
            { tag: "configuration update rejected", ask: function() { controller.askUserToAcceptConfigUpdate() },
              dialog: "configUpdateDialog", act: function(d) { press(d, "cancelButton") },
              answer: [["replyOnAskUserToAcceptConfigUpdate", "rejected"]] },
            { tag: "configuration update timed out", ask: function() { controller.askUserToAcceptConfigUpdate() },
              dialog: "configUpdateDialog", act: function(d) { controller.askUserToAcceptConfigUpdateTimeout(); verify(!d.visible) },
              answer: [] },
            { tag: "proxy credentials with domain", ask: function() { controller.askProxyCredentials(true) },
              dialog: "proxyCredentialsDialog", act: function(d) { type(d, "domainField", "CORP"); type(d, "loginField", "ann"); type(d, "passwordField", "pw"); child(d, "cacheBox").checked = true; press(d, "okButton") },
              answer: [["setProxyCredentialsData", "CORP", "ann", "pw", true]] },
            { tag: "proxy credentials cancelled", ask: function() { controller.askProxyCredentials(false) },
              dialog: "proxyCredentialsDialog", act: function(d) { press(d, "cancelButton") },
              answer: [] },
            { tag: "entropy cancelled", ask: function() { controller.getEntropy(4) },
              dialog: "entropyDialog", act: function(d) { press(d, "cancelButton") },
              answer: [["entropyCanceled"]] },
        ]
    }

    function test_questionOpensItsDialogAndAnswers(data) {
        data.ask()
        var d = dialogs[data.dialog]
        verify(d.visible, data.dialog + " did not open")
        data.act(d)
        verify(!d.visible, data.dialog + " stayed open")
        compare(JSON.stringify(controller.calls), JSON.stringify(data.answer))
        if (data.storePassword !== undefined)
            compare(controller.storePassword, data.storePassword)
        if (data.storePin !== undefined)
            compare(controller.storePin, data.storePin)
    }

    function test_yesNoWritesTheResult_data() {
        return [
            { tag: "yes", button: "okButton", result: "yes" },
            { tag: "no", button: "cancelButton", result: "no" },
            { tag: "closed", button: "", result: "no" },
        ]
    }
    function test_yesNoWritesTheResult(data) {
        controller.showYesNoDlg("Delete?", true)
        var d = dialogs.yesNoDialog
        verify(d.visible)
        compare(child(d, "questionText").text, "Delete?")
        if (data.button)
            press(d, data.button)
        else
            d.close()
        compare(controller.yesNoDlgResult, data.result)
    }

    function test_beforeInitialisationQuestionsAreRefusedAtOnce() {
        dialogs.initialised = false
        controller.getTlsUserCertInfo("portal")
        controller.askUserToAcceptConfigUpdate()
        verify(!dialogs.certificateChoiceDialog.visible)
        verify(!dialogs.configUpdateDialog.visible)
        compare(JSON.stringify(controller.calls),
                JSON.stringify([["tlsUserCertInfoReady", -1], ["replyOnAskUserToAcceptConfigUpdate", "rejected"]]))
    }

    function test_rootCertificateQuestionIsAnsweredWithNoCertificate() {
        controller.getRootCertInfo()
        compare(JSON.stringify(controller.calls), JSON.stringify([["rootCertInfoReady", -1]]))
    }

    function test_certificateChoiceOffersOnlyUsableCertificates_data() {
        return [
            { tag: "without CRL checks", checkCrl: false, names: ["revoked", "good"] },
            { tag: "with CRL checks", checkCrl: true, names: ["good"] },
        ]
    }
    function test_certificateChoiceOffersOnlyUsableCertificates(data) {
        controller.checkCrl = data.checkCrl
        controller.getTlsUserCertInfo("portal")
        var d = dialogs.certificateChoiceDialog
        var names = []
        for (var i = 0; i < d.eligible.length; ++i)
            names.push(d.eligible[i].commonName)
        compare(JSON.stringify(names), JSON.stringify(data.names))
        compare(child(d, "certificateList").currentIndex, -1)
        verify(!child(d, "okButton").enabled)
        // Closing the window is a cancel.
        d.close()
        compare(JSON.stringify(controller.calls), JSON.stringify([["tlsUserCertInfoReady", -1]]))
    }

    function test_noEligibleCertificateCanOnlyBeCancelled() {
        var kept = certificates.rows
        certificates.rows = [{ index: 3, commonName: "no key", hasKey: false, notRevoked: true }]
        controller.getTlsUserCertInfo("portal")
        var d = dialogs.certificateChoiceDialog
        compare(d.eligible.length, 0)
        verify(!child(d, "okButton").enabled)
        press(d, "cancelButton")
        certificates.rows = kept
        compare(JSON.stringify(controller.calls), JSON.stringify([["tlsUserCertInfoReady", -1]]))
    }

    // "Ok" of a new password: [minimum length, complexity] and the
    // confirmation; a password typed for an existing key never meets the
    // complexity rule.
    function test_newPasswordPolicy_data() {
        return [
            { tag: "empty", policy: [0, 0], password: "", again: "", ok: false },
            { tag: "confirmation differs", policy: [0, 0], password: "abc", again: "abd", ok: false },
            { tag: "simple without complexity", policy: [0, 0], password: "abc", again: "abc", ok: true },
            { tag: "too short", policy: [8, 0], password: "abcdefg", again: "abcdefg", ok: false },
            { tag: "minimum length", policy: [8, 0], password: "abcdefgh", again: "abcdefgh", ok: true },
            { tag: "complex", policy: [8, 1], password: "Abcdef1!", again: "Abcdef1!", ok: true },
            { tag: "no upper-case", policy: [8, 1], password: "abcdef1!", again: "abcdef1!", ok: false },
            { tag: "no digit", policy: [8, 1], password: "Abcdefg!", again: "Abcdefg!", ok: false },
            { tag: "no special", policy: [8, 1], password: "Abcdefg1", again: "Abcdefg1", ok: false },
            { tag: "numero sign is special", policy: [8, 1], password: "Abcdef1\u2116", again: "Abcdef1\u2116", ok: true },
            { tag: "Cyrillic letter", policy: [8, 1], password: "Abcdef1!\u0436", again: "Abcdef1!\u0436", ok: false },
            { tag: "space", policy: [8, 1], password: "Abcd ef1!", again: "Abcd ef1!", ok: false },
            { tag: "complex but short", policy: [10, 1], password: "Abcdef1!", again: "Abcdef1!", ok: false },
        ]
    }
    function test_newPasswordPolicy(data) {
        controller.policy = data.policy
        controller.getNewPassword("New", "Key", "k")
        var d = dialogs.passwordDialog
        verify(child(d, "againField").visible)
        type(d, "passwordField", data.password)
        type(d, "againField", data.again)
        compare(child(d, "okButton").enabled, data.ok)
    }

    // A policy the service answers after the window opened replaces the one
    // it opened with; a PIN window keeps its own.
    function test_policyThatArrivesLaterApplies() {
        controller.policy = [6, 1]
        controller.getNewPassword("New", "Key", "k")
        var d = dialogs.passwordDialog
        type(d, "passwordField", "Abcdef1!")
        type(d, "againField", "Abcdef1!")
        verify(child(d, "okButton").enabled)
        controller.passwordPolicy = [10, 1]
        compare(d.policy[0], 10)
        verify(!child(d, "okButton").enabled)
        press(d, "cancelButton")
        controller.getPin("token")
        controller.passwordPolicy = [12, 1]
        compare(d.policy[0], 0)
        press(d, "cancelButton")
    }

    function test_existingPasswordIgnoresComplexity() {
        controller.policy = [8, 1]
        controller.getCertificatePassword("t", "p", true, "", "key1", 5)
        var d = dialogs.passwordDialog
        verify(!child(d, "againField").visible)
        type(d, "passwordField", "abcdefgh")
        verify(child(d, "okButton").enabled)
    }

    function test_triesText_data() {
        return [
            { tag: "first try", tries: 5, shown: "" },
            { tag: "not counted", tries: 0, shown: "" },
            { tag: "two left", tries: 2, shown: "Wrong password. Attempts left: 2" },
        ]
    }
    function test_triesText(data) {
        controller.getPasswordCustom("t", "p", true, "Profile", "office", data.tries)
        var d = dialogs.passwordDialog
        compare(child(d, "triesLabel").text, data.shown)
        d.close()
        compare(d.tries, 5)
        compare(child(d, "passwordField").text, "")
    }

    function test_pinOwnerRowAndNoSaveOffer() {
        controller.getPin("token A")
        var d = dialogs.passwordDialog
        verify(child(d, "ownerRow").visible)
        compare(child(d, "ownerField").text, "token A")
        verify(!child(d, "saveBox").visible)
    }

    function test_keyContainerOkWithoutAKeyAsksForTheSource() {
        controller.getDeviceContainer()
        var d = dialogs.keyContainerDialog
        child(d, "keyList").currentIndex = -1
        press(d, "okButton")
        verify(d.visible)
        verify(child(d, "sourceWarning").visible)
        compare(controller.calls.length, 0)
    }

    // The dialog first; the game after a pause that lets the user see it,
    // and the seed handed on once the finished game was shown as long.
    // What the dialogs call on their stand-ins exists on the real types.
    function test_standInsHaveWhatTheRealTypesHave() {
        compare(Engine.mismatches(controller, "QmlExecutor", ["calls", "policy", "showSave", "record"]), [])
        compare(Engine.mismatches(entropy, "EntropyModel", ["started", "cancelled"]), [])
        compare(Engine.mismatches(certificateModel, "CertificateModel", ["rows"]), [])
    }

    function test_entropyProgressAndResult() {
        dialogs.entropyPauseMs = 50
        var started = entropy.started
        controller.getEntropy(4)
        verify(dialogs.entropyDialog.visible)
        compare(entropy.started, started)
        tryCompare(entropy, "started", started + 1, 5000)
        entropy.entropyUpdate(42)
        compare(dialogs.entropyDialog.progress, 42)
        entropy.entropyReady("seed")
        verify(dialogs.entropyDialog.visible)
        tryVerify(function() { return !dialogs.entropyDialog.visible }, 5000)
        compare(JSON.stringify(controller.calls), JSON.stringify([["entropyReady", "seed"]]))
        controller.getEntropy(4)
        compare(dialogs.entropyDialog.progress, 0)
    }

    // On a screen unfit for the game the window's alert comes first (it
    // opens this dialog): the request alone opens nothing here.
    function test_initialEntropyImportChoosesThenImports() {
        dialogs.preferInitialEntropyImport = true
        controller.getEntropy(4)
        var d = dialogs.initialEntropyImportDialog
        verify(!d.visible)
        verify(!dialogs.entropyDialog.visible)
        d.open()
        press(d, "okButton")
        compare(d.path, "/tmp/seed.bin")
        verify(d.visible)
        press(d, "okButton")
        compare(JSON.stringify(controller.calls), JSON.stringify([["importInitialEntropy", "/tmp/seed.bin"]]))
    }

    function test_windowsOfTheTrayAndTheProfilesPage() {
        var chosen = []
        var record = function(i) { chosen.push(i) }
        dialogs.serverChosen.connect(record)
        dialogs.chooseServer(["a.example", "b.example"])
        compare(child(dialogs.serverChoiceDialog, "serverList").currentIndex, 0)
        child(dialogs.serverChoiceDialog, "serverList").currentIndex = 1
        press(dialogs.serverChoiceDialog, "okButton")
        dialogs.serverChosen.disconnect(record)
        compare(chosen, [1])

        dialogs.openTestConnectionOffer()
        press(dialogs.testConnectionDialog, "okButton")
        dialogs.openTestConnectionOffer()
        press(dialogs.testConnectionDialog, "cancelButton")
        dialogs.openResetConnections()
        press(dialogs.resetConnectionsDialog, "cancelButton")
        dialogs.openResetConnections()
        press(dialogs.resetConnectionsDialog, "okButton")
        compare(JSON.stringify(controller.calls),
                JSON.stringify([["setTestConnection"], ["rejectTestConnection"], ["resetConnections"]]))
    }
    // The certificate choice over the window's certificate model, placed
    // by the main window.
    QtObject {
        id: certificateModel
        // [storage index, common name, has a key, certIsRevoked's answer]
        property var rows: [[10, "Ivanov", true, 0], [11, "No key", false, 0], [12, "Revoked", true, 1],
                            [13, "CRL unknown", true, 2]]
        function count() { return rows.length }
        function getCertIndexInStorage(row) { return rows[row][0] }
        function getCertSubjectCN(row) { return rows[row][1] }
        function certHasKey(row) { return rows[row][2] }
        function certIsRevoked(row) { return rows[row][3] }
    }
    QtObject {
        id: mainWindow
        property int x: 100
        property int y: 50
        property int width: 1000
        property int height: 700
        property bool visible: true
    }
    // A controller of its own: the first host above must not hear these
    // questions.
    QtObject {
        id: choiceController
        property bool checkCrl: false
        property var answers: []
        signal getTlsUserCertInfo(string resource)
        function tlsUserCertInfoReady(i) { answers.push(i) }
    }
    ClientDialogs {
        id: modelDialogs
        controller: choiceController
        certificateModel: certificateModel
        mainWindow: mainWindow
        initialised: true
    }

    function test_certificateChoiceListsTheModelsUsableCertificates_data() {
        return [
            { tag: "without CRL checks", checkCrl: false, names: ["Ivanov", "Revoked", "CRL unknown"] },
            { tag: "with CRL checks", checkCrl: true, names: ["Ivanov"] },
        ]
    }
    function test_certificateChoiceListsTheModelsUsableCertificates(data) {
        choiceController.checkCrl = data.checkCrl
        choiceController.answers = []
        choiceController.getTlsUserCertInfo("portal")
        var d = modelDialogs.certificateChoiceDialog
        verify(d.visible)
        compare(d.eligible.map(function(c) { return c.commonName }), data.names)
        d.choose(0)
        press(d, "okButton")
        // The storage index answers, not the row.
        compare(choiceController.answers, [10])
    }

    function test_certificateChoiceIsCentredOnTheMainWindow_data() {
        return [
            { tag: "main window shown", shown: true, coverUpdate: false },
            { tag: "would cover the update question", shown: true, coverUpdate: true },
            { tag: "main window hidden", shown: false, coverUpdate: false },
        ]
    }
    function test_certificateChoiceIsCentredOnTheMainWindow(data) {
        mainWindow.visible = data.shown
        var d = modelDialogs.certificateChoiceDialog
        var x, y
        if (data.shown) {
            x = Math.round(mainWindow.x + (mainWindow.width - d.width) / 2)
            y = Math.round(mainWindow.y + (mainWindow.height - d.height) / 2)
        } else {
            var screen = Qt.application.screens[0]
            x = Math.round(screen.virtualX + (screen.desktopAvailableWidth - d.width) / 2)
            y = Math.round(screen.virtualY + (screen.desktopAvailableHeight - d.height) / 2)
        }
        var update = modelDialogs.configUpdateDialog
        if (data.coverUpdate) {
            update.width = d.width
            update.height = d.height
            update.x = x
            update.y = y
            update.open()
        }
        modelDialogs.placeCertificateChoice()
        mainWindow.visible = true
        if (update.visible)
            update.finish()
        compare([d.x, d.y], data.coverUpdate ? [x + 30, y + 30] : [x, y])
    }
}
