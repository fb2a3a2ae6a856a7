import QtQuick 2.15
import QtQuick.Templates 2.15 as T
import hlcomponents 2.0

// A small coloured label; interactive badges carry a close button.
T.Control {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property int size: SizeState.currentSize
    property alias text: label.text
    property alias color: label.color
    property bool interactive: false
    property int type: HLBadgeType.Regular
    readonly property alias textItem: label
    readonly property alias backgroundItem: background
    readonly property alias interactiveButton: button

    signal buttonPressed()

    function dimen(value) { return SizeState.dimen(size, value) }
    function token(name, fallback) { return currentTheme ? currentTheme[name] : fallback }
    readonly property var typeNames: ["Regular", "Accent", "Info", "InfoDebug", "Attention", "AttentionRemark",
        "Warning", "WarningAlert", "WarningError"]
    // The theme's badge text suits its plain grounds; on a coloured one
    // (yellow, green, blue, red) black or white, whichever reads better.
    function readableOn(ground) {
        function channel(v) { return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4) }
        var l = 0.2126 * channel(ground.r) + 0.7152 * channel(ground.g) + 0.0722 * channel(ground.b)
        return (l + 0.05) / 0.05 >= 1.05 / (l + 0.05) ? "#000000" : "#FFFFFF"
    }

    topPadding: dimen(token("badgeTopPadding", 3))
    bottomPadding: dimen(token("badgeBottomPadding", 3))
    leftPadding: dimen(token("badgeLeftPadding", 8))
    rightPadding: dimen(interactive ? token("badgeRightPaddingInteractive", 3) : token("badgeRightPadding", 8))
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    contentItem: Row {
        spacing: root.dimen(4)
        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            color: !root.enabled || root.type === HLBadgeType.Regular ? root.token("badgeFont", "#FFFFFF")
                 : root.readableOn(background.color)
            font.family: root.token("defaultFontName", "")
            font.pixelSize: root.dimen(root.token("badgeFontSize", 12))
        }
        T.AbstractButton {
            id: button
            anchors.verticalCenter: parent.verticalCenter
            visible: root.interactive
            focusPolicy: Qt.NoFocus
            hoverEnabled: true
            implicitWidth: root.dimen(root.token("badgeButtonSize", 14))
            implicitHeight: implicitWidth
            onClicked: root.buttonPressed()
            background: Rectangle {
                radius: width / 2
                opacity: root.token("badgeButtonBgOpacity", 0.2)
                color: button.down ? root.token("badgeButtonBgPressed", "#FFFFFF")
                     : button.hovered ? root.token("badgeButtonBgHovered", "#FFFFFF")
                     : root.token("badgeButtonBgDefault", "#FFFFFF")
            }
            contentItem: Item {
                HLIcon {
                    anchors.centerIn: parent
                    size: root.size
                    pixelSize: root.dimen(root.token("badgeButtonIconSize", 10))
                    name: root.token("badgeButtonIconName", "base-actions_close")
                    color: label.color
                }
            }
        }
    }

    background: Rectangle {
        id: background
        radius: height / 2
        color: !root.enabled ? root.token("badgeBgDisabled", "#FFFFFF")
             : root.type < 0 || root.type >= root.typeNames.length ? "yellow"
             : root.token("badgeBg" + root.typeNames[root.type], "#FFFFFF")
    }
}
