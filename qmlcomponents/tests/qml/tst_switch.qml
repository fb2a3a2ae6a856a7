import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import hlcomponents 2.0

// The switch: sizes by type, track colour priority, knob travel and keys.
TestCase {
    name: "HLSwitch"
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
        id: switchComponent
        HLSwitch { text: "Autostart" }
    }

    function cleanup() {
        ThemeState.currentTheme = ThemeState.lightBrelquinTheme
    }
    function make(props) {
        var s = createTemporaryObject(switchComponent, window.contentItem, props)
        waitForRendering(s)
        return s
    }
    function same(actual, expected, what) {
        verify(Qt.colorEqual(actual, expected), what + ": " + actual + " expected " + expected)
    }

    function test_sizes_data() {
        return [
            { tag: "small", type: HLSwitchType.Small, w: 32, h: 16, knob: 12 },
            { tag: "medium", type: HLSwitchType.Medium, w: 40, h: 20, knob: 16 },
            { tag: "large", type: HLSwitchType.Large, w: 44, h: 22, knob: 18 },
        ]
    }
    function test_sizes(data) {
        var s = make({ type: data.type })
        compare(s.trackItem.width, data.w)
        compare(s.trackItem.height, data.h)
        compare(s.knobItem.width, data.knob)
        // The knob keeps the focus border width from either end.
        compare(s.knobItem.x, 2)
        s.checked = true
        tryCompare(s.knobItem, "x", data.w - data.knob - 2)
    }

    function test_trackColour_data() {
        return [
            { tag: "default", props: {}, token: "switchIndicatorBgDefaultColor" },
            { tag: "checked", props: { checked: true }, token: "switchIndicatorBgCheckedColor" },
            { tag: "error beats checked", props: { checked: true, isError: true }, token: "switchIndicatorBgErrorColor" },
            { tag: "disabled beats error", props: { isError: true, enabled: false }, token: "switchIndicatorBgDisabledColor" },
            { tag: "skeleton beats disabled", props: { isSkeleton: true, enabled: false }, token: "switchIndicatorBgSkeletonColor" },
        ]
    }
    function test_trackColour(data) {
        var themes = [ThemeState.lightBrelquinTheme, ThemeState.darkBrelquinTheme]
        for (var i = 0; i < themes.length; ++i) {
            ThemeState.currentTheme = themes[i]
            var s = make(data.props)
            same(s.trackColor, themes[i][data.token], "track " + i)
        }
        ThemeState.currentTheme = ThemeState.lightBrelquinTheme
        same(make({ checked: true }).trackColor, "#02AB3C", "accent green")
    }

    function test_errorMessage() {
        var s = make({ isError: true })
        verify(!s.errorTextItem.visible)
        compare(s.implicitHeight, s.onlyItemHeight)
        s.errorMessage = "Needs the service"
        verify(s.errorTextItem.visible)
        compare(s.implicitHeight, s.onlyItemHeight + 2 + s.errorTextItem.implicitHeight)
    }

    function test_textSide() {
        var s = make({})
        verify(s.textItem.mapToItem(s, 0, 0).x > s.trackItem.x)
        s.leftText = true
        verify(s.textItem.mapToItem(s, 0, 0).x < s.trackItem.x)
    }

    function test_keyboardAndFocus() {
        var s = make({})
        s.forceActiveFocus(Qt.TabFocusReason)
        verify(s.focusBorderItem.visible)
        compare(s.focusBorderItem.border.width, ThemeState.currentTheme.switchFocusBorderWidth)
        // Twice the margin while focused.
        tryCompare(s.knobItem, "x", 4)
        keyClick(Qt.Key_Space)
        verify(s.checked)
        keyClick(Qt.Key_Return)
        verify(!s.checked)
        keyClick(Qt.Key_Enter)
        verify(s.checked)
        mouseClick(s.trackItem)
        verify(!s.checked)
    }
}
