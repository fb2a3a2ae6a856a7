import QtQml 2.15

// Connects a function to a signal for the object's lifetime: connected on
// completion, disconnected on destruction.
QtObject {
    id: root

    property var targetSignal
    property var connectFunction
    property bool connected: false

    function valid() {
        return typeof targetSignal === "function" && typeof targetSignal.connect === "function"
                && typeof connectFunction === "function"
    }

    Component.onCompleted: {
        if (!valid()) {
            console.warn("HLConnections: invalid arguments, targetSignal: " + targetSignal
                         + " (" + typeof targetSignal + "), connectFunction: " + connectFunction
                         + " (" + typeof connectFunction + ")")
            return
        }
        targetSignal.connect(connectFunction)
        connected = true
    }
    Component.onDestruction: {
        if (connected && valid())
            targetSignal.disconnect(connectFunction)
        connected = false
    }
}
