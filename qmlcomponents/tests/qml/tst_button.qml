import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import hlcomponents 2.0

// The push button's colours, borders, paddings, focus rings and keys, read
// through its properties.
TestCase {
    name: "HLButton"
    when: windowShown

    Window {
        id: window
        width: 600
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
        HLButton { text: "Button" }
    }
    Component {
        id: pairComponent
        Column {
            property alias first: first
            property alias second: second
            HLButton { id: first; text: "First" }
            HLButton { id: second; text: "Second"; type: HLButtonType.Inline }
        }
    }

    SignalSpy { id: clickSpy; signalName: "clicked" }

    function cleanup() {
        ThemeState.currentTheme = ThemeState.lightBrelquinTheme
        SizeState.currentSize = SizeTypes.Medium
    }

    function make(props) {
        var b = createTemporaryObject(buttonComponent, window.contentItem, props)
        waitForRendering(b)
        mouseMove(window.contentItem, window.width - 1, window.height - 1)
        return b
    }
    function same(actual, expected, what) {
        verify(Qt.colorEqual(actual, expected), what + ": " + actual + " expected " + expected)
    }

    // Pressed is simulated with the mouse held down, hovered or not.
    function test_warningStates_data() {
        return [
            { tag: "light default", theme: "light", state: "default", text: "#FFFFFF", bg: "#DA1E28" },
            { tag: "light hovered", theme: "light", state: "hovered", text: "#FFFFFF", bg: "#E24B53" },
            { tag: "light pressed hovered", theme: "light", state: "pressed", text: "#FFFFFF", bg: "#AF1820" },
            { tag: "light pressed not hovered", theme: "light", state: "pressedAway", text: "#FFFFFF", bg: "#AF1820" },
            { tag: "light disabled", theme: "light", state: "disabled", text: "#6F6F6F", bg: "#525252" },
            { tag: "dark pressed", theme: "dark", state: "pressed", text: "#FFFFFF", bg: "#AF1820" },
            { tag: "dark disabled", theme: "dark", state: "disabled", text: "#6F6F6F", bg: "#525252" },
        ]
    }
    function test_warningStates(data) {
        ThemeState.currentTheme = data.theme === "dark" ? ThemeState.darkBrelquinTheme : ThemeState.lightBrelquinTheme
        var b = make({ type: HLButtonType.Warning, enabled: data.state !== "disabled" })
        mouseMove(window.contentItem, b.width + 50, b.height + 50)
        if (data.state === "hovered" || data.state === "pressed")
            mouseMove(b, b.width / 2, b.height / 2)
        if (data.state === "pressed" || data.state === "pressedAway")
            mousePress(b, b.width / 2, b.height / 2)
        if (data.state === "pressedAway") {
            // Pressed, then the pointer leaves while held inside the press.
            mouseMove(b, b.width / 2, b.height / 2)
            verify(b.pressed)
        }
        same(b.textItemColor, data.text, "text")
        same(b.textItem.color, data.text, "drawn text")
        same(b.backgroundItem.color, data.bg, "background")
        if (data.state === "pressed" || data.state === "pressedAway")
            mouseRelease(b, b.width / 2, b.height / 2)
    }

    // Each variant's default colours come from its own tokens, or from the
    // tokens its family shares.
    function test_variantTokens_data() {
        return [
            { tag: "Accent", type: HLButtonType.Accent, text: "btnAccentText", bg: "btnAccentDefaultBg", border: "" },
            { tag: "Regular", type: HLButtonType.Regular, text: "btnRegularText", bg: "btnRegularDefaultBg", border: "" },
            { tag: "Info", type: HLButtonType.Info, text: "btnInfoText", bg: "btnInfoDefaultBg", border: "" },
            { tag: "Attention", type: HLButtonType.Attention, text: "btnAttentionText", bg: "btnAttentionDefaultBg", border: "" },
            { tag: "Inline", type: HLButtonType.Inline, text: "btnInlineText", bg: "btnInlineDefaultBg", border: "" },
            { tag: "InlineAccent", type: HLButtonType.InlineAccent, text: "btnAccentText", bg: "btnAccentDefaultBg", border: "" },
            { tag: "Simple", type: HLButtonType.Simple, text: "btnSimpleText", bg: "btnSimpleDefaultBg", border: "btnSimpleDefaultBorder" },
            { tag: "SimpleAccent", type: HLButtonType.SimpleAccent, text: "btnSimpleAccentText", bg: "btnSimpleDefaultBg", border: "btnSimpleAccentDefaultBorder" },
            { tag: "SimpleWarning", type: HLButtonType.SimpleWarning, text: "btnSimpleWarningText", bg: "btnSimpleDefaultBg", border: "btnSimpleWarningDefaultBorder" },
            { tag: "Link", type: HLButtonType.Link, text: "btnLinkText", bg: "btnLinkDefaultBg", border: "" },
            { tag: "LinkAccent", type: HLButtonType.LinkAccent, text: "btnLinkAccentText", bg: "btnLinkDefaultBg", border: "" },
            { tag: "LinkWarning", type: HLButtonType.LinkWarning, text: "btnLinkWarningText", bg: "btnLinkDefaultBg", border: "" },
        ]
    }
    function test_variantTokens(data) {
        var themes = [ThemeState.lightBrelquinTheme, ThemeState.darkBrelquinTheme]
        for (var i = 0; i < themes.length; ++i) {
            ThemeState.currentTheme = themes[i]
            var b = make({ type: data.type })
            same(b.textItemColor, themes[i][data.text], "text " + i)
            same(b.backgroundItem.color, themes[i][data.bg], "background " + i)
            if (data.border !== "") {
                same(b.backgroundItem.border.color, themes[i][data.border], "border " + i)
                compare(b.backgroundItem.border.width, 1)
            } else {
                compare(b.backgroundItem.border.width, 0)
            }
        }
    }

    function test_outsideEnumeration() {
        var b = make({ type: 99 })
        same(b.textItemColor, "yellow", "text")
        same(b.backgroundItem.color, "yellow", "background")
        same(b.focusFirstColor, "yellow", "focus")
    }

    function test_noTheme() {
        ThemeState.currentTheme = null
        var b = make({ type: HLButtonType.Accent })
        same(b.textItemColor, "#FFFFFF", "text")
        same(b.backgroundItem.color, "#FFFFFF", "background")
        compare(b.fontItem.pixelSize, 14)
        compare(b.focusBorderWidth, 2)
    }

    function test_simpleBorderWidths() {
        var b = make({ type: HLButtonType.SimpleInfo })
        compare(b.backgroundItem.border.width, 1)
        mousePress(b, b.width / 2, b.height / 2)
        compare(b.backgroundItem.border.width, 2)
        same(b.backgroundItem.border.color, ThemeState.currentTheme.btnSimpleInfoPressedBorder, "pressed border")
        mouseRelease(b, b.width / 2, b.height / 2)
        b.enabled = false
        compare(b.backgroundItem.border.width, 2)
        same(b.textItemColor, ThemeState.currentTheme.btnSimpleInfoDisabledText, "disabled text")
    }

    function test_paddings_data() {
        var T = HLButtonContentType
        return [
            { tag: "accent text", type: HLButtonType.Accent, content: T.TextOnly, size: SizeTypes.Medium, top: 10, bottom: 11, side: 16 },
            { tag: "accent icon only", type: HLButtonType.Accent, content: T.IconOnly, size: SizeTypes.Medium, top: 10, bottom: 11, side: 11 },
            { tag: "inline text", type: HLButtonType.Inline, content: T.IconLeft, size: SizeTypes.Medium, top: 7, bottom: 7, side: 14 },
            { tag: "inline accent icon only", type: HLButtonType.InlineAccent, content: T.IconOnly, size: SizeTypes.Medium, top: 7, bottom: 7, side: 8 },
            { tag: "accent text large", type: HLButtonType.Accent, content: T.TextOnly, size: SizeTypes.Large, top: 12, bottom: 13.2, side: 19.2 },
        ]
    }
    function test_paddings(data) {
        var b = make({ type: data.type, contentType: data.content, size: data.size })
        fuzzyCompare(b.topPadding, data.top, 0.001)
        fuzzyCompare(b.bottomPadding, data.bottom, 0.001)
        fuzzyCompare(b.leftPadding, data.side, 0.001)
        fuzzyCompare(b.rightPadding, data.side, 0.001)
        fuzzyCompare(b.implicitWidth, b.implicitContentWidth + 2 * data.side, 0.001)
        fuzzyCompare(b.implicitHeight, b.implicitContentHeight + data.top + data.bottom, 0.001)
    }

    function test_contentLayout_data() {
        var T = HLButtonContentType
        return [
            { tag: "text only", type: HLButtonType.Accent, content: T.TextOnly, icon: false, text: true, spacing: 8, extra: 8 },
            { tag: "icon only", type: HLButtonType.Accent, content: T.IconOnly, icon: true, text: false, spacing: 8, extra: 0 },
            { tag: "icon left", type: HLButtonType.Accent, content: T.IconLeft, icon: true, text: true, spacing: 8, extra: 8 },
            { tag: "icon right", type: HLButtonType.Accent, content: T.IconRight, icon: true, text: true, spacing: 24, extra: 0 },
            { tag: "icon right inline", type: HLButtonType.Inline, content: T.IconRight, icon: true, text: true, spacing: 16, extra: 0 },
        ]
    }
    function test_contentLayout(data) {
        var b = make({ type: data.type, contentType: data.content })
        b.iconItem.name = "base-actions_close"
        compare(b.iconBaseItem.visible, data.icon)
        compare(b.textItem.visible, data.text)
        compare(b.iconBaseItem.width, 16)
        same(b.iconBaseItem.color, b.textItemColor, "icon colour")
        var expected = (data.icon ? 16 : 0) + (data.text ? b.textItem.implicitWidth : 0)
                       + (data.icon && data.text ? data.spacing : 0) + data.extra
        fuzzyCompare(b.implicitContentWidth, expected, 0.5)
        if (data.content === HLButtonContentType.IconRight)
            verify(b.iconBaseItem.x > b.textItem.x)
        else if (data.icon && data.text)
            verify(b.iconBaseItem.x < b.textItem.x)
    }

    function test_textElides() {
        var b = make({ text: "A very long caption that cannot fit", width: 80 })
        compare(b.textItem.elide, Text.ElideRight)
        verify(b.textItem.truncated)
    }

    function test_linkUnderlineAndCursor() {
        var b = make({ type: HLButtonType.LinkAttention })
        var underline = b.textItem.children[0]
        verify(underline.visible)
        same(underline.color, ThemeState.currentTheme.btnLinkAttentionText, "underline")
        compare(underline.height, 1)
        var plain = make({ type: HLButtonType.Accent })
        verify(!plain.textItem.children[0].visible)
    }

    // Tab gives focus and shows the rings at the token's width; a click
    // does not take focus; Space, Enter and Return click; Escape lets go.
    function test_keyboard() {
        var pair = createTemporaryObject(pairComponent, window.contentItem)
        waitForRendering(pair)
        var b = pair.first
        clickSpy.target = b
        clickSpy.clear()
        mouseClick(b)
        compare(clickSpy.count, 1)
        verify(!b.activeFocus)
        verify(!b.focusRingsItem.visible)

        b.forceActiveFocus(Qt.TabFocusReason)
        verify(b.activeFocus)
        verify(b.focusRingsItem.visible)
        compare(b.focusRingsItem.children.length - 1, 3)
        for (var i = 0; i < 3; ++i)
            compare(b.focusRingsItem.children[i].border.width, ThemeState.currentTheme.btnFocusedBorderWidth)
        same(b.focusRingsItem.children[0].border.color, ThemeState.currentTheme.btnAccentFocusedFirst, "outer ring")
        same(b.focusRingsItem.children[2].border.color, ThemeState.currentTheme.btnAccentFocusedThird, "inner ring")

        keyClick(Qt.Key_Space)
        compare(clickSpy.count, 2)
        keyClick(Qt.Key_Return)
        compare(clickSpy.count, 3)
        keyClick(Qt.Key_Enter)
        compare(clickSpy.count, 4)

        keyClick(Qt.Key_Tab)
        verify(pair.second.activeFocus)
        // The Inline variant draws the outer ring only.
        compare(pair.second.focusRingsItem.children.length - 1, 1)
        keyClick(Qt.Key_Escape)
        verify(!pair.second.activeFocus)
    }

    function test_skeleton() {
        var b = make({ isSkeleton: true })
        verify(b.skeletonItem.visible)
        verify(b.skeletonItem.running)
        same(b.textItem.color, "transparent", "text")
        same(b.backgroundItem.color, "transparent", "background")
    }
}
