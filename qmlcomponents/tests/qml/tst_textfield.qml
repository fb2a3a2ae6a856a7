import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import hlcomponents 2.0

// The text field: state icon and message rules, the clear, action and
// counter buttons, focus colours, and the layout's parts.
TestCase {
    name: "HLTextField"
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
        id: fieldComponent
        HLTextField {}
    }

    SignalSpy { id: spy }

    function cleanup() {
        ThemeState.currentTheme = ThemeState.lightBrelquinTheme
    }
    function make(props) {
        var f = createTemporaryObject(fieldComponent, window.contentItem, props)
        waitForRendering(f)
        return f
    }
    function same(actual, expected, what) {
        verify(Qt.colorEqual(actual, expected), what + ": " + actual + " expected " + expected)
    }

    function test_stateAndMessages_data() {
        return [
            { tag: "neither", error: false, valid: false, icon: "", message: false },
            { tag: "error", error: true, valid: false, icon: "status_error_alt", message: true },
            { tag: "valid", error: false, valid: true, icon: "status_chevron", message: false },
            { tag: "both", error: true, valid: true, icon: "", message: false },
        ]
    }
    function test_stateAndMessages(data) {
        var f = make({ isError: data.error, isValid: data.valid, errorMessage: "Wrong address" })
        compare(f.stateIconItem.visible, data.icon !== "")
        compare(f.errorTextItem.visible, data.message)
        if (data.icon !== "") {
            compare(f.stateIconItem.name, data.icon)
            same(f.stateIconItem.color, ThemeState.currentTheme[data.error ? "txtFieldStateIconError" : "txtFieldStateIconValid"], "state icon")
        }
        compare(f.implicitHeight, data.message ? f.onlyItemHeight + 4 + f.errorTextItem.implicitHeight : f.onlyItemHeight)
    }

    function test_infoMessage() {
        var f = make({ infoMessageVisible: true })
        verify(!f.infoTextItem.visible)
        f.infoMessage = "Used for sign-in"
        verify(f.infoTextItem.visible)
        verify(f.infoTextItem.font.underline)
        compare(f.implicitHeight, f.onlyItemHeight + 4 + f.infoTextItem.implicitHeight)
    }

    function test_clearButton() {
        var f = make({})
        verify(!f.clearButton.visible)
        f.text = "secret"
        verify(f.clearButton.visible)
        spy.target = f
        spy.signalName = "clearButtonPressed"
        spy.clear()
        mouseClick(f.clearButton)
        compare(f.text, "")
        compare(f.textFieldItem.cursorPosition, 0)
        compare(spy.count, 1)
        verify(!f.clearButton.visible)
        // Without the flag it never shows.
        f.content = HLTextFieldContent.ActionButton
        f.text = "x"
        verify(!f.clearButton.visible)
        verify(f.actionButton.visible)
        spy.signalName = "actionButtonPressed"
        spy.clear()
        mouseClick(f.actionButton)
        compare(spy.count, 1)
        compare(f.text, "x")
    }

    function test_parts_data() {
        var C = HLTextFieldContent
        return [
            { tag: "plain", content: C.NoAdditional, counterType: HLTextFieldCounterType.Compact, left: false, fieldIcon: false, compact: false, extend: false },
            { tag: "icons", content: C.LeftIcon | C.TextFieldIcon, counterType: HLTextFieldCounterType.Compact, left: true, fieldIcon: true, compact: false, extend: false },
            { tag: "compact counter", content: C.CounterButton, counterType: HLTextFieldCounterType.Compact, left: false, fieldIcon: false, compact: true, extend: false },
            { tag: "extend counter", content: C.CounterButton, counterType: HLTextFieldCounterType.Extend, left: false, fieldIcon: false, compact: false, extend: true },
        ]
    }
    function test_parts(data) {
        var f = make({ content: data.content, counterType: data.counterType })
        compare(f.leftIconItem.parent.visible, data.left)
        compare(f.textFieldIconItem.parent.visible, data.fieldIcon)
        compare(f.counterCompactIncreaseButton.visible, data.compact)
        compare(f.counterCompactDecreaseButton.visible, data.compact)
        compare(f.counterExpandIncreaseButton.visible, data.extend)
        compare(f.counterExpandDecreaseButton.visible, data.extend)
        compare(f.onlyItemHeight, 32)
        compare(f.textFieldItem.implicitWidth, 250)
        var expected = 250 + (data.left ? 32 : 0) + (data.fieldIcon ? 32 : 0) + (data.compact ? 32 : 0) + (data.extend ? 64 : 0)
        compare(f.implicitWidth, expected)
        if (data.extend)
            verify(f.counterExpandDecreaseButton.mapToItem(f, 0, 0).x < f.textFieldItem.mapToItem(f, 0, 0).x)
    }

    // A held counter button repeats its signal; the value is the program's.
    function test_counterRepeats() {
        var f = make({ content: HLTextFieldContent.CounterButton, text: "5", autoRepeatInterval: 20 })
        spy.target = f
        spy.signalName = "counterIncreasePressed"
        spy.clear()
        mousePress(f.counterCompactIncreaseButton)
        tryVerify(function() { return spy.count >= 3 }, 5000)
        mouseRelease(f.counterCompactIncreaseButton)
        var held = spy.count
        wait(100)
        compare(spy.count, held)
        compare(f.text, "5")
        compare(f.counterCompactIncreaseButton.autoRepeatInterval, 20)
        compare(make({}).counterCompactIncreaseButton.autoRepeatInterval, 100)
    }

    function test_focusColours_data() {
        return [
            { tag: "light", theme: "light" },
            { tag: "dark", theme: "dark" },
        ]
    }
    function test_focusColours(data) {
        var theme = data.theme === "dark" ? ThemeState.darkBrelquinTheme : ThemeState.lightBrelquinTheme
        ThemeState.currentTheme = theme
        var f = make({ placeholderText: "Address" })
        same(f.backgroundItem.color, theme.txtFieldBgDefaultColor, "background")
        same(f.textFieldItem.color, theme.txtFieldFont, "text")
        verify(f.placeholderTextItem.visible)
        compare(f.placeholderTextItem.font.pixelSize, 12)
        verify(!f.focusItem.visible)
        verify(f.backgroundUnderlineItem.visible)
        compare(f.backgroundUnderlineItem.height, 1)
        f.textFieldItem.forceActiveFocus()
        same(f.backgroundItem.color, theme.txtFieldBgActiveColor, "active background")
        same(f.textFieldItem.color, theme.txtFieldActiveFont, "active text")
        verify(f.focusItem.visible)
        compare(f.focusItem.border.width, 2)
        same(f.focusItem.border.color, theme.txtFieldBorderActiveColor, "focus border")
        f.isError = true
        same(f.focusItem.border.color, theme.txtFieldBorderErrorColor, "error border")
        keyClick(Qt.Key_A)
        compare(f.text, "a")
        verify(!f.placeholderTextItem.visible)
        keyClick(Qt.Key_Escape)
        verify(!f.textFieldItem.activeFocus)
        f.enabled = false
        verify(!f.backgroundUnderlineItem.visible)
        same(f.textFieldItem.color, theme.txtFieldDisabledFont, "disabled text")
    }

    function test_hoverBorder() {
        var f = make({})
        mouseMove(f.backgroundItem, 20, 10)
        tryCompare(f.hoverItem, "visible", true)
        same(f.hoverItem.border.color, ThemeState.currentTheme.txtFieldBorderHoverColor, "hover")
        f.isError = true
        same(f.hoverItem.border.color, ThemeState.currentTheme.txtFieldBorderErrorColor, "hover in error")
        mouseMove(window.contentItem, window.width - 1, window.height - 1)
    }

    function test_skeleton() {
        var f = make({ isSkeleton: true })
        verify(f.skeletonBgItem.visible)
        verify(f.skeletonItem.running)
        verify(!f.backgroundItem.visible)
    }
}
