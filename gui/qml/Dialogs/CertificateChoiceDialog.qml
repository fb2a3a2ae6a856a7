// The user certificate for a secured resource, asked by the TLS service.
// Only certificates with a bound key are offered and, when certificates are
// checked against CRLs, only those not revoked; nothing is preselected.
// Rows are {index, commonName, hasKey, notRevoked}.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

PromptWindow {
    id: dialog
    objectName: "certificateChoiceDialog"
    title: qsTr("Choose certificate")
    heading: qsTr("Choose certificate")

    property string resource: ""
    property var certificates: []
    property bool checkCrl: false

    // The storage index of the chosen certificate, or -1.
    signal chosen(int index)

    readonly property var eligible: {
        var out = []
        for (var i = 0; i < certificates.length; ++i) {
            var c = certificates[i]
            if (c.hasKey && (!checkCrl || c.notRevoked))
                out.push(c)
        }
        return out
    }

    function choose(row) { list.currentIndex = row }
    function apply() {
        if (list.currentIndex < 0 || list.currentIndex >= eligible.length)
            return
        var index = eligible[list.currentIndex].index
        finish()
        chosen(index)
    }
    function cancel() {
        finish()
        chosen(-1)
    }
    // Closing the window leaves no question open: it is a cancel.
    onDismissed: chosen(-1)
    onVisibleChanged: if (visible) list.currentIndex = -1

    Label {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        textFormat: Text.StyledText
        text: qsTr("Choose certificate for connect to the secured resource") + " <b>\"" + dialog.resource + "\"</b>"
    }
    ListView {
        id: list
        objectName: "certificateList"
        Layout.fillWidth: true
        Layout.preferredHeight: 140
        clip: true
        currentIndex: -1
        model: dialog.eligible
        delegate: ItemDelegate {
            width: ListView.view.width
            text: modelData.commonName
            highlighted: ListView.isCurrentItem
            onClicked: dialog.choose(index)
        }
    }

    buttons: [
        Button {
            objectName: "okButton"
            text: qsTr("Apply")
            enabled: list.currentIndex >= 0
            onClicked: dialog.apply()
        },
        Button {
            objectName: "cancelButton"
            text: qsTr("Cancel")
            onClicked: dialog.cancel()
        }
    ]
}
