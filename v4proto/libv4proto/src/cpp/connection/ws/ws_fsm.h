// The state of the upgraded connection as the framing layer sees it.
#pragma once

#include "v4proto_export.h"

#include <string>

namespace v4proto::connection::ws {

enum State : int { Connecting = 0, Open = 1, Closing = 2, Closed = 3 };
enum Event : int { onHttpHandshakeSuccess = 0, onData = 1, onError = 2, onClose = 3 };

// Texts of the values; empty for a value outside the enumeration.
V4PROTO_API std::string stateToStr(State s);
V4PROTO_API std::string eventToStr(Event e);

class V4PROTO_API fsm {
public:
    void onEvent(Event e);
    State state() const { return state_; }

private:
    State state_ = Connecting;
};

} // namespace v4proto::connection::ws
