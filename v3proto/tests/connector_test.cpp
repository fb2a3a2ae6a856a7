// The connector thread over loopback: the address check's fixed cases, the
// destination filter, the attempt without network, the silence limit, and
// whole attempts against the scripted access server.
#include "connector.h"
#include "v3_client_fixture.h"
#include "v3_scripted_server.h"
#include "proxies.h"
#include "v3_test_util.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace connector_test {

using namespace V3Proto;
using Clock = std::chrono::steady_clock;

namespace {

struct Monitor : IConnectorMonitor, IDataMonitor {
    std::mutex m;
    std::condition_variable cv;
    std::vector<ConnectingStage> stages;
    std::vector<Error> errors;
    std::vector<IpConfig> configs;
    std::vector<std::string> data;
    std::vector<bool> ends;
    int sockets = 0;
    int sendBuffer = 0; // set on the attempt's socket when not 0

    void onSocketCreated(int fd) override
    {
        if (sendBuffer > 0) {
            EXPECT_EQ(::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer), 0);
        }
        note([&] { ++sockets; });
    }
    void onConnecting(ConnectingStage s) override { note([&] { stages.push_back(s); }); }
    void onConnected(const IpConfig &c) override { note([&] { configs.push_back(c); }); }
    void onDisconnecting(Error e) override { note([&] { errors.push_back(e); }); }
    void onNotify(Error) override {}
    void onDisconnected(bool planned) override { note([&] { ends.push_back(planned); }); }
    void setDisconnectByUser(bool) override {}
    void onData(const char *d, size_t n) override { note([&] { data.emplace_back(d, n); }); }

    template <typename F>
    void note(F f)
    {
        std::lock_guard<std::mutex> l(m);
        f();
        cv.notify_all();
    }
    // Ends as soon as the event has come; the bound is for a loaded machine
    // under a sanitizer, where an attempt's GOST work alone takes seconds.
    template <typename P>
    bool waitFor(P pred, int ms = 120000)
    {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::milliseconds(ms), pred);
    }
    bool ended(int ms = 120000) { return waitFor([&] { return !ends.empty(); }, ms); }
    // Copies taken under the lock: the node's threads may still report.
    std::vector<Error> errorList()
    {
        std::lock_guard<std::mutex> l(m);
        return errors;
    }
};

} // namespace

TEST(V3IpChecker, FixedCases)
{
    struct Case {
        const char *network;
        int prefix;
        std::vector<const char *> in, out;
    };
    const std::vector<Case> cases = {
        {"2.2.2.0", 24, {"2.2.2.0", "2.2.2.145", "2.2.2.255"}, {"2.2.3.255", "2.3.2.255", "3.2.2.255"}},
        {"45.45.46.0", 16, {"45.45.0.0", "45.45.123.243", "45.45.255.255"}, {"45.44.43.1"}},
        {"45.45.46.1", 31, {"45.45.46.0", "45.45.46.1"}, {"45.45.46.2"}},
        {"45.45.46.1", 32, {"45.45.46.1"}, {"45.45.46.0"}},
        {"172.17.9.0", 22,
         {"172.17.8.0", "172.17.8.25", "172.17.9.0", "172.17.9.145", "172.17.10.231", "172.17.11.0", "172.17.11.245",
          "172.17.11.255"},
         {"172.17.12.0", "172.17.12.1", "172.17.12.255", "172.18.11.0"}},
    };
    int count = 0;
    for (const Case &c : cases) {
        for (const char *a : c.in) {
            EXPECT_TRUE(IpChecker::isValid(a, c.network, c.prefix)) << a << " in " << c.network << "/" << c.prefix;
            ++count;
        }
        for (const char *a : c.out) {
            EXPECT_FALSE(IpChecker::isValid(a, c.network, c.prefix)) << a << " in " << c.network << "/" << c.prefix;
            ++count;
        }
    }
    EXPECT_EQ(count, 27); // every case the table lists
    IpChecker::selfTest(); // returns: every case holds
}

