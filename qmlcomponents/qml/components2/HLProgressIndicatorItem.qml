import QtQuick 2.15
import QtQuick.Templates 2.15 as T
import hlcomponents 2.0

// One step of a process in an HLProgressIndicatorBar: a marker by the step's
// state, its name, and an optional note under it.
T.TabButton {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property int size: SizeState.currentSize
    property bool compact: false
    // The step's state (Done, Current, Error or Next), not the item's states.
    property int state: HLProgressIndicatorItemState.Next
    property bool notificationTextVisible: false
    property string notificationText: ""
    readonly property alias textItem: label
    readonly property alias notificationTextItem: note
    readonly property alias backgroundItem: background
    readonly property alias markerItem: marker
    readonly property alias markerIconItem: markerIcon
    readonly property alias lineItem: line

    function dimen(value) { return SizeState.dimen(size, value) }
    function token(name, fallback) { return currentTheme ? currentTheme[name] : fallback }
    readonly property bool filled: state === HLProgressIndicatorItemState.Current || state === HLProgressIndicatorItemState.Done
    readonly property color markerColor: state === HLProgressIndicatorItemState.Error ? token("prgIndIconErrorColor", "#FFFFFF")
        : filled ? token("prgIndIconCurrentColor", "#FFFFFF")
        : token("prgIndIconNextColor", "#FFFFFF")

    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    padding: dimen(8)
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    contentItem: Item {
        implicitWidth: marker.width + (label.visible ? root.dimen(8) + label.implicitWidth : 0)
        implicitHeight: Math.max(marker.height, label.implicitHeight) + (note.visible ? root.dimen(4) + note.implicitHeight : 0)
        Rectangle {
            id: marker
            width: root.dimen(16)
            height: width
            radius: width / 2
            visible: root.state !== HLProgressIndicatorItemState.Error
            color: root.filled ? root.markerColor : "transparent"
            border.width: root.filled ? 0 : root.dimen(2)
            border.color: root.markerColor
        }
        HLIcon {
            id: markerIcon
            anchors.centerIn: marker
            size: root.size
            visible: root.state === HLProgressIndicatorItemState.Done || root.state === HLProgressIndicatorItemState.Error
            pixelSize: root.state === HLProgressIndicatorItemState.Error ? marker.width
                                                                         : root.dimen(root.token("prgIndIndicatorIconSize", 12))
            name: root.state === HLProgressIndicatorItemState.Error ? root.token("prgIndIndicatorErrorIcon", "base-actions_decline")
                                                                    : root.token("prgIndIndicatorDoneIcon", "base-actions_agree")
            color: root.state === HLProgressIndicatorItemState.Error ? root.markerColor : root.token("prgIndBgColor", "#FFFFFF")
        }
        Text {
            id: label
            x: marker.width + root.dimen(8)
            y: (marker.height - height) / 2
            width: Math.max(0, parent.width - x)
            visible: !root.compact
            text: root.text
            elide: Text.ElideRight
            color: root.enabled ? root.token("defaultFontColor", "#FFFFFF") : root.token("disabledFontColor", "#FFFFFF")
            font.family: root.token("defaultFontName", "")
            font.pixelSize: root.dimen(root.token("defaultFontSize", 14))
        }
        Text {
            id: note
            x: label.x
            y: Math.max(marker.height, label.implicitHeight) + root.dimen(4)
            width: label.width
            visible: root.notificationTextVisible && root.notificationText !== "" && !root.compact
            text: root.notificationText
            wrapMode: Text.WordWrap
            color: root.token("disabledFontColor", "#FFFFFF")
            font.family: label.font.family
            font.pixelSize: root.dimen(root.token("smallFontSize", 12))
        }
    }

    background: Rectangle {
        id: background
        color: root.token("prgIndBgColor", "#FFFFFF")
        Rectangle {
            id: line
            y: background.height - height
            width: background.width
            height: root.dimen(2)
            color: root.checked ? root.token("prgIndAccentCheckedColor", "#FFFFFF")
                 : root.hovered ? root.token("prgIndAccentHoverColor", "#FFFFFF")
                 : root.token("prgIndAccentDefaultColor", "#FFFFFF")
        }
    }
}
