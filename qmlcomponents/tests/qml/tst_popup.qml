import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Templates 2.15 as T
import QtTest 1.15
import hlcomponents 2.0

// The dialog: its three areas by type, the footer buttons that only report
// clicks, modality and centring, and the colours of both themes.
TestCase {
    name: "HLPopup"
    when: windowShown

    Window {
        id: window
        width: 800
        height: 600
        visible: true
    }

    function initTestCase() {
        window.requestActivate()
        tryCompare(window, "active", true)
    }

    Component {
        id: popupComponent
        HLPopup { headerText: "Delete the profile?"; contentText: "The profile and its keys are removed." }
    }
    Component {
        id: customComponent
        HLPopup {
            headerType: HLPopupHeaderType.Custom
            contentType: HLPopupContentType.Custom
            footerType: HLPopupFooterType.Custom
            customHeader: Rectangle { objectName: "head"; implicitWidth: 100; height: 30 }
            customContentItem: Rectangle { objectName: "body"; implicitWidth: 200; implicitHeight: 150 }
            customFooter: Rectangle { objectName: "foot"; implicitWidth: 100; height: 50 }
        }
    }

    SignalSpy { id: firstSpy; signalName: "firstButtonClicked" }
    SignalSpy { id: secondSpy; signalName: "secondButtonClicked" }

    function cleanup() {
        ThemeState.currentTheme = ThemeState.lightBrelquinTheme
    }
    function same(actual, expected, what) {
        verify(Qt.colorEqual(actual, expected), what + ": " + actual + " expected " + expected)
    }
    function show(component, props) {
        var p = createTemporaryObject(component, window.contentItem, props)
        p.open()
        tryCompare(p, "opened", true)
        waitForRendering(p.contentItem)
        return p
    }

    function test_defaults() {
        var p = show(popupComponent, {})
        verify(p.modal)
        compare(p.closePolicy, T.Popup.NoAutoClose)
        compare(p.padding, 0)
        compare(p.firstButtonText, qsTranslate("HLPopup", "First button"))
        compare(p.secondButtonText, qsTranslate("HLPopup", "Second button"))
        compare(p.firstButtonItem.type, HLButtonType.Accent)
        compare(p.secondButtonItem.type, HLButtonType.Regular)
        compare(p.headerTextItem.type, HLTextType.Heading)
        compare(p.contentTextItem.type, HLTextType.Default)
        compare(p.headerTextItem.text, "Delete the profile?")
        compare(p.headerTextItem.elide, Text.ElideRight)
        compare(p.contentTextItem.wrapMode, Text.WordWrap)
        // Sizes from the tokens: header 22 + 40, content 14 + 80 + 14, footer 64, width 470.
        compare(p.width, 470)
        compare(p.headerItem.height, 62)
        compare(p.contentAreaItem.height, 108)
        compare(p.footerItem.height, 64)
        compare(p.height, 62 + 108 + 64)
        compare(p.headerTextItem.x, 16)
        compare(p.contentTextItem.y, 14)
        // Centred in the window.
        compare(p.x, Math.round((window.width - p.width) / 2))
        compare(p.y, Math.round((window.height - p.height) / 2))
        // One button fills the footer.
        verify(p.firstButtonItem.visible)
        verify(!p.secondButtonItem.visible)
        compare(p.firstButtonItem.width, p.footerItem.width)
        compare(p.firstButtonItem.height, 64)
    }

    // Two buttons split the footer, first on the left; a click on either
    // reports it and leaves the dialog open.
    function test_twoButtons() {
        var p = show(popupComponent, { footerType: HLPopupFooterType.TwoButton })
        var first = p.firstButtonItem
        var second = p.secondButtonItem
        compare(first.text, qsTranslate("HLPopup", "First button"))
        compare(second.text, qsTranslate("HLPopup", "Second button"))
        compare(first.width, p.footerItem.width / 2)
        compare(second.width, p.footerItem.width / 2)
        verify(first.mapToItem(p.footerItem, 0, 0).x < second.mapToItem(p.footerItem, 0, 0).x)
        compare(second.mapToItem(p.footerItem, 0, 0).x, p.footerItem.width / 2)
        firstSpy.target = p
        secondSpy.target = p
        firstSpy.clear()
        secondSpy.clear()
        mouseClick(first)
        compare(firstSpy.count, 1)
        verify(p.opened)
        mouseClick(second)
        compare(secondSpy.count, 1)
        compare(firstSpy.count, 1)
        verify(p.opened)
        // Neither Escape nor a press outside closes it.
        keyClick(Qt.Key_Escape)
        mouseClick(window.contentItem, 5, 5)
        verify(p.opened)
        verify(p.visible)
    }

    function test_disabledButton() {
        var p = show(popupComponent, { footerType: HLPopupFooterType.TwoButton, secondButtonEnabled: false,
                                       firstButtonText: "Delete", firstButtonType: HLButtonType.Warning })
        secondSpy.target = p
        secondSpy.clear()
        mouseClick(p.secondButtonItem)
        compare(secondSpy.count, 0)
        compare(p.firstButtonItem.text, "Delete")
        compare(p.firstButtonItem.type, HLButtonType.Warning)
    }

    function test_areasByType_data() {
        return [
            { tag: "header disabled", props: { headerType: HLPopupHeaderType.Disabled }, header: false, footer: true },
            { tag: "footer disabled", props: { footerType: HLPopupFooterType.Disabled }, header: true, footer: false },
            { tag: "both disabled", props: { headerType: HLPopupHeaderType.Disabled, footerType: HLPopupFooterType.Disabled }, header: false, footer: false },
        ]
    }
    function test_areasByType(data) {
        var p = show(popupComponent, data.props)
        compare(p.headerItem.visible, data.header)
        compare(p.footerItem.visible, data.footer)
        compare(p.height, (data.header ? 62 : 0) + 108 + (data.footer ? 64 : 0))
    }

    function test_customAreas() {
        var p = show(customComponent, {})
        verify(!p.headerTextItem.visible)
        verify(!p.contentTextItem.visible)
        verify(!p.firstButtonItem.visible && !p.secondButtonItem.visible)
        compare(p.customHeader.parent.parent, p.headerItem)
        verify(p.customHeader.visible)
        compare(p.headerItem.height, 22 + 30)
        compare(p.contentAreaItem.height, 14 + 150 + 14)
        compare(p.footerItem.height, 50)
        compare(p.customFooter.parent.parent, p.footerItem)
        compare(p.customContentItem.mapToItem(p.contentAreaItem, 0, 0).x, 16)
    }

    // A custom part wider than the dialog's standard width widens the whole
    // dialog: every area and the background take the widest part's width.
    function test_wideCustomPartWidensTheDialog_data() {
        return [
            { tag: "header", props: { headerType: HLPopupHeaderType.Custom, customHeader: wideComponent.createObject(null) }, width: 700 + 32 },
            { tag: "content", props: { contentType: HLPopupContentType.Custom, customContentItem: wideComponent.createObject(null) }, width: 700 + 32 },
            { tag: "footer", props: { footerType: HLPopupFooterType.Custom, customFooter: wideComponent.createObject(null) }, width: 700 },
        ]
    }
    Component { id: wideComponent; Rectangle { implicitWidth: 700; implicitHeight: 40; height: 40 } }
    function test_wideCustomPartWidensTheDialog(data) {
        var p = show(popupComponent, data.props)
        compare(p.width, data.width)
        compare(p.background.width, data.width)
        compare(p.headerItem.width, data.width)
        compare(p.contentAreaItem.width, data.width)
        compare(p.footerItem.width, data.width)
        data.props[Object.keys(data.props)[1]].destroy()
    }

    function test_longContentGrows() {
        var text = ""
        for (var i = 0; i < 40; ++i)
            text += "A long explanation of what happens next. "
        var p = show(popupComponent, { contentText: text })
        verify(p.contentTextItem.lineCount > 3)
        compare(p.contentAreaItem.implicitHeight, 28 + p.contentTextItem.implicitHeight)
    }

    function test_colours() {
        var themes = [ThemeState.lightBrelquinTheme, ThemeState.darkBrelquinTheme]
        for (var i = 0; i < themes.length; ++i) {
            ThemeState.currentTheme = themes[i]
            var p = show(popupComponent, {})
            same(p.background.color, themes[i].defaultWindowColor, "background " + i)
            same(p.headerItem.color, themes[i].popupBgColor, "header " + i)
            same(p.contentAreaItem.color, themes[i].popupBgColor, "content " + i)
            same(p.footerItem.color, themes[i].popupBgColor, "footer " + i)
        }
    }
}
