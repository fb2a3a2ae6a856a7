// The frame coroutines run in: an I/O context, the one strand every handler
// that touches a coroutine passes through, the main coroutine and the
// threads that run the context.
#pragma once

#include "Coro/Coro.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/io_context_strand.hpp>

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

// The I/O context of the calling thread, for whatever it makes (sockets,
// timers, descriptors).
class IoService {
public:
    // The body of every thread that runs coroutines.
    static void run(boost::asio::io_context &io);
    // Throws std::runtime_error outside `run`.
    static boost::asio::io_context &current();
};

namespace coro {

class Application {
public:
    explicit Application(std::function<void()> fn);
    ~Application();
    Application(const Application &) = delete;
    Application &operator=(const Application &) = delete;

    // Runs the context on the calling thread until no work is left.
    void run();
    // Runs the context on `n` new threads; once per application.
    void runAsync(std::size_t n);
    // Cancels the main coroutine behind everything already queued.
    void stop();

private:
    boost::asio::io_context _ioContext;
    boost::asio::io_context::strand _strand;
    Coro _mainCoro;
    std::vector<std::thread> _threads;
};

// The strand of the handler now running; throws std::logic_error outside one.
boost::asio::io_context::strand &currentStrand();

// Lets every handler already queued on the current strand run, then
// continues; a cancellation interrupts the wait.
void reschedule();

namespace detail {
// Marks the strand a handler runs on for as long as it runs.
class StrandScope {
public:
    explicit StrandScope(boost::asio::io_context::strand &strand);
    ~StrandScope();
    StrandScope(const StrandScope &) = delete;
    StrandScope &operator=(const StrandScope &) = delete;
};
} // namespace detail

} // namespace coro
