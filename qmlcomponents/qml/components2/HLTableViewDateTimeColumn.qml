import QtQuick 2.15
import hlcomponents 2.0

// A column of times given as milliseconds since the epoch.
HLTableViewColumn {
    id: root

    property var locale: Qt.locale("ru_RU")
    property string dateTimeFormat: "dd.MM.yyyy hh:mm:ss"

    function formatValue(value) {
        if (value === undefined || value === null || value === "" || isNaN(Number(value)))
            return ""
        return new Date(Number(value)).toLocaleString(locale, dateTimeFormat)
    }

    __content: Component {
        Item {
            Text {
                x: root.dimen(16)
                width: parent.width - x - root.dimen(8)
                anchors.verticalCenter: parent.verticalCenter
                text: root.formatValue(customStyleData.value)
                elide: Text.ElideRight
                enabled: !customStyleData.disabled
                color: !enabled ? root.token("tableDisabledFontColor", "#808080")
                     : customStyleData.selected ? root.token("tableSelectedFontColor", "#000000")
                     : root.token("tableFontColor", "#000000")
                font.family: root.token("defaultFontName", "")
                font.pixelSize: root.dimen(root.token("tableFontSize", 12))
            }
        }
    }
}
