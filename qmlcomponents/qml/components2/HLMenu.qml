import QtQuick 2.15
import QtQuick.Templates 2.15 as T
import QtQuick.Window 2.15
import hlcomponents 2.0

// The side menu over an HLMenuModel: hidden, a compact strip of icons, or
// opened (by a call or by the pointer). While opened in the overlay it lies
// over the content and the menu itself keeps the compact width.
Item {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    readonly property bool opened: state === "show" || state === "showByHover"
    property int size: SizeState.currentSize
    property int type: HLMenuType.Default
    property int edge: HLMenuEdge.LeftEdge
    property bool modal: true
    property int closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    property int menuOpenedWidth: 224
    property int menuItemHeight: 48
    property int menuItemCompactWidth: 48
    property int animationDuration: 0
    property bool hoverInteractive: true
    property bool menuInOverlay: true
    property Component delegate: HLMenuItem {
        width: ListView.view ? ListView.view.width : 0
        size: root.size
        compact: !root.opened
        compactWidth: root.menuItemCompactWidth
        itemHeight: root.menuItemHeight
        text: modelData.text
        enabled: modelData.enabled
        nestedItem: modelData.isNested
        selected: modelData.selected
        iconItem.name: modelData.icon
        iconItem.source: modelData.iconSource
        onClicked: root.__choose(index, ListView.view.footerList === true)
    }
    property Component footerDelegate: delegate
    property HLMenuModel menuModel: HLMenuModel {}
    readonly property alias panelItem: panel
    readonly property alias listViewItem: list
    readonly property alias footerListViewItem: footerList
    readonly property alias headerItem: header
    readonly property alias shadeItem: shade

    signal menuItemSelected(var source)
    signal menuItemClicked(var source)

    function dimen(value) { return SizeState.dimen(size, value) }
    function token(name, fallback) { return currentTheme ? currentTheme[name] : fallback }
    function open() { state = "show" }
    function close() { state = type === HLMenuType.Compact ? "compact" : "hide" }
    function selectMenuItem(index) { menuModel.selectMenuItem(index) }
    function selectFooterMenuItem(index) { menuModel.selectFooterMenuItem(index) }
    function __choose(index, footer) {
        if (footer)
            menuModel.selectFooterMenuItem(index)
        else
            menuModel.selectMenuItem(index)
    }

    Connections {
        target: root.menuModel
        function onMenuItemSelected(source) { root.menuItemSelected(source) }
        function onMenuItemClicked(source) { root.menuItemClicked(source) }
    }

    state: type === HLMenuType.Compact ? "compact" : "hide"
    onTypeChanged: if (!opened) close()
    states: [
        State { name: "hide" },
        State { name: "compact" },
        State { name: "show" },
        State { name: "showByHover" }
    ]

    readonly property real panelWidth: opened ? dimen(menuOpenedWidth)
                                     : state === "compact" ? dimen(menuItemCompactWidth) : 0
    // Over the content, the menu itself keeps the closed width.
    width: menuInOverlay ? (type === HLMenuType.Compact ? dimen(menuItemCompactWidth) : 0) : panelWidth
    implicitHeight: 400
    z: opened ? 1000 : 0

    Keys.onEscapePressed: if (root.opened && (root.closePolicy & T.Popup.CloseOnEscape)) root.close()

    // The shade over the rest of the window while the menu is opened.
    Rectangle {
        id: shade
        parent: root.Window.window ? root.Window.window.contentItem : root
        anchors.fill: parent
        z: 999
        visible: root.modal && root.state === "show"
        color: root.token("defaultModalShadowColor", "#80000000")
        MouseArea {
            anchors.fill: parent
            onPressed: {
                if (root.closePolicy & T.Popup.CloseOnPressOutside)
                    root.close()
            }
        }
    }

    Rectangle {
        id: panel
        // Above the shade: both live in the window while it is shown.
        parent: shade.parent
        z: 1000
        readonly property point origin: root.mapToItem(parent, 0, 0)
        x: root.edge === HLMenuEdge.LeftEdge ? origin.x : origin.x + root.width - width
        y: origin.y
        width: root.panelWidth
        height: root.height
        clip: true
        visible: width > 0
        color: root.token("defaultWindowColor", "#FFFFFF")
        border.color: root.token("menuBorderColor", "#C6C6C6")
        Behavior on width { NumberAnimation { duration: root.animationDuration } }

        // The rows' parent, so that it is hovered together with them.
        MouseArea {
            id: hoverArea
            anchors.fill: parent
            hoverEnabled: root.hoverInteractive
            acceptedButtons: Qt.NoButton
            onContainsMouseChanged: {
                if (containsMouse && !root.opened)
                    root.state = "showByHover"
                else if (!containsMouse && root.state === "showByHover")
                    root.close()
            }

            Column {
                anchors.fill: parent
                Item {
                    id: header
                    width: parent.width
                    height: visible ? root.dimen(root.menuItemHeight) : 0
                    visible: root.menuModel.currentItem !== null && !root.menuModel.currentItem.isRoot
                    HLMenuItem {
                        anchors.fill: parent
                        size: root.size
                        compact: !root.opened
                        compactWidth: root.menuItemCompactWidth
                        itemHeight: root.menuItemHeight
                        text: root.menuModel.currentItem ? root.menuModel.currentItem.text : ""
                        iconItem.name: root.token("menuItemBackIcon", "menu_back")
                        onClicked: root.menuModel.selectPrevious()
                    }
                }
                ListView {
                    id: list
                    width: parent.width
                    height: parent.height - header.height - footerList.height
                    clip: true
                    model: root.menuModel.currentItem ? root.menuModel.currentItem.childrenData : []
                    delegate: root.delegate
                }
                ListView {
                    id: footerList
                    readonly property bool footerList: true
                    width: parent.width
                    height: count * root.dimen(root.menuItemHeight)
                    interactive: false
                    model: root.menuModel.currentItem ? root.menuModel.currentItem.childrenFooterData : []
                    delegate: root.footerDelegate
                }
            }
        }
    }
}
