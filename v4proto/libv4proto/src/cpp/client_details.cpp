/*
 * Runs one connection's session on a thread of its own, which serves an io_context. Each connect
 * attempt gets a new number, tunnel and connector; their callbacks carry that number, so a late
 * event of an old attempt can be told apart and dropped. Failures are queued to the session
 * thread, where terminate closes the attempt and either leaves the session waiting for a reconnect
 * or ends it. A periodic timer starts the waiting reconnect and watches for inactivity. The
 * credential provider, the traffic counters and the count of reconnects left outlive an attempt.
 */
#include "client_details.h"

#include "logger.h"
#include "platform/linux/platform.h"

#include <boost/asio/post.hpp>

#include <cassert>
#include <chrono>

namespace v4proto {

using connection::fsm;

namespace {

// What a credential provider's refusal of the key material ends the session
// with; any result not listed is an internal fatal error.
struct ProviderResult {
    int first, last; // results first..last
    Errors error;
};
// The first row whose range holds the result wins: result 4 lies in 2..6 and gives
// ClientCertExpired, while 13 matches no row and falls back to InternalFatalError.
const ProviderResult providerResults[] = {
    {1, 1, CrlOrRootFileParseFail}, {2, 6, ClientCertExpired},  {7, 7, InternalFatalError},
    {8, 8, DecryptFail},            {9, 9, UpdateSeedFail},     {10, 10, RootCertNotFound},
    {11, 11, UserCertificateRevoke}, {12, 12, RootCertificateRevoke},
};

Errors errorOfProviderResult(int result)
{
    for (const ProviderResult &r : providerResults)
        if (result >= r.first && result <= r.last)
            return r.error;
    return InternalFatalError;
}

// Errors after which the session may try again; all others are final.
bool allowsReconnect(Errors e)
{
    // InactivityTimeout and the errors of the provider table above fall to the default, so not
    // even persistentConnect retries them. A new error code is final until it is listed here.
    switch (e) {
    case ServerUnreach:
    case PortUnreach:
    case ServerTimeout:
    case DisconnectedByServer:
    case ServerNotResponding:
    case InternalNonfatalError:
    case Unknow:
        return true;
    default:
        return false;
    }
}

bool isIpv4(const unsigned char *p, size_t n)
{
    return isIpPacketValidPlatform(reinterpret_cast<const char *>(p), n, nullptr);
}

int64_t realtimeNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::shared_ptr<connection::connector> makeWssConnector(const ConnectionParams &params, bool certMode,
                                                       const V4SecContainer &login, const V4SecContainer &password,
                                                       const connection::ConnectorTimings &timings)
{
    if (certMode)
        return connection::connector::createWssConnectror(params, timings);
    return connection::connector::createWssConnectror(params, login, password, timings);
}

// Session threads whose client was dropped on the thread itself, from a
// host callback: nobody is left to join them there. They are joined here,
// each once it has finished (on a later drop), and the rest at process exit,
// so no thread of the library is still running its last steps (logging,
// freeing the driver, OpenSSL's thread clean-up) while exit tears down what
// those steps use. Constructed with the first client, so it is destroyed
// before the logger and the crypto library it outlives.
class DroppedSessionThreads {
public:
    DroppedSessionThreads() = default;
    DroppedSessionThreads(const DroppedSessionThreads &) = delete;
    DroppedSessionThreads &operator=(const DroppedSessionThreads &) = delete;

    // Takes over a thread that cannot be joined where its client was dropped. Threads that have
    // finished meanwhile are moved out under the lock and joined after it is released, so other
    // callers do not wait for the joins.
    void adopt(std::thread thread, std::shared_ptr<std::atomic<bool>> finished)
    {
        std::vector<Entry> done;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto it = m_threads.begin(); it != m_threads.end();) {
                // A session thread sets this flag as its last step, so one that is adopting itself
                // cannot find its own entry finished and try to join itself.
                if (it->finished->load()) {
                    done.push_back(std::move(*it));
                    it = m_threads.erase(it);
                } else {
                    ++it;
                }
            }
            m_threads.push_back(Entry{std::move(thread), std::move(finished)});
        }
        // Past their last step already: these joins do not wait on anything.
        for (Entry &e : done)
            e.thread.join();
    }

