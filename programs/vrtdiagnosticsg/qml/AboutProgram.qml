import QtQuick 2.15
import hlcomponents 2.0

// The kit's About dialog with this program's name and version.
HLAbout {
    property string version: ""

    anchors.centerIn: parent
    modal: true
    productNameText: qsTr("Diagnostics data collection\nVarmonde VQR Client for Linux")
    versionText: version
}
