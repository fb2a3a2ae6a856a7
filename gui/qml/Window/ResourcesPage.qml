// The resources page: the TLS service's access servers, each with the
// resources reached through it (or all resources in one list), as the
// resources model lists them from the user's settings. The tool bar adds,
// edits and removes servers and resources through the model's two panels,
// marks proxy resources as favourites (the tray's menu), switches between
// tree and list, and refreshes. A resource the service does not recognise
// carries a red alert mark.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import hlcomponents 2.0
import "../Resources"

Item {
    id: page
    objectName: "resourcesPage"
    property var resources: null
    // The QML controller: the update check after a server was saved.
    property var controller: null
    readonly property alias tree: tree
    readonly property alias serverPanel: serverPanel
    readonly property alias resourcePanel: resourcePanel
    readonly property alias messageDialog: messageDialog
    readonly property alias confirmDialog: confirmDialog
    readonly property var theme: ThemeState.currentTheme

    // The model's item types and save answers.
    readonly property int typeProxy: 1
    readonly property int typeTunnel: 2
    readonly property int typeServer: 3
    readonly property int infoSaved: 1
    readonly property int alreadyExists: 2
    readonly property int failedToSave: 3
    readonly property int problemWithResource: 2

    // The chosen row as an index of the resources model (invalid: none), and
    // what the model says of it.
    property var selectedIndex: null
    property var selected: ({})
    // Revised whenever the rows may have changed under the selection.
    property int rowsRevision: 0
    readonly property bool hasSelection: selected.type !== undefined
    readonly property bool selectedIsManualGroup: selected.type === typeServer && Number(selected.id) === 0
    readonly property bool selectedIsServer: selected.type === typeServer && !selectedIsManualGroup
    readonly property bool selectedIsResource: selected.type === typeProxy || selected.type === typeTunnel
    // A resource of a server's configuration is the server's: read-only.
    readonly property bool selectedIsOwned: selectedIsResource && Number(selected.serverId) !== 0
    // The index of the row being edited.
    property var editedIndex: null

    function selectRow(proxyIndex) {
        if (!resources || !proxyIndex || !proxyIndex.valid) {
            selectedIndex = null
            selected = ({})
            return
        }
        selectedIndex = tree.treeProxyModel.mapToSource(proxyIndex)
        selected = resources.getItem(selectedIndex)
    }
    function clearSelection() {
        selectedIndex = null
        selected = ({})
    }

    // Every server open: its resources are what the user comes here for.
    // The model rebuilds its rows on each refresh, which closes them all.
    function expandServers() {
        var rows = tree.treeProxyModel
        for (var row = 0; row < rows.rowCount(tree.rootIndex); ++row)
            tree.expand(rows.index(row, 0, tree.rootIndex))
    }
    function showAsTree() {
        if (page.resources)
            page.resources.switchToTree()
        Qt.callLater(page.expandServers)
    }
    function showAsList() {
        if (page.resources)
            page.resources.switchToList()
        clearSelection()
    }
    onResourcesChanged: showAsTree()
    Component.onCompleted: showAsTree()

    Connections {
        target: page.resources
        ignoreUnknownSignals: true
        function onModelDataAboutToBeRefreshed() { page.clearSelection() }
        function onModelDataRefreshed() { Qt.callLater(page.expandServers) }
        function onResourceAddedByUser(index) { Qt.callLater(page.expandServers) }
    }

    // ---- actions ----

    function tellSaveResult(result, alreadyText) {
        if (result === alreadyExists)
            messageDialog.tell(qsTr("Resources"), alreadyText)
        else if (result === failedToSave)
            messageDialog.tell(qsTr("Resources"), qsTr("The changes could not be saved"))
        return result === infoSaved
    }
    function addServer() {
        editedIndex = null
        serverPanel.openFor(null)
    }
    function addResource() {
        editedIndex = null
        resourcePanel.openFor(null, false)
    }
    function editSelected() {
        if (!hasSelection || selectedIsManualGroup)
            return
        editedIndex = selectedIndex
        if (selectedIsServer)
            serverPanel.openFor(selected)
        else
            resourcePanel.openFor(selected, selectedIsOwned)
    }
    function saveServer(params) {
        var result = editedIndex ? resources.setServerParams(editedIndex, params) : resources.addServer(params)
        if (!tellSaveResult(result, qsTr("An access server with the address \"%1\" already exists").arg(params.host)))
            return
        serverPanel.finish()
        clearSelection()
        // A new or changed server may have a configuration to fetch.
        if (controller)
            controller.checkUpdateOnTlsServer(false)
    }
    function saveResource(params) {
        var result = editedIndex ? resources.setResourceParams(editedIndex, params) : resources.addResource(params)
        if (!tellSaveResult(result, qsTr("A resource with the address \"%1\" and port %2 already exists")
                                        .arg(params.host).arg(params.remotePort)))
            return
        resourcePanel.finish()
        if (editedIndex)
            selected = resources.getItem(selectedIndex)
    }
    function removeSelected() {
        if (!hasSelection || selectedIsManualGroup || selectedIsOwned)
            return
        var index = selectedIndex
        var text = selectedIsServer
                ? qsTr("Delete the access server \"%1\" and all its resources?").arg(selected.name)
                : qsTr("Delete the resource \"%1\"?").arg(selected.name)
        confirmDialog.ask(qsTr("Delete"), text, qsTr("Delete"), qsTr("Cancel"), function() {
            page.clearSelection()
            page.resources.removeItem(index)
        })
    }
    function toggleFavorite() {
        if (selected.type !== typeProxy)
            return
        resources.toggleResourceIsFavorite(selectedIndex)
        selected = resources.getItem(selectedIndex)
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8
        RowLayout {
            Layout.fillWidth: true
            HLButton {
                objectName: "addServerButton"
                type: HLButtonType.Regular
                text: qsTr("Add server")
                enabled: !!page.resources
                onClicked: page.addServer()
            }
            HLButton {
                objectName: "addResourceButton"
                type: HLButtonType.Regular
                text: qsTr("Add resource")
                enabled: !!page.resources
                onClicked: page.addResource()
            }
            HLButton {
                objectName: "editButton"
                type: HLButtonType.Regular
                text: page.selectedIsOwned ? qsTr("View") : qsTr("Edit")
                enabled: page.hasSelection && !page.selectedIsManualGroup
                onClicked: page.editSelected()
            }
            HLButton {
                objectName: "deleteButton"
                type: HLButtonType.Regular
                text: qsTr("Delete")
                enabled: page.hasSelection && !page.selectedIsManualGroup && !page.selectedIsOwned
                onClicked: page.removeSelected()
            }
            HLButton {
                objectName: "favoriteButton"
                type: HLButtonType.Regular
                text: page.selected.isFavorite ? qsTr("Remove from favourites") : qsTr("Add to favourites")
                enabled: page.selected.type === page.typeProxy
                onClicked: page.toggleFavorite()
            }
            Item { Layout.fillWidth: true }
            HLSegmentBar {
                id: modeBar
                objectName: "modeBar"
                currentIndex: page.resources && !page.resources.treeMode ? 1 : 0
                HLSegmentButton { objectName: "treeModeButton"; text: qsTr("Tree") }
                HLSegmentButton { objectName: "listModeButton"; text: qsTr("List") }
                onCurrentIndexChanged: {
                    if (!page.resources || (currentIndex === 0) === page.resources.treeMode)
                        return
                    if (currentIndex === 0)
                        page.showAsTree()
                    else
                        page.showAsList()
                }
            }
            HLButton {
                objectName: "refreshButton"
                type: HLButtonType.Regular
                text: qsTr("Refresh")
                enabled: !!page.resources
                onClicked: page.resources.refresh()
            }
        }
        HLTreeView {
            id: tree
            objectName: "resourcesTree"
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceModel: page.resources
            emptyDataText: qsTr("No Data")
            onClicked: page.selectRow(index)
            onCurrentIndexChanged: page.selectRow(currentIndex)
            onRowDoubleClick: page.editSelected()
            HLTreeViewColumn { role: "name"; title: qsTr("Name"); width: Math.max(160, tree.width * 0.3) }
            HLTreeViewColumn { role: "host"; title: qsTr("Address"); width: Math.max(140, tree.width * 0.3) }
            HLTreeViewColumn { role: "remotePort"; title: qsTr("Port"); width: 80 }
            HLTreeViewColumn {
                role: "status"
                title: qsTr("Status")
                width: 90
                customDelegate: Component {
                    Item {
                        // The cell's values, from the loader that made it.
                        readonly property var cell: parent ? parent.customStyleData : null
                        // The service does not recognise this resource's host.
                        Rectangle {
                            objectName: "statusAlert"
                            visible: !!parent.cell && parent.cell.value === page.problemWithResource
                            x: 16
                            anchors.verticalCenter: parent.verticalCenter
                            width: 16; height: 16; radius: 8
                            color: "#DA1E28"
                            Text {
                                anchors.centerIn: parent
                                text: "!"
                                color: "white"
                                font.bold: true
                                font.pixelSize: 12
                            }
                            ToolTip.visible: statusArea.containsMouse
                            ToolTip.text: qsTr("The TLS service does not recognise this resource")
                            MouseArea { id: statusArea; anchors.fill: parent; hoverEnabled: true }
                        }
                    }
                }
            }
            HLTreeViewColumn {
                role: "isFavorite"
                title: qsTr("Favourite")
                width: 90
                customDelegate: Component {
                    Item {
                        readonly property var cell: parent ? parent.customStyleData : null
                        Text {
                            objectName: "favoriteMark"
                            x: 16
                            anchors.verticalCenter: parent.verticalCenter
                            visible: !!parent.cell && parent.cell.value === true
                            text: "\u2605"
                            color: page.theme ? page.theme.defaultFontColor : "black"
                        }
                    }
                }
            }
        }
    }

    TlsServerPanel { id: serverPanel; onSaveRequested: page.saveServer(params) }
    TlsResourcePanel { id: resourcePanel; onSaveRequested: page.saveResource(params) }
    MessageDialog { id: messageDialog; objectName: "resourcesMessage" }
    ConfirmDialog { id: confirmDialog; objectName: "resourcesConfirm" }
}
