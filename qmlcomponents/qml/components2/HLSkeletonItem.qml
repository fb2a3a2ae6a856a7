import QtQuick 2.15
import hlcomponents 2.0

// A placeholder bar across which two bands of the second colour sweep while
// the content loads.
Rectangle {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property bool running: false
    property color firstColor: currentTheme ? currentTheme.skeletonDefaultFirstColor : "#FFFFFF"
    property color secondColor: currentTheme ? currentTheme.skeletonDefaultSecondColor : "#FFFFFF"
    property int duration: currentTheme ? currentTheme.skeletonDefaultDuration : 3000
    property real animation: 0

    implicitWidth: 150
    implicitHeight: 15

    gradient: Gradient {
        orientation: Gradient.Horizontal
        GradientStop { position: root.animation - 1.0; color: root.firstColor }
        GradientStop { position: root.animation - 0.9; color: root.firstColor }
        GradientStop { position: root.animation - 0.6; color: root.secondColor }
        GradientStop { position: root.animation - 0.4; color: root.secondColor }
        GradientStop { position: root.animation - 0.1; color: root.firstColor }
        GradientStop { position: root.animation + 0.1; color: root.firstColor }
        GradientStop { position: root.animation + 0.4; color: root.secondColor }
        GradientStop { position: root.animation + 0.6; color: root.secondColor }
        GradientStop { position: root.animation + 0.9; color: root.firstColor }
        GradientStop { position: root.animation + 1.0; color: root.firstColor }
    }

    NumberAnimation on animation {
        from: 0
        to: 1
        duration: root.duration
        loops: Animation.Infinite
        running: root.running
    }
}
