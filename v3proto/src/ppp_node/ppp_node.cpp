/*
 * Runs one PPP link as a phase machine: received bytes pass through a framing reader to
 * onPayload(), which hands each frame to a layer's reader only in the phases that allow it. The
 * layers answer through the on... callbacks, which move m_phase, tell the observer and queue
 * outgoing frames for the connector thread. The connector calls init(), then connect(), then feeds
 * data and empties the queue until isExit(), and finalize() comes last. Phase and flags are
 * atomics because several threads touch them, while the queue has its own mutex and a pipe that
 * signals new frames.
 */
#include "ppp_node/ppp_node.h"

#include "log_impl.h"
#include "ppp/ipcp_reader.h"
#include "ppp/lcp_reader.h"
#include "ppp/pap_client.h"
#include "v3_assert.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

using V3Proto::Error;

namespace {

std::string dotted(uint32_t address)
{
    if (address == 0)
        return std::string();
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, address >> 16 & 0xFF, address >> 8 & 0xFF,
                  address & 0xFF);
    return text;
}

} // namespace

// --- construction -------------------------------------------------------------

PppNode::PppNode(bool startNetwork, bool async, PppNodeObserver *observer, AuthType authType, PPP::Proto authProto,
                 const PppNodeTiming &timing)
    : m_observer(observer), m_startNetwork(startNetwork), m_async(async), m_maxQueuedFrames(timing.maxQueuedFrames),
      m_authType(authType), m_ipNode(this), m_ipcpNode(this, async, timing.ipcp),
      m_lcpNode(this, async, authProto, timing.lcp)
{
    // Both readers take the address of a layer, so the layers must be constructed first. LCP and
    // IPCP exist under every authentication type; the delegating constructors add the rest.
    m_lcpReader.reset(new PPP::LcpReader(&m_lcpNode));
    m_ipcpReader.reset(new PPP::IpcpReader(&m_ipcpNode));
}

PppNode::PppNode(bool startNetwork, bool async, V3Proto::ICredProvider &credentials, PppNodeObserver *observer,
                 V3Proto::ClientId clientId, const std::string &userCertificate, const std::string &caCertificates,
                 const std::string &crls, V3Proto::ProtoVersion version, bool ignoreRequirement,
                 const PppNodeTiming &timing)
    : PppNode(startNetwork, async, observer, AuthTypeEap, PPP::ProtoEap, timing)
{
    // The layer has to exist before its reader, which is given the raw pointer.
    m_eapNode.reset(new EapNode(this, async, clientId, credentials, userCertificate, caCertificates, crls, version,
                                ignoreRequirement));
    m_eapReader.reset(new EAP::ClientReader(m_eapNode.get()));
    setupPppReaders();
}

PppNode::PppNode(bool startNetwork, bool async, PppNodeObserver *observer, const std::string &login,
                 const std::string &password, const PppNodeTiming &timing)
    : PppNode(startNetwork, async, observer, AuthTypePap, PPP::ProtoPap, timing)
{
    m_papNode.reset(new PapNode(this, async, login, password));
    m_papReader.reset(new PAP::ClientReader(m_papNode.get()));
    setupPppReaders();
}

// Leaves both authentication layers and their readers null; onPayload() tests those readers before
// it uses them.
PppNode::PppNode(bool startNetwork, bool async, PppNodeObserver *observer, const PppNodeTiming &timing)
    : PppNode(startNetwork, async, observer, AuthTypeNone, PPP::ProtoNone, timing)
{
    setupPppReaders();
}

PppNode::~PppNode()
{
    // The readers go first; the layers, the pipe and the queue follow in the
    // reverse order of their declaration.
    m_eapReader.reset();
    m_papReader.reset();
    m_asyncReader.reset();
    m_recordReader.reset();
    m_lcpReader.reset();
    m_ipcpReader.reset();
}

PppNode::PipeEnd::~PipeEnd()
{
    close();
}

void PppNode::PipeEnd::close()
{
    // The exchange takes the descriptor out in one step, so a second close(), such as the
    // destructor's after finalize(), finds -1 and does not close a number that may have been
    // reused.
    const int f = fd.exchange(-1);
    if (f >= 0)
        ::close(f);
}

