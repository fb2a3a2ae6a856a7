#include "Engine/Event.h"

#include <atomic>

namespace engine {

namespace {
std::atomic<uint64_t> eventTokenCounter{1};
}

uint64_t nextEventToken()
{
    uint64_t token = ++eventTokenCounter;
    // The counter wraps to 0 after its largest value; 0 is no token.
    while (token == 0)
        token = ++eventTokenCounter;
    return token;
}

} // namespace engine
