import QtQuick 2.15
import QtQuick.Templates 2.15 as T
import hlcomponents 2.0

// A row of segment titles or segment buttons, one of them checked.
T.TabBar {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property int size: SizeState.currentSize
    property int type: HLSegmentType.Frame
    readonly property alias backgroundItem: background

    spacing: SizeState.dimen(size, currentTheme ? currentTheme.sgmBarSpacing : 2)
    // The bar gives its segments equal widths: room for the widest of them each.
    function segmentsWidth() {
        var widest = 0
        for (var i = 0; i < count; ++i)
            widest = Math.max(widest, itemAt(i).implicitWidth)
        return count * widest + Math.max(0, count - 1) * spacing
    }
    implicitWidth: segmentsWidth() + leftPadding + rightPadding
    implicitHeight: contentHeight + topPadding + bottomPadding

    contentItem: ListView {
        model: root.contentModel
        currentIndex: root.currentIndex
        spacing: root.spacing
        orientation: ListView.Horizontal
        boundsBehavior: Flickable.StopAtBounds
        flickableDirection: Flickable.AutoFlickIfNeeded
        snapMode: ListView.SnapToItem
    }

    background: Rectangle {
        id: background
        color: root.currentTheme ? root.currentTheme.sgmBarBgColor : "#FFFFFF"
    }
}