    ~DroppedSessionThreads()
    {
        // The entries are moved out first so that the mutex is not held while joining, which can
        // take as long as a session thread still needs.
        std::vector<Entry> threads;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            threads.swap(m_threads);
        }
        for (Entry &e : threads) {
            // A thread cannot join itself, and destroying a std::thread that is still joinable
            // calls std::terminate; so each entry is either detached or joined.
            if (e.thread.get_id() == std::this_thread::get_id())
                e.thread.detach(); // the host exits from a session thread
            else
                e.thread.join();
        }
    }

private:
    struct Entry {
        std::thread thread;
        // Shared with the thread and kept outside the driver, because the driver is freed before
        // the thread sets the flag.
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::mutex m_mutex;
    std::vector<Entry> m_threads;
};

DroppedSessionThreads &droppedSessionThreads()
{
    static DroppedSessionThreads threads;
    return threads;
}

} // namespace

// Both public constructors end up here. Nothing runs yet: the thread and the timer wait begin in
// startConnect, so members can still be filled in without a lock.
client::details::details(const ConnectionParams &params, std::vector<char> userCert,
                         const std::vector<char> &rootCerts, const std::vector<char> &crls,
                         std::shared_ptr<TunnelFactory> tunnelFactory, bool certMode, SessionTimings timings)
    : m_params(params), m_userCert(std::move(userCert)), m_rootCerts(rootCerts), m_crls(crls), m_timer(m_ioContext),
      m_reconnectsLeft(params.reconnectCount), m_tunnelFactory(std::move(tunnelFactory)), m_certMode(certMode),
      m_timings(std::move(timings))
{
    assert(m_tunnelFactory != nullptr && "tunnelFactory != nullptr");
    // The caller may supply its own clock and connector maker; those left empty get the real ones
    // here, so later code calls them without a check.
    if (!m_timings.clockNs)
        m_timings.clockNs = realtimeNs;
    if (!m_timings.makeConnector)
        m_timings.makeConnector = makeWssConnector;
    // The first tick is measured from construction. If startConnect comes later than one tick, the
    // first wait completes at once.
    m_timer.expires_after(m_timings.tick);
    stamp();
    logger()->debug("v4proto_impl {}", m_params.toString());
    // The result is not needed: the call makes sure the list is constructed now and not at the
    // first drop.
    droppedSessionThreads();
}

client::details::details(const ConnectionParams &params, const std::vector<char> &userCert,
                         const std::vector<char> &rootCerts, const std::vector<char> &crls,
                         std::shared_ptr<TunnelFactory> tunnelFactory, SessionTimings timings)
    : details(params, userCert, rootCerts, crls, std::move(tunnelFactory), true, std::move(timings))
{
}

client::details::details(const ConnectionParams &params, const std::vector<char> &rootCerts,
                         const std::vector<char> &crls, const V4SecContainer &login,
                         const V4SecContainer &password, std::shared_ptr<TunnelFactory> tunnelFactory,
                         SessionTimings timings)
    : details(params, {}, rootCerts, crls, std::move(tunnelFactory), false, std::move(timings))
{
    // The shared constructor does not take the credentials, so they are copied afterwards;
    // doConnect, their first reader, cannot run before startConnect.
    m_login = login;
    m_password = password;
}

