/*
 * Runs PPP's link control layer as an automaton fed by commands, received packets and timers. Each
 * source turns its input into an event under m_eventMutex, and the automaton answers through the
 * action methods, which send packets, count retries and inform the observer. What a reply needs
 * (id, option list, Nak or Reject) is stored before the event that sends it. Actions run with that
 * mutex held, so work that must fire another event or stop a timer is posted to the queue thread
 * instead.
 */
#include "ppp/lcp_node.h"

#include "log_impl.h"
#include "ppp/async_stream.h"
#include "ppp/varm_stream.h"
#include "v3_assert.h"

#include <cstdlib>
#include <system_error>

using namespace PPP;
using Opt = LcpOptionType::Type;

namespace {

// Serves both as the frame stream's limit and as the receive unit offered in the
// Configure-Request.
constexpr int maxReceiveUnit = 1500;

// The shifts run 24, 16, 8, 0, so 0x12345678 becomes the bytes 12 34 56 78 whatever the host's
// byte order.
std::string bigEndian32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>(v >> (24 - 8 * i));
    return s;
}

} // namespace

LcpNode::LcpNode(LcpNodeObserver *observer, bool async, Proto authProto, const LcpTiming &timing)
    : m_observer(observer), m_async(async), m_timing(timing), m_authProto(authProto)
{
    // Borrowed from whichever of the two streams is created; the other pointer stays null for the
    // node's life.
    AbstractTarget *frameStream;
    if (async) {
        m_asyncStream.reset(new AsyncStream(ProtoLcp, this, 0xFFFFFFFF));
        frameStream = m_asyncStream.get();
    } else {
        m_varmStream.reset(new VarmStream(ProtoLcp, maxReceiveUnit, this, nullptr));
        frameStream = m_varmStream.get();
    }
    m_lcpStream.reset(new LcpStream(frameStream, this));
    try {
        // Started last, when the streams that its actions may send through exist.
        m_queueThread = std::thread(&LcpNode::queueThread, this);
    } catch (const std::system_error &) {
        V3_ASSERT_MSG(false, "could not start queue thread");
    }
}

LcpNode::~LcpNode()
{
    // Queued actions are dropped; the timers stop before the streams they
    // send through go away, and no new timer starts meanwhile.
    m_shuttingDown = true;
    m_queue.stop();
    // Once joined, no queued action can touch the timer slots any more.
    m_queueThread.join();
    takeAndStop(&m_echoTimer, &m_timersMutex);
    takeAndStop(&m_restartTimer, &m_timersMutex);
}

// --- commands -------------------------------------------------------------

void LcpNode::connectCommand()
{
    // OPEN alone does not send anything yet: UP follows from lcpStarted, once thisLayerStarted has
    // queued it.
    fire(OPEN);
}

void LcpNode::startTerminating(bool inactivity)
{
    fire(CLOSE);
    // After CLOSE, so that its thisLayerDown still reports the reason held
    // before; the layer's end reports the inactivity.
    if (inactivity)
        m_closeReason = LcpNodeObserver::CloseInactivity;
}

void LcpNode::postDownEvent()
{
    if (m_restartTimerWanted)
        stopTimer();
    else
        fire(CLOSE);
}

void LcpNode::startEcho()
{
    // Must come before the lock below, since takeAndStop locks the same non-recursive mutex.
    takeAndStop(&m_echoTimer, &m_timersMutex);
    std::lock_guard<std::mutex> lock(m_timersMutex);
    if (m_shuttingDown)
        return;
    m_echoTimer.reset(new Timer<int>(this, EchoTimer, m_timing.slice));
    m_echoTimer->start(m_timing.echoPeriod);
}

void LcpNode::stopEcho()
{
    takeAndStop(&m_echoTimer, &m_timersMutex);
}

void LcpNode::stopTimer()
{
    takeAndStop(&m_restartTimer, &m_timersMutex);
}

