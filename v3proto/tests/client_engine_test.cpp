// The client engine end to end against the scripted access server over
// loopback TCP, UDP and squid: status, callbacks, reconnection decisions,
// the inactivity deadline and the user's disconnect, with every wait at test
// speed (a timer second is 1 ms).
#include "client.h"
#include "client_impl.h"
#include "proxies.h"
#include "v3_client_fixture.h"
#include "v3_scripted_server.h"
#include "v3_test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace client_engine_test {

using namespace V3Proto;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// Every callback as a line, in order.
struct Events : IStatusMonitor, IDataMonitor {
    // Guards everything below it: the callbacks write from the client's connection thread while
    // the test thread reads.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> lines;
    std::vector<std::string> data;
    std::vector<IpConfig> configs;
    int sockets = 0;

    // Notifying here is what wakes waitFor, which checks the whole list again after each new line.
    void add(const std::string &line)
    {
        std::lock_guard<std::mutex> l(m);
        lines.push_back(line);
        cv.notify_all();
    }
    void onSocketCreated(int) override
    {
        std::lock_guard<std::mutex> l(m);
        ++sockets;
    }
    void onIdle() override { add("idle"); }
    // Stages leave no line, so the exact sequences compared through snapshot() need not list them.
    // Sockets are likewise only counted.
    void onConnecting(ConnectingStage) override {}
    void onConnected(const IpConfig &c) override
    {
        {
            // The inner block must release the mutex before add() locks it again, since std::mutex
            // is not recursive. Storing the configuration first means that whoever has seen
            // "connected" also finds it in configs.
            std::lock_guard<std::mutex> l(m);
            configs.push_back(c);
        }
        add("connected");
    }
    // The line ends in the enumerator's name, so ServerTimeout gives "reconnecting ServerTimeout";
    // the tests compare these strings literally.
    void onReconnecting(Error e) override { add(std::string("reconnecting ") + enumToString(e)); }
    void onDisconnected(Error e) override { add(std::string("disconnected ") + enumToString(e)); }
    void onNotify(Error e) override { add(std::string("notify ") + enumToString(e)); }
    void onData(const char *d, size_t n) override
    {
        std::lock_guard<std::mutex> l(m);
        // Copied by length, so zero bytes inside a packet survive. The notification serves tests
        // that wait on cv for a number of packets instead of a line.
        data.emplace_back(d, n);
        cv.notify_all();
    }

    // Ends as soon as the line has come; the bound is for a loaded machine
    // under a sanitizer, where an attempt's GOST work alone takes seconds.
    bool waitFor(const std::string &line, int ms = 120000)
    {
        std::unique_lock<std::mutex> l(m);
        // The predicate runs before the first wait, so a line that has already come returns true
        // at once. It matches whole lines, and the result is false only if the time runs out
        // without one. It cannot wait for a second occurrence; tests that need several poll
        // count().
        return cv.wait_for(l, milliseconds(ms), [&] {
            for (const auto &x : lines)
                if (x == line)
                    return true;
            return false;
        });
    }
    size_t count(const std::string &line)
    {
        std::lock_guard<std::mutex> l(m);
        size_t n = 0;
        for (const auto &x : lines)
            n += x == line;
        return n;
    }
    std::vector<std::string> snapshot()
    {
        std::lock_guard<std::mutex> l(m);
        return lines;
    }
};

// The base that tests copy before changing a single limit, such as connectTimeoutMs or
// selectTimeoutMs.
ClientTiming testTiming()
{
    ClientTiming t;
    t.connector = v3test::fastTiming();
    t.slice = milliseconds(1);
    return t;
}

class V3ClientEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!pki.pki)
            GTEST_SKIP() << "no GOST in openssl";
    }
    std::unique_ptr<ClientImpl> client(ClientTiming t = testTiming())
    {
        // The fixture's events serves as both the status and the data monitor. The client keeps
        // references to it, so it must be destroyed first; a pointer local to the test body is,
        // because the fixture outlives the body.
        return std::make_unique<ClientImpl>(pki.creds, events, &events, 0, t);
    }
    // The count is the number of reconnections after the first attempt, so 2 allows three attempts
    // in all. With the defaults there is no inactivity deadline and no retry.
    void connect(ClientImpl &c, const ConnectionParams &p, int inactivity = 0, int count = 0, int delay = 0,
                 bool persistent = false)
    {
        c.connect(p, "client", pki.userCert, pki.rootCerts, pki.crls, inactivity, count, delay, persistent, false);
    }

    v3test::ClientPki pki;
    // Fresh for each test but not for each block inside one. Blocks that compare whole sequences
    // after the first therefore declare their own Events.
    Events events;
};

