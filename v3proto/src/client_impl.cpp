/*
 * Runs connection attempts one after another and keeps the status the caller sees. connect stores
 * its arguments and starts the connector, whose callbacks move the status on; onDisconnected then
 * either reports idle or, when tryAgain allows it, arms the reconnect timer, whose onTimer starts
 * the next attempt from the stored arguments. m_statusLock guards m_status, and the status monitor
 * is called only after the lock is released, so a monitor can ask for the status from its
 * callback. A second timer ends a connection that carries no packets for too long.
 */
#include "client_impl.h"

#include "log_impl.h"
#include "v3_assert.h"

#include <arpa/inet.h>

namespace V3Proto {

namespace {

// The network of prefix m that holds the top m-1 bits of a and the inverse
// of its bit m.
uint32_t exclusiveNet(uint32_t a, int m)
{
    V3_ASSERT_MSG(m >= 1 && m <= 32, "bit overflow");
    // m = 1 keeps no bits and needs its own case, because shifting a 32-bit value by 32 is
    // undefined.
    const uint32_t top = m == 1 ? 0 : ~uint32_t(0) << (33 - m);
    const uint32_t onlyInvBit = ~a & (uint32_t(1) << (32 - m));
    return (a & top) | onlyInvBit;
}

} // namespace

// The connector gets this object as both its monitor and its receiver of packets. It is built
// before the timers, the status and the locks, so it must not call back until an attempt is
// started.
ClientImpl::ClientImpl(ICredProvider &credProvider, IStatusMonitor &statusMonitor, IDataMonitor *dataMonitor,
                       int serverId, ClientTiming timing)
    : m_statusMonitor(statusMonitor), m_dataMonitor(dataMonitor), vpnServerId(serverId),
      m_connector(new Connector(credProvider, *this, *this, timing.connector)),
      m_reconnectTimer(this, 0, timing.slice), m_deadLineTimer(this, false, timing.slice)
{
}

ClientImpl::~ClientImpl()
{
    {
        // Held only for the check: the deadline timer's callback takes this lock too, so it must
        // be free while the timers are stopped.
        std::lock_guard<std::mutex> lock(m_statusLock);
        V3_ASSERT_MSG(m_status == StatusIdle, "destroying when not idle");
    }
    // Both timers go before the connector, because their callbacks use it.
    m_deadLineTimer.stop();
    m_reconnectTimer.stop();
    delete m_connector;
}

void ClientImpl::connect(const ConnectionParams &params, ClientId clientId, const std::string &userCert,
                         const std::string &rootCerts, const std::string &crls, int inactivity, int count, int delay,
                         bool persistent, bool ignoreBoot)
{
    Log::inf("ClientImpl::connect");
    {
        std::lock_guard<std::mutex> lock(m_statusLock);
        V3_ASSERT_MSG(m_status == StatusIdle, "connect when not idle");
        if (vpnServerId == 0) {
            // Kept as members because each reconnection starts again from them, long after the
            // caller's references may be gone.
            m_params = params;
            m_clientId = clientId;
            m_userCert = userCert;
            m_rootCerts = rootCerts;
            m_crls = crls;
            inactivityTimeout = inactivity;
            reconnectCount = count;
            reconnectDelay = delay;
            persistentReconnect = persistent;
            ignoreTrustedBoot = ignoreBoot;
            m_reconnectAttempts = 0;
            m_status = StatusConnecting;
            m_disconnectByUser = false;
            m_lastError = UnknownError;
            // Called with the lock held and the status already Connecting, so an onConnected or
            // onDisconnected that comes at once waits until this setup is complete.
            doConnect();
            return;
        }
    }
    // No local VPN server exists on this platform.
    Log::err("ClientImpl: VPN-server mode (id %d) is not available on this platform", vpnServerId);
    // The status never left idle here; the caller still gets the same pair of reports as after an
    // attempt that failed for good.
    m_statusMonitor.onDisconnected(InternalFatalError);
    m_statusMonitor.onIdle();
}

// Comes from connect with the status lock held and from the reconnect timer without it, so it must
// not take that lock itself.
void ClientImpl::doConnect()
{
    Log::inf("ClientImpl::doConnect");
    if (m_networkAvailable) {
        m_lastError = UnknownError;
        Log::err("Network is up, calling normal m_connector->start.");
        m_connector->start(m_params, m_clientId, m_userCert, m_rootCerts, m_crls, ignoreTrustedBoot);
    } else {
        // Set beforehand, this error stays: onDisconnecting replaces only UnknownError. tryAgain
        // does not count it as final, so a start without network can be followed by another try.
        m_lastError = ServerUnreach;
        Log::inf("No network, calling m_connector->fakeStart.");
        m_connector->fakeStart(m_params, m_clientId, m_userCert, m_rootCerts, m_crls, ignoreTrustedBoot);
    }
}

Status ClientImpl::getStatus() const
{
    std::lock_guard<std::mutex> lock(m_statusLock);
    return m_status;
}

const SessionStat &ClientImpl::getSessionStat() const
{
    std::lock_guard<std::mutex> lock(m_statLock);
    m_stat = m_connector->sessionStat();
    return m_stat;
}

void ClientImpl::onSocketCreated(int fd)
{
    Log::inf("ClientImpl::onSocketCreated");
    m_statusMonitor.onSocketCreated(fd);
}

void ClientImpl::onConnecting(ConnectingStage stage)
{
    Log::inf("ClientImpl::onConnecting");
    m_statusMonitor.onConnecting(stage);
}

// The error is only stored here; onDisconnected uses it later to decide on a retry and to tell the
// caller the reason.
void ClientImpl::onDisconnecting(Error error)
{
    Log::inf("ClientImpl::onDisconnecting(%d), reason = %s", static_cast<int>(error), enumToString(error));
    // The first error of an attempt wins.
    Error unknown = UnknownError;
    m_lastError.compare_exchange_strong(unknown, error);
}

void ClientImpl::onNotify(Error error)
{
    Log::inf("ClientImpl::onNotify(%d), reason = %s", static_cast<int>(error), enumToString(error));
    m_statusMonitor.onNotify(error);
}

void ClientImpl::setDisconnectByUser(bool value) { m_disconnectByUser = value; }

void ClientImpl::onConnected(const IpConfig &config)
{
    Log::inf("ClientImpl::onConnected");
    {
        std::lock_guard<std::mutex> lock(m_statusLock);
        m_status = StatusConnected;
        // A success clears the count, so reconnectCount limits the failures in a row, not those
        // over the whole session.
        m_reconnectAttempts = 0;
        if (inactivityTimeout > 0) {
            Log::inf("ClientImpl: start deadline timer, period %d", inactivityTimeout.load());
            m_deadLineTimer.start(inactivityTimeout);
        }
    }
    m_statusMonitor.onConnected(config);
}

bool ClientImpl::sendData(const char *data, size_t len)
{
    // Packets in both directions push the deadline back; a timeout of zero or less means there is
    // no deadline.
    if (inactivityTimeout > 0)
        m_deadLineTimer.restart();
    return m_connector->sendData(data, len);
}

void ClientImpl::onData(const char *data, size_t len)
{
    if (inactivityTimeout > 0)
        m_deadLineTimer.restart();
    {
        // Held only for the check, so the data monitor runs without the lock.
        std::lock_guard<std::mutex> lock(m_statusLock);
        if (m_status != StatusConnected) {
            Log::err("ClientImpl: incoming data when not connected, ignoring");
            return;
        }
    }
    if (m_dataMonitor)
        m_dataMonitor->onData(data, len);
}

bool ClientImpl::onTimer(bool)
{
    Log::inf("ClientImpl::onTimer: deadline, call disconnect");
    disconnectByInactTimeout();
    return false;
}

void ClientImpl::disconnectByInactTimeout()
{
    Log::inf("ClientImpl::disconnectByInactTimeout");
    {
        std::lock_guard<std::mutex> lock(m_statusLock);
        V3_ASSERT_MSG(m_status == StatusConnected || m_status == StatusConnecting,
                      "disconnect when not connected or connecting");
        V3_ASSERT_MSG(!m_reconnectTimer.isActive(), "inactivity timeout hit during reconnection");
        // The attempt may be ending by itself right now; then it ends with
        // its own reason.
        if (m_connector->isAlive()) {
            // These are set before the connector is told to stop, so that onDisconnected finds
            // them. The error is stored outright, past the first-error rule, and tryAgain treats
            // it as final even with persistentReconnect on.
            reconnectCount = 0;
            m_disconnectByUser = false;
            m_lastError = InactivityTimeout;
            m_connector->stopByInactTimeout();
        }
    }
    Log::inf("ClientImpl::disconnectByInactTimeout: finished");
}

void ClientImpl::stopDeadLineTimer()
{
    if (inactivityTimeout > 0)
        m_deadLineTimer.stop();
}

void ClientImpl::onDisconnected(bool planned)
{
    Log::inf("ClientImpl::onDisconnected(%d)", planned ? 1 : 0);
    // Before the status lock: the deadline's observer takes that lock.
    stopDeadLineTimer();
    std::unique_lock<std::mutex> lock(m_statusLock);
    if (m_status == StatusIdle) {
        // disconnect() ended a pending reconnection while this attempt,
        // started by the timer just then, was ending: idle was reported.
        lock.unlock();
        Log::inf("ClientImpl::onDisconnected: already idle");
        return;
    }
    // Provisional when a retry follows: the status goes back to Connecting under the same lock, so
    // getStatus never sees idle in between.
    m_status = StatusIdle;
    if (planned) {
        V3_ASSERT_MSG(m_disconnectByUser, "planned disconnection without disconnect");
        lock.unlock();
        m_statusMonitor.onIdle();
        return;
    }
    // A disconnect asked for by the user outweighs any error: the caller hears only onIdle, and no
    // retry is made.
    if (m_disconnectByUser) {
        lock.unlock();
        m_statusMonitor.onIdle();
        return;
    }
    // Copied now, because the reconnect timer may start an attempt that resets m_lastError before
    // the report below is made.
    const Error error = m_lastError;
    if (!tryAgain()) {
        m_reconnectTimer.stop();
        lock.unlock();
        m_statusMonitor.onDisconnected(error);
        m_statusMonitor.onIdle();
        return;
    }
    // Connecting, not idle, during the delay: disconnect() returns early when idle and would leave
    // the timer running.
    m_status = StatusConnecting;
    m_reconnectTimer.stop();
    m_reconnectTimer.start(reconnectDelay);
    lock.unlock();
    m_statusMonitor.onReconnecting(error);
}

// Not a plain query: it may count the failed attempt, so call it once per attempt and with the
// status lock held, which guards m_reconnectAttempts.
bool ClientImpl::tryAgain()
{
    switch (m_lastError.load()) {
    // These errors end the connection for good, whatever the retry settings say.
    case PortUnreach:
    case UserAccessDeniedByTime:
    case UserBlocked:
    case InvalidServerCert:
    case UnknownClient:
    case ServerBlocked:
    case TooManyConnections:
    case VerifyServerCertChain:
    case CheckValidationValue:
    case RootCertNotFound:
    case ClientCertExpired:
    case ClientCertRevoked:
    case DecryptFail:
    case UpdateSeedFail:
    case InactivityTimeout:
    case InternalFatalError:
    case CrlOrRootFileParseFail:
    case LoginFailOnProxy:
    case TimeOutOnProxy:
        return false;
    default:
        break;
    }
    if (persistentReconnect)
        return true;
    if (reconnectCount == 0)
        return false;
    // With reconnectCount 3, the first three failures raise the count to 1, 2 and 3 and are tried
    // again; the fourth makes it 4 and ends the connection. Failures without network are not
    // counted, so they use up no tries.
    if (m_networkAvailable)
        ++m_reconnectAttempts;
    return reconnectCount >= m_reconnectAttempts;
}

bool ClientImpl::onTimer(int)
{
    Log::inf("ClientImpl::onTimer: reconnecting");
    doConnect();
    return false;
}

void ClientImpl::disconnect()
{
    Log::inf("ClientImpl::disconnect");
    std::unique_lock<std::mutex> lock(m_statusLock);
    if (m_status == StatusIdle) {
        lock.unlock();
        Log::inf("ClientImpl::disconnect, already disconnect, idle state");
        return;
    }
    // Set before the connector is stopped. Even if the attempt has just ended by itself, an
    // onDisconnected still waiting for the lock sees the flag and does not retry.
    m_disconnectByUser = true;
    if (m_reconnectTimer.isActive()) {
        m_reconnectTimer.stop();
        // The timer may have fired just now and started an attempt: that
        // one is stopped and ends through onDisconnected.
        if (m_connector->isAlive()) {
            m_connector->stop();
            lock.unlock();
        } else {
            // No attempt is running that could report its end, so idle is set and reported here.
            m_status = StatusIdle;
            lock.unlock();
            m_statusMonitor.onIdle();
        }
    } else {
        if (m_connector->isAlive())
            m_connector->stop();
        lock.unlock();
    }
    Log::inf("ClientImpl::disconnect::finished");
}

void ClientImpl::setNetworkAvailable(bool available)
{
    m_networkAvailable = available;
    // Losing the network gives up a single allowed retry, and the count stays 0 until the next
    // connect; persistentReconnect is tested first in tryAgain and still retries.
    if (!available && reconnectCount == 1)
        reconnectCount = 0;
    m_connector->setNetworkState(available);
}

std::vector<Route> ClientImpl::generateExclusiveNets(const std::string &address)
{
    std::vector<Route> routes;
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1)
        return routes;
    const uint32_t a = ntohl(parsed.s_addr);
    if (a == 0xFFFFFFFFu)
        return routes;
    // Net m shares the first m-1 bits with the address and differs in bit m, so no two nets
    // overlap and none holds the address. Their sizes, 2^31 down to 1, add up to 2^32 - 1.
    for (int m = 1; m <= 32; ++m) {
        in_addr net{};
        net.s_addr = htonl(exclusiveNet(a, m));
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &net, text, sizeof text);
        routes.push_back(Route{text, m});
    }
    return routes;
}

} // namespace V3Proto
