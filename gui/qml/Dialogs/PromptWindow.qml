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

    // The `visible` property is set as well as the window shown: a window
    // declared under a main window that was hidden when it was made takes
    // that property's value again whenever the main window's visibility
    // changes, so a prompt opened just before the main window first shows
    // would otherwise vanish unanswered.
    function open() {
        answered = false
        visible = true
        show()
        raise()
        requestActivate()
    }
    function finish() {
        answered = true
        visible = false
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