TEST(V3Connector, FilterAndCountersAroundAnAttemptWithoutNetwork)
{
    v3test::PkiCreds creds;
    Monitor mon;
    ConnectorTiming t = v3test::fastTiming();
    t.fakeWaitMs = 400;
    Connector c(creds, mon, mon, t);

    v3test::clearCaptured();
    EXPECT_FALSE(c.sendData("abc", 3));
    EXPECT_TRUE(v3test::logged("Ignoring 3 bytes of data while not active"));

    c.fakeStart(v3test::serverParams(Tcp, 1), "client", "", "", "", false);
    EXPECT_TRUE(c.isAlive());
    // The node would report these once its network opens.
    IpConfig cfg;
    cfg.tunnelNets = {{"10.0.0.0", 8}, {"not an address", 32}};
    c.onConnected(cfg, true);
    EXPECT_TRUE(c.sendData(v3test::ipv4To(0x0A010203).data(), 24));  // 10.1.2.3
    EXPECT_FALSE(c.sendData(v3test::ipv4To(0xC0A80101).data(), 24)); // 192.168.1.1
    const std::string ipv6 = std::string(1, '\x60') + std::string(39, '\0');
    EXPECT_FALSE(c.sendData(ipv6.data(), ipv6.size()));
    EXPECT_FALSE(c.sendData("", 0));
    EXPECT_TRUE(c.isIpPacketValid(v3test::ipv4To(0).data(), 24)); // 0.0.0.0/32 of the bad text
    SessionStat s = c.sessionStat();
    EXPECT_EQ(s.sentPackets, 1u);
    EXPECT_EQ(s.sentBytes, 24u);
    EXPECT_EQ(s.droppedPackets, 3u);
    EXPECT_EQ(s.droppedBytes, 64u);

    // Filter off: everything passes, even an empty packet.
    c.onConnected(IpConfig(), false);
    EXPECT_TRUE(c.sendData("", 0));
    EXPECT_TRUE(c.sendData(ipv6.data(), ipv6.size()));

    ASSERT_TRUE(mon.ended());
    EXPECT_EQ(mon.stages, std::vector<ConnectingStage>{InitialConnecting});
    EXPECT_EQ(mon.ends, std::vector<bool>{false});
    EXPECT_FALSE(c.isAlive());
    EXPECT_FALSE(c.sendData("abc", 3));

    // With a stop in between, the end is the user's.
    Monitor mon2;
    Connector c2(creds, mon2, mon2, t);
    c2.fakeStart(v3test::serverParams(Tcp, 1), "client", "", "", "", false);
    c2.stop();
    ASSERT_TRUE(mon2.ended());
    EXPECT_EQ(mon2.ends, std::vector<bool>{true});
}

TEST(V3Connector, UnusableParametersAreAnErrorNotAnExit)
{
    v3test::ClientPki pki;
    if (!pki.pki)
        GTEST_SKIP() << "no GOST in openssl";
    ConnectionParams udpProxy = v3test::serverParams(Udp, 1);
    udpProxy.useProxy = true;
    ConnectionParams odd = v3test::serverParams(static_cast<Transport>(7), 1);
    for (const ConnectionParams &p : {udpProxy, odd}) {
        Monitor mon;
        Connector c(pki.creds, mon, mon, v3test::fastTiming());
        c.start(p, "client", pki.userCert, pki.rootCerts, pki.crls, false);
        ASSERT_TRUE(mon.ended());
        EXPECT_EQ(mon.errorList(), std::vector<Error>{InternalFatalError});
        EXPECT_EQ(mon.ends, std::vector<bool>{false});
        EXPECT_EQ(mon.sockets, 0);
    }
}

