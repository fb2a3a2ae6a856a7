import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import QtQuick.Templates 2.15 as T
import hlcomponents 2.0

// The context menu and its entries: sizes, state colours, selection in
// single and multiple mode, check-box entries both ways, submenu arrows, and
// the drop-down buttons that open it.
TestCase {
    name: "HLContextMenu"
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
        id: menuComponent
        HLContextMenu {
            HLContextMenuItem { text: "Open" }
            HLContextMenuItem { text: "Rename"; contentType: HLListViewDelegateContentType.AdditionalText; additionalText: "F2" }
            HLContextMenuItem { text: "Delete"; enabled: false }
            HLContextMenuCheckBoxItem { text: "Show hidden" }
        }
    }
    Component {
        id: nestedComponent
        HLContextMenu {
            HLContextMenuItem { text: "Plain" }
            HLContextMenu { title: "More"; HLContextMenuItem { text: "Inner" } }
        }
    }
    Component {
        id: dropDownComponent
        HLDropDown {
            x: 20
            y: 20
            text: "Actions"
            menu: HLContextMenu {
                HLContextMenuItem { text: "First" }
                HLContextMenuItem { text: "Second" }
            }
        }
    }
    Component {
        id: tDropDownComponent
        HLTDropDown {
            x: 20
            y: 20
            text: "Tools"
            contentType: HLTButtonContentType.TextOnly
            menu: HLContextMenu {
                HLContextMenuItem { text: "First" }
            }
        }
    }

    Component { id: extraItemComponent; HLContextMenuItem {} }

    SignalSpy { id: selectedSpy; signalName: "selected" }
    SignalSpy { id: triggeredSpy; signalName: "triggered" }

    function cleanup() {
        ThemeState.currentTheme = ThemeState.lightBrelquinTheme
    }
    function same(actual, expected, what) {
        verify(Qt.colorEqual(actual, expected), what + ": " + actual + " expected " + expected)
    }
    function openMenu(component, props) {
        var m = createTemporaryObject(component, window.contentItem, props)
        m.popup(window.contentItem, 10, 10)
        tryCompare(m, "opened", true)
        waitForRendering(m.contentItem)
        return m
    }

    function test_geometry() {
        var m = openMenu(menuComponent, {})
        compare(m.count, 4)
        compare(m.width, 200)
        for (var i = 0; i < m.count; ++i) {
            compare(m.itemAt(i).height, 32)
            compare(m.itemAt(i).width, m.availableWidth)
        }
        compare(m.listViewItem.count, 4)
        compare(m.backgroundShadowItem.verticalOffset, 3)
        compare(m.backgroundShadowItem.radius, 12)
        compare(m.backgroundShadowItem.samples, 24)
        verify(m.itemAt(1).additionalTextItem.visible)
        compare(m.itemAt(1).additionalTextItem.text, "F2")
        verify(!m.itemAt(0).additionalTextItem.visible)
    }

    function test_colours_data() {
        return [
            { tag: "default", index: 0, action: "", bg: "contMenuItemBgDefaultColor", text: "contMenuItemTextDefaultColor" },
            { tag: "hovered", index: 0, action: "hover", bg: "contMenuItemBgHoverColor", text: "contMenuItemTextDefaultColor" },
            { tag: "pressed", index: 0, action: "press", bg: "contMenuItemBgPressedColor", text: "contMenuItemTextDefaultColor" },
            { tag: "disabled", index: 2, action: "hover", bg: "contMenuItemBgDefaultColor", text: "contMenuItemTextDisabledColor" },
        ]
    }
    function test_colours(data) {
        var themes = [ThemeState.lightBrelquinTheme, ThemeState.darkBrelquinTheme]
        for (var t = 0; t < themes.length; ++t) {
            ThemeState.currentTheme = themes[t]
            var m = openMenu(menuComponent, {})
            var item = m.itemAt(data.index)
            mouseMove(window.contentItem, window.width - 1, window.height - 1)
            if (data.action === "hover")
                mouseMove(item, 20, item.height / 2)
            if (data.action === "press")
                mousePress(item, 20, item.height / 2)
            same(item.background.color, themes[t][data.bg], "background " + t)
            same(item.textItem.color, themes[t][data.text], "text " + t)
            if (data.action === "press")
                mouseRelease(item, 20, item.height / 2)
            same(m.backgroundItem.color, themes[t].contMenuBgColor, "menu " + t)
            same(m.backgroundItem.border.color, themes[t].contMenuBgBorderColor, "border " + t)
        }
    }

    // A plain menu reports no choice and closes on a click.
    function test_plainMenu() {
        var m = openMenu(menuComponent, {})
        selectedSpy.target = m.itemAt(0)
        selectedSpy.clear()
        triggeredSpy.target = m.itemAt(0)
        triggeredSpy.clear()
        mouseClick(m.itemAt(0))
        compare(triggeredSpy.count, 1)
        compare(selectedSpy.count, 0)
        tryCompare(m, "opened", false)
        compare(m.selectedIndex, -1)
    }

    function test_singleSelection() {
        var m = openMenu(menuComponent, { selectable: true })
        selectedSpy.target = m.itemAt(1)
        selectedSpy.clear()
        mouseClick(m.itemAt(1))
        compare(m.selectedIndex, 1)
        compare(selectedSpy.count, 1)
        compare(selectedSpy.signalArguments[0][0], true)
        tryCompare(m, "opened", false)
        // Opening again puts the current entry on the chosen one.
        m.popup(window.contentItem, 10, 10)
        tryCompare(m, "opened", true)
        compare(m.currentIndex, 1)
        verify(m.itemAt(1).isSelected)
        verify(!m.itemAt(0).isSelected)
        same(m.itemAt(1).background.color, ThemeState.currentTheme.contMenuItemBgSelectedColor, "selected background")
        same(m.itemAt(1).textItem.color, ThemeState.currentTheme.contMenuItemTextSelectedColor, "selected text")
        // Choosing another moves the choice.
        mouseClick(m.itemAt(0))
        compare(m.selectedIndex, 0)
        verify(!m.itemAt(1).isSelected)
    }

    function test_multiSelection() {
        var m = openMenu(menuComponent, { selectable: true, multiselect: true })
        var first = m.itemAt(0)
        selectedSpy.target = first
        selectedSpy.clear()
        mouseClick(first)
        verify(first.isSelected)
        compare(selectedSpy.signalArguments[0][0], true)
        m.popup(window.contentItem, 10, 10)
        tryCompare(m, "opened", true)
        // Several entries carry the mark; none takes the selected background.
        verify(first.checkedIconItem.visible)
        compare(first.checkedIconItem.name, "base-actions_agree")
        verify(!m.itemAt(1).checkedIconItem.visible)
        same(first.background.color, ThemeState.currentTheme.contMenuItemBgDefaultColor, "multiselect background")
        mouseClick(m.itemAt(1))
        verify(first.isSelected && m.itemAt(1).isSelected)
        m.popup(window.contentItem, 10, 10)
        tryCompare(m, "opened", true)
        mouseClick(first)
        verify(!first.isSelected)
        compare(selectedSpy.signalArguments[1][0], false)
    }

    function test_checkBoxItem_data() {
        return [
            { tag: "two states", tristate: false, states: [Qt.Checked, Qt.Unchecked] },
            { tag: "three states", tristate: true, states: [Qt.PartiallyChecked, Qt.Checked, Qt.Unchecked] },
        ]
    }
    function test_checkBoxItem(data) {
        var m = openMenu(menuComponent, {})
        var item = m.itemAt(3)
        item.tristate = data.tristate
        for (var i = 0; i < data.states.length; ++i) {
            if (!m.opened) {
                m.popup(window.contentItem, 10, 10)
                tryCompare(m, "opened", true)
            }
            // A click on the entry beside its box.
            mouseClick(item, item.width - 10, item.height / 2)
            compare(item.checkState, data.states[i])
            compare(item.checked, data.states[i] === Qt.Checked)
            compare(item.delegateItem.checkState, data.states[i])
        }
    }

    // The entry's checked state and its box follow each other both ways.
    function test_checkBoxBothWays() {
        var m = openMenu(menuComponent, {})
        var item = m.itemAt(3)
        item.checked = true
        compare(item.checkState, Qt.Checked)
        verify(item.delegateItem.checked)
        mouseClick(item.delegateItem, 4, item.delegateItem.height / 2)
        verify(!item.delegateItem.checked)
        verify(!item.checked)
        compare(item.checkState, Qt.Unchecked)
    }

    function test_submenuArrow() {
        var m = openMenu(nestedComponent, {})
        verify(!m.itemAt(0).nestedIconContainer.visible)
        var sub = m.itemAt(1)
        verify(sub.nestedIconContainer.visible)
        compare(sub.nestedIcon.name, "menu_right-arrow")
    }

    // The list scrolls inside a menu taller than the window.
    function test_scrolls() {
        var m = createTemporaryObject(menuComponent, window.contentItem)
        for (var i = 0; i < 30; ++i)
            m.addItem(extraItemComponent.createObject(window.contentItem, { text: "Extra " + i }))
        compare(m.count, 34)
        m.popup(window.contentItem, 10, 10)
        tryCompare(m, "opened", true)
        tryVerify(function() { return m.listViewItem.contentHeight > window.height })
        verify(m.height <= window.height)
        verify(m.listViewItem.interactive)
    }

    function test_dropDown_data() {
        return [
            { tag: "button", component: dropDownComponent },
            { tag: "toolbar button", component: tDropDownComponent },
        ]
    }
    function test_dropDown(data) {
        var d = createTemporaryObject(data.component, window.contentItem)
        waitForRendering(d)
        var m = d.menu
        compare(d.dropDownIndicatorItem.name, "textinput_arrow-down")
        mouseClick(d)
        tryCompare(m, "opened", true)
        compare(d.dropDownIndicatorItem.name, "textinput_arrow-up")
        // The menu takes the button's placement, width and size (a popup
        // reports its place only while open).
        compare(m.parent, d)
        compare(m.y, d.height)
        compare(m.x, 0)
        compare(m.width, d.width)
        compare(m.closePolicy, T.Popup.CloseOnPressOutsideParent | T.Popup.CloseOnEscape)
        // A second click on the button closes it.
        mouseClick(d)
        tryCompare(m, "opened", false)
        compare(d.dropDownIndicatorItem.name, "textinput_arrow-down")
        // Placement changes reach the menu.
        d.menuX = 7
        d.menuWidth = 260
        d.size = SizeTypes.Large
        compare(m.width, 260)
        compare(m.size, SizeTypes.Large)
        // Escape closes it.
        mouseClick(d)
        tryCompare(m, "opened", true)
        compare(m.x, 7)
        keyClick(Qt.Key_Escape)
        tryCompare(m, "opened", false)
        // The arrow sits after the text, inside the padding.
        verify(d.dropDownIndicatorItem.mapToItem(d, 0, 0).x >= d.dropDownTextItem.mapToItem(d, d.dropDownTextItem.width, 0).x)
        verify(d.dropDownIndicatorItem.mapToItem(d, d.dropDownIndicatorItem.width, 0).x <= d.width - 8 + 0.5)
    }

    function test_dropDownIconRight() {
        var d = createTemporaryObject(dropDownComponent, window.contentItem, { contentType: HLButtonContentType.IconRight })
        d.iconItem.name = "base-actions_close"
        waitForRendering(d)
        verify(!d.iconBaseItem.visible)
        var left = createTemporaryObject(dropDownComponent, window.contentItem, { contentType: HLButtonContentType.IconLeft })
        left.iconItem.name = "base-actions_close"
        verify(left.iconBaseItem.visible)
    }
}
