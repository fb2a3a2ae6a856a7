import QtQuick 2.15
import QtTest 1.15
import hlcomponents 2.0

TestCase {
    name: "HLConnections"

    QtObject {
        id: source
        signal fired(int value)
    }
    property int received: 0
    function receive(value) { received += value }

    Component {
        id: connectionsComponent
        HLConnections {}
    }

    function init() { received = 0 }

    function test_connectsForItsLifetime() {
        var c = connectionsComponent.createObject(this, { targetSignal: source.fired, connectFunction: receive })
        source.fired(2)
        compare(received, 2)
        c.destroy()
        wait(0)
        source.fired(5)
        compare(received, 2)
    }

    function test_invalidArguments_data() {
        return [
            { tag: "no function", props: { targetSignal: source.fired } },
            { tag: "no signal", props: { connectFunction: receive } },
            { tag: "function is a number", props: { targetSignal: source.fired, connectFunction: 3 } },
            { tag: "signal is a string", props: { targetSignal: "fired", connectFunction: receive } },
        ]
    }
    function test_invalidArguments(data) {
        ignoreWarning(new RegExp("^HLConnections: invalid arguments, targetSignal: "))
        var c = createTemporaryObject(connectionsComponent, this, data.props)
        compare(c.connected, false)
        source.fired(1)
        compare(received, 0)
    }
}
