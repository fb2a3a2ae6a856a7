import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import hlcomponents 2.0

// The radio button: colours by state in both themes, exclusivity, messages,
// keys and the width protection.
TestCase {
    name: "HLRadioButton"
    when: windowShown

    Window {
        id: window
        width: 500
        height: 300
        visible: true
    }

    function initTestCase() {
        window.requestActivate()
        tryCompare(window, "active", true)
    }

    Component {
        id: radioComponent
        HLRadioButton { text: "Use proxy" }
    }
    Component {
        id: groupComponent
        Column {
            property alias first: first
            property alias second: second
            HLRadioButton { id: first; text: "First"; checked: true }
            HLRadioButton { id: second; text: "Second" }
        }
    }

    function cleanup() {
        ThemeState.currentTheme = ThemeState.lightBrelquinTheme
    }
    function make(props) {
        var c = createTemporaryObject(radioComponent, window.contentItem, props)
        waitForRendering(c)
        mouseMove(window.contentItem, window.width - 1, window.height - 1)
        return c
    }
    function same(actual, expected, what) {
        verify(Qt.colorEqual(actual, expected), what + ": " + actual + " expected " + expected)
    }

    function test_colours_data() {
        return [
            { tag: "default", props: {}, hover: false, border: "radBtnIndicatorBorderDefault", dot: false },
            { tag: "hovered", props: {}, hover: true, border: "radBtnIndicatorBorderHover", dot: false },
            { tag: "checked", props: { checked: true }, hover: false, border: "radBtnIndicatorDefault", dot: true },
            { tag: "error beats hover", props: { isError: true }, hover: true, border: "radBtnIndicatorBorderError", dot: false },
            { tag: "disabled beats error", props: { isError: true, enabled: false, checked: true }, hover: false,
              border: "radBtnIndicatorBorderDisabled", dot: true, dotColour: "radBtnIndicatorDisabled" },
        ]
    }
    function test_colours(data) {
        var themes = [ThemeState.lightBrelquinTheme, ThemeState.darkBrelquinTheme]
        for (var i = 0; i < themes.length; ++i) {
            ThemeState.currentTheme = themes[i]
            var c = make(data.props)
            if (data.hover)
                mouseMove(c, 4, c.indicatorItem.height / 2)
            compare(c.hovered, data.hover)
            same(c.indicatorItem.border.color, themes[i][data.border], "border " + i)
            compare(c.dotItem.visible, data.dot)
            same(c.dotItem.color, themes[i][data.dotColour || "radBtnIndicatorDefault"], "dot " + i)
            same(c.textItem.color, themes[i][data.props.enabled === false ? "radBtnDisabledText" : "radBtnText"], "text " + i)
        }
    }

    function test_sizes() {
        var c = make({})
        compare(c.indicatorItem.width, 16)
        compare(c.indicatorItem.radius, 8)
        compare(c.indicatorItem.border.width, 2)
        compare(c.dotItem.width, 8)
        compare(c.onlyItemHeight, 16)
        compare(c.textItem.font.pixelSize, 12)
        SizeState.currentSize = SizeTypes.Large
        compare(c.indicatorItem.width, 19.2)
        SizeState.currentSize = SizeTypes.Medium
    }

    // Buttons of one parent are exclusive; clicking a checked one keeps it.
    function test_exclusive() {
        var g = createTemporaryObject(groupComponent, window.contentItem)
        waitForRendering(g)
        mouseClick(g.second, 4, 8)
        verify(g.second.checked)
        verify(!g.first.checked)
        mouseClick(g.second, 4, 8)
        verify(g.second.checked)
    }

    function test_messages_data() {
        return [
            { tag: "error", props: { isError: true, errorMessage: "Choose one" }, error: true, info: false },
            { tag: "error without text", props: { isError: true }, error: false, info: false },
            { tag: "info", props: { infoMessageVisible: true, infoMessage: "Hint" }, error: false, info: true },
            { tag: "both", props: { isError: true, errorMessage: "Choose one", infoMessageVisible: true, infoMessage: "Hint" }, error: true, info: true },
        ]
    }
    function test_messages(data) {
        var c = make(data.props)
        compare(c.errorTextItem.visible, data.error)
        compare(c.infoTextItem.visible, data.info)
        compare(c.implicitHeight > c.onlyItemHeight + 4, data.error || data.info)
        compare(c.errorTextItem.font.pixelSize, 10)
        verify(c.infoTextItem.font.underline)
    }

    function test_widthProtection_data() {
        return [
            { tag: "protected, right of text", protect: true, toggles: false },
            { tag: "unprotected, right of text", protect: false, toggles: true },
        ]
    }
    function test_widthProtection(data) {
        var c = make({ width: 450, disableWidthProtection: !data.protect })
        var x = c.textItem.x + c.textItem.width + 100
        mouseClick(c, x, c.onlyItemHeight / 2)
        compare(c.checked, data.toggles)
    }

    function test_keyboard() {
        var c = make({})
        c.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Space)
        verify(c.checked)
        keyClick(Qt.Key_Space)
        verify(c.checked)
        var other = make({})
        other.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Return)
        verify(other.checked)
        verify(other.indicatorItem.children[1].visible)
    }

    function test_skeleton() {
        var c = make({ isSkeleton: true })
        verify(c.skeletonItem.visible)
        verify(!c.indicatorItem.visible)
        same(c.textItem.color, "transparent", "text")
    }
}
