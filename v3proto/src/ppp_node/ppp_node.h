// The PPP link of one connection attempt: LCP, then EAP or PAP (or no
// authentication), then IPCP, over the encrypted record stream or the
// asynchronous framing. The connector thread feeds it every received record,
// sends the frames it queues when the wake-up pipe turns readable, and hears
// through PppNodeObserver how the link progresses and why it went down.
#pragma once

#include "crypto/cryptofactory.h"
#include "ppp/abstract_reader.h"
#include "ppp/async_stream.h"
#include "ppp/eap_node.h"
#include "ppp/ipcp_node.h"
#include "ppp/lcp_node.h"
#include "ppp/pap_node.h"
#include "ppp/varm_stream.h"
#include "ppp_node/ip_node.h"
#include "v3proto_types.h"

#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace PPP {
class IpcpReader;
class LcpReader;
} // namespace PPP

class PppNodeObserver {
public:
    enum ConnectingStep : int {
        SearchingServerStep = 0,
        AuthenticatingStep = 1,
        VerifyingServerStep = 2, // never sent by the node
        ConfiguringNetworkStep = 3,
    };

    virtual void onConnecting(ConnectingStep step) = 0;
    virtual void onConnected(V3Proto::IpConfig config, bool onlyProtectNet) = 0;
    virtual void onDisconnecting(V3Proto::Error error) = 0;
    virtual void onNotify(V3Proto::Error error) = 0;
    virtual void onIncomingIpPacket(const char *data, size_t len) = 0;

protected:
    ~PppNodeObserver() = default;
};

// The layers' periods and the out queue's bound; the product uses the
// defaults, tests shorten the periods.
struct PppNodeTiming {
    LcpTiming lcp;
    IpcpTiming ipcp;
    // Outgoing IP packets beyond this many queued frames are dropped, so that
    // a connector that stops writing cannot make the queue grow without end.
    // Control frames are always queued.
    size_t maxQueuedFrames = 1024;
};

