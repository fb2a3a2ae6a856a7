// The TLS service's process around the real engine pass, for the
// engine-start tests: the acceptors and key folder are the engine tests'
// fakes and every wait is short. The tests start it through exec: their own
// process has threads (the scripted peers, the sandbox's system-log
// listener), and a child forked from there may hold a copy of a lock that
// one of them had taken, such as AddressSanitizer's allocator's.
#include "Engine/EngineBackend.h"
#include "Shell/EngineStart.h"
#include "Shell/TlsService.h"
#include "SocketHandler/CmdHandler.h"

#include "backend_fakes.h"
#include "engine_service.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The engine tests' fakes, but the sender of a command is the one the
// command socket names.
class Services final : public backend_test::FakeServices {
public:
    std::optional<uid_t> commandSenderUid() override { return engine::EngineServices::commandSenderUid(); }
};

std::shared_ptr<engine::EngineBackend> fakedEngine()
{
    return std::make_shared<engine::EngineBackend>(std::make_shared<crypto_utils::CertificateUtils>(),
                                                   std::make_shared<Services>(), backend_test::shortTiming());
}

std::shared_ptr<engine::EngineBackend> throwingEngine()
{
    throw std::runtime_error("no engine today");
}

} // namespace

int main(int argc, char **argv)
{
    const char *variable = std::getenv(engine_service::kModeVariable);
    const std::string mode = variable ? variable : engine_service::kFaked;

    CmdHandler::Waits waits;
    waits.userName = 200ms;
    waits.integrity = 1s;
    CmdHandler::instance().setWaits(waits);
    if (mode == engine_service::kBackgroundRequest)
        std::thread([] {
            if (engine_service::passRuns())
                CmdHandler::instance().requestIntegrityStatusNonBlock();
        }).detach();

    vrttlsd::EngineStart engine(mode == engine_service::kThrowing ? throwingEngine : fakedEngine);
    vrttlsd::ServiceOptions options;
    options.loopPeriod = 100ms;
    return vrttlsd::runTlsService(argc, argv, engine, options);
}
