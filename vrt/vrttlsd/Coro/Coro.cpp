#include "Coro/Coro.h"

#include "log/log.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <stdexcept>

namespace coro {

namespace {

thread_local Coro *currentCoro = nullptr;
thread_local unsigned noSwitchDepth = 0;

// A switch here would hand what the thread holds (a user's file rights) to
// whichever coroutine runs next, or leave it with the thread when this one
// moves on: a fault of the code that holds it, which the service does not
// outlive. Not an exception: a wait that has started an operation must not
// be left before its callback ran.
void refuseSwitchInNoSwitch()
{
    if (noSwitchDepth == 0)
        return;
    vrt::log::error("A coroutine switch while the thread holds a user's file rights: stopped");
    std::abort();
}

void runCoro(void *self)
{
    static_cast<Coro *>(self)->__run();
}

// Empties the awaited set however the wait ends.
struct ClearTokens {
    std::vector<std::size_t> &tokens;
    ~ClearTokens() { tokens.clear(); }
};

} // namespace

NoSwitch::NoSwitch()
{
    ++noSwitchDepth;
}

NoSwitch::~NoSwitch()
{
    --noSwitchDepth;
}

bool NoSwitch::active()
{
    return noSwitchDepth != 0;
}

Coro::Coro(std::function<void()> body) : _body(std::move(body)), _fiber(&runCoro, this) {}

Coro::~Coro()
{
    assert((_tokens.empty() || _tokens == std::vector<std::size_t>{StartToken}) &&
           "_tokens.empty() || _tokens == std::vector<size_t>{StartToken}");
}

Coro *Coro::current()
{
    if (!currentCoro)
        throw std::logic_error("Coro::current() is null");
    return currentCoro;
}

void Coro::resume(std::size_t token)
{
    if (std::find(_tokens.begin(), _tokens.end(), token) == _tokens.end())
        return;
    refuseSwitchInNoSwitch();
    Coro *prev = currentCoro;
    currentCoro = this;
    _caller = prev;
    try {
        if (prev)
            Fiber::switchTo(prev->_fiber, _fiber);
        else
            Fiber::enter(_fiber);
    } catch (...) {
        currentCoro = prev;
        _caller = nullptr;
        throw;
    }
    currentCoro = _caller;
    _caller = nullptr;
}

void Coro::yield(std::initializer_list<std::size_t> tokens)
{
    refuseSwitchInNoSwitch();
    _tokens.assign(tokens);
    ClearTokens clear{_tokens};
    rethrowException();
    if (_caller)
        Fiber::switchTo(_fiber, _caller->_fiber);
    else
        Fiber::leave(_fiber);
    rethrowException();
}

void Coro::throwException(const std::exception_ptr &exception)
{
    assert(exception && "exception");
    _exceptions.push_back(exception);
    resume(ExceptionToken);
}

void Coro::cancel()
{
    throwException(std::make_exception_ptr(CancelError()));
}

void Coro::rethrowException()
{
    if (_exceptions.empty() ||
        std::find(_tokens.begin(), _tokens.end(), ExceptionToken) == _tokens.end())
        return;
    std::exception_ptr exception = _exceptions.front();
    _exceptions.pop_front();
    assert(exception && "exception");
    std::rethrow_exception(exception);
}

void Coro::__run()
{
    try {
        _body();
    } catch (const CancelError &) {
    } catch (...) {
        std::exception_ptr exception = std::current_exception();
        assert(exception && "exception");
        _exceptions.push_front(exception);
    }
    _body = nullptr;
    _tokens.clear();
    // Never resumed again: the fiber ends here, in the middle of this switch.
    Fiber::switchToFinal(_fiber, _caller ? &_caller->_fiber : nullptr);
}

} // namespace coro
