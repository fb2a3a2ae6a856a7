import QtQuick 2.15
import hlcomponents 2.0
import "basic"

// A list row with a radio button; a click anywhere on the row checks it.
HLListViewDelegate {
    id: root

    property bool checked: false
    property var buttonGroup: null
    property bool positionViewAtFocused: true
    readonly property alias radioButtonItem: radio

    onButtonGroupChanged: if (buttonGroup) buttonGroup.addButton(radio)
    onClicked: checked = true
    onActiveFocusChanged: if (activeFocus && positionViewAtFocused && ListView.view) ListView.view.positionViewAtIndex(index, ListView.Contain)

    contentItem: HLRadioButton { id: radio }
    // Kept in step both ways: the button's own clicks, and the row's (or
    // the group's) changes.
    Binding { target: radio; property: "checked"; value: root.checked }
    Binding { target: radio; property: "text"; value: root.text }
    Binding { target: radio; property: "size"; value: root.size }
    Connections {
        target: radio
        ignoreUnknownSignals: true
        function onCheckedChanged() { root.checked = radio.checked }
    }
}
