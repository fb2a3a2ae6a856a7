// Blocking-looking waits on boost.asio operations for coroutines: the
// coroutine starts an operation with a task's callback, suspends, and goes
// on once the callback has stored the result.
//
// The task lives on the coroutine's stack and the callback writes into it,
// so a wait is never left before the callback has run, not even when the
// coroutine is cancelled or timed out while the operation is pending.
#pragma once

#include "Coro/Application.h"
#include "Coro/Coro.h"
#include "Utils/Exceptions.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace coro {

// A steady timer on the calling thread's I/O context.
class Timer : public boost::asio::steady_timer {
public:
    Timer() : boost::asio::steady_timer(IoService::current()) {}
};

// Thrown into a coroutine when a time-out guard fires; `guard` tells the
// guard that threw it from any other one.
class TimeoutError : public std::runtime_error {
public:
    explicit TimeoutError(const void *guard);
    const void *guard() const { return _guard; }

private:
    const void *_guard;
};

// Runs a task's callback with the strand it was dispatched through marked
// as the current one, so whatever the resumed coroutine starts is wrapped
// and posted on that strand again.
template <class F>
class WrappedHandler {
public:
    WrappedHandler(boost::asio::io_context::strand &strand, F f) : _strand(&strand), _f(std::move(f)) {}

    template <class... Args>
    void operator()(Args &&...args)
    {
        detail::StrandScope scope(*_strand);
        _f(std::forward<Args>(args)...);
    }

private:
    boost::asio::io_context::strand *_strand;
    F _f;
};

// A task's completion handler as the operations see it: a plain callable,
// so that composed operations (async_read, async_write, the TLS stream's)
// run their intermediate steps directly, as with any handler, while the
// completion itself goes through the strand. Held by value: the handler of
// every read and write costs no allocation of its own.
template <class Handler>
class TaskCallback {
public:
    explicit TaskCallback(Handler handler) : _handler(std::move(handler)) {}

    // Callable through a const copy too, as a std::function is: a handler
    // kept in a lambda's captures.
    template <class... Args>
    void operator()(Args &&...args) const
    {
        _handler(std::forward<Args>(args)...);
    }

private:
    mutable Handler _handler;
};

class AsioTask {
public:
    AsioTask(const AsioTask &) = delete;
    AsioTask &operator=(const AsioTask &) = delete;

    // Waits for the operation started with this task's callback on `obj`;
    // an interruption cancels what runs on `obj`.
    template <class Obj>
    void doWait(Obj &obj)
    {
        waitImpl([&obj] { obj.cancel(); });
    }

    // Suspends until the callback has run. An exception thrown into the
    // coroutine meanwhile calls `cancel`, still waits for the callback, and
    // then comes out unchanged.
    void waitImpl(const std::function<void()> &cancel);

    // Waits until `timer` expires.
    static void wait(Timer &timer);

protected:
    // Throws std::logic_error outside a coroutine.
    AsioTask();
    ~AsioTask() = default;

    // The waiting coroutine's wake-up token: the task's address.
    std::size_t token() const { return reinterpret_cast<std::size_t>(this); }
    // What every callback does once it has stored the result.
    void complete(const boost::system::error_code &ec);
    // Wraps `f` as a completion handler dispatched through the current
    // strand; throws std::logic_error outside a handler of the application.
    template <class F>
    static auto wrap(F f)
    {
        boost::asio::io_context::strand &strand = currentStrand();
        auto wrapped = strand.wrap(WrappedHandler<F>(strand, std::move(f)));
        return TaskCallback<decltype(wrapped)>(std::move(wrapped));
    }

    Coro *_coro;
    bool _isCallbackExecuted = false;
    std::error_code _ec;
};

// A task for operations that complete with an error code only.
class AsioTask1 : public AsioTask {
public:
    AsioTask1() = default;

    auto callback() { return wrap(Done{this}); }
    // After the wait: throws utils::LogException<std::system_error> when the
    // operation failed, its end of stream and its cancellation included.
    void wait();
    using AsioTask::wait;

private:
    struct Done {
        AsioTask1 *task;
        void operator()(const boost::system::error_code &ec) const { task->complete(ec); }
    };
};

// A task for operations that complete with an error code and a value.
template <class T>
class AsioTask2 : public AsioTask {
public:
    AsioTask2() = default;

    auto callback() { return wrap(Done{this}); }

    // After the wait: the value, or utils::LogException<std::system_error>
    // when the operation failed.
    T analyzeAndGetResult()
    {
        if (_ec)
            throw utils::LogException<std::system_error>(__FILE__, __func__, __LINE__, _ec);
        return std::move(_result);
    }

private:
    struct Done {
        AsioTask2 *task;
        void operator()(const boost::system::error_code &ec, T result) const
        {
            task->_result = std::move(result);
            task->complete(ec);
        }
    };

    T _result{};
};

// In a coroutine: returns once the descriptor `fd` (which stays the
// caller's) is readable; a cancellation comes out of it, and a failed wait
// throws boost::system::system_error.
void waitReadable(int fd);

} // namespace coro