void PppNode::setupPppReaders()
{
    // Exactly one framing reader is made and the other pointer stays null; onNewData() chooses by
    // the same constant m_async. The node is passed twice, as the target for payloads and as the
    // sink for errors.
    if (m_async) {
        m_asyncReader.reset(new PPP::AsyncReader(this, this, 0xFFFFFFFF));
    } else {
        m_recordReader.reset(new PPP::VarmStreamReader(this, this));
    }
}

// --- commands of the connector ------------------------------------------------

int PppNode::init()
{
    Log::inf("PppNode::init");
    if (m_authType != AuthTypeEap)
        return 1; // nothing to prepare without EAP
    const int result = m_eapNode->init();
    // Translates the EAP layer's codes into the three results of init(): 1 stays 1, code 2 becomes
    // -1 without an error report, and 0, 3 and 4 become 0 after the observer has been told why.
    switch (result) {
    case 1:
        return 1;
    case 2:
        // Leaves the node in TerminatePhase with the user flag set, so connect() must not follow:
        // it asserts DeadPhase.
        disconnect();
        return -1;
    case 0:
        m_observer->onDisconnecting(V3Proto::DecryptFail);
        return 0;
    case 3:
        m_observer->onDisconnecting(V3Proto::CrlOrRootFileParseFail);
        return 0;
    case 4:
        m_observer->onDisconnecting(V3Proto::UpdateSeedFail);
        return 0;
    default:
        V3_ASSERT_MSG(false, "Unknown eapNode->init() result;");
        return 0;
    }
}

int PppNode::connect()
{
    V3_ASSERT_MSG(m_phase == DeadPhase, "initial connect in bad phase");
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        char buf[128];
        Log::err("PppNode: pipe error: %s", strerror_r(errno, buf, sizeof buf));
        m_observer->onDisconnecting(V3Proto::InternalFatalError);
        // The pipe ends are still -1 here, so wake() inside setExit() writes nothing; only the
        // flag tells the connector to stop.
        setExit(true);
        return -1;
    }
    // Both ends are non-blocking: a full pipe already holds a wake-up, and
    // draining an empty one must not stall the connector with the queue
    // locked.
    m_pipeRead.fd = fds[0];
    m_pipeWrite.fd = fds[1];
    // The phase must leave DeadPhase, and the pipe must be in place, before LCP starts:
    // addOutData() ends the process if a control frame arrives in DeadPhase.
    m_phase = EstablishPhase;
    m_networkOpened = false;
    m_disconnectByUser = false;
    m_lcpNode.connectCommand();
    m_observer->onConnecting(PppNodeObserver::SearchingServerStep);
    return fds[0];
}

void PppNode::onNewData(const char *data, size_t len)
{
    if (m_async)
        m_asyncReader->addData(data, len);
    else
        m_recordReader->addDatagram(data, len);
}

PppNode::OutQueue &PppNode::acquireOutQueue()
{
    // Returns with the mutex held. The caller must finish with one releaseOutQueue() call, and
    // until then must not do anything on this thread that queues a frame, because addOutData()
    // takes the same non-recursive mutex.
    m_outMutex.lock();
    return m_outQueue;
}

void PppNode::releaseOutQueue(size_t count)
{
    // Removes the frames the caller has dealt with from the front. With 5 queued and a count of 3,
    // two stay and the pipe is left readable; a count above the queue's size just empties it.
    for (size_t i = 0; i < count && !m_outQueue.empty(); ++i)
        m_outQueue.pop_front();
    // Frames left behind keep their wake-up: only the frame that finds the
    // queue empty writes one (addOutData).
    const int fd = m_outQueue.empty() ? int(m_pipeRead.fd) : -1;
    // fd is -1 when frames remain or the read end is closed, and then nothing is drained.
    if (fd >= 0) {
        char drain[4096];
        // wake() calls from elsewhere may have added more bytes. One read takes up to 4096 of
        // them, and leftovers only cause another wake-up.
        ssize_t n = read(fd, drain, sizeof drain);
        (void)n;
    }
    m_outMutex.unlock();
}

void PppNode::releaseOutQueue()
{
    // Reading the size needs no lock here, since acquireOutQueue() still holds it.
    releaseOutQueue(m_outQueue.size());
}

void PppNode::setExit(bool exit)
{
    wake();
    m_exit = exit;
}

// Call only after setExit(true). Once the write end is closed, later wake() calls find -1 and
// return.
void PppNode::finalize()
{
    V3_ASSERT_MSG(m_exit, "Invalid finalize state");
    m_pipeRead.close();
    std::lock_guard<std::mutex> lock(m_wakeMutex);
    m_pipeWrite.close();
}

