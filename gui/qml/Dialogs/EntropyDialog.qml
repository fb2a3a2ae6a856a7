// The entropy game's window: the progress of the model's game, and
// "Cancel", which stops the game.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

PromptWindow {
    id: dialog
    objectName: "entropyDialog"
    title: qsTr("Cryptographic Service Provider")
    heading: qsTr("Cryptographic Service Provider")
    modality: Qt.NonModal

    property int progress: 0

    signal cancelled()

    onVisibleChanged: if (visible) progress = 0
    onDismissed: cancelled()

    Label {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: qsTr("The entropy is accumulated for the biological generator of random numbers. ")
              + qsTr("Aim at the target and press the left mouse button.")
    }
    ProgressBar {
        objectName: "entropyBar"
        Layout.fillWidth: true
        from: 0
        to: 100
        value: dialog.progress
    }
    Label {
        objectName: "entropyPercent"
        text: dialog.progress + " %"
    }

    buttons: [
        Button {
            objectName: "cancelButton"
            text: qsTr("Cancel")
            onClicked: { dialog.finish(); dialog.cancelled() }
        }
    ]
}
