import QtQuick 2.15
import QtQuick.Templates 2.15 as T
import hlcomponents 2.0

// The kit's check box, with error and info messages below it. Presses beside
// the box and its text do not toggle it unless disableWidthProtection is set.
T.CheckBox {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property int size: SizeState.currentSize
    property bool isError: false
    property bool isSkeleton: false
    property bool infoMessageVisible: false
    property bool disableWidthProtection: false
    property string errorMessage: ""
    property string infoMessage: ""
    property HLCustomFontObject fontItem: HLCustomFontObject {
        family: root.currentTheme ? root.currentTheme.defaultFontName : ""
        pixelSize: root.currentTheme ? root.currentTheme.chBoxFontSize : 12
    }
    readonly property int onlyItemHeight: indicatorBox.implicitHeight
    readonly property alias textItem: label
    readonly property alias errorTextItem: errorText
    readonly property alias infoTextItem: infoText
    readonly property alias indicatorItem: indicatorBox
    readonly property alias skeletonItem: skeleton
    readonly property alias activeAreaItem: activeArea

    function dimen(value) { return SizeState.dimen(size, value) }
    function token(name, fallback) { return currentTheme ? currentTheme[name] : fallback }
    readonly property bool marked: checkState !== Qt.Unchecked
    readonly property bool errorShown: isError && errorMessage !== ""
    readonly property bool infoShown: infoMessageVisible && infoMessage !== ""
    // Summed here: the column lays its rows out only at the next polish.
    readonly property real messagesHeight: (errorShown ? errorText.implicitHeight : 0) + (infoShown ? infoText.implicitHeight : 0)
                                           + (errorShown && infoShown ? dimen(4) : 0)

    readonly property color indicatorBorderColor: !enabled ? token("chBoxIndicatorBorderDisabled", "#FFFFFF")
        : isError ? token("chBoxIndicatorBorderError", "#FFFFFF")
        : hovered ? token("chBoxIndicatorBorderHover", "#FFFFFF")
        : checked ? token("chBoxIndicatorBorderChecked", "#FFFFFF")
        : token("chBoxIndicatorBorderDefault", "#FFFFFF")
    readonly property color indicatorColor: !enabled ? token(marked ? "chBoxIndicatorDisabledCheckedBg" : "chBoxIndicatorDisabledBg", "#FFFFFF")
        : checked ? token("chBoxIndicatorCheckedBg", "#FFFFFF")
        : token("chBoxIndicatorDefaultBg", "#FFFFFF")

    hoverEnabled: true
    padding: 0
    spacing: dimen(8)
    // Messages wrap to the width the box and its text take.
    implicitWidth: activeArea.implicitWidth
    implicitHeight: activeArea.implicitHeight + ((root.errorShown || root.infoShown) ? dimen(4) + root.messagesHeight : 0)
    // Only the box and its text take the pointer (and hover) unless the
    // whole width is asked for.
    // (Set through a Binding: the template's revision does not expose the
    // item's mask property to declarations.)
    Binding {
        target: root
        property: "containmentMask"
        value: root.disableWidthProtection ? null : activeArea
    }

    Keys.onReturnPressed: { root.toggle(); root.toggled(); root.clicked() }
    Keys.onEnterPressed: { root.toggle(); root.toggled(); root.clicked() }

    Item {
        id: activeArea
        implicitWidth: indicatorBox.implicitWidth + (label.text !== "" ? root.spacing + label.implicitWidth : 0)
        implicitHeight: Math.max(indicatorBox.implicitHeight, label.implicitHeight)
        width: Math.min(implicitWidth, root.width)
        height: implicitHeight
        // Point in the control's coordinates: the area sits at its origin.
        function contains(point) {
            return point.x >= 0 && point.y >= 0 && point.x < width && point.y < height
        }
    }

    indicator: Rectangle {
        id: indicatorBox
        x: 0
        y: (activeArea.height - height) / 2
        implicitWidth: root.dimen(root.token("chBoxIndicatorBgSize", 16))
        implicitHeight: implicitWidth
        radius: root.dimen(root.token("chBoxIndicatorBgRadius", 3))
        visible: !root.isSkeleton
        color: root.indicatorColor
        border.width: root.dimen(root.token("chBoxIndicatorBgBorderWidth", 2))
        border.color: root.indicatorBorderColor

        HLIcon {
            id: checkMark
            anchors.centerIn: parent
            visible: root.checkState === Qt.Checked
            size: root.size
            pixelSize: root.dimen(root.token("chBoxIndicatorIconSize", 12))
            name: root.token("chBoxIndicatorIconName", "base-actions_agree")
            color: root.token("chBoxIndicatorIcon", "#FFFFFF")
        }
        Rectangle {
            id: partMark
            anchors.centerIn: parent
            visible: root.checkState === Qt.PartiallyChecked
            width: root.dimen(root.token("chBoxIndicatorTristateSize", 8))
            height: width
            color: root.enabled ? root.token("chBoxTristateDefaultBg", "#FFFFFF") : root.token("chBoxTristateDisabledBg", "#FFFFFF")
        }
        Rectangle {
            // Keyboard focus ring around the box.
            anchors.fill: parent
            anchors.margins: -root.dimen(root.token("chBoxFocusBorderWidth", 2)) * 2
            visible: root.visualFocus
            color: "transparent"
            radius: root.dimen(root.token("chBoxFocusRadiusWidth", 4))
            border.width: root.dimen(root.token("chBoxFocusBorderWidth", 2))
            border.color: root.token("chBoxFocus", "#FFFFFF")
        }
    }

    contentItem: Item {
        implicitWidth: activeArea.implicitWidth
        implicitHeight: activeArea.implicitHeight + ((root.errorShown || root.infoShown) ? root.dimen(4) + root.messagesHeight : 0)

        Text {
            id: label
            x: indicatorBox.width + root.spacing
            y: (activeArea.height - height) / 2
            width: Math.min(implicitWidth, Math.max(0, root.width - x))
            visible: text !== ""
            text: root.text
            elide: Text.ElideRight
            color: root.isSkeleton ? "transparent" : root.enabled ? root.token("chBoxText", "#FFFFFF") : root.token("chBoxDisabledText", "#FFFFFF")
            font.family: root.fontItem.family
            font.italic: root.fontItem.italic
            font.underline: root.fontItem.underline
            font.weight: root.fontItem.weight
            font.pixelSize: root.dimen(root.fontItem.pixelSize)
        }

        Column {
            id: messages
            y: activeArea.height + root.dimen(4)
            width: root.width
            visible: root.errorShown || root.infoShown
            spacing: root.dimen(4)
            Text {
                id: errorText
                width: parent.width
                visible: root.errorShown
                text: root.errorMessage
                wrapMode: Text.WordWrap
                color: root.token("chBoxErrorFont", "#FFFFFF")
                font.family: root.fontItem.family
                font.pixelSize: root.dimen(root.token("chBoxErrorFontSize", 10))
            }
            Text {
                id: infoText
                width: parent.width
                visible: root.infoShown
                text: root.infoMessage
                wrapMode: Text.WordWrap
                font.underline: true
                color: root.token("chBoxMessageFont", "#FFFFFF")
                font.family: root.fontItem.family
                font.pixelSize: root.dimen(root.token("chBoxMessageFontSize", 10))
            }
        }

        HLSkeletonItem {
            id: skeleton
            width: activeArea.width
            height: activeArea.height
            visible: root.isSkeleton
            running: visible
        }
    }
}
