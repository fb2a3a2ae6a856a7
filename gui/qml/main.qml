// The GUI client's main window as the client program loads it: the real
// controller, models and tray handed to the window, and the start-up
// sequence run once the window is complete.
import QtQuick 2.15
import QmlExecutor 1.0
import ProfilesModel 1.0
import CertificateModel 1.0
import StoragesModel 1.0
import "Window"

ClientWindow {
    id: root

    // The window's first frame does not wait for the parts hidden at start.
    deferHiddenParts: true
    controller: Executor
    tray: typeof systemTray === "undefined" ? null : systemTray
    trayAvailable: Executor.isSystemTrayAvailable()
    profiles: ProfilesModel {}
    userCertificates: CertificateModel { type: 0; check_on_crl: Executor.checkCrl }
    asCertificates: CertificateModel { type: 1; check_on_crl: Executor.checkCrl }
    caCertificates: CertificateModel { type: 2; check_on_crl: Executor.checkCrl }
    storages: StoragesModel { importedKeys: false }
    entropy: optional("EntropyModel", "EntropyModel {}")
    device: optional("MyDevice", "MyDevice {}")
    tlsResources: optional("TlsResourcesModel", "TlsResourcesModel {}")
    generalSettings: optional("GeneralSettingsModel", "GeneralSettingsModel {}")
    tlsSettings: optional("TlsSettingsModel", "TlsSettingsModel {}")
    proxySettings: optional("ProxySettingsModel", "ProxySettingsModel {}")
    requestModel: optional("RequestModel", "RequestModel {}")

    // A model of a module that the program may not register: null then.
    function optional(module, body) {
        try {
            return Qt.createQmlObject("import " + module + " 1.0\n" + body, root, module)
        } catch (e) {
            console.warn(module, "is not registered; its part of the window stays empty")
            return null
        }
    }

    Component.onCompleted: start()
}
