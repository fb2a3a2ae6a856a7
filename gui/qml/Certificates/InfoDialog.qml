// A message with one "Close" button: the models' errors and results, and
// the page's own refusals.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "../Dialogs"

PromptWindow {
    id: dialog
    objectName: "infoDialog"

    property string text: ""

    function tell(title, text) {
        dialog.title = title
        dialog.heading = title
        dialog.text = text
        open()
    }

    Label {
        objectName: "infoText"
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: dialog.text
    }

    buttons: [
        Button {
            objectName: "okButton"
            text: qsTr("Close")
            onClicked: dialog.finish()
        }
    ]
}
