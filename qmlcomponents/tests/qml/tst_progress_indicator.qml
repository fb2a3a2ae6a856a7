import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import hlcomponents 2.0

// The steps of a process: markers by state, compact steps, notes, and the
// bar that holds them.
TestCase {
    name: "HLProgressIndicator"
    when: windowShown

    Window {
        id: window
        width: 600
        height: 200
        visible: true
    }

    Component {
        id: barComponent
        HLProgressIndicatorBar {
            HLProgressIndicatorItem { text: "Keys"; state: HLProgressIndicatorItemState.Done }
            HLProgressIndicatorItem { text: "Request"; state: HLProgressIndicatorItemState.Current }
            HLProgressIndicatorItem { text: "Install"; state: HLProgressIndicatorItemState.Next }
        }
    }
    Component {
        id: itemComponent
        HLProgressIndicatorItem { text: "Step" }
    }

    function test_markers_data() {
        var S = HLProgressIndicatorItemState
        return [
            { tag: "done", state: S.Done, marker: true, filled: true, icon: "base-actions_agree" },
            { tag: "current", state: S.Current, marker: true, filled: true, icon: "" },
            { tag: "error", state: S.Error, marker: false, filled: false, icon: "base-actions_decline" },
            { tag: "next", state: S.Next, marker: true, filled: false, icon: "" },
        ]
    }
    function test_markers(data) {
        var step = createTemporaryObject(itemComponent, window.contentItem, { state: data.state })
        compare(step.markerItem.visible, data.marker)
        compare(step.markerItem.width, 16)
        // Next draws a 2-pixel ring, the others fill the circle.
        compare(step.markerItem.border.width, data.filled ? 0 : 2)
        compare(step.markerItem.color.a === 0, !data.filled)
        compare(step.markerIconItem.visible, data.icon !== "")
        if (data.icon !== "")
            compare(step.markerIconItem.name, data.icon)
        if (data.filled)
            verify(Qt.colorEqual(step.markerItem.color, ThemeState.currentTheme.prgIndIconCurrentColor))
    }

    function test_compactAndNote() {
        var step = createTemporaryObject(itemComponent, window.contentItem,
                                         { notificationTextVisible: true, notificationText: "Waiting for approval" })
        verify(step.textItem.visible)
        verify(step.notificationTextItem.visible)
        var full = step.implicitWidth
        step.compact = true
        verify(!step.textItem.visible)
        verify(step.implicitWidth < full)
        step.compact = false
        step.notificationText = ""
        verify(!step.notificationTextItem.visible)
    }

    function test_bar() {
        var bar = createTemporaryObject(barComponent, window.contentItem)
        compare(bar.count, 3)
        compare(bar.spacing, 2)
        compare(bar.currentIndex, 0)
        verify(bar.itemAt(0).markerIconItem.visible)
        verify(bar.implicitWidth >= bar.itemAt(0).implicitWidth * 3)
        mouseClick(bar.itemAt(2))
        compare(bar.currentIndex, 2)
    }
}
