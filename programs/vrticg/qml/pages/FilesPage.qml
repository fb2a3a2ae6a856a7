import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import hlcomponents 2.0
import ICModel 1.0

// The installed files and their states, with the check, recalculation and
// settings actions above them. `fileType` is the tab's filter: "0" the
// client's own files, "1" the operating system's.
Item {
    id: root

    property var model: null
    property string fileType: "0"

    signal referenceSoftwareRequested()
    signal settingsRequested()

    function stateText(state) {
        switch (state) {
        case ICModel.StatusTrusted: return qsTr("Trusted")
        case ICModel.StatusInvalid: return qsTr("Invalid")
        case ICModel.StatusMissing: return qsTr("Missing")
        default: return qsTr("Unknown")
        }
    }

    onFileTypeChanged: table.applyFileType()

    ColumnLayout {
        anchors.fill: parent
        spacing: 8

        RowLayout {
            spacing: 8
            HLDropDown {
                objectName: "startIcDropDown"
                text: qsTr("Start IC")
                menu: HLContextMenu {
                    HLContextMenuItem {
                        text: qsTr("Program and operation system")
                        onTriggered: root.model.refresh()
                    }
                    HLContextMenuItem {
                        text: qsTr("Reference software")
                        onTriggered: root.referenceSoftwareRequested()
                    }
                }
            }
            HLButton {
                objectName: "recalculateButton"
                visible: root.fileType === "1"
                type: HLButtonType.Regular
                text: qsTr("Recalculate")
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Recalculate checksums")
                onClicked: root.model.compute()
            }
            HLButton {
                objectName: "settingsButton"
                type: HLButtonType.Regular
                text: qsTr("Settings")
                onClicked: root.settingsRequested()
            }
        }

        HLTableView {
            id: table
            objectName: "filesTable"
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceModel: root.model
            emptyDataText: qsTr("No Data")

            function applyFileType() {
                if (tableProxyModel.sortFilterProxyModel)
                    tableProxyModel.sortFilterProxyModel.setHeaderFilterRole("fileType", root.fileType)
            }
            Component.onCompleted: applyFileType()

            HLTableViewColumn {
                role: "fileType"
                title: "fileType"
                visible: false
                enableFilter: false
            }
            HLTableViewColumn {
                role: "name"
                title: qsTr("Name")
                width: table.width * 0.7
                enableSort: true
                headerSearchType: HLTableHeaderSearchType.TextField
                Component.onCompleted: textFieldHeaderSearchItem.placeholderText = qsTr("Enter name")
            }
            HLTableViewColumn {
                id: stateColumn
                role: "state"
                title: qsTr("State")
                width: table.width * 0.3 - 4
                enableSort: true
                headerSearchType: HLTableHeaderSearchType.ComboBox
                // All, Trusted, Invalid, Missing: the states the combo offers.
                readonly property var filters: ["*", String(ICModel.StatusTrusted), String(ICModel.StatusInvalid),
                                                String(ICModel.StatusMissing)]
                preprocessHeaderFilterString: function (text) {
                    var index = comboBoxHeaderSearchItem.currentIndex
                    return index > 0 && index < filters.length ? filters[index] : "*"
                }
                Component.onCompleted: comboBoxHeaderSearchItem.model = [qsTr("All"), qsTr("Trusted"), qsTr("Invalid"), qsTr("Missing")]
                customDelegate: Component {
                    Row {
                        spacing: 6
                        leftPadding: 8
                        readonly property int value: customStyleData.value !== undefined && customStyleData.value !== null ? customStyleData.value : ICModel.StatusUnknown
                        HLIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: value === ICModel.StatusTrusted ? "base-actions_agree"
                                  : value === ICModel.StatusInvalid || value === ICModel.StatusMissing ? "status_alert"
                                  : "status_attention"
                            color: value === ICModel.StatusTrusted ? ThemeState.currentTheme.defaultIconColor
                                                                   : ThemeState.currentTheme.alertWarningColor
                        }
                        HLText {
                            anchors.verticalCenter: parent.verticalCenter
                            text: root.stateText(value)
                        }
                    }
                }
            }
        }
    }
}
