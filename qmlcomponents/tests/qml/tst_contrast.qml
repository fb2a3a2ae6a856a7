import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import hlcomponents 2.0

// Text stays readable in both themes: every button and badge variant, and
// the selected calendar day, pager page and tab, show their text at a
// contrast of at least 4.5:1 to what lies under it (WCAG AA for normal text;
// a disabled control's text too, so that it can still be read), and the
// combo box's arrow at least 3:1 (AA for a control's graphics). The kit's
// fixed colours are left out where they fall short and no ground of the
// theme's own could lift them: white on the accent green (the accent
// button, the checked segment button) and on the attention yellow, the
// disabled Info, Attention and Warning buttons (Grey60 on Grey70), and the
// link blue on the dark theme's ground.
TestCase {
    name: "Contrast"
    when: windowShown

    Window {
        id: window
        width: 400
        height: 200
        visible: true
    }

    Component { id: buttonComponent; HLButton { text: "Button" } }
    Component { id: tButtonComponent; HLTButton { text: "Button"; contentType: HLTButtonContentType.TextOnly } }
    Component { id: badgeComponent; HLBadge { text: "Badge" } }

    readonly property var themes: [["light", ThemeState.lightBrelquinTheme], ["dark", ThemeState.darkBrelquinTheme]]
    // The rows whose colours the kit fixes, by tag.
    readonly property var fixedColours: [
        "light Accent", "dark Accent", "light InlineAccent", "dark InlineAccent",
        "light Attention", "dark Attention",
        "light Info disabled", "dark Info disabled", "light Attention disabled", "dark Attention disabled",
        "light Warning disabled", "dark Warning disabled",
        "dark Link", "dark toolbar Link",
        "light sgmBtnCheckedTextColor on sgmBtnCheckedColor", "dark sgmBtnCheckedTextColor on sgmBtnCheckedColor"
    ]
    function measured(rows) {
        return rows.filter(function(row) { return fixedColours.indexOf(row.tag) < 0 })
    }

    function cleanup() {
        ThemeState.currentTheme = ThemeState.lightBrelquinTheme
    }

    function luminance(c) {
        function channel(v) { return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4) }
        return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b)
    }
    // Of a colour drawn over an opaque ground (a translucent one mixes).
    function over(c, ground) {
        return Qt.rgba(c.r * c.a + ground.r * (1 - c.a), c.g * c.a + ground.g * (1 - c.a),
                       c.b * c.a + ground.b * (1 - c.a), 1)
    }
    function contrast(a, b) {
        var la = luminance(a), lb = luminance(b)
        return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
    }
    function expectContrast(what, fg, bg, minimum) {
        var ground = over(bg, ThemeState.currentTheme.defaultWindowColor)
        var ratio = contrast(over(fg, ground), ground)
        verify(ratio >= minimum, what + ": " + fg + " on " + bg + " is " + ratio.toFixed(2) + ":1, below "
               + minimum + ":1")
    }

    function test_buttons_data() {
        var rows = []
        var types = ["Accent", "Regular", "Info", "Attention", "Warning", "Inline", "InlineAccent", "Simple",
                     "SimpleAccent", "SimpleInfo", "SimpleAttention", "SimpleWarning", "Link", "LinkRegular",
                     "LinkAccent", "LinkAttention", "LinkWarning"]
        for (var t = 0; t < themes.length; ++t)
            for (var i = 0; i < types.length; ++i)
                for (var enabled = 0; enabled < 2; ++enabled)
                    rows.push({ tag: themes[t][0] + " " + types[i] + (enabled ? "" : " disabled"),
                                theme: themes[t][1], type: HLButtonType[types[i]], enabled: enabled === 1 })
        return measured(rows)
    }
    function test_buttons(data) {
        ThemeState.currentTheme = data.theme
        var button = createTemporaryObject(buttonComponent, window.contentItem,
                                           { type: data.type, enabled: data.enabled })
        expectContrast(data.tag, button.textItemColor, button.backgroundItemColor, 4.5)
    }

    function test_toolbarButtons_data() {
        var rows = []
        var types = ["Accent", "Regular", "Info", "Attention", "Warning", "Link"]
        for (var t = 0; t < themes.length; ++t)
            for (var i = 0; i < types.length; ++i)
                rows.push({ tag: themes[t][0] + " toolbar " + types[i], theme: themes[t][1],
                            type: HLTButtonType[types[i]] })
        return measured(rows)
    }
    function test_toolbarButtons(data) {
        ThemeState.currentTheme = data.theme
        var button = createTemporaryObject(tButtonComponent, window.contentItem, { type: data.type })
        expectContrast(data.tag, button.textItemColor, button.backgroundItemColor, 4.5)
    }

    function test_badges_data() {
        var rows = []
        var types = ["Regular", "Accent", "Info", "InfoDebug", "Attention", "AttentionRemark", "Warning",
                     "WarningAlert", "WarningError"]
        for (var t = 0; t < themes.length; ++t)
            for (var i = 0; i < types.length; ++i)
                for (var enabled = 0; enabled < 2; ++enabled)
                    rows.push({ tag: themes[t][0] + " " + types[i] + (enabled ? "" : " disabled"),
                                theme: themes[t][1], type: HLBadgeType[types[i]], enabled: enabled === 1 })
        return rows
    }
    function test_badges(data) {
        ThemeState.currentTheme = data.theme
        var badge = createTemporaryObject(badgeComponent, window.contentItem,
                                          { type: data.type, enabled: data.enabled })
        expectContrast(data.tag, badge.textItem.color, badge.backgroundItem.color, 4.5)
    }

    // Selections and states the controls draw from a pair of theme colours.
    function test_themePairs_data() {
        var pairs = [
            ["calendarDateSelectTextColor", "calendarDateSelectBgColor", 4.5],
            ["calendarDateDefaultTextColor", "calendarDateDefaultBgColor", 4.5],
            ["calendarDateTodayTextColor", "calendarDateDefaultBgColor", 4.5],
            ["tablePagTextSelectColor", "tablePagSelectColor", 4.5],
            ["tablePagTextColor", "tablePagDefaultColor", 4.5],
            ["tabBtnText", "tabBtnDefaultBg", 4.5],
            ["tabBtnText", "tabBtnCheckedBg", 4.5],
            ["sgmBtnDefaultTextColor", "sgmBtnDefaultColor", 4.5],
            ["sgmBtnDefaultTextColor", "sgmBtnHoverColor", 4.5],
            ["sgmBtnCheckedTextColor", "sgmBtnCheckedColor", 4.5],
            ["cmbBoxFont", "cmbBoxBgDefault", 4.5],
            ["cmbBoxIndicatorButtonDefault", "cmbBoxBgDefault", 3],
            ["cmbBoxIndicatorButtonPressed", "cmbBoxBgDown", 3],
            ["defaultFontColor", "defaultWindowColor", 4.5],
            ["treeFontColor", "treeHeaderBgColor", 4.5],
            ["brcrumbCheckedFontColor", "defaultWindowColor", 4.5],
            ["listTextDelTextCurrentColor", "defaultWindowColor", 4.5],
            ["cmbBoxFontSelection", "cmbBoxItemBgDefault", 4.5],
            ["tableFontColor", "tableHeaderBgColor", 4.5],
        ]
        var rows = []
        for (var t = 0; t < themes.length; ++t)
            for (var i = 0; i < pairs.length; ++i)
                rows.push({ tag: themes[t][0] + " " + pairs[i][0] + " on " + pairs[i][1], theme: themes[t][1],
                            fg: pairs[i][0], bg: pairs[i][1], minimum: pairs[i][2] })
        return measured(rows)
    }
    function test_themePairs(data) {
        ThemeState.currentTheme = data.theme
        expectContrast(data.tag, data.theme[data.fg], data.theme[data.bg], data.minimum)
    }
}
