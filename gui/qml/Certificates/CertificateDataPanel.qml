// "Certificate data": the fields of one certificate (the model's get(row)).
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "../Dialogs"

PromptWindow {
    id: panel
    objectName: "certificateDataPanel"
    title: qsTr("Certificate data")
    heading: qsTr("Certificate data")
    width: 560

    // {subject, issuer, from, to, status, serialNumber}
    property var data: ({})

    function showData(data) {
        panel.data = data || {}
        open()
    }

    GridLayout {
        Layout.fillWidth: true
        columns: 2
        columnSpacing: 8
        Label { text: qsTr("Subject: ") }
        Label { objectName: "subjectText"; Layout.fillWidth: true; wrapMode: Text.WrapAnywhere; text: panel.data.subject || "" }
        Label { text: qsTr("Serial number: ") }
        Label { objectName: "serialText"; Layout.fillWidth: true; wrapMode: Text.WrapAnywhere; text: panel.data.serialNumber || "" }
        Label { text: qsTr("Issuer: ") }
        Label { objectName: "issuerText"; Layout.fillWidth: true; wrapMode: Text.WrapAnywhere; text: panel.data.issuer || "" }
        Label { text: qsTr("Period: ") }
        Label {
            objectName: "periodText"
            Layout.fillWidth: true
            text: (panel.data.from || "") + " - " + (panel.data.to || "")
        }
        Label { text: qsTr("Status: ") }
        Label { objectName: "statusText"; Layout.fillWidth: true; wrapMode: Text.Wrap; text: panel.data.status || "" }
    }

    buttons: [
        Button {
            objectName: "okButton"
            text: qsTr("Close")
            onClicked: panel.finish()
        }
    ]
}
