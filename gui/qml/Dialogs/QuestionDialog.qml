// A question with two answers (Yes/No, Connect/Skip, ...): the heading, the
// text, and one signal per button. Hiding without an answer is neither.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

PromptWindow {
    id: dialog
    objectName: "questionDialog"

    property string text: ""
    property string yesText: qsTr("Yes")
    property string noText: qsTr("No")

    signal yes()
    signal no()

    Label {
        objectName: "questionText"
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: dialog.text
    }

    buttons: [
        Button {
            objectName: "okButton"
            text: dialog.yesText
            onClicked: { dialog.finish(); dialog.yes() }
        },
        Button {
            objectName: "cancelButton"
            text: dialog.noText
            onClicked: { dialog.finish(); dialog.no() }
        }
    ]
}
