// Loopback helpers of the stream and TLS tests: a TCP connection made in
// the calling coroutine, and short waits.
#pragma once

#include "Coro/Application.h"
#include "Coro/AsioTask.h"
#include "Coro/Stream.h"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <functional>

namespace testing_net {

inline boost::asio::ip::tcp::socket connectSocket(unsigned short port)
{
    boost::asio::ip::tcp::socket socket(IoService::current());
    coro::AsioTask1 task;
    socket.async_connect({boost::asio::ip::address_v4::loopback(), port}, task.callback());
    task.doWait(socket);
    task.wait();
    return socket;
}

inline coro::TcpStream connectTo(unsigned short port)
{
    return coro::TcpStream(connectSocket(port));
}

inline void sleepFor(std::chrono::milliseconds ms)
{
    coro::Timer timer;
    timer.expires_after(ms);
    coro::AsioTask::wait(timer);
}

// Waits in steps of 5 ms until `done` holds, at most about `limit`.
inline bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    for (auto waited = std::chrono::milliseconds(0); !done(); waited += std::chrono::milliseconds(5)) {
        if (waited >= limit)
            return false;
        sleepFor(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace testing_net
