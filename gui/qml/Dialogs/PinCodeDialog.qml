// The PIN of a key storage device, asked for the storage library. The bridge
// sets deviceName and reads inputPass and canceledPin once either signal
// fired; closing the window without confirming is a cancel.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15

ApplicationWindow {
    id: dialog
    objectName: "pinCodeDialog"
    title: qsTr("PIN")
    width: 360
    height: 160
    flags: Qt.Dialog
    modality: Qt.ApplicationModal

    property string deviceName: ""
    property string inputPass: ""
    property bool canceledPin: false
    property bool confirmed: false

    signal setPassOrPINFromDialog(string pass)
    signal quitLoop()

    function confirm() {
        inputPass = pinField.text
        pinField.text = ""
        confirmed = true
        setPassOrPINFromDialog(inputPass)
        close()
    }

    function cancel() {
        canceledPin = true
        inputPass = ""
        pinField.text = ""
        close()
    }

    onVisibleChanged: {
        if (!visible) {
            if (!confirmed)
                canceledPin = true
            quitLoop()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        Label {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: qsTr("Enter the PIN of the key storage \"%1\"").arg(dialog.deviceName)
        }
        TextField {
            id: pinField
            objectName: "pinField"
            Layout.fillWidth: true
            echoMode: TextInput.Password
            focus: true
            onAccepted: dialog.confirm()
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            Button {
                text: qsTr("OK")
                onClicked: dialog.confirm()
            }
            Button {
                text: qsTr("Cancel")
                onClicked: dialog.cancel()
            }
        }
    }
}
