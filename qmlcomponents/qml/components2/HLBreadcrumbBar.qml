import QtQuick 2.15
import QtQuick.Templates 2.15 as T
import hlcomponents 2.0

// A path of HLBreadcrumbs. When they need more room than the bar has, the
// first ones give way to a "..." button whose popup offers them.
T.TabBar {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property int size: SizeState.currentSize
    property real popupWidth: dimen(token("brcrumbBarWidth", 248))
    property bool popupClipContent: true
    property real popupSpacing: dimen(token("brcrumbBarPopupSpacing", 12))
    readonly property alias backgroundItem: background
    readonly property alias moreButtonItem: moreButton
    readonly property alias popupItem: popup
    // How many crumbs from the start have given way.
    readonly property int hiddenCount: hidden
    readonly property bool compact: hidden > 0

    property int hidden: 0
    property real hiddenWidth: 0

    function dimen(value) { return SizeState.dimen(size, value) }
    function token(name, fallback) { return currentTheme ? currentTheme[name] : fallback }

    // Hides crumbs from the start until the rest and the "..." button fit;
    // the last crumb always stays.
    function updateCompact() {
        var n = count
        var widths = []
        var total = 0
        for (var i = 0; i < n; ++i) {
            var w = itemAt(i) ? itemAt(i).implicitWidth : 0
            widths.push(w)
            total += w
        }
        total += Math.max(0, n - 1) * spacing
        var k = 0
        var offset = 0
        if (total > availableWidth + 0.5) {
            var rest = total + moreButton.implicitWidth + spacing
            while (k < n - 1 && rest > availableWidth + 0.5) {
                rest -= widths[k] + spacing
                offset += widths[k] + spacing
                ++k
            }
        }
        for (var j = 0; j < n; ++j)
            itemAt(j).hiddenByBar = j < k
        hidden = k
        hiddenWidth = offset
        if (k === 0)
            popup.close()
    }
    onWidthChanged: updateCompact()
    onCountChanged: Qt.callLater(updateCompact)
    onSizeChanged: Qt.callLater(updateCompact)
    Component.onCompleted: updateCompact()

    spacing: dimen(token("brcrumbBarSpacing", 7))
    implicitWidth: dimen(token("brcrumbBarWidth", 248))
    implicitHeight: dimen(token("brcrumbHeight", 20))

    background: Rectangle {
        id: background
        color: root.token("brcrumbBarBgColor", "#FFFFFF")
    }

    contentItem: Row {
        spacing: root.spacing

        T.AbstractButton {
            id: moreButton
            // Above the list, which slides under it.
            z: 1
            visible: root.compact
            focusPolicy: Qt.TabFocus
            implicitWidth: moreText.implicitWidth + root.dimen(root.token("brcrumbSeparatorSpacing", 8)) * 2 + moreSeparator.implicitWidth
            implicitHeight: root.implicitHeight
            onClicked: popup.opened ? popup.close() : popup.open()
            contentItem: Item {
                Text {
                    id: moreText
                    anchors.verticalCenter: parent.verticalCenter
                    text: "..."
                    color: root.token("brcrumbDefaultFontColor", "#000000")
                    font.family: root.token("defaultFontName", "")
                    font.pixelSize: root.dimen(root.token("defaultFontSize", 14))
                }
                Text {
                    id: moreSeparator
                    x: moreText.implicitWidth + root.dimen(root.token("brcrumbSeparatorSpacing", 8))
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.token("brcrumbSeparatorText", "/")
                    color: root.token("brcrumbSeparatorFontColor", "#E0E0E0")
                    font: moreText.font
                }
            }
        }

        Item {
            // The list slides left past the crumbs that gave way.
            width: Math.max(0, root.availableWidth - (moreButton.visible ? moreButton.width + root.spacing : 0))
            height: root.availableHeight
            clip: root.compact
            ListView {
                id: crumbList
                x: -root.hiddenWidth
                width: contentWidth
                height: root.availableHeight
                orientation: ListView.Horizontal
                spacing: root.spacing
                interactive: false
                model: root.contentModel
                currentIndex: root.currentIndex
            }
        }
    }

    T.Popup {
        id: popup
        y: root.height + root.dimen(4)
        width: root.popupWidth
        padding: root.dimen(root.token("brcrumbBarPopupMargin", 10))
        clip: root.popupClipContent
        closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutsideParent
        background: Rectangle {
            radius: root.dimen(root.token("brcrumbBarPopupBgRadius", 4))
            color: root.token("brcrumbBarPopupBgColor", "#FFFFFF")
            border.width: 1
            border.color: root.token("brcrumbSeparatorFontColor", "#E0E0E0")
        }
        contentItem: Column {
            spacing: root.popupSpacing
            Repeater {
                id: hiddenList
                model: root.hidden
                T.AbstractButton {
                    id: entry
                    readonly property Item crumb: root.itemAt(index)
                    width: parent.width
                    implicitHeight: entryText.implicitHeight
                    enabled: crumb !== null && crumb.enabled && crumb.interactive
                    onClicked: {
                        root.setCurrentIndex(index)
                        popup.close()
                    }
                    contentItem: Text {
                        id: entryText
                        text: entry.crumb ? entry.crumb.text : ""
                        elide: Text.ElideRight
                        color: !entry.enabled ? root.token("brcrumbDisabledFontColor", "#A8A8A8")
                               : entry.hovered ? root.token("brcrumbCheckedFontColor", "#02AB3C")
                               : root.token("brcrumbDefaultFontColor", "#000000")
                        font.family: root.token("defaultFontName", "")
                        font.pixelSize: root.dimen(root.token("defaultFontSize", 14))
                    }
                }
            }
        }
    }
}