// A loopback listener whose full backlog never answers a handshake.
struct FullBacklog {
    int listener = -1, port = 0;
    std::vector<int> fillers;
    FullBacklog()
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero, so bind picks a free one and getsockname below reads it back into
        // the same structure.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t l = sizeof a;
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&a), &l);
        port = ntohs(a.sin_port);
        ::listen(listener, 0);
        // Nobody ever accepts, so these connections take up the queue of the zero backlog and a
        // later handshake is left waiting. They are non-blocking because those that do not fit
        // would otherwise hang the constructor. The pause after the loop gives the kernel time to
        // settle the queue.
        for (int i = 0; i < 4; ++i) {
            fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            ::connect(fillers.back(), reinterpret_cast<sockaddr *>(&a), sizeof a);
        }
        ::usleep(50000);
    }
    ~FullBacklog()
    {
        for (int f : fillers)
            ::close(f);
        ::close(listener);
    }
};

} // namespace

TEST(V3ExclusiveNets, CoverEverythingButTheAddress)
{
    const std::vector<Route> routes = ClientImpl::generateExclusiveNets("10.0.0.1");
    ASSERT_EQ(routes.size(), 32u);
    EXPECT_EQ(routes[0].address, "128.0.0.0");
    EXPECT_EQ(routes[0].prefix, 1);
    EXPECT_EQ(routes[31].address, "10.0.0.0");
    EXPECT_EQ(routes[31].prefix, 32);
    // Disjoint ranges whose sizes add up to all addresses but one, and none
    // holds 10.0.0.1.
    uint64_t total = 0;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (const Route &r : routes) {
        in_addr a{};
        ASSERT_EQ(inet_pton(AF_INET, r.address.c_str(), &a), 1);
        const uint64_t low = ntohl(a.s_addr), size = uint64_t(1) << (32 - r.prefix);
        // A start that is a multiple of the size has no host bits set below the prefix.
        EXPECT_EQ(low % size, 0u) << r.address << "/" << r.prefix;
        EXPECT_FALSE(low <= 0x0A000001u && 0x0A000001u < low + size) << r.address << "/" << r.prefix;
        // Ranges are half-open, so two are disjoint when one ends at or before the start of the
        // other. Together with the total below this shows that no address is covered twice and
        // only one is left out.
        for (const auto &other : ranges)
            EXPECT_TRUE(low + size <= other.first || other.second <= low) << r.address << "/" << r.prefix;
        ranges.emplace_back(low, low + size);
        total += size;
    }
    EXPECT_EQ(total, (uint64_t(1) << 32) - 1);
    for (const char *bad : {"not an address", "", "10.0.0", "255.255.255.255", "::1"})
        EXPECT_TRUE(ClientImpl::generateExclusiveNets(bad).empty()) << bad;
    EXPECT_EQ(ClientImpl::generateExclusiveNets("0.0.0.0")[0].address, "128.0.0.0");
}

