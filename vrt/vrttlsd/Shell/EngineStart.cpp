#include "Shell/EngineStart.h"

#include "Engine/Updater.h"
#include "SocketHandler/CmdHandler.h"

namespace vrttlsd {

EngineStart::EngineStart(engine::BackendInstance::EngineFactory factory) : makeEngine(std::move(factory)) {}

EngineStart::~EngineStart()
{
    stop();
}

void EngineStart::holdPorts()
{
    if (instance)
        return;
    // An engine that cannot be made is gone, its thread joined, before the
    // failure goes on.
    auto made = std::make_unique<engine::BackendInstance>(makeEngine ? makeEngine : engine::serviceEngineWithUpdater);
    made->create();
    instance = std::move(made);
}

void EngineStart::startCommands()
{
    CmdHandler::instance().startThread();
    commandsStarted = true;
}

bool EngineStart::commandNameHeld()
{
    return CmdHandler::instance().holdsName();
}

int EngineStart::integrityStatus()
{
    CmdHandler &handler = CmdHandler::instance();
    handler.startThread();
    commandsStarted = true;
    handler.requestIntegrityStatus();
    return handler.getIntegrityStatus();
}

void EngineStart::start(std::atomic<int> &)
{
    holdPorts();
    instance->run();
}

void EngineStart::stop()
{
    // Also when the engine never ran (stopped while the command name was
    // awaited): the receive thread ends with the stop, then the engine
    // and its ports go.
    if (commandsStarted)
        CmdHandler::instance().stopThread();
    instance.reset();
}

} // namespace vrttlsd
