import QtQuick 2.15
import hlcomponents 2.0

// The fixed-step points of a slider's track, with their values below them
// for the points-and-text type. Shared by the single and the range slider.
Item {
    id: root

    property int size: SizeState.currentSize
    property int type: HLSliderType.Default
    property real from: 0
    property real to: 1
    property real step: 0
    property int textDigits: 0
    // The track's span in this item's coordinates, where the handles' centres run.
    property real startX: 0
    property real spanWidth: width
    property real trackY: 0
    property color pointColor: "#FFFFFF"
    property color textColor: "#000000"
    property string fontFamily: ""
    property real textHeight: type === HLSliderType.FixedValuePointsAndText ? probe.implicitHeight + margin : 0
    readonly property alias repeaterItem: points
    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme

    function dimen(value) { return SizeState.dimen(size, value) }
    readonly property real pointSize: dimen(currentTheme ? currentTheme.sliderFixedPointSize : 8)
    readonly property real margin: dimen(currentTheme ? currentTheme.sliderFixedPointTextMargin : 6)
    // A step that does not divide the range still ends on the last value.
    readonly property var values: {
        var list = []
        if (type === HLSliderType.Default || !(step > 0) || to === from)
            return list
        var span = Math.abs(to - from)
        var n = Math.floor(span / step + 1e-9)
        // Guard against a step far too small to draw.
        if (n > 1000)
            return list
        var dir = to > from ? 1 : -1
        for (var i = 0; i <= n; ++i)
            list.push(from + dir * i * step)
        if (Math.abs(list[list.length - 1] - to) > 1e-9)
            list.push(to)
        return list
    }

    Text {
        id: probe
        visible: false
        text: "0"
        font.family: root.fontFamily
        font.pixelSize: root.dimen(12)
    }

    Repeater {
        id: points
        model: root.values
        Item {
            readonly property real value: modelData
            readonly property alias label: label
            x: root.startX + (value - root.from) / (root.to - root.from) * root.spanWidth
            y: root.trackY
            Rectangle {
                x: -width / 2
                y: -height / 2
                width: root.pointSize
                height: width
                radius: width / 2
                color: root.pointColor
            }
            Text {
                id: label
                visible: root.type === HLSliderType.FixedValuePointsAndText
                x: -width / 2
                y: root.pointSize / 2 + root.margin
                text: Number(modelData).toFixed(root.textDigits)
                color: root.textColor
                font.family: root.fontFamily
                font.pixelSize: root.dimen(12)
            }
        }
    }
}
