import QtQuick 2.15
import QtQuick.Layouts 1.15
import hlcomponents 2.0

// The archive was not written: it could not be made or saved, or the export was cancelled. It stays until closed.
HLPopup {
    id: popup

    readonly property string messageText: qsTr("Failed to export diagnostic data")

    anchors.centerIn: parent
    modal: true
    headerType: HLPopupHeaderType.Disabled
    contentType: HLPopupContentType.Custom
    footerType: HLPopupFooterType.OneButton
    firstButtonText: qsTr("Close")
    onFirstButtonClicked: popup.close()
    customContentItem: RowLayout {
        spacing: 16
        Image {
            source: "qrc:/images/logs-error.svg"
            sourceSize.width: 48
            sourceSize.height: 48
        }
        HLText {
            text: popup.messageText
        }
    }
}
