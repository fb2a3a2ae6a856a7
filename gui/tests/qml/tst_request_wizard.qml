import QtQuick 2.15
import QtTest 1.2
import RequestModel 1.0
import "qrc:/Certificates"

// The certificate request wizard over a stand-in request model that records
// what reaches it and answers a generation as told, and over the real model
// where its resets matter: what each step refuses, what the password step
// lets through, where each outcome leads, the entropy game before a key
// without a seed, and what "Cancel" leaves behind.
TestCase {
    id: testCase
    name: "RequestWizard"
    when: windowShown

    Component {
        id: modelComponent
        QtObject {
            property var calls: []
            // The seed of a new key is at hand.
            property bool seed: true
            // What the next generation reports: [ok, text] pairs.
            property var answers: [[true, "Certificate request has been successfully created"]]
            // What the user does while the generation waits (for an
            // identifier), events running.
            property var during: null

            property int ksType: 0
            property var ksPath: ""
            property int keyAlgorithm: 0
            property string kcName: ""
            property string rutokenPin: ""
            property string requestFileName: ""
            property string printableFormName: ""
            property string keyPassword: ""
            property bool pemForm: false
            property bool printableForm: false
            property bool eSignature: false
            property bool nonRepudiation: false
            property bool encryptKeys: false
            property bool dataEncryption: false
            property bool keyAgreement: false
            property bool signatureVerification: false
            property bool crlSignatureVerification: false
            property bool encrNegotiatiatingKeys: false
            property bool decryptionNegotiatiatingKeys: false
            property bool clientAuthentication: true
            property bool serverAuthentication: false
            property bool emailProtection: false
            property bool signatureTimestampLabels: false
            property bool eSignatureSoftComponent: false
            property bool ocspResponses: false

            signal message(string text)
            signal messageGoBack(string text)
            signal entropyUpdate(int progress)
            signal entropyReady(var nextSeed)
            signal entropyFailed()

            function record(name, args) { calls.push([name].concat(Array.prototype.slice.call(args))) }
            function named(name) { return calls.filter(function(c) { return c[0] === name }) }

            function subjectFields(type) {
                return [{ name: "commonName", label: "Common name", type: 0, maxLength: 64, exact: false, mandatory: true },
                        { name: "email", label: "E-mail address", type: 10, maxLength: 128, exact: false, mandatory: false }]
            }
            function fieldError(field, value) {
                return field.mandatory && value.trim() === "" ? "This field is required!" : ""
            }
            function setSubject(type, values) {
                record("setSubject", arguments)
                kcName = values.commonName + " (15-12-2026 10:00:00)"
                return ""
            }
            function hasSeed() { return seed }
            function isGenerating() { return false }
            function generateEntropy() { record("generateEntropy", arguments) }
            function cancelEntropyGeneration() { record("cancelEntropyGeneration", arguments) }
            function resetKeyPassword() { record("resetKeyPassword", arguments) }
            function resetRutokenPin() { record("resetRutokenPin", arguments); rutokenPin = "" }
            function resetCommonName() { record("resetCommonName", arguments) }

            onRequestFileNameChanged: printableFormName = requestFileName + ".html"
            // The real writer generates at once and keeps no password.
            onKeyPasswordChanged: {
                if (keyPassword === "")
                    return
                record("keyPassword", [keyPassword, ksType, ksPath, kcName, rutokenPin])
                keyPassword = ""
                if (during)
                    during()
                for (var i = 0; i < answers.length; ++i)
                    if (answers[i][0])
                        message(answers[i][1])
                    else
                        messageGoBack(answers[i][1])
            }
        }
    }
    Component {
        id: storagesComponent
        ListModel {
            property var calls: []
            signal modelDataRefreshed()
            ListElement { text: "Rutoken 0A1B" }
            ListElement { text: "/home/u/keys" }
            function asyncRefresh(withoutSystem) { calls.push(["asyncRefresh", withoutSystem]); modelDataRefreshed() }
            function isPinRequired(row) { return row === 0 }
            function getStoragePath(row) { return ["T1", "/home/u/keys"][row] }
            function getStorageType(row) { return [2, 5][row] }
        }
    }
    Component {
        id: wizardComponent
        RequestWizard {
            property var files: ["/home/u/requests/ivan"]
            controller: QtObject { function dsk_password_policy() { return [6, 1] } }
            chooseFile: function(filters, mode, save) { return files.length > 0 ? files.shift() : "" }
        }
    }
    Component { id: realModelComponent; RequestModel {} }

    property var model
    property var storages

    function makeWizard(realModel) {
        model = createTemporaryObject(realModel ? realModelComponent : modelComponent, testCase)
        storages = createTemporaryObject(storagesComponent, testCase)
        var wizard = createTemporaryObject(wizardComponent, testCase, { model: model, storages: storages })
        verify(wizard !== null)
        wizard.openWizard()
        return wizard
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
    // As the user's typing leaves a field.
    function type(wizard, name, text) {
        var field = child(wizard, name)
        field.text = text
        field.textEdited()
    }
    function pressNext(wizard, expectedStep) {
        press(wizard, "nextButton")
        compare(wizard.step, expectedStep)
    }
    // The steps before the password, filled as a user fills them; the
    // token (row 0) needs a PIN.
    function fillToPassword(wizard, row) {
        pressNext(wizard, wizard.stepSubject)
        type(wizard, "field_commonName", "Ivan Petrov")
        pressNext(wizard, wizard.stepUsages)
        pressNext(wizard, wizard.stepFile)
        press(wizard, "browseButton")
        pressNext(wizard, wizard.stepStorage)
        clickStorage(wizard, row)
        if (row === 0)
            wizard.pinField.text = "1234"
        pressNext(wizard, wizard.stepPassword)
    }
    function typePasswords(wizard, password, again) {
        wizard.passwordField.text = password
        wizard.againField.text = again
    }
    // A row of the storage list, clicked once the list has laid it out.
    function clickStorage(wizard, row) {
        tryVerify(function() { return wizard.storageList.itemAtIndex(row) !== null })
        wizard.storageList.itemAtIndex(row).clicked()
    }

    // Next stays off while the step lacks what it needs, and comes on once
    // it has it.
    function test_nextRefusedWhileAStepIsIncomplete_data() {
        return [
            { tag: "subject without its common name", step: 1,
              fill: function(w) { type(w, "field_email", "ivan@example.org") },
              complete: function(w) { type(w, "field_commonName", "Ivan") } },
            { tag: "subject with a blank common name", step: 1,
              fill: function(w) { type(w, "field_commonName", "   ") },
              complete: function(w) { type(w, "field_commonName", "Ivan") } },
            { tag: "request file not chosen", step: 3,
              fill: function(w) { w.files = [] ; press(w, "browseButton") },
              complete: function(w) { w.files = ["/tmp/r"]; press(w, "browseButton") } },
            { tag: "printable form without its file name", step: 3,
              fill: function(w) { press(w, "browseButton"); w.printableBox.checked = true; w.formNameField.text = "" },
              complete: function(w) { w.formNameField.text = "/tmp/form.html" } },
            { tag: "no storage chosen", step: 4, fill: function(w) {},
              complete: function(w) { clickStorage(w, 1) } },
            { tag: "a token without its PIN", step: 4, fill: function(w) { clickStorage(w, 0) },
              complete: function(w) { w.pinField.text = "1234" } },
            { tag: "no container name", step: 4,
              fill: function(w) { clickStorage(w, 1); w.containerField.text = " " },
              complete: function(w) { w.containerField.text = "Ivan" } },
        ]
    }
    function test_nextRefusedWhileAStepIsIncomplete(data) {
        var wizard = makeWizard()
        // Up to the step with every earlier one complete.
        var fills = [function() {}, function() { type(wizard, "field_commonName", "Ivan") }, function() {},
                     function() { press(wizard, "browseButton") }]
        for (var s = 0; s < data.step; ++s) {
            fills[s]()
            pressNext(wizard, s + 1)
        }
        if (data.step === 3)
            wizard.files = ["/tmp/r"]
        if (data.step === 1)
            type(wizard, "field_commonName", "")
        data.fill(wizard)
        verify(!wizard.nextButton.enabled)
        wizard.next()
        compare(wizard.step, data.step, "next() refuses as the button does")
        data.complete(wizard)
        verify(wizard.nextButton.enabled)
        wizard.cancel()
    }

    function test_stepsWriteTheModel() {
        var wizard = makeWizard()
        wizard.kindBox.currentIndex = 1
        pressNext(wizard, wizard.stepSubject)
        type(wizard, "field_commonName", "Ivan Petrov")
        type(wizard, "field_email", "ivan@example.org")
        pressNext(wizard, wizard.stepUsages)
        var setSubject = model.named("setSubject")
        compare(setSubject.length, 1)
        compare(setSubject[0][1], 2)
        compare(setSubject[0][2], { commonName: "Ivan Petrov", email: "ivan@example.org" })
        // The defaults the model holds are shown; the user's choice written.
        verify(child(wizard, "purpose_clientAuthentication").checked)
        child(wizard, "usage_eSignature").checked = true
        child(wizard, "purpose_serverAuthentication").checked = true
        pressNext(wizard, wizard.stepFile)
        verify(model.eSignature && model.serverAuthentication && model.clientAuthentication)
        verify(!model.keyAgreement)
        press(wizard, "browseButton")
        compare(wizard.pathField.text, "/home/u/requests/ivan")
        compare(wizard.formNameField.text, "/home/u/requests/ivan.html", "the form is named after the request")
        wizard.pemBox.checked = true
        wizard.printableBox.checked = true
        wizard.formNameField.text = "/home/u/forms/ivan.html"
        pressNext(wizard, wizard.stepStorage)
        compare(model.requestFileName, "/home/u/requests/ivan")
        compare(model.printableFormName, "/home/u/forms/ivan.html")
        verify(model.pemForm && model.printableForm)
        compare(storages.calls, [["asyncRefresh", true]])
        compare(wizard.containerField.text, "Ivan Petrov (15-12-2026 10:00:00)", "the name follows the common name")
        clickStorage(wizard, 1)
        verify(!wizard.pinField.visible, "a folder needs no PIN")
        wizard.algorithmBox.currentIndex = 1
        pressNext(wizard, wizard.stepPassword)
        compare([model.ksType, model.ksPath, model.kcName, model.keyAlgorithm],
                [5, "/home/u/keys", "Ivan Petrov (15-12-2026 10:00:00)", 1])
        wizard.cancel()
    }

    // Only a password typed twice alike and fit for the policy is written.
    function test_passwordsReachTheModelOnlyWhenTheyMatch_data() {
        return [
            { tag: "mismatched", password: "Abcdef1$", again: "Abcdef1%", written: false, mismatch: true },
            { tag: "second one empty", password: "Abcdef1$", again: "", written: false },
            { tag: "too simple for the policy", password: "abcdefgh", again: "abcdefgh", written: false },
            { tag: "too short", password: "Ab1$", again: "Ab1$", written: false },
            { tag: "matching and complex", password: "Abcdef1$", again: "Abcdef1$", written: true },
        ]
    }
    function test_passwordsReachTheModelOnlyWhenTheyMatch(data) {
        var wizard = makeWizard()
        fillToPassword(wizard, 1)
        typePasswords(wizard, data.password, data.again)
        compare(wizard.nextButton.enabled, data.written)
        compare(child(wizard, "mismatchLabel").visible, !!data.mismatch)
        // Enter in either field and the button itself.
        wizard.againField.accepted()
        wizard.passwordField.accepted()
        if (wizard.nextButton.enabled)
            wizard.nextButton.clicked()
        var writes = model.named("keyPassword")
        compare(writes.length, data.written ? 1 : 0)
        if (data.written) {
            compare(writes[0][1], data.password)
            compare(wizard.passwordField.text, "", "the typed password is wiped")
            compare(wizard.againField.text, "")
        }
        wizard.cancel()
    }

    // Where each outcome of a generation leads.
    function test_outcomes_data() {
        var made = "Certificate request has been successfully created\nPath to request file /r.req"
        var withForm = "Certificate request has been successfully created\n"
                + "Printable form for the certificate request has been successfully created\nPath to request file /r.req"
        return [
            { tag: "made", answers: [[true, made]], closed: true, result: made },
            { tag: "made with its printable form", answers: [[true, made], [true, withForm]], closed: true,
              result: withForm },
            { tag: "made, its printable form failed", answers: [[true, made], [false, "Error: form"]], closed: true,
              result: made + "\nError: form" },
            { tag: "storage failed", answers: [[false, "Error: Failed to open key storage"]], closed: false,
              error: "Error: Failed to open key storage" },
        ]
    }
    function test_outcomes(data) {
        var wizard = makeWizard()
        var results = []
        wizard.requestMade.connect(function(text) { results.push(text) })
        model.answers = data.answers
        fillToPassword(wizard, 0)
        typePasswords(wizard, "Abcdef1$", "Abcdef1$")
        press(wizard, "nextButton")
        var writes = model.named("keyPassword")
        compare(writes.length, 1)
        compare(writes[0].slice(2), [2, "T1", "Ivan Petrov (15-12-2026 10:00:00)", "1234"])
        compare(wizard.visible, !data.closed)
        if (data.closed) {
            compare(results, [data.result])
            verify(model.named("resetKeyPassword").length > 0)
            compare(model.rutokenPin, "", "the PIN is not kept once the request is made")
            verify(!wizard.errorDialog.visible)
        } else {
            compare(results, [])
            compare(wizard.step, wizard.stepStorage, "back to the storage to correct it")
            verify(wizard.errorDialog.visible)
            compare(wizard.errorDialog.text, data.error)
            wizard.errorDialog.finish()
            // The list is read again (a token may have been put in) and
            // the typed secrets are gone: chosen and typed again, the
            // request is tried once more.
            verify(!wizard.nextButton.enabled)
            compare(wizard.pinField.text, "")
            model.answers = [[true, "made"]]
            clickStorage(wizard, 0)
            wizard.pinField.text = "4321"
            pressNext(wizard, wizard.stepPassword)
            compare(wizard.passwordField.text, "")
            typePasswords(wizard, "Abcdef1$", "Abcdef1$")
            press(wizard, "nextButton")
            compare(model.named("keyPassword").length, 2)
            compare(model.named("keyPassword")[1].slice(2), [2, "T1", "Ivan Petrov (15-12-2026 10:00:00)", "4321"])
            verify(!wizard.visible)
            compare(results, ["made"])
        }
    }

    // Cancelled while the generation waited for an identifier: the failure
    // that ends it has no step to return to and opens nothing.
    function test_cancelledWhileTheGenerationWaits() {
        var wizard = makeWizard()
        model.answers = [[false, "Error: ID not found"]]
        model.during = function() { press(wizard, "cancelButton") }
        fillToPassword(wizard, 1)
        typePasswords(wizard, "Abcdef1$", "Abcdef1$")
        press(wizard, "nextButton")
        compare(model.named("keyPassword").length, 1)
        verify(!wizard.visible)
        verify(!wizard.errorDialog.visible)
        compare(wizard.step, wizard.stepKind)
    }

    // A key without a seed: the game first, then the key from its seed;
    // a game that fails or is cancelled makes nothing.
    function test_entropyGameBeforeAKeyWithoutASeed_data() {
        return [
            { tag: "game won", end: "ready", writes: 1 },
            { tag: "game failed", end: "failed", writes: 0, error: true },
            { tag: "game cancelled", end: "cancelled", writes: 0 },
        ]
    }
    function test_entropyGameBeforeAKeyWithoutASeed(data) {
        var wizard = makeWizard()
        model.seed = false
        fillToPassword(wizard, 1)
        typePasswords(wizard, "Abcdef1$", "Abcdef1$")
        press(wizard, "nextButton")
        compare(model.named("generateEntropy").length, 1)
        verify(wizard.entropyDialog.visible)
        compare(model.named("keyPassword").length, 0, "no key before its seed")
        model.entropyUpdate(40)
        compare(wizard.entropyDialog.progress, 40)
        if (data.end === "ready")
            model.entropyReady("seed")
        else if (data.end === "failed")
            model.entropyFailed()
        else
            child(wizard.entropyDialog, "cancelButton").clicked()
        verify(!wizard.entropyDialog.visible)
        compare(model.named("keyPassword").length, data.writes)
        compare(model.named("cancelEntropyGeneration").length, data.end === "cancelled" ? 1 : 0)
        compare(wizard.errorDialog.visible, !!data.error)
        if (data.writes === 1)
            compare(model.named("keyPassword")[0][1], "Abcdef1$")
        if (wizard.errorDialog.visible)
            wizard.errorDialog.finish()
        wizard.cancel()
    }

    // "Cancel" puts the real model back to the wizard's defaults and leaves
    // no secret in the fields; the window closed by its frame does the same.
    function test_cancelResetsTheModel_data() {
        return [ { tag: "Cancel", close: false }, { tag: "window hidden without an answer", close: true } ]
    }
    function test_cancelResetsTheModel(data) {
        var wizard = makeWizard(true)
        compare(model.ras, 4, "opened with the wizard's defaults")
        verify(model.clientAuthentication)
        pressNext(wizard, wizard.stepSubject)
        type(wizard, "field_commonName", "Ivan Petrov")
        type(wizard, "field_countryName", "DE")
        pressNext(wizard, wizard.stepUsages)
        compare(model.commonName, "Ivan Petrov")
        compare(model.countryName, "DE")
        child(wizard, "usage_keyAgreement").checked = true
        pressNext(wizard, wizard.stepFile)
        verify(model.keyAgreement)
        press(wizard, "browseButton")
        pressNext(wizard, wizard.stepStorage)
        compare(model.requestFileName, "/home/u/requests/ivan")
        clickStorage(wizard, 0)
        wizard.pinField.text = "1234"
        pressNext(wizard, wizard.stepPassword)
        compare(model.rutokenPin, "1234")
        compare(model.ksType, 2)
        typePasswords(wizard, "Abcdef1$", "Abcdef1$")
        if (data.close)
            wizard.hide()
        else
            press(wizard, "cancelButton")
        verify(!wizard.visible)
        compare([model.commonName, model.countryName, model.requestFileName, model.kcName, model.rutokenPin],
                ["", "", "", "", ""])
        compare(model.ksPath.byteLength, 0)
        verify(!model.keyAgreement)
        verify(model.clientAuthentication)
        compare(model.ksType, 1)
        compare([wizard.passwordField.text, wizard.againField.text, wizard.pinField.text], ["", "", ""])
        compare(wizard.step, wizard.stepKind)
        // Opened again, nothing of the cancelled request is shown.
        wizard.openWizard()
        pressNext(wizard, wizard.stepSubject)
        compare(child(wizard, "field_commonName").text, "")
        wizard.cancel()
    }

    // The real model's rules: a field that does not fit keeps Next off and
    // says why.
    function test_realRulesOfTheSubject() {
        var wizard = makeWizard(true)
        wizard.kindBox.currentIndex = 4
        pressNext(wizard, wizard.stepSubject)
        type(wizard, "field_commonName", "ООО Ромашка")
        type(wizard, "field_stateName", "Moscow")
        type(wizard, "field_localityName", "Moscow")
        type(wizard, "field_streetAddress", "Lenina 1")
        type(wizard, "field_ogrn", "1027700132195")
        type(wizard, "field_inn", "77071")
        verify(!wizard.nextButton.enabled)
        compare(child(wizard, "error_inn").text, "Incorrect symbols count (required 10)")
        verify(child(wizard, "error_inn").visible)
        type(wizard, "field_inn", "7707083893")
        verify(wizard.nextButton.enabled)
        pressNext(wizard, wizard.stepUsages)
        compare(model.inn, "007707083893")
        compare(model.countryName, "RU")
        compare(model.subjectType, 5)
        wizard.cancel()
    }
}
