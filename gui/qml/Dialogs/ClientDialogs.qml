// The client window's answers to the engine's and the TLS service's
// questions: each question signal of the controller opens its dialog, and
// the dialog's answer goes back through the controller's answer slot.
// Questions that arrive before the window is initialised are answered
// "no" at once, so that nothing waits for a window that cannot show.
import QtQuick 2.15
import QtQuick.Window 2.15
import "../Certificates"

Item {
    id: host

    // The QML controller ("Executor"); tests give a stand-in.
    property var controller: null
    // The key storages model.
    property var storages: null
    // The window's USER certificate model.
    property var certificateModel: null
    // Gives the user certificates as rows {index, commonName, hasKey,
    // notRevoked}: by default the certificate model's view of them.
    property var certificateSource: modelCertificates
    // The main window: the certificate choice is centred on it while it is
    // shown.
    property var mainWindow: null
    // The entropy game's model.
    property var entropy: null
    // Set by the window once it is shown and ready to ask the user.
    property bool initialised: false
    // The window prefers the initial entropy import to the game.
    property bool preferInitialEntropyImport: false
    // The pause before the entropy game and after it, in milliseconds.
    property int entropyPauseMs: 500
    // The window's file dialog: a path or "".
    property var chooseFile: function() { return "" }

    // Whether the windows are made; cleared by a window that makes them only
    // after its first frame. A question that comes before then makes them
    // on the spot (madeNow), so none is lost or answered late.
    property bool windowsMade: true
    // The windows, null while they are not made.
    readonly property QtObject passwordDialog: windows.item ? windows.item.passwordDialog : null
    readonly property QtObject textValueDialog: windows.item ? windows.item.textValueDialog : null
    readonly property QtObject keyContainerDialog: windows.item ? windows.item.keyContainerDialog : null
    readonly property QtObject keyStorageDialog: windows.item ? windows.item.keyStorageDialog : null
    readonly property QtObject certificateChoiceDialog: windows.item ? windows.item.certificateChoiceDialog : null
    readonly property QtObject configUpdateDialog: windows.item ? windows.item.configUpdateDialog : null
    readonly property QtObject proxyCredentialsDialog: windows.item ? windows.item.proxyCredentialsDialog : null
    readonly property QtObject yesNoDialog: windows.item ? windows.item.yesNoDialog : null
    readonly property QtObject entropyDialog: windows.item ? windows.item.entropyDialog : null
    readonly property QtObject initialEntropyImportDialog: windows.item ? windows.item.initialEntropyImportDialog : null
    readonly property QtObject serverChoiceDialog: windows.item ? windows.item.serverChoiceDialog : null
    readonly property QtObject testConnectionDialog: windows.item ? windows.item.testConnectionDialog : null
    readonly property QtObject resetConnectionsDialog: windows.item ? windows.item.resetConnectionsDialog : null

    // The windows, made now when they are not yet.
    function madeNow() {
        windows.active = true
        return windows.item
    }

    // The server chosen in the server choice window.
    signal serverChosen(int index)
    // Progress notices for the tray.
    signal notice(string title, string text)

    function answer(slot) {
        var args = Array.prototype.slice.call(arguments, 1)
        if (!controller || typeof controller[slot] !== "function") {
            console.warn("The controller has no answer slot " + slot)
            return
        }
        controller[slot].apply(controller, args)
    }
    // The policy known now; a fresh one from the service replaces it in an
    // open password window when it comes.
    property var systemPolicy: [6, 1]
    property bool passwordFollowsPolicy: false
    function passwordPolicy() {
        if (controller && typeof controller.dsk_password_policy === "function")
            systemPolicy = controller.dsk_password_policy()
        return systemPolicy
    }
    function showSaveLabel() {
        return !!controller && typeof controller.getShowSaveLabel === "function" && controller.getShowSaveLabel()
    }

    // Which answer the password window gives: the password's or the PIN's.
    property bool passwordIsPin: false
    function askPassword(options) {
        madeNow()
        passwordIsPin = !!options.pin
        passwordDialog.title = options.title
        passwordDialog.heading = options.heading
        passwordDialog.confirmation = !!options.confirmation
        passwordDialog.policy = options.policy
        // The system's policy may still be on its way from the service.
        passwordFollowsPolicy = !!options.followsPolicy
        passwordDialog.ownerShown = !!options.ownerShown
        passwordDialog.ownerType = options.ownerType || ""
        passwordDialog.owner = options.owner || ""
        passwordDialog.saveShown = !!options.saveShown
        passwordDialog.open()
        // Set once shown: showing resets the tries.
        passwordDialog.tries = options.tries === undefined ? 5 : options.tries
    }

    // Windows the tray and the profiles page open.
    function openResetConnections() { madeNow().resetConnectionsDialog.open() }
    function openTestConnectionOffer() { madeNow().testConnectionDialog.open() }
    function chooseServer(addresses) {
        madeNow()
        serverChoiceDialog.addresses = addresses
        serverChoiceDialog.open()
    }

    // The user certificates of the certificate model, as the certificate
    // choice lists them.
    QtObject {
        id: modelCertificates
        function userCertificates() {
            var model = host.certificateModel
            var rows = []
            if (!model)
                return rows
            for (var row = 0; row < model.count(); ++row)
                rows.push({ index: model.getCertIndexInStorage(row), commonName: model.getCertSubjectCN(row),
                            hasKey: model.certHasKey(row), notRevoked: model.certIsRevoked(row) === 0 })
            return rows
        }
    }
    // Centred on the main window, or on the desktop while it is hidden;
    // moved aside when it would cover the configuration-update window
    // exactly.
    function placeCertificateChoice() {
        var w = certificateChoiceDialog
        var x, y
        if (mainWindow && mainWindow.visible) {
            x = mainWindow.x + (mainWindow.width - w.width) / 2
            y = mainWindow.y + (mainWindow.height - w.height) / 2
        } else {
            var screen = Qt.application.screens.length > 0 ? Qt.application.screens[0] : null
            x = screen ? screen.virtualX + (screen.desktopAvailableWidth - w.width) / 2 : 0
            y = screen ? screen.virtualY + (screen.desktopAvailableHeight - w.height) / 2 : 0
        }
        x = Math.round(x)
        y = Math.round(y)
        if (configUpdateDialog.visible && configUpdateDialog.x === x && configUpdateDialog.y === y
                && configUpdateDialog.width === w.width && configUpdateDialog.height === w.height) {
            x += 30
            y += 30
        }
        w.x = x
        w.y = y
    }

    Connections {
        target: host.controller
        ignoreUnknownSignals: true
        function onPasswordPolicyChanged() {
            host.systemPolicy = host.controller.passwordPolicy
            if (host.passwordFollowsPolicy && passwordDialog && passwordDialog.visible)
                passwordDialog.policy = host.systemPolicy
        }

        function onGetPassword(title, prompt, hideValue, emptyForbidden, defaultValue) {
            host.madeNow()
            textValueDialog.label = title
            textValueDialog.heading = prompt
            textValueDialog.hideValue = hideValue
            textValueDialog.emptyForbidden = emptyForbidden
            textValueDialog.defaultValue = defaultValue
            textValueDialog.open()
        }
        function onGetPasswordCustom(title, prompt, emptyForbidden, type, owner, tries) {
            host.askPassword({ title: title, heading: prompt, policy: host.passwordPolicy(), followsPolicy: true,
                               ownerShown: true, ownerType: type, owner: owner, saveShown: host.showSaveLabel(),
                               tries: tries })
        }
        function onGetCertificatePassword(title, prompt, emptyForbidden, type, container, tries) {
            host.askPassword({ title: qsTr("Enter password for key container"),
                               heading: qsTr("Enter password for key container") + " <b>\"" + container + "\"</b>",
                               policy: host.passwordPolicy(), followsPolicy: true, saveShown: host.showSaveLabel(),
                               tries: tries })
        }
        function onGetNewPassword(prompt, type, owner) {
            host.askPassword({ title: qsTr("New password"), heading: prompt, confirmation: true,
                               policy: host.passwordPolicy(), followsPolicy: true })
        }
        function onGetPin(container) {
            host.askPassword({ pin: true, title: qsTr("Enter PIN"), heading: qsTr("Enter PIN"), policy: [0, 1],
                               ownerShown: true, ownerType: qsTr("Key storage"), owner: container,
                               saveShown: !!host.storages && host.storages.getUseFsKs() })
        }
        function onGetDeviceContainer() {
            host.madeNow().keyContainerDialog.open()
        }
        function onGetKeyStorageInfo() {
            host.madeNow().keyStorageDialog.open()
        }
        function onGetRootCertInfo() {
            // No window asks for a root certificate; the engine waits for
            // this answer, not for a user action.
            host.answer("rootCertInfoReady", -1)
        }
        function onGetTlsUserCertInfo(resource) {
            if (!host.initialised) {
                host.answer("tlsUserCertInfoReady", -1)
                return
            }
            host.madeNow()
            certificateChoiceDialog.resource = resource
            certificateChoiceDialog.checkCrl = !!host.controller.checkCrl
            certificateChoiceDialog.certificates = host.certificateSource ? host.certificateSource.userCertificates() : []
            host.placeCertificateChoice()
            certificateChoiceDialog.open()
        }
        function onAskUserToAcceptConfigUpdate() {
            if (!host.initialised) {
                host.answer("replyOnAskUserToAcceptConfigUpdate", "rejected")
                return
            }
            host.madeNow().configUpdateDialog.open()
        }
        function onAskUserToAcceptConfigUpdateTimeout() {
            if (configUpdateDialog && configUpdateDialog.visible)
                configUpdateDialog.finish()
        }
        function onAskProxyCredentials(domainNeeded) {
            host.madeNow()
            proxyCredentialsDialog.domainNeeded = domainNeeded
            proxyCredentialsDialog.open()
        }
        function onShowYesNoDlg(question, separate) {
            host.madeNow()
            yesNoDialog.text = question
            yesNoDialog.flags = separate ? (Qt.Dialog | Qt.WindowStaysOnTopHint) : Qt.Dialog
            yesNoDialog.open()
        }
        function onGetEntropy(version) {
            // An unfit screen: the window's alert comes first and opens the
            // file import on "Ok".
            if (host.preferInitialEntropyImport)
                return
            host.madeNow().entropyDialog.open()
            entropyStart.restart()
        }
    }
    // The game starts, and a finished game's dialog closes, after a pause
    // that lets the user see the dialog first.
    Timer {
        id: entropyStart
        interval: host.entropyPauseMs
        onTriggered: if (host.entropy && entropyDialog && entropyDialog.visible) host.entropy.generateEntropy()
    }
    Timer {
        id: entropyDone
        property var seed
        interval: host.entropyPauseMs
        onTriggered: {
            if (entropyDialog)
                entropyDialog.finish()
            host.answer("entropyReady", seed)
            seed = undefined
        }
    }

    Connections {
        target: host.entropy
        ignoreUnknownSignals: true
        function onEntropyUpdate(progress) {
            if (entropyDialog)
                entropyDialog.progress = progress
        }
        function onEntropyReady(seed) {
            entropyDone.seed = seed
            entropyDone.restart()
        }
        function onEntropyFailed() {
            if (entropyDialog)
                entropyDialog.finish()
            host.answer("entropyFailed")
        }
    }

    Loader {
        id: windows
        active: host.windowsMade
        sourceComponent: Item {
            readonly property alias passwordDialog: passwordDialog
            readonly property alias textValueDialog: textValueDialog
            readonly property alias keyContainerDialog: keyContainerDialog
            readonly property alias keyStorageDialog: keyStorageDialog
            readonly property alias certificateChoiceDialog: certificateChoiceDialog
            readonly property alias configUpdateDialog: configUpdateDialog
            readonly property alias proxyCredentialsDialog: proxyCredentialsDialog
            readonly property alias yesNoDialog: yesNoDialog
            readonly property alias entropyDialog: entropyDialog
            readonly property alias initialEntropyImportDialog: initialEntropyImportDialog
            readonly property alias serverChoiceDialog: serverChoiceDialog
            readonly property alias testConnectionDialog: testConnectionDialog
            readonly property alias resetConnectionsDialog: resetConnectionsDialog

            PasswordDialog {
                id: passwordDialog
                onPasswordAccepted: {
                    if (host.passwordIsPin)
                        host.controller.storePin = save
                    else
                        host.controller.storePassword = save
                    host.answer("setImportConfigPassword", password)
                }
                onPasswordRejected: {
                    if (host.passwordIsPin)
                        host.controller.storePin = false
                    else
                        host.controller.storePassword = false
                    host.answer("rejectPasswordDialog")
                }
            }
            TextValueDialog {
                id: textValueDialog
                onValueAccepted: host.answer("setImportConfigPassword", value)
                onValueRejected: host.answer("rejectPasswordDialog")
            }
            KeyContainerDialog {
                id: keyContainerDialog
                storages: host.storages
                onChosen: host.answer("setDeviceContainer", deviceId, deviceType, name, fqcn)
                onCancelled: host.answer("rejectDeviceContainer")
                onNotice: host.notice(title, text)
            }
            KeyStoragePanel {
                id: keyStorageDialog
                storages: host.storages
                onChosen: host.answer("setKeyStorageInfo", deviceId, pin, type)
                onCancelled: host.answer("setKeyStorageInfo", "", "", -3000)
                onNotice: host.notice(title, text)
            }
            CertificateChoiceDialog {
                id: certificateChoiceDialog
                onChosen: host.answer("tlsUserCertInfoReady", index)
            }
            QuestionDialog {
                id: configUpdateDialog
                objectName: "configUpdateDialog"
                title: qsTr("Resource configuration update")
                heading: qsTr("Resource configuration update")
                text: qsTr("Resource configuration update is available. Would you like to download it?")
                onYes: host.answer("replyOnAskUserToAcceptConfigUpdate", "accepted")
                onNo: host.answer("replyOnAskUserToAcceptConfigUpdate", "rejected")
            }
            ProxyCredentialsDialog {
                id: proxyCredentialsDialog
                onCredentials: host.answer("setProxyCredentialsData", domain, login, password, cache)
            }
            QuestionDialog {
                id: yesNoDialog
                objectName: "yesNoDialog"
                title: qsTr("Attention")
                heading: qsTr("Attention")
                onYes: host.controller.yesNoDlgResult = "yes"
                onNo: host.controller.yesNoDlgResult = "no"
                onDismissed: host.controller.yesNoDlgResult = "no"
            }
            EntropyDialog {
                id: entropyDialog
                onCancelled: {
                    entropyStart.stop()
                    if (host.entropy)
                        host.entropy.cancelEntropyGeneration()
                    host.answer("entropyCanceled")
                }
            }
            InitialEntropyImportDialog {
                id: initialEntropyImportDialog
                chooseFile: host.chooseFile
                // The controller takes the path alone (the engine knows the format).
                onImportFile: host.answer("importInitialEntropy", path)
                onCancelled: host.answer("entropyCanceled")
            }
            ServerChoiceDialog {
                id: serverChoiceDialog
                onConnectTo: host.serverChosen(index)
            }
            QuestionDialog {
                id: testConnectionDialog
                objectName: "testConnectionDialog"
                title: qsTr("Confirmation")
                heading: qsTr("Confirmation")
                text: qsTr("Would you like to try to connect using an imported profile?")
                yesText: qsTr("Connect")
                noText: qsTr("Skip")
                onYes: host.answer("setTestConnection")
                onNo: host.answer("rejectTestConnection")
            }
            QuestionDialog {
                id: resetConnectionsDialog
                objectName: "resetConnectionsDialog"
                title: qsTr("Reset connections")
                heading: qsTr("Reset connections")
                text: qsTr("Are you sure you want to reset all established connections?")
                onYes: host.answer("resetConnections")
            }
        }
    }
}
