import QtQuick 2.15
import QtQuick.Templates 2.15 as T
import hlcomponents 2.0

// The base of the kit's list rows: background by state, and a mark on the
// list's current row.
T.Control {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property int size: SizeState.currentSize
    property string text: ""
    readonly property bool pressed: area.pressed
    readonly property bool isCurrent: ListView.isCurrentItem
    readonly property alias mouseAreaItem: area
    readonly property alias backgroundItem: backgroundRect
    readonly property alias currentMarkItem: currentMark

    signal clicked()

    function dimen(value) { return SizeState.dimen(size, value) }
    function token(name, fallback) { return currentTheme ? currentTheme[name] : fallback }

    hoverEnabled: true
    implicitWidth: dimen(240)
    implicitHeight: dimen(40)
    leftPadding: dimen(16)
    rightPadding: dimen(16)

    background: Rectangle {
        id: backgroundRect
        color: root.pressed ? root.token("listDelBgPressedColor", "#C6C6C6")
             : root.hovered ? root.token("listDelBgHoverColor", "#E0E0E0")
             : root.isCurrent ? root.token("listDelBgCurrentColor", "#E0E0E0")
             : root.token("listDelBgDefaultColor", "#FFFFFF")
        Rectangle {
            id: currentMark
            width: root.dimen(root.token("listDelCurrentWidth", 4))
            height: parent.height
            visible: root.isCurrent
            color: root.token("listDelAccentColor", "#02AB3C")
        }
    }

    MouseArea {
        id: area
        // Under the row's own controls, which take their clicks first.
        z: -1
        parent: root
        anchors.fill: parent
        enabled: root.enabled
        onClicked: root.clicked()
    }
}
