import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import hlcomponents 2.0

// The theme and size singletons as the components and the GUI programs read
// them.
TestCase {
    name: "ThemesAndSizes"

    Window {
        id: window
        color: ThemeState.currentTheme.defaultWindowColor
    }

    BrelquinTheme { id: template }
    HLIcon { id: followsSize }
    HLIcon { id: ownSize; size: SizeTypes.Large }

    function cleanup() {
        ThemeState.currentTheme = ThemeState.lightBrelquinTheme
        SizeState.currentSize = SizeTypes.Medium
    }

    function test_dimen_data() {
        return [
            { tag: "large", size: SizeTypes.Large, expected: 19.2 },
            { tag: "medium", size: SizeTypes.Medium, expected: 16 },
            { tag: "small", size: SizeTypes.Small, expected: 14.4 },
            { tag: "xsmall", size: SizeTypes.XSmall, expected: 12.8 },
            { tag: "unknown size type", size: 7, expected: 16 },
            { tag: "negative size type", size: -1, expected: 16 },
        ]
    }
    function test_dimen(data) {
        compare(SizeState.dimen(data.size, 16), data.expected)
    }

    function test_sizeTypesAndFactors() {
        compare([SizeTypes.Large, SizeTypes.Medium, SizeTypes.Small, SizeTypes.XSmall], [0, 1, 2, 3])
        compare([SizeState.largeCoeff, SizeState.mediumCoeff, SizeState.smallCoeff, SizeState.xsmallCoeff],
                [1.2, 1.0, 0.9, 0.8])
        compare(SizeState.currentSize, SizeTypes.Medium)
        compare(ThemeState.currentTheme, ThemeState.lightBrelquinTheme)
    }

    function test_tellingValues_data() {
        return [
            { tag: "defaultWindowColor", token: "defaultWindowColor", light: "#FFFFFF", dark: "#1A1A1A" },
            { tag: "alternatingWindowColor", token: "alternatingWindowColor", light: "#F0F0F0", dark: "#393939" },
            { tag: "defaultModalShadowColor", token: "defaultModalShadowColor", light: Qt.rgba(0.94, 0.94, 0.94, 0.8), dark: Qt.rgba(0.06, 0.06, 0.06, 0.8) },
            { tag: "defaultFontColor", token: "defaultFontColor", light: "#000000", dark: "#FFFFFF" },
            { tag: "disabledFontColor", token: "disabledFontColor", light: "#A8A8A8", dark: "#6F6F6F" },
            { tag: "defaultIconColor", token: "defaultIconColor", light: "#000000", dark: "#FFFFFF" },
            { tag: "disabledIconColor", token: "disabledIconColor", light: "#A8A8A8", dark: "#525252" },
            { tag: "skeletonDefaultFirstColor", token: "skeletonDefaultFirstColor", light: "#FAFAFA", dark: "#525252" },
            { tag: "skeletonDefaultSecondColor", token: "skeletonDefaultSecondColor", light: "#F0F0F0", dark: "#484848" },
            { tag: "btnAccentText", token: "btnAccentText", light: "#FFFFFF", dark: "#FFFFFF" },
            { tag: "btnAccentDefaultBg", token: "btnAccentDefaultBg", light: "#02AB3C", dark: "#02AB3C" },
            { tag: "btnAccentHoverBg", token: "btnAccentHoverBg", light: "#03C947", dark: "#03C947" },
            { tag: "btnAccentPressedBg", token: "btnAccentPressedBg", light: "#006642", dark: "#006642" },
            { tag: "btnAccentDisabledBg", token: "btnAccentDisabledBg", light: "#F0F0F0", dark: "#525252" },
            { tag: "btnRegularText", token: "btnRegularText", light: "#FFFFFF", dark: "#FFFFFF" },
            { tag: "btnRegularDefaultBg", token: "btnRegularDefaultBg", light: "#292A36", dark: "#525252" },
            { tag: "btnRegularHoverBg", token: "btnRegularHoverBg", light: "#54576C", dark: "#6F6F6F" },
            { tag: "btnRegularPressedBg", token: "btnRegularPressedBg", light: "#404151", dark: "#393939" },
            { tag: "btnInlineText", token: "btnInlineText", light: "#000000", dark: "#FFFFFF" },
            { tag: "btnInlineDefaultBg", token: "btnInlineDefaultBg", light: "#F0F0F0", dark: "#525252" },
            { tag: "btnInlineHoverBg", token: "btnInlineHoverBg", light: "#E0E0E0", dark: "#6F6F6F" },
            { tag: "btnInlinePressedBg", token: "btnInlinePressedBg", light: "#C6C6C6", dark: "#8D8D8D" },
            { tag: "btnLinkText", token: "btnLinkText", light: "#0067D1", dark: "#0067D1" },
            { tag: "txtFieldBgDefaultColor", token: "txtFieldBgDefaultColor", light: "#F0F0F0", dark: "#525252" },
            { tag: "txtFieldBorderActiveColor", token: "txtFieldBorderActiveColor", light: "#02AB3C", dark: "#02AB3C" },
            { tag: "txtFieldBorderErrorColor", token: "txtFieldBorderErrorColor", light: "#DA1E28", dark: "#DA1E28" },
            { tag: "txtFieldFont", token: "txtFieldFont", light: "#000000", dark: "#FFFFFF" },
            { tag: "txtFieldPlaceholderFont", token: "txtFieldPlaceholderFont", light: "#8D8D8D", dark: "#8D8D8D" },
            { tag: "popupBgColor", token: "popupBgColor", light: "#FFFFFF", dark: "#1A1A1A" },
            { tag: "tableFontColor", token: "tableFontColor", light: "#000000", dark: "#FFFFFF" },
            { tag: "tableSelectedFontColor", token: "tableSelectedFontColor", light: "#FFFFFF", dark: "#000000" },
            { tag: "tableDisabledFontColor", token: "tableDisabledFontColor", light: "#C6C6C6", dark: "#6F6F6F" },
            { tag: "tableRowBgColor", token: "tableRowBgColor", light: "#F0F0F0", dark: "#393939" },
            { tag: "tableRowBgAlternatingColor", token: "tableRowBgAlternatingColor", light: "#E0E0E0", dark: "#525252" },
            { tag: "tableRowSelectColor", token: "tableRowSelectColor", light: "#6F6F6F", dark: "#A8A8A8" },
            { tag: "tableRowBgWarningColor", token: "tableRowBgWarningColor", light: "#DA1E28", dark: "#DA1E28" },
            { tag: "tableHeaderBgColor", token: "tableHeaderBgColor", light: "#C6C6C6", dark: "#000000" },
            { tag: "treeFontColor", token: "treeFontColor", light: "#000000", dark: "#FFFFFF" },
            { tag: "treeSelectedFontColor", token: "treeSelectedFontColor", light: "#FFFFFF", dark: "#000000" },
            { tag: "toolbarBgColor", token: "toolbarBgColor", light: "#FFFFFF", dark: "#000000" },
            { tag: "toolSeparatorColor", token: "toolSeparatorColor", light: "#E0E0E0", dark: "#393939" },
            { tag: "menuItemDefaultBg", token: "menuItemDefaultBg", light: "#FFFFFF", dark: "#000000" },
            { tag: "panelDefaultBg", token: "panelDefaultBg", light: "#FFFFFF", dark: "#1A1A1A" },
            { tag: "contMenuBgColor", token: "contMenuBgColor", light: "#FFFFFF", dark: "#000000" },
            { tag: "contMenuBgBorderColor", token: "contMenuBgBorderColor", light: "#8D8D8D", dark: "#525252" },
            { tag: "alertAccentColor", token: "alertAccentColor", light: "#02AB3C", dark: "#02AB3C" },
            { tag: "alertInfoColor", token: "alertInfoColor", light: "#0067D1", dark: "#0067D1" },
            { tag: "alertAttentionColor", token: "alertAttentionColor", light: "#F1C21B", dark: "#F1C21B" },
            { tag: "alertWarningColor", token: "alertWarningColor", light: "#DA1E28", dark: "#DA1E28" },
        ]
    }
    // The values that the GUI programs and the components rely on, in both
    // themes.
    function test_tellingValues(data) {
        compare(Qt.colorEqual(ThemeState.lightBrelquinTheme[data.token], data.light), true,
                "light " + ThemeState.lightBrelquinTheme[data.token])
        compare(Qt.colorEqual(ThemeState.darkBrelquinTheme[data.token], data.dark), true,
                "dark " + ThemeState.darkBrelquinTheme[data.token])
    }

    function test_templateValues() {
        var theme = ThemeState.darkBrelquinTheme
        compare(theme.defaultIconSize, 16)
        compare(theme.defaultFontName, "Golos")
        compare(theme.badgeButtonBgOpacity, 0.2)
        compare(theme.tableSortAscendingIconSource, "qrc:/components2/icons/column_sort_ascending_order.svg")
        compare(theme.panelCloseIcon, "base-actions_close")
    }

    // The colours the template sets and both themes keep: the Info,
    // Attention and Warning buttons (the variant's colour, white, Grey60
    // disabled text on Grey70, a lighter hover and a darker press) and the
    // toolbar button's two link texts.
    function test_templateColours_data() {
        var rows = [
            { tag: "tBtnLinkText", token: "tBtnLinkText", value: "#0067D1" },
            { tag: "tBtnLinkDisabledText", token: "tBtnLinkDisabledText", value: "#C6C6C6" },
        ]
        var variants = [["Info", "#0067D1", "#3385DA", "#0052A7"], ["Attention", "#F1C21B", "#F4CE49", "#C19B16"],
                        ["Warning", "#DA1E28", "#E24B53", "#AF1820"]]
        for (var i = 0; i < variants.length; ++i) {
            var v = variants[i]
            var values = { FocusedFirst: v[1], FocusedSecond: "#FFFFFF", FocusedThird: v[1], Text: "#FFFFFF",
                           DisabledText: "#6F6F6F", DefaultBg: v[1], HoverBg: v[2], PressedBg: v[3],
                           DisabledBg: "#525252" }
            for (var state in values)
                rows.push({ tag: "btn" + v[0] + state, token: "btn" + v[0] + state, value: values[state] })
        }
        return rows
    }
    function test_templateColours(data) {
        compare(Qt.colorEqual(ThemeState.lightBrelquinTheme[data.token], data.value), true,
                "light " + ThemeState.lightBrelquinTheme[data.token])
        compare(Qt.colorEqual(ThemeState.darkBrelquinTheme[data.token], data.value), true,
                "dark " + ThemeState.darkBrelquinTheme[data.token])
    }

    // The segment button's colours as the template fixes them; the themes
    // set the grounds of their own and keep the checked green, its white
    // text and the focus green.
    function test_segmentButtonColours_data() {
        return [
            { tag: "sgmBtnDefaultColor", token: "sgmBtnDefaultColor", value: "#F0F0F0", themes: false },
            { tag: "sgmBtnHoverColor", token: "sgmBtnHoverColor", value: "#E0E0E0", themes: false },
            { tag: "sgmBtnDefaultTextColor", token: "sgmBtnDefaultTextColor", value: "#000000", themes: false },
            { tag: "sgmBtnCheckedColor", token: "sgmBtnCheckedColor", value: "#02AB3C", themes: true },
            { tag: "sgmBtnFocusColor", token: "sgmBtnFocusColor", value: "#02AB3C", themes: true },
            { tag: "sgmBtnCheckedTextColor", token: "sgmBtnCheckedTextColor", value: "#FFFFFF", themes: true },
        ]
    }
    function test_segmentButtonColours(data) {
        compare(Qt.colorEqual(template[data.token], data.value), true, "template " + template[data.token])
        if (!data.themes)
            return
        compare(Qt.colorEqual(ThemeState.lightBrelquinTheme[data.token], data.value), true,
                "light " + ThemeState.lightBrelquinTheme[data.token])
        compare(Qt.colorEqual(ThemeState.darkBrelquinTheme[data.token], data.value), true,
                "dark " + ThemeState.darkBrelquinTheme[data.token])
    }

    function test_switchingTheThemeRecoloursBoundItems() {
        compare(Qt.colorEqual(window.color, "#FFFFFF"), true)
        compare(Qt.colorEqual(followsSize.color, "#000000"), true)
        ThemeState.currentTheme = ThemeState.darkBrelquinTheme
        compare(Qt.colorEqual(window.color, "#1A1A1A"), true)
        compare(Qt.colorEqual(followsSize.color, "#FFFFFF"), true)
        ThemeState.currentTheme = ThemeState.lightBrelquinTheme
        compare(Qt.colorEqual(window.color, "#FFFFFF"), true)
    }

    function test_anExplicitSizeSurvivesACurrentSizeChange() {
        compare(ownSize.pixelSize, 19.2)
        compare(followsSize.pixelSize, 16)
        SizeState.currentSize = SizeTypes.XSmall
        compare(followsSize.size, SizeTypes.XSmall)
        compare(followsSize.pixelSize, 12.8)
        compare(ownSize.size, SizeTypes.Large)
        compare(ownSize.pixelSize, 19.2)
        compare(ownSize.implicitWidth, 19.2)
    }

    function test_anUndeclaredTokenIsUndefined() {
        compare(ThemeState.currentTheme.cmPopupBgBorderColor, undefined)
        var border = ThemeState.currentTheme.cmPopupBgBorderColor !== undefined
                ? ThemeState.currentTheme.cmPopupBgBorderColor : "#8D8D8D"
        compare(border, "#8D8D8D")
    }
}
