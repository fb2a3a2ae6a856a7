import QtQuick 2.15
import hlcomponents 2.0
import "basic"

// A list row of text with up to three action buttons at its end.
HLListViewDelegate {
    id: root

    property int contentType: HLListViewDelegateContentType.FirstActionButton
    property bool positionViewAtFocused: true
    readonly property alias textItem: label
    readonly property alias firstActionButtonItem: firstButton
    readonly property alias secondActionButtonItem: secondButton
    readonly property alias thirdActionButtonItem: thirdButton
    property alias firstActionButtonIcon: firstButton.iconItem
    property alias secondActionButtonIcon: secondButton.iconItem
    property alias thirdActionButtonIcon: thirdButton.iconItem

    signal firstActionButtonClicked()
    signal secondActionButtonClicked()
    signal thirdActionButtonClicked()

    onActiveFocusChanged: if (activeFocus && positionViewAtFocused && ListView.view) ListView.view.positionViewAtIndex(index, ListView.Contain)

    contentItem: Item {
        implicitHeight: Math.max(label.implicitHeight, buttons.implicitHeight)
        Text {
            id: label
            anchors.left: parent.left
            anchors.right: buttons.left
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            elide: Text.ElideRight
            color: root.token("listTextDelTextDefaultColor", "#000000")
            font.family: root.token("defaultFontName", "")
            font.pixelSize: root.dimen(14)
        }
        Row {
            id: buttons
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            HLTButton {
                id: firstButton
                visible: (root.contentType & HLListViewDelegateContentType.FirstActionButton) !== 0
                contentType: HLTButtonContentType.IconOnly
                size: root.size
                onClicked: root.firstActionButtonClicked()
            }
            HLTButton {
                id: secondButton
                visible: (root.contentType & HLListViewDelegateContentType.SecondActionButton) !== 0
                contentType: HLTButtonContentType.IconOnly
                size: root.size
                onClicked: root.secondActionButtonClicked()
            }
            HLTButton {
                id: thirdButton
                visible: (root.contentType & HLListViewDelegateContentType.ThirdActionButton) !== 0
                contentType: HLTButtonContentType.IconOnly
                size: root.size
                onClicked: root.thirdActionButtonClicked()
            }
        }
    }
}
