import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15
import hlcomponents 2.0
import MyDevice 1.0
import DistICModel 1.0
import ICModel 1.0
import ICScheduleSettingsModel 1.0
import "pages"
import "panels"

ApplicationWindow {
    id: window
    objectName: "mainWindow"

    readonly property string productTitle: qsTr("Integrity check – Varmonde VQR Client")

    width: Math.min(820, Screen.desktopAvailableWidth)
    height: Math.min(500, Screen.desktopAvailableHeight)
    visible: true
    title: icModel.isRoot ? qsTr("Integrity check – Varmonde VQR Client (administrator mode)") : productTitle
    color: ThemeState.currentTheme.defaultWindowColor

    Binding {
        target: ThemeState
        property: "currentTheme"
        value: icModel.colorTheme === 0 ? ThemeState.lightBrelquinTheme : ThemeState.darkBrelquinTheme
    }

    MyDevice { id: device }
    ICModel {
        id: icModel
        objectName: "icModel"
        onShowMessageBox: {
            messageBox.headerText = messageTitle
            messageBox.contentText = message
            messageBox.open()
        }
        onIcStart: busy.open()
        onIcComplete: busy.close()
        onComputeStart: busy.open()
        onComputeComplete: busy.close()
    }
    DistICModel { id: distModel }
    ICScheduleSettingsModel { id: scheduleModel }

    header: Rectangle {
        implicitHeight: 48
        color: ThemeState.currentTheme.defaultWindowColor
        HLText {
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            text: window.productTitle
            type: HLTextType.Heading
        }
        HLTButton {
            objectName: "aboutButton"
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("About")
            contentType: HLTButtonContentType.TextOnly
            ToolTip.visible: hovered
            ToolTip.text: qsTr("About")
            onClicked: about.open()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        HLAlert {
            objectName: "integrityAlert"
            Layout.fillWidth: true
            visible: icModel.icError
            type: HLAlertType.Warning
            text: qsTr("Files integrity control failed")
            textSecond: qsTr("To restore Varmonde VQR Client software,") + qsTr(" use system package manager and reference software.")
                        + qsTr(" To recalculate checksums, run the recalculation of checksums.")
        }

        HLSegmentBar {
            id: tabs
            objectName: "moduleTabs"
            HLSegmentButton { objectName: "clientTab"; text: qsTr("Client modules") }
            HLSegmentButton { objectName: "osTab"; text: qsTr("OS modules") }
            onCurrentIndexChanged: files.fileType = currentIndex === 0 ? "0" : "1"
        }

        FilesPage {
            id: files
            Layout.fillWidth: true
            Layout.fillHeight: true
            model: icModel
            onReferenceSoftwareRequested: distPanel.open()
            onSettingsRequested: settingsPanel.open()
        }
    }

    DistIcPanel {
        id: distPanel
        objectName: "distPanel"
        anchors.fill: parent
        model: distModel
        busy: busy
    }
    SettingsPanel {
        id: settingsPanel
        objectName: "settingsPanel"
        anchors.fill: parent
        model: scheduleModel
        modifyEnabled: icModel.modifyEnableMode
    }
    ActionInProgress { id: busy; objectName: "busyPopup" }

    HLPopup {
        id: messageBox
        objectName: "messageBox"
        footerType: HLPopupFooterType.OneButton
        firstButtonText: qsTr("Close")
        onFirstButtonClicked: close()
    }
    HLAbout {
        id: about
        productNameText: qsTr("Integrity check\nVarmonde VQR Client for Linux")
        versionText: icModel.version
    }
}
