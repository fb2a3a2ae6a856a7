// The access server panel of the resources page: the name and address of a
// server of the TLS service, new or edited. "Save" is enabled once both are
// filled; the page decides what the model's answer means.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "../Window"

ThemedWindow {
    id: panel
    objectName: "tlsServerPanel"
    width: 460

    // Whether the panel edits a server (otherwise it adds one).
    property bool editing: false
    readonly property alias nameField: nameField
    readonly property alias hostField: hostField

    // The values entered: { name, host }.
    signal saveRequested(var params)

    function openFor(item) {
        editing = !!item
        title = editing ? qsTr("Edit access server") : qsTr("Add access server")
        heading = title
        nameField.text = editing ? item.name : ""
        hostField.text = editing ? item.host : ""
        open()
        nameField.forceActiveFocus()
    }

    Label { text: qsTr("Name") }
    TextField { id: nameField; objectName: "serverNameField"; Layout.fillWidth: true; selectByMouse: true }
    Label { text: qsTr("Address") }
    TextField {
        id: hostField
        objectName: "serverHostField"
        Layout.fillWidth: true
        selectByMouse: true
        placeholderText: qsTr("Host name or IP address")
    }

    buttons: [
        Button {
            objectName: "okButton"
            text: qsTr("Save")
            enabled: nameField.text.trim() !== "" && hostField.text.trim() !== ""
            onClicked: panel.saveRequested({ name: nameField.text.trim(), host: hostField.text.trim() })
        },
        Button { objectName: "cancelButton"; text: qsTr("Cancel"); onClicked: panel.finish() }
    ]
}