// --- commands of the engine ---------------------------------------------------

void PppNode::disconnect()
{
    // Set first, so that a late authentication success or a received network frame is already
    // refused while LCP shuts down.
    m_phase = TerminatePhase;
    m_networkOpened = false;
    // Makes onLcpClosing(), onLcpClosed() and onIpcpClosed() skip their error report, as the user
    // asked for this end.
    m_disconnectByUser = true;
    m_lcpNode.stopEcho();
    m_lcpNode.startTerminating(false);
    m_ipcpNode.stopTimer();
}

void PppNode::terminate(bool inactivity)
{
    m_phase = TerminatePhase;
    m_networkOpened = false;
    // Unlike disconnect(), this end must reach the observer, so the closing callbacks are left
    // free to report their reason.
    m_disconnectByUser = false;
    m_lcpNode.startTerminating(inactivity);
}

void PppNode::linkDown()
{
    Log::inf("PppNode: link down");
    // Stops IP traffic at once but leaves m_phase alone; onLcpClosing() and onLcpClosed() move it
    // when LCP reports back.
    m_networkOpened = false;
    m_lcpNode.postDownEvent();
}

void PppNode::sendOutgoingIpPacket(const char *data, size_t len)
{
    // Two checks are needed because NetworkPhase begins when IPCP starts negotiating, while
    // m_networkOpened turns true only once IPCP is open. An accepted packet comes back as a frame
    // through onOutgoingPacketReady().
    if (m_phase != NetworkPhase) {
        Log::err("PppNode: wrong phase to send IP packet, ignoring");
        return;
    }
    if (!m_networkOpened) {
        Log::err("PppNode: network is not yet opened to send IP packet, ignoring");
        return;
    }
    m_ipNode.sendOutgoingPacket(data, len);
}

// --- the out queue and the wake-up pipe --------------------------------------------

void PppNode::wake()
{
    // addOutData() calls this with m_outMutex held, so the lock order is m_outMutex, then
    // m_wakeMutex. Taking them the other way round could deadlock.
    std::lock_guard<std::mutex> lock(m_wakeMutex);
    const int fd = m_pipeWrite.fd;
    // There is no pipe before connect() succeeds or after finalize().
    if (fd < 0)
        return;
    // EAGAIN: the pipe is full, and a full pipe already wakes the connector.
    const char q = 'q';
    ssize_t n = write(fd, &q, 1);
    (void)n;
}

void PppNode::addOutData(const std::string &frame, bool ipPacket)
{
    if (m_phase == DeadPhase) {
        // The engine's check of the phase and the link's end race each other;
        // a packet that loses is simply not sent.
        V3_ASSERT_MSG(ipPacket, "cannot write in DEAD state");
        return;
    }
    // The copy is made before the lock, which the connector waits for.
    OutQueue entry{frame};
    std::lock_guard<std::mutex> lock(m_outMutex);
    // With the default bound of 1024, an IP frame that finds 1024 frames queued is dropped, while
    // a control frame is still appended as number 1025. Control frames count towards the bound
    // that IP frames meet.
    if (ipPacket && m_outQueue.size() >= m_maxQueuedFrames) {
        if (!m_queueFull)
            Log::err("PppNode: out queue is full, dropping IP packets");
        m_queueFull = true;
        return;
    }
    // Any accepted frame, control frames included, ends the episode, so the next drop is logged
    // again.
    m_queueFull = false;
    // Splicing moves the ready-made list node, so nothing is allocated or copied while the lock is
    // held.
    m_outQueue.splice(m_outQueue.end(), entry);
    // One wake-up per emptied queue: the connector takes every frame queued
    // and drains the pipe under this lock, so a queue that already held a
    // frame has a wake-up pending, and a write per packet would only cost
    // the host's thread a system call.
    if (m_outQueue.size() == 1)
        wake();
}

void PppNode::onLcpPacketReady(const std::string &frame)
{
    // LCP, IPCP, PAP and EAP frames pass false, which exempts them from the queue bound.
    addOutData(frame, false);
}

void PppNode::onIpcpPacketReady(const std::string &frame)
{
    addOutData(frame, false);
}

void PppNode::onPapPacketReady(const std::string &frame)
{
    addOutData(frame, false);
}

void PppNode::onEapPacketReady(const std::string &frame)
{
    addOutData(frame, false);
}