// The slot is emptied under the lock but the timer is stopped outside it: a
// running onTimer may itself need the slot (a retransmission restarts the
// timer).
void LcpNode::takeAndStop(std::unique_ptr<Timer<int>> *slot, std::mutex *lock)
{
    // Of two threads stopping the same timer, only one finds it in the slot; the other gets null
    // and does nothing.
    std::unique_ptr<Timer<int>> timer;
    {
        std::lock_guard<std::mutex> g(*lock);
        timer = std::move(*slot);
    }
    if (timer)
        timer->stop();
}

void LcpNode::setSession(const std::shared_ptr<V3Proto::Session> &session)
{
    V3_ASSERT_MSG(!m_async, "Encrypted async ppp not implemented");
    // Keeps the session from changing while another thread is halfway through writing a packet.
    std::lock_guard<std::mutex> lock(m_sendMutex);
    m_varmStream->setSession(session);
}

State LcpNode::state() const
{
    std::lock_guard<std::mutex> lock(m_eventMutex);
    return m_fsm.state();
}

uint32_t LcpNode::generateMagic()
{
    return static_cast<uint32_t>(random());
}

// --- received packets ------------------------------------------------------

void LcpNode::onConfReq(int id, const LcpOptions &options)
{
    Log::inf("LCP: onConfReq (%d)", id);
    // Stored before the event fires, because the reply sent by the automaton takes its id from
    // here.
    m_lastReceivedId = id;
    bool acceptable = true;
    {
        std::lock_guard<std::mutex> lock(m_listsMutex);
        m_nakList.clear();
        const SubprotoOption *magic = options.find(LcpOptionType::MagicNumber);
        if (magic && magic->value == m_magic) {
            // Our own request came back: the link is looped.
            m_magic = generateMagic();
            m_nakList.add(LcpOptionType::MagicNumber, 4, m_magic);
            acceptable = false;
        }
        const SubprotoOption *auth = options.find(LcpOptionType::AuthenticationProtocol);
        // With m_authProto set to ProtoEap, a server asking for another protocol gets a Nak
        // carrying ProtoEap's value; an equal value passes.
        if (auth && (m_authProto == ProtoNone || auth->value != static_cast<uint32_t>(m_authProto))) {
            // The Nak names what this node would accept.
            const uint32_t wanted = m_authProto != ProtoNone ? static_cast<uint32_t>(m_authProto) : auth->value;
            m_nakList.add(LcpOptionType::AuthenticationProtocol, 2, wanted);
            acceptable = false;
        }
        // These options carry no value: their presence alone is the request, and either one makes
        // the whole list unacceptable.
        for (Opt compression : {LcpOptionType::ProtocolFieldCompression, LcpOptionType::AddressControlFieldCompression}) {
            if (options.has(compression)) {
                m_nakList.add_empty(compression);
                acceptable = false;
            }
        }
        if (acceptable)
            m_ackList = options;
    }
    // The list lock is released by now; sendConfAck and sendConfNakOrRej take it again.
    if (acceptable) {
        fire(RECV_CONF_REQ_PLUS);
    } else {
        m_nakOrReject = true;
        fire(RECV_CONF_REQ_MINUS);
    }
}

void LcpNode::onBadOptions(int id, const char *data, size_t len)
{
    Log::err("LCP: onBadOptions (%d), will send ConfRej", id);
    // Makes sendConfNakOrRej choose the Reject, which returns the saved bytes exactly as they
    // came.
    m_nakOrReject = false;
    {
        std::lock_guard<std::mutex> lock(m_listsMutex);
        m_rejectedOptions.assign(data, len);
    }
    m_lastReceivedId = id;
    fire(RECV_CONF_REQ_MINUS);
}

void LcpNode::onConfAck(int id, const LcpOptions &options)
{
    Log::inf("LCP: onConfAck (%d)", id);
    {
        std::lock_guard<std::mutex> lock(m_listsMutex);
        // A retransmission rebuilds the list and raises the id, so if request 1 timed out and
        // request 2 is out, a late Ack of 1 is dropped.
        if (id != m_requestId || !LcpOptions::optionMapsEqual(options, m_requestList))
            return;
    }
    // Called with neither the list nor the event lock held: a tick in progress may need both to
    // finish its retransmission.
    stopTimer();
    {
        std::lock_guard<std::mutex> lock(m_listsMutex);
        m_acknowledgedList = options;
    }
    fire(RECV_CONF_ACK);
}

