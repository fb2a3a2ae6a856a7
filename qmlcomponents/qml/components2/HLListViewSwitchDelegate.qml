import QtQuick 2.15
import hlcomponents 2.0
import "basic"

// A list row with a switch at its end; a click anywhere on the row flips it.
HLListViewDelegate {
    id: root

    property alias checked: toggle.checked
    property bool positionViewAtFocused: true
    readonly property alias switchItem: toggle

    onClicked: toggle.toggle()
    onActiveFocusChanged: if (activeFocus && positionViewAtFocused && ListView.view) ListView.view.positionViewAtIndex(index, ListView.Contain)

    contentItem: Item {
        implicitHeight: Math.max(label.implicitHeight, toggle.implicitHeight)
        Text {
            id: label
            anchors.left: parent.left
            anchors.right: toggle.left
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            elide: Text.ElideRight
            color: root.token("listTextDelTextDefaultColor", "#000000")
            font.family: root.token("defaultFontName", "")
            font.pixelSize: root.dimen(14)
        }
        HLSwitch {
            id: toggle
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            size: root.size
        }
    }
}
