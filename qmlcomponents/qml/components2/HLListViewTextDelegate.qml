import QtQuick 2.15
import hlcomponents 2.0
import "basic"

// A list row of text, with an optional icon and a second, smaller line.
HLListViewDelegate {
    id: root

    property string additionalText: ""
    property int contentType: HLListViewDelegateContentType.NoAdditionalContent
    property HLCustomIconObject iconItem: HLCustomIconObject {
        width: root.dimen(16)
        height: root.dimen(16)
        color: root.token("defaultIconColor", "#000000")
    }
    property color textItemColor: !enabled ? token("listTextDelTextDisabledColor", "#808080")
                                 : isCurrent ? token("listTextDelTextCurrentColor", "#000000")
                                 : token("listTextDelTextDefaultColor", "#000000")
    readonly property alias textItem: label
    readonly property alias additionalTextItem: additional
    readonly property bool iconShown: (contentType & HLListViewDelegateContentType.Icon) !== 0 && iconItem.visible
    readonly property bool additionalShown: (contentType & HLListViewDelegateContentType.AdditionalText) !== 0 && additionalText !== ""

    contentItem: Row {
        spacing: root.dimen(8)
        HLIcon {
            anchors.verticalCenter: parent.verticalCenter
            visible: root.iconShown
            size: root.size
            pixelSize: root.iconItem.width
            name: root.iconItem.name
            source: root.iconItem.source
            color: root.iconItem.color
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - (root.iconShown ? root.iconItem.width + parent.spacing : 0)
            Text {
                id: label
                width: parent.width
                text: root.text
                elide: Text.ElideRight
                color: root.textItemColor
                font.family: root.token("defaultFontName", "")
                font.pixelSize: root.dimen(14)
            }
            Text {
                id: additional
                width: parent.width
                visible: root.additionalShown
                text: root.additionalText
                elide: Text.ElideRight
                color: root.textItemColor
                font.family: root.token("defaultFontName", "")
                font.pixelSize: root.dimen(root.token("listTextAdditionalTextSize", 10))
            }
        }
    }
}
