import QtQuick 2.15
import hlcomponents 2.0

// The page controls of a table: page numbers (Default), "Page n" (Simple),
// or a row range with page and page-size choosers (External).
Item {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property int size: SizeState.currentSize
    property bool isSkeleton: false
    property int sourceRowCount: 0
    property int numberOfPage: 0
    property int elementsInPage: 0
    property int currentPage: 1
    property int autoRepeatInterval: 100
    property bool enableAutoRepeat: true
    property int type: HLTableViewPaginationType.Default
    property string elementInPageText: qsTr("Number:")
    property string pageCountText: qsTr("Page")
    property string currentPageText: qsTr("%1 - %2 from %3")
    property string selectPageText: qsTr("%1 from %2 page.")
    property var elementInPageModel: [5, 10, 25, 50, 100]
    readonly property alias prevPageButtonItem: prevButton
    readonly property alias nextPageButtonItem: nextButton
    readonly property alias firstPageButtonItem: firstButton
    readonly property alias lastPageButtonItem: lastButton
    readonly property alias elementsInPageItem: sizeChooser
    readonly property alias pageChooserItem: pageChooser
    readonly property alias currentPageTextItem: rangeText
    // The page numbers the Default type lists; they follow numberOfPage
    // only after it has been quiet for a while, because filtering changes
    // the page count many times in a row.
    property var pageNumbers: []

    function dimen(value) { return SizeState.dimen(size, value) }
    function token(name, fallback) { return currentTheme ? currentTheme[name] : fallback }
    function increaseCurrentPage() { if (currentPage < numberOfPage) currentPage = currentPage + 1 }
    function decreaseCurrentPage() { if (currentPage > 1) currentPage = currentPage - 1 }
    function rebuildPageNumbers() {
        var pages = []
        for (var i = 1; i <= numberOfPage; ++i)
            pages.push(i)
        pageNumbers = pages
    }

    implicitWidth: dimen(token("tablePagWidth", 478))
    implicitHeight: dimen(token("tablePagHeight", 32))

    onNumberOfPageChanged: pageListTimer.restart()
    Component.onCompleted: rebuildPageNumbers()
    Timer {
        id: pageListTimer
        interval: 100
        repeat: false
        onTriggered: root.rebuildPageNumbers()
    }

    Rectangle {
        anchors.fill: parent
        color: root.token("tablePagBgColor", "#FFFFFF")
    }

    Row {
        id: controls
        anchors.verticalCenter: parent.verticalCenter
        spacing: root.dimen(4)
        visible: !root.isSkeleton

        HLTButton {
            id: firstButton
            visible: root.type === HLTableViewPaginationType.Default
            contentType: HLTButtonContentType.IconOnly
            size: root.size
            iconItem.name: root.token("tablePagFirstIcon", "table_table_start")
            enabled: root.currentPage > 1
            autoRepeat: root.enableAutoRepeat
            autoRepeatInterval: root.autoRepeatInterval
            onClicked: root.currentPage = 1
        }
        HLTButton {
            id: prevButton
            contentType: HLTButtonContentType.IconOnly
            size: root.size
            iconItem.name: root.token("tablePagPrevIcon", "table_table_left")
            enabled: root.currentPage > 1
            autoRepeat: root.enableAutoRepeat
            autoRepeatInterval: root.autoRepeatInterval
            onClicked: root.decreaseCurrentPage()
        }
        Repeater {
            model: root.type === HLTableViewPaginationType.Default ? root.pageNumbers : []
            Rectangle {
                readonly property bool current: modelData === root.currentPage
                width: Math.max(root.dimen(32), pageText.implicitWidth + root.dimen(8))
                height: root.dimen(32)
                color: current ? root.token("tablePagSelectColor", "#C6C6C6")
                     : pageArea.pressed ? root.token("tablePagPressedColor", "#E0E0E0")
                     : pageArea.containsMouse ? root.token("tablePagHoveredColor", "#E0E0E0")
                     : root.token("tablePagDefaultColor", "#FFFFFF")
                Text {
                    id: pageText
                    anchors.centerIn: parent
                    text: modelData
                    color: parent.current ? root.token("tablePagTextSelectColor", "#000000") : root.token("tablePagTextColor", "#000000")
                    font.family: root.token("defaultFontName", "")
                    font.pixelSize: root.dimen(root.token("tableFontSize", 12))
                }
                MouseArea {
                    id: pageArea
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: root.currentPage = modelData
                }
            }
        }
        HLText {
            anchors.verticalCenter: parent.verticalCenter
            visible: root.type === HLTableViewPaginationType.Simple
            size: root.size
            text: root.pageCountText + " " + root.currentPage
        }
        HLTButton {
            id: nextButton
            contentType: HLTButtonContentType.IconOnly
            size: root.size
            iconItem.name: root.token("tablePagNextIcon", "table_table_right")
            enabled: root.currentPage < root.numberOfPage
            autoRepeat: root.enableAutoRepeat
            autoRepeatInterval: root.autoRepeatInterval
            onClicked: root.increaseCurrentPage()
        }
        HLTButton {
            id: lastButton
            visible: root.type === HLTableViewPaginationType.Default
            contentType: HLTButtonContentType.IconOnly
            size: root.size
            iconItem.name: root.token("tablePagLastIcon", "table_table_end")
            enabled: root.currentPage < root.numberOfPage
            autoRepeat: root.enableAutoRepeat
            autoRepeatInterval: root.autoRepeatInterval
            onClicked: root.currentPage = root.numberOfPage
        }
        HLText {
            id: rangeText
            anchors.verticalCenter: parent.verticalCenter
            visible: root.type === HLTableViewPaginationType.External
            size: root.size
            text: root.currentPageText.arg(root.currentPage * root.elementsInPage - root.elementsInPage + 1)
                                      .arg(root.currentPage * root.elementsInPage)
                                      .arg(root.numberOfPage * root.elementsInPage)
        }
        HLComboBox {
            id: pageChooser
            visible: root.type === HLTableViewPaginationType.External
            size: root.size
            width: root.dimen(150)
            model: root.pageNumbers
            currentIndex: root.currentPage - 1
            displayText: root.selectPageText.arg(root.currentPage).arg(root.numberOfPage)
            Connections {
                target: pageChooser.comboBoxItem
                function onActivated(index) { root.currentPage = index + 1 }
            }
        }
        HLText {
            anchors.verticalCenter: parent.verticalCenter
            visible: root.type === HLTableViewPaginationType.External
            size: root.size
            text: root.elementInPageText
        }
        HLComboBox {
            id: sizeChooser
            visible: root.type === HLTableViewPaginationType.External
            size: root.size
            width: root.dimen(90)
            model: root.elementInPageModel
            currentIndex: root.elementInPageModel.indexOf(root.elementsInPage)
            Connections {
                target: sizeChooser.comboBoxItem
                function onActivated(index) { root.elementsInPage = root.elementInPageModel[index] }
            }
        }
    }

    HLSkeletonItem {
        anchors.fill: parent
        anchors.margins: root.dimen(4)
        visible: root.isSkeleton
        running: visible
    }
}
