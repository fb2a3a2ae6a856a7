import QtQuick 2.15
import QtQuick.Templates 2.15 as T
import QtQml.Models 2.15
import hlcomponents 2.0

// What every entry of an HLContextMenu shares: height, state colours, the
// arrow of a submenu, and the menu's selection mode.
T.MenuItem {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property int size: menu && menu.size !== undefined ? menu.size : SizeState.currentSize
    property HLCustomIconObject iconItem: HLCustomIconObject {
        visible: false
        width: root.dimen(16)
        height: root.dimen(16)
        color: root.textColor
    }
    readonly property alias nestedIcon: nestedArrow
    readonly property alias nestedIconContainer: nestedContainer
    readonly property alias backgroundItem: background
    readonly property bool selectable: menu && menu.selectable !== undefined ? menu.selectable : false
    readonly property bool multiselect: menu && menu.multiselect !== undefined ? menu.multiselect : false
    // The place of this entry in its menu.
    readonly property int menuIndex: ObjectModel.index
    // Chosen in a selectable menu: the menu's one selected entry, or this
    // entry's own mark with multiselect.
    property bool multiSelected: false
    readonly property bool isSelected: selectable && (multiselect ? multiSelected
                                                                   : (menu !== null && menu.selectedIndex === menuIndex && menuIndex >= 0))

    function dimen(value) { return SizeState.dimen(size, value) }
    function token(name, fallback) { return currentTheme ? currentTheme[name] : fallback }

    readonly property color backgroundColor: !enabled ? token("contMenuItemBgDefaultColor", "#FFFFFF")
        : down ? token("contMenuItemBgPressedColor", "#FFFFFF")
        : isSelected && !multiselect ? token("contMenuItemBgSelectedColor", "#FFFFFF")
        : hovered || highlighted ? token("contMenuItemBgHoverColor", "#FFFFFF")
        : token("contMenuItemBgDefaultColor", "#FFFFFF")
    readonly property color textColor: !enabled ? token("contMenuItemTextDisabledColor", "#000000")
        : isSelected && !multiselect && !down ? token("contMenuItemTextSelectedColor", "#000000")
        : token("contMenuItemTextDefaultColor", "#000000")

    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    width: menu ? menu.availableWidth : implicitWidth
    implicitWidth: dimen(token("contMenuWidth", 200))
    implicitHeight: dimen(token("contMenuItemHeight", 32))
    leftPadding: dimen(16)
    rightPadding: dimen(8)
    spacing: dimen(8)

    arrow: Item {
        id: nestedContainer
        x: root.width - width - root.rightPadding
        width: root.dimen(16)
        height: root.height
        visible: root.subMenu !== null
        HLIcon {
            id: nestedArrow
            anchors.centerIn: parent
            size: root.size
            name: root.token("contMenuItemNestedIcon", "menu_right-arrow")
            pixelSize: root.dimen(16)
            color: root.textColor
        }
    }

    background: Rectangle {
        id: background
        implicitWidth: root.implicitWidth
        implicitHeight: root.implicitHeight
        color: root.backgroundColor
    }
}