TEST_F(V3ClientEngine, ConnectCarryDisconnectOverEachTransport)
{
    // Null when squid is not installed; the loop then leaves out the proxy case and still runs the
    // other two.
    auto squid = vrt::test::squidMissing().empty() ? vrt::test::startSquid(vrt::test::ProxyAuth::Basic, "bob", "pw")
                                                   : nullptr;
    struct Case {
        const char *name;
        bool udp, proxy;
    };
    for (const Case &c : {Case{"tcp", false, false}, Case{"udp", true, false}, Case{"squid", false, true}}) {
        if (c.proxy && !squid)
            continue;
        SCOPED_TRACE(c.name);
        v3server::ScriptedServer server(c.udp, pki.pki);
        // Declared before the client so that it is destroyed after it, and new for each case so
        // that the final comparison sees this connection alone.
        Events ev;
        ClientImpl cl(pki.creds, ev, &ev, 0, testTiming());
        // A packet before the connection is up goes nowhere.
        v3test::clearCaptured();
        cl.onData("early", 5);
        EXPECT_TRUE(v3test::logged("ClientImpl: incoming data when not connected, ignoring"));

        ConnectionParams p = v3test::serverParams(c.udp ? Udp : Tcp, server.port());
        if (c.proxy) {
            p.useProxy = true;
            p.proxyParams = {"127.0.0.1", squid->port(), Basic, "bob", "pw"};
        }
        // Three reconnections are allowed, but the sequence compared at the end has no
        // "reconnecting" line, so the first attempt has to succeed.
        cl.connect(p, "client", pki.userCert, pki.rootCerts, pki.crls, 0, 3, 0, false, false);
        EXPECT_EQ(cl.getStatus(), StatusConnecting);
        ASSERT_TRUE(ev.waitFor("connected")) << (squid ? squid->log() : "");
        EXPECT_EQ(cl.getStatus(), StatusConnected);
        const std::string packet = v3test::ipv4To(0x0A000009, "payload");
        EXPECT_TRUE(cl.sendData(packet.data(), packet.size()));
        // The server must have the client's packet before it sends its own, which is why the echo
        // is expected as the first element of data.
        ASSERT_TRUE(server.waitForIpPackets(1, 60000));
        server.sendIp(v3test::ipv4To(0x0A010203, "from server"));
        {
            // Waits on the condition variable directly because waitFor only looks at lines. The
            // block ends before disconnect(), whose idle callback needs this mutex.
            std::unique_lock<std::mutex> l(ev.m);
            ASSERT_TRUE(ev.cv.wait_for(l, milliseconds(60000), [&] { return ev.data.size() >= 2; }));
            EXPECT_EQ(ev.data[0], packet); // echoed
        }
        EXPECT_EQ(cl.getSessionStat().sentPackets, 1u);
        // The echo and the server's own packet; the early one, ignored before the connection, is
        // not counted.
        EXPECT_EQ(cl.getSessionStat().receivedPackets, 2u);
        cl.disconnect();
        ASSERT_TRUE(ev.waitFor("idle"));
        // A disconnect asked for by the user ends in "idle" alone, with no "disconnected" line and
        // no error.
        EXPECT_EQ(ev.snapshot(), (std::vector<std::string>{"connected", "idle"}));
        EXPECT_EQ(cl.getStatus(), StatusIdle);
        EXPECT_TRUE(server.terminated());
        cl.disconnect(); // idle: only logged
        EXPECT_EQ(ev.count("idle"), 1u);
    }
}

