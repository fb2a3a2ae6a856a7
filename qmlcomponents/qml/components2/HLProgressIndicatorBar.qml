import QtQuick 2.15
import QtQuick.Templates 2.15 as T
import hlcomponents 2.0

// The steps of a process side by side, as HLProgressIndicatorItems.
T.TabBar {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property int size: SizeState.currentSize
    readonly property alias backgroundItem: background

    // The steps' own widths: the bar shares its width among them only when
    // it is given more.
    function stepsWidth() {
        var total = 0
        for (var i = 0; i < count; ++i)
            total += itemAt(i).implicitWidth
        return total + Math.max(0, count - 1) * spacing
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
