/*
 * Arms a timer at construction that ends the socket's reading unless `disarm` or the destructor
 * comes first. The timer's handler and the owner share `_state`, in which a null `socket` means
 * disarmed.
 */
#include "Coro/ReadDeadline.h"

#include "Coro/Application.h"

#include <boost/asio/bind_executor.hpp>

namespace coro {

ReadDeadline::ReadDeadline(boost::asio::ip::tcp::socket &socket, std::chrono::milliseconds limit)
    : _state(std::make_shared<State>(State{&socket}))
{
    _timer.expires_after(limit);
    // The handler runs on the strand of the coroutines, never beside them.
    _timer.async_wait(boost::asio::bind_executor(currentStrand(), [state = _state](const boost::system::error_code &ec) {
        // Cancelling cannot recall a handler already queued with success, so the null pointer has
        // to stop that one.
        if (ec || !state->socket)
            return;
        state->expired = true;
        boost::system::error_code ignored;
        state->socket->shutdown(boost::asio::ip::tcp::socket::shutdown_receive, ignored);
        state->socket->cancel(ignored);
    }));
}

ReadDeadline::~ReadDeadline()
{
    disarm();
}

void ReadDeadline::disarm()
{
    _state->socket = nullptr;
    boost::system::error_code ignored;
    _timer.cancel(ignored);
}

} // namespace coro
