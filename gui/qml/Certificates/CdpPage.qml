// The CRL distribution points over the CDP model: the user's own addresses
// are added, edited and removed here, CRL files imported and the download
// started. A new or changed address is percent-encoded and refused when
// the model has it already, before anything is sent.
import QtQuick 2.15
import QtQuick.Controls 1.4 as C1
import QtQuick.Layouts 1.15
import hlcomponents 2.0
import "../Dialogs"
import "CdpUrl.js" as CdpUrl

Item {
    id: cdpPage

    // The CdpModel.
    property var model: null
    // While the model waits for the service.
    readonly property bool busy: !!model && !!model.busy
    // The QML controller ("Executor"): "Add" and "Import" need its modify mode.
    property var controller: null
    property var chooseFile: function(title, filter) { return "" }

    readonly property alias table: table
    readonly property alias urlDialog: urlDialog
    readonly property alias editQuestion: editQuestion
    readonly property alias removeQuestion: removeQuestion
    readonly property alias infoDialog: infoDialog
    readonly property bool modifyMode: !!controller && !!controller.modifyEnableMode
    readonly property int selectedRow: table.selectionSource.count === 1 ? table.selectionSource.selection()[0] : -1

    // The row being edited (-1 while adding) and the address waiting for
    // the confirmation of an edit.
    property int editRow: -1
    property string pendingUrl: ""

    function add() {
        editRow = -1
        urlDialog.edit(qsTr("Add CDP"), "")
    }
    function edit(row) {
        if (row < 0)
            return
        editRow = row
        urlDialog.edit(qsTr("Edit CDP"), model.get(row))
    }
    // The address the user typed: encoded, checked, then added or (after
    // the confirmation) put in place of the edited one.
    function submit(text) {
        var title = editRow < 0 ? qsTr("Add CDP") : qsTr("Edit CDP")
        var url = CdpUrl.encoded(text)
        if (url.length === 0) {
            infoDialog.tell(title, qsTr("Wrong address"))
            return
        }
        if (model.isCdpAlreadyAdded(url)) {
            infoDialog.tell(title, qsTr("Address already exist"))
            return
        }
        if (editRow < 0) {
            model.addCdpUrl(url)
            return
        }
        pendingUrl = url
        editQuestion.open()
    }
    function askRemove(row) {
        if (row < 0)
            return
        removeQuestion.row = row
        removeQuestion.open()
    }
    function importCrl() {
        var path = chooseFile(qsTr("Import"), qsTr("CRL files") + " (*.crl)")
        if (path && path.length > 0)
            model.importCrlFromFile(path)
    }

    Connections {
        target: cdpPage.model
        ignoreUnknownSignals: true
        function onShowMessage(messageTitle, message) { infoDialog.tell(messageTitle, message) }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 8

        HLToolBar {
            Layout.fillWidth: true
            RowLayout {
                anchors.fill: parent
                spacing: 4
                HLTButton {
                    objectName: "addButton"
                    text: qsTr("Add")
                    contentType: HLTButtonContentType.TextOnly
                    enabled: cdpPage.modifyMode && !cdpPage.busy
                    onClicked: cdpPage.add()
                }
                HLTButton {
                    objectName: "editButton"
                    text: qsTr("Edit")
                    contentType: HLTButtonContentType.TextOnly
                    enabled: cdpPage.selectedRow >= 0 && !cdpPage.busy
                    onClicked: cdpPage.edit(cdpPage.selectedRow)
                }
                HLTButton {
                    objectName: "removeButton"
                    text: qsTr("Remove")
                    contentType: HLTButtonContentType.TextOnly
                    enabled: cdpPage.selectedRow >= 0 && !cdpPage.busy
                    onClicked: cdpPage.askRemove(cdpPage.selectedRow)
                }
                HLTButton {
                    objectName: "importButton"
                    text: qsTr("Import")
                    contentType: HLTButtonContentType.TextOnly
                    enabled: cdpPage.modifyMode && !cdpPage.busy
                    onClicked: cdpPage.importCrl()
                }
                HLTButton {
                    objectName: "refreshButton"
                    text: qsTr("Refresh")
                    contentType: HLTButtonContentType.TextOnly
                    onClicked: cdpPage.model.refresh()
                }
                HLTButton {
                    objectName: "loadButton"
                    text: qsTr("Load")
                    contentType: HLTButtonContentType.TextOnly
                    enabled: !cdpPage.busy
                    onClicked: cdpPage.model.loadCrls()
                }
                Item { Layout.fillWidth: true }
                // A change waits for the service; the page stays usable.
                C1.BusyIndicator {
                    objectName: "busyIndicator"
                    visible: cdpPage.busy
                    running: cdpPage.busy
                    Layout.preferredWidth: 24
                    Layout.preferredHeight: 24
                }
            }
        }

        HLTableView {
            id: table
            objectName: "cdpTable"
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceModel: cdpPage.model
            selectionMode: C1.SelectionMode.SingleSelection
            emptyDataText: qsTr("No Data")

            HLTableViewColumn {
                id: addedColumn
                objectName: "addedColumn"
                role: "producer"
                title: qsTr("Added")
                width: table.width * 0.16
                enableFilter: false
                headerSearchType: HLTableHeaderSearchType.ComboBox
                // Producer 0: an address of the user's list.
                preprocessValue: function(value) { return value === 0 ? qsTr("User") : qsTr("From certificate") }
                preprocessHeaderFilterString: function(text) {
                    return text === qsTr("User") ? "0" : text === qsTr("From certificate") ? "1" : "*"
                }
                Component.onCompleted: {
                    comboBoxHeaderSearchItem.model = [qsTr("All"), qsTr("User"), qsTr("From certificate")]
                    comboBoxHeaderSearchItem.currentIndex = 0
                }
            }
            HLTableViewColumn {
                role: "issuer"
                title: qsTr("Issuer")
                width: table.width * 0.32
            }
            HLTableViewColumn {
                role: "url"
                title: qsTr("URL")
                width: table.width * 0.32
            }
            HLTableViewColumn {
                role: "statusCRL"
                title: qsTr("CRL status")
                width: table.width * 0.2 - 2
            }
        }
    }

    CdpUrlDialog {
        id: urlDialog
        onAccepted: cdpPage.submit(url)
    }
    QuestionDialog {
        id: editQuestion
        objectName: "editCdpQuestion"
        title: qsTr("Edit CDP")
        heading: qsTr("Edit CDP")
        text: qsTr("Are you shure want to delete CDP address?")
        yesText: qsTr("Ok")
        noText: qsTr("Cancel")
        onYes: cdpPage.model.set(cdpPage.editRow, cdpPage.pendingUrl)
    }
    QuestionDialog {
        id: removeQuestion
        objectName: "removeCdpQuestion"
        property int row: -1
        title: qsTr("Remove CDP")
        heading: qsTr("Remove CDP")
        text: qsTr("Do you really want to delete the selected CDP?")
        yesText: qsTr("Remove")
        noText: qsTr("Cancel")
        onYes: cdpPage.model.remove(row)
    }
    InfoDialog { id: infoDialog }
}
