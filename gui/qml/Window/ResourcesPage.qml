// The resources page: the TLS service's access servers, each with the
// resources reached through it, as the resources model lists them from the
// user's settings; refreshed on request.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import hlcomponents 2.0

Item {
    id: page
    objectName: "resourcesPage"
    property var resources: null
    readonly property alias tree: tree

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
    onResourcesChanged: showAsTree()
    Component.onCompleted: showAsTree()

    Connections {
        target: page.resources
        ignoreUnknownSignals: true
        function onModelDataRefreshed() { Qt.callLater(page.expandServers) }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8
        HLButton {
            objectName: "refreshButton"
            type: HLButtonType.Regular
            text: qsTr("Refresh")
            enabled: !!page.resources
            onClicked: page.resources.refresh()
        }
        HLTreeView {
            id: tree
            objectName: "resourcesTree"
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceModel: page.resources
            emptyDataText: qsTr("No Data")
            HLTreeViewColumn { role: "name"; title: qsTr("Name"); width: Math.max(160, tree.width / 2) }
            HLTreeViewColumn { role: "host"; title: qsTr("Address"); width: Math.max(160, tree.width / 2 - 4) }
        }
    }
}
