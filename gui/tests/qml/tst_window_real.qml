import QtQuick 2.15
import QtTest 1.2
import QmlExecutor 1.0
import GeneralSettingsModel 1.0
import ProxySettingsModel 1.0
import TlsSettingsModel 1.0
import WindowFakes 1.0
import "qrc:/Window"

// The client window over the real controller ("Executor") and the real
// settings models, with the engine's signals raised as its worker raises
// them: the reply types the services send are routed as they should be, a
// failed connect leaves its text in the window, the link quality is shown
// only once known, and the settings panel's saves and the proxy password
// reset report what the (absent) configuration service made of them while
// the panel stays usable.
TestCase {
    id: testCase
    name: "WindowOverTheRealController"
    when: windowShown

    Component {
        id: trayComponent
        QtObject {
            property var messages: []
            function showMessage(title, text, type) { messages.push([title, text, type]) }
            function updateDefaultActionText(text) {}
            function updateToolTip(text) {}
            function updateTrayIcon(path) {}
            function updateConnections(model) {}
        }
    }
    Component { id: profilesComponent; FakeProfilesModel {} }
    Component { id: generalComponent; GeneralSettingsModel {} }
    Component { id: proxyComponent; ProxySettingsModel {} }
    Component { id: tlsComponent; TlsSettingsModel {} }
    Component {
        id: windowComponent
        ClientWindow { quitProgram: function() {} }
    }

    property var tray

    function makeWindow(properties) {
        tray = createTemporaryObject(trayComponent, testCase)
        var profiles = createTemporaryObject(profilesComponent, testCase)
        profiles.rows = [{ profileName: "office", status: "Valid", authenticationType: 1, login: "u",
                           connections: [{ connectionName: "c", address: "10.0.0.1" }] }]
        var args = { controller: Executor, tray: tray, profiles: profiles, device: { dp: 1, screenParamsValid: true } }
        for (var key in properties)
            args[key] = properties[key]
        var window = createTemporaryObject(windowComponent, testCase, args)
        verify(window !== null)
        return window
    }

    function test_trayStandInHasWhatTheTrayHas() {
        compare(Engine.mismatches(createTemporaryObject(trayComponent, testCase), "SystemTray", ["messages"]), [])
    }

    // The engine's reply types as the services send them.
    function test_replyTypesRouted_data() {
        return [
            { tag: "error: a failed connect", type: -1, text: "Incorrect password", title: "Error", icon: 2,
              onPage: true },
            { tag: "success", type: 0, text: "Connected to the server", title: "Information", icon: 0 },
            { tag: "warning", type: 1, text: "The certificate expires soon", title: "Warning", icon: 2 },
            { tag: "information", type: 6, text: "Profile saved", title: "Information", icon: 1 },
            { tag: "connection information", type: 9, text: "Handshake with the server", title: "Connecting state",
              icon: 1 },
        ]
    }
    function test_replyTypesRouted(data) {
        Engine.changeConnectState(0)
        var window = makeWindow()
        Engine.changeConnectMessage(data.text, data.type)
        compare(tray.messages, [[data.title, data.text, data.icon]])
        var label = findChild(window.profilesPage, "connectErrorLabel")
        compare(label.visible, !!data.onPage)
        if (data.onPage) {
            compare(label.text, data.text)
            // The next connect starts afresh.
            Engine.changeConnectState(1)
            verify(!label.visible)
            Engine.changeConnectState(0)
        }
    }

    function test_tlsServiceResultsRouted_data() {
        return [ { tag: "TLS success", type: 32, icon: 1 }, { tag: "TLS error", type: 33, icon: 2 } ]
    }
    function test_tlsServiceResultsRouted(data) {
        makeWindow()
        Engine.tlsCommandStatusNotify("Resource list updated", data.type)
        compare(tray.messages, [["TLS service", "Resource list updated", data.icon]])
    }

    // The TLS service's notices stay in the window, besides the pop-up,
    // until dismissed: one told again shows once, at the end; past the
    // bound the news of ports served again goes before a warning; the
    // answer to a resource download is not kept.
    function test_serviceNoticesKeptUntilDismissed() {
        var window = makeWindow()
        var notices = window.serviceNotices
        compare(notices.count, 0)
        Engine.tlsCommandStatusNotify("a new local root", 33)
        Engine.tlsCommandStatusNotify("Resource list updated", 39)
        compare(notices.count, 1)
        compare(tray.messages.length, 2)
        for (var i = 0; i < window.maxServiceNotices + 5; ++i)
            Engine.tlsCommandStatusNotify("port " + i + " served again", 32)
        compare(notices.count, window.maxServiceNotices)
        compare(notices.get(0).notice, "a new local root")
        verify(notices.get(0).warning)
        verify(!notices.get(1).warning)
        compare(notices.get(1).notice, "port 6 served again")
        Engine.tlsCommandStatusNotify("a new local root", 33)
        compare(notices.count, window.maxServiceNotices)
        compare(notices.get(notices.count - 1).notice, "a new local root")
        compare(notices.get(0).notice, "port 6 served again")
        var area = window.footer
        compare(area.objectName, "serviceNoticeArea")
        verify(area.visible)
        notices.clear()
        verify(!area.visible)
    }

    // A fresh connection has no quality mark until its first heartbeat: the
    // tray shows the plain connected icon, not "low".
    function test_qualityShownOnlyOnceKnown() {
        Engine.changeConnectState(0)
        var window = makeWindow()
        var wasEnabled = Executor.isHeartbeatEnabled
        Executor.isHeartbeatEnabled = true
        Engine.changeConnectState(2)
        verify(!window.profilesPage.qualityKnown)
        compare(window.trayIconName.indexOf("_low"), -1, window.trayIconName)
        Engine.changeHeartbeat(2)
        verify(window.profilesPage.qualityKnown)
        verify(window.trayIconName.indexOf("vqr_con_medium") >= 0, window.trayIconName)
        Engine.changeConnectState(0)
        verify(!window.profilesPage.qualityKnown)
        Executor.isHeartbeatEnabled = wasEnabled
    }

    // Save with no configuration service: the save runs off the window's
    // thread, the panel says why it failed and shows the stored value again.
    function test_refusedSaveRevertsAndSaysWhy() {
        var general = createTemporaryObject(generalComponent, testCase)
        var window = makeWindow({ generalSettings: general })
        var panel = window.settingsPanel
        panel.openPanel()
        var stored = general.crlUpdatePeriod
        var field = findChild(panel.generalForm, "crlUpdatePeriodField")
        verify(field !== null)
        panel.generalForm.edit("crlUpdatePeriod", stored === 5 ? 6 : 5)
        findChild(panel.contentItem, "saveButton").clicked()
        var message = panel.messageDialog
        tryVerify(function() { return message.visible }, 20000)
        verify(message.text.indexOf("Certificates: ") === 0, message.text)
        verify(panel.visible, "the panel stays open for another try")
        compare(general.crlUpdatePeriod, stored)
        compare(field.text, String(stored))
        message.finish()
        panel.cancel()
    }

    // The user's typing into a field of a settings tab, key by key.
    function typeInto(field, text) {
        mouseClick(field)
        field.selectAll()
        keyClick(Qt.Key_Delete)
        for (var i = 0; i < text.length; ++i)
            keyClick(text[i])
        compare(field.text, text)
    }

    // A refused TLS or proxy save: the panel says why and stays open, the
    // tab still shows what the user typed (the model kept it), and "Save"
    // tries it again; "Cancel" then brings back the stored values.
    function test_refusedSaveKeepsWhatWasTyped_data() {
        return [
            { tag: "TLS", tab: 2, form: "tlsForm", field: "timeoutConnection", typed: "4321", settings: "tlsSettings",
              component: tlsComponent },
            { tag: "Proxy", tab: 3, form: "proxyForm", field: "proxyAddress", typed: "typed.proxy.lan",
              settings: "proxySettings", component: proxyComponent },
        ]
    }
    function test_refusedSaveKeepsWhatWasTyped(data) {
        var model = createTemporaryObject(data.component, testCase)
        var properties = {}
        properties[data.settings] = model
        var window = makeWindow(properties)
        var panel = window.settingsPanel
        panel.openPanel()
        panel.tabs.currentIndex = data.tab
        var stored = String(model[data.field])
        verify(stored !== data.typed)
        var field = findChild(panel[data.form], data.field + "Field")
        verify(field !== null)
        waitForRendering(field)
        typeInto(field, data.typed)
        var message = panel.messageDialog
        for (var attempt = 0; attempt < 2; ++attempt) {
            mouseClick(findChild(panel.contentItem, "saveButton"))
            tryVerify(function() { return message.visible }, 20000)
            verify(message.text.indexOf(data.tag + ": ") === 0, message.text)
            verify(message.text.length > data.tag.length + 2, "and why: " + message.text)
            verify(panel.visible, "the panel stays open for another try")
            compare(String(model[data.field]), data.typed)
            compare(field.text, data.typed)
            verify(panel[data.form].hasEdits, "another \"Save\" sends it again")
            message.finish()
            tryVerify(function() { return !panel.waiting }, 20000)
        }
        mouseClick(findChild(panel.contentItem, "cancelButton"))
        compare(String(model[data.field]), stored)
        panel.openPanel()
        panel.tabs.currentIndex = data.tab
        field = findChild(panel[data.form], data.field + "Field")
        tryCompare(field, "text", stored)
        panel.cancel()
    }

    function test_proxyPasswordResetSaysWhyItFailed() {
        var proxy = createTemporaryObject(proxyComponent, testCase)
        var window = makeWindow({ proxySettings: proxy })
        var panel = window.settingsPanel
        panel.openPanel()
        panel.tabs.currentIndex = 3
        var button = findChild(panel.contentItem, "resetProxyPasswordButton")
        verify(button !== null && button.visible)
        button.clicked()
        var label = findChild(panel.contentItem, "proxyResetLabel")
        tryVerify(function() { return label.text !== "" }, 20000)
        verify(label.text !== "The saved proxy password was deleted", label.text)
        panel.cancel()
    }

    // Protocol version and authentication by name.
    function test_enumerationsShownByName() {
        var tls = createTemporaryObject(tlsComponent, testCase)
        var proxy = createTemporaryObject(proxyComponent, testCase)
        var window = makeWindow({ tlsSettings: tls, proxySettings: proxy })
        var panel = window.settingsPanel
        panel.openPanel()
        var version = findChild(panel.tlsForm, "protocolVersionField")
        verify(version !== null)
        compare(version.currentText, tls.protocolVersion === 3264 ? "TLS 1.0 or TLS 1.2"
                                   : tls.protocolVersion === 3072 ? "TLS 1.2" : "TLS 1.0")
        var auth = findChild(panel.proxyForm, "proxyAuthTypeField")
        verify(auth !== null)
        verify(["No authentication", "Basic", "NTLM", "Automatic", "Negotiate"].indexOf(auth.currentText) >= 0,
               auth.currentText)
        compare(findChild(panel.tlsForm, "disableGrasshopperLabel").text, "Disable the Kuznyechik (Grasshopper) cipher")
        panel.cancel()
    }
}
