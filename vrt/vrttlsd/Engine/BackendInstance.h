// The engine of the running service on its own coroutine thread: made
// there at the service's start, handed back to the service's main through a
// promise, let run once the service may serve, stopped and destroyed in
// order when the service shuts down.
#pragma once

#include "utils/unique_fd.h"

#include <functional>
#include <memory>

namespace coro {
class Application;
}

namespace engine {

class EngineBackend;

class BackendInstance {
public:
    // Makes the engine on the engine thread; the default makes the service's
    // own, with fresh certificate utilities and the service's EngineServices.
    using EngineFactory = std::function<std::shared_ptr<EngineBackend>()>;

    explicit BackendInstance(EngineFactory makeEngine = {});
    // Cancels the engine, releases it and joins its thread.
    ~BackendInstance();
    BackendInstance(const BackendInstance &) = delete;
    BackendInstance &operator=(const BackendInstance &) = delete;

    // Starts the engine thread and returns once the engine is made and
    // holds the ports it keeps from the start (before any GUI). Until
    // `run`, the engine serves nothing: every connection to those ports is
    // accepted and closed. A failure to make it is rethrown here, after
    // the stop flag was set. Whatever ends the engine's run later sets the
    // stop flag too.
    void create();
    // Lets the engine made by `create` run: its command handlers, its wait
    // for the GUI and its passes. When the stop flag is set by then, it
    // does not run and its thread ends (the ports stay held until the
    // instance goes). Any thread; once.
    void run();

    std::shared_ptr<EngineBackend> engine() const { return backend; }

private:
    EngineFactory makeEngine;
    std::unique_ptr<coro::Application> application;
    std::shared_ptr<EngineBackend> backend;
    // Readable once `run` was called: the engine thread waits for it.
    vrt::UniqueFd released;
};

} // namespace engine
