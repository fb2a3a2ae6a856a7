import QtQuick 2.15
import QtQuick.Templates 2.15 as T
import hlcomponents 2.0

// A filled segment of a segment bar; the checked one is filled green.
T.TabButton {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property int size: SizeState.currentSize
    readonly property alias textItem: label
    readonly property alias backgroundItem: background

    function dimen(value) { return SizeState.dimen(size, value) }
    function token(name, fallback) { return currentTheme ? currentTheme[name] : fallback }

    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    leftPadding: dimen(16)
    rightPadding: dimen(16)
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: dimen(token("sgmBtnHeight", 40))

    Keys.onReturnPressed: { root.checked = true; root.clicked() }
    Keys.onEnterPressed: { root.checked = true; root.clicked() }

    contentItem: Text {
        id: label
        text: root.text
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: root.checked ? root.token("sgmBtnCheckedTextColor", "#FFFFFF") : root.token("sgmBtnDefaultTextColor", "#000000")
        font.family: root.token("defaultFontName", "")
        font.pixelSize: root.dimen(root.token("sgmBtnFontSize", 14))
    }

    background: Rectangle {
        id: background
        // White on green when checked; the others follow the theme (light
        // segments on a dark page read as a foreign control).
        color: root.checked ? root.token("sgmBtnCheckedColor", "#02AB3C")
             : root.hovered ? root.token("sgmBtnHoverColor", "#E0E0E0") : root.token("sgmBtnDefaultColor", "#F0F0F0")
        border.width: root.visualFocus ? root.dimen(root.token("sgmBtnFocusBorderWidth", 2)) : 0
        border.color: root.checked ? root.token("sgmBtnCheckedTextColor", "#FFFFFF") : root.token("sgmBtnFocusColor", "#02AB3C")
    }
}
