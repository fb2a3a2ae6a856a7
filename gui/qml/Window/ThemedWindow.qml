// A prompt window in the kit's current theme: the frame of the client's
// prompts with its background and the palette of its controls taken from
// the theme, so panels and messages follow the light/dark switch.
import QtQuick 2.15
import hlcomponents 2.0
import "../Dialogs"

PromptWindow {
    readonly property var theme: ThemeState.currentTheme

    color: theme.defaultWindowColor
    palette.window: theme.defaultWindowColor
    palette.windowText: theme.defaultFontColor
    palette.text: theme.defaultFontColor
    palette.base: theme.alternatingWindowColor
    palette.alternateBase: theme.tableRowBgAlternatingColor
    palette.button: theme.alternatingWindowColor
    palette.buttonText: theme.defaultFontColor
    palette.highlight: theme.tableRowSelectColor
    palette.highlightedText: theme.defaultWindowColor
    palette.mid: theme.tableHeaderBgColor
    // Arrows and unchecked tabs (see ClientWindow).
    palette.dark: theme === ThemeState.darkBrelquinTheme ? "#8D8D8D" : "#6F6F6F"
    palette.brightText: theme === ThemeState.darkBrelquinTheme ? "#000000" : "#FFFFFF"
}
