import QtQml 2.15

// The rows chosen in a multiple-selection combo box, in the order they were
// chosen. Rows outside 0..rowCount-1 are ignored.
QtObject {
    id: root

    property int rowCount: 0
    property var rows: []
    readonly property int count: rows.length

    signal selectionChanged()

    function valid(row) {
        return typeof row === "number" && row === Math.floor(row) && row >= 0 && row < rowCount
    }
    function contains(row) { return rows.indexOf(row) !== -1 }
    function selection() { return rows.slice() }
    function forEach(fcn) { rows.slice().forEach(fcn) }
    function select(row) {
        if (!valid(row) || contains(row))
            return
        rows = rows.concat([row])
        selectionChanged()
    }
    function deselect(row) {
        var at = rows.indexOf(row)
        if (at === -1)
            return
        var left = rows.slice()
        left.splice(at, 1)
        rows = left
        selectionChanged()
    }
    function clear() {
        if (rows.length === 0)
            return
        rows = []
        selectionChanged()
    }
    // A smaller model drops the rows it no longer has.
    onRowCountChanged: {
        var kept = rows.filter(function(row) { return row < rowCount })
        if (kept.length !== rows.length) {
            rows = kept
            selectionChanged()
        }
    }
}
