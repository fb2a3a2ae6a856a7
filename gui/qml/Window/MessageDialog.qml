// A message with one "Close" button. Closing it, by the button or by the
// window's own close, calls closed() once.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

ThemedWindow {
    id: dialog
    objectName: "messageDialog"

    property string text: ""

    signal closed()

    onDismissed: closed()

    // Shows `text` under `title`; a message already open is replaced.
    function tell(title, text) {
        if (visible)
            finish()
        dialog.title = title
        dialog.heading = title
        dialog.text = text
        open()
    }

    Label {
        objectName: "messageText"
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: dialog.text
    }

    buttons: [
        Button {
            objectName: "closeButton"
            text: qsTr("Close")
            onClicked: { dialog.finish(); dialog.closed() }
        }
    ]
}
