import QtQuick 2.15

// The sizing rules of one child of an HLFlowLayout, placed inside that
// child. -1 means not set. The flow sizes the child: it must not set its own
// width or height.
Item {
    id: root

    property real minimumWidth: 0
    property real preferredWidth: -1
    property real maximumWidth: -1
    property bool fillWidth: false
    property real minimumHeight: 0
    property real preferredHeight: -1
    property real maximumHeight: -1
    property bool fillHeight: false
    property bool isSeparator: false
    // Lets the flow tell a rules item from the child's other children.
    readonly property bool isFlowLayoutRules: true

    // Any change of the rules asks the flow for a new sizing pass.
    signal rulesChanged()

    visible: false
    width: 0
    height: 0

    onMinimumWidthChanged: rulesChanged()
    onPreferredWidthChanged: rulesChanged()
    onMaximumWidthChanged: rulesChanged()
    onFillWidthChanged: rulesChanged()
    onMinimumHeightChanged: rulesChanged()
    onPreferredHeightChanged: rulesChanged()
    onMaximumHeightChanged: rulesChanged()
    onFillHeightChanged: rulesChanged()
    onIsSeparatorChanged: rulesChanged()
}
