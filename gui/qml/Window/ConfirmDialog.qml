// A question in the current theme with two answers; hiding it without an
// answer counts as the second one.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

ThemedWindow {
    id: dialog
    objectName: "confirmDialog"

    property string text: ""
    property string yesText: qsTr("Yes")
    property string noText: qsTr("No")
    // What the answers do; set by whoever asks, cleared once answered.
    property var pendingYes: null
    property var pendingNo: null

    signal yes()
    signal no()

    onDismissed: dialog.answer(false)

    function ask(title, text, yesText, noText, yesAction, noAction) {
        if (visible)
            finish()
        dialog.title = title
        dialog.heading = title
        dialog.text = text
        dialog.yesText = yesText
        dialog.noText = noText
        pendingYes = yesAction || null
        pendingNo = noAction || null
        open()
    }
    function answer(accepted) {
        var action = accepted ? pendingYes : pendingNo
        pendingYes = null
        pendingNo = null
        if (accepted)
            yes()
        else
            no()
        if (action)
            action()
    }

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
            onClicked: { dialog.finish(); dialog.answer(true) }
        },
        Button {
            objectName: "cancelButton"
            text: dialog.noText
            onClicked: { dialog.finish(); dialog.answer(false) }
        }
    ]
}
