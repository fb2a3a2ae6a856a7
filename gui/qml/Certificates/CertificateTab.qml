// One tab of the certificates page over one certificate model: its tool
// bar, a search field, the table with paging, and the model's messages.
// What needs a window of the page (the import dialog, the question before
// a deletion, the certificate data) goes out through signals.
import QtQuick 2.15
import QtQuick.Controls 1.4 as C1
import QtQuick.Layouts 1.15
import hlcomponents 2.0

Item {
    id: tab

    // The CertificateModel of the tab.
    property var model: null
    property bool userTab: false
    property bool rootTab: false
    // The "Request" button is offered (user tab, mouse-entropy mode on and
    // a screen fit for the entropy game).
    property bool requestShown: false
    // A request waits for the integrity check it started.
    property bool requestBusy: false
    // While the model's import or removal waits for the service.
    readonly property bool busy: !!model && !!model.busy

    readonly property alias table: table
    readonly property int selectedRow: table.selectionSource.count === 1 ? table.selectionSource.selection()[0] : -1

    signal requestClicked()
    signal refreshClicked()
    signal importClicked()
    signal deleteClicked(int row)
    signal detailsWanted(int row)

    function clearSelection() { table.selectionSource.clear() }

    ColumnLayout {
        anchors.fill: parent
        spacing: 8

        HLToolBar {
            Layout.fillWidth: true
            RowLayout {
                anchors.fill: parent
                spacing: 4
                HLTButton {
                    objectName: "requestButton"
                    text: qsTr("Request")
                    contentType: HLTButtonContentType.TextOnly
                    visible: tab.userTab && tab.requestShown
                    enabled: !tab.requestBusy
                    onClicked: tab.requestClicked()
                }
                HLTButton {
                    objectName: "refreshButton"
                    text: qsTr("Refresh")
                    contentType: HLTButtonContentType.TextOnly
                    onClicked: tab.refreshClicked()
                }
                HLTButton {
                    objectName: "importButton"
                    text: qsTr("Import")
                    contentType: HLTButtonContentType.TextOnly
                    enabled: !tab.busy
                    onClicked: tab.importClicked()
                }
                HLTButton {
                    objectName: "deleteButton"
                    text: qsTr("Delete")
                    contentType: HLTButtonContentType.TextOnly
                    enabled: tab.selectedRow >= 0 && !tab.busy
                    onClicked: tab.deleteClicked(tab.selectedRow)
                }
                // A change waits for the service; the tab stays usable.
                C1.BusyIndicator {
                    objectName: "busyIndicator"
                    visible: tab.busy
                    running: tab.busy
                    Layout.preferredWidth: 24
                    Layout.preferredHeight: 24
                }
                Item { Layout.fillWidth: true }
                HLTextField {
                    id: search
                    objectName: "searchField"
                    Layout.preferredWidth: 280
                    placeholderText: qsTr("Search")
                }
            }
        }

        HLTableView {
            id: table
            objectName: "certificateTable"
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceModel: tab.model
            filterString: search.text
            selectionMode: C1.SelectionMode.SingleSelection
            pagingEnabled: true
            elementsInPage: pager.pageSize
            emptyDataText: qsTr("No Data")
            onRowDoubleClick: tab.detailsWanted(rowInModel)

            HLTableViewColumn {
                role: "name"
                title: qsTr("Issued to")
                width: tab.rootTab ? table.width * 0.5 : table.width * 0.4
                enableSort: true
            }
            HLTableViewColumn {
                role: "status"
                title: qsTr("Status")
                width: tab.rootTab ? table.width * 0.5 - 2 : table.width * 0.3
            }
            HLTableViewColumn {
                role: "statusCRL"
                title: qsTr("Статус CRL")
                visible: !tab.rootTab
                width: table.width * 0.3 - 2
            }
        }

        TablePager {
            id: pager
            Layout.fillWidth: true
            table: table
        }
    }
}