// Frees the driver in a way that suits the calling thread. Elsewhere a plain delete joins the
// session thread, but on the session thread itself that would be a self-join, so there the freeing
// is put off until the loop has ended. The loop is not stopped here; endSession does that.
void client::details::release(details *d)
{
    if (d->m_sessionThreadId.load() == std::this_thread::get_id()) {
        // The thread frees the driver once its loop has ended; it is joined
        // by the list of dropped session threads.
        d->m_freeAfterLoop = true;
        // A host callback can drop the client before startConnect has finished assigning m_thread.
        // Taking the mutex waits for that assignment, so a real thread is handed over and not an
        // empty one.
        std::lock_guard<std::mutex> assigned(d->m_threadMutex);
        droppedSessionThreads().adopt(std::move(d->m_thread), d->m_threadFinished);
    } else {
        delete d;
    }
}

client::details::~details()
{
    logger()->debug("v4proto_impl clear start");
    // Not joinable if the session was never started or the thread has gone to the dropped list.
    // Otherwise the join lasts until the loop is stopped, since the timer that keeps re-arming
    // itself holds the loop open.
    if (m_thread.joinable())
        m_thread.join();
    logger()->debug("v4proto_impl clear end");
}

int64_t client::details::nowNs() const { return m_timings.clockNs(); }

// Can be called from any thread. The work runs later on the session thread, one piece at a time,
// which is why code that runs there can use the attempt state without a lock.
void client::details::post(std::function<void()> work) { boost::asio::post(m_ioContext, std::move(work)); }

bool client::details::startConnect()
{
    bool expected = false;
    // The exchange lets exactly one of several simultaneous callers through.
    if (!m_started.compare_exchange_strong(expected, true)) {
        logger()->error("v4proto_impl startConnect, already started");
        return false;
    }
    // The timer wait and the first connect are queued before the thread exists, so run() finds
    // work and does not return at once.
    m_timer.async_wait([this](const boost::system::error_code &error) { restartTimer(error); });
    post([this] { doConnect(); });
    // Held until m_thread is assigned, because the new thread may already be in a host callback
    // that drops the client and needs m_thread.
    std::lock_guard<std::mutex> lock(m_threadMutex);
    m_thread = std::thread([this, finished = m_threadFinished] {
        // Set before the loop runs any handler, so release recognises this thread from the first
        // callback on.
        m_sessionThreadId = std::this_thread::get_id();
        logger()->info("v4proto loop start");
        m_ioContext.run();
        logger()->info("v4proto loop finished");
        {
            // Waits until startConnect has left its locked section; otherwise the delete below
            // could destroy the mutex while it is still held.
            std::lock_guard<std::mutex> assigned(m_threadMutex);
        }
        // From here on no member may be touched. The flag below is reachable only because the
        // lambda holds its own copy of the pointer.
        if (m_freeAfterLoop)
            delete this;
        finished->store(true);
    });
    return true;
}

bool client::details::startDisconnect()
{
    // Goes to terminate without an attempt number, unlike queueTerminate, so it also works while a
    // reconnect is waiting and the last attempt is already marked ended.
    post([this] { terminate(NoError); });
    return true;
}

bool client::details::setTunFd(int fd)
{
    if (!m_started) {
        logger()->error("v4proto_impl setTunFd before startConnect, dropped");
        return false;
    }
    post([this, fd] {
        // Read without m_currentMutex: only the session thread replaces m_tunnel, and this runs on
        // it. The true returned to the caller means the descriptor was queued, not that a tunnel
        // took it.
        if (!m_tunnel) {
            logger()->error("v4proto_impl setTunFd without a tunnel, dropped");
            return;
        }
        m_tunnel->setFd(fd);
    });
    return true;
}

// Works on the caller's thread and does not pass through the session thread's queue. A packet that
// fails the check is dropped without being counted.
void client::details::sendIpData(const std::vector<unsigned char> &packet)
{
    if (!isIpv4(packet.data(), packet.size())) {
        logger()->error("v4proto_impl sendIpData, wrong ip packet");
        return;
    }
    std::shared_ptr<connection::connector> connector;
    {
        // The copy keeps the connector alive during the send even if doConnect replaces it
        // meanwhile, and the lock is not held while sending.
        std::lock_guard<std::mutex> lock(m_currentMutex);
        connector = m_connector;
    }
    if (!connector) {
        logger()->error("v4proto_impl sendIpData before the first connect, dropped");
        return;
    }
    // Counted before the send, whose outcome is not looked at, so the figures mean packets handed
    // to the connector.
    m_sentBytes.fetch_add(packet.size(), std::memory_order_relaxed);
    m_sentPackets.fetch_add(1, std::memory_order_relaxed);
    stamp();
    connector->sendBinary(packet);
}

