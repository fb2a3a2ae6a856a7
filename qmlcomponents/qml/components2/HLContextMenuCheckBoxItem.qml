import QtQuick 2.15
import hlcomponents 2.0
import "basic" as HLBasic

// A check-box entry of an HLContextMenu. The entry's checked state and its
// box follow each other both ways.
HLBasic.HLContextMenuBaseItem {
    id: root

    property int checkState: Qt.Unchecked
    property bool tristate: false
    readonly property alias delegateItem: box

    function nextState(state) {
        if (tristate)
            return state === Qt.Unchecked ? Qt.PartiallyChecked : state === Qt.PartiallyChecked ? Qt.Checked : Qt.Unchecked
        return state === Qt.Checked ? Qt.Unchecked : Qt.Checked
    }
    function applyState(state) {
        checkState = state
        if (checked !== (state === Qt.Checked))
            checked = state === Qt.Checked
    }
    // Setting checked makes the template checkable, and a checkable entry
    // would toggle on its own before the three-state step above: the entry
    // keeps the stepping to itself.
    checkable: false
    // A click on the entry (outside the box) moves to the next state.
    onTriggered: applyState(nextState(checkState))
    onCheckedChanged: {
        checkable = false
        if (checked !== (checkState === Qt.Checked))
            checkState = checked ? Qt.Checked : Qt.Unchecked
    }

    contentItem: Item {
        implicitWidth: box.implicitWidth
        implicitHeight: box.implicitHeight
        HLCheckBox {
            id: box
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width
            size: root.size
            text: root.text
            enabled: root.enabled
            tristate: root.tristate
            checkState: root.checkState
            focusPolicy: Qt.NoFocus
            onToggled: root.applyState(checkState)
        }
    }
}
