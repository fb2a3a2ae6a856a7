import QtQuick 2.15
import QtQuick.Controls 1.4 as C1
import hlcomponents 2.0

// The kit's table: the application model is always seen through a
// sort-filter proxy and a paging/selection proxy, so that sorting, filtering
// and paging never lose the selection (it is kept on source rows).
C1.TableView {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property int size: SizeState.currentSize
    property bool selectionColumn: false
    property string disabledRole: "disabledRole"
    property QtObject sourceModel: null
    property string filterString: ""
    property int filterCaseSensitivity: Qt.CaseInsensitive
    property int sortCaseSensitivity: Qt.CaseInsensitive
    property int filterSyntax: HLTableSortFilterProxyModel.Wildcard
    property int headerSeparatorType: HLTableViewHeaderSeparatorType.HoverShow
    property bool pagingEnabled: false
    property alias currentPage: proxy.currentPage
    readonly property alias numberOfPage: proxy.numberOfPage
    property int elementsInPage: 4
    readonly property HLTableViewSelection selectionSource: HLTableViewSelection { proxy: proxy }
    property string emptyDataText: qsTr("No data available")
    property bool isSkeleton: false
    property bool deselectingInSingleMode: false
    readonly property alias tableProxyModel: proxy
    readonly property int sourceRowCount: proxy.sortFilterProxyModel ? proxy.sortFilterProxyModel.count : 0
    property int sectionSortOrder: Qt.AscendingOrder
    readonly property alias emptyTextItem: emptyText
    readonly property alias skeletonItem: skeletonBars

    signal rowDoubleClick(int rowInModel)
    signal columnsOrderChanged()

    function dimen(value) { return SizeState.dimen(size, value) }
    function token(name, fallback) { return currentTheme ? currentTheme[name] : fallback }
    readonly property real rowHeight: dimen(token("tableRowHeight", 32))
    readonly property bool hasHeaderSearch: {
        for (var i = 0; i < __columnList.length; ++i) {
            var c = __columnList[i]
            if (c.visible && c.headerSearchType !== undefined && c.headerSearchType !== HLTableHeaderSearchType.Disable)
                return true
        }
        return false
    }
    readonly property real headerHeight: hasHeaderSearch ? dimen(64) : dimen(token("tableHeaderHeight", 32))

    // Sections: the collapsed ones, by value (reassigned whole so that bindings see it).
    property var __collapsedSections: ({})
    function isSectionExpanded(section) { return __collapsedSections[section] !== true }
    function showSection(section) { __setSection(section, false) }
    function hideSection(section) { __setSection(section, true) }
    function toggleSection(section) { __setSection(section, isSectionExpanded(section)) }
    function __setSection(section, collapsed) {
        if ((__collapsedSections[section] === true) === collapsed)
            return
        var next = {}
        for (var key in __collapsedSections)
            next[key] = __collapsedSections[key]
        if (collapsed)
            next[section] = true
        else
            delete next[section]
        __collapsedSections = next
    }

    model: proxy
    frameVisible: false
    backgroundVisible: false
    alternatingRowColors: true
    sortIndicatorVisible: __sortColumn >= 0
    focus: true

    HLTableProxyModel {
        id: proxy
        source: root.sourceModel
        pagingEnabled: root.pagingEnabled
        elementsInPage: root.elementsInPage
        sortFilterProxyModel.filterString: "*" + root.filterString + "*"
        sortFilterProxyModel.filterSyntax: root.filterSyntax
        sortFilterProxyModel.filterCaseSensitivity: root.filterCaseSensitivity
        sortFilterProxyModel.sortCaseSensitivity: root.sortCaseSensitivity
        sortFilterProxyModel.sectionSortOrder: root.sectionSortOrder
        onSelectionChanged: root.__rebuildSelection()
        onCountChanged: root.__rebuildSelection()
    }

    // ---- columns -------------------------------------------------------
    // The columns the table has taken over, in view order.
    property var __columnList: []
    property var __filterRoles: []
    property var __headerFilterRoles: []
    property var __checkColumn: null

    function __adoptColumns() {
        var list = []
        for (var i = 0; i < columnCount; ++i) {
            var c = getColumn(i)
            list.push(c)
            if (c.__adopted === false) {
                c.__adopted = true
                c.enableFilterChanged.connect(__syncFilters)
                c.visibleChanged.connect(__syncFilters)
                c.roleChanged.connect(__syncFilters)
                c.headerFilterValueChanged.connect(__syncFilters)
                c.headerSearchTypeChanged.connect(__syncFilters)
            }
        }
        var reordered = false
        for (var j = 0; list.length === __columnList.length && j < list.length; ++j)
            reordered = reordered || list[j] !== __columnList[j]
        __columnList = list
        __syncFilters()
        if (reordered) {
            __followSortRole()
            columnsOrderChanged()
        }
    }
    function __syncFilters() {
        var sfp = proxy.sortFilterProxyModel
        var roles = [], headerRoles = {}
        for (var i = 0; i < __columnList.length; ++i) {
            var c = __columnList[i]
            if (c.enableFilter === undefined || c.role === "")
                continue
            if (c.enableFilter && roles.indexOf(c.role) === -1)
                roles.push(c.role)
            if (c.visible && c.headerSearchType !== HLTableHeaderSearchType.Disable && c.headerFilterValue !== undefined)
                headerRoles[c.role] = c.headerFilterValue
        }
        for (var r = 0; r < __filterRoles.length; ++r) {
            if (roles.indexOf(__filterRoles[r]) === -1)
                sfp.removeFilterRole(__filterRoles[r])
        }
        for (r = 0; r < roles.length; ++r) {
            if (__filterRoles.indexOf(roles[r]) === -1)
                sfp.addFilterRole(roles[r])
        }
        __filterRoles = roles
        var had = __headerFilterRoles
        var now = []
        for (var role in headerRoles) {
            sfp.setHeaderFilterRole(role, headerRoles[role])
            now.push(role)
        }
        for (r = 0; r < had.length; ++r) {
            if (now.indexOf(had[r]) === -1)
                sfp.removeHeaderFilterRole(had[r])
        }
        __headerFilterRoles = now
    }
    onColumnCountChanged: if (__completed) __adoptColumns()

    // ---- sorting -------------------------------------------------------
    // The indicator may only rest on sortable columns: a click elsewhere
    // puts it back on the last accepted column and order.
    property int __sortColumn: -1
    property int __sortOrder: Qt.AscendingOrder
    property string __sortRole: ""
    property bool __sortGuard: false
    property bool __completed: false
    function __checkSort() {
        if (__sortGuard || !__completed)
            return
        var c = sortIndicatorColumn >= 0 && sortIndicatorColumn < columnCount ? getColumn(sortIndicatorColumn) : null
        if (c && c.enableSort === true) {
            __sortColumn = sortIndicatorColumn
            __sortOrder = sortIndicatorOrder
            __sortRole = c.role
        } else {
            __sortGuard = true
            sortIndicatorColumn = __sortColumn
            sortIndicatorOrder = __sortOrder
            __sortGuard = false
        }
        var sfp = proxy.sortFilterProxyModel
        sfp.sortRole = __sortColumn >= 0 ? __sortRole : ""
        // Sections group the rows even when no column sorts them.
        if (__sortColumn >= 0 || section.property !== "")
            sfp.sortOrder = __sortOrder
    }
    // The proxy looks the section role up in the model it has when the role
    // is set: set it again for a new model.
    function __applySection() {
        var sfp = proxy.sortFilterProxyModel
        sfp.sectionRole = ""
        sfp.sectionRole = section.property
        __checkSort()
    }
    Connections {
        target: root.section
        function onPropertyChanged() { root.__applySection() }
    }
    onSourceModelChanged: __applySection()
    // A model that gets its roles with its first rows (a ListModel filled
    // after the table was made) has no section role before them.
    property int __lastSourceRows: 0
    onSourceRowCountChanged: {
        if (__lastSourceRows === 0 && sourceRowCount > 0 && section.property !== "")
            __applySection()
        __lastSourceRows = sourceRowCount
    }
    // Section headers must scroll under the column headers, not over them.
    function __raiseHeader() {
        if (__listView.headerItem)
            __listView.headerItem.z = 3
    }
    Connections {
        target: root.__listView
        function onHeaderItemChanged() { root.__raiseHeader() }
        // The column headers get their height only at the view's first
        // layout (64 with search fields), and the scroll bars soon break the
        // view's own binding of its start to that height: a view resting at
        // its top must stay there when the headers grow or shrink, or its
        // first section and rows start under them.
        function onOriginYChanged() {
            var lv = root.__listView
            if (lv.contentY <= root.__lastOriginY + 0.5)
                lv.contentY = lv.originY
            root.__lastOriginY = lv.originY
        }
    }
    property real __lastOriginY: 0
    // Columns reordered through the header or moveColumn().
    Connections {
        target: root.__listView.headerItem ? root.__listView.headerItem.headerRepeater.model : null
        function onRowsMoved() { root.__adoptColumns() }
    }
    function __followSortRole() {
        if (__sortColumn < 0)
            return
        for (var i = 0; i < columnCount; ++i) {
            if (getColumn(i).role === __sortRole) {
                __sortGuard = true
                __sortColumn = i
                sortIndicatorColumn = i
                __sortGuard = false
                return
            }
        }
    }
    onSortIndicatorColumnChanged: __checkSort()
    onSortIndicatorOrderChanged: __checkSort()

    // ---- selection -----------------------------------------------------
    property int __anchor: -1   // source row of the contiguous anchor
    // The anchor is a source row: it moves with the application's inserts,
    // removals and moves, as the proxy's selection does.
    Connections {
        target: root.sourceModel
        ignoreUnknownSignals: true
        function onRowsInserted(parent, first, last) {
            if (root.__anchor >= first)
                root.__anchor += last - first + 1
        }
        function onRowsRemoved(parent, first, last) {
            if (root.__anchor > last)
                root.__anchor -= last - first + 1
            else if (root.__anchor >= first)
                root.__anchor = -1
        }
        function onRowsMoved(parent, first, last, destination, row) {
            var a = root.__anchor
            if (a < 0)
                return
            if (row > last) {
                if (a >= first && a <= last)
                    root.__anchor = a + row - last - 1
                else if (a > last && a < row)
                    root.__anchor = a - (last - first + 1)
            } else if (row < first) {
                if (a >= first && a <= last)
                    root.__anchor = a - (first - row)
                else if (a >= row && a < first)
                    root.__anchor = a + last - first + 1
            }
        }
        function onModelReset() { root.__anchor = -1 }
    }
    function __rebuildSelection() {
        selection.clear()
        var rows = proxy.getSelection()
        for (var i = 0; i < rows.length; ++i) {
            if (rows[i] < rowCount)
                selection.select(rows[i], rows[i])
        }
    }
    function __clearSelection() {
        __anchor = -1
        selectionSource.clear()
    }
    onSelectionModeChanged: __clearSelection()
    onPagingEnabledChanged: if (pagingEnabled && selectionMode === C1.SelectionMode.ContiguousSelection) __clearSelection()

    // Whether view row `row` is disabled (for keys; clicks read it from the row).
    function __rowDisabled(row) {
        var m = proxy.sortFilterProxyModel.source
        if (!m || disabledRole === "" || typeof m.get !== "function")
            return false
        var item = m.get(proxy.mapRowToSource(row))
        return item !== undefined && item !== null && item[disabledRole] === true
    }
    // What a click on view row `row` does, by selection mode.
    function __clickRow(row, modifiers, disabled) {
        if (row < 0 || row >= rowCount || disabled)
            return
        currentRow = row
        var selected = proxy.getSelection().indexOf(row) !== -1
        switch (selectionMode) {
        case C1.SelectionMode.SingleSelection:
            if (selected) {
                if (deselectingInSingleMode)
                    proxy.setSelection(row, false)
            } else {
                selectionSource.clear()
                proxy.setSelection(row, true)
            }
            break
        case C1.SelectionMode.MultiSelection:
            proxy.setSelection(row, !selected)
            break
        case C1.SelectionMode.ExtendedSelection:
            if (!(modifiers & Qt.ControlModifier)) {
                selectionSource.clear()
                selected = false
            }
            proxy.setSelection(row, !selected)
            break
        case C1.SelectionMode.ContiguousSelection:
            if (pagingEnabled) {
                __clearSelection()
                break
            }
            if (modifiers & Qt.ShiftModifier) {
                var anchorRow = __anchor >= 0 ? proxy.mapRowFromSource(__anchor) : -1
                selectionSource.clear()
                if (anchorRow < 0) {
                    __anchor = -1
                    proxy.setSelection(row, true)
                } else {
                    var from = Math.min(anchorRow, row), to = Math.max(anchorRow, row)
                    for (var r = from; r <= to; ++r)
                        proxy.setSelection(r, true)
                }
            } else if (selected && proxy.selectionCount === 1) {
                __clearSelection()
            } else {
                selectionSource.clear()
                proxy.setSelection(row, true)
                __anchor = proxy.mapRowToSource(row)
            }
            break
        }
    }
    function __selectAll(on) {
        for (var r = 0; r < rowCount; ++r)
            proxy.setSelection(r, on)
    }

    Keys.onPressed: {
        if (event.key === Qt.Key_Space && currentRow >= 0) {
            __clickRow(currentRow, event.modifiers, __rowDisabled(currentRow))
            event.accepted = true
        } else if (event.key === Qt.Key_Up) {
            if (currentRow > 0)
                currentRow = currentRow - 1
            event.accepted = true
        } else if (event.key === Qt.Key_Down) {
            if (currentRow < rowCount - 1)
                currentRow = currentRow + 1
            event.accepted = true
        }
    }

    // ---- delegates -----------------------------------------------------
    // What every row draws with, looked up once for the table rather than
    // in each row.
    readonly property color __rowSelectColor: token("tableRowSelectColor", "#808080")
    readonly property color __rowAlternatingColor: token("tableRowBgAlternatingColor", "#E0E0E0")
    readonly property color __rowColor: token("tableRowBgColor", "#F0F0F0")
    readonly property real __focusBorderWidth: dimen(token("tableFocusBorderWidth", 2))
    readonly property color __focusColor: token("tableFocusColor", "#02AB3C")
    rowDelegate: Rectangle {
        id: rowBg
        readonly property var rowModel: model
        readonly property bool rowDisabled: rowModel !== null && rowModel !== undefined && root.disabledRole !== ""
                                            && rowModel[root.disabledRole] === true
        readonly property bool sectionShown: rowModel === null || rowModel === undefined || root.section.property === ""
                                             || root.isSectionExpanded(rowModel[root.section.property])
        height: sectionShown ? root.rowHeight : 0
        color: styleData.selected && !root.isSkeleton ? root.__rowSelectColor
             : styleData.alternate ? root.__rowAlternatingColor
             : root.__rowColor
        Rectangle {
            anchors.fill: parent
            visible: styleData.hasActiveFocus && root.activeFocus
            color: "transparent"
            border.width: root.__focusBorderWidth
            border.color: root.__focusColor
        }
        MouseArea {
            anchors.fill: parent
            enabled: rowBg.rowModel !== null && rowBg.rowModel !== undefined
            acceptedButtons: Qt.LeftButton
            onClicked: {
                root.forceActiveFocus()
                root.__clickRow(styleData.row, mouse.modifiers, rowBg.rowDisabled)
            }
            onDoubleClicked: {
                if (!rowBg.rowDisabled)
                    root.rowDoubleClick(proxy.mapRowToSource(styleData.row))
            }
        }
    }

    headerDelegate: Rectangle {
        id: header
        readonly property var column: styleData.column >= 0 && styleData.column < root.columnCount
                                      ? root.getColumn(styleData.column) : null
        readonly property bool kitColumn: column !== null && column.headerType !== undefined
        height: root.headerHeight
        color: root.token("tableHeaderBgColor", "#C6C6C6")
        // Above the view's own press area, so that the search fields and
        // check boxes take their clicks; plain title clicks fall through.
        Component.onCompleted: if (parent) parent.z = 1

        Row {
            id: titleRow
            x: root.dimen(16)
            y: (root.dimen(root.token("tableHeaderHeight", 32)) - height) / 2
            spacing: root.dimen(4)
            visible: !header.kitColumn || header.column.headerType === HLTableHeaderType.Title
            // Made only for a column with a title icon.
            Loader {
                anchors.verticalCenter: parent.verticalCenter
                active: header.kitColumn && (header.column.headerTitleIconName !== "" || header.column.headerTitleIconSource !== "")
                visible: active
                sourceComponent: HLIcon {
                    size: root.size
                    name: header.kitColumn ? header.column.headerTitleIconName : ""
                    source: header.kitColumn ? header.column.headerTitleIconSource : ""
                }
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, header.width - root.dimen(48))
                text: styleData.value
                elide: Text.ElideRight
                color: header.kitColumn && !header.column.headerEnabled ? root.token("tableDisabledHeaderFontColor", "#808080")
                                                                         : root.token("tableFontColor", "#000000")
                font.family: root.token("defaultFontName", "")
                font.pixelSize: root.dimen(root.token("tableFontSize", 12))
                font.bold: true
            }
            // The sort indicator, made only in the sorted column's header.
            Loader {
                anchors.verticalCenter: parent.verticalCenter
                active: root.sortIndicatorVisible && styleData.column === root.sortIndicatorColumn
                visible: active
                sourceComponent: HLIcon {
                    size: root.size
                    source: root.sortIndicatorOrder === Qt.AscendingOrder ? root.token("tableSortAscendingIconSource", "")
                                                                          : root.token("tableSortDescendingIconSource", "")
                }
            }
        }
        // Made only for a check-box header.
        Loader {
            x: root.dimen(16)
            y: (root.dimen(root.token("tableHeaderHeight", 32)) - height) / 2
            active: header.kitColumn && header.column.headerType === HLTableHeaderType.CheckBox
            sourceComponent: HLCheckBox {
                enabled: header.kitColumn && header.column.headerEnabled
                tristate: true
                size: root.size
                text: styleData.value
                onCheckStateChanged: if (header.kitColumn) header.column.headerCheckStateChanged(checkState)
            }
        }
        Loader {
            anchors.fill: parent
            active: header.kitColumn && header.column.headerType === HLTableHeaderType.Custom && header.column.customHeader !== null
            sourceComponent: header.kitColumn ? header.column.customHeader : null
        }
        // The column's own search field, lent to whichever header shows it.
        Item {
            id: searchSlot
            x: root.dimen(8)
            y: root.dimen(token("tableHeaderHeight", 32))
            width: header.width - root.dimen(16)
            height: root.headerHeight - y - root.dimen(2)
            visible: header.kitColumn && header.column.headerSearchType !== HLTableHeaderSearchType.Disable
            function token(name, fallback) { return root.token(name, fallback) }
            readonly property Item field: !visible ? null
                : header.column.headerSearchType === HLTableHeaderSearchType.TextField ? header.column.textFieldHeaderSearchItem
                : header.column.comboBoxHeaderSearchItem
            onFieldChanged: if (field) { field.parent = searchSlot; field.width = Qt.binding(function () { return searchSlot.width }) }
        }
        Rectangle {
            anchors.right: parent.right
            width: root.dimen(root.token("tableHeaderSeparatorWidth", 2))
            height: parent.height
            color: root.token("tableHeaderSeparatorColor", "#E0E0E0")
            visible: root.headerSeparatorType === HLTableViewHeaderSeparatorType.AlwaysShow
                     || (root.headerSeparatorType === HLTableViewHeaderSeparatorType.HoverShow && styleData.containsMouse)
        }
    }

    section.delegate: HLTableViewSection {
        width: root.viewport ? root.viewport.width : 0
        size: root.size
        sectionText: section
        expanded: root.isSectionExpanded(section)
        onExpandedToggled: root.toggleSection(section)
    }

    // The check-box column that selects rows.
    Component {
        id: checkColumnComponent
        HLTableViewColumn {
            title: ""
            width: root.dimen(root.token("tableSelectionColumnWidth", 50))
            resizable: false
            movable: false
            enableFilter: false
            headerType: HLTableHeaderType.CheckBox
            headerEnabled: root.selectionMode !== C1.SelectionMode.SingleSelection
                           && root.selectionMode !== C1.SelectionMode.NoSelection
            onHeaderCheckStateChanged: {
                if (checkState === Qt.Checked)
                    root.__selectAll(true)
                else if (checkState === Qt.Unchecked)
                    root.__selectAll(false)
            }
            __content: Component {
                Item {
                    HLCheckBox {
                        x: root.dimen(16)
                        anchors.verticalCenter: parent.verticalCenter
                        size: root.size
                        checked: customStyleData.selected
                        enabled: !customStyleData.disabled
                        onClicked: {
                            var row = customStyleData.style.row
                            root.currentRow = row
                            proxy.setSelection(row, checked)
                        }
                    }
                }
            }
        }
    }
    onSelectionColumnChanged: if (__completed) __updateCheckColumn()
    function __updateCheckColumn() {
        if (selectionColumn && !__checkColumn) {
            __checkColumn = insertColumn(0, checkColumnComponent)
        } else if (!selectionColumn && __checkColumn) {
            for (var i = 0; i < columnCount; ++i) {
                if (getColumn(i) === __checkColumn) {
                    removeColumn(i)
                    break
                }
            }
            __checkColumn = null
        }
    }

    // ---- empty and skeleton stripes ------------------------------------
    Item {
        id: stripes
        parent: root.viewport
        anchors.fill: parent
        z: 2
        readonly property int stripeCount: Math.max(1, Math.ceil(height / root.rowHeight))
        Text {
            id: emptyText
            visible: root.sourceRowCount === 0 && !root.isSkeleton
            x: 0
            width: parent.width
            height: root.rowHeight
            // In the stripe nearest the middle of the view.
            y: Math.max(0, Math.floor((parent.height / root.rowHeight - 1) / 2)) * root.rowHeight
            text: root.emptyDataText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            color: root.token("tableFontColor", "#000000")
            font.family: root.token("defaultFontName", "")
            font.pixelSize: root.dimen(root.token("tableFontSize", 12))
        }
        Column {
            id: skeletonBars
            visible: root.isSkeleton
            width: parent.width
            Repeater {
                model: root.isSkeleton ? stripes.stripeCount : 0
                Item {
                    width: skeletonBars.width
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

    Component.onCompleted: {
        __completed = true
        __updateCheckColumn()
        __adoptColumns()
        __applySection()
        __raiseHeader()
    }
}
