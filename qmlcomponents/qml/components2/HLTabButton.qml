import QtQuick 2.15
import QtQuick.Templates 2.15 as T
import hlcomponents 2.0

// A tab of an HLTabBar: icon and text, optional small buttons, and an
// accent line under the checked tab.
T.TabButton {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property int size: SizeState.currentSize
    property bool isSkeleton: false
    property int additionalButtons: HLTabButtonAdditionalButtons.NoAdditionalButton
    property int contentType: HLTabButtonContentType.TextOnly
    property HLCustomIconObject iconItem: HLCustomIconObject {
        width: root.dimen(root.token("tabBtnIconSize", 16))
        height: width
        color: root.textItemColor
    }
    property color textItemColor: isSkeleton ? "transparent"
        : enabled ? token("tabBtnText", "#FFFFFF") : token("tabBtnDisabledText", "#FFFFFF")
    readonly property alias firstAdditionalButtonIcon: firstButton.iconBase
    readonly property alias secondAdditionalButtonIcon: secondButton.iconBase
    readonly property alias closeButtonIcon: closeButton.iconBase
    readonly property alias closeButtonItem: closeButton
    readonly property alias textItem: label
    readonly property alias backgroundItem: background
    readonly property alias skeletonItem: skeleton
    readonly property alias checkedLineItem: checkedLine

    signal closeButtonClicked()
    signal firstAdditionalButtonClicked()
    signal secondAdditionalButtonClicked()

    function dimen(value) { return SizeState.dimen(size, value) }
    function token(name, fallback) { return currentTheme ? currentTheme[name] : fallback }
    function has(flag) { return (additionalButtons & flag) !== 0 }

    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    leftPadding: dimen(16)
    rightPadding: dimen(16)
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: dimen(token("tabBarHeight", 40))

    Keys.onReturnPressed: { root.checked = true; root.clicked() }
    Keys.onEnterPressed: { root.checked = true; root.clicked() }

    component SmallButton: T.AbstractButton {
        id: small
        property alias iconBase: smallIcon
        focusPolicy: Qt.NoFocus
        implicitWidth: root.dimen(root.token("tabBtnAdditionalButtonSize", 16))
        implicitHeight: implicitWidth
        contentItem: Item {
            HLIcon {
                id: smallIcon
                anchors.centerIn: parent
                size: root.size
                pixelSize: root.dimen(root.token("tabBtnAdditionalButtonIconSize", 12))
                color: root.textItemColor
            }
        }
    }

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        Row {
            id: row
            anchors.centerIn: parent
            spacing: root.dimen(8)
            visible: !root.isSkeleton
            HLIconBase {
                id: icon
                anchors.verticalCenter: row.verticalCenter
                visible: root.contentType !== HLTabButtonContentType.TextOnly && root.iconItem.visible
                width: root.iconItem.width
                height: root.iconItem.height
                implicitWidth: width
                implicitHeight: height
                name: root.iconItem.name
                source: root.iconItem.source
                color: root.iconItem.color
            }
            Text {
                id: label
                anchors.verticalCenter: row.verticalCenter
                visible: root.contentType !== HLTabButtonContentType.IconOnly
                text: root.text
                elide: Text.ElideRight
                color: root.textItemColor
                font.family: root.token("defaultFontName", "")
                font.pixelSize: root.dimen(root.token("tabBtnFontSize", 14))
            }
            SmallButton {
                id: firstButton
                anchors.verticalCenter: row.verticalCenter
                visible: root.has(HLTabButtonAdditionalButtons.FirstAdditionalButton)
                iconBase.name: root.token("tabBtnAdditionalButtonIcon", "")
                onClicked: root.firstAdditionalButtonClicked()
            }
            SmallButton {
                id: secondButton
                anchors.verticalCenter: row.verticalCenter
                visible: root.has(HLTabButtonAdditionalButtons.SecondAdditionalButton)
                iconBase.name: root.token("tabBtnAdditionalButtonIcon", "")
                onClicked: root.secondAdditionalButtonClicked()
            }
            SmallButton {
                id: closeButton
                anchors.verticalCenter: row.verticalCenter
                visible: root.has(HLTabButtonAdditionalButtons.CloseButton)
                iconBase.name: root.token("tabBtnCloseButtonIcon", "base-actions_close")
                onClicked: root.closeButtonClicked()
            }
        }
    }

    background: Rectangle {
        id: background
        color: root.down ? root.token("tabBtnPressedBg", "#FFFFFF")
             : root.checked ? root.token("tabBtnCheckedBg", "#FFFFFF")
             : root.token("tabBtnDefaultBg", "#FFFFFF")
        Rectangle {
            id: checkedLine
            y: background.height - height
            width: background.width
            height: root.dimen(root.token("tabBtnCheckedHeight", 2))
            visible: root.checked
            color: root.token("tabBtnCheckedAccent", "#FFFFFF")
        }
        Rectangle {
            anchors.fill: parent
            visible: root.visualFocus
            color: "transparent"
            border.width: root.dimen(root.token("tabBtnFocusedBorderWidth", 2))
            border.color: root.token("tabBtnFocused", "#FFFFFF")
        }
        HLSkeletonItem {
            id: skeleton
            anchors.fill: parent
            visible: root.isSkeleton
            running: visible
        }
    }
}
