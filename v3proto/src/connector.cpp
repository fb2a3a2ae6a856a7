#include "connector.h"

#include "log_impl.h"
#include "v3_assert.h"

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace V3Proto {

namespace {

// Dotted IPv4 in host order; 0 when the text is no address.
uint32_t parseAddress(const std::string &text)
{
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        return 0;
    return ntohl(a.s_addr);
}

uint32_t maskOf(int prefix)
{
    if (prefix <= 0)
        return 0;
    if (prefix >= 32)
        return 0xFFFFFFFFu;
    return ((2u << (prefix - 1)) - 1) << (32 - prefix);
}

} // namespace

// ---- the address check and its fixed cases

namespace IpChecker {

bool isValid(const std::string &address, const std::string &network, int prefix)
{
    const uint32_t mask = maskOf(prefix);
    return (parseAddress(address) & mask) == (parseAddress(network) & mask);
}

#define V3_IPCHECK_CASES(X)                                                                            \
    X("2.2.2.0", "2.2.2.0", 24, true)                                                                  \
    X("2.2.2.145", "2.2.2.0", 24, true)                                                                \
    X("2.2.2.255", "2.2.2.0", 24, true)                                                                \
    X("2.2.3.255", "2.2.2.0", 24, false)                                                               \
    X("2.3.2.255", "2.2.2.0", 24, false)                                                               \
    X("3.2.2.255", "2.2.2.0", 24, false)                                                               \
    X("45.45.0.0", "45.45.46.0", 16, true)                                                             \
    X("45.45.123.243", "45.45.46.0", 16, true)                                                         \
    X("45.45.255.255", "45.45.46.0", 16, true)                                                         \
    X("45.44.43.1", "45.45.46.0", 16, false)                                                           \
    X("45.45.46.0", "45.45.46.1", 31, true)                                                            \
    X("45.45.46.1", "45.45.46.1", 31, true)                                                            \
    X("45.45.46.2", "45.45.46.1", 31, false)                                                           \
    X("45.45.46.1", "45.45.46.1", 32, true)                                                            \
    X("45.45.46.0", "45.45.46.1", 32, false)                                                           \
    X("172.17.8.0", "172.17.9.0", 22, true)                                                            \
    X("172.17.8.25", "172.17.9.0", 22, true)                                                           \
    X("172.17.9.0", "172.17.9.0", 22, true)                                                            \
    X("172.17.9.145", "172.17.9.0", 22, true)                                                          \
    X("172.17.10.231", "172.17.9.0", 22, true)                                                         \
    X("172.17.11.0", "172.17.9.0", 22, true)                                                           \
    X("172.17.11.245", "172.17.9.0", 22, true)                                                         \
    X("172.17.11.255", "172.17.9.0", 22, true)                                                         \
    X("172.17.12.0", "172.17.9.0", 22, false)                                                          \
    X("172.17.12.1", "172.17.9.0", 22, false)                                                          \
    X("172.17.12.255", "172.17.9.0", 22, false)                                                        \
    X("172.18.11.0", "172.17.9.0", 22, false)

void selfTest()
{
#define V3_IPCHECK_RUN(address, network, prefix, expected)                                             \
    V3_ASSERT_MSG(isValid(address, network, prefix) == expected, "%s",                                \
                  "isValid(\"" address "\", \"" network "\", " #prefix ") == " #expected);
    V3_IPCHECK_CASES(V3_IPCHECK_RUN)
#undef V3_IPCHECK_RUN
}

} // namespace IpChecker

// ---- the connector

Connector::Connector(ICredProvider &credProvider, IConnectorMonitor &monitor, IDataMonitor &dataMonitor,
                     ConnectorTiming timing)
    : mCredProvider(credProvider), mMonitor(monitor), mDataMonitor(dataMonitor), mTiming(std::move(timing))
{
    IpChecker::selfTest();
}

namespace {
// The connector whose attempt runs on this thread, if any.
thread_local const Connector *tlConnector = nullptr;
} // namespace

Connector::~Connector()
{
    std::unique_lock<std::mutex> lock(mThreads->mutex);
    const int own = tlConnector == this ? 1 : 0;
    mThreads->ended.wait(lock, [&] { return mThreads->running <= own; });
}

void Connector::prepare(const ConnectionParams &params, const ClientId &clientId, const std::string &userCert,
                        const std::string &rootCerts, const std::string &crls, bool ignoreTrustedBoot,
                        bool withConnection)
{
    V3_ASSERT_MSG(!mAlive, "connector already started");
    Attempt a;
    auto strings = std::make_shared<std::vector<std::string>>(
        std::vector<std::string>{clientId, userCert, rootCerts, crls});
    a.strings = strings;
    if (withConnection) {
        a.stream = params.transport == Tcp || params.useProxy;
        // Parameters no transport fits end the attempt with an error
        // instead of building anything.
        if (Connection::paramsUsable(params))
            a.connection = std::make_shared<Connection>(*this, params, mTiming.connectTimeoutMs, mTiming.proxyAuth);
    }
    a.node = std::make_shared<PppNode>(true, false, mCredProvider, this, (*strings)[0], (*strings)[1], (*strings)[2],
                                       (*strings)[3], params.protoVersion, ignoreTrustedBoot, mTiming.ppp);
    std::lock_guard<std::mutex> lock(mAttemptMutex);
    mAttempt = a;
}

void Connector::launch(void (Connector::*body)(Attempt), Attempt attempt)
{
    // Set before the thread exists, so that a thread that ends at once
    // leaves it clear.
    mStopRequested = false;
    mAlive = true;
    {
        std::lock_guard<std::mutex> lock(mThreads->mutex);
        ++mThreads->running;
    }
    try {
        // Nobody joins it: its last report may be what makes the engine
        // start the next attempt.
        std::thread(&Connector::threadMain, this, body, std::move(attempt), mThreads).detach();
    } catch (const std::system_error &) {
        mAlive = false;
        V3_ASSERT_MSG(false, "could not create connector thread");
    }
}

void Connector::threadMain(Connector *self, void (Connector::*body)(Attempt), Attempt attempt,
                           std::shared_ptr<Threads> threads)
{
    tlConnector = self;
    (self->*body)(std::move(attempt));
    // The connector may be gone by now; only the shared count is touched.
    tlConnector = nullptr;
    std::lock_guard<std::mutex> lock(threads->mutex);
    --threads->running;
    threads->ended.notify_all();
}

void Connector::start(const ConnectionParams &params, const ClientId &clientId, const std::string &userCert,
                      const std::string &rootCerts, const std::string &crls, bool ignoreTrustedBoot)
{
    prepare(params, clientId, userCert, rootCerts, crls, ignoreTrustedBoot, true);
    mSentPackets = mReceivedPackets = mDroppedPackets = 0;
    mSentBytes = mReceivedBytes = mDroppedBytes = 0;
    // Networks of an earlier connection must not pass the filter.
    {
        std::lock_guard<std::mutex> lock(mRangesMutex);
        mRanges.clear();
    }
    mFilter = false;
    launch(&Connector::connectThread, currentAttempt());
}

void Connector::fakeStart(const ConnectionParams &params, const ClientId &clientId, const std::string &userCert,
                          const std::string &rootCerts, const std::string &crls, bool ignoreTrustedBoot)
{
    Log::err(" Connector::fakeStart");
    prepare(params, clientId, userCert, rootCerts, crls, ignoreTrustedBoot, false);
    launch(&Connector::fakeThreadProc, currentAttempt());
}

Connector::Attempt Connector::currentAttempt() const
{
    std::lock_guard<std::mutex> lock(mAttemptMutex);
    return mAttempt;
}

std::shared_ptr<PppNode> Connector::currentNode() const
{
    std::lock_guard<std::mutex> lock(mAttemptMutex);
    return mAttempt.node;
}

void Connector::fakeThreadProc(Attempt attempt)
{
    Log::err(" Connector::fakeThreadProc");
    mMonitor.onConnecting(InitialConnecting);
    Log::err("Connector::wailNetworkConnectThreadFake, sleeping 5 seconds");
    std::this_thread::sleep_for(std::chrono::milliseconds(mTiming.fakeWaitMs));
    Log::err("Connector::wailNetworkConnectThreadFake");
    const bool byUser = attempt.node->isDisconnectByUser();
    threadCleanup();
    Log::err("Connector::wailNetworkConnectThreadFake, threadCleanup();");
    Log::err("Connector::wailNetworkConnectThreadFake,  mMonitor.onDisconnected(mPppNode->isDisconnectByUser());;");
    mMonitor.onDisconnected(byUser);
}

void Connector::finish(PppNode &node)
{
    const bool byUser = node.isDisconnectByUser();
    mReadingNode = nullptr;
    threadCleanup();
    mMonitor.onDisconnected(byUser);
}

void Connector::connectThread(Attempt attempt)
{
    PppNode &node = *attempt.node;
    mReadingNode = &node;
    mMonitor.onConnecting(InitialConnecting);
    const int r = node.init();
    if (r == -1) {
        mReadingNode = nullptr;
        threadCleanup();
        mMonitor.setDisconnectByUser(node.isDisconnectByUser());
        mMonitor.onDisconnected(node.isDisconnectByUser());
        return;
    }
    if (r == 0) {
        finish(node);
        return;
    }
    if (!attempt.connection) {
        onConnectionError(InternalFatalError);
        finish(node);
        return;
    }
    Connection &connection = *attempt.connection;
    const int fd = connection.createSocket();
    if (fd == -1 || node.isDisconnectByUser()) {
        if (fd != -1)
            ::close(fd);
        finish(node);
        return;
    }
    mMonitor.onSocketCreated(fd);
    if (node.isDisconnectByUser() || !connection.bind(fd) || node.isDisconnectByUser() || !connection.connect(fd)) {
        ::close(fd);
        finish(node);
        return;
    }
    const int wake = node.connect();
    // connect() starts the link afresh: a stop that came meanwhile is
    // applied now.
    if (wake >= 0 && mStopRequested)
        node.disconnect();
    if (wake >= 0)
        loop(attempt, fd, wake);
    node.finalize();
    ::close(fd);
    finish(node);
}

void Connector::endLink(PppNode &node, Error error, bool report)
{
    // The reason goes first: the node's own report of the link going down
    // must not take its place as the attempt's first error.
    if (report)
        mMonitor.onDisconnecting(error);
    node.linkDown();
    node.setExit(true);
}

void Connector::loop(Attempt &attempt, int fd, int wake)
{
    PppNode &node = *attempt.node;
    Connection &connection = *attempt.connection;
    int silences = 0;
    // Frames taken from the node's queue that the socket has not taken yet.
    // The socket is written without waiting and outside the queue's lock, so
    // that a server that stops reading never holds up the callers that queue
    // frames; new frames are taken only once these are gone, which keeps the
    // node's bound on its queue the bound on what waits here.
    PppNode::OutQueue backlog;
    bool blocked = false;
    using SteadyClock = std::chrono::steady_clock;
    auto lastProgress = SteadyClock::now();
    const auto stallLimit = std::chrono::milliseconds(mTiming.writeStallMs);
    // A user's stop sends the server its Terminate-Request and waits for the
    // answer, but only for a grace period: the answer never comes from a
    // server that has stopped reading (the request waits behind the stalled
    // backlog) or that has stopped altogether, and the link's own
    // retransmissions would keep the user waiting for many seconds.
    bool stopping = false;
    SteadyClock::time_point stopDeadline;
    while (!node.isExit()) {
        const auto now = SteadyClock::now();
        if (!stopping && mStopRequested) {
            stopping = true;
            stopDeadline = now + std::chrono::milliseconds(mTiming.stopGraceMs);
        }
        if (stopping && now >= stopDeadline) {
            Log::inf("Connector: the server has not confirmed the end within %d ms, closing the link",
                     mTiming.stopGraceMs);
            backlog.clear();
            endLink(node, InternalNonfatalError, false);
            break;
        }
        // While the network is down the descriptors stay out of the wait:
        // nothing is read or written then, and a ready descriptor must not
        // make the loop spin.
        const bool up = mNetworkUp;
        int waitMs = mTiming.selectTimeoutMs;
        const auto waitAtMostUntil = [&](SteadyClock::time_point until) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
            waitMs = static_cast<int>(std::max<long long>(0, std::min<long long>(waitMs, left.count())));
        };
        if (blocked)
            waitAtMostUntil(lastProgress + stallLimit);
        if (stopping)
            waitAtMostUntil(stopDeadline);
        pollfd fds[2] = {{fd, static_cast<short>(POLLIN | (blocked ? POLLOUT : 0)), 0}, {wake, POLLIN, 0}};
        const int n = ::poll(fds, up ? 2 : 0, waitMs);
        if (blocked && up && std::chrono::steady_clock::now() - lastProgress >= stallLimit &&
            !(fds[0].revents & POLLOUT)) {
            Log::err("Send error: the server has taken no data for %d ms", mTiming.writeStallMs);
            endLink(node, InternalNonfatalError, !stopping); // after a stop, the end is the user's
            break;
        }
        if (n == 0) {
            // A wait cut short by the write limit or the stop's grace is no
            // silence of the server.
            if (waitMs < mTiming.selectTimeoutMs && (up || stopping))
                continue;
            if (!mNetworkUp || !up || ++silences >= mTiming.maxSilences) {
                Log::perr("Select error.");
                endLink(node, InternalNonfatalError);
                break;
            }
            continue;
        }
        if (n < 0) {
            if (errno == EINTR) {
                silences = 0;
                continue;
            }
            Log::perr("Select error");
            break;
        }
        if (!mNetworkUp) {
            silences = 0;
            continue;
        }
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            const int got = connection.readData(fd);
            if (got < 0) {
                const int e = errno;
                Log::perr("Could not read");
                endLink(node, e == ECONNREFUSED ? PortUnreach : InternalNonfatalError);
                break;
            }
            if (got == 0 && attempt.stream) {
                // The server closed the stream; the connection has reported it.
                endLink(node, DisconnectedByServer, false);
                break;
            }
            if (!mNetworkUp) {
                silences = 0;
                continue;
            }
        }
        const bool writable = blocked ? (fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0
                                      : (fds[1].revents & POLLIN) != 0;
        if (blocked && (fds[1].revents & POLLIN)) {
            // The queue is looked at once the socket takes data again; the
            // wake-up is only emptied so that it does not keep the wait busy.
            char drain[256];
            ssize_t r = ::read(wake, drain, sizeof drain);
            (void)r;
        }
        if (writable) {
            int failure = 0;
            size_t written = 0;
            int flushed = connection.flushData(fd);
            if (flushed < 0)
                failure = errno;
            size_t waiting = backlog.size();
            bool wouldBlock = flushed == 0;
            // The queue is taken once the backlog is gone, also right after a
            // backlog written out: a wake-up drained while the socket was full
            // may have been the only one of the frames queued then. One take
            // bounds the pass, so reading and the stop's deadline are never
            // held up by a host that keeps queueing.
            bool taken = false;
            while (flushed > 0) {
                if (backlog.empty()) {
                    if (taken)
                        break;
                    taken = true;
                    PppNode::OutQueue &queue = node.acquireOutQueue();
                    backlog.splice(backlog.end(), queue);
                    node.releaseOutQueue(0);
                    if (backlog.empty())
                        break;
                    waiting += backlog.size();
                }
                const std::string &frame = backlog.front();
                if (connection.writeData(fd, frame.data(), frame.size()) == -1) {
                    if (errno == EAGAIN || errno == EWOULDBLOCK)
                        wouldBlock = true;
                    else
                        failure = errno;
                    break;
                }
                backlog.pop_front();
                ++written;
            }
            if (failure == ENOBUFS) {
                Log::err("Send error: ENOBUFS, sent %d packets of %d", static_cast<int>(written),
                         static_cast<int>(waiting));
                wouldBlock = true;
            } else if (failure != 0) {
                errno = failure;
                Log::perr("Send error");
                backlog.clear();
                endLink(node, failure == EADDRNOTAVAIL ? ServerUnreach : InternalNonfatalError);
                break;
            }
            // The limit counts from the last byte the socket took, or from
            // the moment it stopped taking them.
            if (written > 0 || !wouldBlock || !blocked)
                lastProgress = std::chrono::steady_clock::now();
            blocked = wouldBlock || !backlog.empty();
        }
        silences = 0;
    }
}

void Connector::stop()
{
    // The attempt may end by itself between a caller's isAlive() and this
    // call: then there is nothing left to stop.
    if (!mAlive) {
        Log::inf("Connector: stop after the attempt ended, nothing to do");
        return;
    }
    mStopRequested = true;
    if (auto node = currentNode()) {
        node->disconnect();
        // The connector thread starts counting the stop's grace once it
        // wakes, whether or not the stop queued a frame.
        node->wake();
    }
}

void Connector::stopByInactTimeout()
{
    if (!mAlive)
        return; // ended by itself meanwhile, as for stop()
    if (auto node = currentNode())
        node->terminate(true);
}

bool Connector::sendData(const char *data, size_t len)
{
    if (!mAlive) {
        Log::err("Ignoring %d bytes of data while not active", static_cast<int>(len));
        return false;
    }
    if (!isIpPacketValid(data, len)) {
        ++mDroppedPackets;
        mDroppedBytes += len;
        return false;
    }
    mSentBytes += len;
    ++mSentPackets;
    if (auto node = currentNode())
        node->sendOutgoingIpPacket(data, len);
    return true;
}

bool Connector::isIpPacketValid(const char *data, size_t len) const
{
    if (!mFilter)
        return true;
    if (len == 0 || (static_cast<unsigned char>(data[0]) >> 4) != 4)
        return false;
    uint32_t destination = 0;
    if (len >= 20)
        for (size_t i = 16; i < 20; ++i)
            destination = destination << 8 | static_cast<unsigned char>(data[i]);
    std::lock_guard<std::mutex> lock(mRangesMutex);
    for (const auto &range : mRanges)
        if (range.first <= destination && destination <= range.second)
            return true;
    return false;
}

SessionStat Connector::sessionStat() const
{
    SessionStat s;
    s.sentPackets = mSentPackets;
    s.receivedPackets = mReceivedPackets;
    s.droppedPackets = mDroppedPackets;
    s.sentBytes = mSentBytes;
    s.receivedBytes = mReceivedBytes;
    s.droppedBytes = mDroppedBytes;
    return s;
}

void Connector::onConnecting(ConnectingStep step)
{
    switch (step) {
    case SearchingServerStep: mMonitor.onConnecting(SearchingServer); break;
    case AuthenticatingStep: mMonitor.onConnecting(Authenticating); break;
    case VerifyingServerStep: mMonitor.onConnecting(VerifyingServer); break;
    case ConfiguringNetworkStep: mMonitor.onConnecting(ConfiguringNetwork); break;
    default: V3_ASSERT_MSG(false, "unknown ConnectingStep %d", static_cast<int>(step));
    }
}

void Connector::onConnected(IpConfig config, bool onlyProtectNet)
{
    {
        std::lock_guard<std::mutex> lock(mRangesMutex);
        for (const Route &r : config.tunnelNets) {
            if (r.prefix <= 0) {
                mRanges.emplace_back(0u, 0xFFFFFFFFu);
                continue;
            }
            const uint32_t mask = maskOf(r.prefix > 32 ? 32 : r.prefix);
            const uint32_t lowest = parseAddress(r.address) & mask;
            mRanges.emplace_back(lowest, lowest | ~mask);
        }
    }
    mFilter = onlyProtectNet;
    mMonitor.onConnected(config);
}

// The layers' threads of an attempt's node may still report after the
// attempt's thread has made its last report; those reports are dropped.
void Connector::onDisconnecting(Error error)
{
    if (mAlive)
        mMonitor.onDisconnecting(error);
}

void Connector::onNotify(Error error)
{
    if (mAlive)
        mMonitor.onNotify(error);
}

void Connector::onIncomingIpPacket(const char *data, size_t len)
{
    ++mReceivedPackets;
    mReceivedBytes += len;
    mDataMonitor.onData(data, len);
}

void Connector::onConnectionError(Error error) { mMonitor.onDisconnecting(error); }

void Connector::onNewData(const char *data, size_t len)
{
    // Only the connector thread reads, while its attempt's node exists.
    if (mReadingNode)
        mReadingNode->onNewData(data, len);
}

} // namespace V3Proto
