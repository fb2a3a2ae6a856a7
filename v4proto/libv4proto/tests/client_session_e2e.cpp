// The client's session against the in-process access-server stand-in on
// 127.0.0.1, with a recording fake tunnel whose interface is a socketpair:
// the stages and callbacks of a connect, packets both ways with their
// counters, the ends of a session and its reconnects, certificate approval,
// and a stale connector's report. Session time runs a hundred times faster
// than the wall clock and the tick every 20 ms; one test keeps real time.
#include "access_server.h"
#include "client.h"
#include "client_details.h"
#include "connection/connector.h"
#include "cred_fixtures.h"
#include "ip_config.h"
#include "proxies.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace client_session_e2e {

namespace {

using namespace std::chrono_literals;
using namespace v4proto;
using vrt::test::AccessServer;

#define NEED_PKI()                                                                                                   \
    const v4test::CredPki *C = v4test::credPki();                                                                    \
    if (!C) {                                                                                                        \
        GTEST_SKIP() << "openssl has no GOST";                                                                       \
    }                                                                                                                \
    const v4test::Pki &P = *C->base;                                                                                 \
    (void)P

const char kConfig[] = R"({"mask":24,"clientAddress":"10.77.0.2","serverAddress":"10.77.0.1",)"
                       R"("primaryDns":"10.77.0.1","secondaryDns":"0.0.0.0","thirdDns":"0.0.0.0",)"
                       R"("blockUnprotectedConnections":true,"routes":[{"ip":"10.0.0.0","mask":8}]})";

// What the host saw, in order, under one lock.
struct Recorder {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::string> events;

    void add(const std::string &e)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(e);
        }
        changed.notify_all();
    }
    size_t count(const std::string &e) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::count(events.begin(), events.end(), e);
    }
    // Events that begin with `prefix`, whatever follows.
    size_t countStarting(const std::string &prefix) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return countStartingLocked(prefix);
    }
    // Ends as soon as the event has come; the bound is for sanitizer builds
    // on a busy machine, where opening the key container alone takes seconds.
    bool waitFor(const std::string &e, size_t n = 1, std::chrono::milliseconds timeout = 60s) const
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout,
                                [&] { return static_cast<size_t>(std::count(events.begin(), events.end(), e)) >= n; });
    }
    bool waitForStarting(const std::string &prefix, size_t n, std::chrono::milliseconds timeout = 60s) const
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return countStartingLocked(prefix) >= n; });
    }
    std::vector<std::string> all() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    size_t countStartingLocked(const std::string &prefix) const
    {
        return std::count_if(events.begin(), events.end(),
                             [&](const std::string &e) { return e.compare(0, prefix.size(), prefix) == 0; });
    }
    // Position of the n-th (from 0) occurrence, or -1.
    int index(const std::string &e, int n = 0) const
    {
        auto v = all();
        for (size_t i = 0; i < v.size(); ++i)
            if (v[i] == e && n-- == 0)
                return static_cast<int>(i);
        return -1;
    }
};

