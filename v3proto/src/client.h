// The older protocol's client: one per connection, driven by the VPN
// service through connect and disconnect, reporting through the monitors.
#pragma once

#include "crypto/cryptofactory.h"
#include "v3proto_export.h"
#include "v3proto_monitors.h"
#include "v3proto_types.h"

#include <cstddef>
#include <string>

namespace V3Proto {

class ClientImplBase;

class V3PROTO_API Client {
public:
    // `fake` builds the test double that replays a fixed connection without
    // any network. Each constructor takes part in the shared log.
    Client(bool fake, ICredProvider &credProvider, IStatusMonitor &statusMonitor);
    // VPN-server mode when vpnServerId is not 0.
    Client(bool fake, ICredProvider &credProvider, IStatusMonitor &statusMonitor, int vpnServerId);
    // Received IP packets go to dataMonitor.
    Client(bool fake, ICredProvider &credProvider, IStatusMonitor &statusMonitor, IDataMonitor *dataMonitor);
    // The client must be idle.
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    void connect(const ConnectionParams &params, ClientId clientId, const std::string &userCert,
                 const std::string &rootCerts, const std::string &crls, int inactivityTimeout, int reconnectCount,
                 int reconnectDelay, bool persistentReconnect, bool ignoreTrustedBoot);
    void disconnect();
    Status getStatus() const;
    // Valid for the client's life; the counters change while it is read.
    const SessionStat &getSessionStat() const;
    bool sendData(const char *data, size_t len);
    void setNetworkFlag(bool available);

private:
    ClientImplBase *m_impl;
};

} // namespace V3Proto
