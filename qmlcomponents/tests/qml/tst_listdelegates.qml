import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import hlcomponents 2.0

// The list rows: the current mark, the text row's optional parts, and rows
// whose control answers a click anywhere on the row.
TestCase {
    name: "HLListViewDelegates"
    when: windowShown

    Window {
        id: window
        width: 400
        height: 400
        visible: true
    }

    Component {
        id: listComponent
        ListView {
            width: 300
            height: 200
            model: 3
            delegate: HLListViewTextDelegate { width: 300; text: "row " + index }
        }
    }
    function test_currentRowIsMarked() {
        var list = createTemporaryObject(listComponent, window.contentItem)
        waitForRendering(list)
        list.currentIndex = 1
        mouseMove(window.contentItem, window.width - 1, window.height - 1)
        var rows = [list.itemAtIndex(0), list.itemAtIndex(1)]
        verify(!rows[0].currentMarkItem.visible)
        verify(rows[1].currentMarkItem.visible)
        compare(rows[1].currentMarkItem.width, 4)
        verify(Qt.colorEqual(rows[1].backgroundItem.color, ThemeState.currentTheme.listDelBgCurrentColor))
        verify(Qt.colorEqual(rows[0].backgroundItem.color, ThemeState.currentTheme.listDelBgDefaultColor))
    }

    Component { id: textComponent; HLListViewTextDelegate { width: 300; text: "Main" } }
    function test_textParts_data() {
        return [
            { tag: "plain", content: HLListViewDelegateContentType.NoAdditionalContent, icon: false, extra: false },
            { tag: "icon", content: HLListViewDelegateContentType.Icon, icon: true, extra: false },
            { tag: "additional text", content: HLListViewDelegateContentType.AdditionalText, icon: false, extra: true },
            { tag: "both", content: HLListViewDelegateContentType.Icon | HLListViewDelegateContentType.AdditionalText, icon: true, extra: true },
        ]
    }
    function test_textParts(data) {
        var d = createTemporaryObject(textComponent, window.contentItem, { contentType: data.content, additionalText: "second" })
        compare(d.iconShown, data.icon)
        compare(d.additionalTextItem.visible, data.extra)
        compare(d.additionalTextItem.font.pixelSize, 10)
        compare(d.textItem.text, "Main")
    }
    function test_clickSignal() {
        var d = createTemporaryObject(textComponent, window.contentItem)
        var spy = createTemporaryObject(spyComponent, window, { target: d, signalName: "clicked" })
        mouseClick(d)
        compare(spy.count, 1)
        verify(!d.pressed)
    }
    Component { id: spyComponent; SignalSpy {} }

    Component { id: checkComponent; HLListViewCheckBoxDelegate { width: 300; text: "Option" } }
    Component { id: switchComponent; HLListViewSwitchDelegate { width: 300; text: "Option" } }
    function test_rowClickTogglesItsControl_data() {
        return [
            { tag: "check box", component: checkComponent, control: "checkBoxItem" },
            { tag: "switch", component: switchComponent, control: "switchItem" },
        ]
    }
    function test_rowClickTogglesItsControl(data) {
        var d = createTemporaryObject(data.component, window.contentItem)
        waitForRendering(d)
        compare(d.checked, false)
        // Beside the control, on the row.
        mouseClick(d, d.width / 2 + 40, d.height / 2)
        compare(d.checked, true)
        compare(d[data.control].checked, true)
        mouseClick(d, d.width / 2 + 40, d.height / 2)
        compare(d.checked, false)
    }

    function test_radioRow() {
        var component = Qt.createComponent("qrc:/components2/HLListViewRadioButtonDelegate.qml")
        // Built on the kit's radio button, which may not be here yet.
        if (component.status !== Component.Ready)
            skip("the kit's radio button is not built")
        var d = createTemporaryObject(component, window.contentItem, { width: 300, text: "One" })
        mouseClick(d, d.width - 10, d.height / 2)
        compare(d.checked, true)
        mouseClick(d, d.width - 10, d.height / 2)
        compare(d.checked, true)
    }

    Component { id: actionComponent; HLListViewActionDelegate { width: 300; text: "Entry" } }
    function test_actionButtons_data() {
        return [
            { tag: "first only", content: HLListViewDelegateContentType.FirstActionButton, shown: [true, false, false] },
            { tag: "all three", content: HLListViewDelegateContentType.FirstActionButton | HLListViewDelegateContentType.SecondActionButton
                                         | HLListViewDelegateContentType.ThirdActionButton, shown: [true, true, true] },
            { tag: "second and third", content: HLListViewDelegateContentType.SecondActionButton | HLListViewDelegateContentType.ThirdActionButton,
              shown: [false, true, true] },
        ]
    }
    function test_actionButtons(data) {
        var d = createTemporaryObject(actionComponent, window.contentItem, { contentType: data.content })
        waitForRendering(d)
        var buttons = [d.firstActionButtonItem, d.secondActionButtonItem, d.thirdActionButtonItem]
        var signals = ["firstActionButtonClicked", "secondActionButtonClicked", "thirdActionButtonClicked"]
        for (var i = 0; i < 3; ++i) {
            compare(buttons[i].visible, data.shown[i])
            if (!data.shown[i])
                continue
            var spy = createTemporaryObject(spyComponent, window, { target: d, signalName: signals[i] })
            var rowSpy = createTemporaryObject(spyComponent, window, { target: d, signalName: "clicked" })
            mouseClick(buttons[i])
            compare(spy.count, 1)
            compare(rowSpy.count, 0)
        }
    }
}
