#include "Shell/EngineStart.h"

#include "Engine/Updater.h"
#include "SocketHandler/CmdHandler.h"

namespace vrttlsd {

EngineStart::EngineStart(engine::BackendInstance::EngineFactory factory) : makeEngine(std::move(factory)) {}

EngineStart::~EngineStart()
{
    stop();
}

int EngineStart::integrityStatus()
{
    CmdHandler &handler = CmdHandler::instance();
    handler.startThread();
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
    if (!instance)
        return;
    CmdHandler::instance().stopThread();
    instance.reset();
}

} // namespace vrttlsd