// The host's tun interface: the tunnel's end of a packet socketpair, read by
// a reader thread between up and down; the test plays the network stack on
// the other end.
class FakeTunnel : public Tunnel {
public:
    FakeTunnel(Recorder &r, bool openOk, bool upOk) : rec_(r), openOk_(openOk), upOk_(upOk)
    {
        if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds_) != 0)
            ADD_FAILURE() << "socketpair";
    }
    ~FakeTunnel() override
    {
        stopReader();
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    bool open() override
    {
        rec_.add("open");
        return openOk_;
    }
    bool up(const IpConfig &c, std::string options) override
    {
        rec_.add("up");
        EXPECT_TRUE(options.empty());
        EXPECT_EQ(c.clientAddress(), "10.77.0.2");
        if (!upOk_)
            return false;
        reader_ = std::thread([this] {
            std::vector<unsigned char> b(65536);
            for (;;) {
                ssize_t n = ::recv(fds_[0], b.data(), b.size(), 0);
                if (n <= 0)
                    return;
                onData(b.data(), static_cast<size_t>(n));
            }
        });
        return true;
    }
    void down() override
    {
        rec_.add("down");
        stopReader();
    }
    void setFd(int fd) override { rec_.add("setFd " + std::to_string(fd)); }
    int write(const char *p, size_t n) override
    {
        if (failWrites)
            return -5;
        return static_cast<int>(::send(fds_[0], p, n, MSG_DONTWAIT));
    }
    bool protect(int fd, const std::string &address) override
    {
        EXPECT_GE(fd, 0);
        rec_.add("protect " + address);
        return true;
    }
    std::string getName() override { return "tun-test"; }

    // The network stack's end.
    void inject(const std::vector<unsigned char> &packet) { ::send(fds_[1], packet.data(), packet.size(), 0); }
    bool receive(std::vector<unsigned char> &packet, int timeoutMs = 5000)
    {
        pollfd p{fds_[1], POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1)
            return false;
        packet.resize(65536);
        ssize_t n = ::recv(fds_[1], packet.data(), packet.size(), 0);
        packet.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return n > 0;
    }

    std::atomic<bool> failWrites{false};

private:
    void stopReader()
    {
        if (reader_.joinable()) {
            ::shutdown(fds_[0], SHUT_RD);
            reader_.join();
        }
    }

    Recorder &rec_;
    bool openOk_, upOk_;
    int fds_[2] = {-1, -1};
    std::thread reader_;
};

struct FakeFactory : TunnelFactory {
    Recorder &rec;
    bool openOk = true, upOk = true;
    std::mutex mutex;
    std::vector<std::shared_ptr<FakeTunnel>> made;

    explicit FakeFactory(Recorder &r) : rec(r) {}
    std::shared_ptr<Tunnel> create() override
    {
        rec.add("create");
        auto t = std::make_shared<FakeTunnel>(rec, openOk, upOk);
        std::lock_guard<std::mutex> lock(mutex);
        made.push_back(t);
        return t;
    }
    std::shared_ptr<FakeTunnel> last()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return made.empty() ? nullptr : made.back();
    }
    size_t size()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return made.size();
    }
};

int64_t realNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Session time a hundred times faster than the wall clock.
SessionTimings testSpeed(int64_t pongTimeoutMs = 2000)
{
    SessionTimings t;
    t.tick = 20ms;
    const int64_t start = realNs();
    t.clockNs = [start] { return start + (realNs() - start) * 100; };
    t.connector.heartbeat.pingIntervalMs = 20;
    t.connector.heartbeat.tickMs = 5;
    t.connector.heartbeat.pongTimeoutMs = pongTimeoutMs;
    return t;
}

std::vector<unsigned char> ipPacket(const char *destination, size_t size = 60, uint8_t fill = 0x33)
{
    std::vector<unsigned char> p(size, fill);
    p[0] = 0x45;
    in_addr a{};
    inet_pton(AF_INET, destination, &a);
    std::memcpy(p.data() + 16, &a.s_addr, 4);
    return p;
}

