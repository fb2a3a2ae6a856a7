import QtQuick 2.15
import QtQuick.Window 2.15
import hlcomponents 2.0

// The kit's containers in the theme that `dark` names: a dialog, a side
// panel, a table of 200 rows in sections, a tree, a context menu and the
// calendar dialog. The screenshot test grabs it; `treeModel` comes from it.
Window {
    id: page

    property bool dark: false

    width: 1400
    height: 1400
    visible: true
    color: ThemeState.currentTheme.defaultWindowColor
    Component.onCompleted: ThemeState.currentTheme = dark ? ThemeState.darkBrelquinTheme : ThemeState.lightBrelquinTheme

    // The dialogs, panel and menu are made from their files, so that the
    // page still loads while one of them is not built yet (a frame shows
    // where it goes).
    function make(name, parent, props) {
        var component = Qt.createComponent("qrc:/components2/" + name + ".qml")
        if (component.status !== Component.Ready) {
            console.warn("sampler:", name, "is not built:", component.errorString())
            return null
        }
        return component.createObject(parent, props)
    }

    ListModel {
        id: rows
        Component.onCompleted: {
            var states = ["Connected", "Waiting", "Refused", "Idle"]
            for (var i = 0; i < 200; ++i)
                append({ name: "Resource " + (i + 1), host: "host" + (i % 17) + ".example",
                         group: "Group " + String.fromCharCode(65 + i % 5), state: states[i % 4],
                         kind: [HLBadgeType.Accent, HLBadgeType.Info, HLBadgeType.Warning, HLBadgeType.Regular][i % 4],
                         checked: i % 3 === 0, when: Date.UTC(2026, 11, 1 + i % 28, i % 24, 0, 0),
                         disabledRole: i % 11 === 10 })
        }
    }

    HLTableView {
        id: table
        x: 16
        y: 16
        width: 860
        height: 460
        sourceModel: rows
        section.property: "group"
        selectionColumn: true
        selectionMode: 3
        HLTableViewColumn { role: "name"; title: "Name"; width: 170; enableSort: true; headerSearchType: HLTableHeaderSearchType.TextField }
        HLTableViewColumn { role: "host"; title: "Host"; width: 150; typeRole: "kind"; preprocessTypeValue: function (k) { return k === HLBadgeType.Warning ? HLTableItemType.Warning : HLTableItemType.Regular } }
        HLTableViewBadgeColumn { role: "kind"; textRole: "state"; title: "State"; width: 140 }
        HLTableViewCheckColumn { role: "checked"; textRole: "group"; title: "Check"; width: 140 }
        HLTableViewDateTimeColumn { role: "when"; title: "When"; width: 180 }
        Component.onCompleted: {
            tableProxyModel.setSelectionSource(2, true)
            tableProxyModel.setSelectionSource(4, true)
        }
    }
    HLTableViewPagination {
        x: 16
        y: 486
        type: HLTableViewPaginationType.External
        currentPage: 3
        elementsInPage: 10
        numberOfPage: 20
    }
    HLTableViewPagination {
        x: 16
        y: 530
        currentPage: 2
        numberOfPage: 6
    }

    HLTreeView {
        id: tree
        x: 16
        y: 580
        width: 420
        height: 300
        sourceModel: treeModel
        HLTreeViewColumn { role: "name"; title: "Tree"; width: 260 }
        HLTreeViewColumn { role: "kind"; title: "Kind"; width: 140 }
        Component.onCompleted: {
            expand(treeProxyModel.index(0, 0, rootIndex))
            expand(treeProxyModel.index(1, 0, rootIndex))
        }
    }

    HLCalendar {
        x: 456
        y: 580
        Component.onCompleted: setSelectedDate(new Date(2026, 11, 7), new Date(2026, 11, 16))
    }

    HLMenu {
        x: 760
        y: 580
        height: 300
        type: HLMenuType.Compact
        menuInOverlay: false
        modal: false
        menuModel: HLMenuModel {
            HLMenuModelItem { text: "Resources"; icon: "menu_home" }
            HLMenuModelItem { text: "Settings"; HLMenuModelItem { text: "Network" } }
        }
        Component.onCompleted: { open(); selectMenuItem(0) }
    }

    ListView {
        x: 1000
        y: 580
        width: 260
        height: 200
        model: ["Text row", "Check row", "Switch row", "Action row"]
        currentIndex: 0
        delegate: Loader {
            width: 260
            sourceComponent: [textRow, checkRow, switchRow, actionRow][index]
            property string rowText: modelData
        }
        Component { id: textRow; HLListViewTextDelegate { text: rowText; additionalText: "second line"; contentType: HLListViewDelegateContentType.AdditionalText } }
        Component { id: checkRow; HLListViewCheckBoxDelegate { text: rowText; checked: true } }
        Component { id: switchRow; HLListViewSwitchDelegate { text: rowText; checked: true } }
        Component { id: actionRow; HLListViewActionDelegate { text: rowText; firstActionButtonIcon.name: "base-actions_close" } }
    }

    // Where the pieces built elsewhere go.
    Rectangle {
        id: popupSlot
        x: 900
        y: 310
        width: 484
        height: 250
        color: "transparent"
        border.color: ThemeState.currentTheme.tableHeaderBgColor
        Component.onCompleted: {
            var popup = page.make("HLPopup", popupSlot, {
                parent: popupSlot, modal: false, headerText: "Delete the resource?",
                contentText: "The resource and its settings are removed from this computer.",
                footerType: HLPopupFooterType.TwoButton, firstButtonText: "Delete", secondButtonText: "Cancel" })
            if (popup && typeof popup.open === "function")
                popup.open()
        }
    }
    Rectangle {
        id: menuSlot
        x: 900
        y: 16
        width: 220
        height: 280
        color: "transparent"
        border.color: ThemeState.currentTheme.tableHeaderBgColor
        Component.onCompleted: {
            var menu = page.make("HLContextMenu", menuSlot, { parent: menuSlot, x: 8, y: 8, modal: false })
            if (!menu || typeof menu.addItem !== "function")
                return
            var entries = ["Open", "Rename", "Copy address", "Delete"]
            for (var i = 0; i < entries.length; ++i) {
                var item = page.make("HLContextMenuItem", null, { text: entries[i] })
                if (item)
                    menu.addItem(item)
            }
            var check = page.make("HLContextMenuCheckBoxItem", null, { text: "Pinned", checked: true })
            if (check)
                menu.addItem(check)
            menu.open()
        }
    }
    // A panel slides in at the window's right edge, placed from the corner of
    // the item that holds it: it is held at the page's corner and lands in
    // the frame at the top right.
    Rectangle {
        x: 1146
        y: 0
        width: 254
        height: 280
        color: "transparent"
        border.color: ThemeState.currentTheme.tableHeaderBgColor
    }
    Item {
        id: panelSlot
        width: 254
        height: 280
        Component.onCompleted: {
            var panel = page.make("HLPanel", panelSlot, {
                width: 254, height: 280, panelTitle: "Details", panelDefaultOpenedWidth: 250,
                // Open at once and without the shade a modal panel lays over
                // the page: the page is grabbed as soon as it is first drawn.
                modal: false, resizeAnimationDuration: 0,
                headerContent: HLPanelHeaderContent.HeaderTitle | HLPanelHeaderContent.CloseButton })
            if (panel && typeof panel.open === "function")
                panel.open()
        }
    }
    Item {
        id: calendarPopupSlot
        x: 16
        y: 900
        width: 1
        height: 1
        Component.onCompleted: {
            var popup = page.make("HLCalendarPopup", calendarPopupSlot, { parent: calendarPopupSlot, x: 0, y: 0, modal: false })
            if (popup && typeof popup.open === "function") {
                popup.setSelectedDate(new Date(2026, 11, 1), new Date(2026, 11, 14, 23, 59, 59, 999))
                popup.open()
            }
        }
    }
}
