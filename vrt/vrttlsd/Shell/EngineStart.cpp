#include "Shell/EngineStart.h"

#include "Engine/Updater.h"
#include "SocketHandler/CmdHandler.h"

namespace vrttlsd {

EngineStart::EngineStart(engine::BackendInstance::EngineFactory factory) : makeEngine(std::move(factory)) {}

EngineStart::~EngineStart()
{
    stop();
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
    instance = std::make_unique<engine::BackendInstance>(makeEngine ? makeEngine : engine::serviceEngineWithUpdater);
    instance->create();
}

void EngineStart::stop()
{
    // Also when the engine never started (stopped while the command name
    // was awaited): the receive thread ends with the stop.
    if (commandsStarted || instance)
        CmdHandler::instance().stopThread();
    instance.reset();
}

} // namespace vrttlsd