size_t threadCount()
{
    size_t n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

bool waitThreads(size_t n)
{
    for (int i = 0; i < 500 && threadCount() != n; ++i)
        std::this_thread::sleep_for(10ms);
    return threadCount() == n;
}


// One host with its client, every callback recorded.
struct Host {
    Recorder rec;
    std::shared_ptr<FakeFactory> factory = std::make_shared<FakeFactory>(rec);
    std::shared_ptr<client::details> driver;
    std::unique_ptr<client> c;
    std::vector<char> container; // what getCryptoBundle hands over
    std::atomic<bool> networkAvailable{true};
    std::mutex connectorsMutex;
    std::vector<std::shared_ptr<connection::connector>> connectors;
    IpConfig seenConfig;

    static ConnectionParams params(uint16_t port)
    {
        ConnectionParams p;
        p.serverIp = "127.0.0.1";
        p.serverPort = port;
        return p;
    }

    // Certificate mode with the user's key and certificate.
    Host(const v4test::CredPki &C, const ConnectionParams &p, SessionTimings t = testSpeed(),
         const std::string &userPem = "")
    {
        container = v4test::containerOf(C.base->userKey, 32, "pw");
        driver = client::details::create(p, v4test::fileChars(userPem.empty() ? C.base->userPem : userPem),
                                                   v4test::fileChars(C.bundle("ca")), std::vector<char>(), factory,
                                                   keepConnectors(std::move(t)));
        wire();
    }
    // Login mode.
    Host(const v4test::CredPki &C, const ConnectionParams &p, const std::string &login, SessionTimings t = testSpeed())
    {
        driver = client::details::create(p, v4test::fileChars(C.bundle("ca")), std::vector<char>(),
                                                   v4test::secretOf(login), v4test::secretOf("secret"), factory,
                                                   keepConnectors(std::move(t)));
        wire();
    }
    ~Host()
    {
        if (c && c->getConnectingStage() != Idle) {
            c->disconnect();
            rec.waitFor("idle");
        }
    }

    SessionTimings keepConnectors(SessionTimings t)
    {
        t.makeConnector = [this](const ConnectionParams &p, bool certMode, const V4SecContainer &login,
                                 const V4SecContainer &password, const connection::ConnectorTimings &timings) {
            auto made = certMode ? connection::connector::createWssConnectror(p, timings)
                                 : connection::connector::createWssConnectror(p, login, password, timings);
            std::lock_guard<std::mutex> lock(connectorsMutex);
            connectors.push_back(made);
            return made;
        };
        return t;
    }

    void wire()
    {
        c = std::make_unique<client>(driver);
        c->setOnConnecting([this](ConnectingStage s) { rec.add("connecting " + connection::StateToStr(s)); });
        c->setOnVpnConnectionUp([this] { rec.add("vpnUp"); });
        c->setOnIdle([this] { rec.add("idle"); });
        c->setOnConnected([this](const IpConfig &config) {
            seenConfig = config;
            rec.add("connected");
        });
        c->setOnReconnecting([this](Errors e) { rec.add(std::string("reconnecting ") + errToStr(e)); });
        c->setOnDisconnected([this](Errors e) { rec.add(std::string("disconnected ") + errToStr(e)); });
        c->setGetCryptoBundle([this] {
            rec.add("bundle");
            auto b = std::make_shared<CryptoBundle_t>();
            b->keyContainer = container;
            b->password = v4test::secretOf("pw");
            return b;
        });
        c->setGetSeedOnly([this] {
            rec.add("seed");
            auto b = std::make_shared<CryptoBundle_t>();
            b->seed.bytes = vrt::test::randomBytes(40, 77);
            return b;
        });
        c->setOnWipe([this] { rec.add("wipe"); });
        c->setOnNetworkAvailable([this] {
            rec.add("network");
            return networkAvailable.load();
        });
        c->setOnUpdateCryptoContainer([](const std::vector<char> &) { return true; });
        c->setOnUpdateSeed([](const V4SecContainer &) { return true; });
        c->setOnIpPacket([this](const std::vector<unsigned char> &) { rec.add("ipPacket"); });
        c->setOnSocketCreated([this](int, const std::string &address) { rec.add("socket " + address); });
    }

    // Ends with `e`: the reason, then Idle.
    void expectEnd(const std::string &reason)
    {
        ASSERT_TRUE(rec.waitFor("idle")) << dump();
        EXPECT_EQ(rec.count("disconnected " + reason), 1u) << dump();
        EXPECT_LT(rec.index("disconnected " + reason), rec.index("idle")) << dump();
        EXPECT_EQ(c->getConnectingStage(), Idle);
    }

    std::string dump() const
    {
        std::string s;
        for (const auto &e : rec.all())
            s += e + "\n";
        return s;
    }

    SessionStat stat()
    {
        SessionStat s;
        c->getSessionStat(s);
        return s;
    }
};

AccessServer::Options serverOptions(const v4test::CredPki &C, const std::string &config = kConfig)
{
    AccessServer::Options o;
    o.certPem = C.serverPem;
    o.keyPem = C.serverKey;
    o.configJson = config;
    return o;
}

} // namespace

