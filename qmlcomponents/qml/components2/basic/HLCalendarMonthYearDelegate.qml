import QtQuick 2.15
import hlcomponents 2.0

// A cell of the calendar's month and year pickers. A cell is offered only
// while some instant of its period lies within the allowed dates; the
// period ends at the last millisecond of its last day.
Rectangle {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property int size: SizeState.currentSize
    property string text: ""
    property bool selected: false
    // The period the cell stands for: a whole month (month 0-11) or, with
    // month -1, a whole year.
    property int year: 0
    property int month: -1
    property date minimumDate: new Date(1, 0, 1)
    property date maximumDate: new Date(275759, 11, 31)
    readonly property date periodStart: new Date(year, month < 0 ? 0 : month, 1, 0, 0, 0, 0)
    // Day 0 of the next month is the last day of this one.
    readonly property date periodEnd: month < 0 ? new Date(year, 11, 31, 23, 59, 59, 999)
                                                : new Date(year, month + 1, 0, 23, 59, 59, 999)
    readonly property bool allowed: periodEnd.getTime() >= minimumDate.getTime()
                                    && periodStart.getTime() <= endOfDay(maximumDate).getTime()
    readonly property alias textItem: label
    readonly property alias mouseAreaItem: area

    signal clicked()

    function dimen(value) { return SizeState.dimen(size, value) }
    function token(name, fallback) { return currentTheme ? currentTheme[name] : fallback }
    function endOfDay(day) {
        return new Date(day.getFullYear(), day.getMonth(), day.getDate(), 23, 59, 59, 999)
    }

    enabled: allowed
    implicitWidth: dimen(72)
    implicitHeight: dimen(32)
    radius: dimen(2)
    color: selected ? token("calendarDateSelectBgColor", "#02AB3C")
         : area.containsMouse ? token("calendarDateRangeBgColor", "#E0E0E0")
         : "transparent"

    Text {
        id: label
        anchors.centerIn: parent
        text: root.text
        opacity: root.enabled ? 1 : 0.4
        color: root.selected ? root.token("calendarDateSelectTextColor", "#FFFFFF")
                             : root.token("calendarDateDefaultTextColor", "#000000")
        font.family: root.token("defaultFontName", "")
        font.pixelSize: root.dimen(14)
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: root.clicked()
    }
}