TEST_F(V3ClientEngine, RetriesFollowTheErrorAndTheCount)
{
    // Two reconnections after the first attempt, each timing out.
    {
        FullBacklog full;
        ClientTiming t = testTiming();
        t.connector.connectTimeoutMs = 300;
        auto c = client(t);
        connect(*c, v3test::serverParams(Tcp, full.port), 0, 2, 0);
        ASSERT_TRUE(events.waitFor("idle"));
        // The last attempt reports the same error as the others, but as "disconnected" because the
        // count is used up. Two retries and the first attempt make the three sockets checked
        // below.
        EXPECT_EQ(events.snapshot(), (std::vector<std::string>{"reconnecting ServerTimeout",
                                                                "reconnecting ServerTimeout",
                                                                "disconnected ServerTimeout", "idle"}));
        EXPECT_EQ(events.sockets, 3);
    }
    // Persistent: a refused server is tried without end, until the user stops.
    {
        Events ev;
        ClientImpl c(pki.creds, ev, &ev, 0, testTiming());
        const vrt::test::RefusingPort refusing;
        // The count is 0 and persistent is true, so the count sets no limit here.
        c.connect(v3test::serverParams(Tcp, refusing.port()), "client", pki.userCert, pki.rootCerts,
                  pki.crls, 0, 0, 0, true, false);
        // Polls for at most 1500 times 10 ms, 15 s, because waitFor would return at the first such
        // line and five are wanted.
        for (int i = 0; i < 1500 && ev.count("reconnecting ServerUnreach") < 5; ++i)
            std::this_thread::sleep_for(milliseconds(10));
        EXPECT_GE(ev.count("reconnecting ServerUnreach"), 5u);
        c.disconnect();
        ASSERT_TRUE(ev.waitFor("idle"));
        EXPECT_EQ(ev.count("idle"), 1u);
        EXPECT_EQ(ev.count("disconnected ServerUnreach"), 0u);
    }
    // A server chain the user refuses is final, persistent or not.
    {
        v3server::ScriptedServer server(false, pki.pki);
        Events ev;
        // Set before the client starts and restored only after "idle", when the connection is
        // over; the later blocks use the same credentials.
        pki.creds.accept = false;
        ClientImpl c(pki.creds, ev, &ev, 0, testTiming());
        c.connect(v3test::serverParams(Tcp, server.port()), "client", pki.userCert, pki.rootCerts, pki.crls, 0, 5,
                  0, true, false);
        ASSERT_TRUE(ev.waitFor("idle"));
        pki.creds.accept = true;
        // Neither the count of 5 nor the persistent flag brings a retry, and the server sees a
        // single connection.
        EXPECT_EQ(ev.snapshot(), (std::vector<std::string>{"disconnected VerifyServerCertChain", "idle"}));
        EXPECT_EQ(server.connections(), 1);
    }
    // Parameters no transport fits: final, and the process goes on.
    {
        Events ev;
        ClientImpl c(pki.creds, ev, &ev, 0, testTiming());
        ConnectionParams p = v3test::serverParams(Udp, 1);
        // A proxy requires Tcp, so this contradicts the Udp set above.
        p.useProxy = true;
        c.connect(p, "client", pki.userCert, pki.rootCerts, pki.crls, 0, 5, 0, true, false);
        ASSERT_TRUE(ev.waitFor("idle"));
        EXPECT_EQ(ev.snapshot(), (std::vector<std::string>{"disconnected InternalFatalError", "idle"}));
    }
    // The server closes at once: retried, no busy loop in between.
    {
        v3server::ScriptedServer server(false, pki.pki, v3server::ScriptedServer::Mode::CloseAtOnce);
        Events ev;
        ClientTiming t = testTiming();
        // A client that waited out its select would take 30 s; the bound
        // leaves a loaded machine a wide margin.
        t.connector.selectTimeoutMs = 30000;
        ClientImpl c(pki.creds, ev, &ev, 0, t);
        const auto begin = Clock::now();
        c.connect(v3test::serverParams(Tcp, server.port()), "client", pki.userCert, pki.rootCerts, pki.crls, 0, 1,
                  0, false, false);
        ASSERT_TRUE(ev.waitFor("idle"));
        EXPECT_LT(Clock::now() - begin, milliseconds(15000));
        // The closed stream is seen by the read, or by a write that came
        // first.
        const std::vector<std::string> lines = ev.snapshot();
        // With a count of 1 the first failure gives "reconnecting", the second "disconnected", and
        // then comes "idle". Which of the two errors each line carries depends on timing, so
        // either is accepted.
        ASSERT_EQ(lines.size(), 3u);
        for (size_t i = 0; i < 2; ++i) {
            const std::string kind = i == 0 ? "reconnecting " : "disconnected ";
            EXPECT_TRUE(lines[i] == kind + "DisconnectedByServer" || lines[i] == kind + "InternalNonfatalError")
                << lines[i];
        }
        EXPECT_EQ(lines[2], "idle");
        EXPECT_EQ(server.connections(), 2);
    }
}

TEST_F(V3ClientEngine, NetworkDownRules)
{
    // Count 1 becomes 0 when the network goes: the attempt without network
    // is the last.
    {
        Events ev;
        ClientImpl c(pki.creds, ev, &ev, 0, testTiming());
        c.setNetworkAvailable(false);
        c.connect(v3test::serverParams(Tcp, 1), "client", pki.userCert, pki.rootCerts, pki.crls, 0, 1, 0, false,
                  false);
        c.setNetworkAvailable(false);
        ASSERT_TRUE(ev.waitFor("idle"));
        EXPECT_EQ(ev.snapshot(), (std::vector<std::string>{"disconnected ServerUnreach", "idle"}));
        // An attempt without network reports ServerUnreach without ever creating a socket.
        EXPECT_EQ(ev.sockets, 0);
    }
    // A larger count: attempts without network are not counted.
    {
        Events ev;
        ClientTiming t = testTiming();
        t.connector.fakeWaitMs = 20;
        ClientImpl c(pki.creds, ev, &ev, 0, t);
        c.setNetworkAvailable(false);
        c.connect(v3test::serverParams(Tcp, 1), "client", pki.userCert, pki.rootCerts, pki.crls, 0, 2, 0, false,
                  false);
        for (int i = 0; i < 1500 && ev.count("reconnecting ServerUnreach") < 4; ++i)
            std::this_thread::sleep_for(milliseconds(10));
        // If these attempts were counted, a count of 2 would allow two such lines and then
        // "disconnected". Four of them show that the count is left alone.
        EXPECT_GE(ev.count("reconnecting ServerUnreach"), 4u);
        EXPECT_EQ(ev.count("disconnected ServerUnreach"), 0u);
        c.disconnect();
        ASSERT_TRUE(ev.waitFor("idle"));
    }
}

