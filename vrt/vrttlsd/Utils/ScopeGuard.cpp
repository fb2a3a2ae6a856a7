#include "Utils/ScopeGuard.h"

namespace utils {

ScopeGuard::~ScopeGuard()
{
    try {
        _fn();
    } catch (...) {
        // A destructor may be running because of another exception already.
    }
}

ScopeGuardList::~ScopeGuardList()
{
    try {
        while (!_fns.empty()) {
            _fns.back()();
            _fns.pop_back();
        }
    } catch (...) {
        // As above; the functions left are dropped with the list.
    }
}

} // namespace utils

void callHandlers(const std::vector<std::function<void()>> &handlers)
{
    for (const std::function<void()> &handler : handlers)
        handler();
}
