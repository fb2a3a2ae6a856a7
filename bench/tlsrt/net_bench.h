// Loopback plumbing of the relay and handshake benchmarks: plain listening
// sockets, a wait for another program's listening port, and the application
// thread that runs our side.
#pragma once

#include "Coro/Application.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace tlsrt_bench {

// A blocking TCP socket listening on 127.0.0.1 at an ephemeral port.
inline int listenLoopback(unsigned short &port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

inline int connectLoopback(unsigned short port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Waits until something listens on 127.0.0.1:`port` (read from the kernel's
// table, without connecting), at most `seconds`.
inline bool waitListening(unsigned short port, int seconds = 10)
{
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    for (int i = 0; i < seconds * 100; ++i) {
        std::ifstream in("/proc/net/tcp");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (local == wanted && state == "0A")
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Runs `body` as the main coroutine of an application on a thread of its
// own until stop() (or the destructor) cancels it.
class AppThread {
public:
    explicit AppThread(std::function<void()> body) : _app(std::move(body))
    {
        _thread = std::thread([this] { _app.run(); });
    }
    ~AppThread() { stop(); }
    void stop()
    {
        if (!_thread.joinable())
            return;
        _app.stop();
        _thread.join();
    }

private:
    coro::Application _app;
    std::thread _thread;
};

} // namespace tlsrt_bench