ConnectingStage client::details::getConnectingStage() { return m_fsm.getState(); }

// Each counter is read on its own, so while traffic flows the values need not belong to one
// instant. They are not reset by a new attempt and so cover the whole session.
void client::details::getSessionStat(SessionStat &stat)
{
    stat.sentPackets = m_sentPackets.load(std::memory_order_relaxed);
    stat.receivedPackets = m_receivedPackets.load(std::memory_order_relaxed);
    stat.droppedPackets = m_droppedPackets.load(std::memory_order_relaxed);
    stat.sentBytes = m_sentBytes.load(std::memory_order_relaxed);
    stat.receivedBytes = m_receivedBytes.load(std::memory_order_relaxed);
    stat.droppedBytes = m_droppedBytes.load(std::memory_order_relaxed);
}

std::shared_ptr<Tunnel> client::details::getTunnel()
{
    std::lock_guard<std::mutex> lock(m_currentMutex);
    return m_tunnel;
}

// Ends an attempt from any thread or from inside a callback. Because terminate is queued, the
// connector or tunnel reporting the failure can return before it is shut down.
void client::details::queueTerminate(uint64_t attempt, Errors e)
{
    post([this, attempt, e] {
        // Checked when the work runs, not when it is queued. An error of attempt 1 that runs after
        // attempt 2 began is ignored, and so is the second of two errors from the same attempt.
        if (attempt != m_attempt.load() || m_attemptEnded) {
            logger()->debug("v4proto_impl ignore {} of a connection already ended", errToStr(e));
            return;
        }
        terminate(e);
    });
}

