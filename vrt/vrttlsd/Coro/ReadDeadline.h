// A time limit on what a coroutine reads from a TCP socket: when it runs out,
// the socket's receiving side is shut down and the read that waits is
// cancelled, so the reader meets the end of the stream (or the aborted
// read) and gives up. For the parts of a connection that the peer must send
// within a time: a request head, the rest of a refused request.
#pragma once

#include "Coro/AsioTask.h"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <memory>

namespace coro {

class ReadDeadline {
public:
    // On the calling coroutine's strand; `socket` must stay where it is
    // until the deadline is disarmed or gone.
    ReadDeadline(boost::asio::ip::tcp::socket &socket, std::chrono::milliseconds limit);
    // Disarms.
    ~ReadDeadline();
    ReadDeadline(const ReadDeadline &) = delete;
    ReadDeadline &operator=(const ReadDeadline &) = delete;

    // From now on the socket is left alone (before it changes hands).
    void disarm();
    // Whether the time ran out and the socket was shut.
    bool expired() const { return _state->expired; }

private:
    struct State {
        boost::asio::ip::tcp::socket *socket;
        bool expired = false;
    };
    // Shared with the timer's handler, which may run after this object went.
    std::shared_ptr<State> _state;
    Timer _timer;
};

} // namespace coro
