#include "ppp/ipcp_node.h"

#include "log_impl.h"
#include "ppp/async_stream.h"
#include "ppp/varm_stream.h"
#include "v3_assert.h"

#include <system_error>

using namespace PPP;
using namespace IpcpOptionType;

namespace {

constexpr int maxFrameSize = 1500;

} // namespace

IpcpNode::IpcpNode(IpcpNodeObserver *observer, bool async, const IpcpTiming &timing)
    : m_observer(observer), m_async(async), m_timing(timing)
{
    AbstractTarget *frameStream;
    if (async) {
        m_asyncStream.reset(new AsyncStream(ProtoIpcp, this, 0xFFFFFFFF));
        frameStream = m_asyncStream.get();
    } else {
        m_varmStream.reset(new VarmStream(ProtoIpcp, maxFrameSize, this, nullptr));
        frameStream = m_varmStream.get();
    }
    m_ipcpStream.reset(new IpcpStream(frameStream, this));
    try {
        m_queueThread = std::thread(&IpcpNode::queueThread, this);
    } catch (const std::system_error &) {
        V3_ASSERT_MSG(false, "could not start queue thread");
    }
}

IpcpNode::~IpcpNode()
{
    // Queued actions are dropped; the timer stops before the streams it
    // sends through go away, and no new timer starts meanwhile.
    m_shuttingDown = true;
    m_queue.stop();
    m_queueThread.join();
    stopTimer();
}

// --- commands -------------------------------------------------------------

void IpcpNode::startConfigureIp()
{
    fire(OPEN);
    fire(UP);
}

void IpcpNode::downEvent()
{
    {
        std::lock_guard<std::mutex> lock(m_eventMutex);
        // The PPP node may take the link down from another thread while its
        // own startConfigureIp is still between OPEN and UP; a layer that has
        // not yet come up has nothing to take down, and DOWN would be illegal
        // there.
        const State st = m_fsm.state();
        if (st != INITIAL && st != STARTING)
            m_fsm.handleEvent(DOWN);
    }
    fire(CLOSE);
}

void IpcpNode::setSession(const std::shared_ptr<V3Proto::Session> &session)
{
    V3_ASSERT_MSG(!m_async, "Encrypted async ppp not implemented");
    std::lock_guard<std::mutex> lock(m_sendMutex);
    m_varmStream->setSession(session);
}

// The slot is emptied under the lock but the timer is stopped outside it: a
// running onTimer may itself need the slot (a retransmission restarts the
// timer).
void IpcpNode::stopTimer()
{
    std::unique_ptr<Timer<int>> timer;
    {
        std::lock_guard<std::mutex> lock(m_timerMutex);
        timer = std::move(m_restartTimer);
    }
    if (timer)
        timer->stop();
}

State IpcpNode::state() const
{
    std::lock_guard<std::mutex> lock(m_eventMutex);
    return m_fsm.state();
}

// --- received packets ------------------------------------------------------

void IpcpNode::onConfReq(int id, const IpcpOptions &options)
{
    Log::inf("IPCP: onConfReq (%d)", id);
    m_peerId = id;
    bool acceptable = true;
    {
        std::lock_guard<std::mutex> lock(m_listsMutex);
        m_nakOptions.clear();
        if (const SubprotoOption *vj = options.find(IpCompression)) {
            // The client does no header compression. The Nak names the option
            // in its full form (protocol, then the server's two slot bytes),
            // so that the server can read it.
            m_nakOptions.add(IpCompression, 4, vanJacobsonProto << 16 | (vj->value & 0xFFFF));
            acceptable = false;
        }
        const SubprotoOption *address = options.find(IpAddress);
        if (address && address->value != 0) {
            m_peerAddress = address->value;
        } else {
            m_nakOptions.add(IpAddress, 4, 0);
            acceptable = false;
        }
        for (Type dns : {PrimaryDns, SecondaryDns}) {
            const SubprotoOption *o = options.find(dns);
            if (o && o->value == 0) {
                m_nakOptions.add(dns, 4, 0);
                acceptable = false;
            }
        }
        if (acceptable)
            m_peerOptions = options;
    }
    if (acceptable) {
        fire(RECV_CONF_REQ_PLUS);
    } else {
        m_sendNak = true;
        fire(RECV_CONF_REQ_MINUS);
    }
}

void IpcpNode::onBadOptions(int id, const char *data, size_t len)
{
    Log::err("IPCP: onBadOptions (%d), will send ConfRej", id);
    m_sendNak = false;
    {
        std::lock_guard<std::mutex> lock(m_listsMutex);
        m_rejectedOptions.assign(data, len);
    }
    m_peerId = id;
    fire(RECV_CONF_REQ_MINUS);
}

