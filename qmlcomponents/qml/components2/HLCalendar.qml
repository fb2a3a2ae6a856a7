import QtQuick 2.15
import QtQuick.Controls 1.4 as C1
import QtQuick.Controls.Styles 1.4 as S1
import hlcomponents 2.0
import "basic"

// The kit's month calendar: single dates or ranges, with month and year
// pickers behind the navigation bar's title.
C1.Calendar {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property int size: SizeState.currentSize
    property int selectionType: HLCalendarSelectionType.RangeSelection
    // 0 stands for "none".
    readonly property var firstSelectedDate: __first
    readonly property var secondSelectedDate: __second
    // The date under the pointer while the second end of a range is chosen.
    readonly property var secondDateCurrent: __hoverSecond
    property bool prevMonthButtonVisible: true
    property bool nextMonthButtonVisible: true
    property bool selectNotVisibleMonth: true
    // A click after a complete range moves its second end instead of
    // starting a new range.
    property bool continuousSelection: false
    property bool calendarFrameVisible: false
    property bool interactive: true
    readonly property alias monthPickerItem: monthPicker
    readonly property alias yearPickerItem: yearPicker
    readonly property alias yearModel: years
    property date __today: new Date()

    property var __first: 0
    property var __second: 0
    property var __hoverSecond: 0

    function dimen(value) { return SizeState.dimen(size, value) }
    function token(name, fallback) { return currentTheme ? currentTheme[name] : fallback }
    function __day(d) { return new Date(d.getFullYear(), d.getMonth(), d.getDate()) }
    function __same(a, b) { return a !== 0 && b !== 0 && a.getTime() === b.getTime() }

    function setSelectedDate(firstDate, secondDate) {
        __hoverSecond = 0
        if (selectionType === HLCalendarSelectionType.NoSelection)
            return
        __first = firstDate ? __day(firstDate) : 0
        __second = selectionType === HLCalendarSelectionType.RangeSelection && secondDate ? __day(secondDate) : 0
        if (__first !== 0 && __second !== 0 && __second < __first) {
            var t = __first
            __first = __second
            __second = t
        }
        if (__first !== 0) {
            visibleMonth = (__second !== 0 ? __second : __first).getMonth()
            visibleYear = (__second !== 0 ? __second : __first).getFullYear()
        }
    }
    function updateCurrentDay() { __today = new Date() }

    // Whether a day lies within the chosen range (or on the single date).
    function inRange(day) {
        var t = __day(day).getTime()
        if (__first === 0)
            return false
        var end = __second !== 0 ? __second : __hoverSecond
        if (end === 0)
            return t === __first.getTime()
        var a = Math.min(__first.getTime(), end.getTime()), b = Math.max(__first.getTime(), end.getTime())
        return a <= t && t <= b
    }
    function __pick(day) {
        var d = __day(day)
        if (!interactive || selectionType === HLCalendarSelectionType.NoSelection)
            return
        if (selectionType === HLCalendarSelectionType.SingleSelection) {
            __first = d
            __second = 0
        } else if (__first === 0 || (__second !== 0 && !continuousSelection)) {
            __first = d
            __second = 0
        } else {
            if (d < __first) {
                __second = __first
                __first = d
            } else {
                __second = d
            }
        }
        __hoverSecond = 0
    }

    implicitWidth: dimen(token("calendarWidth", 280))
    implicitHeight: dimen(token("calendarHeight", 320))
    frameVisible: calendarFrameVisible
    weekNumbersVisible: false

    onClicked: {
        if (!selectNotVisibleMonth && date.getMonth() !== visibleMonth)
            return
        __pick(date)
    }
    onHovered: {
        if (selectionType === HLCalendarSelectionType.RangeSelection && __first !== 0 && __second === 0)
            __hoverSecond = __day(date)
    }

    HLCalendarYearModel {
        id: years
        onSelectedDateChanged: if (selectedYear !== root.visibleYear) root.visibleYear = selectedYear
    }
    onVisibleYearChanged: if (years.selectedYear !== visibleYear) years.selectedYear = visibleYear
    Component.onCompleted: years.selectedYear = visibleYear

    style: S1.CalendarStyle {
        gridVisible: false
        background: Rectangle {
            color: root.token("calendarDateDefaultBgColor", "#FFFFFF")
            border.width: root.calendarFrameVisible ? 1 : 0
            border.color: root.token("calendarBorderColor", "#C6C6C6")
        }
        navigationBar: Item {
            implicitHeight: root.dimen(root.token("calendarNavBarHeight", 40))
            HLTButton {
                id: prevMonth
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                visible: root.prevMonthButtonVisible
                contentType: HLTButtonContentType.IconOnly
                size: root.size
                iconItem.name: root.token("calendarPrevMonthButtonIcon", "base-actions_back")
                onClicked: root.showPreviousMonth()
            }
            Row {
                anchors.centerIn: parent
                spacing: root.dimen(8)
                HLTButton {
                    objectName: "monthButton"
                    contentType: HLTButtonContentType.TextOnly
                    size: root.size
                    text: root.locale.standaloneMonthName(root.visibleMonth)
                    onClicked: monthPicker.visible = !monthPicker.visible
                }
                HLTButton {
                    objectName: "yearButton"
                    contentType: HLTButtonContentType.TextOnly
                    size: root.size
                    text: root.visibleYear
                    onClicked: {
                        years.displayInterval(root.visibleYear)
                        yearPicker.visible = !yearPicker.visible
                    }
                }
            }
            HLTButton {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: root.nextMonthButtonVisible
                contentType: HLTButtonContentType.IconOnly
                size: root.size
                iconItem.name: root.token("calendarNextMonthButtonIcon", "base-actions_forward")
                onClicked: root.showNextMonth()
            }
        }
        dayOfWeekDelegate: Item {
            implicitHeight: root.dimen(root.token("calendarDayBarHeight", 40))
            Text {
                anchors.centerIn: parent
                text: root.locale.dayName(styleData.dayOfWeek, Locale.ShortFormat)
                color: root.token("calendarDateNotVisibleTextColor", "#808080")
                font.family: root.token("defaultFontName", "")
                font.pixelSize: root.dimen(12)
            }
        }
        dayDelegate: Rectangle {
            readonly property bool marked: root.inRange(styleData.date)
            readonly property bool endPoint: root.__same(root.__day(styleData.date), root.__first)
                                             || root.__same(root.__day(styleData.date), root.__second)
            color: endPoint ? root.token("calendarDateSelectBgColor", "#02AB3C")
                 : marked ? root.token("calendarDateRangeBgColor", "#E0E0E0")
                 : "transparent"
            Text {
                anchors.centerIn: parent
                text: styleData.date.getDate()
                opacity: styleData.valid ? 1 : 0.4
                color: parent.endPoint ? root.token("calendarDateSelectTextColor", "#FFFFFF")
                     : !styleData.visibleMonth ? root.token("calendarDateNotVisibleTextColor", "#808080")
                     : root.__same(root.__day(styleData.date), root.__day(root.__today)) ? root.token("calendarDateTodayTextColor", "#02AB3C")
                     : root.token("calendarDateDefaultTextColor", "#000000")
                font.family: root.token("defaultFontName", "")
                font.pixelSize: root.dimen(14)
            }
        }
    }

    // Month picker: twelve months in a 3 × 4 grid.
    Rectangle {
        id: monthPicker
        visible: false
        z: 10
        anchors.horizontalCenter: parent.horizontalCenter
        y: root.dimen(root.token("calendarNavBarHeight", 40))
        width: root.dimen(root.token("calendarMonthPopupWidth", 250))
        height: root.dimen(root.token("calendarMonthPopupHeight", 163))
        color: root.token("calendarMonthYearPopupBg", "#FFFFFF")
        border.color: root.token("calendarMonthYearPopupBorderColor", "#C6C6C6")
        Grid {
            anchors.centerIn: parent
            columns: 3
            Repeater {
                model: 12
                HLCalendarMonthYearDelegate {
                    size: root.size
                    width: root.dimen(root.token("calendarMonthDelegateWidth", 72))
                    height: root.dimen(root.token("calendarMonthDelegateHeight", 32))
                    year: root.visibleYear
                    month: index
                    minimumDate: root.minimumDate
                    maximumDate: root.maximumDate
                    text: root.locale.standaloneMonthName(index, Locale.ShortFormat)
                    selected: index === root.visibleMonth
                    onClicked: {
                        root.visibleMonth = index
                        monthPicker.visible = false
                    }
                }
            }
        }
    }

    // Year picker: one block of the year model, with arrows to the blocks
    // before and after.
    Rectangle {
        id: yearPicker
        visible: false
        z: 10
        anchors.horizontalCenter: parent.horizontalCenter
        y: root.dimen(root.token("calendarNavBarHeight", 40))
        width: root.dimen(root.token("calendarYearPopupWidth", 250))
        height: root.dimen(root.token("calendarYearPopupHeight", 197))
        color: root.token("calendarMonthYearPopupBg", "#FFFFFF")
        border.color: root.token("calendarMonthYearPopupBorderColor", "#C6C6C6")
        Column {
            anchors.centerIn: parent
            HLTButton {
                anchors.horizontalCenter: parent.horizontalCenter
                contentType: HLTButtonContentType.IconOnly
                size: root.size
                iconItem.name: root.token("calendarPrevYearRangeButtonIcon", "base_textfield_arrow-up")
                onClicked: years.previousYearInterval()
            }
            Grid {
                columns: 3
                Repeater {
                    model: years
                    HLCalendarMonthYearDelegate {
                        size: root.size
                        width: root.dimen(root.token("calendarYearDelegateWidth", 72))
                        height: root.dimen(root.token("calendarYearDelegateHeight", 32))
                        year: model.yearRole
                        minimumDate: root.minimumDate
                        maximumDate: root.maximumDate
                        text: model.yearRole
                        selected: model.yearRole === root.visibleYear
                        onClicked: {
                            years.selectedYear = model.yearRole
                            yearPicker.visible = false
                        }
                    }
                }
            }
            HLTButton {
                anchors.horizontalCenter: parent.horizontalCenter
                contentType: HLTButtonContentType.IconOnly
                size: root.size
                iconItem.name: root.token("calendarNextYearRangeButtonIcon", "base_textfield_arrow-down")
                onClicked: years.nextYearInterval()
            }
        }
    }
}
