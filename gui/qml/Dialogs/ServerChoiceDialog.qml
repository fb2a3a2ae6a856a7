// One of a profile's servers to connect to; the first is preselected.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

PromptWindow {
    id: dialog
    objectName: "serverChoiceDialog"
    title: qsTr("Server selecting")
    heading: qsTr("Server selecting")

    property var addresses: []

    signal connectTo(int index)

    onVisibleChanged: if (visible) list.currentIndex = addresses.length > 0 ? 0 : -1

    Label {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: qsTr("The profile contains several servers to connect. Please select the one you want:")
    }
    ListView {
        id: list
        objectName: "serverList"
        Layout.fillWidth: true
        Layout.preferredHeight: 120
        clip: true
        model: dialog.addresses
        delegate: ItemDelegate {
            width: ListView.view.width
            text: modelData
            highlighted: ListView.isCurrentItem
            onClicked: list.currentIndex = index
        }
    }

    buttons: [
        Button {
            objectName: "okButton"
            text: qsTr("Connect")
            enabled: list.currentIndex >= 0
            onClicked: { var i = list.currentIndex; dialog.finish(); dialog.connectTo(i) }
        },
        Button {
            objectName: "cancelButton"
            text: qsTr("Close")
            onClicked: dialog.finish()
        }
    ]
}
