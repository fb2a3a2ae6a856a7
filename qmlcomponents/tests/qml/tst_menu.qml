import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import hlcomponents 2.0

// The side menu: its states by type, clicks through the model (levels,
// selection, plain actions), the shade and the pointer.
TestCase {
    name: "HLMenu"
    when: windowShown

    Window {
        id: window
        width: 600
        height: 500
        visible: true
    }
    function initTestCase() {
        window.requestActivate()
        tryCompare(window, "active", true)
    }

    Component {
        id: menuComponent
        HLMenu {
            height: 400
            menuModel: HLMenuModel {
                HLMenuModelItem { text: "Home"; source: "home"; icon: "menu_home" }
                HLMenuModelItem {
                    text: "Settings"
                    HLMenuModelItem { text: "Network"; source: "net" }
                    HLMenuModelItem { text: "Proxy"; source: "proxy" }
                }
                HLMenuModelItem { text: "Refresh"; source: "refresh"; selectable: false }
                HLMenuModelItem { text: "About"; source: "about"; footer: true }
            }
        }
    }
    Component { id: spyComponent; SignalSpy {} }

    function make(props) {
        var m = createTemporaryObject(menuComponent, window.contentItem, props || {})
        waitForRendering(m)
        mouseMove(window.contentItem, window.width - 1, window.height - 1)
        return m
    }
    function rowPoint(m, list, row) { return list.mapToItem(window.contentItem, 20, (row + 0.5) * 48) }
    function clickRow(m, list, row) {
        var p = rowPoint(m, list, row)
        mouseClick(window.contentItem, p.x, p.y)
    }

    function test_statesByType_data() {
        return [
            { tag: "default", type: HLMenuType.Default, closed: "hide", width: 0, panel: 0 },
            { tag: "compact", type: HLMenuType.Compact, closed: "compact", width: 48, panel: 48 },
        ]
    }
    function test_statesByType(data) {
        var m = make({ type: data.type })
        compare(m.state, data.closed)
        compare(m.width, data.width)
        compare(m.panelItem.width, data.panel)
        verify(!m.opened)
        m.open()
        compare(m.state, "show")
        verify(m.opened)
        compare(m.panelItem.width, 224)
        // In the overlay the menu keeps its closed width.
        compare(m.width, data.width)
        verify(m.shadeItem.visible)
        m.close()
        compare(m.state, data.closed)
        // Changing the type moves between hide and compact.
        m.type = data.type === HLMenuType.Compact ? HLMenuType.Default : HLMenuType.Compact
        compare(m.state, data.closed === "hide" ? "compact" : "hide")
    }

    function test_outsideOverlayTakesTheWidth() {
        var m = make({ menuInOverlay: false, type: HLMenuType.Compact })
        compare(m.width, 48)
        m.open()
        compare(m.width, 224)
    }

    function test_clicksGoThroughTheModel() {
        var m = make()
        var selected = createTemporaryObject(spyComponent, window, { target: m, signalName: "menuItemSelected" })
        var clicked = createTemporaryObject(spyComponent, window, { target: m, signalName: "menuItemClicked" })
        m.open()
        waitForRendering(m.panelItem)
        compare(m.listViewItem.count, 3)
        compare(m.footerListViewItem.count, 1)
        verify(!m.headerItem.visible)
        clickRow(m, m.listViewItem, 0)
        compare(selected.count, 1)
        compare(selected.signalArguments[0][0], "home")
        clickRow(m, m.listViewItem, 2)
        compare(clicked.count, 1)
        compare(clicked.signalArguments[0][0], "refresh")
        // A nested row opens its level, with a header to go back.
        clickRow(m, m.listViewItem, 1)
        waitForRendering(m.panelItem)
        verify(m.headerItem.visible)
        compare(m.listViewItem.count, 2)
        clickRow(m, m.listViewItem, 1)
        compare(selected.signalArguments[1][0], "proxy")
        var back = m.headerItem.mapToItem(window.contentItem, 20, 24)
        mouseClick(window.contentItem, back.x, back.y)
        waitForRendering(m.panelItem)
        verify(!m.headerItem.visible)
        compare(m.listViewItem.count, 3)
        clickRow(m, m.footerListViewItem, 0)
        compare(selected.signalArguments[2][0], "about")
        m.selectMenuItem(0)
        compare(selected.signalArguments[3][0], "home")
    }

    function test_closePolicy_data() {
        return [
            { tag: "press outside", how: "press", policy: -1, closes: true },
            { tag: "escape", how: "escape", policy: -1, closes: true },
            { tag: "press outside, not allowed", how: "press", policy: 0, closes: false },
            { tag: "escape, not allowed", how: "escape", policy: 0, closes: false },
        ]
    }
    function test_closePolicy(data) {
        var m = make(data.policy === -1 ? {} : { closePolicy: data.policy })
        m.open()
        m.forceActiveFocus()
        if (data.how === "press")
            mouseClick(window.contentItem, 500, 300)
        else
            keyClick(Qt.Key_Escape)
        compare(m.opened, !data.closes)
    }

    function test_pointerOpensAndClosesACompactMenu() {
        var m = make({ type: HLMenuType.Compact, y: 10 })
        mouseMove(window.contentItem, 20, 100)
        compare(m.state, "showByHover")
        compare(m.panelItem.width, 224)
        verify(!m.shadeItem.visible)
        mouseMove(window.contentItem, 400, 100)
        compare(m.state, "compact")
        m.hoverInteractive = false
        mouseMove(window.contentItem, 20, 100)
        compare(m.state, "compact")
    }
}
