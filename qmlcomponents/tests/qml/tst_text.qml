import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import hlcomponents 2.0

// The kit's text: pixel sizes by type and size, colours by state and theme,
// links, and the skeleton mode.
TestCase {
    name: "HLText"
    when: windowShown

    Window {
        id: window
        width: 400
        height: 200
        visible: true
    }

    // Keys and focus reach the window only while it is active.
    function initTestCase() {
        window.requestActivate()
        tryCompare(window, "active", true)
    }

    Component {
        id: textComponent
        HLText {}
    }

    function cleanup() {
        ThemeState.currentTheme = ThemeState.lightBrelquinTheme
        SizeState.currentSize = SizeTypes.Medium
    }

    function test_pixelSize_data() {
        return [
            { tag: "default medium", type: HLTextType.Default, size: SizeTypes.Medium, expected: 14 },
            { tag: "subheading medium", type: HLTextType.SubHeading, size: SizeTypes.Medium, expected: 16 },
            { tag: "heading medium", type: HLTextType.Heading, size: SizeTypes.Medium, expected: 18 },
            { tag: "small medium", type: HLTextType.Small, size: SizeTypes.Medium, expected: 12 },
            { tag: "small large", type: HLTextType.Small, size: SizeTypes.Large, expected: 14.4 },
            { tag: "heading xsmall", type: HLTextType.Heading, size: SizeTypes.XSmall, expected: 14.4 },
            { tag: "unknown type", type: 42, size: SizeTypes.Medium, expected: 14 },
        ]
    }
    function test_pixelSize(data) {
        var t = createTemporaryObject(textComponent, window, { type: data.type, size: data.size, text: "x" })
        fuzzyCompare(t.fontPixelSize, data.expected, 0.01)
        compare(t.font.pixelSize, Math.round(data.expected))
        compare(t.font.family, "Golos")
    }

    function test_followsKitSize() {
        var t = createTemporaryObject(textComponent, window, { text: "x" })
        SizeState.currentSize = SizeTypes.Small
        fuzzyCompare(t.fontPixelSize, 12.6, 0.01)
    }

    function test_colours_data() {
        return [
            { tag: "light enabled", theme: "light", enabled: true, expected: "#000000" },
            { tag: "light disabled", theme: "light", enabled: false, expected: "#A8A8A8" },
            { tag: "dark enabled", theme: "dark", enabled: true, expected: "#FFFFFF" },
            { tag: "dark disabled", theme: "dark", enabled: false, expected: "#6F6F6F" },
            { tag: "no theme", theme: "", enabled: true, expected: "magenta" },
        ]
    }
    function test_colours(data) {
        ThemeState.currentTheme = data.theme === "light" ? ThemeState.lightBrelquinTheme
                                : data.theme === "dark" ? ThemeState.darkBrelquinTheme : null
        var t = createTemporaryObject(textComponent, window, { text: "x", enabled: data.enabled })
        verify(Qt.colorEqual(t.color, data.expected), "" + t.color)
    }

    function test_linkColours_data() {
        return [
            { tag: "default", linkType: HLLinkType.Default, enabled: true, token: "inlineLinkRegularDefaultColor" },
            { tag: "default disabled", linkType: HLLinkType.Default, enabled: false, token: "inlineLinkRegularDisabledColor" },
            { tag: "accent", linkType: HLLinkType.Accent, enabled: true, token: "inlineLinkAccentDefaultColor" },
            { tag: "attention", linkType: HLLinkType.Attention, enabled: true, token: "inlineLinkAttentionDefaultColor" },
            { tag: "warning disabled", linkType: HLLinkType.Warning, enabled: false, token: "inlineLinkWarningDisabledColor" },
            { tag: "regular", linkType: HLLinkType.Regular, enabled: true, token: "defaultFontColor" },
        ]
    }
    function test_linkColours(data) {
        var t = createTemporaryObject(textComponent, window,
                                      { text: "x", linkType: data.linkType, enabled: data.enabled })
        verify(Qt.colorEqual(t.linkColor, ThemeState.currentTheme[data.token]), "" + t.linkColor)
    }

    SignalSpy { id: linkSpy; signalName: "linkActivated" }

    // The pointer over a link takes its hover colour and the hand cursor; a
    // click there names the link, a click on plain text emits nothing.
    function test_linkHoverAndClick() {
        var t = createTemporaryObject(textComponent, window,
                                      { text: "<a href=\"https://a.example/\">link</a> plain text and more plain text",
                                        textFormat: Text.RichText })
        linkSpy.target = t
        linkSpy.clear()
        waitForRendering(t)
        mouseMove(t, 5, t.height / 2)
        tryCompare(t.linkAreaItem, "link", "https://a.example/")
        compare(t.linkAreaItem.cursorShape, Qt.PointingHandCursor)
        verify(Qt.colorEqual(t.linkColor, ThemeState.currentTheme.inlineLinkRegularHoverColor))
        mouseClick(t, 5, t.height / 2)
        compare(linkSpy.count, 1)
        compare(linkSpy.signalArguments[0][0], "https://a.example/")
        mouseClick(t, t.width - 5, t.height / 2)
        compare(linkSpy.count, 1)
        compare(t.linkAreaItem.cursorShape, Qt.ArrowCursor)
    }

    function test_skeleton() {
        var t = createTemporaryObject(textComponent, window, { width: 60, wrapMode: Text.WordWrap })
        t.isSkeleton = true
        compare(t.text, "skeleton")
        verify(Qt.colorEqual(t.color, "transparent"))
        t.isSkeleton = false
        compare(t.text, "")
        // A text of three lines is covered by three bars.
        t.text = "one two three four five six seven eight nine"
        t.isSkeleton = true
        compare(t.text, "one two three four five six seven eight nine")
        verify(t.lineCount >= 2)
        var bars = 0
        for (var i = 0; i < t.children.length; ++i)
            if (t.children[i].running !== undefined && t.children[i].visible)
                ++bars
        compare(bars, t.lineCount)
    }
}
