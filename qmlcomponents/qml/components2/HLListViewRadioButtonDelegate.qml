import QtQuick 2.15
import hlcomponents 2.0
import "basic"

// A list row with a radio button; a click anywhere on the row checks it.
HLListViewDelegate {
    id: root

    property alias checked: radio.checked
    property var buttonGroup: null
    property bool positionViewAtFocused: true
    readonly property alias radioButtonItem: radio

    onButtonGroupChanged: if (buttonGroup) buttonGroup.addButton(radio)
    onClicked: radio.checked = true
    onActiveFocusChanged: if (activeFocus && positionViewAtFocused && ListView.view) ListView.view.positionViewAtIndex(index, ListView.Contain)

    contentItem: HLRadioButton {
        id: radio
        size: root.size
        text: root.text
    }
}
