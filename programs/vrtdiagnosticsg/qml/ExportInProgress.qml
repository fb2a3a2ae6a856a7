import QtQuick 2.15
import QtQuick.Layouts 1.15
import hlcomponents 2.0

// Shown while the archive is written; Cancel stops the export at its next
// progress report.
HLPopup {
    id: popup

    signal cancelRequested()

    anchors.centerIn: parent
    modal: true
    headerType: HLPopupHeaderType.Disabled
    contentType: HLPopupContentType.Custom
    footerType: HLPopupFooterType.OneButton
    firstButtonText: qsTr("Cancel")
    firstButtonType: HLButtonType.Regular
    onFirstButtonClicked: {
        popup.cancelRequested()
        popup.close()
    }
    customContentItem: RowLayout {
        spacing: 16
        Image {
            id: circle
            source: "qrc:/images/circle.svg"
            sourceSize.width: 32
            sourceSize.height: 32
            RotationAnimator on rotation {
                from: 0
                to: 360
                duration: 1500
                loops: Animation.Infinite
                running: popup.visible
            }
        }
        HLText {
            text: qsTr("Diagnostics information export in progress...")
        }
    }
}
