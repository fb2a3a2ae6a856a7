import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import hlcomponents 2.0

// Tool bar, tool separator and pane: sizes and colours from the tokens in
// both themes.
TestCase {
    name: "HLBars"
    when: windowShown

    Window {
        id: window
        width: 600
        height: 300
        visible: true
    }

    Component {
        id: barComponent
        HLToolBar {
            width: 400
            Row {
                HLTButton { text: "Add" }
                HLToolSeparator { id: sep }
                HLTButton { text: "Remove" }
            }
        }
    }
    Component { id: separatorComponent; HLToolSeparator {} }
    Component { id: paneComponent; HLPane { Rectangle { implicitWidth: 100; implicitHeight: 50 } } }

    function cleanup() {
        ThemeState.currentTheme = ThemeState.lightBrelquinTheme
    }
    function same(actual, expected, what) {
        verify(Qt.colorEqual(actual, expected), what + ": " + actual + " expected " + expected)
    }

    function test_toolBar_data() {
        return [
            { tag: "no border", border: false },
            { tag: "bottom border", border: true },
        ]
    }
    function test_toolBar(data) {
        var themes = [ThemeState.lightBrelquinTheme, ThemeState.darkBrelquinTheme]
        for (var i = 0; i < themes.length; ++i) {
            ThemeState.currentTheme = themes[i]
            var bar = createTemporaryObject(barComponent, window.contentItem, { bottomBorder: data.border })
            compare(bar.height, 48)
            same(bar.backgroundItem.color, themes[i].toolbarBgColor, "background " + i)
            compare(bar.bottomBorderItem.visible, data.border)
            compare(bar.bottomBorderItem.height, 1)
            compare(bar.bottomBorderItem.y, bar.height - 1)
            same(bar.bottomBorderItem.color, themes[i].toolbarBorderColor, "border " + i)
        }
    }

    function test_separator_data() {
        return [
            { tag: "vertical", orientation: Qt.Vertical, lineW: 1, lineH: 30, w: 13, h: 34 },
            { tag: "horizontal", orientation: Qt.Horizontal, lineW: 30, lineH: 1, w: 42, h: 5 },
        ]
    }
    function test_separator(data) {
        var themes = [ThemeState.lightBrelquinTheme, ThemeState.darkBrelquinTheme]
        for (var i = 0; i < themes.length; ++i) {
            ThemeState.currentTheme = themes[i]
            var s = createTemporaryObject(separatorComponent, window.contentItem, { orientation: data.orientation })
            compare(s.lineItem.width, data.lineW)
            compare(s.lineItem.height, data.lineH)
            compare(s.implicitWidth, data.w)
            compare(s.implicitHeight, data.h)
            same(s.lineItem.color, themes[i].toolSeparatorColor, "line " + i)
        }
        var own = createTemporaryObject(separatorComponent, window.contentItem, { color: "#DA1E28" })
        same(own.lineItem.color, "#DA1E28", "own colour")
    }

    function test_pane() {
        var themes = [ThemeState.lightBrelquinTheme, ThemeState.darkBrelquinTheme]
        for (var i = 0; i < themes.length; ++i) {
            ThemeState.currentTheme = themes[i]
            var p = createTemporaryObject(paneComponent, window.contentItem)
            compare(p.padding, 16)
            compare(p.implicitWidth, 132)
            compare(p.implicitHeight, 82)
            same(p.background.color, themes[i].defaultWindowColor, "background " + i)
        }
    }
}
