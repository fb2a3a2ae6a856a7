import QtQuick 2.15
import QtTest 1.2
import QmlExecutor 1.0

TestCase {
    name: "QmlExecutor"

    SignalSpy { id: stateSpy; target: Executor; signalName: "connectStateChanged" }
    SignalSpy { id: messageSpy; target: Executor; signalName: "connectMessageChanged" }
    SignalSpy { id: icBlockSpy; target: Executor; signalName: "icBlockChanged" }
    SignalSpy { id: showSpy; target: Executor; signalName: "showMessage" }
    SignalSpy { id: pinSpy; target: Executor; signalName: "getPin" }
    SignalSpy { id: keySpy; target: Executor; signalName: "getCertificatePassword" }
    SignalSpy { id: entropySpy; target: Executor; signalName: "getEntropy" }
    SignalSpy { id: yesNoSpy; target: Executor; signalName: "showYesNoDlg" }
    SignalSpy { id: newPasswordSpy; target: Executor; signalName: "getNewPassword" }

    function test_connectionStateIsRelayedOncePerChange() {
        stateSpy.clear()
        Engine.changeConnectState(2)
        Engine.changeConnectState(2)
        compare(stateSpy.count, 1)
        compare(stateSpy.signalArguments[0][0], 2)
        compare(Executor.connectionState, 2)
        Engine.changeConnectState(0)
        compare(stateSpy.count, 2)
        compare(Executor.connectionState, 0)
    }

    function test_connectMessageParts_data() {
        return [
            { tag: "one part", message: "Connected", parts: ["Connected"] },
            { tag: "two parts", message: "first|||second", parts: ["first", "second"] },
            { tag: "third part dropped", message: "a|||b|||c", parts: ["a", "b"] },
            { tag: "leading separator", message: "|||second", parts: ["", "second"] },
            { tag: "NUL removed", message: "ab\u0000c\u0000", parts: ["abc"] },
            { tag: "separator is case-sensitive text", message: "a||b", parts: ["a||b"] },
        ]
    }

    function test_connectMessageParts(data) {
        messageSpy.clear()
        Engine.changeConnectMessage(data.message, 9)
        compare(messageSpy.count, data.parts.length)
        for (var i = 0; i < data.parts.length; ++i) {
            compare(messageSpy.signalArguments[i][0], data.parts[i])
            compare(messageSpy.signalArguments[i][1], 9)
        }
        compare(Executor.connectMessage, data.parts[data.parts.length - 1])
        compare(Executor.connectMessageType, 9)
    }

    function test_icBlockOnlyOnChange() {
        icBlockSpy.clear()
        Engine.updateIcBlockStatus(0)
        compare(icBlockSpy.count, 0)
        compare(Executor.icBlock, false)
        Engine.updateIcBlockStatus(-1032)
        Engine.updateIcBlockStatus(-1032)
        compare(icBlockSpy.count, 1)
        compare(Executor.icBlock, true)
        Engine.updateIcBlockStatus(5)
        compare(Executor.icBlock, true)
        Engine.updateIcBlockStatus(6)
        compare(icBlockSpy.count, 2)
        compare(Executor.icBlock, false)
    }

    function test_messagesByLevel() {
        Executor.connectMessage = "kept"
        showSpy.clear()
        Engine.showMessage("debug detail", 7)
        compare(showSpy.count, 0)
        compare(Executor.connectMessage, "kept")

        Engine.showMessage("careful", 4)
        compare(showSpy.count, 1)
        compare(showSpy.signalArguments[0][0], "Warning")
        compare(showSpy.signalArguments[0][1], "careful")
        compare(Executor.connectMessage, "careful")
        compare(Executor.connectMessageType, 6)
        Engine.showMessage("broken", 3)
        compare(showSpy.signalArguments[1][0], "Error")
        Engine.showMessage("note", 6)
        compare(showSpy.signalArguments[2][0], "Information")
    }

    function test_promptRelays() {
        pinSpy.clear(); keySpy.clear(); entropySpy.clear(); yesNoSpy.clear(); newPasswordSpy.clear()
        Engine.requirePin("Token 1")
        compare(pinSpy.count, 1)
        compare(pinSpy.signalArguments[0][0], "Token 1")
        Engine.requireKeyPassword("key 7")
        compare(keySpy.count, 1)
        compare(keySpy.signalArguments[0][3], "Key container")
        compare(keySpy.signalArguments[0][4], "key 7")
        compare(keySpy.signalArguments[0][5], 2)
        Engine.getEntropy(4)
        compare(entropySpy.signalArguments[0][0], 4)
        Engine.askYesNoShow("sure?")
        compare(yesNoSpy.signalArguments[0][0], "sure?")
        compare(yesNoSpy.signalArguments[0][1], true)
        Engine.requireNewPassword()
        compare(newPasswordSpy.signalArguments[0][0], "Set a new password")
        compare(newPasswordSpy.signalArguments[0][1], "")
    }

    function test_enumValues() {
        compare(Executor.REPLY_ERROR_TYPE, -1)
        compare(Executor.REPLY_SUCCESS_TYPE, 0)
        compare(Executor.REPLY_STATE_TYPE, 8)
        compare(Executor.REPLY_CONNECTING_ACCESS_SERVER, 25)
        compare(Executor.REPLY_SHUTDOWN, 75)
        compare(Enums.REPLY_FINISH_TYPE, 7)
        compare(Enums.STATE_FREE, 0)
        compare(Enums.STATE_CONNECTED, 2)
        compare(Enums.STATE_FAILED, 5)
        compare(Executor.DarkColorTheme, 1)
        compare(Executor.TCPPort, 443)
        compare(Executor.UDPPort, 4433)
        compare(Executor.V4WITHINFOPROTO, 5)
        compare(Executor.FailedToLoadEntropySeedFromFile, -2)
        compare(Executor.ProfileImportInterrupted, 3)
    }

    function test_constantsAndTitle() {
        compare(Executor.userActTimeout, 40)
        compare(Executor.biorngEnableMode, true)
        compare(Executor.ksMode, 0)
        compare(Executor.statusConnect, "low")
        Executor.yesNoDlgResult = "yes"
        compare(Executor.yesNoDlgResult, "")
        compare(Executor.applicationTitle(), Executor.isAdministratorMode
                ? "Varmonde VQR Client (administrator mode)" : "Varmonde VQR Client")
        compare(Executor.errorString(22), "Invalid parameters")
        compare(Executor.getErrorString(-22), "Invalid parameters")
    }
}
