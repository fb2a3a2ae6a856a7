/*
 * Renders connection settings as text for the log, one line per field in a fixed order, with flags
 * as 1 or 0.
 */
#include "v4proto_types.h"

namespace v4proto {

std::string ConnectionParams::toString() const
{
    static const char *const authNames[] = {"NoAuth", "BasicAuth", "NTLMAuth"};
    // The range check guards the array index: 2 gives NTLMAuth, while 3 or -1 leaves the name
    // empty and the line still appears.
    const char *auth = authType >= 0 && authType <= 2 ? authNames[authType] : "";
    auto flag = [](bool b) { return b ? "1" : "0"; };
    std::string s;
    s += "serverIp " + serverIp + "\n";
    s += "serverPort " + std::to_string(serverPort) + "\n";
    s += "reconnectCount " + std::to_string(reconnectCount) + "\n";
    s += "reconnectDelaySec " + std::to_string(reconnectDelaySec) + "\n";
    // The explicit std::string is needed because two character pointers cannot be added.
    s += std::string("persistentConnect ") + flag(persistentConnect) + "\n";
    s += "inactiveTimeoutSec " + std::to_string(inactiveTimeoutSec) + "\n";
    s += std::string("needCrl ") + flag(needCrl) + "\n";
    s += std::string("useProxy ") + flag(useProxy) + "\n";
    s += "proxyIp " + proxyIp + "\n";
    s += "proxyPort " + std::to_string(proxyPort) + "\n";
    s += "proxyLogin " + proxyLogin + "\n";
    s += "proxyPassword len " + std::to_string(proxyPassword.size()) + "\n";
    s += std::string("authType ") + auth + "\n";
    return s;
}

} // namespace v4proto
