/*
 * Writes connection settings as log text, with flags as 1 or 0 and the authentication type by
 * name, so type 1 gives the line "authType BasicAuth".
 */
#include "connection_params.h"

namespace v4proto {

namespace {

const char *authTypeName(int32_t type)
{
    switch (type) {
    case 0:
        return "NoAuth";
    case 1:
        return "BasicAuth";
    case 2:
        return "NTLMAuth";
    default:
        // A number outside 0 to 2 leaves the name empty; the log line then ends after "authType "
        // and does not show the number.
        return "";
    }
}

} // namespace

std::string ConnectionParams::toString() const
{
    auto flag = [](bool b) { return b ? "1" : "0"; };
    std::string s;
    s += "serverIp " + serverIp + "\n";
    s += "serverPort " + std::to_string(serverPort) + "\n";
    s += "reconnectCount " + std::to_string(reconnectCount) + "\n";
    s += "reconnectDelaySec " + std::to_string(reconnectDelaySec) + "\n";
    // The explicit std::string is needed because flag returns a char pointer, and two char
    // pointers cannot be added.
    s += std::string("persistentConnect ") + flag(persistentConnect) + "\n";
    s += "inactiveTimeoutSec " + std::to_string(inactiveTimeoutSec) + "\n";
    s += std::string("needCrl ") + flag(needCrl) + "\n";
    s += std::string("useProxy ") + flag(useProxy) + "\n";
    s += "proxyIp " + proxyIp + "\n";
    s += "proxyPort " + std::to_string(proxyPort) + "\n";
    s += "proxyLogin " + proxyLogin + "\n";
    s += "proxyPassword len " + std::to_string(proxyPassword.size()) + "\n";
    s += std::string("authType ") + authTypeName(authType) + "\n";
    return s;
}

} // namespace v4proto
