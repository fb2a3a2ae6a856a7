import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import hlcomponents 2.0

// Segment bars with titles and with buttons: heights by type, the line and
// fill colours by state, and checking by click and key.
TestCase {
    name: "HLSegments"
    when: windowShown

    Window {
        id: window
        width: 500
        height: 200
        visible: true
    }

    // Keys and focus reach the window only while it is active.
    function initTestCase() {
        window.requestActivate()
        tryCompare(window, "active", true)
    }

    Component {
        id: titlesComponent
        HLSegmentBar {
            HLSegmentTitle { text: "General" }
            HLSegmentTitle { text: "Network" }
            HLSegmentTitle { text: "Keys"; enabled: false }
        }
    }
    Component {
        id: buttonsComponent
        HLSegmentBar {
            HLSegmentButton { text: "Day" }
            HLSegmentButton { text: "Week" }
        }
    }

    function cleanup() {
        ThemeState.currentTheme = ThemeState.lightBrelquinTheme
    }
    function same(actual, expected, what) {
        verify(Qt.colorEqual(actual, expected), what + ": " + actual + " expected " + expected)
    }

    function test_titleHeights_data() {
        return [
            { tag: "frame", type: HLSegmentType.Frame, height: 40 },
            { tag: "header", type: HLSegmentType.Header, height: 48 },
        ]
    }
    function test_titleHeights(data) {
        var bar = createTemporaryObject(titlesComponent, window.contentItem, { type: data.type })
        compare(bar.itemAt(0).height, data.height)
        compare(bar.itemAt(0).lineItem.height, 2)
    }

    function test_titleLines_data() {
        return [
            { tag: "light", theme: "light" },
            { tag: "dark", theme: "dark" },
        ]
    }
    function test_titleLines(data) {
        var theme = data.theme === "dark" ? ThemeState.darkBrelquinTheme : ThemeState.lightBrelquinTheme
        ThemeState.currentTheme = theme
        var bar = createTemporaryObject(titlesComponent, window.contentItem)
        waitForRendering(bar)
        mouseMove(window.contentItem, window.width - 1, window.height - 1)
        same(bar.itemAt(0).lineColor, theme.sgmAccentCheckedColor, "checked")
        same(bar.itemAt(1).lineColor, theme.sgmAccentDefaultColor, "default")
        same(bar.itemAt(2).lineColor, theme.sgmAccentDisabledColor, "disabled")
        mouseMove(bar.itemAt(1), 10, 10)
        same(bar.itemAt(1).lineColor, theme.sgmAccentHoverColor, "hovered")
        mouseClick(bar.itemAt(1))
        compare(bar.currentIndex, 1)
        same(bar.itemAt(1).lineColor, theme.sgmAccentCheckedColor, "checked after click")
        mouseClick(bar.itemAt(2))
        compare(bar.currentIndex, 1)
    }

    function test_buttons() {
        var bar = createTemporaryObject(buttonsComponent, window.contentItem)
        waitForRendering(bar)
        mouseMove(window.contentItem, window.width - 1, window.height - 1)
        var day = bar.itemAt(0), week = bar.itemAt(1)
        compare(day.height, 40)
        // Equal widths, each wide enough for the longest caption.
        compare(day.width, week.width)
        verify(!week.textItem.truncated)
        same(day.backgroundItem.color, "#02AB3C", "checked")
        same(day.textItem.color, "#FFFFFF", "checked text")
        same(week.backgroundItem.color, "#F0F0F0", "default")
        mouseMove(week, 10, 10)
        same(week.backgroundItem.color, "#E0E0E0", "hovered")
        week.forceActiveFocus(Qt.TabFocusReason)
        compare(week.backgroundItem.border.width, 2)
        keyClick(Qt.Key_Space)
        compare(bar.currentIndex, 1)
        day.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Return)
        compare(bar.currentIndex, 0)
    }
}
