// The test double of the client: replays a fixed connection without any
// network, for tests of the caller. `localPort` 1 ends the script with
// ServerNotResponding, 2 with LoginFail after the credentials; `serverPort`
// 1 ends it with DisconnectedByServer once connected; otherwise one fixed
// IPv4 packet arrives per wait until disconnect. One script runs at a time
// in the process.
#pragma once

#include "client_impl_base.h"
#include "v3proto_export.h"

#include <pthread.h>

#include <atomic>
#include <chrono>

namespace V3Proto {

class V3PROTO_API ClientImplFake : public ClientImplBase {
public:
    // `wait` is the pause between the steps of the script (one second).
    ClientImplFake(ICredProvider &credProvider, IStatusMonitor &statusMonitor, IDataMonitor *dataMonitor,
                   std::chrono::milliseconds wait = std::chrono::seconds(1));
    ~ClientImplFake() override;

    void connect(const ConnectionParams &params, ClientId clientId, const std::string &userCert,
                 const std::string &rootCerts, const std::string &crls, int inactivityTimeout, int reconnectCount,
                 int reconnectDelay, bool persistentReconnect, bool ignoreTrustedBoot) override;
    void disconnect() override;
    Status getStatus() const override { return StatusIdle; }
    const SessionStat &getSessionStat() const override;
    bool sendData(const char *, size_t) override { return true; }
    void setNetworkAvailable(bool) override {}

    virtual void threadEntryPoint();

    // The configuration the script reports as connected.
    static IpConfig fixedConfig();

private:
    void pause() const;
    // Ends the script from its own thread: the handle is cleared and the
    // thread detached, unless a disconnect has already taken it to join.
    void endByItself();
    void notifyOnConnected();

    ICredProvider &m_credProvider;
    IStatusMonitor &m_statusMonitor;
    IDataMonitor *m_dataMonitor;
    const std::chrono::milliseconds m_wait;
    ClientId m_clientId;
    int m_firstSelector = 0;
    int m_secondSelector = 0;
    std::atomic<bool> m_stop{false};
    SessionStat m_stat;
};

} // namespace V3Proto
