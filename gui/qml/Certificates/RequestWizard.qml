// The certificate request wizard: the kind of subject, the subject, the key
// usages and purposes, the request file, the key storage and container, and
// the key password, written step by step into the request model. Writing
// the password makes the key pair and the request; a new key's seed comes
// from the entropy game first when the model has none. The model checks and
// stores; the wizard only shows its steps and routes the answers.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "../Dialogs"
import "../Window"
import "../Dialogs/PasswordPolicy.js" as Policy

ThemedWindow {
    id: wizard
    objectName: "requestWizard"
    width: 680
    height: 620
    title: qsTr("Certificate request")
    heading: stepTitles[step]

    // The RequestModel; the wizard does nothing without one.
    property var model: null
    // The window's StoragesModel.
    property var storages: null
    // The controller: the password policy.
    property var controller: null
    // The file dialog: (filters, mode, save) -> a path or "".
    property var chooseFile: function(filters, mode, save) { return "" }

    readonly property int stepKind: 0
    readonly property int stepSubject: 1
    readonly property int stepUsages: 2
    readonly property int stepFile: 3
    readonly property int stepStorage: 4
    readonly property int stepPassword: 5
    readonly property int lastStep: stepPassword
    readonly property var stepTitles: [qsTr("Subject type"), qsTr("Subject"), qsTr("Key usage"),
                                       qsTr("Request file"), qsTr("Key storage"), qsTr("Key password")]
    property int step: stepKind

    // The subject's texts by property name, kept while the kind changes;
    // `subjectTick` tells the bindings that read them.
    property var subjectValues: ({})
    property int subjectTick: 0
    readonly property var subjectFields: model ? model.subjectFields(kindBox.currentIndex + 1) : []
    property int storageRow: -1
    property bool refreshingStorages: false
    property var policy: [0, 0]
    // A generation is running: its outcomes are gathered until it returns.
    property bool generating: false
    property var outcomes: []

    readonly property alias kindBox: kindBox
    readonly property alias pathField: pathField
    readonly property alias pemBox: pemBox
    readonly property alias printableBox: printableBox
    readonly property alias formNameField: formNameField
    readonly property alias storageList: storageList
    readonly property alias containerField: containerField
    readonly property alias algorithmBox: algorithmBox
    readonly property alias pinField: pinField
    readonly property alias passwordField: passwordField
    readonly property alias againField: againField
    readonly property alias nextButton: nextButton
    readonly property alias backButton: backButton
    readonly property alias entropyDialog: entropyDialog
    readonly property alias errorDialog: errorDialog

    // A request was made: the texts of its outcome.
    signal requestMade(string text)
    // Progress for the tray: a title and a text.
    signal notice(string title, string text)

    // Every reset of the model: a cancelled or finished wizard leaves the
    // wizard's defaults and no secret behind.
    readonly property var resets: [
        "resetRasVersion", "resetProvider", "resetSubjectType", "resetKsType", "resetKeyAlgorithm",
        "resetCommonName", "resetSurname", "resetGivenName", "resetStateName", "resetLocalityName",
        "resetStreetAddress", "resetOrganizationName", "resetOrganizationUnitName", "resetPosition",
        "resetEmailAlt", "resetDNSName", "resetURILink", "resetIPAdress", "resetCountryName", "resetEmail",
        "resetInn", "resetInnle", "resetSnils", "resetOgrn", "resetOgrnip", "resetKcName", "resetRutokenPin",
        "resetPrintableFormName", "resetRequestFileName", "resetKeyPassword", "resetKsPath", "resetPemForm",
        "resetPrintableForm", "resetESignature", "resetNonRepudiation", "resetEencryptKeys",
        "resetDataEncryption", "resetKeyAgreement", "resetSignatureVerification",
        "resetCrlSignatureVerification", "resetEncrNegotiatiatingKeys", "resetDecryptionNegotiatiatingKeys",
        "resetServerAuthentication", "resetClientAuthentication", "resetEmailProtection",
        "resetSignatureTimestampLabels", "resetESignatureSoftComponent", "resetOcspResponses"
    ]
    readonly property var keyUsages: [
        ["eSignature", qsTr("Digital signature")], ["nonRepudiation", qsTr("Non-repudiation")],
        ["encryptKeys", qsTr("Key encipherment")], ["dataEncryption", qsTr("Data encipherment")],
        ["keyAgreement", qsTr("Key agreement")], ["signatureVerification", qsTr("Certificate signing")],
        ["crlSignatureVerification", qsTr("CRL signing")], ["encrNegotiatiatingKeys", qsTr("Encipher only")],
        ["decryptionNegotiatiatingKeys", qsTr("Decipher only")]
    ]
    readonly property var purposes: [
        ["clientAuthentication", qsTr("TLS Web Client Authentication")],
        ["serverAuthentication", qsTr("TLS Web Server Authentication")],
        ["emailProtection", qsTr("E-mail Protection")], ["signatureTimestampLabels", qsTr("Time Stamping")],
        ["eSignatureSoftComponent", qsTr("Code Signing")], ["ocspResponses", qsTr("OCSP Signing")]
    ]

    function openWizard() {
        clearForm()
        resetModel()
        open()
    }
    function resetModel() {
        if (!model)
            return
        for (var i = 0; i < resets.length; ++i)
            if (typeof model[resets[i]] === "function")
                model[resets[i]]()
    }
    function clearForm() {
        step = stepKind
        kindBox.currentIndex = 0
        subjectValues = ({})
        showSubject()
        pathField.text = ""
        pemBox.checked = false
        printableBox.checked = false
        formNameField.text = ""
        storageRow = -1
        containerField.text = ""
        algorithmBox.currentIndex = 0
        wipeSecrets()
    }
    function wipeSecrets() {
        pinField.text = ""
        passwordField.text = ""
        againField.text = ""
    }
    // "Cancel", and the window closed: the game stopped, the model reset.
    function cancel() {
        if (model && model.isGenerating())
            model.cancelEntropyGeneration()
        if (entropyDialog.visible)
            entropyDialog.finish()
        clearForm()
        resetModel()
        if (visible)
            finish()
    }
    onDismissed: cancel()

    // ---- the steps ----

    function subjectValue(name) { return subjectValues[name] !== undefined ? subjectValues[name] : "" }
    function setSubjectValue(name, text) {
        subjectValues[name] = text
        subjectTick++
    }
    // The fields show the kept values again.
    function showSubject() {
        subjectTick++
        for (var i = 0; i < subjectRepeater.count; ++i)
            subjectRepeater.itemAt(i).load()
    }
    function subjectComplete() {
        if (!model)
            return false
        for (var i = 0; i < subjectFields.length; ++i)
            if (model.fieldError(subjectFields[i], subjectValue(subjectFields[i].name)) !== "")
                return false
        return true
    }
    readonly property bool passwordsMatch: passwordField.text === againField.text
    readonly property bool passwordAcceptable: Policy.acceptable(passwordField.text, againField.text, true, policy)
    readonly property bool pinWanted: storages !== null && storageRow >= 0 && storages.isPinRequired(storageRow)
    // Whether the current step has all it needs.
    readonly property bool stepComplete: {
        subjectTick
        switch (step) {
        case stepSubject: return subjectComplete()
        case stepFile: return pathField.text.length > 0 && (!printableBox.checked || formNameField.text.length > 0)
        case stepStorage:
            return storageRow >= 0 && containerField.text.trim().length > 0 && (!pinWanted || pinField.text.length > 0)
        case stepPassword: return passwordAcceptable
        default: return !!model
        }
    }

    function next() {
        if (!stepComplete || !model)
            return
        if (step === stepSubject) {
            var values = {}
            for (var i = 0; i < subjectFields.length; ++i)
                values[subjectFields[i].name] = subjectValue(subjectFields[i].name)
            var problem = model.setSubject(kindBox.currentIndex + 1, values)
            if (problem !== "") {
                errorDialog.tell(qsTr("Subject"), problem)
                return
            }
        } else if (step === stepUsages) {
            for (var u = 0; u < usageBoxes.count; ++u)
                model[usageBoxes.itemAt(u).modelKey] = usageBoxes.itemAt(u).checked
            for (var p = 0; p < purposeBoxes.count; ++p)
                model[purposeBoxes.itemAt(p).modelKey] = purposeBoxes.itemAt(p).checked
        } else if (step === stepFile) {
            if (model.requestFileName !== pathField.text)
                model.requestFileName = pathField.text
            model.pemForm = pemBox.checked
            model.printableForm = printableBox.checked
            if (printableBox.checked)
                model.printableFormName = formNameField.text
        } else if (step === stepStorage) {
            model.ksType = storages.getStorageType(storageRow)
            model.ksPath = storages.getStoragePath(storageRow)
            model.kcName = containerField.text.trim()
            model.keyAlgorithm = algorithmBox.currentIndex
            if (pinWanted)
                model.rutokenPin = pinField.text
        } else if (step === stepPassword) {
            create()
            return
        }
        enterStep(step + 1)
    }
    function back() {
        if (step > stepKind)
            enterStep(step - 1)
    }
    function enterStep(s) {
        step = s
        if (s === stepUsages)
            loadUsages()
        else if (s === stepStorage)
            loadStorages()
        else if (s === stepPassword)
            // The known policy now; the service's fresh answer follows.
            policy = controller && typeof controller.dsk_password_policy === "function"
                    ? controller.dsk_password_policy() : [0, 0]
    }
    function loadUsages() {
        for (var u = 0; u < usageBoxes.count; ++u)
            usageBoxes.itemAt(u).checked = !!model[usageBoxes.itemAt(u).modelKey]
        for (var p = 0; p < purposeBoxes.count; ++p)
            purposeBoxes.itemAt(p).checked = !!model[purposeBoxes.itemAt(p).modelKey]
    }
    function loadStorages() {
        if (containerField.text.length === 0)
            containerField.text = model.kcName
        if (!storages || refreshingStorages)
            return
        refreshingStorages = true
        storageRow = -1
        notice(qsTr("Key storage"), qsTr("Get device list"))
        storages.asyncRefresh(true)
    }
    function browse() {
        var path = chooseFile(["*.req"], 0, true)
        if (!path)
            return
        pathField.text = path
        // The model names the printable form after the request.
        model.requestFileName = path
    }

    // ---- the generation ----

    // "Create": the entropy game first when the model holds no seed.
    function create() {
        if (!passwordAcceptable)
            return
        if (model.hasSeed()) {
            generate()
            return
        }
        entropyDialog.open()
        model.generateEntropy()
    }
    function generate() {
        var password = passwordField.text
        wipeSecrets()
        outcomes = []
        generating = true
        model.keyPassword = password
        password = ""
        generating = false
        settle()
    }
    function settle() {
        var made = []
        var failed = []
        for (var i = 0; i < outcomes.length; ++i)
            (outcomes[i][0] ? made : failed).push(outcomes[i][1])
        outcomes = []
        if (made.length > 0) {
            // The request exists even when its printable form failed: the
            // user is told both, and nothing is made twice.
            var text = made[made.length - 1]
            if (failed.length > 0)
                text += "\n" + failed.join("\n")
            clearForm()
            resetModel()
            finish()
            requestMade(text)
        } else if (failed.length > 0 && visible) {
            // A wizard cancelled meanwhile (while an identifier was
            // awaited) has nothing to go back to.
            enterStep(stepStorage)
            errorDialog.tell(qsTr("Error"), failed.join("\n"))
        }
    }
    function outcome(ok, text) {
        outcomes.push([ok, text])
        if (!generating)
            settle()
    }

    Connections {
        target: wizard.controller
        ignoreUnknownSignals: true
        function onPasswordPolicyChanged() {
            if (wizard.step === wizard.stepPassword)
                wizard.policy = wizard.controller.passwordPolicy
        }
    }
    Connections {
        target: wizard.model
        ignoreUnknownSignals: true
        function onMessage(text) { wizard.outcome(true, text) }
        function onMessageGoBack(text) { wizard.outcome(false, text) }
        function onKcNameChanged() { containerField.text = wizard.model.kcName }
        function onPrintableFormNameChanged() { formNameField.text = wizard.model.printableFormName }
        function onEntropyUpdate(progress) { entropyDialog.progress = progress }
        function onEntropyReady(seed) {
            if (!entropyDialog.visible)
                return
            entropyDialog.finish()
            wizard.generate()
        }
        function onEntropyFailed() {
            entropyDialog.finish()
            errorDialog.tell(qsTr("Entropy generation failed"), qsTr("The key cannot be made without entropy. Try again."))
        }
    }
    Connections {
        target: wizard.storages
        ignoreUnknownSignals: true
        function onModelDataRefreshed() {
            if (!wizard.refreshingStorages)
                return
            wizard.refreshingStorages = false
            wizard.storageRow = -1
            wizard.notice(qsTr("Key storage"), qsTr("The loading of device list is compete"))
        }
    }

    // ---- the pages ----

    Label {
        objectName: "stepLabel"
        text: qsTr("Step %1 of %2").arg(wizard.step + 1).arg(wizard.lastStep + 1)
        opacity: 0.7
    }
    StackLayout {
        objectName: "steps"
        Layout.fillWidth: true
        Layout.preferredHeight: 430
        currentIndex: wizard.step

        ColumnLayout {
            objectName: "kindStep"
            spacing: 10
            Label {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: qsTr("The wizard makes a key pair in a key storage and a certificate request for the certification authority.")
            }
            Label { text: qsTr("Who the certificate is for") }
            ComboBox {
                id: kindBox
                objectName: "kindBox"
                Layout.preferredWidth: 480
                model: [qsTr("Arbitrary type"), qsTr("Individual"),
                        qsTr("An individual with a power of attorney from a legal entity"),
                        qsTr("Individual entrepreneur"), qsTr("Legal entity")]
            }
            Item { Layout.fillHeight: true }
        }

        ScrollView {
            id: subjectPage
            objectName: "subjectStep"
            clip: true
            contentWidth: availableWidth
            // The list runs past the window: the bar says so.
            ScrollBar.vertical.policy: ScrollBar.AlwaysOn
            ColumnLayout {
                width: subjectPage.availableWidth
                spacing: 2
                Repeater {
                    id: subjectRepeater
                    objectName: "subjectFields"
                    model: wizard.subjectFields
                    delegate: ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        readonly property string error: wizard.model ? wizard.model.fieldError(modelData, field.text) : ""
                        // The kept value: on creation (another kind of
                        // subject) and when the form is cleared.
                        function load() { field.text = wizard.subjectValue(modelData.name) }
                        Component.onCompleted: load()
                        Label { text: modelData.label + (modelData.mandatory ? " *" : "") }
                        TextField {
                            id: field
                            objectName: "field_" + modelData.name
                            Layout.fillWidth: true
                            Layout.rightMargin: 16
                            placeholderText: modelData.name === "commonName" && !modelData.mandatory
                                             ? qsTr("By default: surname and given name") : ""
                            onTextEdited: wizard.setSubjectValue(modelData.name, text)
                        }
                        Label {
                            objectName: "error_" + modelData.name
                            visible: text.length > 0 && field.text.length > 0
                            text: parent.error
                            color: "#c62828"
                        }
                    }
                }
            }
        }

        ColumnLayout {
            objectName: "usagesStep"
            Label { text: qsTr("Key usage"); font.bold: true }
            GridLayout {
                columns: 3
                Repeater {
                    id: usageBoxes
                    model: wizard.keyUsages
                    delegate: CheckBox {
                        readonly property string modelKey: modelData[0]
                        objectName: "usage_" + modelData[0]
                        text: modelData[1]
                    }
                }
            }
            Label { text: qsTr("Extended key usage"); font.bold: true }
            GridLayout {
                columns: 2
                Repeater {
                    id: purposeBoxes
                    model: wizard.purposes
                    delegate: CheckBox {
                        readonly property string modelKey: modelData[0]
                        objectName: "purpose_" + modelData[0]
                        text: modelData[1]
                    }
                }
            }
            Label {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                opacity: 0.7
                text: qsTr("Without a key usage chosen the request asks for digital signature, non-repudiation, key and data encipherment and key agreement.")
            }
            Item { Layout.fillHeight: true }
        }

        ColumnLayout {
            objectName: "fileStep"
            Label { text: qsTr("Request file") }
            RowLayout {
                Layout.fillWidth: true
                TextField {
                    id: pathField
                    objectName: "pathField"
                    Layout.fillWidth: true
                    readOnly: true
                    placeholderText: qsTr("Choose where to save the request")
                }
                Button { objectName: "browseButton"; text: qsTr("Browse..."); onClicked: wizard.browse() }
            }
            CheckBox { id: pemBox; objectName: "pemBox"; text: qsTr("PEM (Base64) form") }
            CheckBox { id: printableBox; objectName: "printableBox"; text: qsTr("Printable form of the request") }
            Label { text: qsTr("Printable form file"); enabled: printableBox.checked }
            TextField {
                id: formNameField
                objectName: "formNameField"
                Layout.fillWidth: true
                enabled: printableBox.checked
            }
            Item { Layout.fillHeight: true }
        }

        ColumnLayout {
            objectName: "storageStep"
            Label { text: qsTr("Key storage") }
            ListView {
                id: storageList
                objectName: "storageList"
                Layout.fillWidth: true
                Layout.preferredHeight: 150
                clip: true
                model: wizard.storages
                currentIndex: wizard.storageRow
                delegate: ItemDelegate {
                    width: ListView.view.width
                    text: model.text
                    highlighted: index === wizard.storageRow
                    onClicked: wizard.storageRow = index
                }
            }
            Label { text: qsTr("PIN"); visible: wizard.pinWanted }
            TextField {
                id: pinField
                objectName: "pinField"
                Layout.fillWidth: true
                visible: wizard.pinWanted
                echoMode: TextInput.Password
            }
            Label { text: qsTr("Key container name") }
            TextField { id: containerField; objectName: "containerField"; Layout.fillWidth: true }
            Label { text: qsTr("Algorithm") }
            ComboBox {
                id: algorithmBox
                objectName: "algorithmBox"
                Layout.preferredWidth: 320
                model: [qsTr("GOST R 34.10-2012 256 bit"), qsTr("GOST R 34.10-2012 512 bit")]
            }
            Item { Layout.fillHeight: true }
        }

        ColumnLayout {
            objectName: "passwordStep"
            Label { text: qsTr("Password") }
            TextField {
                id: passwordField
                objectName: "passwordField"
                Layout.fillWidth: true
                echoMode: TextInput.Password
                onAccepted: wizard.next()
            }
            Label { text: qsTr("The password again") }
            TextField {
                id: againField
                objectName: "againField"
                Layout.fillWidth: true
                echoMode: TextInput.Password
                onAccepted: wizard.next()
            }
            Label {
                objectName: "mismatchLabel"
                visible: againField.text.length > 0 && !wizard.passwordsMatch
                color: "#c62828"
                text: qsTr("Passwords are not match")
            }
            Label {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                visible: wizard.policy.length > 1 && wizard.policy[1] === 1
                opacity: 0.7
                text: qsTr("Password must contain characters from the following categories:") + "\n- "
                      + qsTr("uppercase Latin letter") + " [A-Z]\n- " + qsTr("lowercase Latin letter") + " [a-z]\n- "
                      + qsTr("digit") + " [0-9]\n- " + qsTr("special character from the list") + " " + Policy.specials
            }
            Label {
                visible: wizard.policy.length > 0 && wizard.policy[0] > 0
                opacity: 0.7
                text: qsTr("At least %1 characters").arg(wizard.policy.length > 0 ? wizard.policy[0] : 0)
            }
            Item { Layout.fillHeight: true }
        }
    }

    buttons: [
        Button {
            id: backButton
            objectName: "backButton"
            text: qsTr("Back")
            enabled: wizard.step > wizard.stepKind
            onClicked: wizard.back()
        },
        Button {
            id: nextButton
            objectName: "nextButton"
            text: wizard.step === wizard.lastStep ? qsTr("Create") : qsTr("Next")
            enabled: wizard.stepComplete
            onClicked: wizard.next()
        },
        Button {
            objectName: "cancelButton"
            text: qsTr("Cancel")
            onClicked: wizard.cancel()
        }
    ]

    EntropyDialog {
        id: entropyDialog
        objectName: "requestEntropyDialog"
        onCancelled: if (wizard.model) wizard.model.cancelEntropyGeneration()
    }
    InfoDialog { id: errorDialog; objectName: "requestErrorDialog" }
}
