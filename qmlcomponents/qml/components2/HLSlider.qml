import QtQuick 2.15
import QtQuick.Templates 2.15 as T
import hlcomponents 2.0
import "basic" as HLBasic

// A horizontal slider; the fixed-value types mark every step on the track.
T.Slider {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property int size: SizeState.currentSize
    property real fixedValueStep: stepSize
    property int type: HLSliderType.Default
    property int fixedValueTextDigits: 0
    property int toolTipTextDigits: 0
    readonly property alias backgroundItem: track
    readonly property alias progressItem: progress
    readonly property alias handleItem: knob
    readonly property alias toolTipItem: tip
    readonly property alias scaleItem: scale

    function dimen(value) { return SizeState.dimen(size, value) }
    function token(name, fallback) { return currentTheme ? currentTheme[name] : fallback }
    readonly property real knobSize: dimen(token("sliderIndicatorSize", 16))
    readonly property color progressColor: !enabled ? token("sliderProgressDisabledColor", "#FFFFFF")
        : pressed || hovered ? token("sliderProgressActiveColor", "#FFFFFF")
        : token("sliderProgressDefaultColor", "#FFFFFF")

    hoverEnabled: true
    orientation: Qt.Horizontal
    padding: dimen(token("sliderFocusBorder", 2))
    implicitWidth: dimen(200)
    implicitHeight: topPadding + bottomPadding + Math.max(knobSize, 0) + scale.textHeight

    background: Item {
        Rectangle {
            id: track
            // The handles' centres run from one end to the other.
            x: root.leftPadding + root.knobSize / 2
            y: root.topPadding + (root.knobSize - height) / 2
            width: root.availableWidth - root.knobSize
            height: root.dimen(root.token("sliderBgHeight", 4))
            radius: height / 2
            color: root.enabled ? root.token("sliderBgDefaultColor", "#FFFFFF") : root.token("sliderBgDisabledColor", "#FFFFFF")
            border.width: 1
            border.color: root.token("sliderBgDisabledColor", "#E0E0E0")

            Rectangle {
                id: progress
                width: root.visualPosition * parent.width
                height: parent.height
                radius: parent.radius
                color: root.progressColor
            }
        }
        HLBasic.HLSliderScale {
            id: scale
            anchors.fill: parent
            size: root.size
            type: root.type
            from: root.from
            to: root.to
            step: root.fixedValueStep
            textDigits: root.fixedValueTextDigits
            startX: track.x
            spanWidth: track.width
            trackY: track.y + track.height / 2
            pointColor: root.token("sliderBgDisabledColor", "#E0E0E0")
            textColor: root.token("defaultFontColor", "#000000")
            fontFamily: root.token("defaultFontName", "")
        }
    }

    handle: Rectangle {
        id: knob
        x: root.leftPadding + root.visualPosition * (root.availableWidth - width)
        y: root.topPadding
        width: root.knobSize
        height: width
        radius: width / 2
        color: root.progressColor
        border.width: root.visualFocus ? root.dimen(root.token("sliderFocusBorder", 2)) : 0
        border.color: root.token("sliderFocusSecondColor", "#FFFFFF")

        HLBasic.HLSliderToolTip {
            id: tip
            size: root.size
            visible: root.pressed || root.activeFocus
            value: root.value
            digits: root.toolTipTextDigits
            x: (knob.width - width) / 2
            y: -height - root.dimen(4)
        }
    }
}
