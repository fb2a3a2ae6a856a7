// The certificates page of the client window: the user's, the access
// servers' and the root certificates, each in a tab over its certificate
// model, and the CRL distribution points. The window hands in its models
// and the controller; the page asks the user through windows of its own.
import QtQuick 2.15
import QtQuick.Layouts 1.15
import hlcomponents 2.0
import CdpModel 1.0
import "../Dialogs"

Item {
    id: page
    objectName: "certificatesPage"

    // The QML controller ("Executor").
    property var controller: null
    // The window's certificate models of the kinds USER, AS and CA.
    property var userModel: null
    property var serverModel: null
    property var rootModel: null
    // The CRL distribution points; the page makes its own when the window
    // gives none.
    property var cdpModel: null
    // The window's key storages model (the import dialog lists its keys).
    property var storages: null
    // The screen is fit for the mouse entropy game (MyDevice).
    property bool screenFitForMouseEntropy: false
    // The user certificates changed behind the model (a profile import):
    // the next visit of the user tab reloads them.
    property bool userNeedsRefresh: true
    // The window's file dialog: (title, filter) -> a path or "".
    property var chooseFile: function(title, filter) { return "" }
    // 0 User, 1 Server, 2 Root, 3 CDP.
    property alias currentTab: tabs.currentIndex

    readonly property alias userTab: userTab
    readonly property alias serverTab: serverTab
    readonly property alias rootTab: rootTab
    readonly property alias cdpPage: cdpPage
    readonly property alias importDialog: importDialog
    readonly property alias deleteQuestion: deleteQuestion
    readonly property alias dataPanel: dataPanel
    readonly property alias infoDialog: infoDialog
    readonly property alias userRootPrompts: userRootPrompts
    readonly property alias serverRootPrompts: serverRootPrompts
    readonly property alias rootRootPrompts: rootRootPrompts

    // A progress notice for the tray.
    signal notice(string title, string text)
    // The integrity check before a certificate request passed: the window
    // opens the request wizard.
    signal requestWizardWanted()

    // Called by the window when the page is entered.
    function enter() { refreshTab(tabs.currentIndex) }

    function modelOfTab(index) {
        return index === 0 ? userModel : index === 1 ? serverModel : index === 2 ? rootModel : null
    }
    function refreshTab(index) {
        if (index === 3) {
            if (cdpModel)
                cdpModel.refresh()
            return
        }
        if (index === 0 && !userNeedsRefresh)
            return
        refreshModel(index)
    }
    function refreshModel(index) {
        var model = modelOfTab(index)
        if (!model)
            return
        model.refresh()
        if (index === 0)
            userNeedsRefresh = false
    }

    // "Request": with the entropy module on, only after an integrity check
    // that passed.
    property bool requestBusy: false
    function request() {
        if (requestBusy)
            return
        if (controller && controller.isEntropyEnabled()) {
            requestBusy = true
            controller.startIntegrityCheck()
            return
        }
        requestWizardWanted()
    }
    Connections {
        target: page.controller
        ignoreUnknownSignals: true
        function onIntegrityCheckFinished(status) {
            if (!page.requestBusy)
                return
            page.requestBusy = false
            if (status === 0)
                page.requestWizardWanted()
        }
    }

    // The row of the model that "Delete" asked about.
    property var deleteModel: null
    property int deleteRow: -1
    function askDelete(model, row) {
        if (row < 0)
            return
        deleteModel = model
        deleteRow = row
        deleteQuestion.open()
    }
    function importInto(model, index) {
        if (index === 0) {
            importDialog.open()
            return
        }
        var path = chooseFile(qsTr("Import"), "*.cer *.p7b")
        if (path && path.length > 0)
            model.append(path)
    }

    Component {
        id: ownCdpModel
        CdpModel {}
    }
    Component.onCompleted: {
        if (!cdpModel)
            cdpModel = ownCdpModel.createObject(page)
    }

    Rectangle {
        anchors.fill: parent
        color: ThemeState.currentTheme ? ThemeState.currentTheme.defaultWindowColor : "white"
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 8

        HLTabBar {
            id: tabs
            objectName: "certificateTabs"
            Layout.fillWidth: true
            contentType: HLTabBarContentType.NoAdditionalContent
            onCurrentIndexChanged: page.refreshTab(currentIndex)
            HLTabButton { objectName: "userTabButton"; text: qsTr("User") }
            HLTabButton { objectName: "serverTabButton"; text: qsTr("Server") }
            HLTabButton { objectName: "rootTabButton"; text: qsTr("Root") }
            HLTabButton { objectName: "cdpTabButton"; text: qsTr("CDP") }
        }

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: tabs.currentIndex

            CertificateTab {
                id: userTab
                objectName: "userTab"
                model: page.userModel
                userTab: true
                requestShown: !!page.controller && !!page.controller.biorngEnableMode && page.screenFitForMouseEntropy
                requestBusy: page.requestBusy
                onRequestClicked: page.request()
                onRefreshClicked: page.refreshModel(0)
                onImportClicked: page.importInto(page.userModel, 0)
                onDeleteClicked: page.askDelete(page.userModel, row)
                onDetailsWanted: dataPanel.showData(page.userModel.get(row))
            }
            CertificateTab {
                id: serverTab
                objectName: "serverTab"
                model: page.serverModel
                onRefreshClicked: page.refreshModel(1)
                onImportClicked: page.importInto(page.serverModel, 1)
                onDeleteClicked: page.askDelete(page.serverModel, row)
                onDetailsWanted: dataPanel.showData(page.serverModel.get(row))
            }
            CertificateTab {
                id: rootTab
                objectName: "rootTab"
                model: page.rootModel
                rootTab: true
                onRefreshClicked: page.refreshModel(2)
                onImportClicked: page.importInto(page.rootModel, 2)
                onDeleteClicked: page.askDelete(page.rootModel, row)
                onDetailsWanted: dataPanel.showData(page.rootModel.get(row))
            }
            CdpPage {
                id: cdpPage
                objectName: "cdpPage"
                model: page.cdpModel
                controller: page.controller
                chooseFile: page.chooseFile
            }
        }
    }

    // The models' own messages (import results, removal errors).
    Connections {
        target: page.userModel
        ignoreUnknownSignals: true
        function onShowMessage(messageTitle, message) { infoDialog.tell(messageTitle, message) }
        function onCloseImportDialog() { if (importDialog.visible) importDialog.finish() }
    }
    Connections {
        target: page.serverModel
        ignoreUnknownSignals: true
        function onShowMessage(messageTitle, message) { infoDialog.tell(messageTitle, message) }
    }
    Connections {
        target: page.rootModel
        ignoreUnknownSignals: true
        function onShowMessage(messageTitle, message) { infoDialog.tell(messageTitle, message) }
    }

    RootPrompts { id: userRootPrompts; model: page.userModel; chooseFile: page.chooseFile }
    RootPrompts { id: serverRootPrompts; model: page.serverModel; chooseFile: page.chooseFile }
    RootPrompts { id: rootRootPrompts; model: page.rootModel; chooseFile: page.chooseFile }

    CertificateImportDialog {
        id: importDialog
        model: page.userModel
        storages: page.storages
        chooseFile: page.chooseFile
        onNotice: page.notice(title, text)
    }
    QuestionDialog {
        id: deleteQuestion
        objectName: "deleteQuestion"
        title: qsTr("Removing a certificate")
        heading: qsTr("Removing a certificate")
        text: qsTr("Are you sure you want to delete the selected certificate?")
        yesText: qsTr("Delete")
        noText: qsTr("Cancel")
        onYes: {
            var model = page.deleteModel
            var row = page.deleteRow
            page.deleteModel = null
            page.deleteRow = -1
            if (model)
                model.remove(row)
        }
    }
    CertificateDataPanel { id: dataPanel }
    InfoDialog { id: infoDialog }
}
