import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Controls 1.4 as C1
import QtTest 1.15
import hlcomponents 2.0

// The table view over its two proxies: filtering, sorting by header clicks,
// the empty and skeleton stripes, sections, and selection by clicks in every
// mode while the application model changes underneath.
TestCase {
    name: "HLTableView"
    when: windowShown

    Window {
        id: window
        width: 600
        height: 500
        visible: true
    }

    function initTestCase() {
        window.requestActivate()
        tryCompare(window, "active", true)
    }

    Component {
        id: modelComponent
        ListModel {}
    }
    Component {
        id: tableComponent
        HLTableView {
            width: 560
            height: 460
            HLTableViewColumn { role: "name"; title: "Name"; enableSort: true; width: 200 }
            HLTableViewColumn { role: "city"; title: "City"; width: 200 }
        }
    }

    Component {
        id: plainTableComponent
        HLTableView {
            width: 560
            height: 460
            HLTableViewColumn { role: "name"; title: "Name"; width: 200 }
        }
    }

    function makeModel(rows) {
        var m = createTemporaryObject(modelComponent, window)
        for (var i = 0; i < rows.length; ++i)
            m.append(rows[i])
        return m
    }
    function numbered(n) {
        var rows = []
        for (var i = 0; i < n; ++i)
            rows.push({ name: "r" + i, city: "c" + (i % 3), disabledRole: false })
        return rows
    }
    function makeTable(model, props, component) {
        var p = props || {}
        p.sourceModel = model
        var t = createTemporaryObject(component || tableComponent, window.contentItem, p)
        verify(t)
        waitForRendering(t)
        return t
    }
    function cellText(t, row, column) {
        return t.sourceModel.get(t.tableProxyModel.mapRowToSource(row))[t.getColumn(column).role]
    }
    function rowY(t, row) { return t.headerHeight + row * t.rowHeight + t.rowHeight / 2 }
    function sorted(list) {
        var a = []
        for (var i = 0; i < list.length; ++i)
            a.push(list[i])
        return a.sort(function (x, y) { return x - y })
    }

    function test_filterStringMatchesInsideValues_data() {
        return [
            { tag: "inside a word", filter: "word", expected: ["a wordy thing", "keyword"] },
            { tag: "case-insensitive", filter: "WORD", expected: ["a wordy thing", "keyword"] },
            { tag: "in another column", filter: "tomsk", expected: ["plain"] },
            { tag: "empty shows all", filter: "", expected: ["a wordy thing", "keyword", "other", "plain"] },
            { tag: "no match", filter: "zzz", expected: [] },
        ]
    }
    function test_filterStringMatchesInsideValues(data) {
        var m = makeModel([{ name: "a wordy thing", city: "x" }, { name: "keyword", city: "y" },
                           { name: "other", city: "z" }, { name: "plain", city: "Tomsk" }])
        var t = makeTable(m, { filterString: data.filter })
        compare(t.tableProxyModel.sortFilterProxyModel.filterString, "*" + data.filter + "*")
        compare(t.rowCount, data.expected.length)
        var names = []
        for (var r = 0; r < t.rowCount; ++r)
            names.push(cellText(t, r, 0))
        compare(names.sort(), data.expected)
        compare(t.sourceRowCount, data.expected.length)
    }

    // A column that leaves its filter off is not searched.
    function test_columnWithoutFilterIsNotSearched() {
        var m = makeModel([{ name: "a", city: "Tomsk" }, { name: "b", city: "Omsk" }])
        var t = makeTable(m, { filterString: "tomsk" })
        compare(t.rowCount, 1)
        t.getColumn(1).enableFilter = false
        compare(t.rowCount, 0)
        t.getColumn(1).enableFilter = true
        compare(t.rowCount, 1)
    }

    function test_headerClicksSortOnlySortableColumns() {
        var m = makeModel([{ name: "b", city: "1" }, { name: "c", city: "3" }, { name: "a", city: "2" }])
        var t = makeTable(m)
        compare(t.sortIndicatorColumn, 0)
        compare(t.sortIndicatorOrder, Qt.AscendingOrder)
        verify(t.sortIndicatorVisible)
        compare(String(t.tableProxyModel.sortFilterProxyModel.sortRole), "name")
        compare([cellText(t, 0, 0), cellText(t, 1, 0), cellText(t, 2, 0)], ["a", "b", "c"])
        var headerY = t.headerHeight / 2
        // Not sortable: the indicator and the order stay.
        mouseClick(t, 300, headerY)
        compare(t.sortIndicatorColumn, 0)
        compare(t.sortIndicatorOrder, Qt.AscendingOrder)
        compare([cellText(t, 0, 0), cellText(t, 1, 0), cellText(t, 2, 0)], ["a", "b", "c"])
        // The sortable column turns its order round.
        mouseClick(t, 100, headerY)
        compare(t.sortIndicatorOrder, Qt.DescendingOrder)
        compare([cellText(t, 0, 0), cellText(t, 1, 0), cellText(t, 2, 0)], ["c", "b", "a"])
        mouseClick(t, 300, headerY)
        compare(t.sortIndicatorColumn, 0)
        compare(t.sortIndicatorOrder, Qt.DescendingOrder)
        compare([cellText(t, 0, 0), cellText(t, 1, 0), cellText(t, 2, 0)], ["c", "b", "a"])
    }

    // The indicator follows its column when the columns are reordered.
    function test_sortFollowsMovedColumn() {
        var m = makeModel([{ name: "b", city: "1" }, { name: "a", city: "2" }])
        var t = makeTable(m)
        t.moveColumn(0, 1)
        compare(t.getColumn(1).role, "name")
        compare(t.sortIndicatorColumn, 1)
        compare(cellText(t, 0, 1), "a")
    }

    function test_emptyAndSkeleton_data() {
        return [
            { tag: "empty", rows: 0, skeleton: false, emptyText: true, bars: false },
            { tag: "with rows", rows: 3, skeleton: false, emptyText: false, bars: false },
            { tag: "empty skeleton", rows: 0, skeleton: true, emptyText: false, bars: true },
            { tag: "skeleton with rows", rows: 3, skeleton: true, emptyText: false, bars: true },
        ]
    }
    function test_emptyAndSkeleton(data) {
        var t = makeTable(makeModel(numbered(data.rows)), { isSkeleton: data.skeleton })
        compare(t.emptyTextItem.visible, data.emptyText)
        compare(t.emptyTextItem.text, qsTranslate("HLTableView", "No data available"))
        compare(t.skeletonItem.visible, data.bars)
        if (data.emptyText) {
            // In the stripe nearest the middle.
            var stripes = t.viewport.height / t.rowHeight
            var middle = t.emptyTextItem.y + t.emptyTextItem.height / 2
            verify(Math.abs(middle - t.viewport.height / 2) <= t.rowHeight, "middle " + middle)
            compare(t.emptyTextItem.y % t.rowHeight, 0)
        }
        if (data.bars) {
            var bars = t.skeletonItem.children
            verify(bars.length >= Math.floor(t.viewport.height / t.rowHeight))
            var bar = bars[0].children[0]
            compare(bar.x, 16)
            compare(bar.y, 8)
            compare(bar.width, t.skeletonItem.width - 32)
            compare(bar.height, t.rowHeight - 16)
        }
        if (data.rows > 0) {
            // Skeleton cells draw no text.
            var text = findText(t, "r0")
            verify(text)
            compare(text.visible, !data.skeleton)
        }
    }

    function test_emptyTextIsASetting() {
        var t = makeTable(makeModel([]), { emptyDataText: "Nothing yet" })
        compare(t.emptyTextItem.text, "Nothing yet")
    }

    // Steps: click (row, mods), insert/remove in the application model,
    // expect (view rows through getSelection()).
    function test_selectionByClicks_data() {
        var S = C1.SelectionMode
        return [
            { tag: "single", mode: S.SingleSelection, steps: [
                { click: 2 }, { expect: [2] }, { click: 5 }, { expect: [5] },
                { click: 5 }, { expect: [5] },
                { insert: 0, n: 2 }, { expect: [7] }, { remove: 1, n: 3 }, { expect: [4] },
                { remove: 4, n: 1 }, { expect: [] } ] },
            { tag: "single deselecting", mode: S.SingleSelection, props: { deselectingInSingleMode: true }, steps: [
                { click: 2 }, { expect: [2] }, { click: 2 }, { expect: [] } ] },
            { tag: "multi", mode: S.MultiSelection, steps: [
                { click: 1 }, { click: 3 }, { expect: [1, 3] }, { click: 1 }, { expect: [3] },
                { click: 5 }, { expect: [3, 5] }, { insert: 4, n: 2 }, { expect: [3, 7] },
                { remove: 0, n: 1 }, { expect: [2, 6] } ] },
            { tag: "extended", mode: S.ExtendedSelection, steps: [
                { click: 1 }, { click: 3, mods: Qt.ControlModifier }, { expect: [1, 3] },
                { click: 5 }, { expect: [5] }, { click: 5 }, { expect: [5] },
                { click: 5, mods: Qt.ControlModifier }, { expect: [] },
                { click: 2, mods: Qt.ControlModifier }, { click: 6, mods: Qt.ControlModifier }, { expect: [2, 6] },
                { insert: 3, n: 1 }, { expect: [2, 7] }, { remove: 2, n: 1 }, { expect: [6] } ] },
            { tag: "contiguous", mode: S.ContiguousSelection, steps: [
                { click: 2 }, { click: 5, mods: Qt.ShiftModifier }, { expect: [2, 3, 4, 5] },
                { click: 0, mods: Qt.ShiftModifier }, { expect: [0, 1, 2] },
                { insert: 0, n: 1 }, { expect: [1, 2, 3] },
                // The anchor moved with its row.
                { click: 5, mods: Qt.ShiftModifier }, { expect: [3, 4, 5] },
                { click: 4 }, { expect: [4] }, { click: 4 }, { expect: [] },
                // No anchor: only the clicked row, and still no anchor.
                { click: 6, mods: Qt.ShiftModifier }, { expect: [6] },
                { click: 8, mods: Qt.ShiftModifier }, { expect: [8] },
                { remove: 0, n: 2 }, { expect: [6] } ] },
            // A move of the application's rows carries the selection and
            // the anchor along.
            { tag: "contiguous across a move", mode: S.ContiguousSelection, steps: [
                { click: 2 }, { click: 4, mods: Qt.ShiftModifier }, { expect: [2, 3, 4] },
                { move: 2, to: 6, n: 1 }, { expect: [2, 3, 6] },
                { click: 8, mods: Qt.ShiftModifier }, { expect: [6, 7, 8] },
                { move: 8, to: 0, n: 2 }, { expect: [0, 8, 9] },
                { click: 6, mods: Qt.ShiftModifier }, { expect: [6, 7, 8] } ] },
            { tag: "contiguous paged", mode: S.ContiguousSelection, props: { pagingEnabled: true, elementsInPage: 5 }, steps: [
                { click: 2 }, { expect: [] }, { click: 3, mods: Qt.ShiftModifier }, { expect: [] } ] },
            { tag: "none", mode: S.NoSelection, steps: [ { click: 2 }, { expect: [] } ] },
            { tag: "disabled row", mode: S.MultiSelection, disabled: [3], steps: [
                { click: 3 }, { expect: [] }, { click: 4 }, { expect: [4] } ] },
        ]
    }
    function test_selectionByClicks(data) {
        var rows = numbered(10)
        for (var d = 0; data.disabled && d < data.disabled.length; ++d)
            rows[data.disabled[d]].disabledRole = true
        var m = makeModel(rows)
        var props = data.props || {}
        props.selectionMode = data.mode
        // Unsorted, so that view rows are application rows.
        var t = makeTable(m, props, plainTableComponent)
        compare(t.sortIndicatorVisible, false)
        for (var i = 0; i < data.steps.length; ++i) {
            var s = data.steps[i]
            if (s.click !== undefined) {
                mouseClick(t, 100, rowY(t, s.click), Qt.LeftButton, s.mods || Qt.NoModifier)
            } else if (s.insert !== undefined) {
                for (var k = 0; k < s.n; ++k)
                    m.insert(s.insert, { name: "new" + k, city: "n", disabledRole: false })
            } else if (s.remove !== undefined) {
                m.remove(s.remove, s.n)
            } else if (s.move !== undefined) {
                m.move(s.move, s.to, s.n)
            } else {
                compare(sorted(t.tableProxyModel.getSelection()), s.expect, "step " + i)
                compare(t.selectionSource.count, s.expect.length, "count at step " + i)
                // The view's own selection is rebuilt from the proxy.
                var own = []
                t.selection.forEach(function (r) { own.push(r) })
                compare(sorted(own), s.expect, "view selection at step " + i)
            }
        }
    }

    // Sorting moves rows in the view; the selection stays with the data.
    function test_selectionSurvivesSorting() {
        var m = makeModel([{ name: "b" }, { name: "a" }, { name: "c" }])
        var t = makeTable(m, { selectionMode: C1.SelectionMode.MultiSelection })
        mouseClick(t, 100, rowY(t, 0))                 // "a"
        compare(t.selectionSource.selection(), [1])
        mouseClick(t, 100, t.headerHeight / 2)         // descending: c, b, a
        compare(t.tableProxyModel.getSelection(), [2])
        verify(t.selectionSource.contains(1))
        compare(t.selectionSource.mapToSource(2), 1)
        compare(t.selectionSource.mapFromSource(1), 2)
    }

    function test_modeChangeClearsSelection() {
        var t = makeTable(makeModel(numbered(5)), { selectionMode: C1.SelectionMode.MultiSelection })
        mouseClick(t, 100, rowY(t, 1))
        compare(t.selectionSource.count, 1)
        t.selectionMode = C1.SelectionMode.ExtendedSelection
        compare(t.selectionSource.count, 0)
    }

    function test_doubleClickGivesTheSourceRow() {
        var m = makeModel([{ name: "b" }, { name: "a" }])
        var t = makeTable(m)
        var spy = createTemporaryObject(spyComponent, window, { target: t, signalName: "rowDoubleClick" })
        mouseDoubleClickSequence(t, 100, rowY(t, 0))
        compare(spy.count, 1)
        compare(spy.signalArguments[0][0], 1)
    }
    Component { id: spyComponent; SignalSpy {} }

    function test_keysMoveFocusAndSpaceClicks() {
        var t = makeTable(makeModel(numbered(4)), { selectionMode: C1.SelectionMode.MultiSelection })
        mouseClick(t, 100, rowY(t, 0))
        compare(t.currentRow, 0)
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Down)
        compare(t.currentRow, 2)
        compare(t.selectionSource.selection(), [0])
        keyClick(Qt.Key_Space)
        compare(sorted(t.tableProxyModel.getSelection()), [0, 2])
        keyClick(Qt.Key_Up)
        compare(t.currentRow, 1)
    }

    function test_pagingShowsOnePage() {
        var t = makeTable(makeModel(numbered(10)), { pagingEnabled: true, elementsInPage: 4 })
        compare(t.numberOfPage, 3)
        compare(t.rowCount, 4)
        t.currentPage = 3
        compare(t.rowCount, 2)
        compare(cellText(t, 0, 0), "r8")
    }

    function test_selectionColumn() {
        var t = makeTable(makeModel(numbered(3)), { selectionColumn: true, selectionMode: C1.SelectionMode.MultiSelection })
        compare(t.columnCount, 3)
        compare(t.getColumn(0).headerType, HLTableHeaderType.CheckBox)
        verify(t.getColumn(0).headerEnabled)
        t.getColumn(0).headerCheckStateChanged(Qt.Checked)
        compare(t.selectionSource.count, 3)
        t.getColumn(0).headerCheckStateChanged(Qt.Unchecked)
        compare(t.selectionSource.count, 0)
        t.selectionMode = C1.SelectionMode.SingleSelection
        verify(!t.getColumn(0).headerEnabled)
        t.selectionColumn = false
        compare(t.columnCount, 2)
        compare(t.getColumn(0).role, "name")
    }

    Component {
        id: sectionTableComponent
        HLTableView {
            width: 560
            height: 460
            section.property: "city"
            HLTableViewColumn { role: "name"; title: "Name"; width: 200 }
        }
    }
    function test_sectionsGroupAndFold() {
        var m = makeModel([{ name: "a", city: "Omsk" }, { name: "b", city: "Tomsk" }, { name: "c", city: "Omsk" }])
        var t = createTemporaryObject(sectionTableComponent, window.contentItem, { sourceModel: m })
        waitForRendering(t)
        compare(String(t.tableProxyModel.sortFilterProxyModel.sectionRole), "city")
        // Grouped by section.
        compare(t.sourceModel.get(t.tableProxyModel.mapRowToSource(0)).city, "Omsk")
        compare(t.sourceModel.get(t.tableProxyModel.mapRowToSource(1)).city, "Omsk")
        compare(t.sourceModel.get(t.tableProxyModel.mapRowToSource(2)).city, "Tomsk")
        verify(t.isSectionExpanded("Omsk"))
        t.toggleSection("Omsk")
        verify(!t.isSectionExpanded("Omsk"))
        verify(t.isSectionExpanded("Tomsk"))
        t.showSection("Omsk")
        verify(t.isSectionExpanded("Omsk"))
        t.hideSection("Tomsk")
        verify(!t.isSectionExpanded("Tomsk"))
    }

    // A ListModel filled after the table was made gets its roles only with
    // its first rows: the sections must still group them.
    function test_sectionsOfAModelFilledLater() {
        var m = makeModel([])
        var t = createTemporaryObject(sectionTableComponent, window.contentItem, { sourceModel: m })
        waitForRendering(t)
        m.append({ name: "a", city: "Tomsk" })
        m.append({ name: "b", city: "Omsk" })
        m.append({ name: "c", city: "Tomsk" })
        var cities = []
        for (var r = 0; r < t.rowCount; ++r)
            cities.push(m.get(t.tableProxyModel.mapRowToSource(r)).city)
        compare(cities, ["Omsk", "Tomsk", "Tomsk"])
    }

    Component {
        id: searchTableComponent
        HLTableView {
            width: 560
            height: 460
            HLTableViewColumn { role: "name"; title: "Name"; width: 200; headerSearchType: HLTableHeaderSearchType.TextField }
            HLTableViewColumn { role: "city"; title: "City"; width: 200 }
        }
    }
    function test_headerSearch() {
        var m = makeModel([{ name: "alpha", city: "x" }, { name: "beta", city: "alp" }])
        var t = createTemporaryObject(searchTableComponent, window.contentItem, { sourceModel: m })
        waitForRendering(t)
        compare(t.headerHeight, 64)
        var c = t.getColumn(0)
        c.textFieldHeaderSearchItem.text = "lph"
        compare(t.rowCount, 1)
        compare(cellText(t, 0, 0), "alpha")
        // Undefined from the preprocess function sets no filter.
        c.preprocessHeaderFilterString = function (text) { return text === "" ? undefined : "*" + text + "*" }
        c.textFieldHeaderSearchItem.text = ""
        compare(t.rowCount, 2)
        c.textFieldHeaderSearchItem.text = "bet"
        compare(t.rowCount, 1)
        c.headerSearchType = HLTableHeaderSearchType.Disable
        compare(t.rowCount, 2)
        compare(t.headerHeight, 32)
    }

    Component {
        id: sampledTableComponent
        Item {
            width: 560
            height: 460
            property alias table: table
            ListModel {
                id: rows
                Component.onCompleted: {
                    for (var i = 0; i < 60; ++i)
                        append({ name: "r" + i, city: "c" + (i % 3), disabledRole: false })
                }
            }
            HLTableView {
                id: table
                anchors.fill: parent
                sourceModel: rows
                section.property: "city"
                selectionColumn: true
                selectionMode: C1.SelectionMode.ExtendedSelection
                HLTableViewColumn { role: "name"; title: "Name"; width: 200; enableSort: true; headerSearchType: HLTableHeaderSearchType.TextField }
                HLTableViewColumn { role: "city"; title: "City"; width: 200 }
                Component.onCompleted: tableProxyModel.setSelectionSource(2, true)
            }
        }
    }
    // The column headers get their height (64 with search fields) only when
    // the view first lays itself out, after it placed its content for the
    // 0-high header of creation; rows arrive in between. No frame may show
    // the first section header or the first row under the column headers.
    function test_firstRowsNotUnderGrownHeader() {
        var frames = []
        var holder = createTemporaryObject(sampledTableComponent, window.contentItem)
        verify(holder)
        var lv = holder.table.__listView
        function record() { frames.push(lv.contentY - lv.originY) }
        window.afterSynchronizing.connect(record)
        try {
            waitForRendering(holder.table)
            tryVerify(function () { return frames.length >= 2 })
        } finally {
            window.afterSynchronizing.disconnect(record)
        }
        compare(lv.headerItem.height, 64)
        for (var i = 0; i < frames.length; ++i)
            compare(frames[i], 0, "frame " + i + " scrolled by " + frames[i])
        var first = lv.itemAtIndex(0)
        verify(first)
        // Section header above the first row, both just under the column headers.
        var top = first.mapToItem(holder.table, 0, 0).y
        compare(top, holder.table.headerHeight + holder.table.dimen(holder.table.token("tableSectionHeight", 32)))
        // Headers that shrink back leave no gap above the first section.
        holder.table.getColumn(1).headerSearchType = HLTableHeaderSearchType.Disable
        waitForRendering(holder.table)
        compare(lv.headerItem.height, 32)
        compare(lv.contentY, lv.originY)
        compare(first.mapToItem(holder.table, 0, 0).y, 32 + holder.table.dimen(holder.table.token("tableSectionHeight", 32)))
    }

    Component {
        id: variantsComponent
        HLTableView {
            width: 560
            height: 200
            HLTableViewDateTimeColumn { role: "when"; title: "When"; width: 200 }
            HLTableViewCheckColumn { role: "done"; textRole: "name"; title: "Done"; width: 150 }
            HLTableViewBadgeColumn { role: "kind"; textRole: "name"; title: "Kind"; width: 150 }
        }
    }
    function test_columnVariants() {
        var when = new Date(2026, 11, 14, 23, 5, 9).getTime()
        var m = makeModel([{ when: when, done: true, kind: HLBadgeType.Warning, name: "job" }])
        var t = createTemporaryObject(variantsComponent, window.contentItem, { sourceModel: m })
        waitForRendering(t)
        compare(t.getColumn(0).formatValue(when), "14.12.2026 23:05:09")
        compare(t.getColumn(0).formatValue(undefined), "")
        var check = findByType(t, "HLCheckBox_QMLTYPE")
        verify(check)
        compare(check.checkState, Qt.Checked)
        compare(check.text, "job")
        var badge = findByType(t, "HLBadge_QMLTYPE")
        verify(badge)
        compare(badge.type, HLBadgeType.Warning)
        compare(badge.text, "job")
    }
    function findText(item, text) {
        for (var i = 0; i < item.children.length; ++i) {
            var c = item.children[i]
            if (c.text === text && String(c).indexOf("QQuickText") === 0)
                return c
            var found = findText(c, text)
            if (found)
                return found
        }
        return null
    }
    function findByType(item, prefix) {
        for (var i = 0; i < item.children.length; ++i) {
            var c = item.children[i]
            if (String(c).indexOf(prefix) === 0 && c.visible)
                return c
            var found = findByType(c, prefix)
            if (found)
                return found
        }
        return null
    }

    function test_minimumWidth() {
        var t = makeTable(makeModel([]))
        var c = t.getColumn(1)
        c.minimumWidth = 120
        c.width = 50
        compare(c.width, 120)
        c.width = 300
        compare(c.width, 300)
    }
}
