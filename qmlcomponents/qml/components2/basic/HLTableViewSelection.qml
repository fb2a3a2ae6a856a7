import QtQml 2.15

// The table's selection as source rows: sorting, filtering and paging move
// rows around in the view, while the selection stays with the data.
QtObject {
    id: root

    // The HLTableProxyModel the selection lives in.
    property QtObject proxy: null
    readonly property int count: proxy ? proxy.selectionCount : 0

    function mapToSource(row) { return proxy ? proxy.mapRowToSource(row) : -1 }
    function mapFromSource(row) { return proxy ? proxy.mapRowFromSource(row) : -1 }
    function selection() {
        var rows = []
        var list = proxy ? proxy.getSelectionSource() : []
        for (var i = 0; i < list.length; ++i)
            rows.push(list[i])
        return rows
    }
    function contains(row) { return selection().indexOf(row) !== -1 }
    function forEach(fcn) {
        var rows = selection()
        for (var i = 0; i < rows.length; ++i)
            fcn(rows[i])
    }
    function select(row) { if (proxy) proxy.setSelectionSource(row, true) }
    function deselect(row) { if (proxy) proxy.setSelectionSource(row, false) }
    function clear() {
        var rows = selection()
        for (var i = 0; i < rows.length; ++i)
            proxy.setSelectionSource(rows[i], false)
    }
}
