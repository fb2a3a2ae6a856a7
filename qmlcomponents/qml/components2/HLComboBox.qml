import QtQuick 2.15
import QtQuick.Templates 2.15 as T
import hlcomponents 2.0

// The kit's drop-down list: the current row's roles as properties, sections,
// and a multiple selection shown as badges in the field.
Item {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property int size: SizeState.currentSize
    property int leftPadding: 16
    property int rightPadding: 16
    property int topPadding: 9
    property int bottomPadding: 9
    property string iconRole: "icon"
    property string iconSourceRole: "iconSource"
    property string disabledRole: "disabled"
    property string enabledRole: "enabled"
    property string sectionRole: "section"
    property string valueRole: "value"
    property string currentIcon: ""
    property string currentIconSource: ""
    property string currentSection: ""
    property string currentValue: ""
    property bool currentDisabled: false
    property bool isError: false
    property bool infoMessageVisible: false
    property bool isSkeleton: false
    property bool clearButtonVisible: false
    property bool multiselect: false
    property string errorMessage: ""
    property string infoMessage: ""
    property string placeholderText: ""
    property alias currentIndex: combo.currentIndex
    property alias model: combo.model
    property alias editable: combo.editable
    property alias currentText: combo.currentText
    property alias textRole: combo.textRole
    property alias displayText: combo.displayText
    readonly property alias comboBoxItem: combo
    property HLComboBoxSelection selection: HLComboBoxSelection {
        rowCount: combo.count
        onSelectionChanged: root.multiselectUpdate()
    }
    property var preprocessDelegateText: function(text) { return text }
    // Pairs of text and row of the selected entries, in selection order.
    property var selectedEntries: []
    readonly property int onlyItemHeight: background.implicitHeight

    readonly property alias backgroundItem: background
    readonly property alias errorTextItem: errorText
    readonly property alias infoTextItem: infoText
    readonly property alias indicatorItem: indicatorIcon
    readonly property alias clearButtonItem: clearButton
    readonly property alias badgesItem: badges
    readonly property alias popupItem: popup
    readonly property alias listViewItem: list
    readonly property alias placeholderTextItem: placeholder
    readonly property alias skeletonItem: skeleton

    signal clearButtonPressed()

    function dimen(value) { return SizeState.dimen(size, value) }
    function token(name, fallback) { return currentTheme ? currentTheme[name] : fallback }

    // One row's data, or null where the model has no rows of named roles.
    function rowData(row) {
        var m = combo.model
        if (m === undefined || m === null || Array.isArray(m) || typeof m === "number")
            return null
        if (row < 0 || row >= combo.count || typeof m.get !== "function")
            return null
        return m.get(row)
    }
    function roleValue(row, role) {
        var data = rowData(row)
        return data && data[role] !== undefined ? data[role] : undefined
    }
    function rowDisabled(row) {
        var data = rowData(row)
        if (!data)
            return false
        if (data[disabledRole] !== undefined)
            return !!data[disabledRole]
        if (data[enabledRole] !== undefined)
            return !data[enabledRole]
        return false
    }
    function rowText(row) {
        var m = combo.model
        if (Array.isArray(m))
            return row >= 0 && row < m.length ? String(m[row]) : ""
        return combo.textAt(row)
    }

    function indexOfValue(value) {
        for (var row = 0; row < combo.count; ++row) {
            // Loose on purpose: "1" and 1 name the same row.
            // eslint-disable-next-line eqeqeq
            if (roleValue(row, valueRole) == value)
                return row
        }
        return -1
    }

    function update() {
        var data = rowData(combo.currentIndex)
        function text(v) { return v === undefined || v === null ? "" : String(v) }
        currentIcon = data ? text(data[iconRole]) : ""
        currentIconSource = data ? text(data[iconSourceRole]) : ""
        currentSection = data ? text(data[sectionRole]) : ""
        currentValue = data ? text(data[valueRole]) : ""
        currentDisabled = data ? rowDisabled(combo.currentIndex) : false
    }

    function multiselectUpdate() {
        var entries = []
        selection.forEach(function(row) { entries.push({ text: rowText(row), index: row }) })
        selectedEntries = entries
    }

    // Whether a section still offers a row: headers of empty sections hide.
    function sectionHasVisibleRow(section) {
        for (var row = 0; row < combo.count; ++row)
            if (text(roleValue(row, sectionRole)) === section && !(multiselect && selection.contains(row)))
                return true
        return false
        function text(v) { return v === undefined || v === null ? "" : String(v) }
    }

    implicitWidth: dimen(token("cmbBoxWidth", 250))
    implicitHeight: onlyItemHeight + (errorShown || infoShown ? dimen(4) + messagesHeight : 0)
    // Summed here: the column lays its rows out only at the next polish.
    readonly property real messagesHeight: (errorShown ? errorText.implicitHeight : 0) + (infoShown ? infoText.implicitHeight : 0)
                                           + (errorShown && infoShown ? dimen(4) : 0)
    readonly property bool errorShown: isError && errorMessage !== ""
    readonly property bool infoShown: infoMessageVisible && infoMessage !== ""

    Connections {
        target: combo
        function onCurrentIndexChanged() { root.update() }
        function onCountChanged() { root.update(); root.multiselectUpdate() }
    }
    Component.onCompleted: { update(); multiselectUpdate() }

    T.ComboBox {
        id: combo
        width: root.width
        height: background.implicitHeight
        enabled: root.enabled
        visible: !root.isSkeleton
        hoverEnabled: true
        leftPadding: root.dimen(root.leftPadding)
        rightPadding: root.dimen(root.rightPadding) + indicatorBox.width + (clearButton.visible ? clearButton.width : 0)
        topPadding: root.dimen(root.topPadding)
        bottomPadding: root.dimen(root.bottomPadding)
        font.family: root.token("defaultFontName", "")
        font.pixelSize: root.dimen(root.token("cmbBoxFontSize", 12))
        Keys.onEscapePressed: { if (popup.visible) popup.close(); else combo.focus = false }

        background: Rectangle {
            id: background
            implicitHeight: Math.max(root.dimen(root.token("cmbBoxHeight", 32)),
                                     root.multiselect && root.selectedEntries.length > 0
                                     ? badges.implicitHeight + combo.topPadding + combo.bottomPadding : 0)
            color: combo.down || popup.visible ? root.token("cmbBoxBgDown", "#FFFFFF") : root.token("cmbBoxBgDefault", "#FFFFFF")
            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: root.dimen(root.token("cmbBoxBgUnderlineHeight", 1))
                visible: combo.enabled
                color: root.token("cmbBoxBgUnderline", "#FFFFFF")
            }
            Rectangle {
                anchors.fill: parent
                color: "transparent"
                visible: combo.activeFocus || combo.hovered || root.isError
                border.width: combo.activeFocus ? root.dimen(root.token("cmbBoxFocusBorderWidth", 2))
                                                : root.dimen(root.token("cmbBoxHoverBorderWidth", 1))
                border.color: root.isError ? root.token("cmbBoxBorderError", "#FFFFFF")
                                           : root.token("cmbBoxBorderHover", "#FFFFFF")
            }
        }

        contentItem: Item {
            Text {
                id: shownText
                anchors.fill: parent
                visible: !root.multiselect && combo.currentIndex !== -1
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                text: combo.displayText
                font: combo.font
                color: combo.enabled ? root.token("cmbBoxFont", "#FFFFFF") : root.token("cmbBoxFontDisabled", "#FFFFFF")
            }
            HLText {
                id: placeholder
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                visible: root.multiselect ? root.selectedEntries.length === 0 : combo.currentIndex === -1
                text: root.placeholderText
                elide: Text.ElideRight
                size: root.size
                type: HLTextType.Small
                color: root.token("cmbBoxPlaceholderFont", "#FFFFFF")
            }
            Flow {
                id: badges
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                visible: root.multiselect
                spacing: root.dimen(4)
                Repeater {
                    model: root.multiselect ? root.selectedEntries : []
                    HLBadge {
                        required property var modelData
                        size: root.size
                        type: HLBadgeType.Accent
                        interactive: true
                        text: modelData.text
                        onButtonPressed: root.selection.deselect(modelData.index)
                    }
                }
            }
        }

        indicator: Row {
            x: combo.width - width - root.dimen(root.token("cmbBoxRightPadding", 8))
            y: (combo.height - height) / 2
            spacing: root.dimen(4)
            T.AbstractButton {
                id: clearButton
                visible: root.clearButtonVisible
                focusPolicy: Qt.NoFocus
                implicitWidth: root.dimen(root.token("cmbBoxClearButtonWidth", 16))
                implicitHeight: implicitWidth
                onClicked: root.clearButtonPressed()
                contentItem: Item {
                    HLIcon {
                        anchors.centerIn: parent
                        size: root.size
                        pixelSize: root.dimen(root.token("cmbBoxClearIconSize", 16))
                        name: root.token("cmbBoxClearIconName", "")
                        color: clearButton.down ? root.token("cmbBoxClearButtonPressed", "#FFFFFF")
                                                : root.token("cmbBoxClearButtonDefault", "#FFFFFF")
                    }
                }
            }
            Item {
                id: indicatorBox
                width: root.dimen(root.token("cmbBoxIndicatorButtonWidth", 16))
                height: width
                HLIcon {
                    id: indicatorIcon
                    anchors.centerIn: parent
                    size: root.size
                    pixelSize: root.dimen(root.token("cmbBoxIndicatorIconSize", 16))
                    name: popup.visible ? root.token("cmbBoxIndicatorUpIconName", "")
                                        : root.token("cmbBoxIndicatorDownIconName", "")
                    color: combo.down ? root.token("cmbBoxIndicatorButtonPressed", "#FFFFFF")
                                      : root.token("cmbBoxIndicatorButtonDefault", "#FFFFFF")
                }
            }
        }

        delegate: T.ItemDelegate {
            id: row
            required property int index
            required property var model
            readonly property bool picked: root.multiselect && root.selection.contains(index)
            readonly property bool rowEnabled: !root.rowDisabled(index)
            width: ListView.view ? ListView.view.width : 0
            // Chosen rows leave the list: only the others are offered.
            implicitHeight: picked ? 0 : root.dimen(root.token("cmbBoxHeight", 32))
            visible: !picked
            enabled: rowEnabled
            hoverEnabled: true
            highlighted: combo.highlightedIndex === index
            leftPadding: root.dimen(root.leftPadding)
            contentItem: Text {
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                text: root.preprocessDelegateText(root.rowText(row.index))
                font: combo.font
                color: row.enabled ? root.token("cmbBoxFont", "#FFFFFF") : root.token("cmbBoxFontDisabled", "#FFFFFF")
            }
            background: Rectangle {
                color: row.down ? root.token("cmbBoxItemBgPressed", "#FFFFFF")
                     : row.highlighted || row.hovered ? root.token("cmbBoxItemBgHovered", "#FFFFFF")
                     : root.token("cmbBoxItemBgDefault", "#FFFFFF")
                Rectangle {
                    width: root.dimen(root.token("cmbBoxItemSelectWidth", 4))
                    height: parent.height
                    visible: !root.multiselect && combo.currentIndex === row.index
                    color: root.token("cmbBoxSelection", "#FFFFFF")
                }
            }
            // In multiple selection a click toggles the row, the list stays.
            MouseArea {
                anchors.fill: parent
                enabled: root.multiselect
                onClicked: root.selection.select(row.index)
            }
        }

        popup: T.Popup {
            id: popup
            y: combo.height
            width: combo.width
            implicitHeight: Math.min(contentItem.implicitHeight, root.dimen(320))
            padding: 1
            contentItem: ListView {
                id: list
                clip: true
                implicitHeight: contentHeight
                model: combo.delegateModel
                currentIndex: combo.highlightedIndex
                section.property: root.sectionRole
                section.delegate: Item {
                    required property string section
                    readonly property bool shown: section !== "" && root.sectionHasVisibleRow(section)
                    width: ListView.view ? ListView.view.width : 0
                    height: shown ? root.dimen(root.token("cmbBoxHeight", 32)) : 0
                    visible: shown
                    HLText {
                        anchors.verticalCenter: parent.verticalCenter
                        x: root.dimen(8)
                        size: root.size
                        type: HLTextType.Small
                        text: parent.section
                        color: root.token("cmbBoxPlaceholderFont", "#FFFFFF")
                    }
                }
            }
            background: Rectangle {
                color: root.token("cmbBoxPopupBgColor", "#FFFFFF")
                border.color: root.token("cmbBoxPopupBorderColor", "#FFFFFF")
            }
        }
    }

    Rectangle {
        id: skeletonBg
        visible: root.isSkeleton
        width: root.width
        height: root.onlyItemHeight
        color: root.token("cmbBoxSkeletonColor", "#FFFFFF")
        HLSkeletonItem {
            id: skeleton
            anchors.fill: parent
            anchors.topMargin: root.dimen(root.token("cmbBoxSkeletonTopMargin", 8))
            anchors.bottomMargin: root.dimen(root.token("cmbBoxSkeletonBottomMargin", 8))
            anchors.leftMargin: root.dimen(root.token("cmbBoxSkeletonLeftMargin", 16))
            anchors.rightMargin: root.dimen(root.token("cmbBoxSkeletonRightMargin", 16))
            running: root.isSkeleton
        }
    }

    Column {
        id: messages
        y: root.onlyItemHeight + root.dimen(4)
        width: root.width
        visible: root.errorShown || root.infoShown
        spacing: root.dimen(4)
        Text {
            id: errorText
            width: parent.width
            visible: root.errorShown
            text: root.errorMessage
            wrapMode: Text.WordWrap
            color: root.token("cmbBoxErrorFont", "#FFFFFF")
            font.family: root.token("defaultFontName", "")
            font.pixelSize: root.dimen(root.token("cmbBoxErrorFontSize", 10))
        }
        Text {
            id: infoText
            width: parent.width
            visible: root.infoShown
            text: root.infoMessage
            wrapMode: Text.WordWrap
            font.underline: true
            color: root.token("cmbBoxMessageFont", "#FFFFFF")
            font.family: root.token("defaultFontName", "")
            font.pixelSize: root.dimen(root.token("cmbBoxMessageFontSize", 10))
        }
    }
}
