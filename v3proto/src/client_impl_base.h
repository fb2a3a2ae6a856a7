// The implementation behind V3Proto::Client: the client engine, or the test
// double that replays a fixed connection.
#pragma once

#include "crypto/cryptofactory.h"
#include "v3proto_monitors.h"
#include "v3proto_types.h"

#include <cstddef>
#include <string>

namespace V3Proto {

class ClientImplBase {
public:
    virtual ~ClientImplBase() = default;
    virtual void connect(const ConnectionParams &params, ClientId clientId, const std::string &userCert,
                         const std::string &rootCerts, const std::string &crls, int inactivityTimeout,
                         int reconnectCount, int reconnectDelay, bool persistentReconnect,
                         bool ignoreTrustedBoot) = 0;
    virtual void disconnect() = 0;
    virtual Status getStatus() const = 0;
    virtual const SessionStat &getSessionStat() const = 0;
    virtual bool sendData(const char *data, size_t len) = 0;
    virtual void setNetworkAvailable(bool available) = 0;
};

} // namespace V3Proto
