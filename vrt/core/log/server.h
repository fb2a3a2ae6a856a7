// The log server a service daemon hosts on its log socket: it takes the
// records that other processes' Daemon targets send and writes them to the
// daemon's own target. Any local user can send to its name, so a record is
// built only from datagrams of one sender, is marked with that sender's
// uid as the kernel reports it, and each user has a budget of records and
// bytes a second; what goes over it is dropped and counted in one line.
#pragma once

#include "ipc/sender_table.h"
#include "log/log.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>

class UnixSocket;

namespace vrt::log {

class VRTCORE_API Server {
public:
    using Clock = std::chrono::steady_clock;

    // Binds `path` (the UnixSocket exception when it cannot) and starts the
    // receiving thread. `waitSeconds` is how long each wait for data lasts.
    Server(const std::string &path, std::shared_ptr<Target> target, unsigned waitSeconds = 5);
    // Stops the thread at its wait without waiting for the wait to end.
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    void run();
    // Takes the datagrams queued now, without waiting, and writes every
    // record they complete.
    void receive();

private:
    // A record on its way: a 4-byte priority datagram, then the text and
    // the header, each a 4-byte length datagram and a datagram of that
    // length.
    struct Partial {
        enum Stage { TextLength, Text, HeaderLength, Header } stage = TextLength;
        int32_t priority = 0;
        uint32_t length = 0;
        std::string text;
    };
    // One user's budget (tokens refill with time) and what it dropped.
    struct Budget {
        double records = 0;
        double bytes = 0;
        Clock::time_point refilled;
        uint64_t droppedRecords = 0;
        uint64_t droppedBytes = 0;
        Clock::time_point firstDrop;
        Clock::time_point lastDrop;
    };

    // One datagram of `sender`: the next part of its record, or the start
    // of a new one.
    void take(const std::string &bytes, const vrt::ipc::SenderKey &sender);
    void deliver(int32_t priority, std::string text, std::string header, bool known, uid_t uid);
    // Whether `uid` may write `bytes` more now; counts the drop otherwise.
    bool spend(uid_t uid, size_t bytes, Clock::time_point now);
    // The summary line of every user whose drops ended a second ago or
    // began a minute ago, or of all with `all`.
    void summarise(Clock::time_point now, bool all);
    void writeSummary(uid_t uid, Budget &budget);

    std::shared_ptr<UnixSocket> socket;
    std::shared_ptr<Target> target;
    std::thread thread;
    std::atomic<bool> running{false};
    unsigned waitSeconds;
    vrt::ipc::SenderTable<Partial> partial;
    std::map<uid_t, Budget> budgets;
};

} // namespace vrt::log
