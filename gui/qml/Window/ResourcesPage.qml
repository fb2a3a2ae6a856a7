// The resources page: the TLS service's resources as the resources model
// lists them, refreshed on request.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import hlcomponents 2.0

Item {
    id: page
    objectName: "resourcesPage"
    property var resources: null
    readonly property var theme: ThemeState.currentTheme

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8
        HLButton {
            type: HLButtonType.Regular
            text: qsTr("Refresh")
            enabled: !!page.resources
            onClicked: page.resources.refresh()
        }
        ListView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: page.resources
            delegate: Rectangle {
                width: ListView.view.width
                height: 30
                color: index % 2 ? page.theme.tableRowBgAlternatingColor : page.theme.tableRowBgColor
                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    x: 8
                    color: page.theme.tableFontColor
                    text: model.display === undefined ? "" : model.display
                }
            }
            Label {
                anchors.centerIn: parent
                visible: parent.count === 0
                text: qsTr("No Data")
                color: page.theme.tableFontColor
            }
        }
    }
}
