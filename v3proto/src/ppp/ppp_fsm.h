// The option negotiation automaton of RFC 1661 (section 4) that LCP and IPCP
// share. It only decides: from the current state and one event it runs the
// layer's actions in their fixed order and moves to the next state. Packets,
// counters and timers belong to the layer.
#pragma once

#include "abstract_fsm.h"

namespace PPP {

enum State : int {
    INITIAL = 0,
    STARTING = 1,
    CLOSED = 2,
    STOPPED = 3,
    CLOSING = 4,
    STOPPING = 5,
    REQ_SENT = 6,
    ACK_RCVD = 7,
    ACK_SENT = 8,
    OPENED = 9,
};

enum Event : int {
    UP = 0,
    DOWN = 1,
    OPEN = 2,
    REOPEN = 3,
    CLOSE = 4,
    TIMEOUT_PLUS = 5,
    TIMEOUT_MINUS = 6,
    RECV_CONF_REQ_PLUS = 7,
    RECV_CONF_REQ_MINUS = 8,
    RECV_CONF_ACK = 9,
    RECV_CONF_NAK = 10,
    RECV_TERM_REQ = 11,
    RECV_TERM_ACK = 12,
    RECV_UNKOWN_CODE = 13,
    RECV_CODE_REJ_SOFT = 14,
    RECV_CODE_REJ_HARD = 15,
    RECV_ECHO_REQ_OR_REP = 16,
};

constexpr int stateCount = 10;
constexpr int eventCount = 17;

// The names the automaton's messages use ("TIMEOUT+", "RECV_CONF_REQ-", ...);
// null outside the range.
const char *eventName(Event e);
const char *stateName(State s);

// What the automaton asks its layer to do: RFC 1661's tlu, tld, tls, tlf,
// irc, zrc, scr, sca, scn, str, sta, scj and ser, in that order.
class Actions {
public:
    virtual void thisLayerUp() = 0;
    virtual void thisLayerDown() = 0;
    virtual void thisLayerStarted() = 0;
    virtual void thisLayerFinished() = 0;
    virtual void initRestartCount() = 0;
    virtual void zeroRestartCount() = 0;
    virtual void sendConfReq() = 0;
    virtual void sendConfAck() = 0;
    virtual void sendConfNakOrRej() = 0;
    virtual void sendTermReq() = 0;
    virtual void sendTermAck() = 0;
    virtual void sendCodeRej() = 0;
    virtual void sendEchoReply() = 0;
    virtual void onLeftOpenedState() {}

protected:
    ~Actions() = default;
};

// One cell of the transition table.
struct Transition {
    enum Kind : unsigned char {
        Move,    // run the actions, then go to `next`
        Stay,    // run the actions, keep the state
        Illegal, // the layer's own logic went wrong
        Dropped, // a received packet met INITIAL or STARTING: logged, nothing runs
    };
    enum Action : unsigned char { tlu, tld, tls, tlf, irc, zrc, scr, sca, scn, str, sta, scj, ser, none };

    Kind kind;
    State next;
    Action actions[4];
};

// The table, indexed [event][state].
extern const Transition transitions[eventCount][stateCount];

class Fsm : public AbstractFsm<Event, State, Actions> {
public:
    explicit Fsm(Actions *actions) : AbstractFsm<Event, State, Actions>(actions, INITIAL) {}

protected:
    void doHandleEvent(Event e) override;
    void onLeftState(State previous) override;
};

} // namespace PPP
