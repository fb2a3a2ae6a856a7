import QtQuick 2.15
import QtQuick.Templates 2.15 as T
import hlcomponents 2.0

// A toolbar button: icon and text in the variant's colour on the common
// toolbar backgrounds, with an optional counter badge beside the icon.
T.Button {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property int type: HLTButtonType.Regular
    property int contentType: HLTButtonContentType.IconText
    property int size: SizeState.currentSize
    property color focusColor: token("tBtnFocused", "#FFFFFF")
    property real focusBorderWidth: dimen(token("tBtnFocusedBorderWidth", 2))
    property bool isSkeleton: false
    property int counterValue: 0
    property HLCustomFontObject fontItem: HLCustomFontObject {
        family: root.token("defaultFontName", "")
        pixelSize: root.token("tBtnFontSize", 12)
    }
    property HLCustomIconObject iconItem: HLCustomIconObject {
        width: root.dimen(root.token("tBtnIconSize", 20))
        height: width
        color: root.textItemColor
    }
    readonly property var variantNames: ["Accent", "Regular", "Info", "Attention", "Warning", "Link"]
    readonly property bool knownType: type >= 0 && type < variantNames.length
    property color textItemColor: isSkeleton ? "transparent"
        : !knownType ? "yellow"
        : token("tBtn" + variantNames[type] + (enabled ? "Text" : "DisabledText"), "#FFFFFF")
    property color backgroundItemColor: isSkeleton ? "transparent"
        : token(!enabled ? "tBtnDisabledBg" : down ? "tBtnPressedBg" : hovered ? "tBtnHoverBg" : "tBtnDefaultBg", "#FFFFFF")
    property real counterItemRadius: token("tBtnCounterRadius", 100)
    property color counterItemColor: token(enabled ? "tBtnCounterBg" : "tBtnCounterDisabledBg", "#FFFFFF")
    property color counterTextColor: token("tBtnCounterText", "#FFFFFF")
    readonly property alias textItem: label
    readonly property alias iconBaseItem: icon
    readonly property alias backgroundItem: background
    readonly property alias skeletonItem: skeleton
    readonly property alias counterItem: counter
    readonly property alias counterText: counterLabel

    function dimen(value) { return SizeState.dimen(size, value) }
    function token(name, fallback) { return currentTheme ? currentTheme[name] : fallback }
    readonly property bool showIcon: contentType !== HLTButtonContentType.TextOnly && iconItem.visible
    readonly property bool showText: contentType !== HLTButtonContentType.IconOnly
    readonly property bool showCounter: contentType === HLTButtonContentType.IconTextCounted

    focusPolicy: Qt.TabFocus
    hoverEnabled: true
    topPadding: dimen(6)
    bottomPadding: dimen(6)
    leftPadding: dimen(isSkeleton || contentType === HLTButtonContentType.TextOnly ? 13 : 6)
    rightPadding: dimen(isSkeleton || contentType !== HLTButtonContentType.IconOnly ? 13 : 6)
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    function activate() {
        if (checkable)
            toggle()
        clicked()
    }
    Keys.onReturnPressed: activate()
    Keys.onEnterPressed: activate()
    Keys.onEscapePressed: root.focus = false

    contentItem: Item {
        implicitWidth: (root.showIcon ? root.iconItem.width : 0) + (root.showCounter ? row.spacing + counter.width : 0)
                       + (root.showText ? label.implicitWidth : 0) + (root.showIcon && root.showText ? row.spacing : 0)
        implicitHeight: Math.max(root.showIcon ? root.iconItem.height : 0, root.showText ? label.implicitHeight : 0)
        Row {
            id: row
            anchors.centerIn: parent
            spacing: root.dimen(6)
            visible: !root.isSkeleton
            HLIconBase {
                id: icon
                anchors.verticalCenter: row.verticalCenter
                visible: root.showIcon
                width: root.iconItem.width
                height: root.iconItem.height
                implicitWidth: width
                implicitHeight: height
                name: root.iconItem.name
                source: root.iconItem.source
                color: root.iconItem.color
            }
            Rectangle {
                id: counter
                anchors.verticalCenter: row.verticalCenter
                visible: root.showCounter
                width: Math.max(height, counterLabel.implicitWidth + root.dimen(8))
                height: counterLabel.implicitHeight + root.dimen(2)
                radius: Math.min(height / 2, root.counterItemRadius)
                color: root.counterItemColor
                Text {
                    id: counterLabel
                    anchors.centerIn: parent
                    text: root.counterValue
                    color: root.counterTextColor
                    font.family: root.fontItem.family
                    font.pixelSize: root.dimen(root.token("tBtnCounterFontSize", 12))
                }
            }
            Text {
                id: label
                anchors.verticalCenter: row.verticalCenter
                visible: root.showText
                text: root.text
                elide: Text.ElideRight
                color: root.textItemColor
                font.family: root.fontItem.family
                font.italic: root.fontItem.italic
                font.underline: root.fontItem.underline || root.type === HLTButtonType.Link
                font.weight: root.fontItem.weight
                font.pixelSize: root.dimen(root.fontItem.pixelSize)
            }
        }
    }

    background: Rectangle {
        id: background
        radius: root.dimen(root.token("tBtnBackgroundRadius", 2))
        color: root.backgroundItemColor
        border.width: root.visualFocus ? root.focusBorderWidth : 0
        border.color: root.focusColor
        HLSkeletonItem {
            id: skeleton
            anchors.fill: parent
            visible: root.isSkeleton
            running: visible
        }
    }
}
