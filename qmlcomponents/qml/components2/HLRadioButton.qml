import QtQuick 2.15
import QtQuick.Templates 2.15 as T
import hlcomponents 2.0

// The kit's radio button, with error and info messages below it. As with the
// check box, presses beside the dot and its text do not select it unless
// disableWidthProtection is set.
T.RadioButton {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property int size: SizeState.currentSize
    property bool isError: false
    property bool isSkeleton: false
    property bool infoMessageVisible: false
    property bool disableWidthProtection: false
    property string errorMessage: ""
    property string infoMessage: ""
    readonly property int onlyItemHeight: indicatorCircle.implicitHeight
    readonly property alias textItem: label
    readonly property alias errorTextItem: errorText
    readonly property alias infoTextItem: infoText
    readonly property alias indicatorItem: indicatorCircle
    readonly property alias dotItem: dot
    readonly property alias skeletonItem: skeleton

    function dimen(value) { return SizeState.dimen(size, value) }
    function token(name, fallback) { return currentTheme ? currentTheme[name] : fallback }
    readonly property bool errorShown: isError && errorMessage !== ""
    readonly property bool infoShown: infoMessageVisible && infoMessage !== ""
    readonly property real messagesHeight: (errorShown ? errorText.implicitHeight : 0) + (infoShown ? infoText.implicitHeight : 0)
                                           + (errorShown && infoShown ? dimen(4) : 0)

    readonly property color indicatorBorderColor: !enabled ? token("radBtnIndicatorBorderDisabled", "#FFFFFF")
        : isError ? token("radBtnIndicatorBorderError", "#FFFFFF")
        : hovered ? token("radBtnIndicatorBorderHover", "#FFFFFF")
        : checked ? token("radBtnIndicatorDefault", "#FFFFFF")
        : token("radBtnIndicatorBorderDefault", "#FFFFFF")
    readonly property color dotColor: !enabled ? token("radBtnIndicatorDisabled", "#FFFFFF")
        : token("radBtnIndicatorDefault", "#FFFFFF")

    hoverEnabled: true
    padding: 0
    spacing: dimen(8)
    implicitWidth: activeArea.implicitWidth
    implicitHeight: activeArea.implicitHeight + ((root.errorShown || root.infoShown) ? dimen(4) + root.messagesHeight : 0)
    Binding {
        target: root
        property: "containmentMask"
        value: root.disableWidthProtection ? null : activeArea
    }

    Keys.onReturnPressed: { if (!root.checked) { root.toggle(); root.toggled() } root.clicked() }
    Keys.onEnterPressed: { if (!root.checked) { root.toggle(); root.toggled() } root.clicked() }

    Item {
        id: activeArea
        implicitWidth: indicatorCircle.implicitWidth + (label.text !== "" ? root.spacing + label.implicitWidth : 0)
        implicitHeight: Math.max(indicatorCircle.implicitHeight, label.implicitHeight)
        width: Math.min(implicitWidth, root.width)
        height: implicitHeight
        function contains(point) {
            return point.x >= 0 && point.y >= 0 && point.x < width && point.y < height
        }
    }

    indicator: Rectangle {
        id: indicatorCircle
        x: 0
        y: (activeArea.height - height) / 2
        implicitWidth: root.dimen(root.token("radBtnIndicatorBgSize", 16))
        implicitHeight: implicitWidth
        radius: width / 2
        visible: !root.isSkeleton
        color: root.token("radBtnIndicatorDefaultBg", "#FFFFFF")
        border.width: root.dimen(root.token("radBtnIndicatorBgBorderWidth", 2))
        border.color: root.indicatorBorderColor

        Rectangle {
            id: dot
            anchors.centerIn: parent
            visible: root.checked
            width: root.dimen(root.token("radBtnIndicatorSize", 8))
            height: width
            radius: width / 2
            color: root.dotColor
        }
        Rectangle {
            // Keyboard focus ring around the circle.
            anchors.fill: parent
            anchors.margins: -root.dimen(root.token("radBtnFocusBorderWidth", 2)) * 2
            visible: root.visualFocus
            color: "transparent"
            radius: width / 2
            border.width: root.dimen(root.token("radBtnFocusBorderWidth", 2))
            border.color: root.token("radBtnFocus", "#FFFFFF")
        }
    }

    contentItem: Item {
        implicitWidth: activeArea.implicitWidth
        implicitHeight: root.implicitHeight

        Text {
            id: label
            x: indicatorCircle.width + root.spacing
            y: (activeArea.height - height) / 2
            width: Math.min(implicitWidth, Math.max(0, root.width - x))
            visible: text !== ""
            text: root.text
            elide: Text.ElideRight
            color: root.isSkeleton ? "transparent" : root.enabled ? root.token("radBtnText", "#FFFFFF") : root.token("radBtnDisabledText", "#FFFFFF")
            font.family: root.token("defaultFontName", "")
            font.pixelSize: root.dimen(root.token("radBtnFontSize", 12))
        }

        Column {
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
                color: root.token("radBtnErrorFont", "#FFFFFF")
                font.family: root.token("defaultFontName", "")
                font.pixelSize: root.dimen(root.token("radBtnErrorFontSize", 10))
            }
            Text {
                id: infoText
                width: parent.width
                visible: root.infoShown
                text: root.infoMessage
                wrapMode: Text.WordWrap
                font.underline: true
                color: root.token("radBtnMessageFont", "#FFFFFF")
                font.family: root.token("defaultFontName", "")
                font.pixelSize: root.dimen(root.token("radBtnMessageFontSize", 10))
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
