// The engine of the running service on its own coroutine thread: made
// there, handed back to the service's main through a promise, stopped and
// destroyed in order when the service shuts down.
#pragma once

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
    // holds the ports it keeps from the start (before any GUI). A
    // failure to make it is rethrown here, after the stop flag was set.
    // Whatever ends the engine's run later sets the stop flag too.
    void create();

    std::shared_ptr<EngineBackend> engine() const { return backend; }

private:
    EngineFactory makeEngine;
    std::unique_ptr<coro::Application> application;
    std::shared_ptr<EngineBackend> backend;
};

} // namespace engine