void PppNode::onOutgoingPacketReady(const std::string &frame)
{
    // IP packets pass true: they may be dropped when the queue is full or the link is already
    // dead.
    addOutData(frame, true);
}

// --- received frames -------------------------------------------------------------

void PppNode::onPayload(const std::pair<PPP::Proto, bool> &header, const char *data, size_t len)
{
    // One snapshot decides the whole frame, even if another thread changes the phase meanwhile.
    const int phase = m_phase;
    if (phase == DeadPhase)
        return;
    const bool encrypted = header.second;
    switch (header.first) {
    // LCP is accepted in every phase but DeadPhase, encrypted or not, since it both sets up and
    // ends the link.
    case PPP::ProtoLcp:
        m_lcpReader->addDatagram(data, len);
        return;
    case PPP::ProtoPap:
        if (phase == AuthenticatePhase && m_papReader)
            m_papReader->addDatagram(data, len);
        return;
    case PPP::ProtoEap:
        // The reader is null unless the node was built for EAP, so an EAP frame on a PAP link is
        // dropped silently.
        if (phase == AuthenticatePhase && m_eapReader)
            m_eapReader->addDatagram(data, len);
        return;
    case PPP::ProtoIpcp:
        // Address negotiation counts only in NetworkPhase and only from encrypted frames; anything
        // else is dropped without a log line.
        if (phase == NetworkPhase && encrypted)
            m_ipcpReader->addDatagram(data, len);
        return;
    case PPP::ProtoIp:
        // Needs m_networkOpened as well, so packets that arrive while IPCP is still negotiating do
        // not reach the observer.
        if (phase == NetworkPhase && m_networkOpened && encrypted)
            m_observer->onIncomingIpPacket(data, len);
        return;
    default:
        return;
    }
}

void PppNode::onPayload(const PPP::VarmHeader &header, const char *data, size_t len)
{
    // Reduces the record header to protocol and encryption flag, so both framings share one
    // dispatcher.
    onPayload(std::make_pair(header.protocol, header.encrypted), data, len);
}

void PppNode::onReaderError(PPP::AsyncReaderError, size_t) {}

void PppNode::onReaderError(PPP::VarmStreamReaderError error, size_t)
{
    // Other record errors leave the link as it is.
    if (error != PPP::VarmStreamReaderError::NoSession)
        return;
    // The server still holds the session of the previous connection.
    Log::err("Too fast reconnection. Try again");
    terminate(false);
    m_observer->onDisconnecting(V3Proto::DisconnectedByServer);
}

// --- reports of the layers ---------------------------------------------------------

void PppNode::onLcpOpened()
{
    // EAP only changes the phase and waits for the peer's frames, whereas PAP starts the exchange
    // itself. The phase is set before either can get an answer, because onPayload() drops
    // authentication frames outside AuthenticatePhase.
    switch (m_authType) {
    case AuthTypeEap:
        Log::inf("PppNode: LCP is up, authenticating over EAP");
        m_phase = AuthenticatePhase;
        m_observer->onConnecting(PppNodeObserver::AuthenticatingStep);
        return;
    case AuthTypePap:
        Log::inf("PppNode: LCP is up, authenticating over PAP");
        m_phase = AuthenticatePhase;
        m_observer->onConnecting(PppNodeObserver::AuthenticatingStep);
        m_papNode->startAuthentication();
        return;
    case AuthTypeNone:
        if (m_startNetwork) {
            Log::inf("PppNode: LCP is up, start networking");
            // Must come before startConfigureIp(), as IPCP replies are dropped in any other phase.
            m_phase = NetworkPhase;
            m_ipcpNode.startConfigureIp();
        } else {
            Log::inf("PppNode: LCP is up, but no networking");
        }
        return;
    }
}

void PppNode::onAuthSuccess(const std::shared_ptr<V3Proto::Session> &session)
{
    if (m_phase != AuthenticatePhase) {
        Log::err("PppNode: authentication result outside the authentication phase, ignoring");
        return;
    }
    // The session goes to the record reader and the layers before onAuthSuccess() starts IPCP.
    // m_recordReader exists only when m_async is false, so this path requires record framing.
    m_recordReader->setSession(session);
    m_ipcpNode.setSession(session);
    m_ipNode.setSession(session);
    m_lcpNode.setSession(session);
    onAuthSuccess();
}

