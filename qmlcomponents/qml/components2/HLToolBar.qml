import QtQuick 2.15
import QtQuick.Templates 2.15 as T
import hlcomponents 2.0

// A bar for toolbar buttons, with an optional line along its bottom.
T.ToolBar {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property int size: SizeState.currentSize
    property bool bottomBorder: false
    readonly property alias backgroundItem: background
    readonly property alias bottomBorderItem: border

    function dimen(value) { return SizeState.dimen(size, value) }
    function token(name, fallback) { return currentTheme ? currentTheme[name] : fallback }

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset, contentHeight + topPadding + bottomPadding)

    background: Rectangle {
        id: background
        implicitHeight: root.dimen(root.token("toolbarHeight", 48))
        color: root.token("toolbarBgColor", "#FFFFFF")
        Rectangle {
            id: border
            visible: root.bottomBorder
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: root.dimen(root.token("toolbarBorderWidth", 1))
            color: root.token("toolbarBorderColor", "#8D8D8D")
        }
    }
}