bool client::details::doConnect()
{
    logger()->info("v4proto_impl doConnect");
    // Raised before anything else, so events still queued from the previous attempt no longer
    // match.
    const uint64_t attempt = ++m_attempt;
    m_attemptEnded = false;
    m_fsm.setOnStateConnectionChange([this](ConnectingStage n, ConnectingStage o) { onStageChanged(n, o); });
    m_fsm.onEvent(connection::doConnect);

    // Both objects are made before the lock is taken, so host code in the factory can call
    // getTunnel without a deadlock.
    std::shared_ptr<Tunnel> tunnel = m_tunnelFactory->create();
    std::shared_ptr<connection::connector> connector =
        m_timings.makeConnector(m_params, m_certMode, m_login, m_password, m_timings.connector);
    {
        std::lock_guard<std::mutex> lock(m_currentMutex);
        m_tunnel = tunnel;
        m_connector = connector;
    }
    // InternalFatalError is final, so a missing object ends the session; terminate checks both
    // pointers and closes the one that exists.
    if (!tunnel || !connector) {
        logger()->error("v4proto_impl doConnect, no {}", tunnel ? "connector" : "tunnel");
        terminate(InternalFatalError);
        return false;
    }
    tunnel->onError = [this, attempt](Errors e, std::string text) {
        logger()->error("v4proto_impl onTunnelError {} : {} ", errToStr(e), text);
        queueTerminate(attempt, e);
    };
    // The tunnel delivers packets only between up and down, and down comes
    // before the next attempt replaces the connector.
    tunnel->onData = [this, c = connector.get()](const unsigned char *p, size_t n) {
        // Comes before the check, so even a refused packet counts as activity. Such a packet
        // changes no counter.
        stamp();
        if (!m_ipConfig.validateIpPacket(reinterpret_cast<const char *>(p), n))
            return;
        m_sentBytes.fetch_add(n, std::memory_order_relaxed);
        m_sentPackets.fetch_add(1, std::memory_order_relaxed);
        c->sendBinary(p, n);
    };

    int result = 0;
    // The provider is made on the first connect and kept, so a reconnect does not ask the host for
    // its key material again and result stays 0.
    if (!m_credProvider) {
        if (m_certMode) {
            std::shared_ptr<CryptoBundle_t> bundle = getCryptoBundle ? getCryptoBundle() : nullptr;
            if (!bundle || bundle->keyContainer.empty()) {
                logger()->error("v4proto_impl doConnect getCryptoBundle retutn null");
                queueTerminate(attempt, InternalFatalError);
                return false;
            }
            m_credProvider = crypto::credProvider::createTwoSide(bundle->keyContainer, m_userCert, m_rootCerts,
                                                                 m_crls, m_params.needCrl);
            m_credProvider->setOnUpdateCryptoContainer([this](const std::vector<char> &bytes) {
                // Nobody to store the container: let the renewal pass, as the
                // provider does without an owner.
                if (!onUpdateCryptoContainer)
                    return true;
                if (onUpdateCryptoContainer(bytes))
                    return true;
                logger()->info("v4proto_impl onUpdateCryptoContainer fail");
                // Reads the current attempt number instead of capturing one, because the provider
                // outlives the attempt that created it.
                queueTerminate(m_attempt.load(), UpdateSeedFail);
                return false;
            });
            // The update callback is installed first, so that it is in place should extract
            // already need it.
            result = m_credProvider->extract(bundle);
            // Called as soon as extract returns, whatever its result, and only in certificate
            // mode.
            if (onWipe)
                onWipe();
        } else {
            std::shared_ptr<CryptoBundle_t> bundle = getSeedOnly ? getSeedOnly() : nullptr;
            if (!bundle) {
                logger()->error("v4proto_impl doConnect getSeedOnly retutn null");
                terminate(InternalFatalError);
                return false;
            }
            m_credProvider = crypto::credProvider::createOneSide(m_rootCerts, m_crls, m_params.needCrl);
            m_credProvider->setOnUpdateSeed([this](const V4SecContainer &seed) {
                if (!onUpdateSeed)
                    return true;
                if (onUpdateSeed(seed))
                    return true;
                logger()->info("v4proto_impl onUpdateSeed fail");
                queueTerminate(m_attempt.load(), UpdateSeedFail);
                return false;
            });
            result = m_credProvider->extract(bundle);
        }
    }

    m_credProvider->setOnRandomFail([this](Errors e) {
        logger()->info("v4proto_impl onRandomFail");
        queueTerminate(m_attempt.load(), e);
    });
    // The callbacks must be in place before startConnect below, or early events of the connection
    // would find no receiver.
    wireConnector(attempt);

    // None of the errors a refusal maps to allows a reconnect, so a provider that failed to
    // extract is not used for another attempt.
    if (result != 0) {
        terminate(errorOfProviderResult(result));
        return false;
    }
    const int started = connector->startConnect(m_credProvider);
    if (started == 0)
        return true;
    // The code is cast only when it lies above NoError and no higher than Unknow; anything else
    // becomes InternalFatalError, which is final.
    terminate(started > NoError && started <= Unknow ? static_cast<Errors>(started) : InternalFatalError);
    return false;
}

