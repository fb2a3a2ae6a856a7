import QtQuick 2.15
import QtQuick.Templates 2.15 as T
import hlcomponents 2.0

// The kit's push button: seventeen variants, each drawn from its own theme
// tokens by state (disabled, pressed, hovered, default).
T.Button {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property int type: HLButtonType.Accent
    property int contentType: HLButtonContentType.TextOnly
    property int size: SizeState.currentSize
    property bool isSkeleton: false
    property HLCustomFontObject fontItem: HLCustomFontObject {
        family: root.currentTheme ? root.currentTheme.defaultFontName : ""
        pixelSize: root.currentTheme ? root.currentTheme.btnFontSize : 14
    }
    property HLCustomIconObject iconItem: HLCustomIconObject {
        width: root.iconPixelSize
        height: root.iconPixelSize
        color: root.textItemColor
    }

    // The token names of the variant: its own, those it draws its background
    // and focus rings from, and whether it is known at all.
    readonly property var variantNames: ["Accent", "Regular", "Info", "Attention", "Warning", "Inline",
        "InlineAccent", "Simple", "SimpleAccent", "SimpleInfo", "SimpleAttention", "SimpleWarning",
        "Link", "LinkRegular", "LinkAccent", "LinkAttention", "LinkWarning"]
    readonly property bool knownType: type >= 0 && type < variantNames.length
    readonly property string variantName: !knownType ? "" : type === HLButtonType.InlineAccent ? "Accent" : variantNames[type]
    readonly property bool isSimple: type >= HLButtonType.Simple && type <= HLButtonType.SimpleWarning
    readonly property bool isLink: type >= HLButtonType.Link && type <= HLButtonType.LinkWarning
    readonly property bool isInline: type === HLButtonType.Inline || type === HLButtonType.InlineAccent
    readonly property string baseName: isSimple ? "Simple" : isLink ? "Link" : variantName
    readonly property string stateName: !enabled ? "Disabled" : down ? "Pressed" : hovered ? "Hover" : "Default"

    function token(name, fallback) {
        if (!knownType)
            return "yellow"
        if (!currentTheme)
            return fallback
        var own = currentTheme["btn" + variantName + name]
        return own !== undefined ? own : currentTheme["btn" + baseName + name]
    }
    function number(name, fallback) {
        return currentTheme ? currentTheme[name] : fallback
    }

    property color textItemColor: isSkeleton ? "transparent" : token(enabled ? "Text" : "DisabledText", "#FFFFFF")
    property color backgroundItemColor: {
        if (!knownType)
            return "yellow"
        if (!currentTheme)
            return "#FFFFFF"
        return currentTheme["btn" + baseName + stateName + "Bg"]
    }
    readonly property color borderColor: isSimple ? token(stateName + "Border", "#FFFFFF") : "transparent"
    readonly property real borderWidth: !isSimple ? 0
        : !enabled ? SizeState.dimen(size, number("btnSimpleBorderDisabledWidth", 2))
        : down ? SizeState.dimen(size, number("btnSimpleBorderPressedWidth", 2))
        : SizeState.dimen(size, number("btnSimpleBorderWidth", 1))
    property color focusFirstColor: token("FocusedFirst", "#FFFFFF")
    property color focusSecondColor: token("FocusedSecond", "#FFFFFF")
    property color focusThirdColor: token("FocusedThird", "#FFFFFF")
    property real focusBorderWidth: SizeState.dimen(size, number("btnFocusedBorderWidth", 2))
    readonly property real iconPixelSize: SizeState.dimen(size, isInline ? 16 : number("defaultIconSize", 16))

    readonly property alias textItem: label
    readonly property alias iconBaseItem: icon
    readonly property alias backgroundItem: background
    readonly property alias skeletonItem: skeleton
    readonly property alias focusRingsItem: rings

    focusPolicy: Qt.TabFocus
    hoverEnabled: true

    topPadding: SizeState.dimen(size, isInline ? 7 : 10)
    bottomPadding: SizeState.dimen(size, isInline ? 7 : 11)
    leftPadding: SizeState.dimen(size, contentType === HLButtonContentType.IconOnly ? (isInline ? 8 : 11) : (isInline ? 14 : 16))
    rightPadding: leftPadding
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    Keys.onEscapePressed: root.focus = false
    // Enter and Return act as Space does.
    function activate() {
        if (checkable)
            toggle()
        clicked()
    }
    Keys.onReturnPressed: activate()
    Keys.onEnterPressed: activate()

    contentItem: Item {
        implicitWidth: (row.showIcon ? root.iconItem.width : 0) + (row.showText ? label.implicitWidth : 0)
                       + (row.showIcon && row.showText ? row.spacing : 0) + row.spacerWidth
        implicitHeight: Math.max(row.showIcon ? root.iconItem.height : 0, row.showText ? label.implicitHeight : 0)
        Row {
            id: row
            readonly property bool showIcon: root.contentType !== HLButtonContentType.TextOnly && root.iconItem.visible && !root.isSkeleton
            readonly property bool showText: root.contentType !== HLButtonContentType.IconOnly
            readonly property bool endSpacer: root.contentType === HLButtonContentType.TextOnly
                                              || root.contentType === HLButtonContentType.IconLeft
            // The space kept free at the end of the row.
            readonly property real spacerWidth: endSpacer ? SizeState.dimen(root.size, 8) : 0
            anchors.verticalCenter: parent.verticalCenter
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.horizontalCenterOffset: -spacerWidth / 2
            spacing: SizeState.dimen(root.size, root.contentType === HLButtonContentType.IconRight ? (root.isInline ? 16 : 24) : 8)
            layoutDirection: root.contentType === HLButtonContentType.IconRight ? Qt.RightToLeft : Qt.LeftToRight
            HLIconBase {
                id: icon
                anchors.verticalCenter: parent.verticalCenter
                visible: row.showIcon
                width: root.iconItem.width
                height: root.iconItem.height
                implicitWidth: width
                implicitHeight: height
                name: root.iconItem.name
                source: root.iconItem.source
                color: root.iconItem.color
            }
            Text {
                id: label
                anchors.verticalCenter: parent.verticalCenter
                visible: row.showText
                width: Math.min(implicitWidth, Math.max(0, row.parent.width - (row.showIcon ? icon.width + row.spacing : 0)
                                                           - row.spacerWidth))
                text: root.text
                elide: Text.ElideRight
                color: root.textItemColor
                font.family: root.fontItem.family
                font.italic: root.fontItem.italic
                font.underline: root.fontItem.underline
                font.weight: root.fontItem.weight
                font.pixelSize: SizeState.dimen(root.size, root.fontItem.pixelSize)
                Rectangle {
                    // Link variants underline their text.
                    visible: root.isLink
                    anchors.left: parent.left
                    anchors.top: parent.baseline
                    anchors.topMargin: 2
                    width: parent.paintedWidth
                    height: root.currentTheme ? root.currentTheme.btnLinkLineWight : 1
                    color: root.textItemColor
                }
            }
        }
    }

    background: Rectangle {
        id: background
        implicitWidth: root.implicitContentWidth + root.leftPadding + root.rightPadding
        implicitHeight: root.implicitContentHeight + root.topPadding + root.bottomPadding
        color: root.isSkeleton ? "transparent" : root.backgroundItemColor
        border.width: root.isSkeleton ? 0 : root.borderWidth
        border.color: root.borderColor

        // Three nested rings inside the background, outer to inner.
        Item {
            id: rings
            anchors.fill: parent
            visible: root.activeFocus && !root.isSkeleton
            Repeater {
                model: root.type === HLButtonType.Inline ? 1 : 3
                Rectangle {
                    anchors.fill: parent
                    anchors.margins: index * root.focusBorderWidth
                    color: "transparent"
                    border.width: root.focusBorderWidth
                    border.color: [root.focusFirstColor, root.focusSecondColor, root.focusThirdColor][index]
                }
            }
        }
        HLSkeletonItem {
            id: skeleton
            anchors.fill: parent
            visible: root.isSkeleton
            running: visible
        }
        MouseArea {
            // Only the cursor: presses belong to the button.
            anchors.fill: parent
            acceptedButtons: Qt.NoButton
            cursorShape: root.isLink && root.hovered ? Qt.PointingHandCursor : Qt.ArrowCursor
        }
    }
}
