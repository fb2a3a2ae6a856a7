// The service's engine side as its process frame drives it: the engine made
// on its coroutine thread with its ports held, the command socket's receive
// thread and the blocking integrity request, then the engine's run.
#pragma once

#include "Engine/BackendInstance.h"
#include "Shell/TlsService.h"

#include <memory>

namespace vrttlsd {

class EngineStart final : public ServiceEngine {
public:
    explicit EngineStart(engine::BackendInstance::EngineFactory makeEngine = {});
    ~EngineStart() override;

    // Makes the engine, which holds its ports from now on (a failure to
    // make it is thrown here).
    void holdPorts() override;
    void startCommands() override;
    bool commandNameHeld() override;
    int integrityStatus() override;
    // Lets the engine run (made first unless holdPorts made it). The
    // engine's stop flag is the process's: `stop` is that flag, and once it
    // is set the engine does not run.
    void start(std::atomic<int> &stop) override;
    // The command socket stops taking frames before the engine whose
    // handlers it runs goes.
    void stop() override;

private:
    engine::BackendInstance::EngineFactory makeEngine;
    std::unique_ptr<engine::BackendInstance> instance;
    bool commandsStarted = false;
};

} // namespace vrttlsd
