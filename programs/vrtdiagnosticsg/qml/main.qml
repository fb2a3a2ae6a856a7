import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Layouts 1.15
import hlcomponents 2.0
import MyDevice 1.0
import DiagnosticModel 1.0

// The diagnostics window: one check box and one button; the export's
// progress and result come as pop-ups.
Window {
    id: window

    readonly property string titleText: qsTr("Diagnostics data collection – Varmonde VQR Client")

    title: titleText
    minimumWidth: 820
    minimumHeight: 520
    width: 820
    height: 520
    x: (Screen.width - width) / 2
    y: (Screen.height - height) / 2
    visible: true
    visibility: Screen.primaryOrientation === Qt.PortraitOrientation ? Window.Maximized : Window.AutomaticVisibility
    color: ThemeState.currentTheme.defaultWindowColor
    Component.onCompleted: ThemeState.currentTheme = model.colorTheme === 0 ? ThemeState.lightBrelquinTheme
                                                                             : ThemeState.darkBrelquinTheme

    MyDevice { id: device }

    DiagnosticModel {
        id: model
        onStartArchiveCreation: inProgress.open()
        onCreateArchiveResult: {
            inProgress.close()
            if (isSuccess)
                success.open()
            else
                failure.open()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 16

        RowLayout {
            Layout.fillWidth: true
            HLText {
                Layout.fillWidth: true
                type: HLTextType.Heading
                text: window.titleText
                elide: Text.ElideRight
            }
            HLButton {
                id: aboutButton
                objectName: "aboutButton"
                type: HLButtonType.Regular
                text: "?"
                onClicked: about.open()
                MyToolTip {
                    visible: aboutButton.hovered
                    text: qsTr("About program")
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 24

            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 12
                HLText {
                    type: HLTextType.Heading
                    text: qsTr("Diagnostic data")
                }
                HLText {
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    text: qsTr("For extended diagnostics, please include dump files in export")
                }
                HLCheckBox {
                    id: includeDumps
                    objectName: "includeDumps"
                    text: qsTr("Include dump files in export")
                }
                HLButton {
                    objectName: "exportButton"
                    text: qsTr("Export")
                    onClicked: model.saveAuditData(includeDumps.checked)
                }
            }

            ColumnLayout {
                Layout.alignment: Qt.AlignTop
                Image {
                    source: "qrc:/images/logo.svg"
                    sourceSize.width: 160
                    fillMode: Image.PreserveAspectFit
                }
                Image {
                    source: "qrc:/images/banner.svg"
                    sourceSize.width: 240
                    fillMode: Image.PreserveAspectFit
                }
            }
        }

        Item {
            Layout.fillHeight: true
        }
    }

    AboutProgram {
        id: about
        version: model.appVersion
    }
    ExportInProgress {
        id: inProgress
        objectName: "exportInProgress"
        onCancelRequested: model.stopSavingAuditData()
    }
    ExportSuccess {
        id: success
        objectName: "exportSuccess"
    }
    ExportFailure {
        id: failure
        objectName: "exportFailure"
    }
}
