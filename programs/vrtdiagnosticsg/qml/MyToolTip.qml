import QtQuick 2.15
import QtQuick.Controls 2.15
import hlcomponents 2.0

// A short hint over a control, in the current theme's colours.
ToolTip {
    id: tip

    delay: 500
    contentItem: HLText {
        text: tip.text
    }
    background: Rectangle {
        color: ThemeState.currentTheme.defaultWindowColor
        border.color: ThemeState.currentTheme.tableHeaderBgColor
        radius: 4
    }
}
