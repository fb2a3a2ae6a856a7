import QtQuick 2.15
import hlcomponents 2.0

// The header row of a table section: a click folds or unfolds it.
Rectangle {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property int size: SizeState.currentSize
    property bool expanded: true
    property string sectionText: ""
    readonly property alias textItem: label
    readonly property alias iconItem: arrow

    signal expandedToggled(var section)

    function dimen(value) { return SizeState.dimen(size, value) }
    function token(name, fallback) { return currentTheme ? currentTheme[name] : fallback }

    implicitWidth: dimen(200)
    implicitHeight: dimen(token("tableSectionHeight", 32))
    height: implicitHeight
    color: token("tableSectionBgColor", "#FFFFFF")

    HLIcon {
        id: arrow
        x: root.dimen(16)
        anchors.verticalCenter: parent.verticalCenter
        size: root.size
        name: root.token("tableSectionIndicatorIcon", "base_textfield_arrow-down")
        rotation: root.expanded ? 0 : -90
    }
    Text {
        id: label
        anchors.left: arrow.right
        anchors.leftMargin: root.dimen(8)
        anchors.right: parent.right
        anchors.rightMargin: root.dimen(16)
        anchors.verticalCenter: parent.verticalCenter
        text: root.sectionText
        elide: Text.ElideRight
        color: root.token("tableSectionTextColor", "#000000")
        font.family: root.token("defaultFontName", "")
        font.pixelSize: root.dimen(root.token("tableFontSize", 12))
        font.bold: true
    }
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: root.token("tableSectionSeparatorColor", "#C6C6C6")
    }
    MouseArea {
        anchors.fill: parent
        onClicked: root.expandedToggled(root.sectionText)
    }
}
