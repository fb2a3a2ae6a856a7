import QtQuick 2.15
import QtQuick.Controls 1.4 as C1
import QtQuick.Controls.Styles 1.4 as S1
import hlcomponents 2.0

// A spinning image that tells the user work is under way.
C1.BusyIndicator {
    id: root

    readonly property BrelquinTheme currentTheme: ThemeState.currentTheme
    property int size: SizeState.currentSize
    property real sizePreloader: SizeState.dimen(size, currentTheme ? currentTheme.preloaderSize : 48)
    property int duration: currentTheme ? currentTheme.preloaderDuration : 1500
    property string sourceImage: currentTheme ? currentTheme.preloaderImageSource : "qrc:/components2/images/preloader_image.svg"
    // The rotating image, for tests and restyling (the style builds it).
    property Item imageItem: null
    readonly property alias rotationItem: spin

    implicitWidth: sizePreloader
    implicitHeight: sizePreloader

    NumberAnimation {
        id: spin
        target: root.imageItem
        property: "rotation"
        from: 0
        to: 360
        duration: root.duration
        loops: Animation.Infinite
        running: root.running && root.visible && root.imageItem !== null
    }

    style: S1.BusyIndicatorStyle {
        indicator: Image {
            id: image
            source: root.sourceImage
            sourceSize.width: root.sizePreloader
            sourceSize.height: root.sizePreloader
            width: root.sizePreloader
            height: root.sizePreloader
            visible: control.running
            Component.onCompleted: root.imageItem = image
        }
    }
}
