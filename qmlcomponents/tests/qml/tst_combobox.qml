import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import hlcomponents 2.0

// The combo box: the current row's roles, indexOfValue, multiple selection
// and its badges, sections, and the popup's marks.
TestCase {
    name: "HLComboBox"
    when: windowShown

    Window {
        id: window
        width: 500
        height: 500
        visible: true
    }

    // Keys and focus reach the window only while it is active.
    function initTestCase() {
        window.requestActivate()
        tryCompare(window, "active", true)
    }

    Component {
        id: rowsComponent
        ListModel {
            ListElement { text: "Moscow"; value: "1"; icon: "flag"; section: "Europe" }
            ListElement { text: "Kazan"; value: "2"; disabled: true; section: "Europe" }
            ListElement { text: "Omsk"; value: "3"; section: "Asia" }
            ListElement { text: "Tomsk"; value: "4"; section: "Asia" }
        }
    }
    Component {
        id: comboComponent
        HLComboBox { textRole: "text" }
    }

    SignalSpy { id: spy }

    function make(props) {
        var c = createTemporaryObject(comboComponent, window.contentItem, props)
        waitForRendering(c)
        return c
    }
    function rows() { return createTemporaryObject(rowsComponent, this) }

    function test_currentIndexStart_data() {
        return [
            { tag: "rows", model: "rows", expected: 0 },
            { tag: "empty list model", model: "empty", expected: -1 },
            { tag: "no model", model: "none", expected: -1 },
            { tag: "empty array", model: "array", expected: -1 },
        ]
    }
    function test_currentIndexStart(data) {
        var props = {}
        if (data.model === "rows") props.model = rows()
        if (data.model === "empty") props.model = createTemporaryQmlObject("import QtQuick 2.15; ListModel {}", this)
        if (data.model === "array") props.model = []
        var c = make(props)
        compare(c.currentIndex, data.expected)
        compare(c.currentValue, data.model === "rows" ? "1" : "")
    }

    function test_indexOfValue_data() {
        return [
            { tag: "string", value: "3", expected: 2 },
            { tag: "loose number", value: 4, expected: 3 },
            { tag: "absent", value: "9", expected: -1 },
            { tag: "undefined", value: undefined, expected: -1 },
        ]
    }
    function test_indexOfValue(data) {
        var c = make({ model: rows() })
        compare(c.indexOfValue(data.value), data.expected)
    }

    function test_currentRowRoles_data() {
        return [
            { tag: "first", row: 0, value: "1", icon: "flag", section: "Europe", disabled: false },
            { tag: "disabled role", row: 1, value: "2", icon: "", section: "Europe", disabled: true },
            { tag: "neither role", row: 3, value: "4", icon: "", section: "Asia", disabled: false },
            { tag: "no row", row: -1, value: "", icon: "", section: "", disabled: false },
        ]
    }
    function test_currentRowRoles(data) {
        var c = make({ model: rows() })
        c.currentIndex = data.row
        compare(c.currentValue, data.value)
        compare(c.currentIcon, data.icon)
        compare(c.currentSection, data.section)
        compare(c.currentDisabled, data.disabled)
    }

    // A model that names only the enabled role: its negation decides.
    function test_enabledRole() {
        var c = make({ model: createTemporaryQmlObject("import QtQuick 2.15; ListModel {"
            + " ListElement { text: \"a\"; enabled: true } ListElement { text: \"b\"; enabled: false } }", this) })
        compare(c.currentDisabled, false)
        c.currentIndex = 1
        compare(c.currentDisabled, true)
        verify(!c.rowDisabled(0))
        verify(c.rowDisabled(1))
    }

    function test_arrayModelClearsRoles() {
        var c = make({ model: ["a", "b"], textRole: "" })
        compare(c.currentIndex, 0)
        compare(c.currentText, "a")
        compare(c.currentValue, "")
        compare(c.indexOfValue("a"), -1)
    }

    // Badges follow the order of selection, not the order of rows; a
    // badge's close button deselects its row.
    function test_multiselectOrder() {
        var c = make({ model: rows(), multiselect: true })
        c.selection.select(3)
        c.selection.select(0)
        c.selection.select(2)
        c.selection.select(0)
        c.selection.select(7)
        c.selection.select(-1)
        compare(c.selection.count, 3)
        compare(c.selection.selection(), [3, 0, 2])
        compare(c.selectedEntries.map(function(e) { return e.text }), ["Tomsk", "Moscow", "Omsk"])
        compare(c.selectedEntries.map(function(e) { return e.index }), [3, 0, 2])
        waitForRendering(c)
        var badgeRow = c.badgesItem.children
        compare(badgeRow[0].text, "Tomsk")
        compare(badgeRow[1].text, "Moscow")
        compare(badgeRow[0].type, HLBadgeType.Accent)
        verify(badgeRow[0].interactive)
        mouseClick(badgeRow[1].interactiveButton)
        compare(c.selection.selection(), [3, 2])
        verify(c.selection.contains(2))
        verify(!c.selection.contains(0))
        var seen = []
        c.selection.forEach(function(row) { seen.push(row) })
        compare(seen, [3, 2])
        c.selection.clear()
        compare(c.selectedEntries.length, 0)
        verify(c.placeholderTextItem.visible)
    }

    function test_multiselectArrayTexts() {
        var c = make({ model: ["red", "green", "blue"], textRole: "", multiselect: true })
        c.selection.select(2)
        c.selection.select(1)
        compare(c.selectedEntries, [{ text: "blue", index: 2 }, { text: "green", index: 1 }])
    }

    // Picking rows in the open list: chosen rows collapse and the list stays
    // open; a section whose rows are all chosen loses its header.
    function test_multiselectPopup() {
        var c = make({ model: rows(), multiselect: true })
        mouseClick(c)
        tryCompare(c.popupItem, "opened", true)
        var list = c.listViewItem
        waitForRendering(list)
        compare(c.indicatorItem.name, ThemeState.currentTheme.cmbBoxIndicatorUpIconName)
        verify(c.sectionHasVisibleRow("Asia"))
        var omsk = list.itemAtIndex(2)
        mouseClick(omsk)
        verify(c.selection.contains(2))
        compare(omsk.height, 0)
        verify(c.popupItem.opened)
        c.selection.select(3)
        verify(!c.sectionHasVisibleRow("Asia"))
        verify(c.sectionHasVisibleRow("Europe"))
        c.popupItem.close()
        tryCompare(c.popupItem, "visible", false)
        compare(c.indicatorItem.name, ThemeState.currentTheme.cmbBoxIndicatorDownIconName)
    }

    function test_singleSelectPopup() {
        var c = make({ model: rows() })
        mouseClick(c)
        tryCompare(c.popupItem, "opened", true)
        var list = c.listViewItem
        waitForRendering(list)
        var first = list.itemAtIndex(0)
        compare(first.height, 32)
        // The current row carries the selection mark.
        var mark = first.background.children[0]
        verify(mark.visible)
        compare(mark.width, 4)
        verify(Qt.colorEqual(mark.color, ThemeState.currentTheme.cmbBoxSelection))
        mouseClick(list.itemAtIndex(3))
        tryCompare(c.popupItem, "visible", false)
        compare(c.currentIndex, 3)
        compare(c.currentValue, "4")
    }

    function test_messagesAndClear() {
        var c = make({ model: rows(), isError: true, errorMessage: "Pick one", clearButtonVisible: true })
        verify(c.errorTextItem.visible)
        compare(c.implicitHeight, c.onlyItemHeight + 4 + c.errorTextItem.implicitHeight)
        spy.target = c
        spy.signalName = "clearButtonPressed"
        spy.clear()
        verify(c.clearButtonItem.visible)
        mouseClick(c.clearButtonItem)
        compare(spy.count, 1)
    }

    function test_escapeLetsGo() {
        var c = make({ model: rows() })
        c.comboBoxItem.forceActiveFocus()
        keyClick(Qt.Key_Escape)
        verify(!c.comboBoxItem.activeFocus)
    }
}
