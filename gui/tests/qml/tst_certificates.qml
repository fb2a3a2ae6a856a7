import QtQuick 2.15
import QtTest 1.2
import "qrc:/Certificates"

// The certificates page over stand-ins of its models and the controller
// that record every call: what each button, question and panel sends, and
// what it must not send.
TestCase {
    id: testCase
    name: "CertificatesPage"
    when: windowShown
    // The page is drawn: visibility follows the tabs.
    visible: true
    width: 1100
    height: 700

    // Every call of every stand-in, as [who, method, arguments...].
    QtObject {
        id: log
        property var calls: []
        function add(who, name, args) { calls.push([who, name].concat(Array.prototype.slice.call(args))) }
        function of(who) { return calls.filter(function(c) { return c[0] === who }) }
        function json(who) { return JSON.stringify(of(who).map(function(c) { return c.slice(1) })) }
    }

    QtObject {
        id: controller
        property bool biorngEnableMode: true
        property bool modifyEnableMode: true
        property bool entropyEnabled: true
        signal integrityCheckFinished(int status)
        function isEntropyEnabled() { return entropyEnabled }
        function startIntegrityCheck() { log.add("controller", "startIntegrityCheck", arguments) }
    }

    // A certificate model of one kind: two certificates, the import and
    // root-completion interface recorded.
    component CertificateStandIn: ListModel {
        property string who: ""
        signal showMessage(string messageTitle, string message)
        signal closeImportDialog()
        signal signalRequestLoadFoundRoot(string certName)
        signal signalRequestRootPath()
        signal signalWrongRootPath()
        ListElement { name: "Ivanov Ivan"; status: "Valid"; statusCRL: "CRL is valid" }
        ListElement { name: "Operator 7"; status: "Certificate expires in 3 day(s)"; statusCRL: "No CRL" }
        function get(row) {
            return { subject: "CN=" + (row === 0 ? "Ivanov Ivan" : "Operator 7") + ", O=Office", issuer: "CN=Root CA",
                     from: "01.12.2026", to: "01.12.2027", status: "Valid", index: "000a", serialNumber: "0A1B" }
        }
        function refresh() { log.add(who, "refresh", arguments); return 0 }
        function append(path) { log.add(who, "append", arguments) }
        function remove(row) { log.add(who, "remove", arguments) }
        function provideRootCertForImport(path) { log.add(who, "provideRootCertForImport", arguments) }
        function skipRootCertImporting() { log.add(who, "skipRootCertImporting", arguments) }
        function searchForTopSecretKeys(path) { log.add(who, "searchForTopSecretKeys", arguments); return ["user.key"] }
        function appendKeyPair(a, b, c, d, e, f, g) { log.add(who, "appendKeyPair", arguments) }
        function appendCertWithKeyMatching(a, b, c, d, e, f, g, h, i) {
            log.add(who, "appendCertWithKeyMatching", arguments)
        }
    }
    CertificateStandIn { id: userModel; who: "user" }
    CertificateStandIn { id: serverModel; who: "server" }
    CertificateStandIn { id: rootModel; who: "root" }

    ListModel {
        id: cdpModel
        signal showMessage(string messageTitle, string message)
        ListElement { producer: 0; issuer: "CN=Root CA"; url: "http://crl.example/a%20b.crl"; statusCRL: "CRL is valid" }
        ListElement { producer: 1; issuer: "CN=Sub CA"; url: "http://crl.example/root.crl"; statusCRL: "No CRL" }
        // The rows' addresses, as the model's get() gives them.
        property var urls: ["http://crl.example/a%20b.crl", "http://crl.example/root.crl"]
        function get(row) { return row >= 0 && row < urls.length ? urls[row] : "" }
        function isCdpAlreadyAdded(url) {
            for (var i = 0; i < count; ++i)
                if (get(i) === url)
                    return true
            return false
        }
        function addCdpUrl(url) { log.add("cdp", "addCdpUrl", arguments) }
        function set(row, url) { log.add("cdp", "set", arguments) }
        function remove(row) { log.add("cdp", "remove", arguments) }
        function importCrlFromFile(path) { log.add("cdp", "importCrlFromFile", arguments) }
        function refresh() { log.add("cdp", "refresh", arguments) }
        function loadCrls() { log.add("cdp", "loadCrls", arguments) }
    }

    // One token with two keys, and a folder; the token's keys open with the
    // password "right".
    ListModel {
        id: storages
        ListElement { text: "Rutoken 0A1B" }
        ListElement { text: "Home folder" }
        property string pin: ""
        property bool pinRequired: false
        property var keys: [{ index: 0, name: "first", fqcn: "PKCS11/T1/0001" },
                            { index: 1, name: "second", fqcn: "PKCS11/T1/0002" }]
        signal keyListRefreshed()
        signal modelDataRefreshed()
        function refresh(withoutSystem) { log.add("storages", "refresh", arguments) }
        function asyncRefresh(withoutSystem) { log.add("storages", "asyncRefresh", arguments); modelDataRefreshed() }
        function getUseFsKs() { return false }
        function isPinRequired(row) { return pinRequired }
        function getStoragePath(row) { return ["T1", "/home/u/keys"][row] }
        function getStorageType(row) { return [2, 5][row] }
        function getKeyListAsync(row, pin) { log.add("storages", "getKeyListAsync", arguments); keyListRefreshed() }
        function getKeyListWithoutReload(row) { return keys }
        function checkKeyPassword(row, pin, certIndex, keyIndex, fqcn, password, proto) {
            log.add("storages", "checkKeyPassword", arguments)
            return password === "right" ? 0 : -1
        }
    }

    property var chosenFiles: []
    property var fileRequests: []
    function chooseFile(title, filter) {
        fileRequests.push(filter)
        return chosenFiles.length > 0 ? chosenFiles.shift() : ""
    }

    property var notices: []
    property int wizards: 0
    CertificatesPage {
        id: page
        anchors.fill: parent
        controller: controller
        userModel: userModel
        serverModel: serverModel
        rootModel: rootModel
        cdpModel: cdpModel
        storages: storages
        screenFitForMouseEntropy: true
        chooseFile: testCase.chooseFile
        onNotice: testCase.notices.push([title, text])
        onRequestWizardWanted: ++testCase.wizards
    }

    function init() {
        page.currentTab = 0
        log.calls = []
        chosenFiles = []
        fileRequests = []
        notices = []
        wizards = 0
        controller.biorngEnableMode = true
        controller.modifyEnableMode = true
        controller.entropyEnabled = true
        page.screenFitForMouseEntropy = true
        page.requestBusy = false
        storages.pin = ""
        storages.pinRequired = false
        var tabs = [page.userTab, page.serverTab, page.rootTab]
        for (var i = 0; i < tabs.length; ++i)
            tabs[i].clearSelection()
        page.cdpPage.table.selectionSource.clear()
    }
    function cleanup() {
        var windows = [page.importDialog, page.importDialog.passwordDialog, page.importDialog.pinDialog,
                       page.importDialog.infoDialog, page.deleteQuestion, page.dataPanel, page.infoDialog,
                       page.cdpPage.urlDialog, page.cdpPage.editQuestion, page.cdpPage.removeQuestion,
                       page.cdpPage.infoDialog, containerPanel, containerPanel.passwordDialog,
                       containerPanel.pinDialog, containerPanel.infoDialog, storagePanel, storagePanel.pinDialog]
        var prompts = [page.userRootPrompts, page.serverRootPrompts, page.rootRootPrompts]
        for (var p = 0; p < prompts.length; ++p)
            windows.push(prompts[p].foundRootQuestion, prompts[p].rootPathQuestion, prompts[p].wrongRootQuestion)
        for (var i = 0; i < windows.length; ++i)
            if (windows[i].visible)
                windows[i].finish()
    }

    function child(item, name) {
        var found = findChild(item.contentItem !== undefined ? item.contentItem : item, name)
        verify(found !== null, "no " + name)
        return found
    }
    function press(item, name) {
        var button = child(item, name)
        verify(button.enabled, name + " is disabled")
        button.clicked()
    }
    function answer(dialog, text) {
        verify(dialog.visible, dialog.objectName + " is not open")
        child(dialog, "valueField").text = text
        press(dialog, "okButton")
    }
    function infoShown(dialog, text) {
        verify(dialog.visible, "no message shown")
        compare(child(dialog, "infoText").text, text)
    }

    // ---- certificate tabs -------------------------------------------------

    function test_requestOfferedOnlyWithMouseEntropyOnAFitScreen_data() {
        return [
            { tag: "mode on, fit screen", mode: true, fit: true, shown: true },
            { tag: "mode on, unfit screen", mode: true, fit: false, shown: false },
            { tag: "mode off, fit screen", mode: false, fit: true, shown: false },
        ]
    }
    function test_requestOfferedOnlyWithMouseEntropyOnAFitScreen(data) {
        controller.biorngEnableMode = data.mode
        page.screenFitForMouseEntropy = data.fit
        // The tab shows once its layout has run.
        tryVerify(function() { return page.userTab.visible })
        compare(child(page.userTab, "requestButton").visible, data.shown)
        verify(!child(page.serverTab, "requestButton").visible)
    }

    function test_requestWaitsForThePassedIntegrityCheck_data() {
        return [
            { tag: "check passed", entropy: true, status: 0, checks: 1, wizards: 1 },
            { tag: "check failed", entropy: true, status: 3, checks: 1, wizards: 0 },
            { tag: "entropy module off", entropy: false, status: -1, checks: 0, wizards: 1 },
        ]
    }
    function test_requestWaitsForThePassedIntegrityCheck(data) {
        controller.entropyEnabled = data.entropy
        var button = child(page.userTab, "requestButton")
        button.clicked()
        compare(log.of("controller").length, data.checks)
        if (data.entropy) {
            verify(!button.enabled)
            compare(wizards, 0)
            controller.integrityCheckFinished(data.status)
        }
        verify(button.enabled)
        compare(wizards, data.wizards)
        // A check that another part of the window started opens nothing.
        controller.integrityCheckFinished(0)
        compare(wizards, data.wizards)
    }

    function test_enteringATabRefreshesIt() {
        page.userNeedsRefresh = false
        page.enter()
        compare(log.of("user").length, 0)
        page.userNeedsRefresh = true
        page.enter()
        page.enter()
        compare(log.json("user"), JSON.stringify([["refresh"]]))
        verify(!page.userNeedsRefresh)
        page.currentTab = 1
        page.currentTab = 2
        page.currentTab = 3
        compare(log.json("server"), JSON.stringify([["refresh"]]))
        compare(log.json("root"), JSON.stringify([["refresh"]]))
        compare(log.json("cdp"), JSON.stringify([["refresh"]]))
        // "Refresh" always reloads, and clears the user tab's mark.
        page.currentTab = 0
        page.userNeedsRefresh = true
        press(page.userTab, "refreshButton")
        verify(!page.userNeedsRefresh)
    }

    function test_rootTabHasNoCrlColumn() {
        compare(page.rootTab.table.getColumn(2).visible, false)
        compare(page.userTab.table.getColumn(2).visible, true)
        compare(page.userTab.table.getColumn(2).title, "Статус CRL")
    }

    function test_deleteAsksThenRemovesTheSelectedRow_data() {
        return [
            { tag: "confirmed", tab: 1, button: "okButton", calls: [["remove", 1]] },
            { tag: "cancelled", tab: 1, button: "cancelButton", calls: [] },
            { tag: "closed", tab: 2, button: "", calls: [] },
        ]
    }
    function test_deleteAsksThenRemovesTheSelectedRow(data) {
        page.currentTab = data.tab
        var tab = data.tab === 1 ? page.serverTab : page.rootTab
        log.calls = []
        verify(!child(tab, "deleteButton").enabled)
        tab.table.selectionSource.select(1)
        press(tab, "deleteButton")
        var question = page.deleteQuestion
        verify(question.visible)
        if (data.button)
            press(question, data.button)
        else
            question.close()
        compare(log.json(data.tab === 1 ? "server" : "root"), JSON.stringify(data.calls))
    }

    function test_importOnServerAndRootTabsAppendsTheChosenFile() {
        page.currentTab = 1
        chosenFiles = ["/certs/server.cer"]
        press(page.serverTab, "importButton")
        press(page.serverTab, "importButton")
        page.currentTab = 2
        chosenFiles = ["/certs/root.p7b"]
        press(page.rootTab, "importButton")
        compare(log.json("server"), JSON.stringify([["refresh"], ["append", "/certs/server.cer"]]))
        compare(log.json("root"), JSON.stringify([["refresh"], ["append", "/certs/root.p7b"]]))
        compare(fileRequests, ["*.cer *.p7b", "*.cer *.p7b", "*.cer *.p7b"])
        verify(!page.importDialog.visible)
    }

    function test_doubleClickShowsTheCertificateData() {
        page.userTab.table.rowDoubleClick(1)
        var panel = page.dataPanel
        verify(panel.visible)
        compare(child(panel, "subjectText").text, "CN=Operator 7, O=Office")
        compare(child(panel, "periodText").text, "01.12.2026 - 01.12.2027")
        compare(child(panel, "serialText").text, "0A1B")
        press(panel, "okButton")
        verify(!panel.visible)
    }

    function test_modelMessagesAreShown() {
        serverModel.showMessage("Remove error", "Cannot remove certificate(s)")
        compare(page.infoDialog.title, "Remove error")
        infoShown(page.infoDialog, "Cannot remove certificate(s)")
    }

    // ---- root certificate completion --------------------------------------

    // Each question a waiting import asks, what the user does, and what
    // the model hears: always exactly one answer.
    function test_rootPromptsAnswerTheWaitingImport_data() {
        return [
            { tag: "found root taken", ask: function(m) { m.signalRequestLoadFoundRoot("/certs/root.cer") },
              question: "foundRootQuestion", button: "okButton", files: [],
              calls: [["provideRootCertForImport", "/certs/root.cer"]] },
            { tag: "found root refused", ask: function(m) { m.signalRequestLoadFoundRoot("/certs/root.cer") },
              question: "foundRootQuestion", button: "cancelButton", files: [], calls: [["skipRootCertImporting"]] },
            { tag: "found root closed", ask: function(m) { m.signalRequestLoadFoundRoot("/certs/root.cer") },
              question: "foundRootQuestion", button: "", files: [], calls: [["skipRootCertImporting"]] },
            { tag: "root chosen", ask: function(m) { m.signalRequestRootPath() },
              question: "rootPathQuestion", button: "okButton", files: ["/tmp/ca.p7b"],
              calls: [["provideRootCertForImport", "/tmp/ca.p7b"]] },
            { tag: "no root file chosen", ask: function(m) { m.signalRequestRootPath() },
              question: "rootPathQuestion", button: "okButton", files: [], calls: [["skipRootCertImporting"]] },
            { tag: "root not wanted", ask: function(m) { m.signalRequestRootPath() },
              question: "rootPathQuestion", button: "cancelButton", files: [], calls: [["skipRootCertImporting"]] },
            { tag: "another root after a wrong one", ask: function(m) { m.signalWrongRootPath() },
              question: "wrongRootQuestion", button: "okButton", files: ["/tmp/ca2.cer"],
              calls: [["provideRootCertForImport", "/tmp/ca2.cer"]] },
            { tag: "no other root", ask: function(m) { m.signalWrongRootPath() },
              question: "wrongRootQuestion", button: "cancelButton", files: [], calls: [["skipRootCertImporting"]] },
        ]
    }
    function test_rootPromptsAnswerTheWaitingImport(data) {
        chosenFiles = data.files
        data.ask(userModel)
        var question = page.userRootPrompts[data.question]
        verify(question.visible)
        if (data.button)
            press(question, data.button)
        else
            question.close()
        verify(!question.visible)
        compare(log.json("user"), JSON.stringify(data.calls))
        compare(log.of("server").length + log.of("root").length, 0)
    }

    function test_rootPromptTextsNameTheFoundFile() {
        serverModel.signalRequestLoadFoundRoot("/certs/ca.cer")
        var question = page.serverRootPrompts.foundRootQuestion
        compare(child(question, "questionText").text,
                "Certificate imported. Found root certificate in file \"/certs/ca.cer\", import it?")
        press(question, "okButton")
        compare(log.json("server"), JSON.stringify([["provideRootCertForImport", "/certs/ca.cer"]]))
    }

    // ---- certificate import dialog ----------------------------------------

    function openImport(certificate) {
        press(page.userTab, "importButton")
        var dialog = page.importDialog
        verify(dialog.visible)
        if (certificate) {
            chosenFiles = [certificate]
            press(dialog, "certificateBrowse")
        }
        return dialog
    }

    function test_importOffersTheFolderKeysAndImportsAKeyPair() {
        var dialog = openImport("/certs/user.cer")
        compare(log.json("user"), JSON.stringify([["searchForTopSecretKeys", "/certs"]]))
        compare(dialog.folderKeys, ["user.key"])
        dialog.keyFileBox.currentIndex = 0
        dialog.keyFileBox.activated(0)
        dialog.versionBox.currentIndex = 0
        press(dialog, "okButton")
        answer(dialog.passwordDialog, "secret")
        compare(log.json("user"), JSON.stringify([["searchForTopSecretKeys", "/certs"],
            ["appendKeyPair", "", "/certs/user.key", "secret", "", "/certs/user.cer", 1, 4]]))
        // The model closes the dialog when its import went through.
        verify(dialog.visible)
        userModel.closeImportDialog()
        verify(!dialog.visible)
    }

    function test_importRefusesIncompleteChoices_data() {
        return [
            { tag: "no key file", location: 0, key: false, version: 0, text: "Select the source of key container" },
            { tag: "no storage key", location: 1, key: false, version: 1, text: "Select the source of key container" },
            { tag: "no version", location: 0, key: true, version: -1, text: "Select access server version" },
        ]
    }
    function test_importRefusesIncompleteChoices(data) {
        var dialog = openImport("/certs/user.cer")
        dialog.locationBox.currentIndex = data.location
        if (data.key) {
            chosenFiles = ["/elsewhere/key.bin"]
            press(dialog, "keyFileBrowse")
        }
        dialog.versionBox.currentIndex = data.version
        press(dialog, "okButton")
        infoShown(dialog.infoDialog, data.text)
        verify(!dialog.passwordDialog.visible)
        compare(log.of("user").filter(function(c) { return c[1].indexOf("append") === 0 }).length, 0)
    }

    function test_importFromAStorageBindsTheChosenKey() {
        var dialog = openImport("/certs/user.cer")
        dialog.locationBox.currentIndex = 1
        dialog.storageBox.currentIndex = 0
        dialog.storageBox.activated(0)
        compare(dialog.keys.length, 2)
        compare(notices[notices.length - 1][1], "The loading of key list is compete")
        dialog.keyList.currentIndex = 1
        dialog.versionBox.currentIndex = 1
        press(dialog, "okButton")
        answer(dialog.passwordDialog, "secret")
        compare(JSON.stringify(log.of("user").pop().slice(1)), JSON.stringify(
            ["appendCertWithKeyMatching", "/certs/user.cer", "T1", 1, "second", "secret", "", 2, "PKCS11/T1/0002", 5]))
    }

    function test_importAsksTheStoragePinBeforeListingKeys() {
        storages.pinRequired = true
        var dialog = openImport("/certs/user.cer")
        dialog.locationBox.currentIndex = 1
        dialog.storageBox.currentIndex = 0
        dialog.storageBox.activated(0)
        compare(log.of("storages").filter(function(c) { return c[1] === "getKeyListAsync" }).length, 0)
        answer(dialog.pinDialog, "1234")
        compare(storages.pin, "1234")
        compare(JSON.stringify(log.of("storages").pop().slice(1)), JSON.stringify(["getKeyListAsync", 0, "1234"]))
    }

    function test_importReportsAStorageWithoutKeys() {
        var kept = storages.keys
        storages.keys = []
        var dialog = openImport("/certs/user.cer")
        dialog.locationBox.currentIndex = 1
        dialog.storageBox.currentIndex = 0
        dialog.storageBox.activated(0)
        storages.keys = kept
        compare(dialog.infoDialog.title, "Error")
        infoShown(dialog.infoDialog, "Failed to get list of key containers")
    }

    // ---- CRL distribution points ------------------------------------------

    function addCdp(text) {
        page.currentTab = 3
        log.calls = []
        press(page.cdpPage, "addButton")
        var dialog = page.cdpPage.urlDialog
        verify(dialog.visible)
        child(dialog, "urlField").text = text
        press(dialog, "okButton")
    }

    function test_newCdpIsEncodedAndAdded_data() {
        return [
            { tag: "plain", text: "http://crl.example/ca.crl", url: "http://crl.example/ca.crl" },
            { tag: "space", text: "http://crl.example/ca 1.crl", url: "http://crl.example/ca%201.crl" },
            { tag: "trimmed", text: "  http://crl.example/ca.crl\t", url: "http://crl.example/ca.crl" },
            { tag: "escapes kept", text: "http://crl.example/ca%2F1.crl", url: "http://crl.example/ca%2F1.crl" },
            { tag: "lone percent", text: "http://crl.example/100%.crl", url: "http://crl.example/100%25.crl" },
            { tag: "Cyrillic", text: "http://crl.example/\u0441\u043f\u0438\u0441\u043e\u043a.crl",
              url: "http://crl.example/%D1%81%D0%BF%D0%B8%D1%81%D0%BE%D0%BA.crl" },
            { tag: "query kept", text: "ldap://dir.example/cn=CA?certificateRevocationList",
              url: "ldap://dir.example/cn=CA?certificateRevocationList" },
        ]
    }
    function test_newCdpIsEncodedAndAdded(data) {
        addCdp(data.text)
        compare(log.json("cdp"), JSON.stringify([["addCdpUrl", data.url]]))
    }

    function test_knownCdpIsRefusedBeforeAnyCommand_data() {
        return [
            { tag: "same text", text: "http://crl.example/root.crl" },
            { tag: "same once encoded", text: "http://crl.example/a b.crl" },
        ]
    }
    function test_knownCdpIsRefusedBeforeAnyCommand(data) {
        addCdp(data.text)
        infoShown(page.cdpPage.infoDialog, "Address already exist")
        compare(log.of("cdp").length, 0)
    }

    function test_editedCdpReplacesTheRowAfterConfirmation_data() {
        return [
            { tag: "confirmed", text: "http://crl.example/new list.crl", button: "okButton",
              calls: [["set", 1, "http://crl.example/new%20list.crl"]], message: "" },
            { tag: "cancelled", text: "http://crl.example/new.crl", button: "cancelButton", calls: [], message: "" },
            { tag: "unchanged", text: "http://crl.example/root.crl", button: "", calls: [],
              message: "Address already exist" },
            { tag: "another row's address", text: "http://crl.example/a%20b.crl", button: "", calls: [],
              message: "Address already exist" },
        ]
    }
    function test_editedCdpReplacesTheRowAfterConfirmation(data) {
        page.currentTab = 3
        log.calls = []
        verify(!child(page.cdpPage, "editButton").enabled)
        page.cdpPage.table.selectionSource.select(1)
        press(page.cdpPage, "editButton")
        var dialog = page.cdpPage.urlDialog
        compare(child(dialog, "urlField").text, "http://crl.example/root.crl")
        child(dialog, "urlField").text = data.text
        press(dialog, "okButton")
        if (data.message) {
            infoShown(page.cdpPage.infoDialog, data.message)
            verify(!page.cdpPage.editQuestion.visible)
        } else {
            compare(child(page.cdpPage.editQuestion, "questionText").text,
                    "Are you shure want to delete CDP address?")
            press(page.cdpPage.editQuestion, data.button)
        }
        compare(log.json("cdp"), JSON.stringify(data.calls))
    }

    function test_cdpRemoveImportAndLoad() {
        page.currentTab = 3
        log.calls = []
        page.cdpPage.table.selectionSource.select(0)
        press(page.cdpPage, "removeButton")
        press(page.cdpPage.removeQuestion, "cancelButton")
        press(page.cdpPage, "removeButton")
        press(page.cdpPage.removeQuestion, "okButton")
        chosenFiles = ["/tmp/list.crl"]
        press(page.cdpPage, "importButton")
        press(page.cdpPage, "importButton")
        press(page.cdpPage, "loadButton")
        press(page.cdpPage, "refreshButton")
        compare(log.json("cdp"), JSON.stringify([["remove", 0], ["importCrlFromFile", "/tmp/list.crl"], ["loadCrls"],
                                                 ["refresh"]]))
        compare(fileRequests, ["CRL files (*.crl)", "CRL files (*.crl)"])
    }

    function test_cdpChangesNeedModifyMode() {
        controller.modifyEnableMode = false
        page.currentTab = 3
        verify(!child(page.cdpPage, "addButton").enabled)
        verify(!child(page.cdpPage, "importButton").enabled)
        verify(child(page.cdpPage, "loadButton").enabled)
    }

    function test_cdpAddedColumnNamesAndFiltersTheSource_data() {
        return [
            { tag: "all", filter: 0, urls: ["http://crl.example/a%20b.crl", "http://crl.example/root.crl"] },
            { tag: "user", filter: 1, urls: ["http://crl.example/a%20b.crl"] },
            { tag: "from certificate", filter: 2, urls: ["http://crl.example/root.crl"] },
        ]
    }
    function test_cdpAddedColumnNamesAndFiltersTheSource(data) {
        page.currentTab = 3
        var table = page.cdpPage.table
        var column = table.getColumn(0)
        compare(column.preprocessValue(0), "User")
        compare(column.preprocessValue(1), "From certificate")
        column.comboBoxHeaderSearchItem.currentIndex = data.filter
        var urls = []
        for (var row = 0; row < table.rowCount; ++row)
            urls.push(cdpModel.get(table.tableProxyModel.mapRowToSource(row)))
        column.comboBoxHeaderSearchItem.currentIndex = 0
        compare(urls, data.urls)
    }

    // ---- key container panel ----------------------------------------------

    // The profile panel's key choice, as the panel reports it.
    QtObject {
        id: profilePanel
        property var choice: ({ container: "kept", password: "old" })
    }
    KeyContainerPanel {
        id: containerPanel
        storages: storages
        certificateIndex: "000a"
        protocolVersion: 5
        onChosen: profilePanel.choice = choice
        onNotice: testCase.notices.push([title, text])
    }

    function pickContainer(row) {
        containerPanel.open()
        verify(containerPanel.visible)
        containerPanel.storageBox.currentIndex = 0
        containerPanel.storageBox.activated(0)
        containerPanel.keyList.currentIndex = row
        press(containerPanel, "okButton")
    }

    function test_wrongKeyPasswordKeepsThePreviousChoice() {
        profilePanel.choice = { container: "kept", password: "old" }
        pickContainer(1)
        answer(containerPanel.passwordDialog, "wrong")
        compare(containerPanel.infoDialog.title, "Error")
        infoShown(containerPanel.infoDialog, "Error decrypting the key with the specified password."
                  + " The wrong password or key container may have been selected.")
        verify(containerPanel.visible)
        compare(JSON.stringify(profilePanel.choice), JSON.stringify({ container: "kept", password: "old" }))

        // The right password, chosen again in the same panel.
        press(containerPanel.infoDialog, "okButton")
        press(containerPanel, "okButton")
        answer(containerPanel.passwordDialog, "right")
        verify(!containerPanel.visible)
        compare(JSON.stringify(profilePanel.choice), JSON.stringify({
            deviceId: "T1", storageType: 2, storageName: "Rutoken 0A1B", pin: "", container: "second", keyIndex: 1,
            fqcn: "PKCS11/T1/0002", password: "right" }))
        var checks = log.of("storages").filter(function(c) { return c[1] === "checkKeyPassword" })
        compare(JSON.stringify(checks.map(function(c) { return c.slice(2) })), JSON.stringify([
            [0, "", "000a", 1, "PKCS11/T1/0002", "wrong", 5], [0, "", "000a", 1, "PKCS11/T1/0002", "right", 5]]))
        compare(notices.slice(-2), [["Key container", "Get key list"],
                                    ["Key container", "The loading of key list is compete"]])
    }

    function test_containerPanelAsksThePinFirst() {
        storages.pinRequired = true
        containerPanel.open()
        containerPanel.storageBox.currentIndex = 0
        containerPanel.storageBox.activated(0)
        compare(containerPanel.keys.length, 0)
        answer(containerPanel.pinDialog, "4321")
        compare(storages.pin, "4321")
        compare(containerPanel.keys.length, 2)
        containerPanel.keyList.currentIndex = 0
        press(containerPanel, "okButton")
        answer(containerPanel.passwordDialog, "right")
        compare(profilePanel.choice.pin, "4321")
        compare(profilePanel.choice.container, "first")
    }

    function test_containerPanelCancelledReportsNothing() {
        profilePanel.choice = { container: "kept" }
        containerPanel.open()
        press(containerPanel, "cancelButton")
        compare(profilePanel.choice.container, "kept")
        verify(!child(containerPanel, "okButton").enabled)
    }

    // ---- key storage panel ------------------------------------------------

    property var storageAnswers: []
    KeyStoragePanel {
        id: storagePanel
        storages: storages
        onChosen: testCase.storageAnswers.push(["chosen", deviceId, pin, type])
        onCancelled: testCase.storageAnswers.push(["cancelled"])
        onNotice: testCase.notices.push([title, text])
    }

    function test_keyStoragePanelAnswers_data() {
        return [
            { tag: "selected", row: 1, pinRequired: false, act: "okButton", answers: [["chosen", "/home/u/keys", "7", 5]] },
            { tag: "selected with its PIN", row: 0, pinRequired: true, act: "okButton", answers: [["chosen", "T1", "1234", 2]] },
            { tag: "cancelled", row: 0, pinRequired: false, act: "cancelButton", answers: [["cancelled"]] },
            { tag: "closed", row: 0, pinRequired: false, act: "", answers: [["cancelled"]] },
        ]
    }
    function test_keyStoragePanelAnswers(data) {
        storageAnswers = []
        storages.pin = "7"
        storages.pinRequired = data.pinRequired
        storagePanel.open()
        compare(log.json("storages"), JSON.stringify([["asyncRefresh", true]]))
        compare(notices, [["Selecting a key store", "Get device list"],
                          ["Selecting a key store", "The loading of device list is compete"]])
        verify(!child(storagePanel, "okButton").enabled)
        storagePanel.currentRow = data.row
        if (data.act)
            press(storagePanel, data.act)
        else
            storagePanel.close()
        if (data.pinRequired)
            answer(storagePanel.pinDialog, "1234")
        verify(!storagePanel.visible)
        compare(JSON.stringify(storageAnswers), JSON.stringify(data.answers))
    }

    function test_keyStoragePanelSearchHidesOtherStorages() {
        storagePanel.open()
        child(storagePanel, "searchField").text = "rutoken"
        var list = storagePanel.storageList
        wait(0)
        var shown = []
        for (var i = 0; i < list.count; ++i) {
            var item = list.itemAtIndex(i)
            if (item && item.visible)
                shown.push(item.text)
        }
        compare(shown, ["Rutoken 0A1B"])
    }
}
