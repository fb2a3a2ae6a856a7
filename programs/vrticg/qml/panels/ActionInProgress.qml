import QtQuick 2.15
import QtQuick.Controls 2.15
import hlcomponents 2.0

// The busy pop-up of a check or a recalculation: "Cancel" only closes it.
HLPopup {
    id: root
    modal: true
    closePolicy: Popup.NoAutoClose
    headerText: qsTr("Integrity check in progress...")
    contentType: HLPopupContentType.Custom
    customContentItem: Item {
        implicitWidth: 64
        implicitHeight: 64
        HLPreloader {
            anchors.centerIn: parent
            running: root.visible
        }
    }
    footerType: HLPopupFooterType.OneButton
    firstButtonText: qsTr("Cancel")
    firstButtonType: HLButtonType.Regular
    onFirstButtonClicked: close()
}
