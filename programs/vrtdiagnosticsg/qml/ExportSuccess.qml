import QtQuick 2.15
import QtQuick.Layouts 1.15
import hlcomponents 2.0

// The archive was written. It stays until closed.
HLPopup {
    id: popup

    readonly property string messageText: qsTr("Diagnostic data has been successfully exported")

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
            source: "qrc:/images/logs-success.svg"
            sourceSize.width: 48
            sourceSize.height: 48
        }
        HLText {
            text: popup.messageText
        }
    }
}
