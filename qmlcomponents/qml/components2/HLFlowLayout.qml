import QtQuick 2.15

// A flow whose children may carry an HLLayout with sizing rules: a child
// that fills takes the room left in its row (or pulls itself up into the row
// above, or pulls the next row's first child up beside it), within its
// minimum and maximum. Sizing runs after every positioning pass.
Flow {
    id: root

    // One entry per child with rules: { item, index, layout }.
    property var controlledItems: []
    property bool multipleItemFillWidthError: false

    property bool sizingNow: false
    property var connectedLayouts: []

    function rulesOf(item) {
        if (!item)
            return null
        var lists = [item.data, item.contentItem ? item.contentItem.children : []]
        for (var l = 0; l < lists.length; ++l) {
            var list = lists[l]
            if (!list)
                continue
            for (var i = 0; i < list.length; ++i) {
                if (list[i] && list[i].isFlowLayoutRules === true)
                    return list[i]
            }
        }
        return null
    }

    function findControlledItem(item) {
        for (var i = 0; i < controlledItems.length; ++i) {
            if (controlledItems[i].item === item)
                return controlledItems[i]
        }
        return null
    }

    function updateControlledItems() {
        for (var c = 0; c < connectedLayouts.length; ++c)
            connectedLayouts[c].rulesChanged.disconnect(updateChildrenPosition)
        var list = []
        var layouts = []
        for (var i = 0; i < children.length; ++i) {
            var rules = rulesOf(children[i])
            if (rules === null)
                continue
            list.push({ item: children[i], index: i, layout: rules })
            rules.rulesChanged.connect(updateChildrenPosition)
            layouts.push(rules)
        }
        connectedLayouts = layouts
        controlledItems = list
        updateChildrenPosition()
    }

    function isSet(value) { return value !== undefined && value !== null && value >= 0 }
    function capped(value, rules) {
        var v = Math.max(value, rules.minimumWidth)
        return isSet(rules.maximumWidth) ? Math.min(v, rules.maximumWidth) : v
    }

    // The rows as the flow lays them out with the children's current widths.
    function rows() {
        var out = []
        var row = []
        var room = width - leftPadding - rightPadding
        var x = 0
        for (var i = 0; i < children.length; ++i) {
            var child = children[i]
            if (!child.visible)
                continue
            if (row.length > 0 && x + child.width > room) {
                out.push(row)
                row = []
                x = 0
            }
            row.push(child)
            x += child.width + spacing
        }
        if (row.length > 0)
            out.push(row)
        return out
    }
    function rowOf(rowList, item) {
        for (var r = 0; r < rowList.length; ++r) {
            var p = rowList[r].indexOf(item)
            if (p >= 0)
                return { row: r, pos: p }
        }
        return null
    }

    function fillWidthOf(entry, rowList) {
        var rules = entry.layout
        var room = width - leftPadding - rightPadding
        var at = rowOf(rowList, entry.item)
        if (at === null)
            return entry.item.width
        var row = rowList[at.row]
        var before = 0
        for (var b = 0; b < at.pos; ++b)
            before += row[b].width + spacing
        var after = 0
        for (var a = at.pos + 1; a < row.length; ++a)
            after += spacing + row[a].width

        if (rules.isSeparator) {
            if (at.row > 0 || rowList.length > 1)
                return rules.minimumWidth
            return capped(room - before - after, rules)
        }
        if (at.pos === 0 && at.row > 0) {
            var previous = 0
            var above = rowList[at.row - 1]
            for (var p = 0; p < above.length; ++p)
                previous += above[p].width + spacing
            if (room - previous >= rules.minimumWidth)
                return isSet(rules.maximumWidth) ? Math.min(room - previous, rules.maximumWidth) : room - previous
        }
        if (at.row + 1 < rowList.length) {
            var next = rowList[at.row + 1][0].width
            var left = room - before - after - spacing - next
            if (left >= rules.minimumWidth)
                return isSet(rules.maximumWidth) ? Math.min(left, rules.maximumWidth) : left
        }
        return capped(room - before - after, rules)
    }

    function setControlledItemWidth(item) {
        var entry = findControlledItem(item)
        if (entry === null)
            return
        var rules = entry.layout
        var w
        if (multipleItemFillWidthError && rules.fillWidth)
            w = isSet(rules.preferredWidth) ? rules.preferredWidth : 30
        else if (rules.fillWidth)
            w = fillWidthOf(entry, rows())
        else
            w = capped(isSet(rules.preferredWidth) ? rules.preferredWidth : item.implicitWidth, rules)
        if (item.width !== w)
            item.width = w
    }

    // The height a controlled child counts with as a neighbour.
    function ownHeight(item) {
        var entry = findControlledItem(item)
        if (entry === null)
            return item.height
        var rules = entry.layout
        if (isSet(rules.preferredHeight)) {
            var h = Math.max(rules.preferredHeight, rules.minimumHeight)
            return isSet(rules.maximumHeight) ? Math.min(h, rules.maximumHeight) : h
        }
        if (rules.fillHeight)
            return rules.minimumHeight
        return item.height
    }

    function setControlledItemHeight(item) {
        var entry = findControlledItem(item)
        if (entry === null)
            return
        var rules = entry.layout
        var h
        if (rules.fillHeight) {
            var start = rules.minimumHeight
            if (isSet(rules.preferredHeight)) {
                start = rules.preferredHeight
                if (isSet(rules.maximumHeight) && rules.minimumHeight > 0)
                    start = Math.min(Math.max(start, rules.minimumHeight), rules.maximumHeight)
            }
            if (!(start > 0)) {
                console.warn("HLFlow: Property fillHeight set to true but minimumHeight or preferredHeight not set.")
                start = 1
            }
            var tallest = start
            var rowList = rows()
            var at = rowOf(rowList, item)
            if (at !== null) {
                var row = rowList[at.row]
                for (var i = 0; i < row.length; ++i) {
                    if (row[i] !== item)
                        tallest = Math.max(tallest, ownHeight(row[i]))
                }
            }
            h = isSet(rules.maximumHeight) ? Math.min(tallest, rules.maximumHeight) : tallest
        } else {
            h = isSet(rules.preferredHeight) ? rules.preferredHeight : item.implicitHeight
            h = Math.max(h, rules.minimumHeight)
            if (isSet(rules.maximumHeight))
                h = Math.min(h, rules.maximumHeight)
        }
        if (item.height !== h)
            item.height = h
    }

    // Widths first, then heights; a width may move children between rows,
    // so passes repeat until nothing changes (a few at most).
    function sizeControlledItems() {
        if (sizingNow || controlledItems.length === 0)
            return
        sizingNow = true
        var fills = 0
        for (var f = 0; f < controlledItems.length; ++f) {
            if (controlledItems[f].layout.fillWidth)
                ++fills
        }
        multipleItemFillWidthError = fills > 1
        if (multipleItemFillWidthError) {
            for (var m = 0; m < controlledItems.length; ++m)
                console.warn("HLFlow: Property fillWidth set to true in multiple flow items.")
        }
        for (var pass = 0; pass < 4; ++pass) {
            var before = []
            for (var i = 0; i < controlledItems.length; ++i)
                before.push(controlledItems[i].item.width)
            for (var w = 0; w < controlledItems.length; ++w)
                setControlledItemWidth(controlledItems[w].item)
            var changed = false
            for (var j = 0; j < controlledItems.length; ++j)
                changed = changed || controlledItems[j].item.width !== before[j]
            if (!changed)
                break
        }
        for (var h = 0; h < controlledItems.length; ++h)
            setControlledItemHeight(controlledItems[h].item)
        sizingNow = false
    }

    function updateChildrenPosition() {
        sizeControlledItems()
        forceLayout()
    }

    onPositioningComplete: sizeControlledItems()
    onChildrenChanged: if (completed) updateControlledItems()
    property bool completed: false
    Component.onCompleted: {
        completed = true
        updateControlledItems()
    }
}
