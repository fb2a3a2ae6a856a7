// The client engine behind V3Proto::Client: the status the caller sees, the
// connection attempts on the connector, the decision to try again, the
// reconnect delay and the inactivity deadline.
#pragma once

#include "client_impl_base.h"
#include "connector.h"
#include "ppp/timer.h"
#include "v3proto_export.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace V3Proto {

struct ClientTiming {
    ConnectorTiming connector;
    // A timer's period in seconds counts ten of these slices.
    Timer<int>::Slice slice = Timer<int>::defaultSlice;
};

class V3PROTO_API ClientImpl : public ClientImplBase,
                               public IConnectorMonitor,
                               public TimerObserver<int>,
                               public TimerObserver<bool>,
                               public IDataMonitor {
public:
    // vpnServerId not 0 asks for VPN-server mode, which this platform does
    // not have: such a client refuses to connect.
    ClientImpl(ICredProvider &credProvider, IStatusMonitor &statusMonitor, IDataMonitor *dataMonitor,
               int vpnServerId = 0, ClientTiming timing = ClientTiming());
    // The client must be idle.
    ~ClientImpl() override;
    ClientImpl(const ClientImpl &) = delete;
    ClientImpl &operator=(const ClientImpl &) = delete;

    void connect(const ConnectionParams &params, ClientId clientId, const std::string &userCert,
                 const std::string &rootCerts, const std::string &crls, int inactivityTimeout, int reconnectCount,
                 int reconnectDelay, bool persistentReconnect, bool ignoreTrustedBoot) override;
    void disconnect() override;
    Status getStatus() const override;
    const SessionStat &getSessionStat() const override;
    bool sendData(const char *data, size_t len) override;
    void setNetworkAvailable(bool available) override;

    // IConnectorMonitor, on the connector thread.
    void onSocketCreated(int fd) override;
    void onConnecting(ConnectingStage stage) override;
    void onConnected(const IpConfig &config) override;
    void onDisconnecting(Error error) override;
    void onNotify(Error error) override;
    void onDisconnected(bool planned) override;
    void setDisconnectByUser(bool value) override;
    // IDataMonitor: one packet from the server.
    void onData(const char *data, size_t len) override;
    // The reconnect timer, then the deadline timer.
    bool onTimer(int) override;
    bool onTimer(bool) override;

    // Whether the attempt that just ended is tried again.
    bool tryAgain();

    // The 32 routes that together hold every IPv4 address except `address`;
    // none for a text that is no dotted address, or for 255.255.255.255.
    static std::vector<Route> generateExclusiveNets(const std::string &address);

private:
    void doConnect();
    void disconnectByInactTimeout();
    void stopDeadLineTimer();

    IStatusMonitor &m_statusMonitor;
    IDataMonitor *m_dataMonitor;
    const int vpnServerId;
    Connector *m_connector;

    ConnectionParams m_params;
    std::string m_clientId, m_userCert, m_rootCerts, m_crls;
    std::atomic<int> inactivityTimeout{0}, reconnectCount{0}, reconnectDelay{0};
    bool ignoreTrustedBoot = false;
    std::atomic<bool> persistentReconnect{false};
    int m_reconnectAttempts = 0;
    Timer<int> m_reconnectTimer;
    Timer<bool> m_deadLineTimer;
    std::atomic<Error> m_lastError{UnknownError};
    Status m_status = StatusIdle;
    std::atomic<bool> m_disconnectByUser{false};
    mutable std::mutex m_statusLock;
    std::atomic<bool> m_networkAvailable{true};
    mutable std::mutex m_statLock;
    mutable SessionStat m_stat;
};

} // namespace V3Proto
