// The service's engine side as its process frame drives it: the command
// socket's receive thread and the blocking integrity request, then the
// engine on its coroutine thread.
#pragma once

#include "Engine/BackendInstance.h"
#include "Shell/TlsService.h"

#include <memory>

namespace vrttlsd {

class EngineStart final : public ServiceEngine {
public:
    explicit EngineStart(engine::BackendInstance::EngineFactory makeEngine = {});
    ~EngineStart() override;

    void startCommands() override;
    bool commandNameHeld() override;
    int integrityStatus() override;
    // The engine's stop flag is the process's: `stop` is that flag.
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
