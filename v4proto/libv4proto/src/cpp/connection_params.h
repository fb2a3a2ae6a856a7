// The settings of one connection of the newer tunnel protocol client, as the
// host gives them: copied into the client, the connector and the proxy
// authenticator.
#pragma once

#include "v4proto_export.h"

#include <cstdint>
#include <string>

namespace v4proto {

struct V4PROTO_API ConnectionParams {
    std::string serverIp;
    int32_t serverPort = 0;
    bool useProxy = false;
    int32_t authType = 0; // 0 NoAuth, 1 BasicAuth, 2 NTLMAuth
    std::string proxyIp;
    int32_t proxyPort = -1;
    std::string proxyLogin;
    std::string proxyPassword;
    int32_t reconnectCount = 0;
    int32_t reconnectDelaySec = 0;
    bool persistentConnect = false;
    int32_t inactiveTimeoutSec = 0;
    bool needCrl = false;

    // One "name value" line per field for the debug log; the proxy password
    // shows only as its length.
    std::string toString() const;
};

} // namespace v4proto
