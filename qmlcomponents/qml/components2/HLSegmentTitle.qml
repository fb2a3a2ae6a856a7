import QtQuick 2.15
import QtQuick.Templates 2.15 as T
import hlcomponents 2.0

// A segment header: a text over a line that marks the checked segment.
T.TabButton {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property int size: SizeState.currentSize
    // Header or Frame, from the bar that holds the title.
    property int type: T.TabBar.tabBar && T.TabBar.tabBar.type !== undefined ? T.TabBar.tabBar.type : HLSegmentType.Frame
    readonly property alias textItem: label
    readonly property alias backgroundItem: background
    readonly property alias lineItem: line
    readonly property alias focusItem: focusBorder

    function dimen(value) { return SizeState.dimen(size, value) }
    function token(name, fallback) { return currentTheme ? currentTheme[name] : fallback }

    readonly property color lineColor: checked ? token("sgmAccentCheckedColor", "#FFFFFF")
        : !enabled ? token("sgmAccentDisabledColor", "#FFFFFF")
        : hovered ? token("sgmAccentHoverColor", "#FFFFFF")
        : token("sgmAccentDefaultColor", "#FFFFFF")

    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    leftPadding: dimen(16)
    rightPadding: dimen(16)
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: dimen(type === HLSegmentType.Header ? token("sgmHeaderTypeSize", 48) : token("sgmFrameTypeSize", 40))

    Keys.onReturnPressed: { root.checked = true; root.clicked() }
    Keys.onEnterPressed: { root.checked = true; root.clicked() }

    contentItem: Text {
        id: label
        text: root.text
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: root.enabled ? root.token("defaultFontColor", "#FFFFFF") : root.token("disabledFontColor", "#FFFFFF")
        font.family: root.token("defaultFontName", "")
        font.pixelSize: root.dimen(root.token("sgmFontSize", 14))
    }

    background: Rectangle {
        id: background
        color: root.token("sgmBgColor", "#FFFFFF")
        Rectangle {
            id: line
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: root.dimen(2)
            color: root.lineColor
        }
        Rectangle {
            id: focusBorder
            anchors.fill: parent
            visible: root.visualFocus
            color: "transparent"
            border.width: root.dimen(root.token("sgmFocusBorderWidth", 2))
            border.color: root.token("sgmFocusColor", "#FFFFFF")
        }
    }
}
