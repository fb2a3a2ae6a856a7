import QtQuick 2.15
import hlcomponents 2.0

// A column whose cell is a check box: its state from the column's role, its
// text from textRole.
HLTableViewColumn {
    id: root

    property string textRole: role
    property var preprocessTextValue: function (value) { return value }

    __content: Component {
        Item {
            HLCheckBox {
                x: root.dimen(16)
                width: parent.width - x - root.dimen(8)
                anchors.verticalCenter: parent.verticalCenter
                size: root.size
                enabled: !customStyleData.disabled
                tristate: customStyleData.value === Qt.PartiallyChecked
                checkState: customStyleData.value === true || customStyleData.value === Qt.Checked ? Qt.Checked
                          : customStyleData.value === Qt.PartiallyChecked ? Qt.PartiallyChecked : Qt.Unchecked
                text: {
                    var t = root.processed(root.preprocessTextValue, root.roleValue(customStyleData.dataModel, root.textRole))
                    return t === undefined || t === null || typeof t === "boolean" ? "" : t
                }
            }
        }
    }
}
