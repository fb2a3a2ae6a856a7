import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import hlcomponents 2.0

// The theme switch: its fixed light/dark design, the custom colours, and
// that switching leaves the theme to the program.
TestCase {
    name: "HLThemeSwitch"
    when: windowShown

    Window {
        id: window
        width: 400
        height: 200
        visible: true
    }

    Component {
        id: switchComponent
        HLThemeSwitch {}
    }

    function same(actual, expected, what) {
        verify(Qt.colorEqual(actual, expected), what + ": " + actual + " expected " + expected)
    }

    function test_design_data() {
        return [
            { tag: "light dark off", type: HLThemeSwitchType.LightDarkSwitch, checked: false, track: "#F0F0F0", knob: "#292A36" },
            { tag: "light dark on", type: HLThemeSwitchType.LightDarkSwitch, checked: true, track: "#525252", knob: "#F1C21B" },
            { tag: "custom", type: HLThemeSwitchType.Custom, checked: true, track: "#F0F0F0", knob: "#02AB3C" },
        ]
    }
    function test_design(data) {
        var s = createTemporaryObject(switchComponent, window.contentItem, { type: data.type, checked: data.checked })
        compare(s.trackItem.width, 64)
        compare(s.trackItem.height, 32)
        compare(s.knobItem.width, 28)
        same(s.trackItem.color, data.track, "track")
        same(s.knobItem.color, data.knob, "knob")
        compare(s.indicatorCustomIcon.source.toString(),
                data.type === HLThemeSwitchType.LightDarkSwitch ? "qrc:/components2/icons/moon.svg" : "")
    }

    function test_leavesThemeAlone() {
        var s = createTemporaryObject(switchComponent, window.contentItem)
        waitForRendering(s)
        mouseClick(s.trackItem)
        verify(s.checked)
        compare(ThemeState.currentTheme, ThemeState.lightBrelquinTheme)
        tryCompare(s.knobItem, "x", 64 - 28 - 2)
    }
}
