// Keeps the threads of the test helpers out of the way of a fork.
#pragma once

#include <condition_variable>
#include <mutex>

namespace vrt::test {

// The thread of a test helper (a scripted peer, a log listener) that runs
// while the test forks (runIsolated, runAs, a fork of its own). A child
// inherits every lock as it was at the fork and no thread to release it: a
// thread caught inside the allocator, or holding a lock of its own, leaves
// the child stuck at its first allocation. glibc's malloc takes its locks
// around a fork; AddressSanitizer's allocator does not. Such a thread waits
// for its input holding nothing and does everything else holding work(); a
// fork in this process waits until each of them is back at its wait. A
// thread's start takes the sanitizer's own locks: the helper waits until
// its thread says it runs before it returns to a test that may fork.
class ForkQuiet {
public:
    ForkQuiet();
    ~ForkQuiet();
    ForkQuiet(const ForkQuiet &) = delete;
    ForkQuiet &operator=(const ForkQuiet &) = delete;

    std::unique_lock<std::mutex> work() { return std::unique_lock<std::mutex>(busy); }
    // Called by the thread first, and by its maker after starting it.
    void started();
    void waitStarted();

private:
    static void holdAll();
    static void releaseAll();
    std::mutex busy;
    std::mutex startMutex;
    std::condition_variable startSignal;
    bool running = false;
};

} // namespace vrt::test
