// The session's stage machine: every (stage, event) pair against the expected
// transitions, the sequences the driver relies on, the silent reset, and the
// names of stages, events and errors.
#include "connection/fsm.h"
#include "client_types.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace connection_fsm_test {

using namespace v4proto;
using namespace v4proto::connection;

namespace {

using Call = std::pair<ConnectingStage, ConnectingStage>; // (new, old)

// The callback captures this, so a Recorder must stay where it was built: in a copy, the machine's
// callback would still append to the first object's list. The tests build each one in place as a
// local.
struct Recorder {
    fsm machine;
    // Calls in the order they arrived, including those made while a test brings the machine to its
    // starting stage. Tests that check a single step clear the list first.
    std::vector<Call> calls;

    Recorder()
    {
        machine.setOnStateConnectionChange(
            [this](ConnectingStage n, ConnectingStage o) { calls.emplace_back(n, o); });
    }
};

// Events that lead a new machine from Idle to each stage.
std::vector<Event> pathTo(ConnectingStage s)
{
    // The position in this list is tied to the numeric value of the stage: the event at index i
    // moves the machine into the stage with value i. Reordering or inserting stages in the
    // enumeration means changing this list too.
    static const std::vector<Event> normal = {doConnect,      SocketConnected, VerifyServerChain,
                                              WebsocketOpen,  ReciveTextData,  ConfiguringNetworkComplite,
                                              DoDisconnect,   DoReconnecting};
    // A new machine is already in Idle. Idle is also the last stage value, so without this return
    // the range below would run past the end of the list.
    if (s == Idle)
        return {};
    // The end iterator is one past the stage's own event. VerifyServer has value 2, so it takes
    // the first three events: doConnect, SocketConnected, VerifyServerChain.
    return std::vector<Event>(normal.begin(), normal.begin() + static_cast<int>(s) + 1);
}

struct Row {
    ConnectingStage from;
    Event event;
    ConnectingStage to;
};

// The transitions a session relies on; any pair not here must change
// nothing and call nothing.
const Row expected[] = {
    {Initial, SocketConnected, Connecting},
    {Initial, SocketOptionSet, Connecting},
    {Initial, DoDisconnect, Disconnecting},
    {Connecting, VerifyServerChain, VerifyServer},
    {Connecting, DoDisconnect, Disconnecting},
    {VerifyServer, WebsocketOpen, WebsocketConnected},
    {VerifyServer, DoDisconnect, Disconnecting},
    {WebsocketConnected, ReciveTextData, ConfiguringNetwork},
    {WebsocketConnected, DoDisconnect, Disconnecting},
    {ConfiguringNetwork, ConfiguringNetworkComplite, VpnConnectionUp},
    {ConfiguringNetwork, DoDisconnect, Disconnecting},
    {VpnConnectionUp, DoDisconnect, Disconnecting},
    {Disconnecting, DisconnectComplite, Idle},
    {Disconnecting, DoReconnecting, Reconnecting},
    {Reconnecting, DoDisconnect, Disconnecting},
    {Idle, doConnect, Initial},
    {Idle, DoDisconnect, Idle}, // reported as (Idle, Idle)
};

// A null result is meaningful: the pair has no transition and the machine must ignore it. The
// first match wins, so a pair should have only one row.
const Row *lookup(ConnectingStage s, Event e)
{
    for (const Row &r : expected)
        if (r.from == s && r.event == e)
            return &r;
    return nullptr;
}

} // namespace

