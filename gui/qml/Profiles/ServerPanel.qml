// One access server of the profile being edited: its address, port and
// note. The button is enabled only for an acceptable address and port.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "../Window"

ThemedWindow {
    id: panel
    objectName: "serverPanel"
    title: index < 0 ? qsTr("Adding access server address") : qsTr("Editing the access server address")
    heading: title

    property var profilePanel: null
    readonly property var controller: profilePanel ? profilePanel.controller : null
    // The connection's place in the profile panel's list, -1 for a new one.
    property int index: -1
    readonly property int acceptable: 2

    readonly property alias addressField: addressField
    readonly property alias portField: portField
    readonly property alias noteField: noteField
    readonly property alias okButton: okButton

    readonly property bool addressAcceptable: !!controller && addressField.text !== ""
                                              && controller.validateServerAddress(addressField.text) === acceptable
    readonly property bool portAcceptable: !!controller && portField.text !== ""
                                           && controller.validatePortNumber(portField.text) === acceptable

    function openFor(connectionIndex) {
        index = connectionIndex
        if (connectionIndex >= 0) {
            var c = profilePanel.connections[connectionIndex]
            addressField.text = c.address
            portField.text = c.port
            noteField.text = c.note
        } else {
            addressField.text = ""
            portField.text = profilePanel.transport() === 1 ? "443" : "4433"
            noteField.text = ""
        }
        open()
    }
    function accept() {
        var name = index >= 0 ? profilePanel.connections[index].name : ""
        if (profilePanel.storeConnection(name, addressField.text.trim(), portField.text.trim(), noteField.text))
            finish()
    }

    Label { text: qsTr("Address") }
    TextField {
        id: addressField
        objectName: "addressField"
        Layout.fillWidth: true
        color: panel.addressAcceptable || text === "" ? panel.theme.defaultFontColor : "#DA1E28"
    }
    Label { text: qsTr("Port") }
    TextField {
        id: portField
        objectName: "portField"
        Layout.fillWidth: true
        color: panel.portAcceptable || text === "" ? panel.theme.defaultFontColor : "#DA1E28"
    }
    Label {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font.pixelSize: 11
        text: qsTr("Allowed values range from 1024 to 65535 (except for 6432, 15432 and 18080), as well as 443")
    }
    Label { text: qsTr("Note") }
    TextField {
        id: noteField
        objectName: "noteField"
        Layout.fillWidth: true
    }

    buttons: [
        Button {
            id: okButton
            objectName: "okButton"
            text: panel.index < 0 ? qsTr("Add") : qsTr("Save")
            enabled: panel.addressAcceptable && panel.portAcceptable
            onClicked: panel.accept()
        },
        Button {
            objectName: "cancelButton"
            text: qsTr("Cancel")
            onClicked: panel.finish()
        }
    ]
}
