// The settings panel: the controller's own settings ("Common"), the
// general, TLS and proxy settings through their models, and the export and
// import of the whole configuration. "Save" writes what changed and waits,
// with the window alive, for the service to store it: the panel closes once
// every save succeeded, or says why one was refused. A refused TLS or proxy
// tab keeps what the user typed, for another "Save"; the certificates tab
// shows the stored values again. "Cancel" puts the stored values back into
// the form.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "../Window"

ThemedWindow {
    id: panel
    objectName: "settingsPanel"
    width: 760
    height: 600
    title: qsTr("Settings")
    heading: title

    property var controller: null
    property var generalSettings: null
    property var tlsSettings: null
    property var proxySettings: null
    // The file dialog: (filters, mode, save) -> a path or "".
    property var chooseFile: function(filters, mode, save) { return "" }

    readonly property alias tabs: tabs
    readonly property alias autoStartBox: autoStartBox
    readonly property alias minimizeBox: minimizeBox
    readonly property alias autoConnectBox: autoConnectBox
    readonly property alias autoDisconnectBox: autoDisconnectBox
    readonly property alias confirmResetBox: confirmResetBox
    readonly property alias heartbeatBox: heartbeatBox
    readonly property alias exportTypeBox: exportTypeBox
    readonly property alias generalForm: generalForm
    readonly property alias tlsForm: tlsForm
    readonly property alias proxyForm: proxyForm
    readonly property alias messageDialog: messageDialog
    // Saves started by "Save" that have not ended yet, and why the ended
    // ones failed.
    property int pendingSaves: 0
    property var saveErrors: []
    readonly property bool waiting: pendingSaves > 0
    // The last proxy password reset's outcome, shown on the proxy tab.
    property string proxyResetText: ""

    readonly property var generalFields: [
        { key: "certWarningExpirationDays", label: qsTr("Warn about expiring certificates and keys (days before)"),
          kind: "number", min: 0, max: 30, also: ["keysWarningExpirationDays"] },
        { key: "certAskForAdding", label: qsTr("Ask before adding a root certificate of an access server"), kind: "bool" },
        { key: "certCheckAgainstCrl", label: qsTr("Check certificates against revocation lists (CRL)"), kind: "bool" },
        { key: "crlAllowedExpirationDays", label: qsTr("Accept an expired CRL for (days)"), kind: "number", min: 0, max: 30 },
        { key: "crlAutoUpdate", label: qsTr("Download CRLs automatically"), kind: "bool" },
        { key: "crlUpdatePeriod", label: qsTr("CRL download period (hours)"), kind: "number", min: 0, max: 48 }
    ]
    readonly property var tlsFields: [
        { key: "port", label: qsTr("Local port of the TLS service"), kind: "number", min: 1, max: 65535 },
        { key: "protocolVersion", label: qsTr("TLS protocol version"), kind: "choice",
          choices: [[3264, qsTr("TLS 1.0 or TLS 1.2")], [3072, qsTr("TLS 1.2")], [192, qsTr("TLS 1.0")]] },
        { key: "timeoutConnection", label: qsTr("Connection time-out (seconds)"), kind: "number", min: 0, max: 65535 },
        { key: "autoUpdate", label: qsTr("Update the configuration automatically"), kind: "bool" },
        { key: "checkUpdatePeriod", label: qsTr("Configuration update check period (hours)"), kind: "number",
          min: 0, max: 65535 },
        { key: "validateCertificate", label: qsTr("Validate the certificates of the servers"), kind: "bool" },
        { key: "setCipherParams", label: qsTr("Set the cipher parameters"), kind: "bool" },
        { key: "disableMagma", label: qsTr("Disable the Magma cipher"), kind: "bool" },
        { key: "disableGrasshopper", label: qsTr("Disable the Kuznyechik (Grasshopper) cipher"), kind: "bool" },
        { key: "useNontransparentProxy", label: qsTr("Use a non-transparent proxy"), kind: "bool" },
        { key: "tunneledApplications", label: qsTr("Tunnel applications"), kind: "bool" },
        { key: "notifyLaunch", label: qsTr("Notify when the service starts"), kind: "bool" },
        { key: "selfTest", label: qsTr("Self-test at start"), kind: "bool" },
        { key: "simpleMode", label: qsTr("Simple mode"), kind: "bool" },
        { key: "defaultBrowser", label: qsTr("Default browser"), kind: "text" },
        { key: "defaultCertificateSubject", label: qsTr("Default certificate: subject"), kind: "text" },
        { key: "defaultCertificateSerial", label: qsTr("Default certificate: serial number"), kind: "text" }
    ]
    readonly property var proxyFields: [
        { key: "useExternalProxy", label: qsTr("Connect through an external proxy server"), kind: "bool" },
        { key: "proxyAddress", label: qsTr("Proxy server address"), kind: "text" },
        { key: "proxyPort", label: qsTr("Proxy server port"), kind: "number", min: 0, max: 65535 },
        { key: "exceptions", label: qsTr("Do not use the proxy for these addresses (separated by semicolons)"),
          kind: "text" },
        { key: "proxyAuthType", label: qsTr("Authentication"), kind: "choice",
          choices: [[0, qsTr("No authentication")], [1, qsTr("Basic")], [2, qsTr("NTLM")], [3, qsTr("Automatic")],
                    [4, qsTr("Negotiate")]] },
        { key: "useCurrentSessionCredentials", label: qsTr("Use the credentials of the current session"), kind: "bool" },
        { key: "proxyDomain", label: qsTr("Domain"), kind: "text" },
        { key: "proxyLogin", label: qsTr("Login"), kind: "text" },
        { key: "proxyPassword", label: qsTr("Password"), kind: "password" }
    ]

    // The controller's settings that "Common" edits: [property, box].
    readonly property var commonSettings: [
        ["autoStart", autoStartBox], ["minimizeOnStart", minimizeBox], ["autoConnect", autoConnectBox],
        ["autoDisconnect", autoDisconnectBox], ["confirmConnectionReset", confirmResetBox],
        ["isHeartbeatEnabled", heartbeatBox]
    ]

    function openPanel() {
        restore()
        open()
    }
    function restore() {
        for (var i = 0; i < commonSettings.length; ++i)
            commonSettings[i][1].checked = !!controller[commonSettings[i][0]]
        for (var form of [generalForm, tlsForm, proxyForm])
            form.discard()
        proxyResetText = ""
    }
    function save() {
        if (waiting)
            return
        for (var i = 0; i < commonSettings.length; ++i) {
            var key = commonSettings[i][0], value = commonSettings[i][1].checked
            if (!!controller[key] !== value)
                controller[key] = value
        }
        saveErrors = []
        // Counted before any starts: a save may end at once.
        var forms = [generalForm, tlsForm, proxyForm].filter(function(f) { return !!f.model && f.hasEdits })
        pendingSaves = forms.length
        if (forms.length === 0) {
            finish()
            return
        }
        for (var form of forms)
            form.apply()
    }
    // One form's save ended.
    function formSaved(name, ok, error) {
        if (pendingSaves === 0)
            return
        if (!ok)
            saveErrors = saveErrors.concat([name + ": " + error])
        if (--pendingSaves > 0)
            return
        if (saveErrors.length > 0)
            messageDialog.tell(qsTr("The settings were not saved"), saveErrors.join("\n"))
        else
            finish()
    }
    // An imported configuration replaced the files: the tabs show it.
    Connections {
        target: panel.controller
        ignoreUnknownSignals: true
        function onImportSettingsEnd(ok) {
            if (ok)
                for (var form of [panel.generalForm, panel.tlsForm, panel.proxyForm])
                    form.discard()
        }
    }
    function resetProxyPassword() {
        proxyResetText = ""
        proxySettings.resetProxyPassword()
    }
    Connections {
        target: panel.proxySettings
        ignoreUnknownSignals: true
        function onProxyPasswordReset(ok, error) {
            panel.proxyResetText = ok ? qsTr("The saved proxy password was deleted") : error
            if (ok)
                panel.proxyForm.discard()
        }
    }
    function cancel() {
        restore()
        finish()
    }

    // Export types: All, Only AS profiles, Only resources.
    function exportSettings() {
        var path = chooseFile(["*.json"], 0, true)
        if (!path)
            return
        if (!/\.json$/.test(path))
            path += ".json"
        controller.exportSettings(path, exportTypeBox.currentIndex)
    }
    function importSettings() {
        var path = chooseFile(["*.json"], 1, false)
        if (path)
            controller.importSettings(path)
    }

    // Each tab as wide as its text: equal shares cut "Configuration" short.
    TabBar {
        id: tabs
        objectName: "settingsTabs"
        Layout.fillWidth: true
        TabButton { objectName: "commonTab"; text: qsTr("Common"); width: implicitWidth + 24 }
        TabButton { objectName: "certificatesTab"; text: qsTr("Certificates"); width: implicitWidth + 24 }
        TabButton { objectName: "tlsTab"; text: qsTr("TLS"); width: implicitWidth + 24 }
        TabButton { objectName: "proxyTab"; text: qsTr("Proxy"); width: implicitWidth + 24 }
        TabButton { objectName: "configurationTab"; text: qsTr("Configuration"); width: implicitWidth + 24 }
    }
    StackLayout {
        Layout.fillWidth: true
        Layout.preferredHeight: 420
        currentIndex: tabs.currentIndex

        ColumnLayout {
            CheckBox { id: autoStartBox; objectName: "autoStartBox"; text: qsTr("At system start") }
            CheckBox { id: minimizeBox; objectName: "minimizeBox"; text: qsTr("Minimize to system tray at startup") }
            CheckBox {
                id: autoConnectBox
                objectName: "autoConnectBox"
                text: qsTr("Automatic connection to access server with default profile")
            }
            CheckBox { id: autoDisconnectBox; objectName: "autoDisconnectBox"; text: qsTr("Break all connections") }
            CheckBox { id: confirmResetBox; objectName: "confirmResetBox"; text: qsTr("Confirm reset connections") }
            CheckBox { id: heartbeatBox; objectName: "heartbeatBox"; text: qsTr("Display connection quality") }
            Item { Layout.fillHeight: true }
        }
        SettingsModelForm {
            id: generalForm
            objectName: "generalForm"
            model: panel.generalSettings
            fields: panel.generalFields
            onSaved: panel.formSaved(qsTr("Certificates"), ok, error)
        }
        SettingsModelForm {
            id: tlsForm
            objectName: "tlsForm"
            model: panel.tlsSettings
            fields: panel.tlsFields
            onSaved: panel.formSaved(qsTr("TLS"), ok, error)
        }
        ColumnLayout {
            SettingsModelForm {
                id: proxyForm
                objectName: "proxyForm"
                Layout.fillWidth: true
                Layout.fillHeight: true
                model: panel.proxySettings
                fields: panel.proxyFields
                onSaved: panel.formSaved(qsTr("Proxy"), ok, error)
            }
            RowLayout {
                visible: !!panel.proxySettings
                Button {
                    objectName: "resetProxyPasswordButton"
                    text: qsTr("Delete the saved proxy password")
                    enabled: !panel.waiting && !!panel.proxySettings && !panel.proxySettings.saving
                    onClicked: panel.resetProxyPassword()
                }
                Label {
                    objectName: "proxyResetLabel"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: panel.proxyResetText
                }
            }
        }
        ColumnLayout {
            Label { text: qsTr("Exported data") }
            ComboBox {
                id: exportTypeBox
                objectName: "exportTypeBox"
                Layout.preferredWidth: 260
                model: [qsTr("All"), qsTr("Only AS profiles"), qsTr("Only resources")]
            }
            RowLayout {
                Button { objectName: "exportButton"; text: qsTr("Export"); onClicked: panel.exportSettings() }
                Button { objectName: "importButton"; text: qsTr("Import"); onClicked: panel.importSettings() }
            }
            Item { Layout.fillHeight: true }
        }
    }

    RowLayout {
        visible: panel.waiting
        BusyIndicator { objectName: "savingIndicator"; running: panel.waiting; implicitWidth: 24; implicitHeight: 24 }
        Label { objectName: "savingLabel"; text: qsTr("Saving the settings...") }
    }

    MessageDialog { id: messageDialog; objectName: "settingsMessage" }

    buttons: [
        Button { objectName: "saveButton"; text: qsTr("Save"); enabled: !panel.waiting; onClicked: panel.save() },
        Button { objectName: "cancelButton"; text: qsTr("Cancel"); enabled: !panel.waiting; onClicked: panel.cancel() }
    ]
}
