import QtQuick 2.15
import QtQml.Models 2.15
import QtQuick.Controls 1.4 as C1
import QtQuick.Controls.Styles 1.4 as S1
import hlcomponents 2.0

// The kit's tree over a filter proxy of the application's tree model. The
// tree does no paging itself: the program splits its data into pages.
C1.TreeView {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property int size: SizeState.currentSize
    property string disabledRole: "disabledRole"
    property QtObject sourceModel: null
    property string filterString: ""
    property int filterCaseSensitivity: Qt.CaseInsensitive
    property int filterSyntax: HLTableSortFilterProxyModel.Wildcard
    property int headerSeparatorType: HLTableViewHeaderSeparatorType.HoverShow
    property int currentPage: 1
    property int numberOfPage: 0
    property int elementsInPage: 4
    property string emptyDataText: qsTr("No data available")
    property bool isSkeleton: false
    property bool deselectingInSingleMode: false
    readonly property alias treeProxyModel: proxy
    property var focusedIndex: null
    property int focusedRow: -1
    // The role whose values name a row when the expanded rows are saved
    // across a reset of the model (the first column's, unless set).
    property string expansionKeyRole: ""
    readonly property alias emptyTextItem: emptyText

    signal rowDoubleClick(var rowIndexInModel)
    signal columnsOrderChanged()

    function dimen(value) { return SizeState.dimen(size, value) }
    function token(name, fallback) { return currentTheme ? currentTheme[name] : fallback }
    readonly property real rowHeight: dimen(token("treeRowHeight", 32))

    model: proxy
    frameVisible: false
    backgroundVisible: false
    selectionMode: C1.SelectionMode.SingleSelection
    selection: ItemSelectionModel { model: proxy }

    HLTreeFilterProxyModel {
        id: proxy
        source: root.sourceModel
        filterString: "*" + root.filterString + "*"
        filterSyntax: root.filterSyntax
        filterCaseSensitivity: root.filterCaseSensitivity
    }

    // ---- filter roles from the columns ----------------------------------
    property var __filterRoles: []
    property var __headerFilterRoles: []
    function __syncFilters() {
        var roles = [], headerRoles = {}
        for (var i = 0; i < columnCount; ++i) {
            var c = getColumn(i)
            if (c.enableFilter === undefined || c.role === "")
                continue
            if (c.__adopted === false) {
                c.__adopted = true
                c.enableFilterChanged.connect(__syncFilters)
                c.visibleChanged.connect(__syncFilters)
                c.headerFilterValueChanged.connect(__syncFilters)
            }
            if (c.enableFilter && roles.indexOf(c.role) === -1)
                roles.push(c.role)
            if (c.visible && c.headerFilterValue !== undefined)
                headerRoles[c.role] = c.headerFilterValue
        }
        for (var r = 0; r < __filterRoles.length; ++r) {
            if (roles.indexOf(__filterRoles[r]) === -1)
                proxy.removeFilterRole(__filterRoles[r])
        }
        for (r = 0; r < roles.length; ++r)
            proxy.addFilterRole(roles[r])
        __filterRoles = roles
        var now = []
        for (var role in headerRoles) {
            proxy.setHeaderFilterRole(role, headerRoles[role])
            now.push(role)
        }
        for (r = 0; r < __headerFilterRoles.length; ++r) {
            if (now.indexOf(__headerFilterRoles[r]) === -1)
                proxy.removeHeaderFilterRole(__headerFilterRoles[r])
        }
        __headerFilterRoles = now
    }
    onColumnCountChanged: __syncFilters()
    Component.onCompleted: __syncFilters()

    // ---- expanded rows across a reset of the model ----------------------
    // A reset drops every index, so the expanded rows are remembered by the
    // chain of key values from the top down to them.
    property var __savedExpansion: []
    function __keyRole() {
        if (expansionKeyRole !== "")
            return expansionKeyRole
        return columnCount > 0 ? getColumn(0).role : ""
    }
    function __keyOf(index) {
        var keyRole = proxy.roleKey(__keyRole())
        var path = []
        for (var i = index; i.valid; i = i.parent)
            path.unshift(String(proxy.data(i, keyRole)))
        return JSON.stringify(path)
    }
    function __walk(parent, fcn) {
        for (var r = 0; r < proxy.rowCount(parent); ++r) {
            var i = proxy.index(r, 0, parent)
            fcn(i)
            __walk(i, fcn)
        }
    }
    // For the screens: call before the model is rebuilt...
    function saveExpandedRows() {
        var keys = []
        __walk(rootIndex, function (i) { if (root.isExpanded(i)) keys.push(root.__keyOf(i)) })
        __savedExpansion = keys
    }
    // ...and after it, to expand the same rows again.
    function restoreExpandedRows() {
        var keys = __savedExpansion
        __walk(rootIndex, function (i) {
            if (keys.indexOf(root.__keyOf(i)) !== -1)
                root.expand(i)
        })
    }

    // ---- interaction -----------------------------------------------------
    onDoubleClicked: rowDoubleClick(proxy.mapToSource(index))
    onCurrentIndexChanged: {
        focusedIndex = currentIndex
        focusedRow = __currentRow
    }
    onClicked: {
        if (selectionMode === C1.SelectionMode.SingleSelection && !deselectingInSingleMode
                && !selection.isSelected(index))
            selection.select(index, ItemSelectionModel.ClearAndSelect)
    }
    onSelectionModeChanged: selection.clear()

    style: S1.TreeViewStyle {
        backgroundColor: root.token("treeRowBgColor", "#F0F0F0")
        alternateBackgroundColor: root.token("treeRowBgAlternatingColor", "#E0E0E0")
        textColor: root.token("treeFontColor", "#000000")
        highlightedTextColor: root.token("treeSelectedFontColor", "#000000")
        indentation: root.dimen(root.token("treeBranchIconContainerSize", 16)) + root.dimen(8)
        branchDelegate: Item {
            width: root.dimen(root.token("treeBranchIconContainerSize", 16))
            height: width
            HLIcon {
                anchors.centerIn: parent
                size: root.size
                pixelSize: root.dimen(root.token("treeBranchIconSize", 16))
                name: styleData.isExpanded ? root.token("treeBranchOpenIcon", "table_tree_open")
                                           : root.token("treeBranchCloseIcon", "table_tree_close")
            }
        }
        rowDelegate: Rectangle {
            height: root.rowHeight
            color: styleData.selected ? root.token("treeRowSelectColor", "#808080")
                 : styleData.alternate ? root.token("treeRowBgAlternatingColor", "#E0E0E0")
                 : root.token("treeRowBgColor", "#F0F0F0")
        }
        headerDelegate: Rectangle {
            height: root.dimen(root.token("treeHeaderHeight", 32))
            color: root.token("treeHeaderBgColor", "#C6C6C6")
            Text {
                x: root.dimen(16)
                width: parent.width - x - root.dimen(8)
                anchors.verticalCenter: parent.verticalCenter
                text: styleData.value
                elide: Text.ElideRight
                color: root.token("treeFontColor", "#000000")
                font.family: root.token("defaultFontName", "")
                font.pixelSize: root.dimen(root.token("treeFontSize", 12))
                font.bold: true
            }
            Rectangle {
                anchors.right: parent.right
                width: root.dimen(root.token("treeHeaderSeparatorWidth", 2))
                height: parent.height
                color: root.token("treeHeaderSeparatorColor", "#E0E0E0")
                visible: root.headerSeparatorType === HLTableViewHeaderSeparatorType.AlwaysShow
                         || (root.headerSeparatorType === HLTableViewHeaderSeparatorType.HoverShow && styleData.containsMouse)
            }
        }
    }

    Item {
        parent: root.viewport
        anchors.fill: parent
        z: 2
        Text {
            id: emptyText
            visible: proxy.count === 0 && !root.isSkeleton
            width: parent.width
            height: root.rowHeight
            y: Math.max(0, Math.floor((parent.height / root.rowHeight - 1) / 2)) * root.rowHeight
            text: root.emptyDataText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: root.token("treeFontColor", "#000000")
            font.family: root.token("defaultFontName", "")
            font.pixelSize: root.dimen(root.token("treeFontSize", 12))
        }
        Column {
            visible: root.isSkeleton
            width: parent.width
            Repeater {
                model: root.isSkeleton ? Math.max(1, Math.ceil(root.viewport.height / root.rowHeight)) : 0
                Item {
                    width: root.viewport.width
                    height: root.rowHeight
                    HLSkeletonItem {
                        anchors.fill: parent
                        anchors.leftMargin: root.dimen(16)
                        anchors.rightMargin: root.dimen(16)
                        anchors.topMargin: root.dimen(8)
                        anchors.bottomMargin: root.dimen(8)
                        running: root.visible
                    }
                }
            }
        }
    }
}
