import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import hlcomponents 2.0
import "qrc:/components2/basic"

// The calendar's selection rules, its year picker over the year model, the
// picker cells' allowed periods, and the dialog's predefined ranges.
TestCase {
    name: "HLCalendar"
    when: windowShown

    Window {
        id: window
        width: 900
        height: 700
        visible: true
    }

    Component { id: calendarComponent; HLCalendar {} }

    function make(props) {
        var c = createTemporaryObject(calendarComponent, window.contentItem, props || {})
        waitForRendering(c)
        return c
    }
    function day(y, m, d) { return new Date(y, m, d) }

    function test_size() {
        var c = make()
        compare(c.width, 280)
        compare(c.height, 320)
        compare(c.firstSelectedDate, 0)
        compare(c.secondSelectedDate, 0)
    }

    // Picks are applied through the calendar's own click handling.
    function test_picks_data() {
        return [
            { tag: "range", type: HLCalendarSelectionType.RangeSelection, picks: [3, 9], first: 3, second: 9 },
            { tag: "range picked backwards", type: HLCalendarSelectionType.RangeSelection, picks: [9, 3], first: 3, second: 9 },
            { tag: "third pick starts over", type: HLCalendarSelectionType.RangeSelection, picks: [3, 9, 12], first: 12, second: 0 },
            { tag: "continuous moves the end", type: HLCalendarSelectionType.RangeSelection, continuous: true, picks: [3, 9, 12], first: 3, second: 12 },
            { tag: "single", type: HLCalendarSelectionType.SingleSelection, picks: [3, 9], first: 9, second: 0 },
            { tag: "none", type: HLCalendarSelectionType.NoSelection, picks: [3], first: 0, second: 0 },
            { tag: "not interactive", type: HLCalendarSelectionType.RangeSelection, interactive: false, picks: [3], first: 0, second: 0 },
        ]
    }
    function test_picks(data) {
        var c = make({ selectionType: data.type, continuousSelection: data.continuous === true,
                       interactive: data.interactive !== false, visibleYear: 2026, visibleMonth: 1 })
        for (var i = 0; i < data.picks.length; ++i)
            c.clicked(day(2026, 1, data.picks[i]))
        compare(c.firstSelectedDate === 0 ? 0 : c.firstSelectedDate.getDate(), data.first)
        compare(c.secondSelectedDate === 0 ? 0 : c.secondSelectedDate.getDate(), data.second)
    }

    function test_otherMonthDays() {
        var c = make({ visibleYear: 2026, visibleMonth: 1, selectNotVisibleMonth: false })
        c.clicked(day(2026, 2, 1))
        compare(c.firstSelectedDate, 0)
        c.selectNotVisibleMonth = true
        c.clicked(day(2026, 2, 1))
        compare(c.firstSelectedDate.getMonth(), 2)
    }

    function test_setSelectedDateShowsTheRange() {
        var c = make()
        c.setSelectedDate(day(2025, 4, 20), day(2025, 3, 2))
        compare(c.firstSelectedDate.getMonth(), 3)
        compare(c.secondSelectedDate.getDate(), 20)
        compare(c.visibleMonth, 4)
        compare(c.visibleYear, 2025)
        verify(c.inRange(day(2025, 3, 15)))
        verify(!c.inRange(day(2025, 4, 21)))
    }

    // The year picker shows the block of the visible year; the model's
    // year and the calendar's follow each other.
    function test_yearPickerFollowsTheCalendar() {
        var c = make({ visibleYear: 2026, visibleMonth: 0 })
        compare(c.yearModel.selectedYear, 2026)
        c.yearModel.selectedYear = 2031
        compare(c.visibleYear, 2031)
        c.visibleYear = 2020
        compare(c.yearModel.selectedYear, 2020)
        compare(c.yearPickerItem.width, 250)
        compare(c.yearPickerItem.height, 197)
        compare(c.monthPickerItem.height, 163)
    }

    Component {
        id: cellComponent
        HLCalendarMonthYearDelegate {}
    }
    // Allowed periods, the end of each being its last millisecond.
    function test_pickerCells_data() {
        var min = new Date(2024, 2, 10, 12, 0, 0)
        var max = new Date(2026, 5, 15, 9, 0, 0)
        return [
            { tag: "month before the minimum", year: 2024, month: 1, min: min, max: max, allowed: false },
            { tag: "month of the minimum", year: 2024, month: 2, min: min, max: max, allowed: true },
            { tag: "month of the maximum", year: 2026, month: 5, min: min, max: max, allowed: true },
            { tag: "month after the maximum", year: 2026, month: 6, min: min, max: max, allowed: false },
            { tag: "year of the minimum", year: 2024, month: -1, min: min, max: max, allowed: true },
            { tag: "year before", year: 2023, month: -1, min: min, max: max, allowed: false },
            // A minimum in the last millisecond of a year still admits it.
            { tag: "minimum at the year's last millisecond", year: 2023, month: -1,
              min: new Date(2023, 11, 31, 23, 59, 59, 999), max: max, allowed: true },
            { tag: "minimum at the month's last millisecond", year: 2023, month: 10,
              min: new Date(2023, 10, 30, 23, 59, 59, 999), max: max, allowed: true },
        ]
    }
    function test_pickerCells(data) {
        var cell = createTemporaryObject(cellComponent, window.contentItem,
                                         { year: data.year, month: data.month, minimumDate: data.min, maximumDate: data.max })
        compare(cell.enabled, data.allowed)
        compare(cell.periodEnd.getMilliseconds(), 999)
        compare(cell.periodEnd.getSeconds(), 59)
    }

    function makePopup() {
        // The dialog is built on the kit's popup, which may not be here yet.
        var component = Qt.createComponent("qrc:/components2/HLCalendarPopup.qml")
        compare(component.status, Component.Ready, component.errorString())
        return createTemporaryObject(component, window.contentItem, { modal: false })
    }

    // Two calendars and the range list are wider than a plain dialog: the
    // background, the header and the footer with its two halves follow them.
    function test_popupFollowsItsCalendars_data() {
        return [
            { tag: "two calendars", type: HLCalendarPopupType.CurrentDayRightSide },
            { tag: "one calendar", type: HLCalendarPopupType.SingleCalendar },
        ]
    }
    function test_popupFollowsItsCalendars(data) {
        var p = makePopup()
        p.type = data.type
        p.open()
        tryCompare(p, "opened", true)
        waitForRendering(p.contentItem)
        var shown = p.type === HLCalendarPopupType.SingleCalendar ? p.leftCalendarItem : p.rightCalendarItem
        var right = shown.mapToItem(p.contentItem, shown.width, 0).x
        verify(right <= p.width - p.sideMargin, "calendars end at " + right + " in a dialog " + p.width + " wide")
        var widest = Math.max(470, right + p.sideMargin)
        compare(p.width, widest)
        compare(p.background.width, p.width)
        compare(p.headerItem.width, p.width)
        compare(p.footerItem.width, p.width)
        compare(p.applyButtonItem.width, p.width / 2)
        compare(p.cancelButtonItem.mapToItem(p.footerItem, 0, 0).x, p.width / 2)
        compare(p.cancelButtonItem.width, p.width / 2)
    }

    function test_popupRangeList() {
        var p = makePopup()
        var m = p.predefineRangeModel
        compare(m.rowCount(), 5)
        var day = 24 * 60 * 60 * 1000
        var expected = [8 * day - 1000, 15 * day - 1000, 31 * day - 1000, 366 * day - 1000, 0]
        for (var i = 0; i < 5; ++i)
            compare(m.getItemIntervalOffset(i), expected[i])
        compare(m.getItemType(4), HLCalendarRangeType.ArbitraryRange)
    }

    // Every range name shows whole in the kit's language of the moment
    // (Russian, which the plug-in starts with, has the longest names).
    function test_popupRangeNamesFit() {
        var p = makePopup()
        p.open()
        var list = p.rangeListItem
        tryVerify(function() { return list.count === 5 && list.contentItem.children.length >= 5 })
        waitForRendering(list)
        var seen = 0
        for (var i = 0; i < list.contentItem.children.length; ++i) {
            var row = list.contentItem.children[i]
            if (!row.textItem)
                continue
            ++seen
            verify(!row.textItem.truncated, row.textItem.text + " is cut short")
        }
        compare(seen, 5)
        p.close()
    }

    // A predefined range ends at the last millisecond of today.
    function test_popupPredefinedRange() {
        var p = makePopup()
        p.choosePredefinedRange(0)
        var now = new Date()
        var end = p.secondSelectedDate
        compare(end.getFullYear(), now.getFullYear())
        compare(end.getDate(), now.getDate())
        compare([end.getHours(), end.getMinutes(), end.getSeconds(), end.getMilliseconds()], [23, 59, 59, 999])
        compare(end.getTime() - p.firstSelectedDate.getTime(), 8 * 24 * 60 * 60 * 1000 - 1000)
        verify(!p.leftCalendarItem.interactive)
        p.choosePredefinedRange(4)
        verify(p.leftCalendarItem.interactive)
        compare(p.secondSelectedDate.getTime(), end.getTime())
    }
}
