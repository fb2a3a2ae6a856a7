import QtQuick 2.15
import hlcomponents 2.0
import "basic" as HLBasic

// A text entry of an HLContextMenu: icon, text and an additional text.
HLBasic.HLContextMenuBaseItem {
    id: root

    property int contentType: HLListViewDelegateContentType.NoAdditionalContent
    property string additionalText: ""
    readonly property alias textItem: label
    readonly property alias additionalTextItem: additional
    readonly property alias iconBaseItem: icon
    readonly property alias checkedIconItem: checkedIcon
    readonly property alias delegateItem: row

    // Only entries of a selectable menu report their choice.
    signal selected(bool selected)

    function has(flag) { return (contentType & flag) !== 0 }

    onTriggered: {
        if (!selectable)
            return
        if (multiselect) {
            multiSelected = !multiSelected
        } else if (menu) {
            menu.selectedIndex = menuIndex
        }
        selected(isSelected)
    }

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        Row {
            id: row
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - (checkedIcon.visible ? checkedIcon.width + root.spacing : 0)
                   - (root.subMenu !== null ? root.nestedIconContainer.width : 0)
            spacing: root.spacing
            HLIconBase {
                id: icon
                anchors.verticalCenter: parent.verticalCenter
                visible: root.has(HLListViewDelegateContentType.Icon) || root.iconItem.visible
                implicitWidth: root.iconItem.width
                implicitHeight: root.iconItem.height
                name: root.iconItem.name
                source: root.iconItem.source
                color: root.textColor
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: row.width - (icon.visible ? icon.width + row.spacing : 0)
                Text {
                    id: label
                    width: parent.width
                    text: root.text
                    elide: Text.ElideRight
                    color: root.textColor
                    font.family: root.token("defaultFontName", "")
                    font.pixelSize: root.dimen(root.token("defaultFontSize", 14))
                }
                Text {
                    id: additional
                    width: parent.width
                    visible: root.has(HLListViewDelegateContentType.AdditionalText) && text !== ""
                    text: root.additionalText
                    elide: Text.ElideRight
                    color: root.textColor
                    opacity: 0.7
                    font.family: label.font.family
                    font.pixelSize: root.dimen(10)
                }
            }
        }
        HLIcon {
            id: checkedIcon
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            // The mark of a chosen entry where the background does not show it.
            visible: root.multiselect && root.isSelected
            size: root.size
            name: root.token("contMenuItemCheckedIconName", "base-actions_agree")
            pixelSize: root.dimen(root.token("contMenuItemCheckedIconSize", 14))
            color: root.token("contMenuItemCheckedIconColor", "#02AB3C")
        }
    }
}
