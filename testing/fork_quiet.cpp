/*
 * Before a fork, locks the busy mutex of each registered ForkQuiet; afterwards parent and child
 * both unlock them. The registry mutex stays held throughout, so the set cannot change between the
 * two passes.
 */
#include "fork_quiet.h"

#include <pthread.h>

#include <set>

namespace vrt::test {

namespace {

std::mutex quietRegistry;
std::set<ForkQuiet *> quietThreads;

} // namespace

ForkQuiet::ForkQuiet()
{
    static std::once_flag handlers;
    // Once per process: a second registration would make holdAll lock the same mutexes twice and
    // hang the fork.
    std::call_once(handlers, [] { pthread_atfork(&holdAll, &releaseAll, &releaseAll); });
    std::lock_guard<std::mutex> lock(quietRegistry);
    quietThreads.insert(this);
}

ForkQuiet::~ForkQuiet()
{
    std::lock_guard<std::mutex> lock(quietRegistry);
    quietThreads.erase(this);
}

void ForkQuiet::started()
{
    {
        std::lock_guard<std::mutex> lock(startMutex);
        running = true;
    }
    startSignal.notify_all();
}

void ForkQuiet::waitStarted()
{
    std::unique_lock<std::mutex> lock(startMutex);
    // The flag lets a wait that begins after started() return at once.
    startSignal.wait(lock, [this] { return running; });
}

void ForkQuiet::holdAll()
{
    quietRegistry.lock();
    for (ForkQuiet *quiet : quietThreads)
        quiet->busy.lock();
}

void ForkQuiet::releaseAll()
{
    for (ForkQuiet *quiet : quietThreads)
        quiet->busy.unlock();
    quietRegistry.unlock();
}

} // namespace vrt::test
