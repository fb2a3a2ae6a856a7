import QtQuick 2.15
import QtQuick.Window 2.15
import hlcomponents 2.0
import "basic" as HLBasic

// The separate window an unpinned HLPanel shows its content in, with a
// header of back, pin and close buttons.
Window {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property int size: SizeState.currentSize
    property int headerContent: HLPanelHeaderContent.CloseButton
    property bool backButtonVisible: false
    property string title: ""
    property real headerHeight: SizeState.dimen(size, 48)
    // Where the panel puts its content while unpinned.
    readonly property alias contentArea: contentArea
    readonly property alias backButton: backButton
    readonly property alias pinButton: pinButton
    readonly property alias closeButton: closeButton
    readonly property alias titleItem: titleText

    signal backClicked()
    signal pinClicked()
    signal closeClicked()

    function token(name, fallback) { return currentTheme ? currentTheme[name] : fallback }
    function has(flag) { return (headerContent & flag) !== 0 }

    color: token("panelDefaultBg", "#FFFFFF")
    // Closed by the window manager: the panel closes too rather than stay
    // unpinned with no window.
    onClosing: root.closeClicked()

    Item {
        id: header
        width: parent.width
        height: root.headerHeight
        Row {
            anchors.verticalCenter: parent.verticalCenter
            x: SizeState.dimen(root.size, 8)
            HLBasic.HLPanelHeaderButton {
                id: backButton
                visible: root.backButtonVisible || root.has(HLPanelHeaderContent.BackButton)
                size: root.size
                iconName: root.token("panelLeftArrowIcon", "menu_left-arrow")
                iconPixelSize: SizeState.dimen(root.size, root.token("panelBackIconSize", 16))
                onClicked: root.backClicked()
            }
            HLText {
                id: titleText
                anchors.verticalCenter: parent.verticalCenter
                leftPadding: SizeState.dimen(root.size, 6)
                visible: root.has(HLPanelHeaderContent.HeaderTitle)
                size: root.size
                text: root.title
            }
        }
        Row {
            anchors.verticalCenter: parent.verticalCenter
            anchors.right: parent.right
            anchors.rightMargin: SizeState.dimen(root.size, 8)
            HLBasic.HLPanelHeaderButton {
                id: pinButton
                visible: root.has(HLPanelHeaderContent.UnpinButton)
                size: root.size
                iconName: root.token("panelPinIcon", "devices_collapse-all")
                iconPixelSize: SizeState.dimen(root.size, root.token("panelUnpinIconSize", 24))
                onClicked: root.pinClicked()
            }
            HLBasic.HLPanelHeaderButton {
                id: closeButton
                visible: root.has(HLPanelHeaderContent.CloseButton)
                size: root.size
                iconName: root.token("panelCloseIcon", "base-actions_close")
                iconPixelSize: SizeState.dimen(root.size, root.token("panelCloseIconSize", 24))
                onClicked: root.closeClicked()
            }
        }
    }
    Item {
        id: contentArea
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
    }
}
