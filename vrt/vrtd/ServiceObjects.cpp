/*
 * Four global pointers share one mutex, and the public functions all go through three templates:
 * get copies a pointer out, set replaces it, take empties it for shutdown. The mutex covers the
 * pointer operation, not the caller's later work on the object. After a take the accessor returns
 * null until a setter runs again, so callers must test what they get.
 */
#include "ServiceObjects.h"

#include "CfgHandler.h"
#include "CmdHandler.h"
#include "ConnectionControl.h"
#include "Scheduler.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace vrtd {

namespace {

std::mutex objectLock;
std::shared_ptr<ConnectionControl> gConnectionControl;
std::shared_ptr<CmdHandler> gCmdHandler;
std::shared_ptr<CfgHandler> gCfgHandler;
std::shared_ptr<Scheduler> gScheduler;

template <class T>
std::shared_ptr<T> get(const std::shared_ptr<T> &global)
{
    // Copying a shared_ptr while another thread assigns it is a data race, so even this read needs
    // the lock.
    std::lock_guard<std::mutex> lock(objectLock);
    return global;
}

template <class T>
void set(std::shared_ptr<T> &global, std::shared_ptr<T> value)
{
    std::lock_guard<std::mutex> lock(objectLock);
    global = std::move(value);
}

template <class T>
std::shared_ptr<T> take(std::shared_ptr<T> &global)
{
    // The lock ends before the wait, so other threads can still use the accessors meanwhile. With
    // two calls holding copies the count starts at 3 and the loop ends at 1; a caller that keeps a
    // copy of its own would wait forever.
    std::shared_ptr<T> object;
    {
        std::lock_guard<std::mutex> lock(objectLock);
        object.swap(global);
    }
    // Copies live only for one call each.
    while (object && object.use_count() > 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return object;
}

} // namespace

std::shared_ptr<ConnectionControl> connectionControl()
{
    return get(gConnectionControl);
}

std::shared_ptr<CmdHandler> cmdHandler()
{
    return get(gCmdHandler);
}

void setConnectionControl(std::shared_ptr<ConnectionControl> control)
{
    set(gConnectionControl, std::move(control));
}

void setCmdHandler(std::shared_ptr<CmdHandler> handler)
{
    set(gCmdHandler, std::move(handler));
}

std::shared_ptr<CfgHandler> cfgHandler()
{
    return get(gCfgHandler);
}

std::shared_ptr<Scheduler> scheduler()
{
    return get(gScheduler);
}

void setCfgHandler(std::shared_ptr<CfgHandler> handler)
{
    set(gCfgHandler, std::move(handler));
}

void setScheduler(std::shared_ptr<Scheduler> value)
{
    set(gScheduler, std::move(value));
}

std::shared_ptr<CfgHandler> takeCfgHandler()
{
    return take(gCfgHandler);
}

std::shared_ptr<Scheduler> takeScheduler()
{
    return take(gScheduler);
}

std::shared_ptr<CmdHandler> takeCmdHandler()
{
    return take(gCmdHandler);
}

std::shared_ptr<ConnectionControl> takeConnectionControl()
{
    return take(gConnectionControl);
}

} // namespace vrtd
