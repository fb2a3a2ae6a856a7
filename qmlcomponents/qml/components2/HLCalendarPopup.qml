import QtQuick 2.15
import hlcomponents 2.0

// Date and range selection in a dialog: one or two calendars, a list of
// predefined ranges, and optional entry fields for the ends.
HLPopup {
    id: root

    property bool continuousSelection: false
    readonly property var firstSelectedDate: __firstDate
    readonly property var secondSelectedDate: __secondDate
    property int type: HLCalendarPopupType.CurrentDayRightSide
    property int selectionType: HLCalendarSelectionType.RangeSelection
    property int contentType: HLCalendarPopupContentType.PredefineRangeColumn
    property date minimumDate: new Date(1, 0, 1)
    property date maximumDate: new Date(275759, 11, 31)
    // (The offsets are unsigned 64-bit values, which QML declarations cannot
    // write: they are assigned from script instead.)
    property HLCalendarRangeModel predefineRangeModel: HLCalendarRangeModel {
        HLCalendarRangeItem { text: qsTr("Last 7 days"); type: HLCalendarRangeType.PredefineRange; Component.onCompleted: intervalOffsetMs = root.__days(8) - 1000 }
        HLCalendarRangeItem { text: qsTr("Last 14 days"); type: HLCalendarRangeType.PredefineRange; Component.onCompleted: intervalOffsetMs = root.__days(15) - 1000 }
        HLCalendarRangeItem { text: qsTr("Last 30 days"); type: HLCalendarRangeType.PredefineRange; Component.onCompleted: intervalOffsetMs = root.__days(31) - 1000 }
        HLCalendarRangeItem { text: qsTr("Last 12 month"); type: HLCalendarRangeType.PredefineRange; Component.onCompleted: intervalOffsetMs = root.__days(366) - 1000 }
        HLCalendarRangeItem { text: qsTr("Arbitrary range"); type: HLCalendarRangeType.ArbitraryRange; Component.onCompleted: intervalOffsetMs = 0 }
        // The dialog owns its default list, so it answers the list's request
        // to move the end of the range to the end of today.
        onIntervalEndCanBeUpdate: intervalEnd = root.endOfDay(new Date())
    }
    property int predefineRangeCurrentIndex: -1
    readonly property Item applyButtonItem: root.firstButtonItem !== undefined ? root.firstButtonItem : null
    readonly property Item cancelButtonItem: root.secondButtonItem !== undefined ? root.secondButtonItem : null
    readonly property alias closeButtonItem: closeButton
    readonly property alias currentDateButtonItem: currentDateButton
    readonly property alias leftCalendarItem: leftCalendar
    readonly property alias rightCalendarItem: rightCalendar
    readonly property alias rangeListItem: rangeList

    property var __firstDate: 0
    property var __secondDate: 0

    function __days(n) { return n * 24 * 60 * 60 * 1000 }
    // The last millisecond of the day: a range that ends there takes in
    // every instant of its last day.
    function endOfDay(day) {
        return new Date(day.getFullYear(), day.getMonth(), day.getDate(), 23, 59, 59, 999)
    }
    function __startOfDay(day) { return new Date(day.getFullYear(), day.getMonth(), day.getDate()) }

    function setSelectedDate(firstDate, secondDate) {
        __firstDate = firstDate ? new Date(firstDate.getTime()) : 0
        __secondDate = selectionType === HLCalendarSelectionType.RangeSelection && secondDate ? new Date(secondDate.getTime()) : 0
        leftCalendar.setSelectedDate(firstDate, secondDate)
        rightCalendar.setSelectedDate(firstDate, secondDate)
        __showMonths(__secondDate !== 0 ? __secondDate : __firstDate)
    }
    function updateCurrentDay() {
        leftCalendar.updateCurrentDay()
        rightCalendar.updateCurrentDay()
    }
    // The month of `day` goes on the side the type names; the other
    // calendar shows the month before or after it.
    function __showMonths(day) {
        if (day === 0)
            return
        var current = type === HLCalendarPopupType.CurrentDayLeftSide || type === HLCalendarPopupType.SingleCalendar
                      ? leftCalendar : rightCalendar
        var other = current === leftCalendar ? rightCalendar : leftCalendar
        current.visibleYear = day.getFullYear()
        current.visibleMonth = day.getMonth()
        var shift = current === leftCalendar ? 1 : -1
        var o = new Date(day.getFullYear(), day.getMonth() + shift, 1)
        other.visibleYear = o.getFullYear()
        other.visibleMonth = o.getMonth()
    }
    // Choosing an entry of the predefined ranges.
    function choosePredefinedRange(index) {
        predefineRangeCurrentIndex = index
        if (predefineRangeModel.getItemType(index) === HLCalendarRangeType.ArbitraryRange) {
            __calendarsInteractive = true
            return
        }
        __calendarsInteractive = false
        predefineRangeModel.intervalEndCanBeUpdate()
        var end = new Date(predefineRangeModel.intervalEnd.getTime())
        var start = new Date(end.getTime() - predefineRangeModel.getItemIntervalOffset(index))
        setSelectedDate(start, end)
    }
    property bool __calendarsInteractive: true
    // A range picked on a calendar runs from the start of its first day to
    // the end of its last.
    function __takeFrom(calendar) {
        var a = calendar.firstSelectedDate, b = calendar.secondSelectedDate
        __firstDate = a !== 0 ? __startOfDay(a) : 0
        __secondDate = b !== 0 ? endOfDay(b) : 0
        var other = calendar === leftCalendar ? rightCalendar : leftCalendar
        other.setSelectedDate(a !== 0 ? a : undefined, b !== 0 ? b : undefined)
    }

    // The dialog's parts are handed to the popup once it is made. The
    // calendars ride in the custom header: the popup's own content type
    // shares its name with the flags above, which hide it from here.
    Component.onCompleted: {
        if (!("customContentItem" in root))
            return
        root.footerType = HLPopupFooterType.TwoButton
        // Bound, so that a retranslation reaches them.
        root.firstButtonText = Qt.binding(function() { return qsTr("Apply") })
        root.secondButtonText = Qt.binding(function() { return qsTr("Cancel") })
        root.headerType = HLPopupHeaderType.Custom
        root.customHeader = headerPart
    }
    property Item __header: Item {
        id: headerPart
        implicitWidth: contentPart.implicitWidth
        width: implicitWidth
        height: root.dimen(40) + root.dimen(14) + contentPart.implicitHeight
        HLText {
            y: (root.dimen(40) - height) / 2
            size: root.size
            type: HLTextType.Heading
            text: root.headerText
        }
        Row {
            anchors.right: parent.right
            y: (root.dimen(40) - height) / 2
            HLTButton {
                id: currentDateButton
                contentType: HLTButtonContentType.IconOnly
                size: root.size
                iconItem.name: root.token("calendarPopupCurrentDateButtonIcon", "base-actions_update-alt")
                onClicked: {
                    root.updateCurrentDay()
                    root.__showMonths(new Date())
                }
            }
            HLTButton {
                id: closeButton
                contentType: HLTButtonContentType.IconOnly
                size: root.size
                iconItem.name: root.token("calendarPopupCloseButtonIcon", "base-actions_close")
                onClicked: if (typeof root.close === "function") root.close()
            }
        }
    }
    property Item __content: Item {
        id: contentPart
        parent: headerPart
        y: root.dimen(40) + root.dimen(14)
        width: implicitWidth
        height: implicitHeight
        implicitWidth: contentRow.implicitWidth
        implicitHeight: contentRow.implicitHeight
        Row {
            id: contentRow
            spacing: root.dimen(16)
            ListView {
                id: rangeList
                // As wide as the longest range name needs ("Последние 12
                // месяцев" does not fit the usual 140).
                property real widest: 0
                visible: (root.contentType & HLCalendarPopupContentType.PredefineRangeColumn) !== 0
                width: Math.max(root.dimen(140), widest)
                height: leftCalendar.implicitHeight
                model: root.predefineRangeModel
                currentIndex: root.predefineRangeCurrentIndex
                delegate: HLListViewTextDelegate {
                    width: rangeList.width
                    size: root.size
                    text: qsTr(textRole)
                    onClicked: root.choosePredefinedRange(index)
                    readonly property real wanted: Math.ceil(textItem.implicitWidth) + leftPadding + rightPadding
                    onWantedChanged: rangeList.widest = Math.max(rangeList.widest, wanted)
                    Component.onCompleted: rangeList.widest = Math.max(rangeList.widest, wanted)
                }
            }
            Column {
                Row {
                    spacing: root.dimen(16)
                    HLCalendar {
                        id: leftCalendar
                        size: root.size
                        selectionType: root.selectionType
                        continuousSelection: root.continuousSelection
                        interactive: root.__calendarsInteractive
                        minimumDate: root.minimumDate
                        maximumDate: root.maximumDate
                        onClicked: root.__takeFrom(leftCalendar)
                    }
                    HLCalendar {
                        id: rightCalendar
                        visible: root.type !== HLCalendarPopupType.SingleCalendar
                        size: root.size
                        selectionType: root.selectionType
                        continuousSelection: root.continuousSelection
                        interactive: root.__calendarsInteractive
                        minimumDate: root.minimumDate
                        maximumDate: root.maximumDate
                        onClicked: root.__takeFrom(rightCalendar)
                    }
                }
                Row {
                    id: fields
                    spacing: root.dimen(8)
                    visible: (root.contentType & (HLCalendarPopupContentType.TimeTextFields | HLCalendarPopupContentType.DateTextFields)) !== 0
                    height: visible ? implicitHeight : 0
                    Repeater {
                        model: [
                            { end: 0, date: true }, { end: 0, date: false }, { end: 1, date: true }, { end: 1, date: false }
                        ]
                        HLTextField {
                            readonly property var value: modelData.end === 0 ? root.__firstDate : root.__secondDate
                            visible: (root.contentType & (modelData.date ? HLCalendarPopupContentType.DateTextFields
                                                                         : HLCalendarPopupContentType.TimeTextFields)) !== 0
                            width: root.dimen(110)
                            size: root.size
                            placeholderText: modelData.date ? "dd.MM.yyyy" : "hh:mm:ss"
                            text: value === 0 ? "" : value.toLocaleString(Qt.locale("ru_RU"), modelData.date ? "dd.MM.yyyy" : "hh:mm:ss")
                        }
                    }
                }
            }
        }
    }
}
