import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import hlcomponents 2.0

// The breadcrumb path: separators, colours by state, non-interactive crumbs,
// and the compact form that moves the first crumbs into a popup.
TestCase {
    name: "HLBreadcrumbs"
    when: windowShown

    Window {
        id: window
        width: 800
        height: 300
        visible: true
    }

    function initTestCase() {
        window.requestActivate()
        tryCompare(window, "active", true)
    }

    Component {
        id: barComponent
        HLBreadcrumbBar {
            y: 20
            width: 700
            HLBreadcrumb { text: "Home" }
            HLBreadcrumb { text: "Settings" }
            HLBreadcrumb { text: "Network" }
            HLBreadcrumb { text: "Proxy"; showSeparator: false }
        }
    }
    Component { id: crumbComponent; HLBreadcrumb { text: "Static"; interactive: false } }

    function cleanup() {
        ThemeState.currentTheme = ThemeState.lightBrelquinTheme
    }
    function make(props) {
        var c = createTemporaryObject(barComponent, window.contentItem, props)
        waitForRendering(c)
        return c
    }
    function same(actual, expected, what) {
        verify(Qt.colorEqual(actual, expected), what + ": " + actual + " expected " + expected)
    }
    function visibleCrumbs(bar) {
        var out = []
        for (var i = 0; i < bar.count; ++i)
            if (bar.itemAt(i).visible)
                out.push(bar.itemAt(i).text)
        return out
    }

    function test_crumbs() {
        var bar = make({})
        compare(bar.count, 4)
        verify(!bar.compact)
        compare(visibleCrumbs(bar), ["Home", "Settings", "Network", "Proxy"])
        var home = bar.itemAt(0)
        verify(home.separatorItem.visible)
        compare(home.separatorItem.text, "/")
        verify(!bar.itemAt(3).separatorItem.visible)
        compare(bar.itemAt(3).implicitWidth, bar.itemAt(3).textItem.implicitWidth)
        mouseClick(bar.itemAt(2), 5, bar.itemAt(2).height / 2)
        compare(bar.currentIndex, 2)
        verify(bar.itemAt(2).checked)
    }

    function test_colours_data() {
        return [
            { tag: "default", index: 1, props: {}, colour: "brcrumbDefaultFontColor" },
            { tag: "checked", index: 0, props: {}, colour: "brcrumbCheckedFontColor" },
            { tag: "disabled", index: 1, props: { enabled: false }, colour: "brcrumbDisabledFontColor" },
        ]
    }
    function test_colours(data) {
        var themes = [ThemeState.lightBrelquinTheme, ThemeState.darkBrelquinTheme]
        for (var i = 0; i < themes.length; ++i) {
            ThemeState.currentTheme = themes[i]
            var bar = make({})
            var crumb = bar.itemAt(data.index)
            for (var p in data.props)
                crumb[p] = data.props[p]
            same(crumb.textItem.color, themes[i][data.colour], "text " + i)
            same(crumb.separatorItem.color, themes[i].brcrumbSeparatorFontColor, "separator " + i)
        }
    }

    function test_nonInteractive() {
        var c = createTemporaryObject(crumbComponent, window.contentItem)
        waitForRendering(c)
        mouseClick(c, 5, c.height / 2)
        verify(!c.checked)
        verify(!c.hovered)
        compare(c.focusPolicy, Qt.NoFocus)
    }

    function test_hoverAndFocusLines() {
        var bar = make({})
        var crumb = bar.itemAt(1)
        mouseMove(crumb, 5, crumb.height / 2)
        verify(crumb.hoverLineItem.visible)
        compare(crumb.hoverLineItem.height, 1)
        crumb.forceActiveFocus(Qt.TabFocusReason)
        verify(crumb.focusLineItem.visible)
        compare(crumb.focusLineItem.height, 3)
        verify(!crumb.hoverLineItem.visible)
    }

    // A narrow bar hides crumbs from the start; the last always stays; the
    // popup offers the hidden ones and selects them.
    function test_compact_data() {
        return [
            { tag: "room for all", width: 700, shown: ["Home", "Settings", "Network", "Proxy"] },
            { tag: "room for two", widthOf: ["Network", "Proxy"], shown: ["Network", "Proxy"] },
            { tag: "room for none keeps the last", width: 10, shown: ["Proxy"] },
        ]
    }
    function test_compact(data) {
        var bar = make({})
        var width = data.width
        if (data.widthOf) {
            width = bar.moreButtonItem.implicitWidth + bar.spacing
            for (var i = 0; i < data.widthOf.length; ++i)
                width += bar.itemAt(4 - data.widthOf.length + i).implicitWidth + (i > 0 ? bar.spacing : 0)
            width += 1
        }
        bar.width = width
        compare(visibleCrumbs(bar), data.shown)
        compare(bar.compact, data.shown.length < 4)
        compare(bar.moreButtonItem.visible, bar.compact)
        if (!bar.compact)
            return
        mouseClick(bar.moreButtonItem)
        tryCompare(bar.popupItem, "opened", true)
        compare(bar.popupItem.width, 248)
        verify(bar.popupItem.clip)
        var entries = bar.popupItem.contentItem.children
        var hidden = 4 - data.shown.length
        compare(bar.hiddenCount, hidden)
        mouseClick(entries[0])
        compare(bar.currentIndex, 0)
        tryCompare(bar.popupItem, "opened", false)
        // Widening again brings every crumb back.
        bar.width = 700
        compare(visibleCrumbs(bar).length, 4)
        verify(!bar.moreButtonItem.visible)
    }
}