void LcpNode::onConfNak(int id, const LcpOptions &)
{
    Log::inf("LCP: onConfNak (%d)", id);
    if (id != m_requestId)
        return;
    stopTimer();
    Log::err("LCP: we cannot offer any better options, sorry");
    // The server's suggestions are not used; a request that follows offers the same receive unit
    // with a fresh magic number.
    fire(RECV_CONF_NAK);
}

void LcpNode::onConfRej(int id, const LcpOptions &)
{
    Log::inf("LCP: onConfRej (%d)", id);
    if (id != m_requestId) {
        Log::inf("LCP: discarded by id!");
        return;
    }
    stopTimer();
    Log::err("LCP: we cannot offer any better options, sorry");
    fire(RECV_CONF_NAK);
}

void LcpNode::onTermReq(int id, const char *, size_t)
{
    Log::inf("LCP: onTermReq (%d)", id);
    m_lastReceivedId = id;
    // Set ahead of the event, so that a thisLayerDown it causes already reports the peer's
    // request.
    m_closeReason = LcpNodeObserver::ClosePeerRequest;
    fire(RECV_TERM_REQ);
}

void LcpNode::onTermAck(int id, const char *, size_t)
{
    Log::err("LCP: onTermAck (%d)", id);
    if (id != m_requestId)
        return;
    stopTimer();
    fire(RECV_TERM_ACK);
}

void LcpNode::onCodeRej(int id, const char *, size_t)
{
    Log::inf("LCP: onCodeRej (%d)", id);
    fire(RECV_CODE_REJ_HARD);
}

void LcpNode::onProtoRej(int id, Proto proto, const char *, size_t)
{
    Log::inf("LCP: onProtoRej (%d): proto %04x", id, static_cast<unsigned>(proto));
    // Handled like a Code-Reject, whichever protocol the server names.
    fire(RECV_CODE_REJ_HARD);
}

void LcpNode::onEchoReq(int id, unsigned, const char *, size_t)
{
    // Kept apart from m_lastReceivedId, so an echo cannot change the id of a configure or
    // terminate reply.
    m_lastEchoRequestId = id;
    fire(RECV_ECHO_REQ_OR_REP);
}

void LcpNode::onEchoRep(int id, unsigned, const char *, size_t)
{
    // One matching reply restores the full allowance, however many requests went unanswered before
    // it.
    if (id == m_echoId)
        m_echoCounter = m_timing.echoCount;
}

void LcpNode::onDiscardReq(int id, unsigned magic, const char *, size_t)
{
    Log::inf("LCP: onDiscardReq (%d), magic %08x", id, magic);
    fire(RECV_ECHO_REQ_OR_REP);
}

void LcpNode::onBadSize(int id)
{
    Log::err("LCP: onBadSize (%d)", id);
}

void LcpNode::onBadRejProto(int id)
{
    Log::err("LCP: onBadRejProto (%d)", id);
}

void LcpNode::onHeaderError(HeaderError error)
{
    Log::err("LCP: onHeaderError: %d", static_cast<int>(error));
}

// --- output ------------------------------------------------------------------

void LcpNode::operator<<(const std::string &frame)
{
    // Reached from within send, with m_sendMutex held, so the observer must not send through this
    // node or set its session from here.
    m_observer->onLcpPacketReady(frame);
}

void LcpNode::onError(AbstractFilter::Error)
{
    V3_ASSERT_MSG(false, "LCP payload is too big");
}

void LcpNode::send(Lcp::Code code, int id, const std::string &data)
{
    // The receiving side and both timers can send, so the header and the data it belongs to must
    // go out as one step.
    std::lock_guard<std::mutex> lock(m_sendMutex);
    m_lcpStream->m_header = SubprotoHeader<Lcp::Code>{code, static_cast<uint8_t>(id)};
    *m_lcpStream << data;
}

// --- actions of the automaton ---------------------------------------------------

