import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import hlcomponents 2.0

// The check box: indicator colours by state, tristate, messages, keys and
// the width protection.
TestCase {
    name: "HLCheckBox"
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
        id: boxComponent
        HLCheckBox { text: "Remember me" }
    }

    SignalSpy { id: toggledSpy; signalName: "toggled" }

    function cleanup() {
        ThemeState.currentTheme = ThemeState.lightBrelquinTheme
    }
    function make(props) {
        var c = createTemporaryObject(boxComponent, window.contentItem, props)
        waitForRendering(c)
        mouseMove(window.contentItem, window.width - 1, window.height - 1)
        return c
    }
    function same(actual, expected, what) {
        verify(Qt.colorEqual(actual, expected), what + ": " + actual + " expected " + expected)
    }

    function test_indicatorColours_data() {
        return [
            { tag: "default", props: {}, hover: false, border: "chBoxIndicatorBorderDefault", fill: "chBoxIndicatorDefaultBg" },
            { tag: "hovered", props: {}, hover: true, border: "chBoxIndicatorBorderHover", fill: "chBoxIndicatorDefaultBg" },
            { tag: "checked", props: { checked: true }, hover: false, border: "chBoxIndicatorBorderChecked", fill: "chBoxIndicatorCheckedBg" },
            { tag: "checked hovered", props: { checked: true }, hover: true, border: "chBoxIndicatorBorderHover", fill: "chBoxIndicatorCheckedBg" },
            { tag: "error beats hover", props: { isError: true }, hover: true, border: "chBoxIndicatorBorderError", fill: "chBoxIndicatorDefaultBg" },
            { tag: "disabled beats error", props: { isError: true, enabled: false }, hover: false, border: "chBoxIndicatorBorderDisabled", fill: "chBoxIndicatorDisabledBg" },
            { tag: "disabled checked", props: { checked: true, enabled: false }, hover: false, border: "chBoxIndicatorBorderDisabled", fill: "chBoxIndicatorDisabledCheckedBg" },
            { tag: "disabled partial", props: { tristate: true, checkState: Qt.PartiallyChecked, enabled: false }, hover: false, border: "chBoxIndicatorBorderDisabled", fill: "chBoxIndicatorDisabledCheckedBg" },
        ]
    }
    function test_indicatorColours(data) {
        var themes = [ThemeState.lightBrelquinTheme, ThemeState.darkBrelquinTheme]
        for (var i = 0; i < themes.length; ++i) {
            ThemeState.currentTheme = themes[i]
            var c = make(data.props)
            if (data.hover)
                mouseMove(c, 4, c.indicatorItem.height / 2)
            compare(c.hovered, data.hover)
            same(c.indicatorItem.border.color, themes[i][data.border], "border " + i)
            same(c.indicatorItem.color, themes[i][data.fill], "fill " + i)
        }
    }

    function test_sizesAndMarks() {
        var c = make({ tristate: true })
        compare(c.indicatorItem.width, 16)
        compare(c.indicatorItem.radius, 3)
        compare(c.indicatorItem.border.width, 2)
        compare(c.onlyItemHeight, 16)
        compare(c.textItem.font.pixelSize, 12)
        var check = c.indicatorItem.children[0]
        var part = c.indicatorItem.children[1]
        verify(!check.visible && !part.visible)
        mouseClick(c, 4, 8)
        compare(c.checkState, Qt.PartiallyChecked)
        verify(!check.visible && part.visible)
        compare(part.width, 8)
        mouseClick(c, 4, 8)
        compare(c.checkState, Qt.Checked)
        verify(check.visible && !part.visible)
        compare(check.name, "base-actions_agree")
        compare(check.width, 12)
    }

    function test_messages_data() {
        return [
            { tag: "none", props: {}, error: false, info: false },
            { tag: "error", props: { isError: true, errorMessage: "Required" }, error: true, info: false },
            { tag: "error without text", props: { isError: true }, error: false, info: false },
            { tag: "error text without flag", props: { errorMessage: "Required" }, error: false, info: false },
            { tag: "info", props: { infoMessageVisible: true, infoMessage: "Applies at next start" }, error: false, info: true },
            { tag: "both", props: { isError: true, errorMessage: "Required", infoMessageVisible: true, infoMessage: "Hint" }, error: true, info: true },
        ]
    }
    function test_messages(data) {
        var c = make(data.props)
        compare(c.errorTextItem.visible, data.error)
        compare(c.infoTextItem.visible, data.info)
        var extra = 0
        if (data.error || data.info)
            extra = 4 + (data.error ? c.errorTextItem.implicitHeight : 0) + (data.info ? c.infoTextItem.implicitHeight : 0)
                    + (data.error && data.info ? 4 : 0)
        fuzzyCompare(c.implicitHeight, c.onlyItemHeight > c.textItem.implicitHeight ? c.onlyItemHeight + extra
                                                                                      : c.textItem.implicitHeight + extra, 0.01)
        compare(c.errorTextItem.font.pixelSize, 10)
        verify(c.infoTextItem.font.underline)
        compare(c.infoTextItem.wrapMode, Text.WordWrap)
    }

    // A wide check box toggles only on its box and text, unless asked.
    function test_widthProtection_data() {
        return [
            { tag: "protected, right of text", protect: true, where: "beside", toggles: false },
            { tag: "protected, on message", protect: true, where: "message", toggles: false },
            { tag: "protected, on text", protect: true, where: "text", toggles: true },
            { tag: "protected, on box", protect: true, where: "box", toggles: true },
            { tag: "unprotected, right of text", protect: false, where: "beside", toggles: true },
        ]
    }
    function test_widthProtection(data) {
        var c = make({ width: 450, disableWidthProtection: !data.protect, isError: true, errorMessage: "Required" })
        toggledSpy.target = c
        toggledSpy.clear()
        var rowY = c.onlyItemHeight / 2
        var textEnd = c.textItem.x + c.textItem.width
        var x = data.where === "beside" ? textEnd + 100 : data.where === "text" ? textEnd - 5 : 4
        var y = data.where === "message" ? c.errorTextItem.mapToItem(c, 5, 5).y : rowY
        if (data.where === "message")
            x = 5
        mouseMove(c, x, y)
        compare(c.hovered, data.where !== "beside" && data.where !== "message" || !data.protect)
        mouseClick(c, x, y)
        compare(c.checked, data.toggles)
        compare(toggledSpy.count, data.toggles ? 1 : 0)
    }

    function test_keyboard() {
        var c = make({})
        c.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Space)
        verify(c.checked)
        keyClick(Qt.Key_Return)
        verify(!c.checked)
        keyClick(Qt.Key_Enter)
        verify(c.checked)
        // The focus ring shows for keyboard focus, at the token's width.
        var ring = c.indicatorItem.children[2]
        verify(ring.visible)
        compare(ring.border.width, ThemeState.currentTheme.chBoxFocusBorderWidth)
    }

    function test_skeleton() {
        var c = make({ isSkeleton: true })
        verify(c.skeletonItem.visible)
        verify(!c.indicatorItem.visible)
        same(c.textItem.color, "transparent", "text")
    }
}
