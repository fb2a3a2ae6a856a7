import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import hlcomponents 2.0

// The side panel: its states and widths, the header buttons and the owner's
// veto on closing, the resize handle (clamps, snapping, its quick animation)
// and the separate window of an unpinned panel.
TestCase {
    name: "HLPanel"
    when: windowShown

    Window {
        id: window
        width: 1000
        height: 700
        visible: true
    }

    function initTestCase() {
        window.requestActivate()
        tryCompare(window, "active", true)
    }

    Component {
        id: panelComponent
        HLPanel {
            anchors.fill: parent
            panelTitle: "Details"
            resizeAnimationDuration: 0
            panelContentItem: Rectangle { objectName: "content"; color: "lightgrey" }
        }
    }

    SignalSpy { id: backSpy; signalName: "backButtonClicked" }

    function make(props) {
        var p = createTemporaryObject(panelComponent, window.contentItem, props)
        return p
    }
    function openPanel(props) {
        var p = make(props)
        p.open()
        tryCompare(p.drawerItem, "opened", true)
        waitForRendering(p.drawerItem.contentItem)
        return p
    }
    function content(p) { return p.contentHolderItem.children[0] }

    function test_defaults() {
        var p = make({})
        compare(p.state, "close")
        verify(!p.opened && !p.fullOpened)
        compare(p.panelDefaultOpenedWidth, 450)
        compare(p.panelMinOpenedWidth, 256)
        compare(p.panelOpenedWidth, 450)
        compare(p.panelFullOpenedWidth, 450)
        compare(p.panelHeaderHeight, 48)
        compare(p.edge, Qt.RightEdge)
        verify(p.modal)
        verify(!p.drawerInteractive)
        compare(p.headerContent, HLPanelHeaderContent.CloseButton)
        compare(make({}).resizeAnimationDuration, 0)
        compare(createTemporaryQmlObject("import hlcomponents 2.0; HLPanel {}", window.contentItem).resizeAnimationDuration, 500)
    }

    function test_states_data() {
        return [
            { tag: "open", call: "open", opened: true, full: false, width: 450, drawer: true },
            { tag: "full", call: "openToFull", opened: true, full: true, width: 700, drawer: true },
            { tag: "unpin", call: "unpin", opened: true, full: false, width: 450, drawer: false },
        ]
    }
    function test_states(data) {
        var p = make({ panelFullOpenedWidth: 700 })
        p[data.call]()
        compare(p.opened, data.opened)
        compare(p.fullOpened, data.full)
        tryCompare(p.drawerItem, "opened", data.drawer)
        if (data.drawer)
            tryCompare(p.drawerItem, "width", data.width)
        compare(p.panelWindow.visible, data.call === "unpin")
        p.close()
        compare(p.state, "close")
        verify(!p.opened)
        tryCompare(p.drawerItem, "opened", false)
        verify(!p.panelWindow.visible)
    }

    // The owner's handler decides whether the close button closes.
    function test_closeButton_data() {
        return [
            { tag: "handler lets it close", veto: false, open: false },
            { tag: "handler keeps it open", veto: true, open: true },
        ]
    }
    function test_closeButton(data) {
        var asked = 0
        var p = openPanel({})
        p.aboutToCloseByHeaderButton = function() { ++asked; return data.veto }
        verify(p.closeButtonItem.visible)
        mouseClick(p.closeButtonItem)
        compare(asked, 1)
        compare(p.opened, data.open)
        tryCompare(p.drawerItem, "opened", data.open)
    }

    function test_headerButtons() {
        var p = openPanel({ headerContent: HLPanelHeaderContent.BackButton | HLPanelHeaderContent.HeaderTitle
                                           | HLPanelHeaderContent.ResizeButton | HLPanelHeaderContent.UnpinButton,
                            panelFullOpenedWidth: 640 })
        verify(!p.closeButtonItem.visible)
        verify(p.panelHeaderText.visible)
        compare(p.panelHeaderText.text, "Details")
        compare(p.panelHeaderText.leftPadding, 6)
        compare(p.closeButtonItem.width, 32)
        compare(p.closeIcon.width, 24)
        compare(p.backIcon.width, 16)
        backSpy.target = p
        backSpy.clear()
        mouseClick(p.backButtonItem)
        compare(backSpy.count, 1)
        compare(p.resizeIcon.name, "toolbar_dock-maximize")
        mouseClick(p.resizeButtonItem)
        compare(p.state, "fullOpen")
        tryCompare(p.drawerItem, "width", 640)
        compare(p.resizeIcon.name, "toolbar_dock-minimize")
        mouseClick(p.resizeButtonItem)
        compare(p.state, "open")
        tryCompare(p.drawerItem, "width", 450)
        mouseClick(p.unpinButtonItem)
        compare(p.state, "unpin")
    }

    function test_backButtonByFlagOrProperty() {
        var p = openPanel({ headerBackButtonVisible: true })
        verify(p.backButtonItem.visible)
        var q = openPanel({})
        verify(!q.backButtonItem.visible)
    }

    // Drags on the handle: the width follows towards the inside, never
    // below the minimum nor above the full width, and small drags near the
    // default width snap back to it.
    function test_resize_data() {
        return [
            { tag: "below the minimum stays at 256", moves: [300], width: 256 },
            { tag: "20 px from 450 snaps back", moves: [20], width: 450 },
            { tag: "20 px inwards snaps back too", moves: [-20], width: 450 },
            { tag: "100 px outwards shrinks", moves: [100], width: 350 },
            { tag: "past the threshold it follows", moves: [40], width: 410 },
            { tag: "growing stops at the full width", moves: [100, -300], width: 600 },
            { tag: "shrink then grow back", moves: [150, -100], width: 400 },
        ]
    }
    function test_resize(data) {
        var p = openPanel({ interactive: true, panelFullOpenedWidth: 600 })
        var area = p.resizeAreaItem
        verify(area.enabled)
        compare(area.cursorShape, Qt.SizeHorCursor)
        compare(p.resizeHandleItem.width, 2)
        compare(p.resizeHandleItem.height, 40)
        var x = area.width / 2
        var y = area.height / 2
        mousePress(area, x, y)
        verify(p.resizing)
        // The pointer moves in steps of 5 pixels; the handle moves with the
        // drawer's edge under it.
        var scene = area.mapToItem(null, x, y)
        for (var i = 0; i < data.moves.length; ++i) {
            var steps = Math.abs(data.moves[i]) / 5
            for (var s = 0; s < steps; ++s) {
                scene.x += data.moves[i] > 0 ? 5 : -5
                mouseMove(window.contentItem, scene.x, scene.y, -1, Qt.LeftButton)
            }
        }
        mouseRelease(window.contentItem, scene.x, scene.y)
        verify(!p.resizing)
        compare(p.panelOpenedWidth, data.width)
        tryCompare(p.drawerItem, "width", data.width)
    }

    function test_handleFollowsPointer() {
        var p = openPanel({ interactive: true })
        var area = p.resizeAreaItem
        mousePress(area, 2, area.height / 2)
        var scene = area.mapToItem(null, 2, 100)
        mouseMove(window.contentItem, scene.x, scene.y, -1, Qt.LeftButton)
        compare(p.resizeHandleItem.y, 100 - 20)
        mouseRelease(window.contentItem, scene.x, scene.y)
    }

    // The handle works only in the open state of an interactive panel, and
    // shortens the width animation while held.
    function test_resizeOffered_data() {
        return [
            { tag: "not interactive", props: {}, call: "open", enabled: false },
            { tag: "interactive, open", props: { interactive: true }, call: "open", enabled: true },
            { tag: "interactive, full", props: { interactive: true }, call: "openToFull", enabled: false },
        ]
    }
    function test_resizeOffered(data) {
        var p = make(data.props)
        p[data.call]()
        tryCompare(p.drawerItem, "opened", true)
        compare(p.resizeAreaItem.enabled, data.enabled)
        compare(p.resizeHandleItem.visible, data.enabled)
    }

    function test_animationDurations() {
        var p = createTemporaryQmlObject("import hlcomponents 2.0; HLPanel { interactive: true }", window.contentItem)
        p.open()
        tryCompare(p.drawerItem, "opened", true, 5000)
        compare(p.widthAnimationDuration, 500)
        var area = p.resizeAreaItem
        mousePress(area, 2, area.height / 2)
        verify(p.resizing)
        compare(p.widthAnimationDuration, 25)
        mouseRelease(area, 2, area.height / 2)
        compare(p.widthAnimationDuration, 500)
    }

    // Unpinned, the content lives in the window; pin and close in the
    // window's header bring it back or close the panel.
    function test_unpinnedWindow() {
        var p = openPanel({ windowHeaderContent: HLPanelHeaderContent.CloseButton | HLPanelHeaderContent.UnpinButton
                                                 | HLPanelHeaderContent.BackButton,
                            panelWindowWidth: 380, panelWindowHeight: 420 })
        var c = content(p)
        compare(c.objectName, "content")
        p.unpin()
        var w = p.panelWindow
        tryCompare(w, "visible", true)
        compare(w.width, 380)
        compare(w.height, 420)
        compare(p.contentHolderItem.parent, w.contentArea)
        tryCompare(p.drawerItem, "opened", false)
        compare(p.state, "unpin")
        backSpy.target = p
        backSpy.clear()
        w.backButton.clicked()
        compare(backSpy.count, 1)
        w.pinButton.clicked()
        compare(p.state, "open")
        verify(!w.visible)
        tryCompare(p.drawerItem, "opened", true)
        verify(p.contentHolderItem.parent !== w.contentArea)
        p.unpin()
        w.closeButton.clicked()
        compare(p.state, "close")
        verify(!w.visible)
        // Closed by the window manager, the panel closes too.
        p.unpin()
        tryCompare(w, "visible", true)
        w.close()
        compare(p.state, "close")
    }

    // A drawer closed from outside the panel's functions puts it in close.
    function test_drawerClosedElsewhere() {
        var p = openPanel({})
        p.drawerItem.close()
        tryCompare(p, "state", "close")
    }

    // A panel whose holder sits away from the window's origin (below a tool
    // bar, right of a menu) still slides in at the window's right edge.
    Component {
        id: offsetHolder
        Item { x: 300; y: 100; width: 500; height: 400 }
    }
    function test_holderAwayFromTheOrigin() {
        var holder = createTemporaryObject(offsetHolder, window.contentItem)
        var p = createTemporaryObject(panelComponent, holder, { panelOpenedWidth: 300 })
        p.open()
        tryCompare(p.drawerItem, "opened", true)
        var c = p.drawerItem.contentItem
        var topLeft = c.mapToItem(null, 0, 0)
        var bottomRight = c.mapToItem(null, c.width, c.height)
        compare(topLeft.x, window.width - 300)
        compare(bottomRight.x, window.width)
        verify(topLeft.y >= 0 && bottomRight.y <= window.height)
        // The panel goes before its holder, as it would in a page.
        p.destroy()
        wait(0)
    }
}