void PppNode::onAuthSuccess()
{
    V3_ASSERT_MSG(m_authType != AuthTypeNone, "auth (good) response without auth");
    // A failure already reported, or the link going down, ends the
    // authentication phase; a late success must not open the network.
    if (m_phase != AuthenticatePhase) {
        Log::err("PppNode: authentication result outside the authentication phase, ignoring");
        return;
    }
    Log::inf("PppNode: authenticated successfully");
    // Without networking the node stays in AuthenticatePhase after a success.
    if (m_startNetwork) {
        Log::inf("PppNode: start networking");
        m_phase = NetworkPhase;
        m_observer->onConnecting(PppNodeObserver::ConfiguringNetworkStep);
        m_ipcpNode.startConfigureIp();
    }
}

void PppNode::onAuthFailed()
{
    V3_ASSERT_MSG(m_authType != AuthTypeNone, "auth (bad) response without auth");
    Log::err("PppNode: authentication failed");
    // Leaving AuthenticatePhase before the report makes a success that arrives later be ignored.
    m_phase = TerminatePhase;
    m_observer->onDisconnecting(V3Proto::LoginFail);
    m_lcpNode.postDownEvent();
}

void PppNode::onAuthFailed(EapNodeObserver::Error error)
{
    V3_ASSERT_MSG(m_authType != AuthTypeNone, "auth (bad) response without auth");
    Log::err("PppNode: authentication failed");
    m_phase = TerminatePhase;
    m_observer->onDisconnecting(convertEapError(error));
    m_lcpNode.postDownEvent();
}

void PppNode::onNotify(EapNodeObserver::Error error)
{
    // A notification changes neither phase nor flags; the link carries on.
    Log::inf("PppNode: EAP layer notification with code %d", static_cast<int>(error));
    m_observer->onNotify(convertEapError(error));
}

V3Proto::IpConfig PppNode::makeIpConfig(uint32_t localAddress, uint32_t peerAddress, uint32_t primaryDns,
                                        uint32_t secondaryDns, const std::vector<V3Proto::Route> *tunnelNets,
                                        const std::vector<V3Proto::Route> *trustNets, int filterMode)
{
    V3Proto::IpConfig config;
    config.clientAddress = dotted(localAddress);
    config.serverAddress = dotted(peerAddress);
    for (uint32_t dns : {primaryDns, secondaryDns})
        if (dns != 0)
            config.dnsServers.push_back(dotted(dns));
    config.onlyProtectNet = false;
    // The lists are copied only when both are present; otherwise they stay empty and
    // onlyProtectNet stays false. Filter mode 0 turns onlyProtectNet on, and in other modes
    // non-empty trust nets are still passed on, with a log line.
    if (tunnelNets && trustNets) {
        config.tunnelNets = *tunnelNets;
        config.trustNets = *trustNets;
        if (filterMode == 0)
            config.onlyProtectNet = true;
        else if (!config.trustNets.empty())
            Log::inf("Warning: received unprotected nets when filter is off");
    }
    return config;
}

void PppNode::onIpcpOpened()
{
    V3_ASSERT_MSG(m_startNetwork, "IPCP opened without networking");
    Log::inf("PppNode: network is opened");
    // Set before onConnected(), so the observer can send packets as soon as it hears of the
    // connection.
    m_networkOpened = true;
    const bool eap = m_authType == AuthTypeEap;
    V3Proto::IpConfig config = makeIpConfig(
        m_ipcpNode.localAddress(), m_ipcpNode.peerAddress(), m_ipcpNode.primaryDns(), m_ipcpNode.secondaryDns(),
        eap ? &m_eapNode->protectedNetworks() : nullptr, eap ? &m_eapNode->filterNetworks() : nullptr,
        eap ? m_eapNode->filterMode() : 0);
    m_observer->onConnected(config, config.onlyProtectNet);
    m_lcpNode.startEcho();
}

void PppNode::onIpcpClosing()
{
    V3_ASSERT_MSG(m_startNetwork, "IPCP closing (1) without networking");
    Log::inf("PppNode: network is closing");
    // Only traffic stops here; the phase does not change until onIpcpClosed().
    m_networkOpened = false;
}