// A transition added to or removed from the machine fails here until the expected table is changed
// to match, because unlisted pairs are checked as strictly as listed ones.
TEST(ConnectionFsm, EveryStageAndEventAgainstTheTable)
{
    // Both loops walk the enumerations by number and rely on Initial and Idle, doConnect and
    // DoReconnecting being the first and last values. A value added outside those bounds would not
    // be tested.
    for (int s = Initial; s <= Idle; ++s) {
        for (int e = doConnect; e <= DoReconnecting; ++e) {
            const auto stage = static_cast<ConnectingStage>(s);
            const auto event = static_cast<Event>(e);
            SCOPED_TRACE(StateToStr(stage) + " + " + EventToStr(event));
            // A new machine for each pair keeps the result of one event from becoming the start of
            // the next.
            Recorder r;
            for (Event step : pathTo(stage))
                r.machine.onEvent(step);
            // If the path did not reach the stage, the checks below would test some other pair, so
            // the test stops here.
            ASSERT_EQ(r.machine.getState(), stage);
            // The path has left its own calls, six of them for VpnConnectionUp, which would spoil
            // the count of one below.
            r.calls.clear();

            r.machine.onEvent(event);
            if (const Row *row = lookup(stage, event)) {
                EXPECT_EQ(r.machine.getState(), row->to);
                // For DoDisconnect in Idle the stage stays the same, so only this count tells a
                // reported transition from an ignored event. It also guards the index on the next
                // line.
                ASSERT_EQ(r.calls.size(), 1u);
                EXPECT_EQ(r.calls[0], Call(row->to, stage));
            } else {
                EXPECT_EQ(r.machine.getState(), stage);
                EXPECT_TRUE(r.calls.empty());
            }
        }
    }
}

// Ignored events show as a shorter call list. In the verification case five events give four
// calls, because the second VerifyServerChain finds the machine already in VerifyServer. In the
// reconnect case the last doConnect changes nothing, since Reconnecting does not accept it.
TEST(ConnectionFsm, SequencesTheDriverRaises)
{
    struct Case {
        const char *name;
        std::vector<Event> events;
        std::vector<Call> calls;
        // Needed beside the calls, since a case that expects no calls would otherwise say nothing
        // about the stage.
        ConnectingStage last;
    };
    const Case cases[] = {
        {"new machine, then WebsocketOpen", {WebsocketOpen}, {}, Idle},
        {"verification start and finish move the stage once",
         {doConnect, SocketConnected, VerifyServerChain, VerifyServerChain, WebsocketOpen},
         {{Initial, Idle}, {Connecting, Initial}, {VerifyServer, Connecting}, {WebsocketConnected, VerifyServer}},
         WebsocketConnected},
        {"disconnect in Idle", {DoDisconnect}, {{Idle, Idle}}, Idle},
        {"second DoDisconnect ignored",
         {doConnect, DoDisconnect, DoDisconnect, DisconnectComplite},
         {{Initial, Idle}, {Disconnecting, Initial}, {Idle, Disconnecting}},
         Idle},
        {"DisconnectComplite in VpnConnectionUp ignored",
         {doConnect, SocketConnected, VerifyServerChain, WebsocketOpen, ReciveTextData, ConfiguringNetworkComplite,
          DisconnectComplite},
         {{Initial, Idle},
          {Connecting, Initial},
          {VerifyServer, Connecting},
          {WebsocketConnected, VerifyServer},
          {ConfiguringNetwork, WebsocketConnected},
          {VpnConnectionUp, ConfiguringNetwork}},
         VpnConnectionUp},
        {"doConnect outside Idle ignored", {doConnect, doConnect}, {{Initial, Idle}}, Initial},
        {"end before the socket, with reconnect",
         {doConnect, DoDisconnect, DoReconnecting, doConnect},
         {{Initial, Idle}, {Disconnecting, Initial}, {Reconnecting, Disconnecting}},
         Reconnecting},
        {"SocketOptionSet in Initial", {doConnect, SocketOptionSet}, {{Initial, Idle}, {Connecting, Initial}},
         Connecting},
        {"binary data moves nothing", {doConnect, SocketConnected, ReciveBinaryData},
         {{Initial, Idle}, {Connecting, Initial}}, Connecting},
        {"an event outside the enumeration", {static_cast<Event>(11), static_cast<Event>(-1)}, {}, Idle},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        for (Event e : c.events)
            r.machine.onEvent(e);
        EXPECT_EQ(r.calls, c.calls);
        EXPECT_EQ(r.machine.getState(), c.last);
    }
}

// Reconnecting refuses doConnect, and its one way out by event is DoDisconnect, which is reported.
// A reset is therefore what lets a new attempt begin without the callback hearing of a move to
// Idle.
TEST(ConnectionFsm, ResetIsSilentAndLetsTheNextAttemptStart)
{
    Recorder r;
    for (Event e : pathTo(Reconnecting))
        r.machine.onEvent(e);
    r.calls.clear();
    r.machine.reset();
    EXPECT_EQ(r.machine.getState(), Idle);
    EXPECT_TRUE(r.calls.empty());
    // The recorded call also proves that the reset kept the installed callback.
    r.machine.onEvent(doConnect);
    EXPECT_EQ(r.calls, std::vector<Call>({{Initial, Idle}}));
}

