// A short-lived child of the root service that does one thing the service
// must not do in its own process (run a tool, read a file with a user's
// rights) and hands its standard output back through a pipe, bounded in
// size and time.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace vrtd {

struct ChildResult {
    // The child ended by itself within the time and the size: its exit
    // status is valid.
    bool finished = false;
    int exitStatus = -1;
    std::string output;
};

// Forks; the child gets the pipe as its standard output, /dev/null as its
// input and error, default signal handling, no other descriptor, and runs
// `body` (which may exec) and exits with its result. Only what is
// async-signal-safe may run in `body`: the service has other threads. More
// than `limit` bytes or more than `timeout` kills the child; so does the
// end of the thread that called (and of the service), and the child's own
// alarm a second after `timeout`. A `cancel` descriptor that becomes
// readable (the service stops) kills it at once as well.
ChildResult runChild(const std::function<int()> &body, size_t limit, std::chrono::milliseconds timeout,
                     int cancel = -1);

} // namespace vrtd