TEST(ClientSession, ConnectCarryPacketsAndDisconnect)
{
    NEED_PKI();
    AccessServer server(serverOptions(*C));
    const size_t threadsBefore = threadCount();
    {
        Host h(*C, Host::params(server.port()));
        ASSERT_TRUE(h.c->startConnect());
        EXPECT_FALSE(h.c->startConnect()); // once per client
        ASSERT_TRUE(h.rec.waitFor("vpnUp", 2)) << h.dump();

        // The stages in order; the configuration reaches the host before the
        // tunnel opens; the tunnel is up before the second vpnUp.
        const std::vector<std::string> order = {"connecting Initial",        "create",      "bundle", "wipe",
                                                "socket 127.0.0.1",          "connecting Connecting",
                                                "connecting VerifyServer",   "connecting WebsocketConnected",
                                                "connecting ConfiguringNetwork", "vpnUp", "connected", "open", "up",
                                                "vpnUp"};
        auto events = h.rec.all();
        events.erase(std::remove(events.begin(), events.end(), "protect 127.0.0.1"), events.end());
        EXPECT_EQ(events, order) << h.dump();
        EXPECT_EQ(h.rec.count("protect 127.0.0.1"), 1u);
        EXPECT_EQ(h.c->getConnectingStage(), VpnConnectionUp);
        EXPECT_EQ(h.seenConfig.dnsServers(), std::vector<std::string>{"10.77.0.1"});
        EXPECT_EQ(h.seenConfig.allowedDomains(), (std::vector<std::string>{"127.0.0.1", ""}));
        EXPECT_EQ(h.c->getTunnel(), h.factory->last());

        auto tun = h.factory->last();
        h.c->setTunFd(42);
        ASSERT_TRUE(h.rec.waitFor("setFd 42"));

        // From the tunnel to the server and back, within the protected range.
        const auto packet = ipPacket("10.1.2.3", 120);
        tun->inject(packet);
        std::vector<unsigned char> back;
        ASSERT_TRUE(tun->receive(back));
        EXPECT_EQ(back, packet);
        // Outside the protected networks: never sent, never counted.
        tun->inject(ipPacket("192.168.1.1", 40));
        // Through sendIpData, unchecked against the networks.
        const auto direct = ipPacket("192.168.1.2", 64, 0x44);
        h.c->sendIpData(direct);
        ASSERT_TRUE(tun->receive(back));
        EXPECT_EQ(back, direct);
        // A 10-byte frame from the server is dropped and counted as such.
        server.sendFrame(AccessServer::Binary, std::vector<uint8_t>(10, 0x45));
        ASSERT_TRUE(h.rec.waitFor("ipPacket", 2));
        for (int i = 0; i < 200 && h.stat().droppedPackets == 0; ++i)
            std::this_thread::sleep_for(5ms);
        const SessionStat s = h.stat();
        EXPECT_EQ(s.sentPackets, 2u);
        EXPECT_EQ(s.sentBytes, 120u + 64u);
        EXPECT_EQ(s.receivedPackets, 2u);
        EXPECT_EQ(s.receivedBytes, 120u + 64u);
        EXPECT_EQ(s.droppedPackets, 1u);
        EXPECT_EQ(s.droppedBytes, 10u);
        EXPECT_EQ(server.stats().binaryFrames, 2u);

        ASSERT_TRUE(h.c->disconnect());
        h.expectEnd("NoError");
        EXPECT_EQ(h.rec.count("down"), 1u);
        EXPECT_EQ(h.rec.count("bundle"), 1u);
        EXPECT_EQ(h.rec.count("reconnecting ServerUnreach"), 0u);
    }
    // The finished client took its session thread, the connector's threads
    // and the tunnel reader with it.
    EXPECT_TRUE(waitThreads(threadsBefore)) << threadCount() << " threads, " << threadsBefore << " before";
}

TEST(ClientSession, LoginModeAsksOnlyForTheSeed)
{
    NEED_PKI();
    AccessServer server(serverOptions(*C));
    Host h(*C, Host::params(server.port()), "user");
    ASSERT_TRUE(h.c->startConnect());
    ASSERT_TRUE(h.rec.waitFor("vpnUp", 2)) << h.dump();
    EXPECT_EQ(h.rec.count("seed"), 1u);
    EXPECT_EQ(h.rec.count("bundle"), 0u);
    EXPECT_EQ(h.rec.count("wipe"), 0u);
    ASSERT_EQ(server.stats().upgradeRequests.size(), 1u);
    EXPECT_NE(server.stats().upgradeRequests[0].find("UserLogin: user\r\n"), std::string::npos);
}

