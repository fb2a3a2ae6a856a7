#include "Coro/CoroPool.h"

#include "Coro/Application.h"

#include <boost/asio/post.hpp>

#include <libintl.h>

#include <cassert>
#include <exception>
#include <set>
#include <stdexcept>

namespace coro {

struct CoroPool::State {
    std::shared_ptr<Coro> _parent;
    std::set<Coro *> _childCoros;
    bool _cancelOnFirstDone = false;
    bool _firstDone = false;
    bool _exceptionForwarded = false;

    // The parent's wake-up token: the address of what it waits on.
    std::size_t token() const { return reinterpret_cast<std::size_t>(this); }

    void cancelAll();
    static void onCoroDone(const std::shared_ptr<State> &state, Coro *child, const std::shared_ptr<Coro> &parent);
};

void CoroPool::State::cancelAll()
{
    // A cancelled child runs at once and may end, but its end is processed
    // by a later handler: take the set as it is now and skip what has left.
    const std::vector<Coro *> children(_childCoros.begin(), _childCoros.end());
    for (Coro *child : children) {
        if (_childCoros.count(child))
            child->throwException(std::make_exception_ptr(CancelError()));
    }
}

// Processes the end of `child` once the handler now running is done: the
// child's first failure goes to the parent, the child is deleted, and the
// parent wakes when it was the last one.
void CoroPool::State::onCoroDone(const std::shared_ptr<State> &state, Coro *child, const std::shared_ptr<Coro> &parent)
{
    boost::asio::io_context::strand &strand = currentStrand();
    boost::asio::post(strand, [state, child, parent, &strand] {
        detail::StrandScope scope(strand);
        state->_childCoros.erase(child);
        std::exception_ptr failure;
        for (const std::exception_ptr &e : child->exceptions()) {
            try {
                std::rethrow_exception(e);
            } catch (const CancelError &) {
            } catch (...) {
                if (!state->_exceptionForwarded) {
                    state->_exceptionForwarded = true;
                    failure = e;
                }
            }
        }
        // The parent may leave the pool's scope here; `state` keeps what
        // follows valid.
        if (failure)
            parent->throwException(failure);
        delete child;
        if (state->_childCoros.empty())
            parent->resume(state->token());
    });
}

CoroPool::CoroPool() : _state(std::make_shared<State>())
{
    // The pool never owns its parent.
    _state->_parent = std::shared_ptr<Coro>(Coro::current(), [](Coro *) {});
}

CoroPool::~CoroPool()
{
    cancelAll();
    waitAll(true);
}

void CoroPool::checkParent() const
{
    if (Coro::current() != _state->_parent.get())
        throw std::runtime_error(dgettext("vrt", "Current coroutine is not parent of coroutine pool (coroutine pool "
                                                 "can be used only from its parent coroutine)"));
}

Coro *CoroPool::exec(const std::function<void()> &fn)
{
    checkParent();
    auto child = new Coro([state = _state, fn] {
        Coro *self = Coro::current();
        try {
            fn();
        } catch (...) {
            State::onCoroDone(state, self, state->_parent);
            throw;
        }
        State::onCoroDone(state, self, state->_parent);
        state->_firstDone = true;
        if (state->_cancelOnFirstDone)
            state->cancelAll();
    });
    try {
        _state->_childCoros.insert(child);
    } catch (...) {
        delete child;
        throw;
    }
    child->start();
    return child;
}

void CoroPool::waitAll(bool uninterruptible) const
{
    if (!uninterruptible)
        checkParent();
    if (_state->_childCoros.empty())
        return;
    if (uninterruptible)
        _state->_parent->yield({_state->token()});
    else
        _state->_parent->yield({_state->token(), Coro::ExceptionToken});
    assert(_state->_childCoros.empty() && "_childCoros.empty()");
}

void CoroPool::cancelAll()
{
    _state->cancelAll();
}

void CoroPool::waitFirst()
{
    _state->_cancelOnFirstDone = true;
    if (_state->_firstDone)
        cancelAll();
    waitAll(false);
}

void waitFirst(const std::vector<std::function<void()>> &fns)
{
    CoroPool pool;
    for (const std::function<void()> &fn : fns)
        pool.exec(fn);
    pool.waitFirst();
}

} // namespace coro
