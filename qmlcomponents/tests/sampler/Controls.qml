import QtQuick 2.15
import QtQuick.Window 2.15
import hlcomponents 2.0

// Every finished control of the kit in its variants and states, in the
// theme that `dark` names: the page the screenshot test grabs.
Window {
    id: page

    property bool dark: false

    width: 1400
    height: 1000
    visible: true
    color: ThemeState.currentTheme.defaultWindowColor
    Component.onCompleted: ThemeState.currentTheme = dark ? ThemeState.darkBrelquinTheme : ThemeState.lightBrelquinTheme

    Flow {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 16

        Column {
            spacing: 4
            HLText { text: "Heading"; type: HLTextType.Heading }
            HLText { text: "Sub-heading"; type: HLTextType.SubHeading }
            HLText { text: "Default text with a <a href=\"https://a.example/\">link</a>"; textFormat: Text.RichText }
            HLText { text: "Small text"; type: HLTextType.Small }
            HLText { text: "Disabled text"; enabled: false }
            HLText { text: ""; isSkeleton: true; width: 120 }
        }

        Grid {
            columns: 6
            spacing: 6
            Repeater {
                model: 17 * 2
                HLButton {
                    type: Math.floor(index / 2)
                    enabled: index % 2 === 0
                    text: "Button " + type
                    contentType: type % 4
                    iconItem.name: "base-actions_close"
                }
            }
        }

        Column {
            spacing: 8
            HLTextField { placeholderText: "Placeholder" }
            HLTextField { text: "Error"; isError: true; errorMessage: "Wrong value" }
            HLTextField { text: "Valid"; isValid: true; content: HLTextFieldContent.ClearButton | HLTextFieldContent.ActionButton }
            HLTextField { text: "12"; content: HLTextFieldContent.CounterButton; infoMessageVisible: true; infoMessage: "From 1 to 99" }
            HLTextField { text: "Disabled"; enabled: false }
            HLTextField { isSkeleton: true }
        }

        Column {
            spacing: 8
            HLCheckBox { text: "Unchecked" }
            HLCheckBox { text: "Checked"; checked: true }
            HLCheckBox { text: "Partially"; tristate: true; checkState: Qt.PartiallyChecked }
            HLCheckBox { text: "Error"; isError: true; errorMessage: "Required" }
            HLCheckBox { text: "Disabled checked"; checked: true; enabled: false }
            HLSwitch { text: "Small"; type: HLSwitchType.Small }
            HLSwitch { text: "Medium checked"; checked: true }
            HLSwitch { text: "Large error"; type: HLSwitchType.Large; isError: true; errorMessage: "Not allowed" }
            HLSwitch { text: "Disabled"; enabled: false }
            HLThemeSwitch {}
            HLThemeSwitch { checked: true }
        }

        Column {
            spacing: 8
            HLComboBox { model: ["First", "Second", "Third"]; textRole: "" }
            HLComboBox { model: []; placeholderText: "Empty list"; isError: true; errorMessage: "Pick one" }
            HLComboBox {
                id: multi
                model: ["Red", "Green", "Blue"]
                textRole: ""
                multiselect: true
                Component.onCompleted: { multi.selection.select(2); multi.selection.select(0) }
            }
            Row {
                spacing: 4
                Repeater {
                    model: 9
                    HLBadge { type: index; text: "Badge"; interactive: index % 2 === 1 }
                }
            }
            HLProgressBar { value: 0.4; width: 250 }
            HLProgressBar { value: 0.66; width: 250; type: HLProgressBarType.Percent }
            HLProgressBar { value: 0.8; width: 250; type: HLProgressBarType.Small }
            Row {
                spacing: 4
                HLTButton { text: "Regular"; iconItem.name: "base-actions_close" }
                HLTButton { text: "Counted"; type: HLTButtonType.Accent; contentType: HLTButtonContentType.IconTextCounted; counterValue: 3; iconItem.name: "base-actions_close" }
                HLTButton { text: "Link"; type: HLTButtonType.Link; contentType: HLTButtonContentType.TextOnly }
                HLTButton { text: "Disabled"; enabled: false; iconItem.name: "base-actions_close" }
            }
        }

        Column {
            spacing: 8
            Repeater {
                model: 4
                HLAlert { type: index; text: "Alert " + index; textSecond: "Second line"; interactive: index % 2 === 0 }
            }
        }

        Column {
            spacing: 8
            HLSegmentBar {
                type: HLSegmentType.Header
                HLSegmentTitle { text: "General" }
                HLSegmentTitle { text: "Network" }
                HLSegmentTitle { text: "Disabled"; enabled: false }
            }
            HLSegmentBar {
                HLSegmentButton { text: "Day" }
                HLSegmentButton { text: "Week" }
            }
            HLTabBar {
                width: 400
                HLTabButton { text: "Overview" }
                HLTabButton { text: "Logs"; additionalButtons: HLTabButtonAdditionalButtons.CloseButton }
                HLTabButton { text: "Keys" }
            }
            HLProgressIndicatorBar {
                HLProgressIndicatorItem { text: "Keys"; state: HLProgressIndicatorItemState.Done }
                HLProgressIndicatorItem { text: "Request"; state: HLProgressIndicatorItemState.Current }
                HLProgressIndicatorItem { text: "Install"; state: HLProgressIndicatorItemState.Error }
                HLProgressIndicatorItem { text: "Use"; state: HLProgressIndicatorItemState.Next }
            }
        }
        Column {
            spacing: 8
            HLRadioButton { text: "Radio"; checked: true }
            HLRadioButton { text: "Radio error"; isError: true; errorMessage: "Choose one" }
            HLRadioButton { text: "Radio disabled"; enabled: false }
            HLSlider { width: 250; from: 0; to: 100; value: 40 }
            HLSlider { width: 250; from: 0; to: 10; stepSize: 2; value: 6; type: HLSliderType.FixedValuePointsAndText }
            HLSlider { width: 250; value: 0.3; enabled: false; type: HLSliderType.FixedValuePoints; stepSize: 0.25 }
            HLRangeSlider { width: 250; from: 0; to: 100; first.value: 20; second.value: 70 }
            HLRangeSlider { width: 250; from: 0; to: 4; stepSize: 1; first.value: 1; second.value: 3; type: HLSliderType.FixedValuePointsAndText }
            HLPreloader { running: true }
        }

        Column {
            spacing: 8
            HLBreadcrumbBar {
                width: 300
                HLBreadcrumb { text: "Home" }
                HLBreadcrumb { text: "Settings" }
                HLBreadcrumb { text: "Proxy"; showSeparator: false }
            }
            HLBreadcrumbBar {
                width: 160
                HLBreadcrumb { text: "Home" }
                HLBreadcrumb { text: "Settings" }
                HLBreadcrumb { text: "Network" }
                HLBreadcrumb { text: "Proxy"; showSeparator: false }
            }
            Grid {
                columns: 2
                spacing: 8
                HLDropDown {
                    text: "Actions"
                    menu: HLContextMenu {
                        HLContextMenuItem { text: "Open" }
                        HLContextMenuCheckBoxItem { text: "Show hidden" }
                    }
                }
                HLDropDown { text: "Regular"; type: HLButtonType.Regular; menu: HLContextMenu {} }
                HLDropDown { text: "Disabled"; enabled: false; menu: HLContextMenu {} }
                HLTDropDown { text: "Tools"; iconItem.name: "base-actions_close"; menu: HLContextMenu {} }
            }
        }
    }
}
