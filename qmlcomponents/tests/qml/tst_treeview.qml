import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import hlcomponents 2.0
import hlcomponents.testing 1.0

// The tree view over its filter proxy: filtering level by level, the empty
// text, and expanded rows that survive a rebuild of the model.
TestCase {
    name: "HLTreeView"
    when: windowShown

    Window {
        id: window
        width: 500
        height: 400
        visible: true
    }

    Component {
        id: modelComponent
        TestTreeModel {}
    }
    Component {
        id: treeComponent
        HLTreeView {
            width: 480
            height: 360
            HLTreeViewColumn { role: "name"; title: "Name"; width: 300 }
        }
    }

    readonly property var rows: [
        { name: "Servers", kind: "group", children: [
            { name: "alpha.example", kind: "host", children: [ { name: "port 443", kind: "port" } ] },
            { name: "beta.example", kind: "host" } ] },
        { name: "Resources", kind: "group", children: [ { name: "wiki", kind: "site" } ] },
        { name: "Empty", kind: "group" },
    ]

    function make() {
        var m = createTemporaryObject(modelComponent, window)
        m.rebuild(rows)
        var t = createTemporaryObject(treeComponent, window.contentItem, { sourceModel: m })
        waitForRendering(t)
        return t
    }
    function shownNames(t) {
        var names = []
        var p = t.treeProxyModel
        var key = p.roleKey("name")
        var walk = function (parent) {
            for (var r = 0; r < p.rowCount(parent); ++r) {
                var i = p.index(r, 0, parent)
                names.push(p.data(i, key))
                walk(i)
            }
        }
        walk(t.rootIndex)
        return names
    }

    function test_filterLevelByLevel_data() {
        return [
            { tag: "no filter", filter: "", names: ["Servers", "alpha.example", "port 443", "beta.example", "Resources", "wiki", "Empty"] },
            { tag: "top-level match keeps only matching children", filter: "serv", names: ["Servers"] },
            // "wiki" matches, but its parent does not: the parent hides it.
            { tag: "matching child under non-matching parent", filter: "wiki", names: [] },
            { tag: "matching top level", filter: "res", names: ["Resources"] },
            { tag: "case-insensitive", filter: "EMPTY", names: ["Empty"] },
        ]
    }
    function test_filterLevelByLevel(data) {
        var t = make()
        t.filterString = data.filter
        compare(t.treeProxyModel.filterString, "*" + data.filter + "*")
        compare(shownNames(t), data.names)
        compare(t.emptyTextItem.visible, data.names.length === 0)
    }

    function test_expandedRowsSurviveAReset() {
        var t = make()
        var m = t.sourceModel
        m.modelDataAboutToBeRefreshed.connect(t.saveExpandedRows)
        m.modelDataRefreshed.connect(t.restoreExpandedRows)
        var p = t.treeProxyModel
        var servers = p.index(0, 0, t.rootIndex)
        t.expand(servers)
        var alpha = p.index(0, 0, servers)
        t.expand(alpha)
        compare(t.__listView.count, 6)   // Servers, alpha, port 443, beta, Resources, Empty
        // The rebuild puts a new group first: rows move, names stay.
        var next = [{ name: "New", kind: "group", children: [ { name: "x", kind: "host" } ] }].concat(rows)
        m.rebuild(next)
        var newServers = p.index(1, 0, t.rootIndex)
        verify(t.isExpanded(newServers))
        verify(t.isExpanded(p.index(0, 0, newServers)))
        verify(!t.isExpanded(p.index(0, 0, t.rootIndex)))
        verify(!t.isExpanded(p.index(2, 0, t.rootIndex)))
        compare(t.__listView.count, 7)
        // Without the hooks, a reset folds everything.
        m.modelDataAboutToBeRefreshed.disconnect(t.saveExpandedRows)
        m.modelDataRefreshed.disconnect(t.restoreExpandedRows)
        m.rebuild(next)
        compare(t.__listView.count, 4)
    }

    function test_doubleClickGivesASourceIndex() {
        var t = make()
        var spy = createTemporaryObject(spyComponent, window, { target: t, signalName: "rowDoubleClick" })
        mouseDoubleClickSequence(t, 150, t.__listView.headerItem.height + t.rowHeight * 1.5)
        compare(spy.count, 1)
        var index = spy.signalArguments[0][0]
        compare(index.model, t.sourceModel)
        compare(index.row, 1)
    }
    Component { id: spyComponent; SignalSpy {} }
}
