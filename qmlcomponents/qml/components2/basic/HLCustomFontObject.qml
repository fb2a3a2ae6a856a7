import QtQuick 2.15

// The font settings of a control, instead of the standard font group: the
// controls bind their inner texts to these values.
QtObject {
    property string family: ""
    property bool italic: false
    property bool underline: false
    property int pixelSize: 16
    property int weight: Font.Normal
}
