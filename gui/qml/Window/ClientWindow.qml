// The client's main window: the three pages under a tool bar, the start-up
// sequence (entropy seed, autoconnect, start-up checks), the tray kept in
// step with the connection state, the routing of every message of the
// controller, and the rules of quitting and closing. It reaches the engine
// only through the controller and the models it is given (main.qml gives
// the real ones, tests give stand-ins).
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15
import hlcomponents 2.0
import "../Certificates"
import "../Dialogs"
import "../Profiles"
import "../Settings"

ApplicationWindow {
    id: window
    objectName: "clientWindow"

    property var controller: null
    property var tray: null
    property var profiles: null
    property var userCertificates: null
    property var asCertificates: null
    property var caCertificates: null
    property var storages: null
    property var entropy: null
    property var device: null
    property var tlsResources: null
    property var generalSettings: null
    property var tlsSettings: null
    property var proxySettings: null
    // The certificate request model; without it "Request" opens nothing.
    property var requestModel: null
    // The certificates page, loaded on its first visit.
    property url certificatesPageSource: "qrc:/Certificates/CertificatesPage.qml"
    // Ends the program; tests count the calls instead.
    property var quitProgram: function() { Qt.quit() }
    // The file dialog: (filters, mode, save) -> a path or "".
    property var chooseFile: function(filters, mode, save) {
        return controller ? controller.openFileDialog(filters, mode, save) : ""
    }
    // Pauses of the entropy game, in milliseconds.
    property int entropyPauseMs: 500
    property int animationStepMs: 250

    // Set once the start-up sequence has finished.
    property bool initialized: false
    // Whether the desktop shows a system tray; without one the window never
    // starts hidden.
    property bool trayAvailable: true
    property bool certificatesNeedRefresh: true
    property bool wasMaximized: false

    // The parts of the window that are hidden at start (the settings panel,
    // the key choice, the certificate request wizard, About, the profile
    // panel and the windows of the engine's questions) are made only once
    // the window has shown its first frame when this is set: they no longer
    // hold its first frame back. One that an action needs before then is
    // made on the spot. The client program sets it; made with the window
    // otherwise.
    property bool deferHiddenParts: false
    // Set when the hidden parts are made (from the start unless deferred).
    property bool hiddenPartsMade: !deferHiddenParts
    Connections {
        target: window
        enabled: !window.hiddenPartsMade
        function onFrameSwapped() { window.hiddenPartsMade = true }
    }
    // A deferred part, made now when it is not yet. A part made from its
    // file (the loader's `file`) has its types read only then, not before
    // the window's first frame; the loader's `bindings` (property name ->
    // function giving the value) are set before it completes and followed
    // afterwards, as an inline declaration's would be.
    function madeNow(loader) {
        if (loader.item)
            return loader.item
        if (!loader.file) {
            loader.active = true
            return loader.item
        }
        var initial = {}
        for (var name in loader.bindings)
            initial[name] = loader.bindings[name]()
        // Loaded at once, or as the loader completes when the window is
        // still being made; followBindings then runs on its loaded().
        loader.setSource(loader.file, initial)
        return loader.item
    }
    function followBindings(loader) {
        for (var name in loader.bindings)
            loader.item[name] = Qt.binding(loader.bindings[name])
    }
    function makeHiddenParts() {
        for (var loader of [settingsLoader, requestWizardLoader, keyPanelLoader])
            madeNow(loader)
    }
    onHiddenPartsMadeChanged: if (hiddenPartsMade) makeHiddenParts()
    Component.onCompleted: if (hiddenPartsMade) makeHiddenParts()

    readonly property var theme: ThemeState.currentTheme
    readonly property int stateFree: 0
    readonly property int stateConnecting: 1
    readonly property int stateConnected: 2
    readonly property int stateDisconnecting: 3
    readonly property int stateReconnecting: 4
    readonly property int stateFailed: 5

    // Tray message icons.
    readonly property int iconSuccess: 0
    readonly property int iconInfo: 1
    readonly property int iconWarning: 2
    readonly property int iconError: 3

    readonly property alias profilesPage: profilesPage
    readonly property alias dialogs: dialogs
    // Made once the window has shown its first frame when the hidden parts
    // are deferred (null until then), or at once when an action needs one.
    readonly property QtObject settingsPanel: settingsLoader.item
    readonly property alias messageDialog: messageDialog
    readonly property alias confirmDialog: confirmDialog
    readonly property alias connectionQuestion: connectionQuestion
    readonly property alias entropyAlert: entropyAlert
    readonly property alias criticalDialog: criticalDialog
    readonly property QtObject aboutDialog: aboutLoader.item
    readonly property alias iButtonWindow: iButtonWindow
    readonly property QtObject requestWizard: requestWizardLoader.item
    readonly property QtObject keyPanel: keyPanelLoader.item
    readonly property alias requestResultDialog: requestResultDialog
    readonly property alias pages: pages
    readonly property alias resourcesLoader: resourcesLoader
    property string defaultActionText: ""
    property string trayIconName: ""
    property string trayToolTip: ""

    width: Math.min(1366 * dpScale(), Screen.desktopAvailableWidth > 0 ? Screen.desktopAvailableWidth : 1366)
    height: Math.min(750 * dpScale(), Screen.desktopAvailableHeight > 0 ? Screen.desktopAvailableHeight : 750)
    visible: false
    title: controller ? controller.applicationTitle() : ""
    color: theme.defaultWindowColor
    palette.window: theme.defaultWindowColor
    palette.windowText: theme.defaultFontColor
    palette.text: theme.defaultFontColor
    palette.base: theme.alternatingWindowColor
    palette.button: theme.alternatingWindowColor
    palette.buttonText: theme.defaultFontColor
    palette.highlight: theme.tableRowSelectColor
    // The controls' arrows and unchecked tabs take "dark": Qt's near-black
    // vanished on the dark theme's grounds and made black tabs on the light
    // one. A mid grey in each, 3:1 for the arrows at least, with black or
    // white tab text.
    palette.dark: theme === ThemeState.darkBrelquinTheme ? "#8D8D8D" : "#6F6F6F"
    palette.brightText: theme === ThemeState.darkBrelquinTheme ? "#000000" : "#FFFFFF"
    // The pages' own texts in the kit's family and table size, as the kit's
    // tree on the resources page draws them.
    font.family: theme.defaultFontName
    font.pixelSize: theme.tableFontSize

    function dpScale() { return device && device.dp > 0 ? device.dp : 1 }
    function connState() { return controller ? controller.connectionState : stateFree }
    function isActive(s) { return s === stateConnected || s === stateConnecting || s === stateReconnecting }
    function notify(title, text, icon) {
        if (tray)
            tray.showMessage(title, text, icon === undefined ? iconInfo : icon)
    }

    // ---- themes ----

    function applyTheme(dark) {
        ThemeState.currentTheme = dark ? ThemeState.darkBrelquinTheme : ThemeState.lightBrelquinTheme
    }
    function switchTheme(dark) {
        applyTheme(dark)
        if (controller)
            controller.colorTheme = dark ? 1 : 0
    }

    // ---- start ----

    function start() {
        if (controller.colorTheme === 1)
            applyTheme(true)
        var validity = controller.checkEntropySeedValidity()
        if (validity === 0) {
            finishStart()
            return
        }
        showWindow()
        if (validity === -2) {
            updateSeed(true)
        } else if (validity === -1) {
            confirmDialog.ask(qsTr("Entropy seed update is required"),
                              qsTr("Entropy seed is expired. Usage of expired entropy seed is not safe. ")
                              + qsTr("You may update the entropy seed or exit the application."),
                              qsTr("Update entropy"), qsTr("Exit"),
                              function() { window.updateSeed(true) }, function() { window.quitProgram() })
        } else {
            confirmDialog.ask(qsTr("Entropy seed update is recommended"),
                              qsTr("Entropy seed is expiring in %1 days. Usage of expired entropy seed is not safe. ").arg(validity)
                              + qsTr("It is strongly advised to update the entropy seed."),
                              qsTr("Update entropy"), qsTr("Skip"),
                              function() { window.updateSeed(false) }, function() { window.finishStart() })
        }
    }
    // Updates the seed; without it the start cannot go on when `required`.
    function updateSeed(required) {
        var result = controller.updateEntropySeed()
        if (result === 0 || result === 1) {
            finishStart()
            return
        }
        if (!required) {
            notify(qsTr("Warning"), qsTr("Failed to update entropy seed"), iconWarning)
            finishStart()
            return
        }
        if (!controller.biorngEnableMode)
            entropyAlert.open()
        else
            showCritical()
    }
    function showCritical() {
        criticalDialog.tell(qsTr("Updating entropy seed failed"), qsTr("Failed to update entropy seed. Application will be closed."))
    }
    function finishStart() {
        if (initialized)
            return
        if (storages)
            storages.asyncRefresh()
        controller.setSeedIntoConnectionRandom()
        // Minimised only where a tray can bring the window back.
        if (!(controller.minimizeOnStart && trayAvailable && !visible))
            showWindow()
        if (tray)
            tray.showTray()
        if (controller.connectionState === stateFree && controller.autoConnect)
            controller.connectWithDefaultProfile()
        handleState(controller.connectionState)
        refreshTray()
        updateFavorites()
        if (tray && profiles)
            tray.updateConnections(profiles)
        controller.checkCertKeysOnStart()
        initialized = true
    }

    function showWindow() {
        if (controller)
            title = controller.applicationTitle()
        var portrait = Screen.primaryOrientation === Qt.PortraitOrientation
                || Screen.primaryOrientation === Qt.InvertedPortraitOrientation
        if (portrait || wasMaximized)
            showMaximized()
        else
            showNormal()
        raise()
        requestActivate()
    }

    // ---- the tray ----

    function defaultProfileName() {
        if (!profiles)
            return ""
        if (profiles.defaultProfile !== "")
            return profiles.defaultProfile
        return profiles.count() > 0 ? profiles.getProfileName(0) : ""
    }
    function quoted(name) { return "\"" + name + "\"" }
    function freeActionText() {
        var name = defaultProfileName()
        return name === "" ? "" : qsTr("Connect ") + quoted(name)
    }
    function refreshDefaultAction() {
        var s = connState()
        var current = controller ? controller.currentConnection : ""
        var text
        if (s === stateConnecting || s === stateReconnecting)
            text = qsTr("Connecting") + " " + quoted(current)
        else if (s === stateConnected)
            text = qsTr("Disconnect") + " " + quoted(current)
        else if (s === stateDisconnecting)
            text = qsTr("Disconnecting") + " " + quoted(current)
        else
            text = freeActionText()
        defaultActionText = text
        if (tray)
            tray.updateDefaultActionText(text)
    }
    function iconName() {
        var warn = controller.icBlock || !controller.checkCrl
        if (connState() === stateConnected) {
            // No quality is shown before the first heartbeat tells one.
            if (controller.isHeartbeatEnabled && profilesPage.qualityKnown)
                return ":/images/vqr_con_" + controller.statusConnect + (warn ? "_warn" : "") + "_16.ico"
            return warn ? ":/images/vqr_con_warn_16.ico" : ":/images/vqr_con_16.ico"
        }
        return warn ? ":/images/vqr_discon_warn_16.ico" : ":/images/vqr_discon_16.ico"
    }
    function toolTip() {
        var text = qsTr("Varmonde VQR Client")
        if (controller.icBlock)
            text += ". " + qsTr("Integrity check failed")
        if (!controller.checkCrl)
            text += ". " + qsTr("CRL checking disabled")
        return text
    }
    function refreshTray() {
        if (!controller)
            return
        trayToolTip = toolTip()
        if (!animation.running) {
            trayIconName = iconName()
            if (tray)
                tray.updateTrayIcon(trayIconName)
        }
        if (tray)
            tray.updateToolTip(trayToolTip)
    }
    // The tray's favourites menu from the resources model.
    function updateFavorites() {
        if (!tray || !tlsResources || typeof tray.updateFavorites !== "function")
            return
        try {
            tray.updateFavorites(tlsResources)
        } catch (e) {
            console.warn("The tray takes no resources model:", e)
        }
    }

    // Runs the handler of a connection state.
    function handleState(s) {
        if (s === stateConnecting || s === stateReconnecting || s === stateDisconnecting) {
            animation.start()
        } else {
            animation.stop()
            if (s === stateConnected || s === stateFailed)
                iButtonWindow.hide()
            if (s === stateConnected && profiles)
                profiles.refresh()
            refreshTray()
        }
        refreshDefaultAction()
        profilesPage.connectRulesTick++
    }

    Timer {
        id: animation
        property int step: 0
        interval: window.animationStepMs
        repeat: true
        onRunningChanged: step = 0
        onTriggered: {
            step = step % 4 + 1
            window.trayIconName = ":/images/step" + step + ".ico"
            if (window.tray)
                window.tray.updateTrayIcon(window.trayIconName)
        }
    }

    // ---- the controller's messages ----

    // The reply types of the services' messages.
    readonly property int replyError: -1
    readonly property int replySuccess: 0
    readonly property int replyWarning: 1
    readonly property int replyInfo: 6
    readonly property int replyConnectionInfo: 9
    readonly property int replyTlsSuccess: 32
    readonly property int replyTlsError: 33
    readonly property var questionTypes: [19, 16, 20, 23, 24, 63, 30, 65]
    function routeConnectMessage(text, type) {
        if (!text || text.length <= 1)
            return
        if (questionTypes.indexOf(type) >= 0) {
            connectionQuestion.ask(qsTr("Confirmation"), text, qsTr("Yes"), qsTr("No"),
                                   function() { window.controller.acceptConnection(); window.controller.userAction() },
                                   function() { window.controller.userAction() })
            questionTimeout.restart()
            return
        }
        switch (type) {
        case replyError:
            // A failed connect: in the window as well, where the user looks
            // after clicking "Connect".
            profilesPage.connectError = text
            notify(qsTr("Error"), text, iconWarning)
            break
        case replySuccess: notify(qsTr("Information"), text, iconSuccess); break
        case replyInfo: notify(qsTr("Information"), text, iconInfo); break
        case replyWarning: notify(qsTr("Warning"), text, iconWarning); break
        case replyConnectionInfo:
            if (connState() !== stateConnecting)
                notify(qsTr("Connecting state"), text, iconInfo)
            break
        case 54: case 56: case 21: notify(qsTr("CRL"), text, iconInfo); break
        case 55: case 57: case 22: notify(qsTr("CRL"), text, iconWarning); break
        default: break
        }
    }
    // What the TLS service tells the user (a new local root to import and
    // where its copy is, a port another account holds, the port served
    // again) stays in the window, whole, until the user dismisses it: the
    // tray's pop-up only alerts, shows a few lines and closes by itself.
    // A notice told again moves to the end instead of showing twice.
    readonly property alias serviceNotices: serviceNotices
    readonly property int maxServiceNotices: 20
    ListModel { id: serviceNotices }
    function keepServiceNotice(text, warning) {
        if (!text)
            return
        for (var i = 0; i < serviceNotices.count; ++i) {
            if (serviceNotices.get(i).notice === text) {
                serviceNotices.remove(i)
                break
            }
        }
        serviceNotices.append({ notice: text, warning: warning })
        // Past the bound the oldest news of a port served again goes
        // first; warnings go only when nothing else is left to drop.
        while (serviceNotices.count > maxServiceNotices) {
            var oldest = 0
            for (var j = 0; j < serviceNotices.count; ++j) {
                if (!serviceNotices.get(j).warning) {
                    oldest = j
                    break
                }
            }
            serviceNotices.remove(oldest)
        }
    }

    Timer {
        id: questionTimeout
        interval: (window.controller ? window.controller.userActTimeout : 40) * 1000
        onTriggered: if (connectionQuestion.visible) { connectionQuestion.finish(); window.controller.userAction() }
    }

    function handleImportStatus(status) {
        if (status === 3)
            return
        if (status < 0) {
            messageDialog.tell(qsTr("Error"), controller.errorString(status))
            return
        }
        if (profiles)
            profiles.refresh()
        certificatesNeedRefresh = true
        if (certificatesLoader.item && certificatesLoader.item.hasOwnProperty("userNeedsRefresh"))
            certificatesLoader.item.userNeedsRefresh = true
        var text = status === 1 ? qsTr("You must add the certificate to the profile or change the authentication type")
                 : status === 2 ? qsTr("You must fill key information in profile")
                 : qsTr("Profile has been imported")
        afterImport = status
        messageDialog.tell(qsTr("Information"), text)
    }
    // What closing the import message does: -1 nothing, 0 the test
    // connection offer, otherwise the imported profile in the panel.
    property int afterImport: -1

    function handleEntropyRequest(version) {
        var fit = !!device && device.screenParamsValid && controller.biorngEnableMode
        if (!fit)
            entropyAlert.open()
    }

    Connections {
        target: window.controller
        ignoreUnknownSignals: true
        function onConnectStateChanged(s) { window.handleState(s) }
        function onConnectMessageChanged(text, type) { window.routeConnectMessage(text, type) }
        function onShowMessage(title, text) {
            window.afterImport = -1
            window.messageDialog.tell(title, text)
            window.userActionOnClose = true
        }
        function onShowTrayMessage(title, text, icon) { window.notify(title, text, icon) }
        function onShowStatusTlsCommand(text, type) {
            if (type === window.replyTlsError || type === window.replyTlsSuccess)
                window.keepServiceNotice(text, type === window.replyTlsError)
            window.notify(qsTr("TLS service"), text, type === window.replyTlsError ? window.iconWarning : window.iconInfo)
        }
        function onConnectAddressChanged(address) {
            window.notify(qsTr("Connecting"), qsTr("Connecting to") + " " + address, window.iconInfo)
        }
        function onProfileImportStatus(status) { window.handleImportStatus(status) }
        function onImportInitialEntropyStatus(status) {
            if (status === 0) {
                window.controller.entropyImported()
                if (dialogs.initialEntropyImportDialog && dialogs.initialEntropyImportDialog.visible)
                    dialogs.initialEntropyImportDialog.finish()
                if (entropyAlert.visible)
                    entropyAlert.finish()
                if (!window.initialized)
                    window.finishStart()
                return
            }
            window.controller.entropyCanceled()
            window.criticalDialog.tell(qsTr("Error"), window.controller.errorString(status))
        }
        function onGetEntropy(version) { window.handleEntropyRequest(version) }
        function onImportSettingsEnd(ok) {
            if (ok)
                window.notify(qsTr("Import success"), qsTr("Settings imported successfully"), window.iconSuccess)
            else
                window.notify(qsTr("Warning"), qsTr("Can't open selected file"), window.iconWarning)
        }
        function onExportSettingsEnd(ok) {
            if (ok)
                window.notify(qsTr("Export success"), qsTr("Settings exported successfully"), window.iconSuccess)
            else
                window.notify(qsTr("Error"), qsTr("Failed to create exported settings file"), window.iconError)
        }
        function onTlsResourcesCfgUpdated() {
            if (window.tlsResources)
                window.tlsResources.refresh()
            window.updateFavorites()
        }
        function onColorThemeChanged(theme) { window.applyTheme(theme === 1) }
        function onConnectBlock() {
            window.profilesPage.connectRulesTick++
            if (window.tray)
                window.tray.disableConnectionsMenu()
        }
        function onConnectUnblock() {
            window.profilesPage.connectRulesTick++
            if (window.tray)
                window.tray.enableConnectionsMenu()
        }
        function onShowIButtonRequest(text) {
            iButtonWindow.text = text
            iButtonWindow.show()
        }
        function onCloseIButtonRequest() { iButtonWindow.hide() }
        function onStatusConnectChanged() {
            window.profilesPage.qualityKnown = true
            window.refreshTray()
        }
        function onCheckCrlChanged() {
            window.refreshTray()
            for (var m of [window.userCertificates, window.asCertificates, window.caCertificates])
                if (m)
                    m.check_on_crl = window.controller.checkCrl
        }
        function onIcBlockChanged() { window.refreshTray() }
    }
    property bool userActionOnClose: false

    Connections {
        target: window.profiles
        ignoreUnknownSignals: true
        function onDefaultProfileChanged() { if (window.connState() === window.stateFree) window.refreshDefaultAction() }
        function onProfilesChanged() { window.profilesChangedNow() }
        function onModelReset() { window.profilesChangedNow() }
        function onRowsInserted() { window.profilesChangedNow() }
        function onRowsRemoved() { window.profilesChangedNow() }
    }
    function profilesChangedNow() {
        if (connState() === stateFree || connState() === stateFailed)
            refreshDefaultAction()
        if (tray)
            tray.updateConnections(profiles)
    }

    Connections {
        target: window.entropy
        ignoreUnknownSignals: true
        function onEntropyFailed() {
            window.notify(qsTr("Entropy generation failed"), qsTr("Failed to update entropy seed"), window.iconWarning)
        }
    }
    Connections {
        target: window.tlsResources
        ignoreUnknownSignals: true
        function onFavoritesUpdated() { window.updateFavorites() }
    }

    // ---- the tray's requests ----

    function connectDefault() {
        var name = defaultProfileName()
        if (name === "") {
            notify(qsTr("Connecting"), qsTr("Default profile not selected"), iconWarning)
            return
        }
        for (var i = 0; i < profiles.count(); ++i)
            if (profiles.getProfileName(i) === name) {
                profilesPage.connectProfile(i, false)
                return
            }
    }
    function trayDefaultConnect() {
        var s = connState()
        if (s === stateFree || s === stateFailed) {
            connectDefault()
        } else if (s === stateDisconnecting) {
            notify(qsTr("Disconnecting"), qsTr("Wait for connection with server to be finalized"), iconInfo)
        } else if (controller.confirmConnectionReset) {
            confirmDialog.ask(qsTr("Disconnecting profile"),
                              qsTr("Are you sure you want to disconnect the profile \"%1\"?").arg(controller.currentConnection),
                              qsTr("Disconnect"), qsTr("Cancel"), function() { window.controller.disconnectLink() })
        } else {
            controller.disconnectLink()
        }
    }
    function trayQuit() {
        if (!controller.confirmConnectionReset) {
            controller.quitApplication(controller.autoDisconnect)
            return
        }
        var ask = (controller.autoDisconnect && isActive(connState())) || controller.getActiveTlsSessionCnt() > 0
        if (!ask) {
            controller.quitApplication(controller.autoDisconnect)
            return
        }
        confirmDialog.ask(qsTr("Application exit"), qsTr("Break all connections and quit application?"),
                          qsTr("Yes"), qsTr("No"),
                          function() { window.controller.quitApplication(window.controller.autoDisconnect) })
    }

    Connections {
        target: window.tray
        ignoreUnknownSignals: true
        function onSignalShow() { window.showWindow() }
        function onSignalSettings() { window.showWindow() }
        function onSignalTrayDoubleClicked() {
            if (window.isActive(window.connState()))
                window.controller.disconnectLink()
            else
                window.connectDefault()
        }
        function onSignalDefaultConnect() { window.trayDefaultConnect() }
        function onSignalConnect(index) { window.profilesPage.connectProfile(index, false) }
        function onSignalGoToLink(link) { window.controller.openLink(link) }
        function onSignalResetConnections() { window.dialogs.openResetConnections() }
        function onSignalQuit() { window.trayQuit() }
    }

    // ---- closing ----

    onClosing: {
        if (initialized) {
            close.accepted = false
            wasMaximized = visibility === Window.Maximized || visibility === Window.FullScreen
            hide()
            return
        }
        if (entropy && entropy.isGenerating()) {
            close.accepted = false
            entropy.cancelEntropyGeneration()
            if (dialogs.entropyDialog && dialogs.entropyDialog.visible)
                dialogs.entropyDialog.finish()
            controller.entropyCanceled()
            showCritical()
            return
        }
        close.accepted = true
        quitProgram()
    }

    function openSettings() {
        if (certificatesNeedRefresh && userCertificates) {
            userCertificates.refresh()
            certificatesNeedRefresh = false
        }
        madeNow(settingsLoader).openPanel()
    }

    // ---- layout ----

    header: ToolBar {
        background: Rectangle { color: window.theme.alternatingWindowColor }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            HLSegmentBar {
                id: pageBar
                objectName: "pageBar"
                HLSegmentButton { objectName: "profilesPageButton"; text: qsTr("Profiles") }
                HLSegmentButton { objectName: "resourcesPageButton"; text: qsTr("Resources") }
                HLSegmentButton { objectName: "certificatesPageButton"; text: qsTr("Certificates") }
                onCurrentIndexChanged: window.enterPage(currentIndex)
            }
            Item { Layout.fillWidth: true }
            HLThemeSwitch {
                objectName: "themeSwitch"
                checked: window.theme === ThemeState.darkBrelquinTheme
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Change theme")
                onToggled: window.switchTheme(checked)
            }
            HLButton {
                objectName: "settingsButton"
                type: HLButtonType.Regular
                text: qsTr("Settings")
                onClicked: window.openSettings()
            }
            HLButton {
                objectName: "aboutButton"
                type: HLButtonType.Regular
                text: qsTr("About")
                onClicked: window.madeNow(aboutLoader).open()
            }
        }
    }

    // The TLS service's notices, under the pages while there are any; past
    // a part of the window's height they scroll.
    footer: Rectangle {
        objectName: "serviceNoticeArea"
        visible: serviceNotices.count > 0
        color: window.theme.alternatingWindowColor
        implicitHeight: noticeView.height + 16
        Flickable {
            id: noticeView
            objectName: "serviceNoticeView"
            x: 8
            y: 8
            width: parent.width - 16
            height: Math.min(noticeColumn.height, Math.max(window.height * 0.4, 80))
            contentWidth: width
            contentHeight: noticeColumn.height
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { objectName: "serviceNoticeScrollBar" }
            Column {
                id: noticeColumn
                width: noticeView.width - 16
                spacing: 8
                Repeater {
                    model: serviceNotices
                    delegate: RowLayout {
                        objectName: "serviceNotice"
                        width: noticeColumn.width
                        spacing: 8
                        Image {
                            Layout.alignment: Qt.AlignTop
                            source: model.warning ? "qrc:/images/action-warning-circle.svg"
                                                  : "qrc:/images/action-info-circle.svg"
                            sourceSize: Qt.size(20, 20)
                        }
                        // Selectable: the user copies the path it names.
                        TextEdit {
                            objectName: "serviceNoticeText"
                            Layout.fillWidth: true
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.Wrap
                            textFormat: TextEdit.PlainText
                            font: window.font
                            color: window.theme.defaultFontColor
                            selectionColor: window.palette.highlight
                            text: model.notice
                        }
                        Button {
                            objectName: "dismissNoticeButton"
                            Layout.alignment: Qt.AlignTop
                            text: qsTr("Dismiss")
                            onClicked: serviceNotices.remove(index)
                        }
                    }
                }
            }
        }
    }

    function enterPage(index) {
        pages.currentIndex = index
        if (index === 1)
            resourcesLoader.active = true
        if (index === 2) {
            if (certificatesLoader.active && certificatesLoader.item && typeof certificatesLoader.item.enter === "function")
                certificatesLoader.item.enter()
            certificatesLoader.active = true
        }
    }

    StackLayout {
        id: pages
        objectName: "pages"
        anchors.fill: parent
        ProfilesPage {
            id: profilesPage
            controller: window.controller
            profiles: window.profiles
            userCertificates: window.userCertificates
            storages: window.storages
            dialogs: dialogs
            hiddenPartsMade: window.hiddenPartsMade
            chooseFile: function(title, filter) { return window.chooseFile([filter], 1, false) }
            chooseKey: window.chooseKey
            onNotice: window.notify(title, text, icon)
        }
        // From its file on the first visit: its types (the kit's tree and
        // the controls behind it) are read only then, not before the
        // window's first frame.
        Loader {
            id: resourcesLoader
            active: false
            source: "qrc:/Window/ResourcesPage.qml"
            onLoaded: {
                item.resources = Qt.binding(function() { return window.tlsResources })
                item.controller = Qt.binding(function() { return window.controller })
            }
        }
        Loader {
            id: certificatesLoader
            objectName: "certificatesLoader"
            active: false
            source: window.certificatesPageSource
            onLoaded: {
                var props = { controller: window.controller, userModel: window.userCertificates,
                              serverModel: window.asCertificates, rootModel: window.caCertificates,
                              storages: window.storages,
                              screenFitForMouseEntropy: !!window.device && window.device.screenParamsValid,
                              userNeedsRefresh: window.certificatesNeedRefresh,
                              chooseFile: function(title, filter) { return window.chooseFile([filter], 1, false) } }
                for (var key in props)
                    if (item.hasOwnProperty(key))
                        item[key] = props[key]
                if (typeof item.enter === "function")
                    item.enter()
            }
            Connections {
                target: certificatesLoader.item
                ignoreUnknownSignals: true
                function onNotice(title, text) { window.notify(title, text, window.iconInfo) }
                function onRequestWizardWanted() { window.openRequestWizard() }
            }
        }
    }

    ClientDialogs {
        id: dialogs
        windowsMade: window.hiddenPartsMade
        controller: window.controller
        storages: window.storages
        entropy: window.entropy
        initialised: window.initialized
        // The game where the screen and the mode allow it; the file import
        // otherwise (the alert explains why).
        preferInitialEntropyImport: !(window.device && window.device.screenParamsValid
                                      && window.controller && window.controller.biorngEnableMode)
        entropyPauseMs: window.entropyPauseMs
        chooseFile: function() { return window.chooseFile([], 1, false) }
        certificateModel: window.userCertificates
        mainWindow: window
        onNotice: window.notify(title, text, window.iconInfo)
    }

    // The key of a certificate for the profile panel: (certificate row,
    // protocol version, done(key map)).
    property var keyChosen: null
    function chooseKey(certificateRow, protocolVersion, done) {
        var panel = madeNow(keyPanelLoader)
        panel.storages = storages
        panel.certificateIndex = userCertificates.get(certificateRow).index
        panel.protocolVersion = protocolVersion
        keyChosen = done
        panel.open()
    }
    Loader {
        id: keyPanelLoader
        onLoaded: window.followBindings(keyPanelLoader)
        property url file: "qrc:/Certificates/KeyContainerPanel.qml"
        property var bindings: ({})
    }
    Connections {
        target: keyPanelLoader.item
        function onChosen(choice) {
            var done = window.keyChosen
            window.keyChosen = null
            if (done)
                done({ storageType: choice.storageType, deviceId: choice.deviceId, container: choice.container,
                       keyIndex: choice.keyIndex, fqcn: choice.fqcn, keyPath: "", keyPassword: choice.password,
                       pin: choice.pin, storageName: choice.storageName })
        }
        function onNotice(title, text) { window.notify(title, text, window.iconInfo) }
    }

    function openRequestWizard() {
        if (!requestModel) {
            console.warn("RequestModel is not registered: no certificate request can be made")
            return
        }
        var wizard = madeNow(requestWizardLoader)
        if (!wizard.visible)
            wizard.openWizard()
        else
            wizard.raise()
    }
    Loader {
        id: requestWizardLoader
        onLoaded: window.followBindings(requestWizardLoader)
        property url file: "qrc:/Certificates/RequestWizard.qml"
        property var bindings: ({
            model: function() { return window.requestModel },
            storages: function() { return window.storages },
            controller: function() { return window.controller },
            chooseFile: function() { return window.chooseFile }
        })
    }
    Connections {
        target: requestWizardLoader.item
        function onRequestMade(text) { requestResultDialog.tell(qsTr("Certificate request"), text) }
        function onNotice(title, text) { window.notify(title, text, window.iconInfo) }
    }
    MessageDialog { id: requestResultDialog; objectName: "requestResultDialog" }
    // A key bound for a touch-memory identifier waits for one meanwhile.
    Connections {
        target: window.requestModel
        ignoreUnknownSignals: true
        function onShowIButtonRequest(text) {
            iButtonWindow.text = text
            iButtonWindow.show()
        }
        function onCloseIButtonRequest() { iButtonWindow.hide() }
    }

    Loader {
        id: settingsLoader
        onLoaded: window.followBindings(settingsLoader)
        property url file: "qrc:/Settings/SettingsPanel.qml"
        property var bindings: ({
            controller: function() { return window.controller },
            generalSettings: function() { return window.generalSettings },
            tlsSettings: function() { return window.tlsSettings },
            proxySettings: function() { return window.proxySettings },
            chooseFile: function() { return window.chooseFile }
        })
    }

    MessageDialog {
        id: messageDialog
        onClosed: {
            if (window.userActionOnClose) {
                window.userActionOnClose = false
                window.controller.userAction()
            }
            var after = window.afterImport
            window.afterImport = -1
            if (after === 0)
                dialogs.openTestConnectionOffer()
            else if (after > 0 && after !== 3 && window.profiles && window.profiles.count() > 0)
                window.profilesPage.editProfile(window.profiles.count() - 1)
        }
    }
    ConfirmDialog { id: confirmDialog }
    ConfirmDialog { id: connectionQuestion; objectName: "connectionQuestion" }
    ConfirmDialog {
        id: entropyAlert
        objectName: "entropyAlert"
        title: qsTr("Warning")
        heading: qsTr("Warning")
        text: qsTr("The device does not meet the conditions for entropy generation graphical mode")
        yesText: qsTr("Ok")
        noText: qsTr("Exit")
        onYes: {
            var importDialog = dialogs.madeNow().initialEntropyImportDialog
            if (!importDialog.visible)
                importDialog.open()
        }
        onNo: {
            if (dialogs.initialEntropyImportDialog && dialogs.initialEntropyImportDialog.visible)
                dialogs.initialEntropyImportDialog.finish()
            window.controller.entropyCanceled()
            window.quitProgram()
        }
    }
    MessageDialog {
        id: criticalDialog
        objectName: "criticalDialog"
        onClosed: window.quitProgram()
    }
    Loader {
        id: aboutLoader
        active: window.hiddenPartsMade
        sourceComponent: ThemedWindow {
            id: aboutDialog
            objectName: "aboutDialog"
            title: qsTr("About")
            heading: qsTr("Varmonde VQR Client for Linux")
            Label { text: window.controller ? window.controller.appVersion : "" }
            buttons: [ Button { text: qsTr("Close"); onClicked: aboutDialog.finish() } ]
        }
    }
    // The iButton notice: frameless, on top, until the key is presented.
    Window {
        id: iButtonWindow
        objectName: "iButtonWindow"
        property string text: ""
        title: qsTr("Notification")
        width: 500
        height: 160
        flags: Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.Tool
        color: window.theme.defaultWindowColor
        Label {
            anchors.fill: parent
            anchors.margins: 16
            wrapMode: Text.Wrap
            verticalAlignment: Text.AlignVCenter
            horizontalAlignment: Text.AlignHCenter
            color: window.theme.defaultFontColor
            text: iButtonWindow.text
        }
    }
}