void IpcpNode::onConfAck(int id, const IpcpOptions &options)
{
    Log::inf("IPCP: onConfAck (%d)", id);
    {
        // The map compares by type, so an Ack that lists the options in
        // another order still matches.
        std::lock_guard<std::mutex> lock(m_listsMutex);
        if (id != m_requestId || !IpcpOptions::optionMapsEqual(options, m_requestOptions))
            return;
    }
    stopTimer();
    {
        std::lock_guard<std::mutex> lock(m_listsMutex);
        m_ackedOptions = options;
    }
    fire(RECV_CONF_ACK);
}

void IpcpNode::onConfNak(int id, const IpcpOptions &options)
{
    Log::inf("IPCP: onConfNak (%d)", id);
    if (id != m_requestId)
        return;
    stopTimer();
    if (const SubprotoOption *address = options.find(IpAddress)) {
        if (address->value != 0) {
            Log::inf("IPCP: peer provided us with the IP");
            m_localAddress = address->value;
        } else {
            Log::err("IPCP: peer should've sent us the IP!");
        }
    }
    const SubprotoOption *primary = options.find(PrimaryDns);
    if (primary && primary->value != 0) {
        Log::inf("IPCP: peer provided us with the PrimaryDns");
        m_primaryDns = primary->value;
    }
    const SubprotoOption *secondary = options.find(SecondaryDns);
    if (secondary && secondary->value != 0) {
        Log::inf("IPCP: peer provided us with the SecondaryDns");
        m_secondaryDns = secondary->value;
    }
    fire(RECV_CONF_NAK);
}

void IpcpNode::onConfRej(int id, const IpcpOptions &options)
{
    Log::inf("IPCP: onConfRej (%d)", id);
    if (id != m_requestId)
        return;
    const SubprotoOption *primary = options.find(PrimaryDns);
    if (primary && primary->value == 0)
        m_wantPrimaryDns = false;
    const SubprotoOption *secondary = options.find(SecondaryDns);
    if (secondary && secondary->value == 0)
        m_wantSecondaryDns = false;
    stopTimer();
    Log::err("IPCP: we cannot offer any better options, sorry");
    fire(RECV_CONF_NAK);
}

void IpcpNode::onTermReq(int id, const char *, size_t)
{
    Log::inf("IPCP: onTermReq (%d)", id);
    m_peerId = id;
    fire(RECV_TERM_REQ);
}

void IpcpNode::onTermAck(int id, const char *, size_t)
{
    Log::inf("IPCP: onTermAck (%d)", id);
    if (id != m_requestId)
        return;
    stopTimer();
    fire(RECV_TERM_ACK);
}

void IpcpNode::onCodeRej(int id, const char *, size_t)
{
    Log::inf("IPCP: onCodeRej (%d)", id);
    fire(RECV_CODE_REJ_HARD);
}

void IpcpNode::onHeaderError(HeaderError error)
{
    Log::err("IPCP: onHeaderError: %d", static_cast<int>(error));
}

// --- output ------------------------------------------------------------------

void IpcpNode::operator<<(const std::string &frame)
{
    m_observer->onIpcpPacketReady(frame);
}

void IpcpNode::onError(AbstractFilter::Error)
{
    V3_ASSERT_MSG(false, "IPCP payload is too big");
}

void IpcpNode::send(Ipcp::Code code, int id, const std::string &data)
{
    std::lock_guard<std::mutex> lock(m_sendMutex);
    m_ipcpStream->m_header = SubprotoHeader<Ipcp::Code>{code, static_cast<uint8_t>(id)};
    *m_ipcpStream << data;
}

// --- actions of the automaton ---------------------------------------------------

void IpcpNode::thisLayerUp()
{
    m_observer->onIpcpOpened();
}

void IpcpNode::thisLayerDown()
{
    m_observer->onIpcpClosing();
}

void IpcpNode::thisLayerStarted()
{
    m_requestId = 0;
    m_peerId = 0;
    m_sendNak = false;
    m_localAddress = 0;
    m_peerAddress = 0;
    m_primaryDns = 0;
    m_secondaryDns = 0;
    m_wantPrimaryDns = true;
    m_wantSecondaryDns = true;
}

void IpcpNode::thisLayerFinished()
{
    m_queue.post(ActionClose);
    m_observer->onIpcpClosed();
}

void IpcpNode::initRestartCount()
{
    m_restartCount = m_timing.restartCount;
}

void IpcpNode::zeroRestartCount()
{
    m_restartCount = 0;
}

