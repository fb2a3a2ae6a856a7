// The questions a certificate model asks while an import waits for the
// certificate's root: a root found beside the file, a root to choose, a
// wrong root chosen. Every way out of a question answers the model, so that
// it forgets the question: a window closed without an answer skips the
// root.
import QtQuick 2.15
import "../Dialogs"

Item {
    id: prompts

    // The CertificateModel whose import asks.
    property var model: null
    // The window's file dialog: (title, filter) -> a path or "".
    property var chooseFile: function(title, filter) { return "" }

    readonly property alias foundRootQuestion: foundRoot
    readonly property alias rootPathQuestion: rootPath
    readonly property alias wrongRootQuestion: wrongRoot

    // The name of the root found beside the certificate, while asked.
    property string foundName: ""

    function provide(path) { prompts.model.provideRootCertForImport(path) }
    function skip() { prompts.model.skipRootCertImporting() }
    // Lets the user choose a root file; none chosen skips it.
    function chooseRoot() {
        var path = prompts.chooseFile(qsTr("Root certificate import"), "*.cer *.p7b")
        if (path && path.length > 0)
            provide(path)
        else
            skip()
    }

    Connections {
        target: prompts.model
        ignoreUnknownSignals: true
        function onSignalRequestLoadFoundRoot(certName) {
            prompts.foundName = certName
            foundRoot.text = qsTr("Certificate imported. Found root certificate in file \"%1\", import it?").arg(certName)
            foundRoot.open()
        }
        function onSignalRequestRootPath() { rootPath.open() }
        function onSignalWrongRootPath() { wrongRoot.open() }
    }

    QuestionDialog {
        id: foundRoot
        objectName: "foundRootQuestion"
        title: qsTr("Certificate import")
        heading: qsTr("Certificate import")
        onYes: prompts.provide(prompts.foundName)
        onNo: prompts.skip()
        onDismissed: prompts.skip()
    }
    QuestionDialog {
        id: rootPath
        objectName: "rootPathQuestion"
        title: qsTr("Certificate import")
        heading: qsTr("Certificate import")
        text: qsTr("Certificate imported. Its root certificate is not installed. Would you like to import root certificate?")
        onYes: prompts.chooseRoot()
        onNo: prompts.skip()
        onDismissed: prompts.skip()
    }
    QuestionDialog {
        id: wrongRoot
        objectName: "wrongRootQuestion"
        title: qsTr("Root certificate import")
        heading: qsTr("Root certificate import")
        text: qsTr("Wrong root certificate selected. Select another?")
        onYes: prompts.chooseRoot()
        onNo: prompts.skip()
        onDismissed: prompts.skip()
    }
}