TEST(ClientSession, EndsOfASession)
{
    NEED_PKI();
    struct Case {
        const char *name;
        std::string config;
        bool upOk;
        bool secondConfig;
        bool failWrite;
        const char *reason;
        size_t vpnUps;
    };
    const Case cases[] = {
        {"a second configuration", kConfig, true, true, false, "InternalNonfatalError", 2},
        {"a configuration that is no JSON", "{mask: 24", true, false, false, "InternalFatalError", 0},
        {"a configuration without its keys", R"({"mask":24})", true, false, false, "InternalFatalError", 0},
        {"the tunnel does not come up", kConfig, false, false, false, "InternalFatalError", 1},
        {"the tunnel refuses a packet", kConfig, true, false, true, "InternalNonfatalError", 2},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        AccessServer server(serverOptions(*C, k.config));
        Host h(*C, Host::params(server.port()));
        h.factory->upOk = k.upOk;
        ASSERT_TRUE(h.c->startConnect());
        if (k.secondConfig || k.failWrite) {
            ASSERT_TRUE(h.rec.waitFor("vpnUp", 2)) << h.dump();
            if (k.secondConfig) {
                server.sendFrame(AccessServer::Text, std::vector<uint8_t>(k.config.begin(), k.config.end()));
            } else {
                h.factory->last()->failWrites = true;
                server.sendFrame(AccessServer::Binary, ipPacket("10.77.0.2", 40));
            }
        }
        h.expectEnd(k.reason);
        EXPECT_EQ(h.rec.count("vpnUp"), k.vpnUps) << h.dump();
        EXPECT_EQ(h.rec.count("down"), 1u);
        EXPECT_EQ(h.rec.count("create"), 1u);
    }
}

TEST(ClientSession, ReconnectBudgetAndItsRestoration)
{
    NEED_PKI();
    // Every attempt fails before the upgrade: two reconnects, then the end
    // with the third error; the key material is asked for once.
    const vrt::test::RefusingPort refusing;
    ConnectionParams p = Host::params(static_cast<uint16_t>(refusing.port()));
    p.reconnectCount = 2;
    Host h(*C, p);
    ASSERT_TRUE(h.c->startConnect());
    h.expectEnd("PortUnreach");
    EXPECT_EQ(h.rec.count("reconnecting PortUnreach"), 2u) << h.dump();
    EXPECT_EQ(h.factory->size(), 3u);
    EXPECT_EQ(h.rec.count("bundle"), 1u);
    EXPECT_EQ(h.rec.count("wipe"), 1u);

    // Connections that reach the upgrade restore the budget: with a budget
    // of one, three server drops in a row are all reconnected. A drop shows
    // as the stream's end, or, when the client's pings met the server's
    // close first, as the server's reset: the reason depends on timing, the
    // reconnect does not.
    AccessServer server(serverOptions(*C));
    ConnectionParams q = Host::params(server.port());
    q.reconnectCount = 1;
    Host g(*C, q);
    ASSERT_TRUE(g.c->startConnect());
    for (size_t n = 1; n <= 3; ++n) {
        ASSERT_TRUE(g.rec.waitFor("vpnUp", 2 * n)) << g.dump();
        server.drop();
        ASSERT_TRUE(g.rec.waitForStarting("reconnecting ", n)) << g.dump();
    }
    ASSERT_TRUE(g.rec.waitFor("vpnUp", 8)) << g.dump();
    EXPECT_EQ(g.rec.countStarting("reconnecting "), 3u) << g.dump();
    EXPECT_EQ(g.rec.count("bundle"), 1u);
    EXPECT_EQ(g.rec.countStarting("disconnected "), 0u) << g.dump();
}