TEST(V3Connector, AttemptFailures)
{
    v3test::ClientPki pki;
    if (!pki.pki)
        GTEST_SKIP() << "no GOST in openssl";
    // Refused: nobody listens.
    const vrt::test::RefusingPort refusing;
    int closedPort = refusing.port();
    {
        Monitor mon;
        Connector c(pki.creds, mon, mon, v3test::fastTiming());
        c.start(v3test::serverParams(Tcp, closedPort), "client", pki.userCert, pki.rootCerts, pki.crls, false);
        ASSERT_TRUE(mon.ended());
        EXPECT_EQ(mon.errorList(), std::vector<Error>{ServerUnreach});
        EXPECT_EQ(mon.sockets, 1);
    }
    // The server closes at once: the read of 0 ends the attempt without
    // waiting for the silence limit.
    {
        v3server::ScriptedServer server(false, nullptr, v3server::ScriptedServer::Mode::CloseAtOnce);
        Monitor mon;
        ConnectorTiming t = v3test::fastTiming();
        // A silence limit far beyond what a loaded machine under a
        // sanitizer takes to see the close.
        t.selectTimeoutMs = 120000;
        Connector c(pki.creds, mon, mon, t);
        const auto begin = Clock::now();
        c.start(v3test::serverParams(Tcp, server.port()), "client", pki.userCert, pki.rootCerts, pki.crls, false);
        ASSERT_TRUE(mon.ended(180000));
        EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(60000));
        ASSERT_FALSE(mon.errorList().empty());
        // When the client's first record reached the server before its close,
        // the close sends a reset and the read fails instead of giving 0.
        const Error first = mon.errorList()[0];
        EXPECT_TRUE(first == DisconnectedByServer || first == InternalNonfatalError) << static_cast<int>(first);
        // A user's stop that comes just after the attempt ended by itself
        // finds nothing to stop, and reports nothing more.
        for (int i = 0; i < 6000 && c.isAlive(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(c.isAlive());
        const size_t ends = mon.errorList().size();
        c.stop();
        c.stopByInactTimeout();
        EXPECT_EQ(mon.errorList().size(), ends);
    }
    // A silent server: seven silent waits end the link.
    {
        v3server::ScriptedServer server(false, nullptr, v3server::ScriptedServer::Mode::Silent);
        Monitor mon;
        ConnectorTiming t = v3test::fastTiming();
        t.selectTimeoutMs = 40;
        Connector c(pki.creds, mon, mon, t);
        const auto begin = Clock::now();
        c.start(v3test::serverParams(Tcp, server.port()), "client", pki.userCert, pki.rootCerts, pki.crls, false);
        ASSERT_TRUE(mon.ended());
        const auto took = Clock::now() - begin;
        EXPECT_GE(took, std::chrono::milliseconds(7 * 40));
        ASSERT_FALSE(mon.errorList().empty());
        EXPECT_EQ(mon.errorList()[0], InternalNonfatalError); // the node's own report of the link may follow
        EXPECT_EQ(mon.ends, std::vector<bool>{false});
    }
    // The network goes down: the loop neither reads nor spins, and the next
    // silent wait ends the link.
    {
        v3server::ScriptedServer server(false, pki.pki);
        Monitor mon;
        ConnectorTiming t = v3test::fastTiming();
        t.selectTimeoutMs = 1000;
        Connector c(pki.creds, mon, mon, t);
        c.start(v3test::serverParams(Tcp, server.port()), "client", pki.userCert, pki.rootCerts, pki.crls, false);
        ASSERT_TRUE(mon.waitFor([&] { return !mon.configs.empty(); }));
        c.setNetworkState(false);
        server.sendIp("while down");
        ASSERT_TRUE(mon.ended());
        ASSERT_FALSE(mon.errorList().empty());
        EXPECT_EQ(mon.errorList()[0], InternalNonfatalError);
        EXPECT_TRUE(mon.data.empty());
    }
}

// Whole attempts: LCP, EAP with the PKI, IPCP, packets both ways, then the
// user's stop.
class V3ConnectorTransport : public ::testing::TestWithParam<Transport> {};

TEST_P(V3ConnectorTransport, ConnectsCarriesPacketsAndStops)
{
    v3test::ClientPki pki;
    if (!pki.pki)
        GTEST_SKIP() << "no GOST in openssl";
    v3server::ScriptedServer server(GetParam() == Udp, pki.pki);
    Monitor mon;
    Connector c(pki.creds, mon, mon, v3test::fastTiming());
    c.start(v3test::serverParams(GetParam(), server.port()), "client", pki.userCert, pki.rootCerts, pki.crls, false);
    ASSERT_TRUE(mon.waitFor([&] { return !mon.configs.empty(); })) << "not connected";
    const IpConfig cfg = mon.configs[0];
    EXPECT_EQ(cfg.clientAddress, "10.1.2.3");
    EXPECT_EQ(cfg.serverAddress, "10.1.2.1");
    EXPECT_TRUE(cfg.onlyProtectNet);
    EXPECT_EQ(mon.stages, (std::vector<ConnectingStage>{InitialConnecting, SearchingServer, Authenticating,
                                                         ConfiguringNetwork}));

    const std::string inside = v3test::ipv4To(0x0A000005, "hello");
    const std::string big = v3test::ipv4To(0x0A000006, std::string(1380, 'x'));
    EXPECT_TRUE(c.sendData(inside.data(), inside.size()));
    EXPECT_TRUE(c.sendData(big.data(), big.size()));
    EXPECT_FALSE(c.sendData(v3test::ipv4To(0xC0A80101).data(), 24)); // outside the tunnel networks
    ASSERT_TRUE(server.waitForIpPackets(2, 60000));
    EXPECT_EQ(server.ipPackets(), (std::vector<std::string>{inside, big}));
    ASSERT_TRUE(mon.waitFor([&] { return mon.data.size() == 2; }));
    EXPECT_EQ(mon.data, (std::vector<std::string>{inside, big})); // echoed
    SessionStat s = c.sessionStat();
    EXPECT_EQ(s.sentPackets, 2u);
    EXPECT_EQ(s.receivedPackets, 2u);
    EXPECT_EQ(s.receivedBytes, inside.size() + big.size());
    EXPECT_EQ(s.droppedPackets, 1u);

    c.stop();
    ASSERT_TRUE(mon.ended());
    EXPECT_EQ(mon.ends, std::vector<bool>{true});
    EXPECT_TRUE(server.terminated());
    EXPECT_TRUE(mon.errorList().empty());
}

INSTANTIATE_TEST_SUITE_P(Both, V3ConnectorTransport, ::testing::Values(Tcp, Udp));

// A server that stops reading once the link is up. The callers that queue
// packets never wait for the network, what waits stays bounded, the link ends
// once the socket has taken nothing for the write limit, and a user's stop
// ends it at once whether the stop's request waits behind a stalled backlog
// or reaches a server that never reads it.
TEST(V3Connector, ServerThatStopsReading)
{
    v3test::ClientPki pki;
    if (!pki.pki)
        GTEST_SKIP() << "no GOST in openssl";
    struct Case {
        const char *name;
        int packets; // sent after the server stopped reading
        bool userStops;
    };
    // The client's socket buffer is kept small, so that a few thousand
    // packets stall the socket: every packet is encrypted, which takes long
    // under a sanitizer on a busy machine.
    const Case cases[] = {
        {"nobody stops a flooded link", 20000, false},
        {"the user stops behind a stalled backlog", 5000, true},
        {"the user stops, the server never reads the request", 0, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        v3server::ScriptedServer server(false, pki.pki);
        server.setEcho(false);
        server.setKeep(false);
        Monitor mon;
        mon.sendBuffer = 16384;
        ConnectorTiming t = v3test::fastTiming();
        if (k.userStops) {
            // Neither the write limit nor the silence limit may end the link
            // within the test's waits: only the stop may.
            t.writeStallMs = 3600 * 1000;
            t.selectTimeoutMs = 600 * 1000;
        } else {
            t.writeStallMs = 1500;
        }
        Connector c(pki.creds, mon, mon, t);
        c.start(v3test::serverParams(Tcp, server.port()), "client", pki.userCert, pki.rootCerts, pki.crls, false);
        ASSERT_TRUE(mon.waitFor([&] { return !mon.configs.empty(); })) << "not connected";
        server.setReading(false);

        if (k.packets > 0) {
            v3test::clearCaptured();
            const std::size_t before = vrt::test::heapInUseBytes();
            const std::string packet = v3test::ipv4To(0x0A000005, std::string(1380, 'x'));
            auto flood = std::async(std::launch::async, [&] {
                for (int i = 0; i < k.packets; ++i)
                    c.sendData(packet.data(), packet.size());
            });
            const bool flooded = flood.wait_for(std::chrono::seconds(300)) == std::future_status::ready;
            const std::size_t after = vrt::test::heapInUseBytes();
            if (!flooded) {
                // Lets the test end instead of hanging.
                server.setReading(true);
                c.stop();
            }
            ASSERT_TRUE(flooded) << "sendData waited for the server";
            if (k.userStops) {
                // With the limits far away the link outlives the flood, so
                // a stalled socket shows as a full queue. (With the short
                // write limit a slow machine may end the link first.)
                EXPECT_TRUE(v3test::logged("out queue is full")) << "the socket never stalled";
            }
            // 20,000 packets are 28 MB; the node keeps at most 1,024 of them.
            if (k.packets >= 20000) {
                EXPECT_LT(after, before + 8 * 1024 * 1024) << "bytes held before the flood: " << before;
            }
        }

        if (k.userStops) {
            auto stopping = std::async(std::launch::async, [&] { c.stop(); });
            const bool stopped = stopping.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
            if (!stopped)
                server.setReading(true);
            ASSERT_TRUE(stopped) << "stop waited for the server";
            // The stop's grace is two seconds; the limits above are far
            // beyond this wait.
            const bool ended = mon.ended(120000);
            if (!ended)
                server.setReading(true); // its answer lets the test end instead of hanging
            ASSERT_TRUE(ended) << "the stop did not end the link";
            EXPECT_TRUE(mon.errorList().empty()) << static_cast<int>(mon.errorList()[0]);
            EXPECT_EQ(mon.ends, std::vector<bool>{true});
            EXPECT_FALSE(server.terminated()); // it never read the request
        } else {
            ASSERT_TRUE(mon.ended(120000));
            ASSERT_FALSE(mon.errorList().empty());
            EXPECT_EQ(mon.errorList()[0], InternalNonfatalError);
            EXPECT_EQ(mon.ends, std::vector<bool>{false});
        }
    }
}

// A server that stops reading until the socket and the out queue are full,
// then reads again: the frames that waited go out, and so does a packet sent
// afterwards, without any other packet to push it.
TEST(V3Connector, ServerThatReadsAgainGetsWhatWaitedAndWhatFollows)
{
    v3test::ClientPki pki;
    if (!pki.pki)
        GTEST_SKIP() << "no GOST in openssl";
    v3server::ScriptedServer server(false, pki.pki);
    server.setEcho(false);
    Monitor mon;
    mon.sendBuffer = 16384;
    ConnectorTiming t = v3test::fastTiming();
    // Only the test ends the link.
    t.writeStallMs = 3600 * 1000;
    t.selectTimeoutMs = 600 * 1000;
    Connector c(pki.creds, mon, mon, t);
    // A failed assertion still ends the link, which the connector's
    // destructor waits for.
    struct StopAtEnd {
        Connector &c;
        ~StopAtEnd() { c.stop(); }
    } stopAtEnd{c};
    c.start(v3test::serverParams(Tcp, server.port()), "client", pki.userCert, pki.rootCerts, pki.crls, false);
    ASSERT_TRUE(mon.waitFor([&] { return !mon.configs.empty(); })) << "not connected";
    server.setReading(false);
    v3test::clearCaptured();
    const std::string packet = v3test::ipv4To(0x0A000005, std::string(1380, 'x'));
    for (int i = 0; i < 5000; ++i)
        c.sendData(packet.data(), packet.size());
    EXPECT_TRUE(v3test::logged("out queue is full")) << "the socket never stalled";
    const size_t before = server.ipCount();
    server.setReading(true);

    // The stalled socket held part of the flood, the out queue 1,024
    // packets (the rest was dropped): all of them arrive, then nothing more.
    size_t arrived = 0;
    for (int quiet = 0, i = 0; quiet < 5 && i < 600; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const size_t now = server.ipCount() - before;
        quiet = now == arrived && now >= 1024 ? quiet + 1 : 0;
        arrived = now;
    }
    ASSERT_GE(arrived, 1024u);

    const std::string last = v3test::ipv4To(0x0A000005, "after the stall");
    ASSERT_TRUE(c.sendData(last.data(), last.size()));
    ASSERT_TRUE(server.waitForIpPackets(before + arrived + 1, 20000)) << "the packet after the stall stays queued";
    EXPECT_EQ(server.ipPackets().back(), last);
    c.stop();
    ASSERT_TRUE(mon.ended());
    EXPECT_TRUE(mon.errorList().empty());
}

} // namespace connector_test
