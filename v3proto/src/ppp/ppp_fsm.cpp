/*
 * Drives the PPP option negotiation by table lookup: an event and the current state pick one cell,
 * and the cell says which layer actions run and which state follows. The small constexpr helpers
 * build those cells, so the table reads like the one in the RFC. Fsm::doHandleEvent checks the
 * cell's kind, calls its actions on the layer's Actions object from left to right and sets the new
 * state last. Leaving OPENED is also reported to the layer through onLeftState.
 */
#include "ppp/ppp_fsm.h"

#include "log_impl.h"
#include "v3_assert.h"

namespace PPP {

namespace {

using T = Transition;

// Takes at most three actions; the fourth slot is filled with none. A cell such as mv(CLOSING) in
// the CLOSING column is still a Move, so it goes through setState even though the state is the
// same, which a stay cell does not.
constexpr T mv(State next, T::Action a = T::none, T::Action b = T::none, T::Action c = T::none)
{
    return T{T::Move, next, {a, b, c, T::none}};
}
// INITIAL is only a filler here and in X and D below, because next is read for Move cells alone.
constexpr T stay(T::Action a = T::none) { return T{T::Stay, INITIAL, {a, T::none, T::none, T::none}}; }
constexpr T X{T::Illegal, INITIAL, {T::none, T::none, T::none, T::none}};
constexpr T D{T::Dropped, INITIAL, {T::none, T::none, T::none, T::none}};

// Indexed by the Event value, so the order must follow the enumeration. The fixed size means that
// a forgotten entry would compile and leave a null pointer at the end.
const char *const eventNames[eventCount] = {
    "UP",
    "DOWN",
    "OPEN",
    "REOPEN",
    "CLOSE",
    "TIMEOUT+",
    "TIMEOUT-",
    "RECV_CONF_REQ+",
    "RECV_CONF_REQ-",
    "RECV_CONF_ACK",
    "RECV_CONF_NAK",
    "RECV_TERM_REQ",
    "RECV_TERM_ACK",
    "RECV_UNKOWN_CODE",
    "RECV_CODE_REJ_SOFT",
    "RECV_CODE_REJ_HARD",
    "RECV_ECHO_REQ_OR_REP",
};

// Indexed by the State value and bound to its order in the same way.
const char *const stateNames[stateCount] = {
    "INITIAL", "STARTING", "CLOSED", "STOPPED", "CLOSING", "STOPPING", "REQ_SENT", "ACK_RCVD", "ACK_SENT", "OPENED",
};

} // namespace

// RFC 1661, section 4.1. Received packets that meet INITIAL or STARTING (a
// packet that overtook the layer's own UP) are dropped rather than treated as
// the layer's error: a peer can always cause them.
const Transition transitions[eventCount][stateCount] = {
    //  INITIAL          STARTING              CLOSED                   STOPPED                          CLOSING              STOPPING             REQ_SENT                 ACK_RCVD                 ACK_SENT                 OPENED
    /* UP     */ {mv(CLOSED), mv(REQ_SENT, T::irc, T::scr), X, X, X, X, X, X, X, X},
    /* DOWN   */ {X, X, mv(INITIAL), mv(STARTING, T::tls), mv(INITIAL), mv(STARTING), mv(STARTING), mv(STARTING), mv(STARTING), mv(STARTING, T::tld)},
    /* OPEN   */ {mv(STARTING, T::tls), mv(STARTING), mv(REQ_SENT, T::irc, T::scr), X, X, X, mv(REQ_SENT), mv(ACK_RCVD), mv(ACK_SENT), X},
    /* REOPEN */ {X, X, X, mv(STOPPED), mv(STOPPING), mv(STOPPING), X, X, X, mv(OPENED)},
    /* CLOSE  */ {mv(INITIAL), mv(INITIAL, T::tlf), mv(CLOSED), mv(CLOSED), mv(CLOSING), mv(CLOSING), mv(CLOSING, T::irc, T::str), mv(CLOSING, T::irc, T::str), mv(CLOSING, T::irc, T::str), mv(CLOSING, T::tld, T::irc, T::str)},
    /* TO+    */ {X, X, X, X, mv(CLOSING, T::str), mv(STOPPING, T::str), mv(REQ_SENT, T::scr), mv(REQ_SENT, T::scr), mv(ACK_SENT, T::scr), X},
    /* TO-    */ {X, X, X, X, mv(CLOSED, T::tlf), mv(STOPPED, T::tlf), mv(STOPPED, T::tlf), mv(STOPPED, T::tlf), mv(STOPPED, T::tlf), X},
    /* RCR+   */ {D, D, mv(CLOSED, T::sta), mv(ACK_SENT, T::irc, T::scr, T::sca), mv(CLOSING), mv(STOPPING), mv(ACK_SENT, T::sca), mv(OPENED, T::sca, T::tlu), mv(ACK_SENT, T::sca), mv(ACK_SENT, T::tld, T::scr, T::sca)},
    /* RCR-   */ {D, D, mv(CLOSED, T::sta), mv(REQ_SENT, T::irc, T::scr, T::scn), mv(CLOSING), mv(STOPPING), mv(REQ_SENT, T::scn), mv(ACK_RCVD, T::scn), mv(REQ_SENT, T::scn), mv(REQ_SENT, T::tld, T::scr, T::scn)},
    /* RCA    */ {stay(), stay(), mv(CLOSED, T::sta), mv(STOPPED, T::sta), mv(CLOSING), mv(STOPPING), mv(ACK_RCVD, T::irc), mv(REQ_SENT, T::scr), mv(OPENED, T::irc, T::tlu), mv(REQ_SENT, T::tld, T::scr)},
    /* RCN    */ {stay(), stay(), mv(CLOSED, T::sta), mv(STOPPED, T::sta), mv(CLOSING), mv(STOPPING), mv(REQ_SENT, T::irc, T::scr), mv(REQ_SENT, T::scr), mv(ACK_SENT, T::irc, T::scr), mv(REQ_SENT, T::tld, T::scr)},
    /* RTR    */ {D, D, mv(CLOSED, T::sta), mv(STOPPED, T::sta), mv(CLOSING, T::sta), mv(STOPPING, T::sta), mv(REQ_SENT, T::sta), mv(REQ_SENT, T::sta), mv(REQ_SENT, T::sta), mv(STOPPING, T::tld, T::zrc, T::sta)},
    /* RTA    */ {D, D, mv(CLOSED), mv(STOPPED), mv(CLOSED, T::tlf), mv(STOPPED, T::tlf), mv(REQ_SENT), mv(REQ_SENT), mv(ACK_SENT), mv(REQ_SENT, T::tld, T::scr)},
    /* RUC    */ {D, D, stay(T::scj), stay(T::scj), stay(T::scj), stay(T::scj), stay(T::scj), stay(T::scj), stay(T::scj), stay(T::scj)},
    /* RXJ+   */ {D, D, stay(), stay(), stay(), stay(), stay(), stay(), stay(), stay()},
    /* RXJ-   */ {D, D, mv(CLOSED, T::tlf), mv(STOPPED, T::tlf), mv(CLOSED, T::tlf), mv(STOPPED, T::tlf), mv(STOPPED, T::tlf), mv(STOPPED, T::tlf), mv(STOPPED, T::tlf), mv(STOPPING, T::tld, T::irc, T::str)},
    /* RXR    */ {D, D, stay(), stay(), stay(), stay(), stay(), stay(), stay(), stay(T::ser)},
};

const char *eventName(Event e)
{
    // Event is an int enumeration and can hold a negative value, hence the lower bound.
    return e >= 0 && e < eventCount ? eventNames[e] : nullptr;
}

const char *stateName(State s)
{
    return s >= 0 && s < stateCount ? stateNames[s] : nullptr;
}

// The state is set only after the actions have run, so during an action state() still gives the
// old one. A state change made from inside an action would be overwritten by a Move cell's own
// target.
void Fsm::doHandleEvent(Event e)
{
    // Must come before the lookup, since e is used as an array index.
    V3_ASSERT_MSG(e >= 0 && e < eventCount, "illegal event %d", static_cast<int>(e));
    const State st = state();
    // For example, CLOSE in OPENED is transitions[4][9]: thisLayerDown, initRestartCount and
    // sendTermReq run, then the state becomes CLOSING.
    const Transition &t = transitions[e][st];
    // The layer has to choose its events by state. OPEN is legal only in INITIAL, STARTING,
    // CLOSED, REQ_SENT, ACK_RCVD and ACK_SENT, and REOPEN only in the other four. Timeouts are
    // illegal in OPENED, so no restart timer may fire there.
    V3_ASSERT_MSG(t.kind != Transition::Illegal, "illegal event %s in state %d", eventNames[e], static_cast<int>(st));
    // Configure-Ack and Configure-Nak in INITIAL or STARTING do not come this way: their cells are
    // empty stays, so they are ignored without a log line.
    if (t.kind == Transition::Dropped) {
        Log::err("PPP: event %s dropped in state %s", eventNames[e], stateNames[st]);
        return;
    }
    Actions *a = actions();
    // The order within a cell matters: irc stands before scr or str so that the restart counter is
    // set before the request goes out. Unused slots hold none and do nothing.
    for (Transition::Action action : t.actions) {
        switch (action) {
        case Transition::tlu: a->thisLayerUp(); break;
        case Transition::tld: a->thisLayerDown(); break;
        case Transition::tls: a->thisLayerStarted(); break;
        case Transition::tlf: a->thisLayerFinished(); break;
        case Transition::irc: a->initRestartCount(); break;
        case Transition::zrc: a->zeroRestartCount(); break;
        case Transition::scr: a->sendConfReq(); break;
        case Transition::sca: a->sendConfAck(); break;
        case Transition::scn: a->sendConfNakOrRej(); break;
        case Transition::str: a->sendTermReq(); break;
        case Transition::sta: a->sendTermAck(); break;
        case Transition::scj: a->sendCodeRej(); break;
        case Transition::ser: a->sendEchoReply(); break;
        case Transition::none: break;
        }
    }
    // Without this test an echo request in OPENED, a Stay cell, would send the layer to the filler
    // state INITIAL.
    if (t.kind == Transition::Move)
        setState(t.next);
}

// In the table, each cell that leads from OPENED to a different state lists tld first, so
// thisLayerDown has already run when doHandleEvent sets the new state.
void Fsm::onLeftState(State previous)
{
    if (previous == OPENED)
        actions()->onLeftOpenedState();
}

} // namespace PPP
