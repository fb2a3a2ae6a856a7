import QtQuick 2.15
import hlcomponents 2.0

// The kit's text: size by type and the kit's size system, colours and link
// colours from the theme, and a skeleton bar per line while loading.
Text {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property int type: HLTextType.Default
    property int size: SizeState.currentSize
    property int linkType: HLLinkType.Default
    property bool isSkeleton: false
    property color skeletonFirstColor: currentTheme ? currentTheme.skeletonDefaultFirstColor : "#FFFFFF"
    property color skeletonSecondColor: currentTheme ? currentTheme.skeletonDefaultSecondColor : "#FFFFFF"
    property int skeletonDuration: currentTheme ? currentTheme.skeletonDefaultDuration : 3000
    property HLCustomFontObject fontItem: HLCustomFontObject {
        family: root.currentTheme ? root.currentTheme.defaultFontName : ""
        pixelSize: root.typePixelSize()
    }
    readonly property alias linkAreaItem: linkArea
    // The scaled size; the font itself takes whole pixels.
    readonly property real fontPixelSize: SizeState.dimen(size, fontItem.pixelSize)

    function typePixelSize() {
        var t = currentTheme
        switch (type) {
        case HLTextType.Default: return t ? t.defaultFontSize : 14
        case HLTextType.SubHeading: return t ? t.subHeadingFontSize : 16
        case HLTextType.Heading: return t ? t.headingFontSize : 18
        case HLTextType.Small: return t ? t.smallFontSize : 12
        }
        return 14
    }

    function stateLinkColor() {
        if (linkType === HLLinkType.Regular)
            return color
        var kinds = ["Regular", "Regular", "Accent", "Attention", "Warning"]
        if (linkType < 0 || linkType >= kinds.length)
            return "yellow"
        if (!currentTheme)
            return "#FFFFFF"
        var state = !enabled ? "Disabled"
                  : (linkArea.pressed && linkArea.link !== "") ? "Pressed"
                  : linkArea.link !== "" ? "Hover" : "Default"
        return currentTheme["inlineLink" + kinds[linkType] + state + "Color"]
    }

    font.family: fontItem.family
    font.italic: fontItem.italic
    font.underline: fontItem.underline
    font.weight: fontItem.weight
    font.pixelSize: fontPixelSize
    color: isSkeleton ? "transparent"
         : !currentTheme ? "magenta"
         : enabled ? currentTheme.defaultFontColor : currentTheme.disabledFontColor
    linkColor: isSkeleton ? "transparent" : stateLinkColor()

    // An empty text still takes a line while loading.
    onIsSkeletonChanged: {
        if (isSkeleton && text === "")
            text = "skeleton"
        else if (!isSkeleton && text === "skeleton")
            text = ""
    }
    Component.onCompleted: if (isSkeleton && text === "") text = "skeleton"

    MouseArea {
        id: linkArea
        // The link under the pointer, empty over plain text.
        property string link: containsMouse || pressed ? root.linkAt(mouseX, mouseY) : ""
        anchors.fill: parent
        hoverEnabled: true
        enabled: !root.isSkeleton && root.textFormat !== Text.PlainText
        acceptedButtons: link !== "" ? Qt.LeftButton : Qt.NoButton
        cursorShape: link !== "" ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: {
            var target = root.linkAt(mouse.x, mouse.y)
            if (target !== "")
                root.linkActivated(target)
        }
    }

    Repeater {
        model: root.isSkeleton ? root.lineCount : 0
        HLSkeletonItem {
            readonly property real lineHeight: root.lineCount > 0 ? root.contentHeight / root.lineCount : 0
            x: 0
            y: index * lineHeight
            width: root.width
            height: Math.max(0, lineHeight - 2)
            firstColor: root.skeletonFirstColor
            secondColor: root.skeletonSecondColor
            duration: root.skeletonDuration
            running: visible
        }
    }
}
