// The session driver behind v4proto::client: one session on a thread of its
// own around an io context. Each connect attempt takes a new tunnel from the
// host and a new connector; the first one also makes the credential
// provider, which later attempts reuse. The driver turns the server's
// configuration into the host's tunnel, carries packets both ways, and ends
// the session or reconnects after a wait.
//
// Threads: the session thread runs doConnect, terminate, the tick and all
// queued work; the connector's threads run its handlers; the tunnel's reader
// thread delivers packets; any host thread may send packets and read the
// stage and the counters. Whatever ends a connection from another thread is
// queued to the session thread, since terminate joins the connector's threads.
#pragma once

#include "client.h"
#include "connection/connector.h"
#include "connection/fsm.h"
#include "crypto/cred_provider.h"
#include "ip_config.h"
#include "secstore/mask_scontainer.h"
#include "v4proto_types.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace v4proto {

// The session's waits and clock, and how it makes connectors; tests shorten
// the waits and move the clock.
struct SessionTimings {
    using MakeConnector = std::function<std::shared_ptr<connection::connector>(
        const ConnectionParams &params, bool certMode, const V4SecContainer &login, const V4SecContainer &password,
        const connection::ConnectorTimings &timings)>;

    // Period of the tick that drives reconnects and the inactivity check.
    std::chrono::milliseconds tick{5000};
    // Nanoseconds of the system clock; empty: the real one.
    std::function<int64_t()> clockNs;
    connection::ConnectorTimings connector;
    // Empty: the WebSocket connector.
    MakeConnector makeConnector;
};

struct client::details {
    // A driver owned the way a client owns it: the last reference, when it
    // goes on the session thread itself (a host that drops its client from a
    // callback), leaves the driver to that thread, which frees it once its
    // loop has ended; anywhere else it frees it at once, joining the thread.
    template <typename... Args>
    static std::shared_ptr<details> create(Args &&...args)
    {
        return std::shared_ptr<details>(new details(std::forward<Args>(args)...), release);
    }

    details(const ConnectionParams &params, const std::vector<char> &userCert, const std::vector<char> &rootCerts,
            const std::vector<char> &crls, std::shared_ptr<TunnelFactory> tunnelFactory,
            SessionTimings timings = {});
    details(const ConnectionParams &params, const std::vector<char> &rootCerts, const std::vector<char> &crls,
            const V4SecContainer &login, const V4SecContainer &password,
            std::shared_ptr<TunnelFactory> tunnelFactory, SessionTimings timings = {});
    ~details();
    details(const details &) = delete;
    details &operator=(const details &) = delete;

    bool startConnect();
    bool startDisconnect();
    bool setTunFd(int fd);
    void sendIpData(const std::vector<unsigned char> &packet);
    ConnectingStage getConnectingStage();
    void getSessionStat(SessionStat &stat);
    std::shared_ptr<Tunnel> getTunnel();

    // Session thread only.
    bool doConnect();
    void terminate(Errors e);
    void doReconnect();

    // The host's callbacks.
    OnIpPacket onIpPacket;
    OnSocketCreated onSocketCreated;
    OnIdle onIdle;
    OnConnecting onConnecting;
    OnConnected onConnected;
    OnVpnConnectionUp onVpnConnectionUp;
    OnReconnecting onReconnecting;
    OnDisconnected onDisconnected;
    GetCryptoBundle getCryptoBundle;
    GetSeedOnly getSeedOnly;
    OnNetworkAvailable onNetworkAvailable;
    OnUpdateCryptoContainer onUpdateCryptoContainer;
    OnUpdateSeed onUpdateSeed;
    OnWipe onWipe;
    OnServerVerify onServerVerify;
    OnServerVerified onServerVerified;
    OnServerUnavaible onServerUnavaible;
    OnHeartbeat onHeartbeat;
    OnHeartbeatLost onHeartbeatLost;

private:
    static void release(details *d);

    details(const ConnectionParams &params, std::vector<char> userCert, const std::vector<char> &rootCerts,
            const std::vector<char> &crls, std::shared_ptr<TunnelFactory> tunnelFactory, bool certMode,
            SessionTimings timings);

    int64_t nowNs() const;
    uint64_t nowSec() const { return static_cast<uint64_t>(nowNs() / 1000000000); }
    void stamp() { m_lastActivity.store(nowSec(), std::memory_order_relaxed); }

    // Queues terminate(e) on behalf of connect attempt `attempt`: dropped
    // when that attempt has ended already, so a report of a connector that is
    // no longer current (the close report of a connector the driver itself
    // disconnected, above all) never ends the session that follows it.
    void queueTerminate(uint64_t attempt, Errors e);
    void post(std::function<void()> work);
    void restartTimer(const boost::system::error_code &error);
    void onStageChanged(ConnectingStage newStage, ConnectingStage oldStage);
    void wireConnector(uint64_t attempt);
    void onTextData(uint64_t attempt, const std::string &text);
    void onBinaryData(uint64_t attempt, const unsigned char *p, size_t n);
    void onTunnelData(const unsigned char *p, size_t n);
    void tunnelStep(uint64_t attempt);
    bool startVerify(crypto::x509Cert &cert, bool needApprove);
    bool finishVerify(crypto::x509Cert &cert);
    void endSession(Errors e);

    ConnectionParams m_params;
    std::vector<char> m_userCert;
    std::vector<char> m_rootCerts;
    std::vector<char> m_crls;
    std::shared_ptr<connection::connector> m_connector;
    std::shared_ptr<Tunnel> m_tunnel;
    IpConfig m_ipConfig;
    connection::fsm m_fsm;
    std::thread m_thread;
    boost::asio::io_context m_ioContext;
    boost::asio::steady_timer m_timer;
    std::atomic<int64_t> m_reconnectingSince{0};
    std::atomic<int32_t> m_reconnectsLeft;
    std::shared_ptr<TunnelFactory> m_tunnelFactory;
    std::atomic<uint64_t> m_sentPackets{0};
    std::atomic<uint64_t> m_receivedPackets{0};
    std::atomic<uint64_t> m_droppedPackets{0};
    std::atomic<uint64_t> m_sentBytes{0};
    std::atomic<uint64_t> m_receivedBytes{0};
    std::atomic<uint64_t> m_droppedBytes{0};
    V4SecContainer m_login;
    V4SecContainer m_password;
    bool m_certMode;
    std::shared_ptr<crypto::credProvider> m_credProvider;
    std::atomic<uint64_t> m_lastActivity{0};

    SessionTimings m_timings;
    // Host threads (sendIpData, getTunnel, setTunFd) read the objects of the
    // current attempt while doConnect replaces them.
    std::mutex m_currentMutex;
    // Numbers the connect attempts; the handlers of each carry its number.
    std::atomic<uint64_t> m_attempt{0};
    // The current attempt's connection has been ended (session thread).
    bool m_attemptEnded = true;
    std::atomic<bool> m_started{false};
    // Set on the session thread when the last reference went there.
    bool m_freeAfterLoop = false;
    std::atomic<std::thread::id> m_sessionThreadId{};
    // Held while m_thread is assigned, so the thread sees the assignment
    // before it frees the driver itself.
    std::mutex m_threadMutex;
    // Set by the session thread after its last step that uses the driver or
    // the host's objects.
    std::shared_ptr<std::atomic<bool>> m_threadFinished = std::make_shared<std::atomic<bool>>(false);
    // The last certificate the connector reported needed the host's
    // approval (connector io thread).
    bool m_lastNeedApprove = false;
};

} // namespace v4proto
