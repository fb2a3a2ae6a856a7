import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import hlcomponents 2.0

// The tab bar and its tabs: widths, the arrows that appear only when two or
// more tabs overflow, the shadows, and the tabs' own buttons and marks.
TestCase {
    name: "HLTabs"
    when: windowShown

    Window {
        id: window
        width: 800
        height: 200
        visible: true
    }

    // Keys and focus reach the window only while it is active.
    function initTestCase() {
        window.requestActivate()
        tryCompare(window, "active", true)
    }

    Component {
        id: barComponent
        HLTabBar {}
    }
    Component {
        id: tabComponent
        HLTabButton {}
    }

    SignalSpy { id: spy }

    function makeBar(width, tabs, props) {
        var bar = createTemporaryObject(barComponent, window.contentItem, props || {})
        bar.width = width
        for (var i = 0; i < tabs; ++i)
            bar.addItem(tabComponent.createObject(bar, { text: "Tab " + i }))
        waitForRendering(bar)
        return bar
    }

    function test_arrows_data() {
        return [
            { tag: "fits", width: 700, tabs: 3, arrows: false },
            { tag: "overflows", width: 400, tabs: 4, arrows: true },
            { tag: "one wide tab", width: 100, tabs: 1, arrows: false },
            { tag: "two tabs overflow", width: 250, tabs: 2, arrows: true },
            { tag: "no tabs", width: 100, tabs: 0, arrows: false },
        ]
    }
    function test_arrows(data) {
        var bar = makeBar(data.width, data.tabs)
        compare(bar.incrementButton.visible, data.arrows)
        compare(bar.decrementButton.visible, data.arrows)
        if (data.arrows) {
            compare(bar.incrementButtonIconItem.name, "tabs_long-arrow-right")
            compare(bar.decrementButtonIconItem.name, "tabs_long-arrow-left")
        }
    }

    function test_noArrowsWithoutTheFlag() {
        var bar = makeBar(300, 4, { contentType: HLTabBarContentType.NoAdditionalContent })
        verify(bar.overflowing)
        verify(!bar.incrementButton.visible)
    }

    function test_widths_data() {
        return [
            { tag: "equal shares", fill: true, width: 604, tabs: 3, expected: 200 },
            { tag: "never under the minimum", fill: true, width: 300, tabs: 3, expected: 150 },
        ]
    }
    function test_widths(data) {
        var bar = makeBar(data.width, data.tabs, { tabFillWidth: data.fill })
        for (var i = 0; i < data.tabs; ++i)
            fuzzyCompare(bar.itemAt(i).width, data.expected, 0.01)
        compare(bar.height, 40)
        compare(bar.spacing, 2)
    }

    function test_ownWidths() {
        var bar = makeBar(700, 2, { tabFillWidth: false })
        compare(bar.itemAt(0).width, bar.itemAt(0).implicitWidth)
        // A width change recomputes.
        bar.tabFillWidth = true
        bar.width = 402
        compare(bar.itemAt(0).width, 200)
    }

    // The arrows step through the tabs and the view follows; the shadows
    // show which edge hides tabs.
    function test_stepping() {
        var bar = makeBar(400, 5)
        verify(bar.incrementButton.visible)
        verify(!bar.leftShadowItem.visible)
        verify(bar.rightShadowItem.visible)
        compare(bar.leftShadowItem.width, 6)
        verify(!bar.decrementButton.enabled)
        for (var i = 0; i < 4; ++i)
            mouseClick(bar.incrementButton)
        compare(bar.currentIndex, 4)
        verify(!bar.incrementButton.enabled)
        var list = bar.listViewItem
        var last = bar.itemAt(4)
        tryVerify(function() { return last.x + last.width <= list.contentX + list.width + 0.5 })
        verify(bar.leftShadowItem.visible)
        verify(!bar.rightShadowItem.visible)
        mouseClick(bar.decrementButton)
        compare(bar.currentIndex, 3)
    }

    function test_additionalButtons() {
        var bar = makeBar(700, 2, { contentType: HLTabBarContentType.FirstAdditionalButton | HLTabBarContentType.ThirdAdditionalButton })
        spy.target = bar
        spy.signalName = "thirdAdditionalButtonClicked"
        spy.clear()
        verify(bar.firstAdditionalButtonIconItem.parent.parent.visible)
        verify(!bar.secondAdditionalButtonIconItem.parent.parent.visible)
        mouseClick(bar.thirdAdditionalButtonIconItem.parent.parent)
        compare(spy.count, 1)
    }

    function test_tabButton() {
        var tab = createTemporaryObject(tabComponent, window.contentItem,
                                        { text: "Logs", additionalButtons: HLTabButtonAdditionalButtons.CloseButton, checkable: true })
        waitForRendering(tab)
        verify(!tab.checkedLineItem.visible)
        tab.checked = true
        verify(tab.checkedLineItem.visible)
        compare(tab.checkedLineItem.height, 2)
        verify(Qt.colorEqual(tab.checkedLineItem.color, ThemeState.currentTheme.tabBtnCheckedAccent))
        compare(tab.closeButtonIcon.name, "base-actions_close")
        spy.target = null
        spy.signalName = "closeButtonClicked"
        spy.target = tab
        spy.clear()
        mouseClick(tab.closeButtonItem)
        compare(spy.count, 1)
        tab.contentType = HLTabButtonContentType.IconOnly
        verify(!tab.textItem.visible)
        tab.enabled = false
        verify(Qt.colorEqual(tab.textItemColor, ThemeState.currentTheme.tabBtnDisabledText))
    }
}