TEST(ClientSession, PersistentSessionRetriesUntilAFinalError)
{
    NEED_PKI();
    auto o = serverOptions(*C);
    // Answers go by connection: the third login is refused.
    o.answers = {AccessServer::Answer::Upgrade101, AccessServer::Answer::Upgrade101,
                 AccessServer::Answer::Forbidden403};
    AccessServer server(o);
    ConnectionParams p = Host::params(server.port());
    p.persistentConnect = true;
    Host h(*C, p);
    ASSERT_TRUE(h.c->startConnect());
    // The host's tunnel reports the server silent: retried without a budget,
    // as often as it comes.
    for (size_t n = 1; n <= 2; ++n) {
        ASSERT_TRUE(h.rec.waitFor("vpnUp", 2 * n)) << h.dump();
        h.factory->last()->onError(ServerNotResponding, "no answer");
        ASSERT_TRUE(h.rec.waitFor("reconnecting ServerNotResponding", n)) << h.dump();
    }
    // The refused login is final even so.
    h.expectEnd("LoginFail");
    EXPECT_EQ(h.factory->size(), 3u);
    EXPECT_EQ(h.rec.count("down"), 3u);
}

TEST(ClientSession, NoNetworkHoldsTheReconnect)
{
    NEED_PKI();
    const vrt::test::RefusingPort refusing;
    ConnectionParams p = Host::params(static_cast<uint16_t>(refusing.port()));
    p.reconnectCount = 5;
    Host h(*C, p);
    h.networkAvailable = false;
    ASSERT_TRUE(h.c->startConnect());
    ASSERT_TRUE(h.rec.waitFor("reconnecting PortUnreach"));
    // Ten ticks, a minute of session time: still waiting.
    ASSERT_TRUE(h.rec.waitFor("network", 10)) << h.dump();
    EXPECT_EQ(h.c->getConnectingStage(), Reconnecting);
    EXPECT_EQ(h.factory->size(), 1u);
    // A disconnect while the reconnect waits ends the session.
    h.c->disconnect();
    h.expectEnd("NoError");
    EXPECT_EQ(h.rec.count("down"), 1u);
}

TEST(ClientSession, InactivityEndsEvenAPersistentSession)
{
    NEED_PKI();
    AccessServer server(serverOptions(*C));
    ConnectionParams p = Host::params(server.port());
    p.persistentConnect = true;
    p.inactiveTimeoutSec = 30;
    Host h(*C, p);
    // Taken before the session starts: the test may notice "vpnUp" late on a
    // loaded machine, the inactivity clock starts no earlier than this.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(h.c->startConnect());
    // The session's first "vpnUp" only: thirty seconds of session time may
    // pass on a loaded machine before the host's tunnel reports itself up
    // (the second), and then the session has ended first, as it should.
    ASSERT_TRUE(h.rec.waitFor("vpnUp")) << h.dump();
    h.expectEnd("InactivityTimeout");
    // Thirty seconds of session time are 300 ms here.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(h.rec.count("reconnecting InactivityTimeout"), 0u);
}

TEST(ClientSession, KeyMaterialRefusedBeforeTheConnector)
{
    NEED_PKI();
    AccessServer server(serverOptions(*C));
    {
        // An empty key container: InternalFatalError, nothing to wipe, no connection.
        Host h(*C, Host::params(server.port()));
        h.container.clear();
        ASSERT_TRUE(h.c->startConnect());
        h.expectEnd("InternalFatalError");
        EXPECT_EQ(h.rec.count("wipe"), 0u);
    }
    {
        // A user certificate not valid yet: provider result 4, after the wipe.
        Host h(*C, Host::params(server.port()), testSpeed(), C->futurePem);
        ASSERT_TRUE(h.c->startConnect());
        h.expectEnd("ClientCertExpired");
        EXPECT_EQ(h.rec.count("wipe"), 1u);
        EXPECT_LT(h.rec.index("wipe"), h.rec.index("disconnected ClientCertExpired"));
    }
    EXPECT_EQ(server.stats().connections, 0);
}

