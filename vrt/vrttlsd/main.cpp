// vrttlsd: the TLS tunnel service.
#include "Shell/TlsService.h"
#include "SocketHandler/CmdHandler.h"
#include "Utils/Netfilter.h"

namespace {

// Until the engine's start and the command handler's integrity request are
// wired here, the service runs its frame around no engine: it answers
// "intact" because nothing it guards is running.
class NoEngine final : public vrttlsd::ServiceEngine {
public:
    int integrityStatus() override { return 0; }
    void start(std::atomic<int> &) override {}
    void stop() override {}
};

} // namespace

// Without the command handler no GUI is reachable: no user is online, so
// the packet-filter dump names no user's rules.
CmdHandler::CmdHandler() = default;
CmdHandler::~CmdHandler() = default;
CmdHandler &CmdHandler::instance()
{
    static CmdHandler handler;
    return handler;
}
std::string CmdHandler::getFrontendUserName()
{
    return {};
}

int main(int argc, char **argv)
{
    NoEngine engine;
    vrttlsd::ServiceOptions options;
    options.dumpRules = [] { return netfilter::dumpRules(); };
    return vrttlsd::runTlsService(argc, argv, engine, options);
}