// DisconnectComplite is raised from inside the callback for Disconnecting, so the move to Idle is
// reported by a nested call before the outer onEvent returns. Two events from the test therefore
// give three calls.
TEST(ConnectionFsm, CallbackRunsUnlockedAndCanRaiseEvents)
{
    fsm machine;
    std::vector<Call> calls;
    std::vector<ConnectingStage> seen;
    machine.setOnStateConnectionChange([&](ConnectingStage n, ConnectingStage o) {
        calls.emplace_back(n, o);
        // The stage read here is already the new one. A machine that held a non-recursive lock
        // during the callback would hang on this line.
        seen.push_back(machine.getState());
        // The condition ends the recursion: the nested call arrives with Idle and raises nothing
        // more.
        if (n == Disconnecting)
            machine.onEvent(DisconnectComplite);
    });
    machine.onEvent(doConnect);
    machine.onEvent(DoDisconnect);
    EXPECT_EQ(calls, std::vector<Call>({{Initial, Idle}, {Disconnecting, Initial}, {Idle, Disconnecting}}));
    EXPECT_EQ(seen, std::vector<ConnectingStage>({Initial, Disconnecting, Idle}));
    EXPECT_EQ(machine.getState(), Idle);
}

TEST(ConnectionFsm, ReplacedCallbackAndNoCallback)
{
    fsm machine;
    machine.onEvent(doConnect); // nothing installed: the stage still moves
    EXPECT_EQ(machine.getState(), Initial);
    int first = 0, second = 0;
    machine.setOnStateConnectionChange([&](ConnectingStage, ConnectingStage) { ++first; });
    // Installing a callback replaces the earlier one and does not add to it, so the next event
    // must count once in second and leave first at zero.
    machine.setOnStateConnectionChange([&](ConnectingStage, ConnectingStage) { ++second; });
    machine.onEvent(SocketConnected);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

// The spellings are compared literally, odd ones such as ReciveTextData included, so correcting a
// name breaks this test. Values outside the stage and event enumerations must give an empty
// string. The event and error lists are samples, not the full sets.
TEST(ConnectionFsm, Names)
{
    const std::pair<ConnectingStage, const char *> stages[] = {
        {Initial, "Initial"},
        {Connecting, "Connecting"},
        {VerifyServer, "VerifyServer"},
        {WebsocketConnected, "WebsocketConnected"},
        {ConfiguringNetwork, "ConfiguringNetwork"},
        {VpnConnectionUp, "VpnConnectionUp"},
        {Disconnecting, "Disconnecting"},
        {Reconnecting, "Reconnecting"},
        {Idle, "Idle"},
        {static_cast<ConnectingStage>(9), ""},
        {static_cast<ConnectingStage>(-1), ""},
    };
    for (const auto &[s, name] : stages)
        EXPECT_EQ(StateToStr(s), name);

    const std::pair<Event, const char *> events[] = {
        {doConnect, "doConnect"},
        {SocketOptionSet, "SocketOptionSet"},
        {ReciveTextData, "ReciveTextData"},
        {ConfiguringNetworkComplite, "ConfiguringNetworkComplite"},
        {DisconnectComplite, "DisconnectComplite"},
        {DoReconnecting, "DoReconnecting"},
        {static_cast<Event>(11), ""},
    };
    for (const auto &[e, name] : events)
        EXPECT_EQ(EventToStr(e), name);

    const std::pair<Errors, const char *> errors[] = {
        {NoError, "NoError"},
        {ServerUnreach, "ServerUnreach"},
        {LoginFail, "LoginFail"},
        {InactivityTimeout, "InactivityTimeout"},
        {InternalNonfatalError, "InternalNonfatalError"},
        {CrlOrRootFileParseFail, "CrlOrRootFileParseFail"},
        {TimeOutOnProxy, "TimeOutOnProxy"},
        {RandomBroken, "RandomBroken"},
        {Unknow, "Unknow"},
    };
    // errToStr gives a C string, so the comparison must be by content and not by pointer.
    for (const auto &[e, name] : errors)
        EXPECT_STREQ(errToStr(e), name);
}

} // namespace connection_fsm_test