void IpcpNode::sendConfReq()
{
    V3_ASSERT_MSG(m_restartCount > 0, "sending ConfReq after restart count exhaustion");
    std::string data;
    {
        std::lock_guard<std::mutex> lock(m_listsMutex);
        m_requestOptions.clear();
        m_requestOptions.add(IpAddress, 4, m_localAddress);
        if (m_wantPrimaryDns)
            m_requestOptions.add(PrimaryDns, 4, m_primaryDns);
        if (m_wantSecondaryDns)
            m_requestOptions.add(SecondaryDns, 4, m_secondaryDns);
        data = m_requestOptions.serialize();
    }
    const int id = ++m_requestId;
    send(Ipcp::ConfReq, id, data);
    Log::inf("IPCP: sendConfReq (%d), restart count = %d", id, m_restartCount.load());
    --m_restartCount;
    startRestartTimer();
}

void IpcpNode::sendConfAck()
{
    Log::inf("IPCP: sendConfAck (%d)", m_peerId.load());
    std::string data;
    {
        std::lock_guard<std::mutex> lock(m_listsMutex);
        data = m_peerOptions.serialize();
    }
    send(Ipcp::ConfAck, m_peerId, data);
}

void IpcpNode::sendConfNakOrRej()
{
    std::string data;
    if (m_sendNak) {
        Log::inf("IPCP: sendConfNak (%d)", m_peerId.load());
        {
            std::lock_guard<std::mutex> lock(m_listsMutex);
            data = m_nakOptions.serialize();
        }
        send(Ipcp::ConfNak, m_peerId, data);
    } else {
        Log::inf("IPCP: sendConfRej (%d)", m_peerId.load());
        {
            std::lock_guard<std::mutex> lock(m_listsMutex);
            data = m_rejectedOptions;
        }
        send(Ipcp::ConfRej, m_peerId, data);
    }
}

void IpcpNode::sendTermReq()
{
    V3_ASSERT_MSG(m_restartCount > 0, "sending TermReq after restart count exhaustion");
    const int id = ++m_requestId;
    send(Ipcp::TermReq, id, std::string());
    Log::inf("IPCP: sendTermReq (%d), restart count = %d", id, m_restartCount.load());
    --m_restartCount;
    startRestartTimer();
}

void IpcpNode::sendTermAck()
{
    Log::inf("IPCP: sendTermAck (%d)", m_peerId.load());
    send(Ipcp::TermAck, m_peerId, std::string());
}

void IpcpNode::sendCodeRej()
{
    Log::inf("IPCP: sendCodeRej (%d)", m_peerId.load());
    send(Ipcp::CodeRej, m_peerId, std::string());
}

void IpcpNode::sendEchoReply() {}

void IpcpNode::onLeftOpenedState() {}

// --- timer -------------------------------------------------------------------

// A running timer only notes that another period is wanted; its tick then
// keeps it going. A timer that has ended itself is replaced.
void IpcpNode::startRestartTimer()
{
    std::unique_ptr<Timer<int>> ended;
    std::lock_guard<std::mutex> lock(m_timerMutex);
    if (m_shuttingDown)
        return;
    if (m_restartTimer && m_restartTimer->isActive()) {
        m_restartRequested = true;
        return;
    }
    ended = std::move(m_restartTimer); // its thread has returned from onTimer
    m_restartTimer.reset(new Timer<int>(this, 0, m_timing.slice));
    m_restartTimer->start(m_timing.restartPeriod);
}

bool IpcpNode::onTimer(int)
{
    m_restartRequested = false;
    Log::inf("IPCP: onTimer: restart count = %d", m_restartCount.load());
    std::lock_guard<std::mutex> lock(m_eventMutex);
    const State st = m_fsm.state();
    // The timeouts mean something only while a request is outstanding. A
    // tick can find the layer elsewhere: the answer that ended the wait won
    // the race, or the server's Code-Reject or the node's DOWN moved the
    // layer on without stopping the timer. The timer then ends.
    if (st < CLOSING || st == OPENED)
        return false;
    m_fsm.handleEvent(m_restartCount > 0 ? TIMEOUT_PLUS : TIMEOUT_MINUS);
    return m_restartRequested;
}

// --- queue thread -------------------------------------------------------------

void IpcpNode::fire(Event e)
{
    std::lock_guard<std::mutex> lock(m_eventMutex);
    m_fsm.handleEvent(e);
}

void IpcpNode::queueThread()
{
    AsyncAction action;
    while (m_queue.take(&action)) {
        switch (action) {
        case ActionClose: fire(CLOSE); break;
        default: V3_ASSERT_MSG(false, "unknown AsyncAction"); break;
        }
    }
}
