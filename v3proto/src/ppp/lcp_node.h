// The client's Link Control Protocol: the bottom layer of the PPP node. It
// negotiates the link (Maximum-Receive-Unit 1500 and a fresh Magic-Number in
// every request; the server may ask for the one authentication protocol the
// node was built for and no header compression), keeps it alive with
// Echo-Requests once the network is up, and tells the PPP node when the link
// opens, goes down and has finished.
#pragma once

#include "ppp/abstract_filter.h"
#include "ppp/abstract_layer.h"
#include "ppp/lcp_options.h"
#include "ppp/lcp_reader.h"
#include "ppp/lcp_stream.h"
#include "ppp/ppp_fsm.h"
#include "ppp/ppp_proto.h"
#include "ppp/timer.h"
#include "ppp/wait_queue.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace V3Proto {
class Session;
}

namespace PPP {
class AsyncStream;
class VarmStream;
} // namespace PPP

class LcpNodeObserver {
public:
    enum CloseReason : int {
        CloseNone = 0,
        ClosePeerRequest = 1, // the server sent a Terminate-Request
        CloseNoResponse = 2,  // restarts or echoes ran out
        CloseInactivity = 3,  // the PPP node ended an idle link
    };

    virtual void onLcpOpened() = 0;
    virtual void onLcpClosing(CloseReason reason) = 0;
    virtual void onLcpClosed(CloseReason reason) = 0;
    virtual void onLcpPacketReady(const std::string &frame) = 0;
    virtual void simulateLinkDown() = 0;

protected:
    ~LcpNodeObserver() = default;
};

// The node's periods and counts; the product uses the defaults, tests
// shorten the slice so that seconds pass in milliseconds.
struct LcpTiming {
    int restartPeriod = 3;  // seconds between Configure- or Terminate-Requests
    int restartCount = 3;   // requests sent before the link counts as dead
    int echoPeriod = 10;    // seconds between Echo-Requests once the network is up
    int echoCount = 3;      // unanswered Echo-Requests before the link counts as dead
    Timer<int>::Slice slice = Timer<int>::defaultSlice;
};

class LcpNode : public PPP::LcpEvent,
                public AbstractTarget,
                public AbstractErrorSink,
                public BottomLayer<AbstractLayer<PPP::Actions, PPP::Fsm>>,
                public TimerObserver<int> {
public:
    enum AsyncAction : int { ActionStarted = 0, ActionFinished = 1, ActionLinkDown = 2 };
    enum TimerId : int { RestartTimer = 0, EchoTimer = 1 };

    LcpNode(LcpNodeObserver *observer, bool async, PPP::Proto authProto, const LcpTiming &timing = LcpTiming());
    ~LcpNode() override;

    // Commands of the PPP node.
    void connectCommand();
    void startTerminating(bool inactivity);
    void postDownEvent();
    void startEcho();
    void stopEcho();
    void stopTimer();
    void setSession(const std::shared_ptr<V3Proto::Session> &session);

    PPP::State state() const;
    LcpNodeObserver::CloseReason closeReason() const { return m_closeReason; }
    uint32_t magic() const { return m_magic; }

    // Received packets, through PPP::LcpReader.
    void onConfReq(int id, const PPP::LcpOptions &options) override;
    void onConfAck(int id, const PPP::LcpOptions &options) override;
    void onConfNak(int id, const PPP::LcpOptions &options) override;
    void onConfRej(int id, const PPP::LcpOptions &options) override;
    void onTermReq(int id, const char *data, size_t len) override;
    void onTermAck(int id, const char *data, size_t len) override;
    void onCodeRej(int id, const char *data, size_t len) override;
    void onProtoRej(int id, PPP::Proto proto, const char *data, size_t len) override;
    void onEchoReq(int id, unsigned magic, const char *data, size_t len) override;
    void onEchoRep(int id, unsigned magic, const char *data, size_t len) override;
    void onDiscardReq(int id, unsigned magic, const char *data, size_t len) override;
    void onBadOptions(int id, const char *data, size_t len) override;
    void onBadSize(int id) override;
    void onBadRejProto(int id) override;
    void onHeaderError(HeaderError error) override;

    // The end of the stream chain: finished frames go to the observer.
    void operator<<(const std::string &frame) override;
    void onError(AbstractFilter::Error error) override;

    // The automaton's actions.
    void thisLayerUp() override;
    void thisLayerDown() override;
    void thisLayerStarted() override;
    void thisLayerFinished() override;
    void initRestartCount() override;
    void zeroRestartCount() override;
    void sendConfReq() override;
    void sendConfAck() override;
    void sendConfNakOrRej() override;
    void sendTermReq() override;
    void sendTermAck() override;
    void sendCodeRej() override;
    void sendEchoReply() override;
    void onLeftOpenedState() override;

    bool onTimer(int id) override;

    static uint32_t generateMagic();

private:
    void fire(PPP::Event e);
    void send(PPP::Lcp::Code code, int id, const std::string &data);
    void startRestartTimer();
    static void takeAndStop(std::unique_ptr<Timer<int>> *slot, std::mutex *lock);
    void queueThread();
    void lcpStarted();
    void lcpStopped();

    LcpNodeObserver *m_observer;
    const bool m_async;
    const LcpTiming m_timing;
    WaitQueue<AsyncAction> m_queue;
    std::thread m_queueThread;
    std::unique_ptr<PPP::AsyncStream> m_asyncStream;
    std::unique_ptr<PPP::VarmStream> m_varmStream;
    std::unique_ptr<PPP::LcpStream> m_lcpStream;
    std::mutex m_sendMutex; // the streams keep state while a packet is written

    std::mutex m_timersMutex; // guards the two slots, not the timers' runs
    std::unique_ptr<Timer<int>> m_restartTimer;
    std::unique_ptr<Timer<int>> m_echoTimer;
    std::atomic<bool> m_shuttingDown{false};

    // Every event the node fires passes here first, so that a timer can test
    // the state and fire its timeout as one step.
    mutable std::mutex m_eventMutex;

    std::atomic<int> m_restartCount{0};
    std::atomic<int> m_requestId{0};
    std::atomic<int> m_lastReceivedId{0};
    const int m_echoId = 0;
    std::atomic<int> m_lastEchoRequestId{0};
    std::atomic<int> m_echoCounter{0};
    std::atomic<uint32_t> m_magic{0};
    const PPP::Proto m_authProto;
    std::atomic<LcpNodeObserver::CloseReason> m_closeReason{LcpNodeObserver::CloseNone};
    std::atomic<bool> m_restartTimerWanted{false};
    std::atomic<bool> m_nakOrReject{false}; // true: Configure-Nak; false: Configure-Reject

    std::mutex m_listsMutex; // the option lists below
    PPP::LcpOptions m_nakList;
    std::string m_rejectedOptions;
    PPP::LcpOptions m_ackList;
    PPP::LcpOptions m_acknowledgedList;
    PPP::LcpOptions m_requestList;
};
