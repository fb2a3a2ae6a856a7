import QtQuick 2.15
import QtQuick.Templates 2.15 as T
import hlcomponents 2.0
import "basic" as HLBasic

// A side panel for secondary content: a drawer at the window's edge that
// opens at one of two widths, can be resized by a handle, and can move its
// content into a window of its own (unpin).
Item {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property int size: SizeState.currentSize
    readonly property bool fullOpened: state === "fullOpen"
    readonly property bool opened: state === "open" || state === "fullOpen" || state === "unpin"
    property int headerContent: HLPanelHeaderContent.CloseButton
    property int windowHeaderContent: HLPanelHeaderContent.CloseButton
    property bool interactive: false
    property int panelDefaultOpenedWidth: token("panelOpenedWidth", 450)
    property int panelMinOpenedWidth: token("panelMinOpenedWidth", 256)
    property int panelOpenedWidth: panelDefaultOpenedWidth
    // Taken from the opened width once, at completion, unless set: a live
    // binding would let every shrink by the handle lower the cap too.
    property int panelFullOpenedWidth: 0
    property int panelWindowWidth: panelOpenedWidth
    property int panelWindowHeight: height
    property int panelHeaderHeight: token("panelHeaderHeight", 48)
    property int resizeAnimationDuration: token("panelResizeAnimationDuration", 500)
    property alias panelContentItem: contentHolder.data
    property string panelTitle: ""
    property var aboutToCloseByHeaderButton: function() { return false }
    property bool headerBackButtonVisible: false

    readonly property alias panelHeaderText: titleText
    property alias edge: drawer.edge
    property alias modal: drawer.modal
    property alias closePolicy: drawer.closePolicy
    property alias drawerInteractive: drawer.interactive
    readonly property alias backIcon: backButton.iconItem
    readonly property alias resizeIcon: resizeButton.iconItem
    readonly property alias unpinIcon: unpinButton.iconItem
    readonly property alias closeIcon: closeButton.iconItem
    readonly property alias panelWindow: window
    readonly property alias drawerItem: drawer
    readonly property alias backButtonItem: backButton
    readonly property alias resizeButtonItem: resizeButton
    readonly property alias unpinButtonItem: unpinButton
    readonly property alias closeButtonItem: closeButton
    readonly property alias resizeAreaItem: resizeArea
    readonly property alias resizeHandleItem: resizeHandle
    readonly property alias contentHolderItem: contentHolder
    readonly property bool resizing: resizeArea.pressed
    // Quick while the handle is held, so the edge keeps up with the pointer.
    readonly property int widthAnimationDuration: resizing ? 25 : resizeAnimationDuration

    signal backButtonClicked()

    function dimen(value) { return SizeState.dimen(size, value) }
    function token(name, fallback) { return currentTheme ? currentTheme[name] : fallback }
    function has(flag) { return (headerContent & flag) !== 0 }

    function open() { state = "open" }
    function openToFull() { state = "fullOpen" }
    function close() { state = "close" }
    function unpin() { state = "unpin" }

    state: "close"
    states: [
        State { name: "close" },
        State { name: "open" },
        State { name: "fullOpen" },
        State { name: "unpin" }
    ]
    onStateChanged: {
        if (state === "unpin") {
            contentHolder.parent = window.contentArea
            window.show()
            drawer.close()
            return
        }
        if (contentHolder.parent !== drawerContent)
            contentHolder.parent = drawerContent
        window.hide()
        if (state === "close")
            drawer.close()
        else
            drawer.open()
    }
    Component.onCompleted: {
        if (panelFullOpenedWidth === 0)
            panelFullOpenedWidth = panelOpenedWidth
    }

    T.Drawer {
        id: drawer
        edge: Qt.RightEdge
        modal: true
        interactive: false
        closePolicy: T.Popup.NoAutoClose
        // A drawer places itself by the window's size but in its parent's
        // coordinates: under a holder away from the window's origin it would
        // slide in off screen. The window's overlay is at the origin.
        parent: T.Overlay.overlay
        width: root.state === "fullOpen" ? root.panelFullOpenedWidth : root.panelOpenedWidth
        height: parent ? parent.height : root.height
        padding: 0
        // A drawer closed by other means than the panel's states.
        onClosed: if (root.state !== "unpin" && root.state !== "close") root.state = "close"

        Behavior on width {
            NumberAnimation { duration: root.widthAnimationDuration; easing.type: Easing.OutCubic }
        }
        enter: Transition { NumberAnimation { property: "position"; to: 1.0; duration: root.resizeAnimationDuration; easing.type: Easing.OutCubic } }
        exit: Transition { NumberAnimation { property: "position"; to: 0.0; duration: root.resizeAnimationDuration; easing.type: Easing.OutCubic } }

        T.Overlay.modal: Rectangle {
            color: root.token("defaultModalShadowColor", Qt.rgba(0.94, 0.94, 0.94, 0.8))
        }
        background: Rectangle {
            color: root.token("panelDefaultBg", "#FFFFFF")
        }

        contentItem: Item {
            readonly property bool rightEdge: drawer.edge !== Qt.LeftEdge

            Rectangle {
                id: separator
                // At the inner edge.
                x: parent.rightEdge ? 0 : parent.width - width
                width: root.dimen(4)
                height: parent.height
                color: root.token("panelSeparatorColor", "#E0E0E0")

                Rectangle {
                    id: resizeHandle
                    visible: resizeArea.enabled
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: (parent.height - height) / 2
                    width: root.dimen(2)
                    height: root.dimen(40)
                    color: root.token("panelResizeItemColor", "#FFFFFF")
                }
                MouseArea {
                    id: resizeArea
                    anchors.fill: parent
                    anchors.leftMargin: -root.dimen(2)
                    anchors.rightMargin: -root.dimen(2)
                    enabled: root.interactive && root.state === "open"
                    hoverEnabled: enabled
                    cursorShape: Qt.SizeHorCursor
                    preventStealing: true

                    property real lastX: 0
                    property real moved: 0
                    property real freeWidth: 0
                    function sceneX(mouse) { return mapToItem(null, mouse.x, mouse.y).x }

                    onPressed: {
                        lastX = sceneX(mouse)
                        moved = 0
                        freeWidth = root.panelOpenedWidth
                    }
                    onPositionChanged: {
                        if (!pressed)
                            return
                        var x = sceneX(mouse)
                        // Towards the inside: leftwards for a right-edge panel.
                        var step = parent.parent.rightEdge ? lastX - x : x - lastX
                        lastX = x
                        moved += step
                        freeWidth = Math.max(root.panelMinOpenedWidth, Math.min(root.panelFullOpenedWidth, freeWidth + step))
                        // Small drags near the default width snap back to it.
                        if (Math.abs(freeWidth - root.panelDefaultOpenedWidth) < 32 && Math.abs(moved) < 32)
                            root.panelOpenedWidth = root.panelDefaultOpenedWidth
                        else
                            root.panelOpenedWidth = freeWidth
                        var y = mapToItem(separator, mouse.x, mouse.y).y
                        resizeHandle.y = Math.max(0, Math.min(separator.height - resizeHandle.height, y - resizeHandle.height / 2))
                    }
                }
            }

            Item {
                id: header
                x: parent.rightEdge ? separator.width : 0
                width: parent.width - separator.width
                height: root.panelHeaderHeight
                visible: root.headerContent !== HLPanelHeaderContent.NoHeader || root.headerBackButtonVisible
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    x: root.dimen(8)
                    HLBasic.HLPanelHeaderButton {
                        id: backButton
                        visible: root.headerBackButtonVisible || root.has(HLPanelHeaderContent.BackButton)
                        size: root.size
                        iconName: root.token("panelLeftArrowIcon", "menu_left-arrow")
                        iconPixelSize: root.dimen(root.token("panelBackIconSize", 16))
                        onClicked: root.backButtonClicked()
                    }
                    HLText {
                        id: titleText
                        anchors.verticalCenter: parent.verticalCenter
                        leftPadding: root.dimen(6)
                        visible: root.has(HLPanelHeaderContent.HeaderTitle)
                        size: root.size
                        text: root.panelTitle
                        font.pixelSize: root.dimen(root.token("panelHeaderFontSize", 14))
                    }
                }
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.right: parent.right
                    anchors.rightMargin: root.dimen(8)
                    HLBasic.HLPanelHeaderButton {
                        id: resizeButton
                        visible: root.has(HLPanelHeaderContent.ResizeButton)
                        size: root.size
                        iconName: root.fullOpened ? root.token("panelResizeRightArrowIcon", "toolbar_dock-minimize")
                                                  : root.token("panelResizeLeftArrowIcon", "toolbar_dock-maximize")
                        iconPixelSize: root.dimen(root.token("panelResizeIconSize", 24))
                        onClicked: root.fullOpened ? root.open() : root.openToFull()
                    }
                    HLBasic.HLPanelHeaderButton {
                        id: unpinButton
                        visible: root.has(HLPanelHeaderContent.UnpinButton)
                        size: root.size
                        iconName: root.token("panelUnpinIcon", "devices_expand-all")
                        iconPixelSize: root.dimen(root.token("panelUnpinIconSize", 24))
                        onClicked: root.unpin()
                    }
                    HLBasic.HLPanelHeaderButton {
                        id: closeButton
                        visible: root.has(HLPanelHeaderContent.CloseButton)
                        size: root.size
                        iconName: root.token("panelCloseIcon", "base-actions_close")
                        iconPixelSize: root.dimen(root.token("panelCloseIconSize", 24))
                        // The owner may keep the panel open (unsaved input, say).
                        onClicked: if (!root.aboutToCloseByHeaderButton()) root.close()
                    }
                }
            }

            Item {
                id: drawerContent
                x: header.x
                y: header.visible ? header.height : 0
                width: header.width
                height: parent.height - y
                clip: true
            }
        }
    }

    Item {
        id: contentHolder
        parent: drawerContent
        anchors.fill: parent
    }

    HLPanelWindow {
        id: window
        visible: false
        width: root.panelWindowWidth
        height: root.panelWindowHeight
        size: root.size
        title: root.panelTitle
        headerContent: root.windowHeaderContent
        backButtonVisible: root.headerBackButtonVisible
        headerHeight: root.panelHeaderHeight
        onBackClicked: root.backButtonClicked()
        onPinClicked: root.open()
        onCloseClicked: root.close()
    }
}
