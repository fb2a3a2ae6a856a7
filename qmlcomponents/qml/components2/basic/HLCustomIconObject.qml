import QtQml 2.15

// The icon settings of a control, instead of the standard icon group: the
// controls bind their inner icon items to these values.
QtObject {
    property bool visible: true
    property real width: 16
    property real height: 16
    property string name: ""
    property string source: ""
    property color color: "#000000"
}
