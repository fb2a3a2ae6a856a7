// The client's IP Control Protocol: the top layer of the PPP node. It asks
// the server for the client's address and two DNS servers, answers the
// server's own request (its address, no header compression), and tells the
// PPP node when the network opens and closes; the node then reads the
// negotiated addresses.
#pragma once

#include "ppp/abstract_filter.h"
#include "ppp/abstract_layer.h"
#include "ppp/ipcp_options.h"
#include "ppp/ipcp_reader.h"
#include "ppp/ipcp_stream.h"
#include "ppp/ppp_fsm.h"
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

class IpcpNodeObserver {
public:
    virtual void onIpcpOpened() = 0;
    virtual void onIpcpClosing() = 0;
    virtual void onIpcpClosed() = 0;
    virtual void onIpcpPacketReady(const std::string &frame) = 0;

protected:
    ~IpcpNodeObserver() = default;
};

// The layer's restart period and count; the product uses the defaults, tests
// shorten the slice so that seconds pass in milliseconds.
struct IpcpTiming {
    int restartPeriod = 3; // seconds between Configure- or Terminate-Requests
    int restartCount = 5;  // requests sent before the layer gives up
    Timer<int>::Slice slice = Timer<int>::defaultSlice;
};

class IpcpNode : public PPP::IpcpEvent,
                 public AbstractTarget,
                 public AbstractErrorSink,
                 public TopLayer<AbstractLayer<PPP::Actions, PPP::Fsm>>,
                 public TimerObserver<int> {
public:
    enum AsyncAction : int { ActionClose = 0 };

    IpcpNode(IpcpNodeObserver *observer, bool async, const IpcpTiming &timing = IpcpTiming());
    ~IpcpNode() override;

    // Commands of the PPP node.
    void startConfigureIp();
    void downEvent();
    void setSession(const std::shared_ptr<V3Proto::Session> &session);
    void stopTimer();

    PPP::State state() const;

    // The negotiated addresses, host byte order, 0 while unknown.
    uint32_t localAddress() const { return m_localAddress; }
    uint32_t peerAddress() const { return m_peerAddress; }
    uint32_t primaryDns() const { return m_primaryDns; }
    uint32_t secondaryDns() const { return m_secondaryDns; }

    // Received packets, through PPP::IpcpReader.
    void onConfReq(int id, const PPP::IpcpOptions &options) override;
    void onConfAck(int id, const PPP::IpcpOptions &options) override;
    void onConfNak(int id, const PPP::IpcpOptions &options) override;
    void onConfRej(int id, const PPP::IpcpOptions &options) override;
    void onTermReq(int id, const char *data, size_t len) override;
    void onTermAck(int id, const char *data, size_t len) override;
    void onCodeRej(int id, const char *data, size_t len) override;
    void onBadOptions(int id, const char *data, size_t len) override;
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

private:
    void fire(PPP::Event e);
    void send(PPP::Ipcp::Code code, int id, const std::string &data);
    void startRestartTimer();
    void queueThread();

    IpcpNodeObserver *m_observer;
    const bool m_async;
    const IpcpTiming m_timing;
    WaitQueue<AsyncAction> m_queue;
    std::thread m_queueThread;
    std::unique_ptr<PPP::AsyncStream> m_asyncStream;
    std::unique_ptr<PPP::VarmStream> m_varmStream;
    std::unique_ptr<PPP::IpcpStream> m_ipcpStream;
    std::mutex m_sendMutex; // the streams keep state while a packet is written

    std::mutex m_timerMutex; // guards the slot, not the timer's runs
    std::unique_ptr<Timer<int>> m_restartTimer;
    std::atomic<bool> m_shuttingDown{false};
    std::atomic<bool> m_restartRequested{false};

    // Every event the node fires passes here first, so that the timer can
    // test the state and fire its timeout as one step.
    mutable std::mutex m_eventMutex;

    std::atomic<int> m_restartCount{0};
    std::atomic<int> m_requestId{0};
    std::atomic<int> m_peerId{0};
    std::atomic<bool> m_sendNak{false}; // true: Configure-Nak; false: Configure-Reject

    std::mutex m_listsMutex; // the option lists below
    PPP::IpcpOptions m_nakOptions;
    PPP::IpcpOptions m_peerOptions;
    PPP::IpcpOptions m_ackedOptions;
    PPP::IpcpOptions m_requestOptions;
    std::string m_rejectedOptions;

    std::atomic<uint32_t> m_localAddress{0};
    std::atomic<uint32_t> m_peerAddress{0};
    std::atomic<uint32_t> m_primaryDns{0};
    std::atomic<uint32_t> m_secondaryDns{0};
    std::atomic<bool> m_wantPrimaryDns{true};
    std::atomic<bool> m_wantSecondaryDns{true};
};
