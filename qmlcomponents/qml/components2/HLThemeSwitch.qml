import QtQuick 2.15
import QtQuick.Templates 2.15 as T
import hlcomponents 2.0

// A large switch for choosing the light or the dark theme. It changes
// nothing itself: the program reacts to checkedChanged.
T.Switch {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property int size: SizeState.currentSize
    property bool leftText: false
    property int type: HLThemeSwitchType.LightDarkSwitch
    property color indicatorBgCustomColor: "#F0F0F0"
    property color indicatorCustomColor: "#02AB3C"
    readonly property alias textItem: label
    readonly property alias leftCustomIcon: leftIcon
    readonly property alias rightCustomIcon: rightIcon
    readonly property alias indicatorCustomIcon: knobIcon
    readonly property alias trackItem: track
    readonly property alias knobItem: knob

    function dimen(value) { return SizeState.dimen(size, value) }
    readonly property bool lightDark: type === HLThemeSwitchType.LightDarkSwitch

    hoverEnabled: true
    padding: 0
    spacing: dimen(8)
    implicitWidth: track.width + (text !== "" ? spacing + label.implicitWidth : 0)
    implicitHeight: Math.max(track.height, text !== "" ? label.implicitHeight : 0)

    Keys.onReturnPressed: { root.toggle(); root.toggled(); root.clicked() }
    Keys.onEnterPressed: { root.toggle(); root.toggled(); root.clicked() }

    indicator: Rectangle {
        id: track
        x: root.leftText && root.text !== "" ? root.width - width : 0
        y: (root.height - height) / 2
        width: root.dimen(64)
        height: root.dimen(32)
        radius: height / 2
        color: root.lightDark ? (root.checked ? "#525252" : "#F0F0F0") : root.indicatorBgCustomColor
        border.width: root.visualFocus ? root.dimen(2) : 0
        border.color: "#02AB3C"

        HLIcon {
            id: leftIcon
            anchors.verticalCenter: parent.verticalCenter
            x: root.dimen(8)
            size: root.size
            visible: !root.lightDark && name !== ""
        }
        HLIcon {
            id: rightIcon
            anchors.verticalCenter: parent.verticalCenter
            x: parent.width - width - root.dimen(8)
            size: root.size
            visible: !root.lightDark && name !== ""
        }
        Rectangle {
            id: knob
            readonly property real margin: (track.height - height) / 2
            width: root.dimen(28)
            height: width
            radius: width / 2
            y: margin
            x: margin + root.visualPosition * (track.width - width - 2 * margin)
            color: root.lightDark ? (root.checked ? "#F1C21B" : "#292A36") : root.indicatorCustomColor
            Behavior on x { enabled: !root.down; NumberAnimation { duration: 120 } }
            HLIcon {
                id: knobIcon
                anchors.centerIn: parent
                size: root.size
                source: root.lightDark ? "qrc:/components2/icons/moon.svg" : ""
            }
        }
    }

    contentItem: Item {
        Text {
            id: label
            visible: root.text !== ""
            x: root.leftText ? 0 : track.width + root.spacing
            y: (root.height - height) / 2
            text: root.text
            color: root.currentTheme ? (root.enabled ? root.currentTheme.defaultFontColor : root.currentTheme.disabledFontColor) : "#FFFFFF"
            font.family: root.currentTheme ? root.currentTheme.defaultFontName : ""
            font.pixelSize: root.dimen(root.currentTheme ? root.currentTheme.defaultFontSize : 14)
        }
    }
}
