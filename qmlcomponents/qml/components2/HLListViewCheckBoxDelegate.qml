import QtQuick 2.15
import hlcomponents 2.0
import "basic"

// A list row with a check box; a click anywhere on the row toggles it.
HLListViewDelegate {
    id: root

    property alias checked: box.checked
    property alias checkState: box.checkState
    property alias tristate: box.tristate
    property var buttonGroup: null
    property bool positionViewAtFocused: true
    readonly property alias checkBoxItem: box

    onButtonGroupChanged: if (buttonGroup) buttonGroup.addButton(box)
    onClicked: box.toggle()
    onActiveFocusChanged: if (activeFocus && positionViewAtFocused && ListView.view) ListView.view.positionViewAtIndex(index, ListView.Contain)

    contentItem: HLCheckBox {
        id: box
        size: root.size
        text: root.text
        disableWidthProtection: true
    }
}
