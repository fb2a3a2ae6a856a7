/*
 * Tracks the connection state by looking up each event in a fixed table indexed by the current
 * state and the event. The enum values serve as array indexes, so their order must match the table
 * and both text arrays.
 */
#include "connection/ws/ws_fsm.h"

#include "logger.h"

#include <cassert>

namespace v4proto::connection::ws {

namespace {

const char *const stateTexts[] = {"Connecting", "Open", "Closing", "Closed"};
const char *const eventTexts[] = {"onHttpHandshakeSuccess", "onData", "onError", "onClose"};

// Next state by (state, event). Nothing leads into Closing; Closed is final.
const State transitions[4][4] = {
    //                onHttpHandshakeSuccess  onData      onError  onClose
    /* Connecting */ {Open,                   Connecting, Closed,  Closed},
    /* Open       */ {Open,                   Open,       Closed,  Closed},
    /* Closing    */ {Closing,                Closing,    Closing, Closed},
    /* Closed     */ {Closed,                 Closed,     Closed,  Closed},
};

} // namespace

std::string stateToStr(State s)
{
    // The range check keeps a cast-in value such as 4 from indexing past the array.
    return s >= Connecting && s <= Closed ? stateTexts[s] : "";
}

std::string eventToStr(Event e)
{
    return e >= onHttpHandshakeSuccess && e <= onClose ? eventTexts[e] : "";
}

void fsm::onEvent(Event e)
{
    logger()->debug("ws onEvent {}", eventToStr(e));
    assert(state_ >= Connecting && state_ <= Closed && "ws_fsm: state out of range");
    // An event outside the enumeration leaves the state as it was. The assert above vanishes under
    // NDEBUG, but state_ takes its values from the table and so stays in range.
    if (e < onHttpHandshakeSuccess || e > onClose)
        return;
    state_ = transitions[state_][e];
}

} // namespace v4proto::connection::ws
