import QtQuick 2.15
import QtQuick.Templates 2.15 as T
import hlcomponents 2.0

// The steps of a process side by side, as HLProgressIndicatorItems.
T.TabBar {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property int size: SizeState.currentSize
    readonly property alias backgroundItem: background

    // The bar gives its steps equal widths: room for the widest of them each.
    function stepsWidth() {
        var widest = 0
        for (var i = 0; i < count; ++i)
            widest = Math.max(widest, itemAt(i).implicitWidth)
        return count * widest + Math.max(0, count - 1) * spacing
    }
    spacing: SizeState.dimen(size, currentTheme ? currentTheme.prgBarSpacing : 2)
    implicitWidth: stepsWidth() + leftPadding + rightPadding
    implicitHeight: contentHeight + topPadding + bottomPadding

    contentItem: ListView {
        model: root.contentModel
        currentIndex: root.currentIndex
        spacing: root.spacing
        orientation: ListView.Horizontal
        boundsBehavior: Flickable.StopAtBounds
        flickableDirection: Flickable.AutoFlickIfNeeded
        clip: true
    }

    background: Rectangle {
        id: background
        color: root.currentTheme ? root.currentTheme.prgBarBgColor : "#FFFFFF"
    }
}
