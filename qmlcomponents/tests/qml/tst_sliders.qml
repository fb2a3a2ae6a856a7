import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import hlcomponents 2.0

// The single and range sliders: fixed points and their texts, the value
// tool tip, drags and keys, and colours in both themes.
TestCase {
    name: "HLSliders"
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

    Component { id: sliderComponent; HLSlider { x: 20; y: 60; width: 300 } }
    Component { id: rangeComponent; HLRangeSlider { x: 20; y: 60; width: 300 } }

    function cleanup() {
        ThemeState.currentTheme = ThemeState.lightBrelquinTheme
    }
    function make(component, props) {
        var c = createTemporaryObject(component, window.contentItem, props)
        waitForRendering(c)
        mouseMove(window.contentItem, window.width - 1, window.height - 1)
        return c
    }
    function same(actual, expected, what) {
        verify(Qt.colorEqual(actual, expected), what + ": " + actual + " expected " + expected)
    }
    function points(c) {
        var r = c.scaleItem.repeaterItem
        var out = []
        for (var i = 0; i < r.count; ++i)
            out.push(r.itemAt(i))
        return out
    }

    // Points sit on the track at each step; a step that does not divide the
    // range still marks its end; texts only for the text type.
    function test_fixedPoints_data() {
        return [
            { tag: "default draws none", type: HLSliderType.Default, from: 0, to: 10, step: 2, values: [], texts: false },
            { tag: "points", type: HLSliderType.FixedValuePoints, from: 0, to: 10, step: 2, values: [0, 2, 4, 6, 8, 10], texts: false },
            { tag: "points and text", type: HLSliderType.FixedValuePointsAndText, from: 0, to: 1, step: 0.25, digits: 2,
              values: [0, 0.25, 0.5, 0.75, 1], texts: ["0.00", "0.25", "0.50", "0.75", "1.00"] },
            { tag: "uneven step ends on the end", type: HLSliderType.FixedValuePoints, from: 0, to: 10, step: 4, values: [0, 4, 8, 10], texts: false },
            { tag: "no step", type: HLSliderType.FixedValuePoints, from: 0, to: 10, step: 0, values: [], texts: false },
            { tag: "step too fine to draw", type: HLSliderType.FixedValuePoints, from: 0, to: 1e6, step: 1, values: [], texts: false },
        ]
    }
    function test_fixedPoints(data) {
        var comps = [sliderComponent, rangeComponent]
        for (var k = 0; k < comps.length; ++k) {
            var c = make(comps[k], { type: data.type, from: data.from, to: data.to, fixedValueStep: data.step,
                                     fixedValueTextDigits: data.digits || 0 })
            var p = points(c)
            compare(p.length, data.values.length)
            for (var i = 0; i < p.length; ++i) {
                fuzzyCompare(p[i].value, data.values[i], 1e-9)
                var expectedX = c.leftPadding + c.knobSize / 2 + (data.values[i] - data.from) / (data.to - data.from) * (c.availableWidth - c.knobSize)
                fuzzyCompare(p[i].x, expectedX, 0.01)
                compare(p[i].label.visible, data.texts !== false)
                if (data.texts !== false)
                    compare(p[i].label.text, data.texts[i])
            }
            // The texts below the points add to the height.
            compare(c.implicitHeight > c.topPadding + c.bottomPadding + c.knobSize, data.texts !== false)
        }
    }

    function test_fixedStepFollowsStepSize() {
        var c = make(sliderComponent, { type: HLSliderType.FixedValuePoints, from: 0, to: 4, stepSize: 1 })
        compare(c.fixedValueStep, 1)
        compare(points(c).length, 5)
    }

    // The tool tip shows only while pressed or focused, with its digits.
    function test_toolTip() {
        var c = make(sliderComponent, { from: 0, to: 10, value: 2.5, toolTipTextDigits: 1 })
        verify(!c.toolTipItem.visible)
        mousePress(c, c.handleItem.x + c.handleItem.width / 2, c.handleItem.y + c.handleItem.height / 2)
        verify(c.toolTipItem.visible)
        compare(c.toolTipItem.textItem.text, "2.5")
        mouseRelease(c, c.handleItem.x + c.handleItem.width / 2, c.handleItem.y + c.handleItem.height / 2)
        c.forceActiveFocus(Qt.TabFocusReason)
        verify(c.toolTipItem.visible)
        c.focus = false
        window.contentItem.forceActiveFocus()
        verify(!c.toolTipItem.visible)
    }

    function test_dragAndKeys() {
        var c = make(sliderComponent, { from: 0, to: 100, stepSize: 10, snapMode: 1 })
        var y = c.handleItem.y + c.handleItem.height / 2
        mouseDrag(c, c.handleItem.x + c.handleItem.width / 2, y, (c.availableWidth - c.knobSize) / 2, 0)
        compare(c.value, 50)
        fuzzyCompare(c.progressItem.width, c.backgroundItem.width / 2, 0.5)
        c.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Right)
        compare(c.value, 60)
    }

    function test_rangeHandles() {
        var c = make(rangeComponent, { from: 0, to: 100, toolTipTextDigits: 0 })
        c.setValues(20, 80)
        waitForRendering(c)
        fuzzyCompare(c.progressItem.x, c.backgroundItem.width * 0.2, 0.5)
        fuzzyCompare(c.progressItem.width, c.backgroundItem.width * 0.6, 0.5)
        var h = c.secondHandleItem
        mousePress(c, h.x + h.width / 2, h.y + h.height / 2)
        verify(c.secondToolTipItem.visible)
        verify(!c.firstToolTipItem.visible)
        compare(c.secondToolTipItem.textItem.text, "80")
        mouseRelease(c, h.x + h.width / 2, h.y + h.height / 2)
        // The first handle cannot pass the second.
        c.first.value = 95
        verify(c.first.value <= c.second.value)
    }

    function test_colours_data() {
        return [
            { tag: "enabled", enabled: true, track: "sliderBgDefaultColor", progress: "sliderProgressDefaultColor" },
            { tag: "disabled", enabled: false, track: "sliderBgDisabledColor", progress: "sliderProgressDisabledColor" },
        ]
    }
    function test_colours(data) {
        var themes = [ThemeState.lightBrelquinTheme, ThemeState.darkBrelquinTheme]
        for (var i = 0; i < themes.length; ++i) {
            ThemeState.currentTheme = themes[i]
            var comps = [sliderComponent, rangeComponent]
            for (var k = 0; k < comps.length; ++k) {
                var c = make(comps[k], { enabled: data.enabled })
                same(c.backgroundItem.color, themes[i][data.track], "track " + i + "/" + k)
                same(c.progressItem.color, themes[i][data.progress], "progress " + i + "/" + k)
                compare(c.backgroundItem.height, themes[i].sliderBgHeight)
            }
        }
    }
}
