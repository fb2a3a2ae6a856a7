import QtQuick 2.15
import hlcomponents 2.0

// A theme icon or an icon file, painted in the theme's icon colour and sized
// by the kit's size system; with isActive it also takes clicks.
HLIconBase {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property int size: SizeState.currentSize
    property real pixelSize: SizeState.dimen(size, currentTheme ? currentTheme.defaultIconSize : 16)
    property bool isActive: false
    readonly property alias mouseArea: area

    signal clicked()

    color: currentTheme ? (enabled ? currentTheme.defaultIconColor : currentTheme.disabledIconColor) : "magenta"

    // The icon item sets its implicit size from the icon whenever the icon is
    // resolved; a pixel size other than -1 takes that place again.
    function applyPixelSize() {
        if (pixelSize === -1)
            return
        implicitWidth = pixelSize
        implicitHeight = pixelSize
    }
    onPixelSizeChanged: applyPixelSize()
    onImplicitWidthChanged: applyPixelSize()
    onImplicitHeightChanged: applyPixelSize()
    Component.onCompleted: applyPixelSize()

    MouseArea {
        id: area
        anchors.fill: parent
        enabled: root.isActive
        visible: root.isActive
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: root.clicked()
    }
}
