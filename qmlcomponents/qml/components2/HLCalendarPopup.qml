import QtQuick 2.15

// Placeholder of the component: its type name, base and file are final.
Item {
    readonly property string lastWeekLabel: qsTr("Last 7 days")
}
