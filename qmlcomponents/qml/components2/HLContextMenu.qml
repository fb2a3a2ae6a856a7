import QtQuick 2.15
import QtQuick.Templates 2.15 as T
import QtGraphicalEffects 1.15
import hlcomponents 2.0

// An action menu of HLContextMenuItems and HLContextMenuCheckBoxItems. A
// selectable menu marks one chosen item (or several with multiselect).
T.Menu {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property int size: SizeState.currentSize
    property alias selectedIndex: list.currentIndex
    property bool selectable: false
    property bool multiselect: false
    readonly property alias backgroundItem: background
    readonly property alias backgroundShadowItem: shadow
    readonly property alias listViewItem: list

    function dimen(value) { return SizeState.dimen(size, value) }
    function token(name, fallback) { return currentTheme ? currentTheme[name] : fallback }

    implicitWidth: dimen(token("contMenuWidth", 200))
    implicitHeight: list.contentHeight + topPadding + bottomPadding
    padding: 1
    // With margins set the menu is kept inside the window, and the list
    // scrolls within it.
    margins: 0
    overlap: 1
    // The chosen item comes back as the current one each time the menu opens.
    onAboutToShow: if (selectable) currentIndex = selectedIndex

    delegate: HLContextMenuItem {}

    contentItem: ListView {
        id: list
        implicitHeight: contentHeight
        model: root.contentModel
        currentIndex: -1
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        interactive: contentHeight > height
        // Selection lives here; the template's own highlight follows keys.
        highlightFollowsCurrentItem: false
        T.ScrollIndicator.vertical: T.ScrollIndicator {
            id: indicator
            active: true
            visible: list.contentHeight > list.height
            padding: 2
            contentItem: Rectangle {
                implicitWidth: 2
                implicitHeight: 2
                color: root.token("contMenuBgBorderColor", "#8D8D8D")
            }
        }
    }

    background: Item {
        implicitWidth: root.dimen(root.token("contMenuWidth", 200))
        implicitHeight: root.dimen(root.token("contMenuItemHeight", 32))
        DropShadow {
            id: shadow
            anchors.fill: background
            source: background
            horizontalOffset: 0
            verticalOffset: 3
            radius: 12
            samples: 24
            color: root.token("contMenuBgShadowColor", "#AA8D8D8D")
            // The software scene graph cannot run the shader.
            visible: GraphicsInfo.api !== GraphicsInfo.Software
        }
        Rectangle {
            id: background
            anchors.fill: parent
            color: root.token("contMenuBgColor", "#FFFFFF")
            border.width: 1
            border.color: root.token("contMenuBgBorderColor", "#8D8D8D")
        }
    }
}
