// Child coroutines of one parent coroutine: started together, cancelled
// together, awaited all or until the first one is done. The parent learns
// of at most one failure of its children: the first one processed.
#pragma once

#include "Coro/Coro.h"

#include <functional>
#include <memory>
#include <vector>

namespace coro {

class CoroPool {
public:
    // Belongs to the calling coroutine; throws std::logic_error outside one.
    CoroPool();
    // Cancels the children still running and waits, uninterruptibly, until
    // every one has ended.
    ~CoroPool();
    CoroPool(const CoroPool &) = delete;
    CoroPool &operator=(const CoroPool &) = delete;

    // Starts `fn` in a new child, which runs at once up to its first
    // suspension. The child stays valid until its end has been processed.
    Coro *exec(const std::function<void()> &fn);
    // Suspends the parent until every child has ended; a child's failure or
    // a cancellation of the parent comes out of it.
    void waitAll(bool uninterruptible = false) const;
    // Throws a cancellation into every child still running.
    void cancelAll();
    // Waits until some child's function has returned, cancels the others,
    // then waits for all of them.
    void waitFirst();

private:
    struct State;

    void checkParent() const;

    // Kept alive by the handler that processes a child's end for as long as
    // it runs: that handler may wake a parent that destroys the pool.
    std::shared_ptr<State> _state;
};

// Runs every function in a child of a pool of the calling coroutine and
// returns once the first has returned and the others, cancelled, ended.
void waitFirst(const std::vector<std::function<void()>> &fns);

} // namespace coro
