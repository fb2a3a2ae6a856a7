import QtQuick 2.15
import QtQuick.Templates 2.15 as T
import hlcomponents 2.0

// A thin line between groups of toolbar buttons.
T.ToolSeparator {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property int size: SizeState.currentSize
    property color color: currentTheme ? currentTheme.toolSeparatorColor : "#E0E0E0"
    readonly property alias lineItem: line

    function dimen(value) { return SizeState.dimen(size, value) }
    function token(name, fallback) { return currentTheme ? currentTheme[name] : fallback }

    // Six pixels to the sides, two above and below.
    leftPadding: dimen(token("toolSeparatorSidePadding", 6))
    rightPadding: leftPadding
    topPadding: dimen(token("toolSeparatorVerticalPadding", 2))
    bottomPadding: topPadding
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset, implicitContentHeight + topPadding + bottomPadding)

    contentItem: Rectangle {
        id: line
        implicitWidth: root.vertical ? root.dimen(root.token("toolSeparatorSize", 1)) : root.dimen(root.token("toolSeparatorLength", 30))
        implicitHeight: root.vertical ? root.dimen(root.token("toolSeparatorLength", 30)) : root.dimen(root.token("toolSeparatorSize", 1))
        color: root.color
    }
}
