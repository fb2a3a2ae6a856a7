import QtQuick 2.15
import QtQuick.Templates 2.15 as T
import hlcomponents 2.0

// One step of a breadcrumb path: its text and the separator after it.
T.TabButton {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property int size: SizeState.currentSize
    property bool showSeparator: true
    property bool interactive: true
    property string separatorText: token("brcrumbSeparatorText", "/")
    // Set by the bar while it has no room for this crumb.
    property bool hiddenByBar: false
    readonly property alias textItem: label
    readonly property alias separatorItem: separator
    readonly property alias backgroundItem: background
    readonly property alias hoverLineItem: hoverLine
    readonly property alias focusLineItem: focusLine

    function dimen(value) { return SizeState.dimen(size, value) }
    function token(name, fallback) { return currentTheme ? currentTheme[name] : fallback }
    readonly property color textColor: !enabled ? token("brcrumbDisabledFontColor", "#FFFFFF")
        : checked ? token("brcrumbCheckedFontColor", "#FFFFFF")
        : token("brcrumbDefaultFontColor", "#FFFFFF")

    visible: !hiddenByBar
    // A crumb that only shows a place neither checks nor takes focus.
    checkable: interactive
    hoverEnabled: interactive
    focusPolicy: interactive ? Qt.TabFocus : Qt.NoFocus
    padding: 0
    width: implicitWidth
    implicitWidth: label.implicitWidth + (showSeparator ? 2 * spacing + separator.implicitWidth : 0)
    implicitHeight: dimen(token("brcrumbHeight", 20))
    spacing: dimen(token("brcrumbSeparatorSpacing", 8))

    background: Item { id: background }

    contentItem: Item {
        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            color: root.textColor
            font.family: root.token("defaultFontName", "")
            font.pixelSize: root.dimen(root.token("defaultFontSize", 14))
            Rectangle {
                id: hoverLine
                anchors.top: parent.bottom
                width: parent.width
                height: root.dimen(root.token("brcrumbHoverHeight", 1))
                visible: root.hovered && !focusLine.visible
                color: root.textColor
            }
            Rectangle {
                id: focusLine
                anchors.top: parent.bottom
                width: parent.width
                height: root.dimen(root.token("brcrumbFocusHeight", 3))
                visible: root.visualFocus
                color: root.token("brcrumbCheckedFontColor", "#FFFFFF")
            }
        }
        Text {
            id: separator
            x: label.implicitWidth + root.spacing
            anchors.verticalCenter: parent.verticalCenter
            visible: root.showSeparator
            text: root.separatorText
            color: root.token("brcrumbSeparatorFontColor", "#FFFFFF")
            font: label.font
        }
    }
}
