import QtQuick 2.15

// Ties a drop-down button to its HLContextMenu: copies the placement to the
// menu whenever it changes and opens or closes the menu on a click. Shared
// by the plain and the toolbar drop-down.
QtObject {
    id: root

    // The button that declares menu, menuX, menuY, menuWidth, menuClosePolicy.
    property Item button: null
    readonly property bool menuOpened: button !== null && button.menu !== null && button.menu.opened

    function updateMenuParameters() {
        if (!button || !button.menu)
            return
        var m = button.menu
        if (m.parent !== button)
            m.parent = button
        m.size = button.size
        m.x = button.menuX
        m.y = button.menuY
        m.width = button.menuWidth
        m.closePolicy = button.menuClosePolicy
    }
    function toggleMenu() {
        if (!button || !button.menu)
            return
        if (button.menu.opened) {
            button.menu.close()
        } else {
            updateMenuParameters()
            button.menu.open()
        }
    }

    property Connections watcher: Connections {
        target: root.button
        ignoreUnknownSignals: true
        function onMenuXChanged() { root.updateMenuParameters() }
        function onMenuYChanged() { root.updateMenuParameters() }
        function onMenuWidthChanged() { root.updateMenuParameters() }
        function onMenuClosePolicyChanged() { root.updateMenuParameters() }
        function onMenuChanged() { root.updateMenuParameters() }
        function onSizeChanged() { root.updateMenuParameters() }
        function onClicked() { root.toggleMenu() }
    }
}
