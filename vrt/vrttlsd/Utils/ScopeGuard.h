// Clean-up run when a scope ends, however it ends. Nothing thrown by the
// clean-up leaves the destructor.
#pragma once

#include <functional>
#include <vector>

namespace utils {

class ScopeGuard {
public:
    explicit ScopeGuard(std::function<void()> fn) : _fn(std::move(fn)) {}
    ~ScopeGuard();
    ScopeGuard(const ScopeGuard &) = delete;
    ScopeGuard &operator=(const ScopeGuard &) = delete;

private:
    std::function<void()> _fn;
};

// Runs its functions last added first. The first one that throws ends the
// run: those not yet run are dropped.
class ScopeGuardList {
public:
    ScopeGuardList() = default;
    explicit ScopeGuardList(std::function<void()> fn) { add(std::move(fn)); }
    ~ScopeGuardList();
    ScopeGuardList(const ScopeGuardList &) = delete;
    ScopeGuardList &operator=(const ScopeGuardList &) = delete;

    void add(std::function<void()> fn) { _fns.push_back(std::move(fn)); }
    // Drops every function unrun.
    void dismiss() { _fns.clear(); }

private:
    std::vector<std::function<void()>> _fns;
};

} // namespace utils

// Calls each handler in order; an empty one throws std::bad_function_call
// and the handlers after it are not called.
void callHandlers(const std::vector<std::function<void()>> &handlers);
