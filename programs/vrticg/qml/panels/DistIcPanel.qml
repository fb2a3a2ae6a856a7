import QtQuick 2.15
import QtQuick.Layouts 1.15
import hlcomponents 2.0
import DistICModel 1.0

// The check of a reference-software folder (an unpacked installer) against
// the checksum lists it carries.
HLPanel {
    id: root

    property var model: null
    property var busy: null

    panelTitle: qsTr("Integrity control of reference software")
    headerContent: HLPanelHeaderContent.HeaderTitle | HLPanelHeaderContent.CloseButton
    panelDefaultOpenedWidth: 600

    function showResult(shown) {
        heading.visible = shown
        results.visible = shown
    }

    onStateChanged: {
        if (state !== "open")
            return
        showResult(false)
        model.clear()
        if (pathField.text === "")
            pathField.text = model.homeFolder
    }

    Connections {
        target: root.model
        function onDistICStarted() {
            if (root.busy)
                root.busy.open()
            root.showResult(false)
            startButton.running = true
        }
        function onDistICCompleted() {
            if (root.busy)
                root.busy.close()
            root.showResult(true)
            startButton.running = false
        }
        function onDistICFailed() {
            if (root.busy)
                root.busy.close()
            root.showResult(false)
            startButton.running = false
        }
    }

    panelContentItem: ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            HLTextField {
                id: pathField
                objectName: "distPathField"
                Layout.fillWidth: true
                placeholderText: qsTr("Path to the installer")
                content: HLTextFieldContent.ActionButton
                onActionButtonPressed: {
                    var folder = root.model.selectFolder()
                    if (folder !== "")
                        text = folder.replace(/^file:\/\//, "")
                }
            }
            HLButton {
                id: startButton
                objectName: "distStartButton"
                property bool running: false
                text: qsTr("Start IC")
                enabled: pathField.text !== "" && !running
                onClicked: root.model.refresh(pathField.text)
            }
        }
        HLText {
            id: heading
            objectName: "distResultHeading"
            visible: false
            type: HLTextType.SubHeading
            text: qsTr("Result of checking")
        }
        HLTableView {
            id: results
            objectName: "distResultTable"
            visible: false
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceModel: root.model
            HLTableViewColumn { role: "name"; title: qsTr("Name"); width: results.width * 0.4 }
            HLTableViewColumn {
                role: "state"
                title: qsTr("State")
                width: results.width * 0.2
                customDelegate: Component {
                    Row {
                        spacing: 6
                        leftPadding: 8
                        readonly property bool success: customStyleData.value === DistICModel.StatusSuccess
                        HLIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: success ? "base-actions_agree" : "status_alert"
                        }
                        HLText {
                            anchors.verticalCenter: parent.verticalCenter
                            text: success ? qsTr("Success") : qsTr("IC error")
                        }
                    }
                }
            }
            HLTableViewColumn { role: "checkSum"; title: qsTr("Check sum"); width: results.width * 0.4 - 4 }
        }
        Item { Layout.fillHeight: !results.visible }
        HLButton {
            objectName: "distCloseButton"
            Layout.alignment: Qt.AlignRight
            type: HLButtonType.Regular
            text: qsTr("Close")
            onClicked: root.close()
        }
    }
}
