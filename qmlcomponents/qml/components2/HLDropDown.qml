import QtQuick 2.15
import QtQuick.Templates 2.15 as T
import hlcomponents 2.0
import "basic" as HLBasic

// A button that opens an action menu below itself; the arrow after the text
// shows whether the menu is open.
HLButton {
    id: root

    property real menuX: 0
    property real menuY: height
    property real menuWidth: width
    property int menuClosePolicy: T.Popup.CloseOnPressOutsideParent | T.Popup.CloseOnEscape
    property HLContextMenu menu: null
    readonly property Item dropDownTextItem: textItem
    readonly property alias dropDownIndicatorItem: arrow
    readonly property bool menuOpened: control.menuOpened

    function updateMenuParameters() { control.updateMenuParameters() }

    rightPadding: SizeState.dimen(size, 8) + arrow.width + (contentType === HLButtonContentType.IconOnly ? 0 : SizeState.dimen(size, 8))
    // The arrow takes the place of an icon on the right.
    iconItem.visible: contentType !== HLButtonContentType.IconRight
    Component.onCompleted: updateMenuParameters()

    HLBasic.HLDropDownControl {
        id: control
        button: root
    }

    HLIcon {
        id: arrow
        parent: root.background
        anchors.right: parent ? parent.right : undefined
        anchors.rightMargin: SizeState.dimen(root.size, 8)
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        visible: !root.isSkeleton
        size: root.size
        pixelSize: SizeState.dimen(root.size, root.currentTheme ? root.currentTheme.dropDownIndicatorIconSize : 16)
        name: root.currentTheme ? (root.menuOpened ? root.currentTheme.dropDownIndicatorIconUp : root.currentTheme.dropDownIndicatorIconDown)
                                : (root.menuOpened ? "textinput_arrow-up" : "textinput_arrow-down")
        color: root.textItemColor
    }
}
