/*
 * Binds threads and coroutines through two thread-local pointers: the I/O context a thread runs,
 * set by IoService::run, and the strand of the handler it is executing, set by a StrandScope.
 * Starting and cancelling the main coroutine are posted to one strand, so two threads running the
 * context never touch it at once. Code that asks for the current strand must therefore run inside
 * such a handler.
 */
#include "Coro/Application.h"

#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include <stdexcept>
#include <system_error>

namespace {

thread_local boost::asio::io_context *currentIoContext = nullptr;
thread_local boost::asio::io_context::strand *currentStrandPtr = nullptr;

} // namespace

void IoService::run(boost::asio::io_context &io)
{
    coro::Fiber::initialize();
    currentIoContext = &io;
    boost::system::error_code error;
    io.run(error);
    if (error)
        throw boost::system::system_error(error);
    currentIoContext = nullptr;
    coro::Fiber::deinitialize();
}

boost::asio::io_context &IoService::current()
{
    if (!currentIoContext)
        throw std::runtime_error("IoService::current() is null");
    return *currentIoContext;
}

namespace coro {

namespace detail {

StrandScope::StrandScope(boost::asio::io_context::strand &strand)
{
    currentStrandPtr = &strand;
}

// Cleared, not restored: a handler never runs inside another one.
StrandScope::~StrandScope()
{
    currentStrandPtr = nullptr;
}

} // namespace detail

Application::Application(std::function<void()> fn) : _strand(_ioContext), _mainCoro(std::move(fn))
{
    boost::asio::post(_strand, [this] {
        detail::StrandScope scope(_strand);
        _mainCoro.start();
    });
}

Application::~Application()
{
    // Each join waits until the context has no work left; nothing here cancels the main coroutine
    // first.
    for (std::thread &thread : _threads) {
        if (!thread.joinable())
            continue;
        try {
            thread.join();
        } catch (const std::system_error &) {
        }
    }
}

void Application::run()
{
    IoService::run(_ioContext);
}

void Application::runAsync(std::size_t n)
{
    // A second call would assign over slots whose threads are still joinable, which terminates the
    // process.
    _threads.resize(n);
    for (std::thread &slot : _threads)
        slot = std::thread([this] { IoService::run(_ioContext); });
}

void Application::stop()
{
    boost::asio::post(_strand, [this] {
        detail::StrandScope scope(_strand);
        _mainCoro.cancel();
    });
}

boost::asio::io_context::strand &currentStrand()
{
    if (!currentStrandPtr)
        throw std::logic_error("Current strand пустой");
    return *currentStrandPtr;
}

void reschedule()
{
    Coro *self = Coro::current();
    boost::asio::io_context::strand &strand = currentStrand();
    const auto token = reinterpret_cast<std::size_t>(self);
    // This cannot overtake the yield below: the strand still runs the present handler, so the
    // token is awaited before resume looks for it.
    boost::asio::post(strand, [self, &strand, token] {
        detail::StrandScope scope(strand);
        self->resume(token);
    });
    self->yield({token, Coro::ExceptionToken});
}

} // namespace coro
