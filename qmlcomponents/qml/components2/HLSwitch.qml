import QtQuick 2.15
import QtQuick.Templates 2.15 as T
import hlcomponents 2.0

// The kit's on/off switch in three sizes, with an error message below it.
T.Switch {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property int size: SizeState.currentSize
    property bool isError: false
    property bool isSkeleton: false
    property string errorMessage: ""
    property bool leftText: false
    property int type: HLSwitchType.Medium
    readonly property int onlyItemHeight: Math.max(track.implicitHeight, root.text !== "" ? label.implicitHeight : 0)
    readonly property alias textItem: label
    readonly property alias errorTextItem: errorText
    readonly property alias trackItem: track
    readonly property alias knobItem: knob
    readonly property alias focusBorderItem: focusBorder

    function dimen(value) { return SizeState.dimen(size, value) }
    function token(name, fallback) { return currentTheme ? currentTheme[name] : fallback }
    readonly property string typeName: type === HLSwitchType.Small ? "Small" : type === HLSwitchType.Large ? "Large" : "Medium"
    readonly property bool errorShown: isError && errorMessage !== ""
    readonly property real focusWidth: dimen(token("switchFocusBorderWidth", 2))

    readonly property color trackColor: isSkeleton ? token("switchIndicatorBgSkeletonColor", "#FFFFFF")
        : !enabled ? token("switchIndicatorBgDisabledColor", "#FFFFFF")
        : isError ? token("switchIndicatorBgErrorColor", "#FFFFFF")
        : checked ? token("switchIndicatorBgCheckedColor", "#FFFFFF")
        : token("switchIndicatorBgDefaultColor", "#FFFFFF")
    readonly property color knobColor: isSkeleton || !enabled || isError ? trackColor
        : checked ? token("switchIndicatorCheckedColor", "#FFFFFF")
        : token("switchIndicatorDefaultColor", "#FFFFFF")

    hoverEnabled: true
    padding: 0
    spacing: dimen(token("switchSpacing", 8))
    implicitWidth: track.implicitWidth + (root.text !== "" ? spacing + label.implicitWidth : 0)
    implicitHeight: onlyItemHeight + (errorShown ? dimen(token("switchErrorMessageSpacing", 2)) + errorText.implicitHeight : 0)

    Keys.onReturnPressed: { root.toggle(); root.toggled(); root.clicked() }
    Keys.onEnterPressed: { root.toggle(); root.toggled(); root.clicked() }

    indicator: Rectangle {
        id: track
        implicitWidth: root.dimen(root.token("switchIndicatorBg" + root.typeName + "Width",
                                             root.typeName === "Small" ? 32 : root.typeName === "Large" ? 44 : 40))
        implicitHeight: root.dimen(root.token("switchIndicatorBg" + root.typeName + "Height",
                                              root.typeName === "Small" ? 16 : root.typeName === "Large" ? 22 : 20))
        x: root.leftText && root.text !== "" ? root.width - width : 0
        y: (root.onlyItemHeight - height) / 2
        radius: height / 2
        color: "transparent"
        border.width: 1
        border.color: root.trackColor

        Rectangle {
            id: knob
            // Kept off the track's ends by the focus border, twice while focused.
            readonly property real margin: root.visualFocus ? 2 * root.focusWidth : root.focusWidth
            width: root.dimen(root.token("switchIndicator" + root.typeName + "Size",
                                         root.typeName === "Small" ? 12 : root.typeName === "Large" ? 18 : 16))
            height: width
            radius: width / 2
            x: margin + root.visualPosition * Math.max(0, track.width - width - 2 * margin)
            y: (track.height - height) / 2
            color: root.knobColor
            Behavior on x { enabled: !root.down; NumberAnimation { duration: 120 } }
        }
        Rectangle {
            id: focusBorder
            anchors.fill: parent
            anchors.margins: -root.focusWidth
            radius: height / 2
            visible: root.visualFocus
            color: "transparent"
            border.width: root.focusWidth
            border.color: root.isError ? root.token("switchFocusErrorColor", "#FFFFFF")
                                       : root.token("switchFocusDefaultColor", "#FFFFFF")
        }
    }

    contentItem: Item {
        Text {
            id: label
            visible: text !== ""
            x: root.leftText ? 0 : track.width + root.spacing
            y: (root.onlyItemHeight - height) / 2
            width: Math.min(implicitWidth, Math.max(0, root.width - track.width - root.spacing))
            text: root.text
            elide: Text.ElideRight
            color: root.isSkeleton ? "transparent"
                 : root.enabled ? root.token("defaultFontColor", "#FFFFFF") : root.token("disabledFontColor", "#FFFFFF")
            font.family: root.token("defaultFontName", "")
            font.pixelSize: root.dimen(root.token("defaultFontSize", 14))
        }
        Text {
            id: errorText
            y: root.onlyItemHeight + root.dimen(root.token("switchErrorMessageSpacing", 2))
            width: root.width
            visible: root.errorShown
            text: root.errorMessage
            wrapMode: Text.WordWrap
            color: root.token("switchErrorFontColor", "#FFFFFF")
            font.family: root.token("defaultFontName", "")
            font.pixelSize: root.dimen(root.token("switchErrorFontSize", 10))
        }
    }
}