TEST_F(V3ClientEngine, DisconnectDuringAPendingReconnection)
{
    auto c = client();
    // 100 timer seconds are 100 ms here.
    const vrt::test::RefusingPort refusing;
    // The delay leaves time to call disconnect() while the next attempt is still only scheduled.
    connect(*c, v3test::serverParams(Tcp, refusing.port()), 0, 5, 100);
    ASSERT_TRUE(events.waitFor("reconnecting ServerUnreach"));
    c->disconnect();
    // Compared without waiting: when only a reconnection is pending, disconnect() has to deliver
    // "idle" before it returns.
    EXPECT_EQ(events.snapshot(), (std::vector<std::string>{"reconnecting ServerUnreach", "idle"}));
    EXPECT_EQ(c->getStatus(), StatusIdle);
    // Well past the 100 ms delay, so a reconnection that had survived the disconnect would show up
    // as a second socket.
    std::this_thread::sleep_for(milliseconds(250));
    EXPECT_EQ(events.sockets, 1);
    EXPECT_EQ(events.count("idle"), 1u);
}

TEST_F(V3ClientEngine, InactivityDeadline)
{
    v3server::ScriptedServer server(false, pki.pki);
    // Without echoes the client's own sending is the only packet traffic, so this checks that sent
    // packets alone push the deadline back.
    server.setEcho(false);
    // The loop's own silence limit stays out of the way.
    ClientTiming t = testTiming();
    t.connector.selectTimeoutMs = 10000;
    auto c = client(t);
    // 300 timer seconds are 3 s here; traffic every 150 ms keeps the link,
    // even when a loaded machine wakes the sender ten times late.
    connect(*c, v3test::serverParams(Tcp, server.port()), 300, 5, 0);
    ASSERT_TRUE(events.waitFor("connected"));
    const auto connectedAt = Clock::now();
    const std::string packet = v3test::ipv4To(0x0A000001);
    for (int i = 0; i < 8; ++i) {
        std::this_thread::sleep_for(milliseconds(150));
        ASSERT_TRUE(c->sendData(packet.data(), packet.size()));
    }
    EXPECT_EQ(c->getStatus(), StatusConnected);
    ASSERT_TRUE(events.waitFor("idle"));
    // The last packet leaves at least 8 times 150 ms, 1200 ms, after the connection, and the 3000
    // ms deadline starts again from there. The test asks for 4150 ms, which allows 50 ms of timer
    // tolerance; a deadline counted from the connection would end near 3000 ms and fail.
    EXPECT_GE(Clock::now() - connectedAt, milliseconds(8 * 150 + 2950));
    // Inactivity is final: five reconnections were allowed and none follows.
    EXPECT_EQ(events.snapshot(),
              (std::vector<std::string>{"connected", "disconnected InactivityTimeout", "idle"}));
    EXPECT_EQ(server.connections(), 1);
}

TEST_F(V3ClientEngine, VpnServerModeIsRefused)
{
    // Through the public client, which now builds the engine.
    Client c(false, pki.creds, events, 7);
    c.connect(v3test::serverParams(Tcp, 1), "client", pki.userCert, pki.rootCerts, pki.crls, 0, 0, 0, false, false);
    // There is no wait before this comparison, so both callbacks must arrive before connect()
    // returns.
    EXPECT_EQ(events.snapshot(), (std::vector<std::string>{"disconnected InternalFatalError", "idle"}));
    EXPECT_EQ(c.getStatus(), StatusIdle);
    EXPECT_FALSE(c.sendData("x", 1));
}

} // namespace client_engine_test
