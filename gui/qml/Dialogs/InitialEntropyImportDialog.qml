// The initial entropy from a file: "Select" asks for the file first, then
// imports it.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

PromptWindow {
    id: dialog
    objectName: "initialEntropyImportDialog"
    title: qsTr("Import an initial entropy")
    heading: qsTr("Import an initial entropy")

    property string path: ""
    // Gives a chosen file's path, or "" (the host's file dialog).
    property var chooseFile: function() { return "" }

    signal importFile(string path)
    signal cancelled()

    function select() {
        if (path.length === 0) {
            path = chooseFile()
            return
        }
        var chosen = path
        finish()
        importFile(chosen)
    }
    onVisibleChanged: if (!visible) path = ""
    onDismissed: cancelled()

    Label { text: qsTr("Select a source of an initial entropy") }
    RowLayout {
        Layout.fillWidth: true
        Label { text: qsTr("Source file") }
        TextField {
            objectName: "pathField"
            Layout.fillWidth: true
            readOnly: true
            text: dialog.path
        }
        Button {
            objectName: "browseButton"
            text: "..."
            onClicked: dialog.path = dialog.chooseFile()
        }
    }

    buttons: [
        Button {
            objectName: "okButton"
            text: qsTr("Select")
            onClicked: dialog.select()
        },
        Button {
            objectName: "cancelButton"
            text: qsTr("Cancel")
            onClicked: { dialog.finish(); dialog.cancelled() }
        }
    ]
}