class PppNode : public AbstractReaderTarget<std::pair<PPP::Proto, bool>>,
                public AbstractReaderErrorSink<PPP::AsyncReaderError>,
                public AbstractReaderTarget<PPP::VarmHeader>,
                public AbstractReaderErrorSink<PPP::VarmStreamReaderError>,
                public LcpNodeObserver,
                public IpcpNodeObserver,
                public PapNodeObserver,
                public EapNodeObserver,
                public IpNodeObserver {
public:
    enum Phase : int { DeadPhase = 0, EstablishPhase = 1, AuthenticatePhase = 2, NetworkPhase = 3, TerminatePhase = 4 };
    enum AuthType : int { AuthTypeEap = 0, AuthTypePap = 1, AuthTypeNone = 2 };

    typedef std::list<std::string> OutQueue;

    // EAP: the engine's configuration (startNetwork true, async false). The
    // three strings are the caller's and must outlive the node.
    PppNode(bool startNetwork, bool async, V3Proto::ICredProvider &credentials, PppNodeObserver *observer,
            V3Proto::ClientId clientId, const std::string &userCertificate, const std::string &caCertificates,
            const std::string &crls, V3Proto::ProtoVersion version, bool ignoreRequirement,
            const PppNodeTiming &timing = PppNodeTiming());
    // PAP, over the asynchronous framing only.
    PppNode(bool startNetwork, bool async, PppNodeObserver *observer, const std::string &login,
            const std::string &password, const PppNodeTiming &timing = PppNodeTiming());
    // No authentication.
    PppNode(bool startNetwork, bool async, PppNodeObserver *observer, const PppNodeTiming &timing = PppNodeTiming());
    ~PppNode() override;
    PppNode(const PppNode &) = delete;
    PppNode &operator=(const PppNode &) = delete;

    // Commands of the connector, in the order it uses them.
    // 1: go on; 0: failed and reported; -1: failed, nothing more to report.
    int init();
    // The wake-up pipe's read end, or -1 (reported) when it cannot be made.
    int connect();
    void onNewData(const char *data, size_t len);
    OutQueue &acquireOutQueue();
    void releaseOutQueue(size_t count);
    void releaseOutQueue();
    bool isExit() const { return m_exit; }
    void setExit(bool exit);
    void finalize();

    // Commands of the engine's other threads.
    void disconnect();
    void terminate(bool inactivity);
    void linkDown();
    void sendOutgoingIpPacket(const char *data, size_t len);
    // Makes the connector thread look at the node again.
    void wake();

    bool isNetworkOpened() const { return m_networkOpened; }
    bool isDisconnectByUser() const { return m_disconnectByUser; }
    int phase() const { return m_phase; }

    // The configuration reported once IPCP is open; the network lists and
    // the filter mode come from EAP and are absent (null) otherwise.
    static V3Proto::IpConfig makeIpConfig(uint32_t localAddress, uint32_t peerAddress, uint32_t primaryDns,
                                          uint32_t secondaryDns, const std::vector<V3Proto::Route> *tunnelNets,
                                          const std::vector<V3Proto::Route> *trustNets, int filterMode);
    static V3Proto::Error convertLcpClosingReason(LcpNodeObserver::CloseReason reason);
    static V3Proto::Error convertEapError(EapNodeObserver::Error error);

    // Received frames.
    void onPayload(const std::pair<PPP::Proto, bool> &header, const char *data, size_t len) override;
    void onPayload(const PPP::VarmHeader &header, const char *data, size_t len) override;
    void onReaderError(PPP::AsyncReaderError error, size_t offset) override;
    void onReaderError(PPP::VarmStreamReaderError error, size_t offset) override;

    // Reports of the layers.
    void onLcpOpened() override;
    void onLcpClosing(CloseReason reason) override;
    void onLcpClosed(CloseReason reason) override;
    void onLcpPacketReady(const std::string &frame) override;
    void simulateLinkDown() override;
    void onIpcpOpened() override;
    void onIpcpClosing() override;
    void onIpcpClosed() override;
    void onIpcpPacketReady(const std::string &frame) override;
    void onOutgoingPacketReady(const std::string &frame) override;
    void onPapPacketReady(const std::string &frame) override;
    void onAuthSuccess() override;
    void onAuthFailed() override;
    void onEapPacketReady(const std::string &frame) override;
    void onAuthSuccess(const std::shared_ptr<V3Proto::Session> &session) override;
    void onAuthFailed(EapNodeObserver::Error error) override;
    void onNotify(EapNodeObserver::Error error) override;

private:
    PppNode(bool startNetwork, bool async, PppNodeObserver *observer, AuthType authType, PPP::Proto authProto,
            const PppNodeTiming &timing);
    void setupPppReaders();
    void addOutData(const std::string &frame, bool ipPacket);

    // A pipe end, closed when the node goes; the layers' threads may still
    // write to it until they have ended.
    struct PipeEnd {
        std::atomic<int> fd{-1};
        ~PipeEnd();
        void close();
    };

    // Declared in the order that lets every layer's thread end (the layers
    // are destroyed from the last declared up) while everything it reports
    // into still exists: LCP reports into IPCP and into the authentication
    // layer, all of them into the out queue and the pipe.
    PppNodeObserver *m_observer;
    const bool m_startNetwork;
    const bool m_async;
    const size_t m_maxQueuedFrames;
    const AuthType m_authType;
    std::atomic<int> m_phase{DeadPhase};
    std::atomic<bool> m_exit{false};
    std::atomic<bool> m_networkOpened{false};
    std::atomic<bool> m_disconnectByUser{false};

    std::mutex m_outMutex;
    OutQueue m_outQueue;
    bool m_queueFull = false; // under m_outMutex: the drop is logged once per episode
    PipeEnd m_pipeRead;
    // A wake-up from another thread and the close of the write end exclude
    // each other: otherwise the byte may go to whatever the descriptor's
    // number names after the close.
    std::mutex m_wakeMutex;
    PipeEnd m_pipeWrite;

    std::unique_ptr<PapNode> m_papNode;
    std::unique_ptr<EapNode> m_eapNode;
    IpNode m_ipNode;
    IpcpNode m_ipcpNode;
    LcpNode m_lcpNode;

    std::unique_ptr<PPP::AsyncReader> m_asyncReader;
    std::unique_ptr<PPP::VarmStreamReader> m_recordReader;
    std::unique_ptr<PPP::LcpReader> m_lcpReader;
    std::unique_ptr<PPP::IpcpReader> m_ipcpReader;
    std::unique_ptr<PAP::ClientReader> m_papReader;
    std::unique_ptr<EAP::ClientReader> m_eapReader;
};