TEST(ClientSession, UntrustedServerNeedsBothApprovals)
{
    NEED_PKI();
    auto o = serverOptions(*C);
    o.certPem = C->untrustedPem;
    o.keyPem = C->untrustedKey;
    struct Case {
        const char *name;
        int verify;   // -1 unset, else the answer
        int verified; // -1 unset, else the answer
        bool connects;
    };
    const Case cases[] = {
        {"no approval callback", -1, 1, false},
        {"approval refused", 0, 1, false},
        {"approved, no confirmation callback", 1, -1, false},
        {"approved, confirmation refused", 1, 0, false},
        {"approved and confirmed", 1, 1, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        AccessServer server(o);
        Host h(*C, Host::params(server.port()));
        if (k.verify >= 0)
            h.c->setOnServerVerify([&h, k](const std::vector<char> &der) {
                EXPECT_FALSE(der.empty());
                h.rec.add("verify");
                return k.verify == 1;
            });
        if (k.verified >= 0)
            h.c->setOnServerVerified([&h, k](const std::vector<char> &) {
                h.rec.add("verified");
                return k.verified == 1;
            });
        ASSERT_TRUE(h.c->startConnect());
        if (k.connects) {
            ASSERT_TRUE(h.rec.waitFor("vpnUp", 2)) << h.dump();
            EXPECT_EQ(h.rec.count("verify"), 1u);
        } else {
            h.expectEnd("DisconnectedByServer");
            EXPECT_EQ(h.rec.count("vpnUp"), 0u);
        }
    }
}

TEST(ClientSession, AStaleConnectorReportLeavesTheReconnectAlone)
{
    NEED_PKI();
    AccessServer server(serverOptions(*C));
    ConnectionParams p = Host::params(server.port());
    p.reconnectCount = 1;
    Host h(*C, p);
    ASSERT_TRUE(h.c->startConnect());
    ASSERT_TRUE(h.rec.waitFor("vpnUp", 2)) << h.dump();
    // The driver ends this connection itself (a second configuration); the
    // close report of the connector it disconnects arrives after the
    // decision to reconnect and must not end the session.
    server.sendFrame(AccessServer::Text, std::vector<uint8_t>(std::begin(kConfig), std::end(kConfig) - 1));
    ASSERT_TRUE(h.rec.waitFor("reconnecting InternalNonfatalError")) << h.dump();
    ASSERT_TRUE(h.rec.waitFor("vpnUp", 4)) << h.dump();
    // And a report forced from the first connector now changes nothing.
    std::shared_ptr<connection::connector> first;
    {
        std::lock_guard<std::mutex> lock(h.connectorsMutex);
        ASSERT_EQ(h.connectors.size(), 2u);
        first = h.connectors[0];
    }
    first->onDisconnecting(NoError);
    first->onDisconnecting(ServerUnreach);
    first->onTextData(kConfig);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(h.c->getConnectingStage(), VpnConnectionUp) << h.dump();
    EXPECT_EQ(h.rec.count("disconnected NoError"), 0u);
    EXPECT_EQ(h.rec.count("reconnecting ServerUnreach"), 0u);
    h.c->disconnect();
    h.expectEnd("NoError");
}

TEST(ClientSession, RealTimeReconnectWaitsForTheFirstTick)
{
    NEED_PKI();
    // The real tick (5 s) and the real clock: a reconnect without delay still
    // waits for the first tick at least a second after the failure.
    const vrt::test::RefusingPort refusing;
    ConnectionParams p = Host::params(static_cast<uint16_t>(refusing.port()));
    p.reconnectCount = 1;
    SessionTimings real;
    const auto built = std::chrono::steady_clock::now();
    Host h(*C, p, real);
    ASSERT_TRUE(h.c->startConnect());
    ASSERT_TRUE(h.rec.waitFor("reconnecting PortUnreach"));
    EXPECT_EQ(h.factory->size(), 1u);
    h.expectEnd("PortUnreach");
    const auto took = std::chrono::steady_clock::now() - built;
    EXPECT_GE(took, 4900ms);
    // Only that the session ended: on a loaded machine a real clock cannot
    // tell the first tick from the second, so which tick it was is left to
    // the tests with shortened ticks.
    EXPECT_LT(took, 60s);
    EXPECT_EQ(h.factory->size(), 2u);
    // Every tick of the wait asks for the network: the one reconnect's
    // tick, and a tick that came under a second after the failure, when
    // the failure was slow to come.
    EXPECT_GE(h.rec.count("network"), 1u);
    EXPECT_LE(h.rec.count("network"), 2u);
}

#undef NEED_PKI

} // namespace client_session_e2e
