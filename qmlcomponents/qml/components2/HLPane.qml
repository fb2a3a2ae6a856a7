import QtQuick 2.15
import QtQuick.Templates 2.15 as T
import hlcomponents 2.0

// A plain surface in the window colour with the kit's padding.
T.Pane {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property int size: SizeState.currentSize
    property color backgroundColor: currentTheme ? currentTheme.defaultWindowColor : "#FFFFFF"

    padding: SizeState.dimen(size, 16)
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset, contentHeight + topPadding + bottomPadding)

    background: Rectangle {
        color: root.backgroundColor
    }
}
