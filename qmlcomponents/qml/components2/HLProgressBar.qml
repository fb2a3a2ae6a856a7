import QtQuick 2.15
import QtQuick.Templates 2.15 as T
import hlcomponents 2.0

// A progress bar: a filled part for the value, the percentage as text, or a
// sweeping block while the progress is unknown.
T.ProgressBar {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property int size: SizeState.currentSize
    property int animationDuration: 3000
    property int type: HLProgressBarType.Default
    readonly property alias backgroundItem: background
    readonly property alias progressItem: progress
    readonly property alias progressTextItem: percentText
    readonly property alias indeterminateProgressItem: block

    function dimen(value) { return SizeState.dimen(size, value) }
    function token(name, fallback) { return currentTheme ? currentTheme[name] : fallback }

    implicitWidth: dimen(200)
    implicitHeight: dimen(type === HLProgressBarType.Small ? token("prgBarSmallHeight", 6) : token("prgBarDefaultHeight", 20))

    // The block starts again from the left whenever the mode changes.
    onIndeterminateChanged: sweep.restart()

    contentItem: Item {
        Rectangle {
            id: progress
            visible: !root.indeterminate
            width: root.visualPosition * parent.width
            height: parent.height
            radius: root.dimen(root.token("prgBarRadius", 2))
            color: root.token("prgBarProgressColor", "#FFFFFF")
        }
        Rectangle {
            id: block
            // Travels from the left edge until its right side meets the right edge.
            property real travel: 0
            visible: root.indeterminate
            width: parent.width / 10
            height: parent.height
            x: travel * (parent.width - width)
            radius: progress.radius
            color: progress.color
            NumberAnimation on travel {
                id: sweep
                from: 0
                to: 1
                duration: root.animationDuration
                loops: Animation.Infinite
                running: root.indeterminate && root.visible
            }
        }
        Text {
            id: percentText
            anchors.centerIn: parent
            visible: root.type === HLProgressBarType.Percent && !root.indeterminate
            text: Math.round(root.visualPosition * 100) + "%"
            color: root.token("prgBarTextColor", "#FFFFFF")
            font.family: root.token("defaultFontName", "")
            font.pixelSize: root.dimen(root.token("smallFontSize", 12))
        }
    }

    background: Rectangle {
        id: background
        radius: root.dimen(root.token("prgBarRadius", 2))
        color: root.token("prgBarBgDefaultColor", "#FFFFFF")
    }
}
