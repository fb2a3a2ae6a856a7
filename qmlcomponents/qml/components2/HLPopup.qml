import QtQuick 2.15
import QtQuick.Templates 2.15 as T
import QtQml 2.15
import hlcomponents 2.0

// A modal dialog with a prepared header, content and footer. It never
// closes by itself: the footer buttons only report clicks, and the caller
// decides when the dialog goes.
T.Popup {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property int size: SizeState.currentSize
    property int headerType: HLPopupHeaderType.Text
    property int contentType: HLPopupContentType.Text
    property int footerType: HLPopupFooterType.OneButton
    property string headerText: ""
    property string contentText: ""
    property int headerTextType: HLTextType.Heading
    property int contentTextType: HLTextType.Default
    property string firstButtonText: qsTr("First button")
    property int firstButtonType: HLButtonType.Accent
    property bool firstButtonEnabled: true
    property string secondButtonText: qsTr("Second button")
    property int secondButtonType: HLButtonType.Regular
    property bool secondButtonEnabled: true
    property Item customHeader: Item {}
    property Item customContentItem: Item {}
    property Item customFooter: Item {}
    readonly property alias contentPage: page
    readonly property alias headerTextItem: headerLabel
    readonly property alias contentTextItem: contentLabel
    readonly property alias firstButtonItem: firstButton
    readonly property alias secondButtonItem: secondButton
    readonly property alias headerItem: headerArea
    readonly property alias contentAreaItem: contentArea
    readonly property alias footerItem: footerArea

    signal firstButtonClicked()
    signal secondButtonClicked()

    function dimen(value) { return SizeState.dimen(size, value) }
    function token(name, fallback) { return currentTheme ? currentTheme[name] : fallback }
    readonly property color areaColor: token("popupBgColor", "#FFFFFF")
    readonly property real sideMargin: dimen(token("popupLeftPadding", 16))

    modal: true
    closePolicy: T.Popup.NoAutoClose
    padding: 0
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset, implicitContentHeight + topPadding + bottomPadding)
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0

    T.Overlay.modal: Rectangle {
        color: root.currentTheme ? root.currentTheme.popupShadowColor : Qt.rgba(0xF0 / 255, 0xF0 / 255, 0xF0 / 255, 0.8)
    }

    background: Rectangle {
        color: root.token("defaultWindowColor", "#FFFFFF")
    }

    // The custom parts live in the areas only while their type asks for them
    // (a part left behind stays in its hidden holder).
    Binding { target: root.customHeader; property: "parent"; value: customHeaderHolder; when: root.headerType === HLPopupHeaderType.Custom && root.customHeader !== null; restoreMode: Binding.RestoreNone }
    Binding { target: root.customContentItem; property: "parent"; value: customContentHolder; when: root.contentType === HLPopupContentType.Custom && root.customContentItem !== null; restoreMode: Binding.RestoreNone }
    Binding { target: root.customFooter; property: "parent"; value: customFooterHolder; when: root.footerType === HLPopupFooterType.Custom && root.customFooter !== null; restoreMode: Binding.RestoreNone }

    contentItem: T.Page {
        id: page
        padding: 0
        spacing: 0
        background: null
        // Hidden areas take no room; the widest area widens the others, so
        // that a wide custom part never hangs over a narrower footer or
        // background.
        implicitWidth: Math.max(contentArea.implicitWidth, headerArea.visible ? headerArea.implicitWidth : 0,
                                footerArea.visible ? footerArea.implicitWidth : 0)
        implicitHeight: contentArea.implicitHeight + (headerArea.visible ? headerArea.implicitHeight : 0)
                        + (footerArea.visible ? footerArea.implicitHeight : 0)

        header: Rectangle {
            id: headerArea
            visible: root.headerType !== HLPopupHeaderType.Disabled
            color: root.areaColor
            implicitWidth: Math.max(root.dimen(root.token("popupWidth", 470)),
                                    root.headerType === HLPopupHeaderType.Custom && root.customHeader
                                    ? root.customHeader.implicitWidth + 2 * root.sideMargin : 0)
            implicitHeight: root.dimen(root.token("popupTopPadding", 22))
                            + (root.headerType === HLPopupHeaderType.Custom && root.customHeader
                               ? root.customHeader.height : root.dimen(root.token("popupHeaderHeight", 40)))
            HLText {
                id: headerLabel
                x: root.sideMargin
                y: root.dimen(root.token("popupTopPadding", 22))
                width: parent.width - 2 * root.sideMargin
                height: root.dimen(root.token("popupHeaderHeight", 40))
                visible: root.headerType === HLPopupHeaderType.Text
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                size: root.size
                type: root.headerTextType
                text: root.headerText
            }
            Item {
                id: customHeaderHolder
                x: root.sideMargin
                y: root.dimen(root.token("popupTopPadding", 22))
                width: parent.width - 2 * root.sideMargin
                height: root.customHeader ? root.customHeader.height : 0
                visible: root.headerType === HLPopupHeaderType.Custom
            }
        }

        contentItem: Rectangle {
            id: contentArea
            color: root.areaColor
            readonly property real topMargin: root.dimen(root.token("popupSpacingHeaderContent", 14))
            readonly property real bottomMargin: root.dimen(root.token("popupBottomPadding", 14))
            implicitWidth: Math.max(root.dimen(root.token("popupWidth", 470)),
                                    root.contentType === HLPopupContentType.Custom && root.customContentItem
                                    ? root.customContentItem.implicitWidth + 2 * root.sideMargin : 0)
            implicitHeight: topMargin + bottomMargin + (root.contentType === HLPopupContentType.Custom && root.customContentItem
                                                        ? root.customContentItem.implicitHeight
                                                        : Math.max(root.dimen(root.token("popupContentHeight", 80)), contentLabel.implicitHeight))
            HLText {
                id: contentLabel
                x: root.sideMargin
                y: contentArea.topMargin
                width: parent.width - 2 * root.sideMargin
                visible: root.contentType === HLPopupContentType.Text
                wrapMode: Text.WordWrap
                size: root.size
                type: root.contentTextType
                text: root.contentText
            }
            Item {
                id: customContentHolder
                x: root.sideMargin
                y: contentArea.topMargin
                width: parent.width - 2 * root.sideMargin
                height: parent.height - contentArea.topMargin - contentArea.bottomMargin
                visible: root.contentType === HLPopupContentType.Custom
            }
        }

        footer: Rectangle {
            id: footerArea
            visible: root.footerType !== HLPopupFooterType.Disabled
            color: root.areaColor
            implicitWidth: Math.max(root.dimen(root.token("popupWidth", 470)),
                                    root.footerType === HLPopupFooterType.Custom && root.customFooter
                                    ? root.customFooter.implicitWidth : 0)
            implicitHeight: root.footerType === HLPopupFooterType.Custom && root.customFooter
                            ? root.customFooter.height : root.dimen(root.token("popupFooterHeight", 64))
            HLButton {
                id: firstButton
                visible: root.footerType === HLPopupFooterType.OneButton || root.footerType === HLPopupFooterType.TwoButton
                x: 0
                width: root.footerType === HLPopupFooterType.TwoButton ? parent.width / 2 : parent.width
                height: parent.height
                size: root.size
                type: root.firstButtonType
                enabled: root.firstButtonEnabled
                text: root.firstButtonText
                onClicked: root.firstButtonClicked()
            }
            HLButton {
                id: secondButton
                visible: root.footerType === HLPopupFooterType.TwoButton
                x: parent.width / 2
                width: parent.width / 2
                height: parent.height
                size: root.size
                type: root.secondButtonType
                enabled: root.secondButtonEnabled
                text: root.secondButtonText
                onClicked: root.secondButtonClicked()
            }
            Item {
                id: customFooterHolder
                anchors.fill: parent
                visible: root.footerType === HLPopupFooterType.Custom
            }
        }
    }
}
