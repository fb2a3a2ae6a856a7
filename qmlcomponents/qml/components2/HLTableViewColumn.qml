import QtQuick 2.15
import QtQuick.Controls 1.4 as C1
import QtQuick.Templates 2.15 as T
import hlcomponents 2.0

// A column of HLTableView: its cell draws the row's type colours and then the
// column's content (the standard text, a variant's, or the program's own).
C1.TableViewColumn {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property int size: SizeState.currentSize
    property int minimumWidth: -1
    property int headerType: HLTableHeaderType.Title
    property int headerSearchType: HLTableHeaderSearchType.Disable
    property Component customHeader: null
    property Component customDelegate: __content
    property bool enableSort: false
    property bool enableFilter: visible
    property bool isSkeleton: false
    property var preprocessValue: function (value) { return value }
    property string disabledRole: "disabledRole"
    property var preprocessDisabledValue: function (value) { return value }
    property string typeRole: ""
    property string inlineTypeRole: ""
    property var preprocessTypeValue: function (value) { return value }
    property var preprocessInlineTypeValue: function (value) { return value }
    property string rowIconNameRole: ""
    property string rowIconColorRole: ""
    property string rowIconSourceRole: ""
    property var preprocessRowIconNameValue: function (value) { return value }
    property var preprocessRowIconColorValue: function (value) { return value }
    property bool rowIconVisible: false
    property string headerTitleIconName: ""
    property string headerTitleIconSource: ""
    property bool headerEnabled: true
    property var preprocessHeaderFilterString: function (text) { return "*" + text + "*" }
    // The search fields and the button group belong to the column, not to
    // its header: the header is rebuilt whenever the table relays it out,
    // and the search text must outlive that. A field is made when the column
    // first searches with it, and kept from then on.
    readonly property T.ButtonGroup headerButtonGroup: T.ButtonGroup { exclusive: false }
    readonly property HLComboBox comboBoxHeaderSearchItem: __comboBoxLoader.item
    readonly property HLTextField textFieldHeaderSearchItem: __textFieldLoader.item
    readonly property Loader __comboBoxLoader: Loader {
        active: root.headerSearchType === HLTableHeaderSearchType.ComboBox || item !== null
        sourceComponent: HLComboBox {
            visible: root.headerSearchType === HLTableHeaderSearchType.ComboBox
            size: root.size
        }
    }
    readonly property Loader __textFieldLoader: Loader {
        active: root.headerSearchType === HLTableHeaderSearchType.TextField || item !== null
        sourceComponent: HLTextField {
            visible: root.headerSearchType === HLTableHeaderSearchType.TextField
            size: root.size
        }
    }
    // The header filter the table hands to its proxy; undefined sets none.
    readonly property var headerFilterValue: {
        var text
        if (headerSearchType === HLTableHeaderSearchType.TextField)
            text = textFieldHeaderSearchItem.text
        else if (headerSearchType === HLTableHeaderSearchType.ComboBox)
            text = comboBoxHeaderSearchItem.currentText
        else
            return undefined
        return preprocessHeaderFilterString(text)
    }

    // What a cell shows after the row's colours; the variants replace it.
    property Component __content: Component {
        Item {
            // The row icon is made only for a column that shows it.
            Loader {
                id: rowIcon
                x: root.__inset
                anchors.verticalCenter: parent.verticalCenter
                active: customStyleData.iconVisible
                visible: active
                sourceComponent: HLIcon {
                    size: root.size
                    name: customStyleData.iconName
                    source: customStyleData.iconSource
                    color: customStyleData.iconColor !== undefined ? customStyleData.iconColor : "transparent"
                }
            }
            Text {
                x: rowIcon.visible ? rowIcon.x + rowIcon.width + root.__gap : root.__inset
                width: parent.width - x - root.__gap
                anchors.verticalCenter: parent.verticalCenter
                text: customStyleData.value === undefined || customStyleData.value === null ? "" : customStyleData.value
                elide: Text.ElideRight
                horizontalAlignment: root.horizontalAlignment
                enabled: !customStyleData.disabled
                color: !enabled ? root.__disabledFontColor
                     : customStyleData.selected ? root.__selectedFontColor
                     : root.__fontColor
                font.family: root.__fontFamily
                font.pixelSize: root.__fontPixelSize
            }
        }
    }

    // Set by the table that has taken the column over (once).
    property bool __adopted: false

    // What every cell of the column draws with, looked up once for the
    // column rather than in each cell.
    readonly property color __fontColor: token("tableFontColor", "#000000")
    readonly property color __selectedFontColor: token("tableSelectedFontColor", "#000000")
    readonly property color __disabledFontColor: token("tableDisabledFontColor", "#808080")
    readonly property string __fontFamily: token("defaultFontName", "")
    readonly property real __fontPixelSize: dimen(token("tableFontSize", 12))
    readonly property real __inset: dimen(16)
    readonly property real __gap: dimen(8)

    signal headerCheckStateChanged(int checkState)

    function dimen(value) { return SizeState.dimen(size, value) }
    function token(name, fallback) { return currentTheme ? currentTheme[name] : fallback }
    // A preprocess function may answer undefined to keep the raw value.
    function processed(fcn, value) {
        var result = fcn(value)
        return result === undefined ? value : result
    }
    function roleValue(row, role) {
        return row && role !== "" && row[role] !== undefined ? row[role] : undefined
    }
    function typeColor(type) {
        switch (type) {
        case HLTableItemType.Accent: return token("tableRowBgAccentColor", "transparent")
        case HLTableItemType.Info: return token("tableRowBgInfoColor", "transparent")
        case HLTableItemType.Attention: return token("tableRowBgAttentionColor", "transparent")
        case HLTableItemType.Warning: return token("tableRowBgWarningColor", "transparent")
        }
        return "transparent"
    }

    onWidthChanged: if (minimumWidth >= 0 && width < minimumWidth) width = minimumWidth
    onMinimumWidthChanged: if (minimumWidth >= 0 && width < minimumWidth) width = minimumWidth

    // A cell: the column's content (the standard text, a variant's, or the
    // program's own) over the row's type colours.
    delegate: Loader {
        id: cell
        // The Loader that makes a cell gives it model and styleData.
        readonly property var rowModel: model
        readonly property var table: root.__view
        readonly property bool skeleton: root.isSkeleton || (table && table.isSkeleton === true)
        readonly property bool rowDisabled: root.processed(root.preprocessDisabledValue,
                                                           root.roleValue(rowModel, root.disabledRole)) === true
        readonly property bool sectionShown: !table || !table.section || table.section.property === ""
                                             || table.isSectionExpanded(root.roleValue(rowModel, table.section.property))
        // A skeleton cell draws neither its colours nor its content.
        visible: sectionShown && !skeleton
        clip: true
        sourceComponent: root.customDelegate
        // What the column's content (the program's own included) draws from.
        readonly property QtObject customStyleData: QtObject {
            readonly property var dataModel: cell.rowModel
            readonly property var value: root.processed(root.preprocessValue, styleData.value)
            readonly property bool selected: styleData.selected
            readonly property var style: styleData
            readonly property bool disabled: cell.rowDisabled
            readonly property string iconName: root.rowIconNameRole === "" ? ""
                : root.processed(root.preprocessRowIconNameValue, root.roleValue(cell.rowModel, root.rowIconNameRole)) || ""
            readonly property var iconColor: root.rowIconColorRole === "" ? undefined
                : root.processed(root.preprocessRowIconColorValue, root.roleValue(cell.rowModel, root.rowIconColorRole))
            readonly property string iconSource: root.rowIconSourceRole === "" ? ""
                : root.roleValue(cell.rowModel, root.rowIconSourceRole) || ""
            readonly property bool iconVisible: root.rowIconVisible
        }

        // The type colours, made only for a column with type roles, under
        // the content.
        Loader {
            anchors.fill: parent
            z: -1
            active: root.typeRole !== "" || root.inlineTypeRole !== ""
            visible: active
            sourceComponent: Item {
                Rectangle {
                    anchors.fill: parent
                    visible: root.typeRole !== ""
                    color: root.typeColor(root.processed(root.preprocessTypeValue,
                                                         root.roleValue(cell.rowModel, root.typeRole)))
                }
                Rectangle {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: root.dimen(2)
                    visible: root.inlineTypeRole !== ""
                    color: root.typeColor(root.processed(root.preprocessInlineTypeValue,
                                                         root.roleValue(cell.rowModel, root.inlineTypeRole)))
                }
            }
        }
    }
}
