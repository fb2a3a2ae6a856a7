import QtQuick 2.15
import QtQuick.Templates 2.15 as T
import hlcomponents 2.0
import "basic" as HLBasic

// A toolbar button that opens an action menu below itself; the arrow after
// the text shows whether the menu is open.
HLTButton {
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

    rightPadding: dimen(8) + arrow.width + (contentType === HLTButtonContentType.IconOnly ? 0 : dimen(6))
    Component.onCompleted: updateMenuParameters()

    HLBasic.HLDropDownControl {
        id: control
        button: root
    }

    HLIcon {
        id: arrow
        parent: root.background
        anchors.right: parent ? parent.right : undefined
        anchors.rightMargin: root.dimen(8)
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        visible: !root.isSkeleton
        size: root.size
        pixelSize: root.dimen(root.token("tDropDownIndicatorIconSize", 16))
        name: root.menuOpened ? root.token("tDropDownIndicatorIconUp", "textinput_arrow-up")
                              : root.token("tDropDownIndicatorIconDown", "textinput_arrow-down")
        color: root.textItemColor
    }
}
