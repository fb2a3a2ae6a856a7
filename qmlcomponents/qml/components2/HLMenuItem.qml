import QtQuick 2.15
import QtQuick.Templates 2.15 as T
import hlcomponents 2.0

// A row of the side menu: icon, text, the mark of the selected row, and an
// arrow on rows that open a level of their own.
T.ItemDelegate {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property int size: SizeState.currentSize
    property bool compact: false
    property int compactWidth: 48
    property int itemHeight: 48
    property int textSeparatorWidth: 24
    property int selectIndicatorWidth: 4
    property int focusBorderWidth: token("menuFocusBorderWidth", 2)
    property bool nestedItem: false
    property bool selected: false
    property HLCustomIconObject iconItem: HLCustomIconObject {
        width: root.dimen(24)
        height: root.dimen(24)
        color: root.token("defaultIconColor", "#000000")
    }
    readonly property alias nestedIcon: arrow
    readonly property alias focusItem: focusFrame
    readonly property alias selectIndicatorItem: indicator

    function dimen(value) { return SizeState.dimen(size, value) }
    function token(name, fallback) { return currentTheme ? currentTheme[name] : fallback }

    hoverEnabled: true
    implicitHeight: dimen(itemHeight)
    implicitWidth: compact ? dimen(compactWidth) : dimen(224)
    padding: 0

    background: Rectangle {
        color: !root.enabled ? root.token("menuItemDisabledBg", "#FFFFFF")
             : root.pressed ? root.token("menuItemPressedBg", "#C6C6C6")
             : root.hovered ? root.token("menuItemHoveredBg", "#E0E0E0")
             : root.selected && root.compact ? root.token("menuItemCompactSelectColor", "#E0E0E0")
             : root.token("menuItemDefaultBg", "#FFFFFF")
        Rectangle {
            id: indicator
            width: root.dimen(root.selectIndicatorWidth)
            height: parent.height
            visible: root.selected
            color: root.token("menuItemSelectIndicatorColor", "#02AB3C")
        }
        Rectangle {
            id: focusFrame
            anchors.fill: parent
            visible: root.visualFocus
            color: "transparent"
            border.width: root.dimen(root.focusBorderWidth)
            border.color: root.token("menuFocusBorderColor", "#02AB3C")
        }
    }

    contentItem: Item {
        HLIcon {
            id: icon
            x: (root.dimen(root.compactWidth) - width) / 2
            anchors.verticalCenter: parent.verticalCenter
            visible: root.iconItem.visible && (root.iconItem.name !== "" || root.iconItem.source !== "")
            size: root.size
            pixelSize: root.iconItem.width
            name: root.iconItem.name
            source: root.iconItem.source
            color: root.iconItem.color
        }
        Text {
            anchors.left: parent.left
            anchors.leftMargin: root.dimen(root.compactWidth) + root.dimen(root.textSeparatorWidth) - root.dimen(24)
            anchors.right: arrow.left
            anchors.verticalCenter: parent.verticalCenter
            visible: !root.compact
            text: root.text
            elide: Text.ElideRight
            color: root.token("defaultFontColor", "#000000")
            font.family: root.token("defaultFontName", "")
            font.pixelSize: root.dimen(14)
        }
        HLIcon {
            id: arrow
            anchors.right: parent.right
            anchors.rightMargin: root.dimen(16)
            anchors.verticalCenter: parent.verticalCenter
            visible: root.nestedItem && !root.compact
            size: root.size
            name: root.token("menuItemNestedIcon", "menu_right-arrow")
        }
    }
}
