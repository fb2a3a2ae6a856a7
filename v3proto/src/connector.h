// One connection attempt at a time for the client engine: the transport
// connection and the PPP node of the attempt, driven by the connector thread
// that moves bytes between the socket and the node until the node exits,
// and the destination filter of the packets the caller sends.
#pragma once

#include "connection/connection.h"
#include "ppp_node/ppp_node.h"
#include "v3proto_monitors.h"
#include "v3proto_types.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace V3Proto {

// What the connector reports to the client engine, on the connector thread.
class IConnectorMonitor {
public:
    virtual void onSocketCreated(int fd) = 0;
    virtual void onConnecting(ConnectingStage stage) = 0;
    virtual void onConnected(const IpConfig &config) = 0;
    virtual void onDisconnecting(Error error) = 0;
    virtual void onNotify(Error error) = 0;
    // The attempt's last report; true when the user ended it.
    virtual void onDisconnected(bool planned) = 0;
    virtual void setDisconnectByUser(bool value) = 0;

protected:
    ~IConnectorMonitor() = default;
};

// A server that has taken no byte for this long is treated as gone.
constexpr int kDefaultWriteStallMs = 30000;
// A user's stop ends the link at the latest this long after it, whether the
// server has acknowledged the end or not: a stalled or silent server must
// not keep the user waiting for the link's own retransmissions.
constexpr int kDefaultStopGraceMs = 2000;

// The waits of an attempt; the product uses the defaults, tests shorten them.
struct ConnectorTiming {
    int selectTimeoutMs = 5000;   // one wait of the loop
    int maxSilences = 7;          // waits in a row without readiness end the link
    int writeStallMs = kDefaultWriteStallMs; // a socket that takes no data this long ends the link
    int stopGraceMs = kDefaultStopGraceMs;   // a user's stop ends the link this long after it at the latest
    int fakeWaitMs = 5000;        // the attempt without network
    int connectTimeoutMs = kDefaultConnectTimeoutMs;
    ProxyAuthenticatorFactory proxyAuth; // empty: the real authenticator
    PppNodeTiming ppp;
};

// Whether an address lies in a network, and the fixed cases that check it.
namespace IpChecker {
bool isValid(const std::string &address, const std::string &network, int prefix);
// Ends the process with the failed case's text when one fails.
void selfTest();
} // namespace IpChecker

class Connector : public PppNodeObserver, public ConnectionObserver {
public:
    Connector(ICredProvider &credProvider, IConnectorMonitor &monitor, IDataMonitor &dataMonitor,
              ConnectorTiming timing = ConnectorTiming());
    // Waits until no attempt's thread uses the connector any more (on an
    // attempt's own thread: until the others have ended).
    ~Connector() override;
    Connector(const Connector &) = delete;
    Connector &operator=(const Connector &) = delete;

    void start(const ConnectionParams &params, const ClientId &clientId, const std::string &userCert,
               const std::string &rootCerts, const std::string &crls, bool ignoreTrustedBoot);
    // An attempt without network: it reports the first stage, waits, and
    // ends as a failure.
    void fakeStart(const ConnectionParams &params, const ClientId &clientId, const std::string &userCert,
                   const std::string &rootCerts, const std::string &crls, bool ignoreTrustedBoot);
    void stop();
    void stopByInactTimeout();
    bool sendData(const char *data, size_t len);
    void setNetworkState(bool up) { mNetworkUp = up; }
    bool isIpPacketValid(const char *data, size_t len) const;
    void threadCleanup() { mAlive = false; }
    bool isAlive() const { return mAlive; }
    // A snapshot of the attempt's counters.
    SessionStat sessionStat() const;

    // PppNodeObserver
    void onConnecting(ConnectingStep step) override;
    void onConnected(IpConfig config, bool onlyProtectNet) override;
    void onDisconnecting(Error error) override;
    void onNotify(Error error) override;
    void onIncomingIpPacket(const char *data, size_t len) override;
    // ConnectionObserver
    void onConnectionError(Error error) override;
    void onNewData(const char *data, size_t len) override;

private:
    struct Attempt {
        // The client id and the certificate strings, which the node keeps
        // references to; declared first so that they outlive the node.
        std::shared_ptr<const std::vector<std::string>> strings;
        std::shared_ptr<PppNode> node;
        std::shared_ptr<Connection> connection; // null: unusable parameters
        bool stream = false;                   // TCP records: a read of 0 ends it
    };

    void prepare(const ConnectionParams &params, const ClientId &clientId, const std::string &userCert,
                 const std::string &rootCerts, const std::string &crls, bool ignoreTrustedBoot, bool withConnection);
    // The threads of the attempts, counted where they outlive the connector.
    struct Threads {
        std::mutex mutex;
        std::condition_variable ended;
        int running = 0;
    };
    void launch(void (Connector::*body)(Attempt), Attempt attempt);
    static void threadMain(Connector *self, void (Connector::*body)(Attempt), Attempt attempt,
                           std::shared_ptr<Threads> threads);
    void connectThread(Attempt attempt);
    void fakeThreadProc(Attempt attempt);
    void loop(Attempt &attempt, int fd, int wake);
    void endLink(PppNode &node, Error error, bool report = true);
    void finish(PppNode &node);
    std::shared_ptr<PppNode> currentNode() const;
    Attempt currentAttempt() const;

    ICredProvider &mCredProvider;
    IConnectorMonitor &mMonitor;
    IDataMonitor &mDataMonitor;
    const ConnectorTiming mTiming;
    const std::shared_ptr<Threads> mThreads = std::make_shared<Threads>();

    // The attempt's node and connection; replaced by start while no thread
    // runs, read by the callers' threads under the lock.
    mutable std::mutex mAttemptMutex;
    Attempt mAttempt;

    // The node the connector thread feeds; used on that thread only.
    PppNode *mReadingNode = nullptr;
    // A stop that comes before the node is connected is applied after.
    std::atomic<bool> mStopRequested{false};
    std::atomic<bool> mAlive{false};
    std::atomic<bool> mFilter{false};
    mutable std::mutex mRangesMutex;
    std::vector<std::pair<uint32_t, uint32_t>> mRanges;
    std::atomic<uint64_t> mSentPackets{0}, mReceivedPackets{0}, mDroppedPackets{0};
    std::atomic<uint64_t> mSentBytes{0}, mReceivedBytes{0}, mDroppedBytes{0};
    std::atomic<bool> mNetworkUp{true};
};

} // namespace V3Proto
