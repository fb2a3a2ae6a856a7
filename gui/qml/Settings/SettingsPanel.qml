// The settings panel: the controller's own settings ("Common"), the
// general, TLS and proxy settings through their models, and the export and
// import of the whole configuration. "Save" writes what changed; "Cancel"
// puts the controller's values back into the form.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "../Window"

ThemedWindow {
    id: panel
    objectName: "settingsPanel"
    width: 620
    height: 520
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
    }
    function save() {
        for (var i = 0; i < commonSettings.length; ++i) {
            var key = commonSettings[i][0], value = commonSettings[i][1].checked
            if (!!controller[key] !== value)
                controller[key] = value
        }
        for (var form of [generalForm, tlsForm, proxyForm])
            form.apply()
        finish()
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
        TabButton { text: qsTr("Common"); width: implicitWidth + 24 }
        TabButton { text: qsTr("Certificates"); width: implicitWidth + 24 }
        TabButton { text: qsTr("TLS"); width: implicitWidth + 24 }
        TabButton { text: qsTr("Proxy"); width: implicitWidth + 24 }
        TabButton { text: qsTr("Configuration"); width: implicitWidth + 24 }
    }
    StackLayout {
        Layout.fillWidth: true
        Layout.preferredHeight: 320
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
        SettingsModelForm { id: generalForm; model: panel.generalSettings }
        SettingsModelForm { id: tlsForm; model: panel.tlsSettings }
        SettingsModelForm { id: proxyForm; model: panel.proxySettings }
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

    buttons: [
        Button { objectName: "saveButton"; text: qsTr("Save"); onClicked: panel.save() },
        Button { objectName: "cancelButton"; text: qsTr("Cancel"); onClicked: panel.cancel() }
    ]
}
