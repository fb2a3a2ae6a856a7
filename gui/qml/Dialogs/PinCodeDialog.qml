// The PIN of a key storage device, asked for the storage library. The bridge
// sets deviceName and reads inputPass and canceledPin once either signal
// fired; closing the window without confirming is a cancel. A check of the
// PIN reports back through showCheckResult: the reason it was refused, or 0,
// which ends the wait.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15

ApplicationWindow {
    id: dialog
    objectName: "pinCodeDialog"
    title: qsTr("PIN")
    width: 360
    height: 200
    flags: Qt.Dialog
    modality: Qt.ApplicationModal

    property string deviceName: ""
    property string inputPass: ""
    property bool canceledPin: false
    property bool confirmed: false
    // Why the last PIN was refused; empty before any check.
    property string checkMessage: ""

    signal setPassOrPINFromDialog(string pass)
    signal quitLoop()

    function confirm() {
        inputPass = pinField.text
        pinField.text = ""
        confirmed = true
        setPassOrPINFromDialog(inputPass)
        close()
    }

    // -1 wrong PIN, -2 the container cannot be reached, a positive number
    // the minutes the key stays blocked; 0 the PIN was taken.
    function showCheckResult(result) {
        if (result === 0) {
            checkMessage = ""
            confirmed = true
            close()
            return
        }
        confirmed = false
        checkMessage = result === -1 ? qsTr("Wrong password. Please try again.")
                     : result === -2 ? qsTr("Container unavailable. Please check device availability.")
                     : result > 0 ? qsTr("Key has been blocking for %n minute(s).", "", result) : ""
        if (!visible)
            show()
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
            objectName: "promptLabel"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: dialog.deviceName !== "" ? qsTr("Enter the password for the key:")
                                           : qsTr("Please enter pincode to device:")
        }
        Label {
            objectName: "deviceLabel"
            Layout.fillWidth: true
            visible: dialog.deviceName !== ""
            elide: Text.ElideMiddle
            font.bold: true
            text: "\"" + dialog.deviceName + "\""
        }
        TextField {
            id: pinField
            objectName: "pinField"
            Layout.fillWidth: true
            echoMode: TextInput.Password
            placeholderText: qsTr("PASSWORD")
            focus: true
            onAccepted: dialog.confirm()
        }
        Label {
            objectName: "checkLabel"
            Layout.fillWidth: true
            visible: dialog.checkMessage !== ""
            wrapMode: Text.Wrap
            color: "#DA1E28"
            text: dialog.checkMessage
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            Button {
                objectName: "confirmButton"
                text: qsTr("Confirm")
                onClicked: dialog.confirm()
            }
            Button {
                objectName: "cancelButton"
                text: qsTr("Cancel")
                onClicked: dialog.cancel()
            }
        }
    }
}
