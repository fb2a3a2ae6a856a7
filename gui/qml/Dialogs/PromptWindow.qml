// The frame of the client's prompt windows: a heading over the content and
// a row of buttons. A window that hides without an answer calls
// dismissed(), so that no question is left waiting.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15

ApplicationWindow {
    id: frame
    property string heading: ""
    default property alias content: body.data
    property alias buttons: buttonRow.data
    // Set by the dialog when it answered; cleared on every opening.
    property bool answered: false

    signal dismissed()

    // The height the content asks for; the window follows it.
    readonly property int contentHeight: Math.max(160, layout.implicitHeight + 24)

    width: 420
    height: contentHeight
    flags: Qt.Dialog
    modality: Qt.ApplicationModal

    function open() {
        answered = false
        show()
        raise()
        requestActivate()
    }
    function finish() {
        answered = true
        hide()
    }

    onVisibleChanged: {
        if (!visible && !answered) {
            answered = true
            dismissed()
        }
    }

    ColumnLayout {
        id: layout
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8
        Label {
            objectName: "heading"
            Layout.fillWidth: true
            visible: text.length > 0
            text: frame.heading
            font.bold: true
            font.pixelSize: 16
            wrapMode: Text.Wrap
        }
        ColumnLayout {
            id: body
            Layout.fillWidth: true
            spacing: 6
        }
        Item { Layout.fillHeight: true }
        RowLayout {
            id: buttonRow
            Layout.alignment: Qt.AlignRight
        }
    }
}
