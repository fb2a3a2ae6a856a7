import QtQuick 2.15
import QtQuick.Templates 2.15 as T
import hlcomponents 2.0

// A bar of HLTabButtons. Tabs that do not fit scroll; arrows step through
// them and shadows mark the edges beyond which tabs are hidden.
T.TabBar {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property int size: SizeState.currentSize
    property int contentType: HLTabBarContentType.NavigationButtons
    property real tabMinimumWidth: dimen(150)
    property bool tabFillWidth: true
    readonly property alias firstAdditionalButtonIconItem: firstButton.iconBase
    readonly property alias secondAdditionalButtonIconItem: secondButton.iconBase
    readonly property alias thirdAdditionalButtonIconItem: thirdButton.iconBase
    readonly property alias incrementButtonIconItem: incrementButton.iconBase
    readonly property alias decrementButtonIconItem: decrementButton.iconBase
    readonly property alias incrementButton: incrementButton
    readonly property alias decrementButton: decrementButton
    readonly property alias listViewItem: list
    readonly property alias leftShadowItem: leftShadow
    readonly property alias rightShadowItem: rightShadow
    readonly property alias backgroundItem: background

    signal firstAdditionalButtonClicked()
    signal secondAdditionalButtonClicked()
    signal thirdAdditionalButtonClicked()

    function dimen(value) { return SizeState.dimen(size, value) }
    function token(name, fallback) { return currentTheme ? currentTheme[name] : fallback }
    function has(flag) { return (contentType & flag) !== 0 }

    // The width all tabs ask for, with the spacing between them.
    function tabsWidth() {
        var total = 0
        for (var i = 0; i < count; ++i)
            total += itemAt(i).width
        return total + Math.max(0, count - 1) * spacing
    }
    // Judged against the room without arrows: tabs that overflow it
    // overflow the smaller room beside the arrows too.
    readonly property bool overflowing: count >= 2 && list.contentWidth > availableWidth - extras.width + 0.5
    readonly property bool arrowsShown: overflowing && has(HLTabBarContentType.NavigationButtons)

    // Equal shares of the room the bar has, never under the minimum; or
    // each tab's own width.
    function updateWidths() {
        if (count === 0)
            return
        var room = tabsArea.width > 0 ? tabsArea.width : width
        var share = (room - Math.max(0, count - 1) * spacing) / count
        for (var i = 0; i < count; ++i) {
            var tab = itemAt(i)
            tab.width = tabFillWidth ? Math.max(tabMinimumWidth, share) : tab.implicitWidth
        }
    }
    onWidthChanged: updateWidths()
    onCountChanged: updateWidths()
    onTabFillWidthChanged: updateWidths()
    onTabMinimumWidthChanged: updateWidths()
    Component.onCompleted: updateWidths()
    onCurrentIndexChanged: list.positionViewAtIndex(currentIndex, ListView.Contain)

    spacing: dimen(token("tabBarSpacing", 2))
    implicitWidth: dimen(400)
    implicitHeight: dimen(token("tabBarHeight", 40))

    component BarButton: T.AbstractButton {
        id: barButton
        property alias iconBase: barIcon
        focusPolicy: Qt.NoFocus
        implicitWidth: root.dimen(root.token("tabBarHeight", 40))
        implicitHeight: implicitWidth
        height: parent ? parent.height : implicitHeight
        background: Rectangle {
            color: barButton.down ? root.token("tabBarButtonBgPressed", "#FFFFFF") : root.token("tabBarButtonBgDefault", "#FFFFFF")
        }
        contentItem: Item {
            HLIcon {
                id: barIcon
                anchors.centerIn: parent
                size: root.size
            }
        }
    }

    contentItem: Item {
        BarButton {
            id: decrementButton
            visible: root.arrowsShown
            iconBase.name: root.token("tabBarDecrementButtonIcon", "tabs_long-arrow-left")
            enabled: root.currentIndex > 0
            onClicked: root.decrementCurrentIndex()
        }
        Item {
            id: tabsArea
            x: decrementButton.visible ? decrementButton.width : 0
            width: Math.max(0, parent.width - x - (incrementButton.visible ? incrementButton.width : 0) - extras.width)
            height: parent.height
            onWidthChanged: root.updateWidths()
            ListView {
                id: list
                anchors.fill: parent
                model: root.contentModel
                currentIndex: root.currentIndex
                spacing: root.spacing
                orientation: ListView.Horizontal
                boundsBehavior: Flickable.StopAtBounds
                flickableDirection: Flickable.AutoFlickIfNeeded
                clip: true
            }
            Rectangle {
                id: leftShadow
                width: root.dimen(root.token("tabBarShadowWidth", 6))
                height: parent.height
                visible: list.contentX > list.originX + 0.5
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: root.token("tabBarShadowFirstColor", "#FFFFFF") }
                    GradientStop { position: 1; color: root.token("tabBarShadowSecondColor", "#FFFFFF") }
                }
            }
            Rectangle {
                id: rightShadow
                x: parent.width - width
                width: leftShadow.width
                height: parent.height
                visible: list.contentX + list.width < list.originX + list.contentWidth - 0.5
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: root.token("tabBarShadowSecondColor", "#FFFFFF") }
                    GradientStop { position: 1; color: root.token("tabBarShadowFirstColor", "#FFFFFF") }
                }
            }
        }
        BarButton {
            id: incrementButton
            x: tabsArea.x + tabsArea.width
            visible: root.arrowsShown
            iconBase.name: root.token("tabBarIncrementButtonIcon", "tabs_long-arrow-right")
            enabled: root.currentIndex < root.count - 1
            onClicked: root.incrementCurrentIndex()
        }
        Row {
            id: extras
            x: parent.width - width
            height: parent.height
            BarButton {
                id: firstButton
                visible: root.has(HLTabBarContentType.FirstAdditionalButton)
                iconBase.name: root.token("tabBarAdditionalButtonIcon", "")
                onClicked: root.firstAdditionalButtonClicked()
            }
            BarButton {
                id: secondButton
                visible: root.has(HLTabBarContentType.SecondAdditionalButton)
                iconBase.name: root.token("tabBarAdditionalButtonIcon", "")
                onClicked: root.secondAdditionalButtonClicked()
            }
            BarButton {
                id: thirdButton
                visible: root.has(HLTabBarContentType.ThirdAdditionalButton)
                iconBase.name: root.token("tabBarAdditionalButtonIcon", "")
                onClicked: root.thirdAdditionalButtonClicked()
            }
        }
    }

    background: Rectangle {
        id: background
        color: root.token("tabBarBgDefault", "#FFFFFF")
    }
}