void client::details::wireConnector(uint64_t attempt)
{
    connection::connector &c = *m_connector;
    // Bound to this attempt's tunnel, so received packets do not go through m_tunnel, which the
    // next attempt replaces.
    Tunnel *tunnel = m_tunnel.get();
    c.onSocketCreated = [this, attempt](int fd, const std::string &address) {
        logger()->info("v4proto_impl onSocketCreated FD = {} serverIp {}", fd, address);
        // The protect call is queued and rechecks the attempt, since the connection may have ended
        // meanwhile. The host's own callback below runs at once, so it can come before protect.
        post([this, attempt, fd, address] {
            if (attempt == m_attempt.load() && !m_attemptEnded)
                m_tunnel->protect(fd, address);
        });
        if (onSocketCreated)
            onSocketCreated(fd, address);
    };
    c.onSocketConnected = [this](int fd) {
        logger()->info("v4proto_impl onSocketConnected FD = {}", fd);
        m_fsm.onEvent(connection::SocketConnected);
    };
    c.onStartVerifyServer = [this](crypto::x509Cert &cert, bool needApprove) {
        return startVerify(cert, needApprove);
    };
    c.onFinishVerifyServer = [this](crypto::x509Cert &cert) { return finishVerify(cert); };
    c.onConnected = [this] {
        logger()->info("v4proto_impl onConnected");
        m_fsm.onEvent(connection::WebsocketOpen);
        // An opened websocket restores the full allowance, so reconnectCount limits failures in a
        // row and not failures over the whole session.
        m_reconnectsLeft = m_params.reconnectCount;
    };
    c.onTextData = [this, attempt](const std::string &text) { onTextData(attempt, text); };
    c.onBinaryData = [this, attempt, tunnel](const uint8_t *p, size_t n) {
        stamp();
        if (!isIpv4(p, n)) {
            logger()->error("v4proto_impl onBinaryData,  wrong ip packet");
            // The dropped counters grow only here, for packets that fail the check. One the tunnel
            // refuses to write is counted neither as dropped nor as received.
            m_droppedBytes.fetch_add(n, std::memory_order_relaxed);
            m_droppedPackets.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        const int r = tunnel->write(reinterpret_cast<const char *>(p), n);
        if (r < 0) {
            logger()->error("v4proto_impl writeData to tunnel ret {}", r);
            // This error allows a reconnect, so a failed write costs the attempt but not
            // necessarily the session.
            queueTerminate(attempt, InternalNonfatalError);
            return;
        }
        if (onIpPacket)
            onIpPacket(std::vector<unsigned char>(p, p + n));
        m_receivedBytes.fetch_add(n, std::memory_order_relaxed);
        m_receivedPackets.fetch_add(1, std::memory_order_relaxed);
    };
    c.onDisconnecting = [this, attempt](Errors e) {
        logger()->debug("v4proto_impl onDisconnecting {}", static_cast<int>(e));
        queueTerminate(attempt, e);
    };
    c.onServerUnavaible = [this](const std::vector<std::string> &servers) {
        if (onServerUnavaible)
            onServerUnavaible(servers);
    };
    c.onHeartbeat = [this](long roundTripNs) {
        if (onHeartbeat)
            onHeartbeat(static_cast<unsigned long>(roundTripNs));
    };
    c.onHeartbeatLost = [this] {
        if (onHeartbeatLost)
            onHeartbeatLost();
    };
}

void client::details::onStageChanged(ConnectingStage newStage, ConnectingStage oldStage)
{
    logger()->info(" {} => {}", connection::StateToStr(oldStage), connection::StateToStr(newStage));
    switch (newStage) {
    case Initial:
    case Connecting:
    case VerifyServer:
    case WebsocketConnected:
    case ConfiguringNetwork:
        if (onConnecting)
            onConnecting(newStage);
        break;
    case VpnConnectionUp:
        if (onVpnConnectionUp)
            onVpnConnectionUp();
        break;
    case Reconnecting:
        // The waiting time in doReconnect is measured from here. The host hears of the reconnect
        // from terminate, which knows the error.
        m_reconnectingSince = nowNs();
        break;
    case Idle:
        if (onIdle)
            onIdle();
        break;
    case Disconnecting:
        break;
    }
}

bool client::details::startVerify(crypto::x509Cert &cert, bool needApprove)
{
    logger()->debug("v4proto_impl onStartVerifyServer need_approve {}", needApprove);
    // Overwritten for each certificate, so finishVerify sees the value of the last one checked.
    m_lastNeedApprove = needApprove;
    // The event is raised for the first certificate only; further ones of the same chain find the
    // stage already reached.
    if (m_fsm.getState() != VerifyServer) {
        m_fsm.onEvent(connection::VerifyServerChain);
        logger()->info("v4proto_impl TODO show server certs");
    }
    if (!needApprove)
        return true;
    // Every certificate that TLS could not verify needs the host's approval,
    // not only the first one of the chain.
    if (!onServerVerify) {
        logger()->warn("v4proto_impl verify callback not set");
        return false;
    }
    return onServerVerify(cert.getDer());
}

bool client::details::finishVerify(crypto::x509Cert &cert)
{
    logger()->debug("v4proto_impl onFinishVerifyServer");
    m_fsm.onEvent(connection::VerifyServerChain);
    // With a callback the host's answer decides. Without one the server is accepted only if the
    // last certificate passed to startVerify needed no approval.
    if (!onServerVerified) {
        if (m_lastNeedApprove) {
            logger()->warn("v4proto_impl verified callback not set; a certificate that needed approval is rejected");
            return false;
        }
        logger()->debug("v4proto_impl verified callback is not set; consider a result of its call as successful");
        return true;
    }
    return onServerVerified(cert.getDer());
}

void client::details::onTextData(uint64_t attempt, const std::string &text)
{
    if (attempt != m_attempt.load()) {
        logger()->error("v4proto_impl onTextData of a connection already ended, ignored");
        return;
    }
    const ConnectingStage stage = m_fsm.getState();
    // The configuration is taken only in this stage. Text at any other time ends the attempt with
    // an error that allows a reconnect, while a configuration that cannot be parsed, below, is
    // final.
    if (stage != WebsocketConnected) {
        logger()->error("v4proto_impl onTextData ignore proccessing in state {}", connection::StateToStr(stage));
        logger()->error("v4proto_impl onData {}\n{}", text.size(), text);
        queueTerminate(attempt, InternalNonfatalError);
        return;
    }
    logger()->debug("v4proto_impl onTextData size {}\n{} ", text.size(), text);
    m_fsm.onEvent(connection::ReciveTextData);
    if (!m_ipConfig.fromJsonString(text)) {
        queueTerminate(attempt, InternalFatalError);
        return;
    }
    m_ipConfig.setAllowedDomains({m_params.serverIp, m_params.proxyIp});
    m_fsm.onEvent(connection::ConfiguringNetworkComplite);
    if (onConnected)
        onConnected(m_ipConfig);
    // Queued so that the host's open and up do not run inside the connector's callback.
    // onConnected therefore does not mean that the tunnel is up.
    post([this, attempt] { tunnelStep(attempt); });
    m_connector->startHeartbeat();
    stamp();
}

void client::details::tunnelStep(uint64_t attempt)
{
    // Without this check a tunnel could be opened after terminate had already called down for the
    // attempt, and nothing would close it until the session's next step.
    if (attempt != m_attempt.load() || m_attemptEnded)
        return;
    // A failure of open or up is final even with persistentConnect. Nothing is undone here,
    // because terminate calls down, which covers a tunnel that was opened but not brought up.
    if (!m_tunnel->open()) {
        logger()->error("v4proto_impl m_tunnel open fail");
        terminate(InternalFatalError);
        return;
    }
    if (!m_tunnel->up(m_ipConfig, std::string())) {
        logger()->error("v4proto_impl m_tunnel up fail");
        terminate(InternalFatalError);
        return;
    }
    if (onVpnConnectionUp)
        onVpnConnectionUp();
}

// The one place where an attempt is closed and its sequel chosen. It runs on the session thread,
// either directly from a step there or through queued work.
void client::details::terminate(Errors e)
{
    const ConnectingStage stage = m_fsm.getState();
    // Stops a second call from closing the connection and reporting its end again while the first
    // is under way.
    if (stage == Disconnecting) {
        logger()->info("terminate in progress, state {} ", connection::StateToStr(stage));
        return;
    }
    logger()->info("terminate err code : {} desc: {} ", static_cast<int>(e), errToStr(e));
    m_fsm.onEvent(connection::DoDisconnect);
    // A disconnect while a reconnect waits finds this attempt ended already.
    if (!m_attemptEnded) {
        m_attemptEnded = true;
        if (m_connector)
            m_connector->doDisconnect();
        if (m_tunnel)
            m_tunnel->down();
    }

    bool reconnect;
    // NoError, the host's own disconnect, never reconnects. With persistentConnect a retryable
    // error reconnects without using up the allowance; otherwise each retry takes one from it.
    if (e == NoError)
        reconnect = false;
    else if (m_params.persistentConnect && allowsReconnect(e))
        reconnect = true;
    else if (m_reconnectsLeft <= 0 || !allowsReconnect(e))
        reconnect = false;
    else {
        // With reconnectCount 2 and no attempt succeeding, the first failure leaves 1, the second
        // leaves 0, and the third ends the session: three attempts in all.
        --m_reconnectsLeft;
        reconnect = true;
    }

    if (reconnect) {
        logger()->info("v4proto_impl start reconnect");
        if (onReconnecting)
            onReconnecting(e);
        // Nothing is connected here; the session now waits for a timer tick to find it in the
        // Reconnecting stage.
        m_fsm.onEvent(connection::DoReconnecting);
        return;
    }
    endSession(e);
}

void client::details::endSession(Errors e)
{
    // The host may drop its last client inside this callback. It runs on the session thread, so
    // release only marks the driver for freeing after the loop, and the lines below can still use
    // members.
    if (onDisconnected)
        onDisconnected(e);
    m_fsm.onEvent(connection::DisconnectComplite);
    // Lets run() return after the current handler. Work still queued is not run, and the thread
    // goes on to its last steps.
    m_ioContext.stop();
}

void client::details::restartTimer(const boost::system::error_code &error)
{
    // A cancelled or failed wait is not renewed, so the ticks end here.
    if (error)
        return;
    // From the previous expiry, so the ticks do not drift.
    m_timer.expires_at(m_timer.expiry() + m_timings.tick);
    m_timer.async_wait([this](const boost::system::error_code &e) { restartTimer(e); });
    doReconnect();
}

void client::details::doReconnect()
{
    const ConnectingStage stage = m_fsm.getState();
    if (stage == Reconnecting) {
        const int64_t waited = (nowNs() - m_reconnectingSince) / 1000000000;
        logger()->debug("v4proto_impl doReconnect, wait sec  {}", waited);
        bool available = true;
        if (onNetworkAvailable) {
            // Asked on every tick of the wait, even before the delay is over.
            available = onNetworkAvailable();
            logger()->debug("v4proto_impl doReconnect, onNetworkAvailable {}", available);
        } else {
            logger()->debug("v4proto_impl doReconnect, onNetworkAvailable not set");
        }
        // Whole seconds, compared strictly: with a delay of 5, a wait of 5.9 s counts as 5 and is
        // too short, so the connect starts on the first tick at 6 s or later.
        if (waited > m_params.reconnectDelaySec && available) {
            m_fsm.reset();
            post([this] { doConnect(); });
        }
    } else if (stage == VpnConnectionUp && m_params.inactiveTimeoutSec >= 1) {
        // The last packet first: one stamped after `now` was read is no
        // inactivity.
        const uint64_t last = m_lastActivity.load(std::memory_order_relaxed);
        const uint64_t now = nowSec();
        // The first test keeps the unsigned subtraction from wrapping when last is the later of
        // the two. With a timeout of 60 and last at 100, 160 is still in time and 161 is not.
        // InactivityTimeout is final, so the session then ends.
        if (now > last && now - last > static_cast<uint64_t>(m_params.inactiveTimeoutSec)) {
            logger()->debug("v4proto_impl last tun access  {} sec, now {} sec", last, now);
            queueTerminate(m_attempt.load(), InactivityTimeout);
        }
    }
}

} // namespace v4proto
