import QtQuick 2.15
import hlcomponents 2.0

// A column whose cell is a badge: its type from the column's role (through
// preprocessValue), its text from textRole.
HLTableViewColumn {
    id: root

    property string textRole: ""
    property var preprocessTextValue: function (value) { return value }

    __content: Component {
        Item {
            HLBadge {
                x: root.dimen(16)
                anchors.verticalCenter: parent.verticalCenter
                size: root.size
                type: typeof customStyleData.value === "number" ? customStyleData.value : HLBadgeType.Regular
                text: {
                    var t = root.processed(root.preprocessTextValue, root.roleValue(customStyleData.dataModel, root.textRole))
                    return t === undefined || t === null ? "" : t
                }
            }
        }
    }
}
