// The benchmarks have no GUI: no proxy credentials to ask for (they use
// none), and the frontend user is whoever a benchmark names.
#include "SocketHandler/CmdHandler.h"

#include <string>
#include <utility>

namespace {

std::string &frontendUser()
{
    static std::string name;
    return name;
}

} // namespace

void setFrontendUserNameForBench(const std::string &name)
{
    frontendUser() = name;
}

CmdHandler::CmdHandler() = default;
CmdHandler::~CmdHandler() = default;
CmdHandler &CmdHandler::instance()
{
    static CmdHandler handler;
    return handler;
}
std::string CmdHandler::getFrontendUserName() { return frontendUser(); }
std::pair<bool, std::string> CmdHandler::getProxyCredentials() { return {false, std::string()}; }
