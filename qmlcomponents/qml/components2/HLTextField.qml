import QtQuick 2.15
import QtQuick.Templates 2.15 as T
import hlcomponents 2.0

// The kit's one-line input: optional icons, a state icon, clear, action and
// counter buttons around the field, and error and info messages below it.
Item {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property int size: SizeState.currentSize
    property bool isError: false
    property bool isValid: false
    property bool isSkeleton: false
    property bool infoMessageVisible: false
    property string errorMessage: ""
    property string infoMessage: ""
    property int content: HLTextFieldContent.ClearButton
    property int counterType: HLTextFieldCounterType.Compact
    property int autoRepeatInterval: 100
    property int leftPadding: 16
    property int rightPadding: 8
    property int topPadding: 8
    property int bottomPadding: 8

    property alias placeholderText: placeholder.text
    property alias text: field.text
    property alias validator: field.validator
    property alias acceptableInput: field.acceptableInput
    property alias inputMask: field.inputMask
    property alias echoMode: field.echoMode
    property alias passwordCharacter: field.passwordCharacter
    property alias passwordMaskDelay: field.passwordMaskDelay
    property alias selectByMouse: field.selectByMouse
    property alias wrapMode: field.wrapMode
    readonly property int onlyItemHeight: fieldRow.implicitHeight

    readonly property alias errorTextItem: errorText
    readonly property alias infoTextItem: infoText
    readonly property alias leftIconItem: leftIcon
    readonly property alias textFieldIconItem: fieldIcon
    readonly property alias textFieldItem: field
    readonly property alias backgroundItem: background
    readonly property alias backgroundUnderlineItem: underline
    readonly property alias stateIconItem: stateIcon
    readonly property alias placeholderTextItem: placeholder
    readonly property alias skeletonItem: skeleton
    readonly property alias skeletonBgItem: skeletonBg
    readonly property alias focusItem: focusBorder
    readonly property alias hoverItem: hoverBorder
    readonly property alias clearButton: clear
    readonly property alias actionButton: action
    readonly property alias counterCompactDecreaseButton: compactDecrease
    readonly property alias counterCompactIncreaseButton: compactIncrease
    readonly property alias counterExpandDecreaseButton: extendDecrease
    readonly property alias counterExpandIncreaseButton: extendIncrease

    signal counterDecreasePressed()
    signal counterIncreasePressed()
    signal actionButtonPressed()
    signal clearButtonPressed()

    function dimen(value) { return SizeState.dimen(size, value) }
    function token(name, fallback) { return currentTheme ? currentTheme[name] : fallback }
    function has(flag) { return (content & flag) !== 0 }

    readonly property bool stateShown: isError !== isValid
    readonly property bool errorShown: isError && !isValid && errorMessage !== ""
    readonly property bool infoShown: infoMessageVisible && infoMessage !== ""
    readonly property bool counter: has(HLTextFieldContent.CounterButton)
    readonly property real boxWidth: dimen(32)

    implicitWidth: fieldRow.implicitWidth
    implicitHeight: onlyItemHeight + (errorShown || infoShown ? dimen(4) + messagesHeight : 0)
    // Summed here: the column lays its rows out only at the next polish.
    readonly property real messagesHeight: (errorShown ? errorText.implicitHeight : 0) + (infoShown ? infoText.implicitHeight : 0)
                                           + (errorShown && infoShown ? dimen(4) : 0)

    // A square button of an icon, repeating its press while held.
    component FieldButton: T.AbstractButton {
        id: button
        property alias iconName: buttonIcon.name
        property real iconWidth: root.dimen(16)
        property real iconHeight: root.dimen(16)
        focusPolicy: Qt.NoFocus
        implicitWidth: root.boxWidth
        implicitHeight: root.dimen(root.token("txtFieldHeight", 32))
        autoRepeatInterval: root.autoRepeatInterval
        contentItem: Item {
            HLIcon {
                id: buttonIcon
                anchors.centerIn: parent
                size: root.size
                pixelSize: -1
                width: button.iconWidth
                height: button.iconHeight
                // The field's buttons are their icons: the colours are the
                // icon's, dimmed until the field has the focus.
                color: field.activeFocus
                       ? root.token(button.down ? "txtFieldButtonActivePressed" : "txtFieldButtonActiveDefault", "#161616")
                       : root.token(button.down ? "txtFieldButtonPressed" : "txtFieldButtonDefault", "#525252")
            }
        }
    }

    Row {
        id: fieldRow
        visible: !root.isSkeleton

        Item {
            id: leftIconBox
            visible: root.has(HLTextFieldContent.LeftIcon)
            width: root.boxWidth
            height: background.height
            HLIcon {
                id: leftIcon
                anchors.centerIn: parent
                size: root.size
                pixelSize: root.dimen(root.token("txtFieldLeftIconSize", 16))
            }
        }

        Rectangle {
            id: background
            // Everything beside the input keeps its own width.
            readonly property real othersWidth: (extendDecrease.visible ? extendDecrease.width : 0)
                + (fieldIconBox.visible ? fieldIconBox.width : 0) + (stateBox.visible ? stateBox.width : 0)
                + (clear.visible ? clear.width : 0) + (action.visible ? action.width : 0)
                + (compactColumn.visible ? compactIncrease.width : 0) + (extendIncrease.visible ? extendIncrease.width : 0)
            implicitWidth: othersWidth + field.implicitWidth
            implicitHeight: root.dimen(root.token("txtFieldHeight", 32))
            width: Math.max(implicitWidth, root.width - (leftIconBox.visible ? leftIconBox.width : 0))
            height: implicitHeight
            color: field.activeFocus ? root.token("txtFieldBgActiveColor", "#FFFFFF") : root.token("txtFieldBgDefaultColor", "#FFFFFF")

            HoverHandler { id: hover }

            Row {
                id: inner
                height: parent.height

                FieldButton {
                    id: extendDecrease
                    visible: root.counter && root.counterType === HLTextFieldCounterType.Extend
                    iconName: root.token("txtFieldDecreaseExtendIconName", "")
                    iconWidth: root.dimen(root.token("txtFieldExtendIconSize", 16))
                    iconHeight: iconWidth
                    autoRepeat: true
                    onPressed: root.counterDecreasePressed()
                }
                Item {
                    id: fieldIconBox
                    visible: root.has(HLTextFieldContent.TextFieldIcon)
                    width: root.boxWidth
                    height: parent.height
                    HLIcon {
                        id: fieldIcon
                        anchors.centerIn: parent
                        size: root.size
                        pixelSize: root.dimen(root.token("txtFieldTextFieldIconSize", 16))
                    }
                }
                T.TextField {
                    id: field
                    implicitWidth: root.dimen(250)
                    implicitHeight: parent.height
                    width: Math.max(0, background.width - background.othersWidth)
                    height: parent.height
                    leftPadding: root.dimen(root.leftPadding)
                    rightPadding: root.dimen(root.rightPadding)
                    topPadding: root.dimen(root.topPadding)
                    bottomPadding: root.dimen(root.bottomPadding)
                    verticalAlignment: TextInput.AlignVCenter
                    hoverEnabled: true
                    font.family: root.token("defaultFontName", "")
                    font.pixelSize: root.dimen(root.token("txtFieldFontSize", 12))
                    color: !enabled ? root.token("txtFieldDisabledFont", "#FFFFFF")
                         : activeFocus ? root.token("txtFieldActiveFont", "#FFFFFF")
                         : root.token("txtFieldFont", "#FFFFFF")
                    selectedTextColor: root.token("txtFieldSelectedFont", "#FFFFFF")
                    selectionColor: root.token("txtFieldSelectionColor", "#FFFFFF")
                    Keys.onEscapePressed: field.focus = false

                    HLText {
                        id: placeholder
                        x: field.leftPadding
                        width: field.width - field.leftPadding - field.rightPadding
                        anchors.verticalCenter: parent.verticalCenter
                        visible: field.text === "" && field.preeditText === ""
                        elide: Text.ElideRight
                        size: root.size
                        type: HLTextType.Small
                        color: field.enabled ? root.token("txtFieldPlaceholderFont", "#FFFFFF")
                                             : root.token("txtFieldPlaceholderDisabledFont", "#FFFFFF")
                    }
                }
                Item {
                    id: stateBox
                    visible: root.stateShown
                    width: root.dimen(root.token("txtFieldStateIconContainerWidth", 32))
                    height: parent.height
                    HLIcon {
                        id: stateIcon
                        anchors.centerIn: parent
                        visible: root.stateShown
                        size: root.size
                        pixelSize: root.dimen(root.token("txtFieldStateIconSize", 16))
                        name: root.isError ? root.token("txtFieldStateIconErrorName", "status_error_alt")
                                           : root.token("txtFieldStateIconValidName", "status_chevron")
                        color: root.isError ? root.token("txtFieldStateIconError", "#FFFFFF")
                                            : root.token("txtFieldStateIconValid", "#FFFFFF")
                    }
                }
                FieldButton {
                    id: clear
                    visible: root.has(HLTextFieldContent.ClearButton) && field.text !== ""
                    enabled: field.enabled && !field.readOnly
                    implicitWidth: root.dimen(root.token("txtFieldClearButtonWidth", 32))
                    iconName: root.token("txtFieldClearIconName", "")
                    iconWidth: root.dimen(root.token("txtFieldClearIconSize", 16))
                    iconHeight: iconWidth
                    onClicked: {
                        field.clear()
                        field.cursorPosition = 0
                        root.clearButtonPressed()
                    }
                }
                FieldButton {
                    id: action
                    visible: root.has(HLTextFieldContent.ActionButton)
                    implicitWidth: root.dimen(root.token("txtFieldActionButtonWidth", 32))
                    iconName: root.token("txtFieldActionIconName", "")
                    iconWidth: root.dimen(root.token("txtFieldActionIconWidth", 16))
                    iconHeight: root.dimen(root.token("txtFieldActionIconHeight", 16))
                    onClicked: root.actionButtonPressed()
                }
                Column {
                    id: compactColumn
                    visible: root.counter && root.counterType === HLTextFieldCounterType.Compact
                    FieldButton {
                        id: compactIncrease
                        implicitWidth: root.dimen(root.token("txtFieldCompactButtonWidth", 32))
                        implicitHeight: inner.height / 2
                        iconName: root.token("txtFieldIncreaseCompactIconName", "")
                        iconWidth: root.dimen(root.token("txtFieldCompactIconWidth", 16))
                        iconHeight: root.dimen(root.token("txtFieldCompactIconHeight", 16))
                        autoRepeat: true
                        onPressed: root.counterIncreasePressed()
                    }
                    FieldButton {
                        id: compactDecrease
                        implicitWidth: compactIncrease.implicitWidth
                        implicitHeight: inner.height / 2
                        iconName: root.token("txtFieldDecreaseCompactIconName", "")
                        iconWidth: compactIncrease.iconWidth
                        iconHeight: compactIncrease.iconHeight
                        autoRepeat: true
                        onPressed: root.counterDecreasePressed()
                    }
                }
                FieldButton {
                    id: extendIncrease
                    visible: root.counter && root.counterType === HLTextFieldCounterType.Extend
                    iconName: root.token("txtFieldIncreaseExtendIconName", "")
                    iconWidth: root.dimen(root.token("txtFieldExtendIconSize", 16))
                    iconHeight: iconWidth
                    autoRepeat: true
                    onPressed: root.counterIncreasePressed()
                }
            }

            Rectangle {
                id: underline
                visible: root.enabled
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: 1
                color: root.token("txtFieldBgUnderlineColor", "#FFFFFF")
            }
            Rectangle {
                id: hoverBorder
                anchors.fill: parent
                visible: (hover.hovered || field.hovered) && root.enabled && !field.activeFocus
                color: "transparent"
                border.width: 1
                border.color: root.isError ? root.token("txtFieldBorderErrorColor", "#FFFFFF")
                                           : root.token("txtFieldBorderHoverColor", "#FFFFFF")
            }
            Rectangle {
                id: focusBorder
                anchors.fill: parent
                visible: field.activeFocus
                color: "transparent"
                border.width: root.dimen(root.token("txtFieldFocusBorderWidth", 2))
                border.color: root.isError ? root.token("txtFieldBorderErrorColor", "#FFFFFF")
                                           : root.token("txtFieldBorderActiveColor", "#FFFFFF")
            }
        }
    }

    Rectangle {
        id: skeletonBg
        visible: root.isSkeleton
        width: fieldRow.width
        height: fieldRow.implicitHeight
        color: root.token("txtFieldSkeletonBgColor", "#FFFFFF")
        HLSkeletonItem {
            id: skeleton
            anchors.fill: parent
            anchors.topMargin: root.dimen(root.token("txtFieldSkeletonTopMargin", 8))
            anchors.bottomMargin: root.dimen(root.token("txtFieldSkeletonBottomMargin", 8))
            anchors.leftMargin: root.dimen(root.token("txtFieldSkeletonLeftMargin", 16))
            anchors.rightMargin: root.dimen(root.token("txtFieldSkeletonRightMargin", 16))
            running: root.isSkeleton
        }
    }

    Column {
        id: messages
        y: fieldRow.implicitHeight + root.dimen(4)
        width: root.width
        visible: root.errorShown || root.infoShown
        spacing: root.dimen(4)
        Text {
            id: errorText
            width: parent.width
            visible: root.errorShown
            text: root.errorMessage
            wrapMode: Text.WordWrap
            color: root.token("txtFieldErrorFont", "#FFFFFF")
            font.family: root.token("defaultFontName", "")
            font.pixelSize: root.dimen(root.token("txtFieldErrorFontSize", 10))
        }
        Text {
            id: infoText
            width: parent.width
            visible: root.infoShown
            text: root.infoMessage
            wrapMode: Text.WordWrap
            font.underline: true
            color: root.token("txtFieldMessageFont", "#FFFFFF")
            font.family: root.token("defaultFontName", "")
            font.pixelSize: root.dimen(root.token("txtFieldMessageFontSize", 10))
        }
    }
}
