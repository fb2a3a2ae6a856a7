// The resource panel of the resources page: a proxy or tunnel resource of
// the TLS service, new or edited. A resource that came with an access
// server's configuration is shown read-only: the server owns it. "Save" is
// enabled once the name, the address and valid ports are filled.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "../Window"

ThemedWindow {
    id: panel
    objectName: "tlsResourcePanel"
    width: 520

    property bool editing: false
    property bool readOnly: false
    readonly property int proxyType: 1
    readonly property int tunnelType: 2
    readonly property bool portsValid: validPort(remotePortField.text) && validPort(localPortField.text)

    // The values entered, as the model reads them.
    signal saveRequested(var params)

    function validPort(text) {
        var n = Number(text)
        return /^[0-9]+$/.test(text) && n >= 0 && n <= 65535
    }
    function openFor(item, readOnlyItem) {
        editing = !!item
        readOnly = !!readOnlyItem
        title = readOnly ? qsTr("Resource") : editing ? qsTr("Edit resource") : qsTr("Add resource")
        heading = title
        nameField.text = editing ? item.name : ""
        hostField.text = editing ? item.host : ""
        remotePortField.text = editing ? String(item.remotePort) : "443"
        localPortField.text = editing ? String(item.localPort) : "0"
        descriptionField.text = editing && item.description ? item.description : ""
        typeBox.currentIndex = editing && item.type === tunnelType ? 1 : 0
        startPageBox.checked = editing && !!item.hasStartPage
        favoriteBox.checked = editing && !!item.isFavorite
        open()
        nameField.forceActiveFocus()
    }

    GridLayout {
        Layout.fillWidth: true
        columns: 2
        enabled: !panel.readOnly
        Label { text: qsTr("Name") }
        TextField { id: nameField; objectName: "resourceNameField"; Layout.fillWidth: true; selectByMouse: true }
        Label { text: qsTr("Type") }
        ComboBox {
            id: typeBox
            objectName: "resourceTypeBox"
            Layout.fillWidth: true
            enabled: !panel.editing
            model: [qsTr("Proxy"), qsTr("Tunnel")]
        }
        Label { text: qsTr("Address") }
        TextField { id: hostField; objectName: "resourceHostField"; Layout.fillWidth: true; selectByMouse: true }
        Label { text: qsTr("Port") }
        TextField {
            id: remotePortField
            objectName: "resourceRemotePortField"
            Layout.fillWidth: true
            validator: IntValidator { bottom: 0; top: 65535 }
        }
        Label { text: qsTr("Local port") }
        TextField {
            id: localPortField
            objectName: "resourceLocalPortField"
            Layout.fillWidth: true
            validator: IntValidator { bottom: 0; top: 65535 }
        }
        Label { text: qsTr("Description") }
        TextField { id: descriptionField; objectName: "resourceDescriptionField"; Layout.fillWidth: true }
        Item { width: 1 }
        CheckBox { id: startPageBox; objectName: "resourceStartPageBox"; text: qsTr("Start page") }
        Item { width: 1 }
        CheckBox {
            id: favoriteBox
            objectName: "resourceFavoriteBox"
            text: qsTr("Favourite (shown in the tray menu)")
            enabled: typeBox.currentIndex === 0
        }
    }
    Label {
        visible: panel.readOnly
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: qsTr("This resource comes with the configuration of its access server and cannot be changed here.")
    }

    buttons: [
        Button {
            objectName: "okButton"
            text: qsTr("Save")
            visible: !panel.readOnly
            enabled: nameField.text.trim() !== "" && hostField.text.trim() !== "" && panel.portsValid
            onClicked: panel.saveRequested({
                name: nameField.text.trim(), host: hostField.text.trim(),
                remotePort: remotePortField.text, localPort: localPortField.text,
                type: typeBox.currentIndex === 1 ? panel.tunnelType : panel.proxyType,
                description: descriptionField.text, hasStartPage: startPageBox.checked,
                isFavorite: typeBox.currentIndex === 0 && favoriteBox.checked })
        },
        Button {
            objectName: "cancelButton"
            text: panel.readOnly ? qsTr("Close") : qsTr("Cancel")
            onClicked: panel.finish()
        }
    ]
}
