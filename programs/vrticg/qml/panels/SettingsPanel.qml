import QtQml 2.15
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import hlcomponents 2.0

// The schedule of the regular integrity check. Only the administrator
// (`modifyEnabled`) may change it; the days and the time also need the
// check switched on. A refused save keeps the panel open with the reason.
HLPanel {
    id: root

    property var model: null
    property bool modifyEnabled: false
    property bool changed: false

    readonly property var dayNames: [qsTr("Monday"), qsTr("Tuesday"), qsTr("Wednesday"), qsTr("Thursday"),
                                     qsTr("Friday"), qsTr("Saturday"), qsTr("Sunday")]
    readonly property var dayShortNames: [qsTr("Mon"), qsTr("Tue"), qsTr("Wed"), qsTr("Thu"), qsTr("Fri"),
                                          qsTr("Sat"), qsTr("Sun")]
    property var days: [false, false, false, false, false, false, false]

    panelTitle: qsTr("Settings")
    headerContent: HLPanelHeaderContent.HeaderTitle | HLPanelHeaderContent.CloseButton
    panelDefaultOpenedWidth: 420

    function twoDigits(n) { return (n < 10 ? "0" : "") + n }
    function daysText() {
        var names = []
        for (var i = 0; i < 7; ++i)
            if (days[i])
                names.push(dayShortNames[i])
        return names.join(", ")
    }
    // The model's values into the controls.
    function load() {
        enableSwitch.checked = model.enableRegularIcControlSettings
        days = model.dowICScheduleSettings.slice()
        for (var i = 0; i < dayItems.count; ++i)
            dayItems.objectAt(i).checkState = days[i] ? Qt.Checked : Qt.Unchecked
        timeField.text = twoDigits(model.hourICScheduleSettings) + ":" + twoDigits(model.minuteICScheduleSettings)
        saveError.visible = false
        changed = false
    }
    function save() {
        var parts = timeField.text.split(":")
        model.enableRegularIcControlSettings = enableSwitch.checked
        model.hourICScheduleSettings = parseInt(parts[0], 10) || 0
        model.minuteICScheduleSettings = parseInt(parts[1], 10) || 0
        model.dowICScheduleSettings = days
        saving = true
        model.onSave()
    }
    property bool saving: false

    onStateChanged: if (state === "open") load()

    Connections {
        target: root.model
        function onSetScheduleDone() {
            if (!root.saving)
                return
            root.saving = false
            root.close()
        }
        function onSetScheduleError() {
            if (!root.saving)
                return
            root.saving = false
            saveError.visible = true
        }
    }

    panelContentItem: ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 16

        HLSwitch {
            id: enableSwitch
            objectName: "enableSwitch"
            text: qsTr("Enable regular integrity check control")
            enabled: root.modifyEnabled
            onToggled: root.changed = true
        }
        HLText { text: qsTr("Days at the Week") }
        HLDropDown {
            id: daysDropDown
            objectName: "daysDropDown"
            Layout.fillWidth: true
            type: HLButtonType.Regular
            enabled: root.modifyEnabled && enableSwitch.checked
            text: root.daysText()
            menu: HLContextMenu {
                id: daysMenu
                Instantiator {
                    id: dayItems
                    model: 7
                    onObjectAdded: daysMenu.insertItem(index, object)
                    onObjectRemoved: daysMenu.removeItem(object)
                    HLContextMenuCheckBoxItem {
                        text: root.dayNames[index]
                        onCheckStateChanged: {
                            var next = root.days.slice()
                            next[index] = checkState === Qt.Checked
                            if (next[index] !== root.days[index]) {
                                root.days = next
                                root.changed = true
                            }
                        }
                    }
                }
            }
        }
        HLText { text: qsTr("Launch time") }
        HLTextField {
            id: timeField
            objectName: "timeField"
            Layout.preferredWidth: 120
            inputMask: "99:99"
            content: 0
            enabled: root.modifyEnabled && enableSwitch.checked
            onTextChanged: if (activeFocus) root.changed = true
        }
        HLText {
            id: saveError
            objectName: "saveError"
            visible: false
            color: ThemeState.currentTheme.alertWarningColor
            text: qsTr("Failed to save the new integrity control settings")
        }
        Item { Layout.fillHeight: true }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            HLButton {
                objectName: "saveButton"
                text: qsTr("Save")
                enabled: root.changed && root.modifyEnabled && !root.saving
                onClicked: root.save()
            }
            HLButton {
                objectName: "cancelButton"
                type: HLButtonType.Regular
                text: qsTr("Cancel")
                onClicked: {
                    root.load()
                    root.close()
                }
            }
        }
    }
}
