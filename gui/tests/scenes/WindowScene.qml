// The client window filled as a user sees it (three profiles, one of them
// connected and the default), over stand-ins of the controller and the
// models, for the window screenshots. show(which, dark) opens one view and
// gives its window.
import QtQuick 2.15
import WindowFakes 1.0
import RequestModel 1.0
import "qrc:/Window"

Item {
    id: scene

    QtObject {
        id: controller
        property int colorTheme: 0
        property int connectionState: 2
        property string currentConnection: "Office"
        property bool autoConnect: true
        property bool autoDisconnect: true
        property bool minimizeOnStart: false
        property bool confirmConnectionReset: true
        property bool autoStart: true
        property bool icBlock: false
        property bool checkCrl: true
        property bool isHeartbeatEnabled: true
        property string statusConnect: "high"
        property bool biorngEnableMode: true
        property bool isConnectBlock: false
        property int ksMode: 0
        property int userActTimeout: 40
        property string appVersion: "1.1.0"
        function applicationTitle() { return "Varmonde VQR Client" }
        function checkEntropySeedValidity() { return 0 }
        function setSeedIntoConnectionRandom() { return true }
        function checkCertKeysOnStart() {}
        function validateServerAddress(text) { return 2 }
        function validatePortNumber(text) { return 2 }
        function dsk_password_policy() { return [6, 1] }
        function getShowSaveLabel() { return false }
    }
    FakeProfilesModel {
        id: profiles
        defaultProfile: "Office"
        rows: [
            { profileName: "Office", status: "Connected", authenticationType: 0, certificate: "Ivanov Ivan",
              keyContainer: "System/0001", keyStorageType: 1, protocol: 1, attemptsCount: 5, versionAs: 4,
              connections: [{ connectionName: "Connection_A1", address: "vpn.example.org", tcpPort: 443,
                              udpPort: 4433, protocol: 1, note: "main" },
                            { connectionName: "Connection_B2", address: "vpn2.example.org", tcpPort: 8443,
                              udpPort: 4433, protocol: 1, note: "reserve" }] },
            { profileName: "Home", status: "Disconnected", authenticationType: 1, login: "ivanov", protocol: 0,
              attemptsCount: 3, versionAs: 5,
              connections: [{ connectionName: "Connection_C3", address: "10.20.30.40", tcpPort: 443,
                              udpPort: 4433, protocol: 0, note: "" }] },
            { profileName: "Laboratory", status: "Disconnected", authenticationType: 0, certificate: "",
              keyContainer: "", protocol: 1, attemptsCount: 5, versionAs: 4, connections: [] },
        ]
    }
    QtObject {
        id: certificates
        property bool check_on_crl: true
        function count() { return 2 }
        function getCertSubjectCN(row) { return ["Ivanov Ivan", "Operator 7"][row] }
        function getCertIndexBySubjectCN(name) { return name === "Ivanov Ivan" ? 0 : name === "Operator 7" ? 1 : -1 }
        function getKeyNameForCert(row) { return "System/0001" }
        function get(row) { return { index: "000" + row } }
        function refresh() { return 0 }
    }
    QtObject {
        id: general
        property int certWarningExpirationDays: 30
        property int keysWarningExpirationDays: 30
        property bool certAskForAdding: true
        property bool certCheckAgainstCrl: true
        property int crlAllowedExpirationDays: 0
        property bool crlAutoUpdate: true
        property int crlUpdatePeriod: 24
        property bool readOnly: false
        property bool saving: false
        signal saveFinished(bool ok, string error)
        function refresh() {}
        function save() { saveFinished(true, "") }
    }
    QtObject {
        id: proxy
        property bool useExternalProxy: true
        property string proxyAddress: "proxy.example.org"
        property int proxyPort: 3128
        property string exceptions: "*.example.org;10.0.0.0/8"
        property int proxyAuthType: 2
        property bool useCurrentSessionCredentials: false
        property string proxyDomain: "EXAMPLE"
        property string proxyLogin: "ivanov"
        property string proxyPassword: ""
        property bool saving: false
        signal saveFinished(bool ok, string error)
        signal proxyPasswordReset(bool ok, string error)
        function refresh() {}
        function save() { saveFinished(true, "") }
        function resetProxyPassword() { proxyPasswordReset(true, "") }
    }

    ClientWindow {
        id: window
        controller: controller
        profiles: profiles
        userCertificates: certificates
        generalSettings: general
        proxySettings: proxy
        requestModel: RequestModel {}
        device: ({ dp: 1, screenParamsValid: true })
        quitProgram: function() {}
        width: 1100
        height: 640
    }
    property var integrity: null

    function show(which, dark) {
        window.applyTheme(dark)
        if (!window.initialized)
            window.start()
        window.showNormal()
        if (which === "profiles") {
            window.profilesPage.selectedRow = 1
            return window
        }
        if (which === "resources") {
            pageBar().currentIndex = 1
            return window
        }
        if (which === "profilePanel") {
            window.profilesPage.profilePanel.openFor(0)
            return window.profilesPage.profilePanel
        }
        if (which === "settings" || which === "settingsCertificates" || which === "settingsProxy") {
            window.settingsPanel.openPanel()
            window.settingsPanel.tabs.currentIndex = which === "settingsCertificates" ? 1
                                                   : which === "settingsProxy" ? 3 : 0
            return window.settingsPanel
        }
        if (which === "requestWizard" || which === "requestSubject") {
            var wizard = window.requestWizard
            window.openRequestWizard()
            if (which === "requestSubject") {
                wizard.kindBox.currentIndex = 1
                wizard.next()
                var values = { surname: "Петров", givenName: "Иван", organizationName: "ООО Ромашка",
                               snils: "11223344595", email: "ivan.petrov@example.ru" }
                for (var name in values)
                    wizard.setSubjectValue(name, values[name])
                wizard.showSubject()
            }
            return wizard
        }
        if (which === "integrity") {
            if (!integrity)
                integrity = Qt.createComponent("qrc:/ICAttention.qml").createObject(null, { quitProgram: function() {} })
            integrity.show()
            return integrity
        }
        return null
    }
    // The tray icon the window names for a state of the controller.
    function trayIconFor(state, quality, heartbeat, icBlock, checkCrl) {
        controller.connectionState = state
        controller.statusConnect = quality
        controller.isHeartbeatEnabled = heartbeat
        controller.icBlock = icBlock
        controller.checkCrl = checkCrl
        return window.iconName()
    }

    // The tool bar's page switch, as a click on it changes it.
    function pageBar() {
        var row = window.header.contentChildren[0]
        for (var i = 0; i < row.children.length; ++i)
            if (row.children[i].objectName === "pageBar")
                return row.children[i]
        return null
    }
    function hide(which) {
        if (which === "resources")
            pageBar().currentIndex = 0
        else if (which === "profilePanel")
            window.profilesPage.profilePanel.closePanel()
        else if (which === "settings" || which === "settingsCertificates" || which === "settingsProxy")
            window.settingsPanel.finish()
        else if (which === "requestWizard" || which === "requestSubject")
            window.requestWizard.cancel()
        else if (which === "integrity" && integrity)
            integrity.hide()
    }
}