void LcpNode::thisLayerUp()
{
    // The event mutex is held here: an observer that called state() or a command that fires an
    // event on this thread would deadlock.
    m_observer->onLcpOpened();
}

void LcpNode::thisLayerDown()
{
    m_observer->onLcpClosing(m_closeReason);
}

void LcpNode::thisLayerStarted()
{
    // sendConfReq increments before use, so the first request of a new start has id 1.
    m_requestId = 0;
    m_lastReceivedId = 0;
    m_nakOrReject = false;
    m_queue.post(ActionStarted);
}

void LcpNode::thisLayerFinished()
{
    // Posted because lcpStopped stops both timers, while this action may be running on a timer's
    // own thread.
    m_queue.post(ActionFinished);
}

void LcpNode::initRestartCount()
{
    m_restartCount = m_timing.restartCount;
    // The echo allowance is refilled here, not in startEcho.
    m_echoCounter = m_timing.echoCount;
}

void LcpNode::zeroRestartCount()
{
    m_restartCount = 0;
}

void LcpNode::sendConfReq()
{
    V3_ASSERT_MSG(m_restartCount > 0, "sending ConfReq after restart count exhaustion");
    std::string data;
    {
        std::lock_guard<std::mutex> lock(m_listsMutex);
        m_requestList.clear();
        // Drawn anew for each request under the lock that onConfReq holds when it compares magic
        // numbers to detect a loop.
        m_magic = generateMagic();
        m_requestList.add(LcpOptionType::MaximumReceiveUnit, 2, maxReceiveUnit);
        m_requestList.add(LcpOptionType::MagicNumber, 4, m_magic);
        data = m_requestList.serialize();
    }
    const int id = ++m_requestId;
    send(Lcp::ConfReq, id, data);
    Log::inf("LCP: sendConfReq (%d), restart count = %d", id, m_restartCount.load());
    // With a restart count of 3, requests go out at 3, 2 and 1; the tick that then finds 0 gives
    // up.
    --m_restartCount;
    startRestartTimer();
}

void LcpNode::sendConfAck()
{
    Log::inf("LCP: sendConfAck (%d)", m_lastReceivedId.load());
    std::string data;
    {
        std::lock_guard<std::mutex> lock(m_listsMutex);
        data = m_ackList.serialize();
    }
    send(Lcp::ConfAck, m_lastReceivedId, data);
}

void LcpNode::sendConfNakOrRej()
{
    std::string data;
    if (m_nakOrReject) {
        Log::inf("LCP: sendConfNak (%d)", m_lastReceivedId.load());
        {
            std::lock_guard<std::mutex> lock(m_listsMutex);
            data = m_nakList.serialize();
        }
        send(Lcp::ConfNak, m_lastReceivedId, data);
    } else {
        Log::inf("LCP: sendConfRej (%d)", m_lastReceivedId.load());
        {
            std::lock_guard<std::mutex> lock(m_listsMutex);
            data = m_rejectedOptions;
        }
        send(Lcp::ConfRej, m_lastReceivedId, data);
    }
}

void LcpNode::sendTermReq()
{
    V3_ASSERT_MSG(m_restartCount > 0, "sending TermReq after restart count exhaustion");
    // Shares the id counter and restart timer with Configure-Requests, so an answer to an older
    // request of either kind no longer matches.
    const int id = ++m_requestId;
    send(Lcp::TermReq, id, std::string());
    Log::inf("LCP: sendTermReq (%d), restart count = %d", id, m_restartCount.load());
    --m_restartCount;
    startRestartTimer();
}

void LcpNode::sendTermAck()
{
    Log::inf("LCP: sendTermAck (%d)", m_lastReceivedId.load());
    send(Lcp::TermAck, m_lastReceivedId, std::string());
    // On a synchronous link with EAP, acknowledging the server's terminate also asks the observer
    // to act as if the link had dropped, from the queue thread and outside the event lock.
    if (!m_async && m_authProto == ProtoEap)
        m_queue.post(ActionLinkDown);
}

void LcpNode::sendCodeRej()
{
    Log::inf("LCP: sendCodeRej (%d)", m_lastReceivedId.load());
    send(Lcp::CodeRej, m_lastReceivedId, std::string());
}

