import QtQuick 2.15
import QtQuick.Templates 2.15 as T
import hlcomponents 2.0

// A notice: an accent bar and an icon by type, one or two texts, and an
// optional close button.
Rectangle {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property int size: SizeState.currentSize
    property alias text: mainText.text
    property alias textSecond: secondText.text
    property int type: HLAlertType.Accent
    property bool interactive: false
    readonly property alias iconItem: icon
    readonly property alias textItem: mainText
    readonly property alias textSecondItem: secondText
    readonly property alias interactiveButton: button
    readonly property alias accentItem: accent

    signal buttonPressed()

    function dimen(value) { return SizeState.dimen(size, value) }
    function token(name, fallback) { return currentTheme ? currentTheme[name] : fallback }
    readonly property var typeNames: ["Accent", "Info", "Attention", "Warning"]
    readonly property string typeName: type >= 0 && type < typeNames.length ? typeNames[type] : ""
    readonly property var iconNames: ["base-actions_agree", "status_information_alt", "status_attention", "status_alert"]

    implicitWidth: dimen(token("alertWidth", 320))
    implicitHeight: Math.max(column.implicitHeight, button.visible ? button.height : 0, icon.height) + 2 * dimen(12)
    color: typeName === "" ? "yellow" : token("alert" + typeName + "BgColor", "#FFFFFF")

    Rectangle {
        id: accent
        width: root.dimen(root.token("alertLeftAccentWidth", 4))
        height: parent.height
        color: root.typeName === "" ? "yellow" : root.token("alert" + root.typeName + "Color", "#FFFFFF")
    }
    HLIcon {
        id: icon
        x: accent.width + root.dimen(12)
        y: root.dimen(12)
        size: root.size
        pixelSize: root.dimen(root.token("alertIconSize", 16))
        name: root.typeName === "" ? "" : root.token("alert" + root.typeName + "IconName", root.iconNames[root.type])
        color: accent.color
    }
    Column {
        id: column
        x: icon.x + icon.width + root.dimen(8)
        y: root.dimen(12)
        width: (button.visible ? button.x : root.width) - x - root.dimen(8)
        spacing: root.dimen(4)
        Text {
            id: mainText
            width: parent.width
            visible: text !== ""
            wrapMode: Text.WordWrap
            color: root.token("alertFontColor", "#FFFFFF")
            font.family: root.token("defaultFontName", "")
            font.pixelSize: root.dimen(root.token("alertFontSize", 12))
            font.weight: Font.DemiBold
        }
        Text {
            id: secondText
            width: parent.width
            visible: text !== ""
            text: ""
            wrapMode: Text.WordWrap
            color: mainText.color
            font.family: mainText.font.family
            font.pixelSize: mainText.font.pixelSize
        }
    }
    T.AbstractButton {
        id: button
        x: root.width - width - root.dimen(8)
        y: root.dimen(8)
        visible: root.interactive
        focusPolicy: Qt.NoFocus
        hoverEnabled: true
        implicitWidth: root.dimen(root.token("alertButtonSize", 24))
        implicitHeight: implicitWidth
        onClicked: root.buttonPressed()
        background: Rectangle {
            radius: 2
            opacity: root.token("alertButtonBgOpacity", 0.2)
            color: button.down ? root.token("alertButtonBgPressed", "#FFFFFF")
                 : button.hovered ? root.token("alertButtonBgHovered", "#FFFFFF")
                 : root.token("alertButtonBgDefault", "#FFFFFF")
        }
        contentItem: Item {
            HLIcon {
                anchors.centerIn: parent
                size: root.size
                pixelSize: root.dimen(root.token("alertButtonIconSize", 16))
                name: root.token("alertButtonIconName", "base-actions_close")
                color: root.token("alertFontColor", "#FFFFFF")
            }
        }
    }
}
