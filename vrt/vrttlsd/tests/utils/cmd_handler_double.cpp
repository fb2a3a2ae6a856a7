#include "cmd_handler_double.h"

#include "SocketHandler/CmdHandler.h"

#include <mutex>

namespace {

std::mutex stateMutex;
std::string frontendUserName;
std::pair<bool, std::string> proxyCredentials{false, {}};
int proxyQuestions = 0;

} // namespace

namespace vrt::test {

void setFrontendUserName(const std::string &name)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    frontendUserName = name;
}

void setProxyCredentials(bool remember, const std::string &json)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    proxyCredentials = {remember, json};
}

int proxyCredentialsQuestions()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return proxyQuestions;
}

} // namespace vrt::test

CmdHandler::CmdHandler() = default;
CmdHandler::~CmdHandler() = default;

CmdHandler &CmdHandler::instance()
{
    static CmdHandler handler;
    return handler;
}

std::string CmdHandler::getFrontendUserName()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return frontendUserName;
}

std::pair<bool, std::string> CmdHandler::getProxyCredentials()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    ++proxyQuestions;
    return proxyCredentials;
}