void LcpNode::sendEchoReply()
{
    send(Lcp::EchoRep, m_lastEchoRequestId, bigEndian32(m_magic));
}

void LcpNode::onLeftOpenedState() {}

// --- timers ----------------------------------------------------------------

// A running timer only notes that another period is wanted; its tick then
// keeps it going. A timer that has ended itself is replaced.
void LcpNode::startRestartTimer()
{
    // Declared before the lock so that it is destroyed after it: the old timer goes away with the
    // mutex already released.
    std::unique_ptr<Timer<int>> ended;
    std::lock_guard<std::mutex> lock(m_timersMutex);
    if (m_shuttingDown)
        return;
    // Also the path of a retransmission made from onTimer, where the timer cannot replace itself
    // on its own thread.
    if (m_restartTimer && m_restartTimer->isActive()) {
        m_restartTimerWanted = true;
        return;
    }
    ended = std::move(m_restartTimer); // its thread has returned from onTimer
    m_restartTimer.reset(new Timer<int>(this, RestartTimer, m_timing.slice));
    m_restartTimer->start(m_timing.restartPeriod);
}

bool LcpNode::onTimer(int id)
{
    if (id == RestartTimer) {
        // Cleared before the event, which sets it again if it sends a request; the return value
        // then keeps the timer running only in that case.
        m_restartTimerWanted = false;
        std::lock_guard<std::mutex> lock(m_eventMutex);
        const State st = m_fsm.state();
        // The timeouts mean something only while a request is outstanding. A
        // tick that lost the race against the answer that ended the wait
        // (the link opened, or went back to INITIAL) ends the timer.
        if (st < CLOSING || st == OPENED)
            return false;
        if (m_restartCount >= 1) {
            m_fsm.handleEvent(TIMEOUT_PLUS);
        } else {
            // Must precede the event, whose actions can lead to the reason being reported.
            m_closeReason = LcpNodeObserver::CloseNoResponse;
            m_fsm.handleEvent(TIMEOUT_MINUS);
        }
        return m_restartTimerWanted;
    }
    V3_ASSERT_MSG(id == EchoTimer, "Unknown timer %d", id);
    // With an echo count of 3, three requests without a reply bring the counter to 0, and the
    // fourth tick closes the link.
    if (m_echoCounter > 0) {
        // Counted before it leaves: a reply that comes back at once must
        // find the request already counted, or its restore would be lost.
        --m_echoCounter;
        send(Lcp::EchoReq, m_echoId, bigEndian32(m_magic));
        return true;
    }
    m_closeReason = LcpNodeObserver::CloseNoResponse;
    // Passing false leaves the reason just set in place.
    startTerminating(false);
    return false;
}

// --- queue thread -------------------------------------------------------------

void LcpNode::fire(Event e)
{
    // The mutex is not recursive, so an action must not call this; it posts to the queue instead.
    std::lock_guard<std::mutex> lock(m_eventMutex);
    m_fsm.handleEvent(e);
}

void LcpNode::queueThread()
{
    AsyncAction action;
    // Stopping the queue ends this loop, which is what lets the destructor's join return.
    while (m_queue.take(&action)) {
        switch (action) {
        case ActionStarted: lcpStarted(); break;
        case ActionFinished: lcpStopped(); break;
        case ActionLinkDown: m_observer->simulateLinkDown(); break;
        default: V3_ASSERT_MSG(false, "unknown AsyncAction"); break;
        }
    }
}

void LcpNode::lcpStarted()
{
    std::lock_guard<std::mutex> lock(m_eventMutex);
    // A CLOSE and a new OPEN may have come in before this ran; UP belongs
    // only to a layer that is still starting.
    if (m_fsm.state() == INITIAL || m_fsm.state() == STARTING)
        m_fsm.handleEvent(UP);
}

void LcpNode::lcpStopped()
{
    // Both timers end before the observer hears of the close; no event lock is held, so a tick
    // waiting for it can finish.
    stopEcho();
    stopTimer();
    m_observer->onLcpClosed(m_closeReason);
}
