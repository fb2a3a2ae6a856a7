import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import hlcomponents 2.0

// The progress bar (heights, the filled part, percent text, the sweeping
// block) and the alert (colours and icons by type, texts, close button).
TestCase {
    name: "HLProgressBarAndAlert"
    when: windowShown

    Window {
        id: window
        width: 500
        height: 300
        visible: true
    }

    Component {
        id: barComponent
        HLProgressBar { width: 300 }
    }
    Component {
        id: alertComponent
        HLAlert { text: "Connected" }
    }

    SignalSpy { id: spy; signalName: "buttonPressed" }

    function cleanup() {
        ThemeState.currentTheme = ThemeState.lightBrelquinTheme
    }

    function test_progress_data() {
        return [
            { tag: "default", type: HLProgressBarType.Default, value: 0.25, height: 20, text: false },
            { tag: "small", type: HLProgressBarType.Small, value: 0.5, height: 6, text: false },
            { tag: "percent", type: HLProgressBarType.Percent, value: 0.426, height: 20, text: true },
            { tag: "full", type: HLProgressBarType.Percent, value: 1, height: 20, text: true },
        ]
    }
    function test_progress(data) {
        var b = createTemporaryObject(barComponent, window.contentItem, { type: data.type, value: data.value })
        compare(b.height, data.height)
        fuzzyCompare(b.progressItem.width, 300 * data.value, 0.01)
        compare(b.progressTextItem.visible, data.text)
        if (data.text)
            compare(b.progressTextItem.text, Math.round(data.value * 100) + "%")
        verify(!b.indeterminateProgressItem.visible)
    }

    function test_percentRounds() {
        var b = createTemporaryObject(barComponent, window.contentItem, { type: HLProgressBarType.Percent, value: 0.999 })
        compare(b.progressTextItem.text, "100%")
        b.value = 0.004
        compare(b.progressTextItem.text, "0%")
    }

    // The block is a tenth of the bar, moves right, and restarts from the
    // left when the mode changes.
    function test_indeterminate() {
        var b = createTemporaryObject(barComponent, window.contentItem, { indeterminate: true, animationDuration: 400 })
        var block = b.indeterminateProgressItem
        verify(block.visible)
        verify(!b.progressItem.visible)
        compare(block.width, 30)
        tryVerify(function() { return block.x > 0 })
        verify(block.x <= 270)
        b.indeterminate = false
        b.indeterminate = true
        verify(block.x < 30)
    }

    function test_alertTypes_data() {
        return [
            { tag: "accent", type: HLAlertType.Accent, icon: "base-actions_agree", colour: "alertAccentColor", literal: "#02AB3C" },
            { tag: "info", type: HLAlertType.Info, icon: "status_information_alt", colour: "alertInfoColor", literal: "#0067D1" },
            { tag: "attention", type: HLAlertType.Attention, icon: "status_attention", colour: "alertAttentionColor", literal: "#F1C21B" },
            { tag: "warning", type: HLAlertType.Warning, icon: "status_alert", colour: "alertWarningColor", literal: "#DA1E28" },
        ]
    }
    function test_alertTypes(data) {
        var themes = [ThemeState.lightBrelquinTheme, ThemeState.darkBrelquinTheme]
        for (var i = 0; i < themes.length; ++i) {
            ThemeState.currentTheme = themes[i]
            var a = createTemporaryObject(alertComponent, window.contentItem, { type: data.type })
            compare(a.iconItem.name, data.icon)
            compare(a.accentItem.width, 4)
            verify(Qt.colorEqual(a.accentItem.color, data.literal), "" + a.accentItem.color)
            verify(Qt.colorEqual(a.accentItem.color, themes[i][data.colour]))
        }
    }

    function test_alertTextsAndButton() {
        var a = createTemporaryObject(alertComponent, window.contentItem)
        compare(a.width, 320)
        verify(a.textItem.visible)
        verify(!a.textSecondItem.visible)
        verify(!a.interactiveButton.visible)
        a.textSecond = "Since 10:42"
        verify(a.textSecondItem.visible)
        a.interactive = true
        waitForRendering(a)
        spy.target = a
        spy.clear()
        mouseClick(a.interactiveButton)
        compare(spy.count, 1)
        var unknown = createTemporaryObject(alertComponent, window.contentItem, { type: 99 })
        verify(Qt.colorEqual(unknown.accentItem.color, "yellow"))
    }
}