void PppNode::onIpcpClosed()
{
    V3_ASSERT_MSG(m_startNetwork, "IPCP closing (2) without networking");
    Log::inf("PppNode: IPCP is closing");
    int phase = m_phase;
    // A failed exchange reloads phase and a successful one leaves the old value in it. From
    // NetworkPhase (3) the atomic becomes 4 while phase keeps 3, so the failure is reported; if
    // another thread stored 4 first, the loop ends with 4 and nothing is reported.
    while (phase != TerminatePhase && !m_phase.compare_exchange_weak(phase, TerminatePhase)) {
    }
    if (phase != TerminatePhase && !m_disconnectByUser)
        m_observer->onDisconnecting(V3Proto::IpNegotiationFail);
    m_networkOpened = false;
}

void PppNode::onLcpClosing(CloseReason reason)
{
    Log::inf("PppNode: LCP is going down");
    if (m_authType == AuthTypeEap) {
        Log::inf("PppNode: LCP deny user select action");
        V3_ASSERT_MSG(m_eapNode != nullptr, "m_eapNode is NULL");
        m_eapNode->setDead();
    }
    // The old phase is kept because IPCP gets its down event only if the network phase was
    // running. After disconnect() it is already TerminatePhase, and disconnect() has stopped
    // IPCP's timer itself. An onIpcpClosed() that follows sees TerminatePhase and adds no second
    // error.
    const int previous = m_phase.exchange(TerminatePhase);
    m_networkOpened = false;
    if (!m_disconnectByUser)
        m_observer->onDisconnecting(convertLcpClosingReason(reason));
    if (m_startNetwork && previous == NetworkPhase)
        m_ipcpNode.downEvent();
}

void PppNode::onLcpClosed(CloseReason reason)
{
    m_networkOpened = false;
    m_phase = DeadPhase;
    // onLcpClosing() reports under the same condition, so the observer may hear onDisconnecting()
    // twice for one link.
    if (!m_disconnectByUser)
        m_observer->onDisconnecting(convertLcpClosingReason(reason));
    // Comes last, after the observer has its reason, because the exit flag is what permits
    // finalize().
    setExit(true);
}

void PppNode::simulateLinkDown()
{
    linkDown();
}

// --- error conversions -----------------------------------------------------------

V3Proto::Error PppNode::convertLcpClosingReason(LcpNodeObserver::CloseReason reason)
{
    // There is no default case; a value outside the enumeration falls through to the assertion,
    // which ends the process.
    switch (reason) {
    case LcpNodeObserver::CloseNone: return V3Proto::UnknownError;
    case LcpNodeObserver::ClosePeerRequest: return V3Proto::DisconnectedByServer;
    case LcpNodeObserver::CloseNoResponse: return V3Proto::ServerNotResponding;
    case LcpNodeObserver::CloseInactivity: return V3Proto::InactivityTimeout;
    }
    V3_ASSERT_MSG(false, "unknown LCP closing reason %d", static_cast<int>(reason));
    return V3Proto::UnknownError;
}

// The EAP error's number is the index into the table, so entries must stay in the order of
// EapNodeObserver::Error: 9 gives MultipleConnectionsNotAllowed and 17 gives the bare value 34.
V3Proto::Error PppNode::convertEapError(EapNodeObserver::Error error)
{
    // Values 34 and 35 have no name in V3Proto::Error.
    static const int table[] = {
        V3Proto::UnknownError,                  // 0
        V3Proto::ServerNotResponding,           // 1
        V3Proto::InternalFatalError,            // 2
        V3Proto::UserAccessDeniedByTime,        // 3
        V3Proto::UserBlocked,                   // 4
        V3Proto::InvalidServerCert,             // 5
        V3Proto::UnknownClient,                 // 6
        V3Proto::ServerBlocked,                 // 7
        V3Proto::UnknownError,                  // 8: never raised
        V3Proto::MultipleConnectionsNotAllowed, // 9
        V3Proto::TooManyConnections,            // 10
        V3Proto::TcpConnectionsNotAllowed,      // 11
        V3Proto::VerifyServerCertChain,         // 12
        V3Proto::CheckValidationValue,          // 13
        V3Proto::RootCertNotFound,              // 14
        V3Proto::ClientCertExpired,             // 15
        V3Proto::ClientCertRevoked,             // 16
        34,                                     // 17
        35,                                     // 18
    };
    const int value = static_cast<int>(error);
    // The table has 19 entries, so -1 or 19 becomes UnknownError here instead of reading outside
    // it.
    if (value < 0 || value >= static_cast<int>(sizeof table / sizeof table[0]))
        return V3Proto::UnknownError;
    return static_cast<V3Proto::Error>(table[value]);
}
