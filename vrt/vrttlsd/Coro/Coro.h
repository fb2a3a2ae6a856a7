// A coroutine: a body run on a fiber of its own, suspended while it waits for
// a set of tokens and resumed by whoever holds one of them.
#pragma once

#include "Coro/Fiber.h"

#include <cstddef>
#include <exception>
#include <functional>
#include <initializer_list>
#include <list>
#include <vector>

namespace coro {

// Thrown into a coroutine to cancel it; a body that lets it escape ends
// quietly.
class CancelError {
};

// A stretch of a thread in which no coroutine may be left or entered: the
// thread holds something of the running code's own that a switch would
// hand to another coroutine (a user's file rights, which are the
// thread's). A suspension or resumption tried in it is a fault of the
// code: the process stops there (after an error record), before anything
// switched.
class NoSwitch {
public:
    NoSwitch();
    ~NoSwitch();
    NoSwitch(const NoSwitch &) = delete;
    NoSwitch &operator=(const NoSwitch &) = delete;

    // True while the calling thread is inside one.
    static bool active();
};

class Coro {
public:
    // Awaited by a coroutine that has never run.
    static constexpr std::size_t StartToken = 0;
    // In the set of every interruptible wait: thrown exceptions wake it.
    static constexpr std::size_t ExceptionToken = static_cast<std::size_t>(-1);

    explicit Coro(std::function<void()> body);
    ~Coro();
    Coro(const Coro &) = delete;
    Coro &operator=(const Coro &) = delete;

    // The coroutine running on this thread; throws std::logic_error outside
    // any coroutine.
    static Coro *current();

    void start() { resume(StartToken); }
    // Runs the coroutine up to its next suspension or its end when it waits
    // for `token`; does nothing otherwise.
    void resume(std::size_t token);
    // Suspends the calling coroutine (which must be this one) until one of
    // `tokens` resumes it. The tokens go into storage the coroutine keeps,
    // so a wait allocates nothing.
    void yield(std::initializer_list<std::size_t> tokens);
    void throwException(const std::exception_ptr &exception);
    void cancel();
    void rethrowException();

    // Exceptions still queued; after a failed body, its own one stands first.
    const std::list<std::exception_ptr> &exceptions() const { return _exceptions; }
    const std::vector<std::size_t> &tokens() const { return _tokens; }

    void __run();

private:
    std::function<void()> _body;
    Fiber _fiber;
    Coro *_caller = nullptr;
    std::list<std::exception_ptr> _exceptions;
    std::vector<std::size_t> _tokens{StartToken};
};

} // namespace coro
