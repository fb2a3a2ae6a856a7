#include "Coro/Coro.h"

#include <algorithm>
#include <cassert>
#include <stdexcept>

namespace coro {

namespace {

thread_local Coro *currentCoro = nullptr;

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
