// The window the client program shows instead of the main window when the
// start-up integrity check failed: what happened, what to do, and "OK",
// which quits.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15
import hlcomponents 2.0
import QmlExecutor 1.0

ApplicationWindow {
    id: window
    objectName: "integrityFailureWindow"

    // Ends the program; tests count the calls instead.
    property var quitProgram: function() { Qt.quit() }
    readonly property var theme: ThemeState.currentTheme

    width: 560
    height: 320
    visible: true
    title: Executor.applicationTitle()
    color: theme.defaultWindowColor
    Component.onCompleted: {
        if (Executor.colorTheme === 1)
            ThemeState.currentTheme = ThemeState.darkBrelquinTheme
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 10
        HLText {
            text: qsTr("Varmonde VQR Client")
            type: HLTextType.SubHeading
        }
        HLText {
            objectName: "attention"
            text: qsTr("Attention!")
            type: HLTextType.Heading
            color: "#DA1E28"
        }
        HLText {
            Layout.fillWidth: true
            text: qsTr("Application file integrity check failed")
            wrapMode: Text.Wrap
            font.bold: true
        }
        HLText {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: qsTr("Contact your administrator.") + "\n"
                  + qsTr("To restore the software, use your operating system packet manager.") + "\n"
                  + qsTr("To recalculate checksums, use the \"Integrity check – Varmonde VQR Client\".")
        }
        Item { Layout.fillHeight: true }
        HLButton {
            objectName: "okButton"
            Layout.alignment: Qt.AlignRight
            text: qsTr("OK")
            onClicked: window.quitProgram()
        }
    }
}
