// The log server a service daemon hosts on its log socket: it takes the
// records that other processes' Daemon targets send and writes them to the
// daemon's own target.
#pragma once

#include "log/log.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

class UnixSocket;

namespace vrt::log {

class VRTCORE_API Server {
public:
    // Binds `path` (the UnixSocket exception when it cannot) and starts the
    // receiving thread. `waitSeconds` is how long each wait for data lasts.
    Server(const std::string &path, std::shared_ptr<Target> target, unsigned waitSeconds = 5);
    // Stops the thread at its wait without waiting for the wait to end.
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    void run();
    // Reads one record: a 4-byte priority datagram, the text, the header.
    void receive();

private:
    std::shared_ptr<UnixSocket> socket;
    std::shared_ptr<Target> target;
    std::thread thread;
    std::atomic<bool> running{false};
    unsigned waitSeconds;
};

} // namespace vrt::log
