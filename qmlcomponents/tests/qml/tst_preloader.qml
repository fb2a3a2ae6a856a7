import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import hlcomponents 2.0

// The preloader: size and image from the theme, turning while running.
TestCase {
    name: "HLPreloader"
    when: windowShown

    Window {
        id: window
        width: 200
        height: 200
        visible: true
    }

    Component { id: preloaderComponent; HLPreloader {} }

    function test_defaults() {
        var c = createTemporaryObject(preloaderComponent, window.contentItem)
        waitForRendering(c)
        compare(c.width, 48)
        compare(c.height, 48)
        compare(c.duration, 1500)
        compare(c.sourceImage, "qrc:/components2/images/preloader_image.svg")
        tryVerify(function() { return c.imageItem !== null })
        compare(c.imageItem.status, Image.Ready)
        compare(c.imageItem.width, 48)
    }

    function test_running_data() {
        return [
            { tag: "running turns", running: true },
            { tag: "stopped stands", running: false },
        ]
    }
    function test_running(data) {
        var c = createTemporaryObject(preloaderComponent, window.contentItem, { running: data.running, duration: 400 })
        tryVerify(function() { return c.imageItem !== null })
        compare(c.rotationItem.running, data.running)
        compare(c.imageItem.visible, data.running)
        if (data.running)
            tryVerify(function() { return c.imageItem.rotation > 0 }, 5000)
    }

    function test_scaled() {
        var c = createTemporaryObject(preloaderComponent, window.contentItem, { size: SizeTypes.Large })
        compare(c.width, 57.6)
    }
}
