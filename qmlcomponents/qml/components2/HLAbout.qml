import QtQuick 2.15
import hlcomponents 2.0
import "basic" as HLBasic

// The "about" window of a program: logo, product name, and four columns
// with the version, the licence, the feedback address and the web site.
HLPopup {
    id: root

    property string productNameText: ""
    property string versionText: ""
    property string licenseText: ""
    property string versionHeaderText: qsTr("Version")
    property string licenseHeaderText: qsTr("License")
    property string feedbackHeaderText: qsTr("Feedback")
    property string siteHeaderText: qsTr("Developer's website")
    // The maker's contacts; programs set their own.
    property string supportEmail: "support@example.com"
    property string siteUrl: "https://www.example.com"
    // The feedback link has no action of its own: a program handles
    // "emailClicked" through feedbackTextItem.
    property string feedbackText: "<a href=\"emailClicked\">" + supportEmail + "</a>"
    property string siteText: "<a href=\"" + siteUrl + "\">" + siteUrl + "</a>"
    readonly property alias versionTextItem: versionColumn.value
    readonly property alias licenseTextItem: licenseColumn.value
    readonly property alias feedbackTextItem: feedbackColumn.value
    readonly property alias siteTextItem: siteColumn.value
    readonly property alias productNameTextItem: productName
    readonly property alias logoItem: logo
    readonly property alias closeButtonItem: closeButton

    headerType: HLPopupHeaderType.Disabled
    footerType: HLPopupFooterType.Disabled
    contentType: HLPopupContentType.Custom
    width: dimen(token("aboutWidth", 600))
    height: dimen(token("aboutHeight", 380))

    customContentItem: Item {
        id: body
        // The popup's content area insets its custom item; the artwork
        // spans the whole window.
        implicitHeight: root.height - root.dimen(28)

        Item {
            id: artwork
            x: -root.sideMargin
            y: -root.dimen(root.token("popupSpacingHeaderContent", 14))
            width: root.width
            height: root.height
            clip: true
            Image {
                anchors.fill: parent
                source: "qrc:/components2/images/about_background.svg"
                sourceSize.width: root.width
                sourceSize.height: root.height
                fillMode: Image.PreserveAspectCrop
            }
            Image {
                anchors.right: parent.right
                anchors.top: parent.top
                height: parent.height * 0.6
                width: height
                source: "qrc:/components2/images/about_background_image@2x.png"
                fillMode: Image.PreserveAspectFit
                opacity: 0.6
            }
            Image {
                id: logo
                x: root.dimen(32)
                y: root.dimen(40)
                width: root.dimen(64)
                height: width
                source: "qrc:/components2/images/about_logo@2x.png"
                fillMode: Image.PreserveAspectFit
            }
            HLText {
                id: productName
                anchors.left: logo.left
                anchors.top: logo.bottom
                anchors.topMargin: root.dimen(16)
                width: parent.width - 2 * logo.x
                size: root.size
                text: root.productNameText
                elide: Text.ElideRight
                fontItem.pixelSize: root.token("aboutProductNameFontSize", 32)
            }

            Row {
                id: columns
                x: logo.x
                anchors.bottom: parent.bottom
                anchors.bottomMargin: root.dimen(32)
                width: parent.width - 2 * logo.x
                spacing: 0
                component InfoColumn: Column {
                    property alias heading: headingText.text
                    readonly property alias value: valueText
                    spacing: root.dimen(4)
                    HLText {
                        id: headingText
                        width: parent.width
                        size: root.size
                        type: HLTextType.Small
                        fontItem.weight: Font.Bold
                        elide: Text.ElideRight
                    }
                    HLText {
                        id: valueText
                        width: parent.width
                        size: root.size
                        type: HLTextType.Small
                        wrapMode: Text.WordWrap
                        textFormat: Text.RichText
                    }
                }
                InfoColumn {
                    id: versionColumn
                    width: root.dimen(160)
                    heading: root.versionHeaderText
                    value.text: root.versionText
                }
                InfoColumn {
                    id: licenseColumn
                    width: root.dimen(290)
                    heading: root.licenseHeaderText
                    value.text: root.licenseText
                }
                InfoColumn {
                    id: feedbackColumn
                    width: root.dimen(160)
                    heading: root.feedbackHeaderText
                    value.text: root.feedbackText
                }
                InfoColumn {
                    id: siteColumn
                    width: Math.max(0, columns.width - versionColumn.width - licenseColumn.width - feedbackColumn.width)
                    heading: root.siteHeaderText
                    value.text: root.siteText
                    // The site opens with the desktop's URL handler.
                    Connections {
                        target: siteColumn.value
                        function onLinkActivated(link) { Qt.openUrlExternally(link) }
                    }
                }
            }
            HLBasic.HLPanelHeaderButton {
                id: closeButton
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.margins: root.dimen(8)
                width: root.dimen(root.token("aboutCloseBtnSize", 24))
                height: width
                size: root.size
                iconName: root.token("aboutCloseBtnIconName", "base-actions_close")
                iconPixelSize: root.dimen(root.token("aboutCloseBtnIconSize", 16))
                onClicked: root.close()
            }
        }
    }
}
