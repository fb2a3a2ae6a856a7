import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import hlcomponents 2.0

// The toolbar button: text colour by variant, the shared backgrounds by
// state, paddings by content, the counter badge, and keyboard focus.
TestCase {
    name: "HLTButton"
    when: windowShown

    Window {
        id: window
        width: 500
        height: 300
        visible: true
    }

    // Keys and focus reach the window only while it is active.
    function initTestCase() {
        window.requestActivate()
        tryCompare(window, "active", true)
    }

    Component {
        id: buttonComponent
        HLTButton { text: "Export" }
    }

    SignalSpy { id: clickSpy; signalName: "clicked" }

    function make(props) {
        var b = createTemporaryObject(buttonComponent, window.contentItem, props)
        waitForRendering(b)
        mouseMove(window.contentItem, window.width - 1, window.height - 1)
        return b
    }
    function same(actual, expected, what) {
        verify(Qt.colorEqual(actual, expected), what + ": " + actual + " expected " + expected)
    }

    function test_textColours_data() {
        return [
            { tag: "regular", type: HLTButtonType.Regular, enabled: true, token: "tBtnRegularText" },
            { tag: "accent disabled", type: HLTButtonType.Accent, enabled: false, token: "tBtnAccentDisabledText" },
            { tag: "warning", type: HLTButtonType.Warning, enabled: true, token: "tBtnWarningText" },
            { tag: "link", type: HLTButtonType.Link, enabled: true, token: "tBtnLinkText" },
            { tag: "link disabled", type: HLTButtonType.Link, enabled: false, token: "tBtnLinkDisabledText" },
        ]
    }
    function test_textColours(data) {
        var b = make({ type: data.type, enabled: data.enabled })
        same(b.textItem.color, ThemeState.currentTheme[data.token], "text")
        same(b.iconBaseItem.color, ThemeState.currentTheme[data.token], "icon")
        compare(b.textItem.font.underline, data.type === HLTButtonType.Link)
        same(b.backgroundItem.color, ThemeState.currentTheme[data.enabled ? "tBtnDefaultBg" : "tBtnDisabledBg"], "background")
        same(make({ type: 99 }).textItemColor, "yellow", "unknown type")
    }

    function test_pressedBackground() {
        var b = make({ type: HLTButtonType.Info })
        mouseMove(b, 5, 5)
        same(b.backgroundItem.color, ThemeState.currentTheme.tBtnHoverBg, "hovered")
        mousePress(b, 5, 5)
        same(b.backgroundItem.color, ThemeState.currentTheme.tBtnPressedBg, "pressed")
        mouseRelease(b, 5, 5)
    }

    function test_paddings_data() {
        var T = HLTButtonContentType
        return [
            { tag: "icon and text", content: T.IconText, skeleton: false, left: 6, right: 13 },
            { tag: "text only", content: T.TextOnly, skeleton: false, left: 13, right: 13 },
            { tag: "icon only", content: T.IconOnly, skeleton: false, left: 6, right: 6 },
            { tag: "skeleton", content: T.IconOnly, skeleton: true, left: 13, right: 13 },
        ]
    }
    function test_paddings(data) {
        var b = make({ contentType: data.content, isSkeleton: data.skeleton })
        compare(b.topPadding, 6)
        compare(b.bottomPadding, 6)
        compare(b.leftPadding, data.left)
        compare(b.rightPadding, data.right)
        compare(b.iconBaseItem.width, 20)
        compare(b.textItem.font.pixelSize, 12)
        compare(b.backgroundItem.radius, 2)
    }

    function test_counter() {
        var b = make({ contentType: HLTButtonContentType.IconTextCounted, counterValue: 7 })
        verify(b.counterItem.visible)
        compare(b.counterText.text, "7")
        same(b.counterItem.color, ThemeState.currentTheme.tBtnCounterBg, "badge")
        b.enabled = false
        same(b.counterItem.color, ThemeState.currentTheme.tBtnCounterDisabledBg, "disabled badge")
        verify(!make({}).counterItem.visible)
    }

    function test_keyboard() {
        var b = make({})
        clickSpy.target = b
        clickSpy.clear()
        mouseClick(b)
        verify(!b.activeFocus)
        b.forceActiveFocus(Qt.TabFocusReason)
        compare(b.backgroundItem.border.width, 2)
        same(b.backgroundItem.border.color, ThemeState.currentTheme.tBtnFocused, "focus")
        keyClick(Qt.Key_Space)
        keyClick(Qt.Key_Return)
        compare(clickSpy.count, 3)
        keyClick(Qt.Key_Escape)
        verify(!b.activeFocus)
    }
}
