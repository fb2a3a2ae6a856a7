import QtQuick 2.15
import hlcomponents 2.0

// The value bubble above a slider handle while it is pressed or focused.
Rectangle {
    id: root

    property int size: SizeState.currentSize
    property real value: 0
    property int digits: 0
    readonly property alias textItem: label
    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme

    function dimen(value) { return SizeState.dimen(size, value) }

    width: label.implicitWidth + dimen(16)
    height: label.implicitHeight + dimen(8)
    radius: dimen(currentTheme ? currentTheme.sliderToolTipRadius : 2)
    color: currentTheme ? currentTheme.sliderToolTipBgColor : "#FFFFFF"
    border.width: 1
    border.color: currentTheme ? currentTheme.sliderBgDisabledColor : "#E0E0E0"

    Text {
        id: label
        anchors.centerIn: parent
        text: Number(root.value).toFixed(Math.max(0, Math.min(20, root.digits)))
        color: root.currentTheme ? root.currentTheme.sliderToolTipTextColor : "#000000"
        font.family: root.currentTheme ? root.currentTheme.defaultFontName : ""
        font.pixelSize: root.dimen(12)
    }
}
