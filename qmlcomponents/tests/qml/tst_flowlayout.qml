import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import hlcomponents 2.0

// The flow layout's sizing of children with rules: filling a row, pulling up
// into the row above or pulling the next row's first child up, separators,
// heights, the several-fill error, and re-sizing on every change.
TestCase {
    name: "HLFlowLayout"
    when: windowShown

    Window {
        id: window
        width: 800
        height: 600
        visible: true
    }

    Component { id: flowComponent; HLFlowLayout { width: 500; spacing: 10 } }
    Component { id: plainComponent; Rectangle { height: 30; color: "grey" } }
    Component {
        id: ruledComponent
        Rectangle {
            property alias rules: rules
            color: "green"
            HLLayout { id: rules }
        }
    }

    // A flow with children given as [width] for plain ones and
    // {rules} for ruled ones; returns the flow and its children.
    function build(specs, flowProps) {
        var flow = createTemporaryObject(flowComponent, window.contentItem, flowProps || {})
        var items = []
        for (var i = 0; i < specs.length; ++i) {
            var s = specs[i]
            var item
            if (typeof s === "number") {
                item = plainComponent.createObject(flow, { width: s })
            } else {
                // Rules complete before the flow sees the child.
                item = ruledComponent.createObject(null, { implicitHeight: 30 })
                for (var k in s)
                    item.rules[k] = s[k]
                item.parent = flow
            }
            items.push(item)
        }
        settle(flow)
        return { flow: flow, items: items }
    }
    function settle(flow) {
        flow.updateChildrenPosition()
    }

    function test_width_data() {
        return [
            { tag: "fill after 200 and 150 takes the rest of row 1", specs: [200, 150, { fillWidth: true, minimumWidth: 100 }],
              index: 2, width: 130, sameRowAs: 0 },
            { tag: "fill capped at its maximum", specs: [200, { fillWidth: true, maximumWidth: 120 }], index: 1, width: 120, sameRowAs: 0 },
            { tag: "fill with no room keeps its minimum on a new row", specs: [200, 250, { fillWidth: true, minimumWidth: 100 }],
              index: 2, width: 500, row: 1 },
            { tag: "fill pulls itself up into the row above", specs: [300, 150, { fillWidth: true, minimumWidth: 20 }, 400],
              index: 2, width: 30, sameRowAs: 0 },
            { tag: "fill pulls the next row's first child up", specs: [{ fillWidth: true, minimumWidth: 100 }, 200, 100, 300],
              index: 0, width: 180, sameRowAs: 2 },
            { tag: "fill stays between when the next child would squeeze it", specs: [{ fillWidth: true, minimumWidth: 100 }, 200, 100, 300, 50],
              index: 0, width: 180, sameRowAs: 2 },
            { tag: "plain rules: preferred width", specs: [{ preferredWidth: 120 }], index: 0, width: 120 },
            { tag: "plain rules: preferred raised to the minimum", specs: [{ preferredWidth: 50, minimumWidth: 80 }], index: 0, width: 80 },
            { tag: "plain rules: preferred capped at the maximum", specs: [{ preferredWidth: 300, maximumWidth: 200 }], index: 0, width: 200 },
            { tag: "separator in a single row takes the rest", specs: [100, { fillWidth: true, isSeparator: true, minimumWidth: 1 }, 100],
              index: 1, width: 280 },
            { tag: "separator with a second row keeps its minimum", specs: [100, { fillWidth: true, isSeparator: true, minimumWidth: 1 }, 100, 450],
              index: 1, width: 1 },
            { tag: "separator outside the first row keeps its minimum", specs: [450, 100, { fillWidth: true, isSeparator: true, minimumWidth: 2 }],
              index: 2, width: 2 },
        ]
    }
    function test_width(data) {
        var b = build(data.specs)
        var item = b.items[data.index]
        compare(item.width, data.width)
        if (data.sameRowAs !== undefined)
            compare(item.y, b.items[data.sameRowAs].y)
        if (data.row !== undefined)
            verify(item.y > b.items[0].y)
        verify(!b.flow.multipleItemFillWidthError)
        // Every row fits the flow.
        for (var i = 0; i < b.items.length; ++i)
            verify(b.items[i].x + b.items[i].width <= b.flow.width + 0.01, "child " + i + " overflows")
    }

    function test_controlledItems() {
        var b = build([100, { preferredWidth: 60 }, 100, { fillWidth: true }])
        compare(b.flow.controlledItems.length, 2)
        compare(b.flow.controlledItems[0].index, 1)
        compare(b.flow.controlledItems[1].index, 3)
        compare(b.flow.findControlledItem(b.items[1]).layout.preferredWidth, 60)
        compare(b.flow.findControlledItem(b.items[0]), null)
        // A new child with rules is taken over.
        var extra = ruledComponent.createObject(b.flow, { implicitHeight: 30 })
        extra.rules.preferredWidth = 70
        tryCompare(extra, "width", 70)
        compare(b.flow.controlledItems.length, 3)
    }

    // Changing a rule, the flow's width or a neighbour sizes again.
    function test_resizesOnChange() {
        var b = build([200, 150, { fillWidth: true, minimumWidth: 100 }])
        var fill = b.items[2]
        compare(fill.width, 130)
        // The maximum has the last word over the minimum.
        fill.rules.maximumWidth = 90
        compare(fill.width, 90)
        fill.rules.maximumWidth = -1
        b.flow.width = 600
        tryCompare(fill, "width", 230)
        b.items[1].width = 100
        tryCompare(fill, "width", 280)
    }

    function test_height_data() {
        return [
            { tag: "fill takes the tallest neighbour", specs: [{ h: 50 }, { fillHeight: true, minimumHeight: 10 }], index: 1, height: 50 },
            { tag: "fill capped at its maximum", specs: [{ h: 50 }, { fillHeight: true, minimumHeight: 10, maximumHeight: 40 }], index: 1, height: 40 },
            { tag: "fill keeps its own when taller", specs: [{ h: 20 }, { fillHeight: true, preferredHeight: 35 }], index: 1, height: 35 },
            { tag: "controlled neighbour counts with its preferred height",
              specs: [{ preferredHeight: 70, preferredWidth: 50 }, { fillHeight: true, minimumHeight: 10 }], index: 1, height: 70 },
            { tag: "neighbours on another row do not count", specs: [{ h: 20 }, { w: 480, h: 90 }, { fillHeight: true, minimumHeight: 10 }],
              index: 2, height: 90, sameRowAs: 1 },
            { tag: "plain rules: preferred height within limits", specs: [{ preferredHeight: 100, maximumHeight: 60, preferredWidth: 10 }], index: 0, height: 60 },
        ]
    }
    function test_height(data) {
        var specs = []
        for (var i = 0; i < data.specs.length; ++i) {
            var s = data.specs[i]
            specs.push(s.h !== undefined ? (s.w || 100) : s)
        }
        var b = build(specs)
        for (var j = 0; j < data.specs.length; ++j) {
            if (data.specs[j].h !== undefined)
                b.items[j].height = data.specs[j].h
        }
        settle(b.flow)
        compare(b.items[data.index].height, data.height)
    }

    function test_fillHeightWithoutStartLogs() {
        ignoreWarning("HLFlow: Property fillHeight set to true but minimumHeight or preferredHeight not set.")
        var b = build([{ fillHeight: true, preferredWidth: 40 }])
        verify(b.items[0].height >= 1)
    }

    // Several fill children: the error flag, one log line per controlled
    // child, and each fill child at its preferred width or 30.
    function test_multipleFill() {
        var warning = "HLFlow: Property fillWidth set to true in multiple flow items."
        var b = build([{ fillWidth: true }, { fillWidth: true, preferredWidth: 80 }, { preferredWidth: 60 }])
        verify(b.flow.multipleItemFillWidthError)
        for (var i = 0; i < 3; ++i)
            ignoreWarning(warning)
        b.flow.sizeControlledItems()
        compare(b.items[0].width, 30)
        compare(b.items[1].width, 80)
        compare(b.items[2].width, 60)
        // Back to one fill child: the flag clears and it fills again.
        b.items[1].rules.fillWidth = false
        verify(!b.flow.multipleItemFillWidthError)
        compare(b.items[0].width, 500 - 80 - 60 - 20)
    }
}
