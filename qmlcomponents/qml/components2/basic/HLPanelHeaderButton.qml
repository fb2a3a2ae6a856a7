import QtQuick 2.15
import QtQuick.Templates 2.15 as T
import hlcomponents 2.0

// A 32-pixel icon button of a panel header.
T.AbstractButton {
    id: root

    property int size: SizeState.currentSize
    property alias iconName: icon.name
    property alias iconPixelSize: icon.pixelSize
    readonly property alias iconItem: icon
    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme

    focusPolicy: Qt.TabFocus
    hoverEnabled: true
    implicitWidth: SizeState.dimen(size, 32)
    implicitHeight: implicitWidth

    background: Rectangle {
        color: root.down ? (root.currentTheme ? root.currentTheme.tBtnPressedBg : "#E0E0E0")
             : root.hovered ? (root.currentTheme ? root.currentTheme.tBtnHoverBg : "#F0F0F0")
             : "transparent"
        border.width: root.visualFocus ? SizeState.dimen(root.size, 2) : 0
        border.color: root.currentTheme ? root.currentTheme.tBtnFocused : "#02AB3C"
    }
    contentItem: Item {
        HLIcon {
            id: icon
            anchors.centerIn: parent
            size: root.size
        }
    }
}
