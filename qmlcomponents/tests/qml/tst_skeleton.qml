import QtQuick 2.15
import QtTest 1.15
import hlcomponents 2.0

TestCase {
    name: "HLSkeletonItem"

    Component {
        id: skeletonComponent
        HLSkeletonItem {}
    }

    function cleanup() {
        ThemeState.currentTheme = ThemeState.lightBrelquinTheme
    }

    function test_defaults() {
        var s = createTemporaryObject(skeletonComponent, this)
        compare(s.implicitWidth, 150)
        compare(s.implicitHeight, 15)
        compare(s.duration, 5000)
        verify(Qt.colorEqual(s.firstColor, "#FAFAFA"))
        verify(Qt.colorEqual(s.secondColor, "#F0F0F0"))
        ThemeState.currentTheme = null
        compare(s.duration, 3000)
    }

    // Two bands of the second colour: the stop colours in order.
    function test_gradient() {
        var s = createTemporaryObject(skeletonComponent, this, { animation: 0.25 })
        var expected = [0, 0, 1, 1, 0, 0, 1, 1, 0, 0]
        var offsets = [-1.0, -0.9, -0.6, -0.4, -0.1, 0.1, 0.4, 0.6, 0.9, 1.0]
        compare(s.gradient.stops.length, 10)
        for (var i = 0; i < 10; ++i) {
            fuzzyCompare(s.gradient.stops[i].position, 0.25 + offsets[i], 1e-9)
            verify(Qt.colorEqual(s.gradient.stops[i].color, expected[i] ? s.secondColor : s.firstColor))
        }
    }

    function test_runs() {
        var s = createTemporaryObject(skeletonComponent, this, { duration: 200 })
        compare(s.animation, 0)
        s.running = true
        tryVerify(function() { return s.animation > 0 })
        s.running = false
    }
}
