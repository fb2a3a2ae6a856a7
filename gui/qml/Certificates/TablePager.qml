// The paging row under a table: "Back", "Forward", the page number of the
// page count, and the page size ("Qty: ").
import QtQuick 2.15
import QtQuick.Layouts 1.15
import hlcomponents 2.0

RowLayout {
    id: pager

    // The HLTableView it pages.
    property var table: null
    readonly property int pageSize: sizes[sizeBox.currentIndex >= 0 ? sizeBox.currentIndex : 1]
    readonly property var sizes: [5, 10, 15, 25, 50]
    readonly property int page: table ? table.currentPage : 1
    readonly property int pageCount: table ? Math.max(1, table.numberOfPage) : 1

    spacing: 8

    HLButton {
        objectName: "backButton"
        type: HLButtonType.Regular
        text: qsTr("Back")
        enabled: pager.page > 1
        onClicked: pager.table.currentPage = pager.page - 1
    }
    HLText {
        objectName: "pageText"
        text: pager.page + qsTr(" of ") + pager.pageCount
    }
    HLButton {
        objectName: "forwardButton"
        type: HLButtonType.Regular
        text: qsTr("Forward")
        enabled: pager.page < pager.pageCount
        onClicked: pager.table.currentPage = pager.page + 1
    }
    Item { Layout.fillWidth: true }
    HLText { text: qsTr("Qty: ") }
    HLComboBox {
        id: sizeBox
        objectName: "pageSizeBox"
        Layout.preferredWidth: 90
        model: pager.sizes
        currentIndex: 1
    }
}
