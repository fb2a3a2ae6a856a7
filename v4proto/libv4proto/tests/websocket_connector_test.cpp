// The WebSocket connector against the in-process access-server stand-in on
// 127.0.0.1: frames both ways, the callbacks and their order, the scripted
// upgrade answers, server drops and close notifications, time-outs of a
// stalled TLS handshake or upgrade, certificate approval for every failing
// certificate of an untrusted chain, two-sided TLS, and the life cycle
// (second start, double close); the same through squid, and a stalled proxy.
#include "access_server.h"
#include "proxies.h"
#include "test_util.h"
#include "connection/connector.h"
#include "cred_fixtures.h"
#include "crypto/cred_provider.h"
#include "crypto/x509cert.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace websocket_connector_test {

namespace {

using namespace std::chrono_literals;
using v4proto::connection::connector;
using vrt::test::AccessServer;

// A macro because GTEST_SKIP must return from the test itself and because C and P have to be
// visible in the test's scope.
#define NEED_PKI()                                                                                                   \
    const v4test::CredPki *C = v4test::credPki();                                                                    \
    if (!C) {                                                                                                        \
        GTEST_SKIP() << "openssl has no GOST";                                                                       \
    }                                                                                                                \
    const v4test::Pki &P = *C->base;                                                                                 \
    (void)P

std::shared_ptr<crypto::credProvider> oneSide(const v4test::CredPki &C, const std::string &roots)
{
    auto p = crypto::credProvider::createOneSide(v4test::fileChars(C.bundle(roots)), {}, false);
    auto b = std::make_shared<v4proto::CryptoBundle_t>();
    b->seed.bytes = vrt::test::randomBytes(40, 5);
    EXPECT_EQ(p->extract(b), 0);
    return p;
}

// Gives the connector a user certificate and key for two-sided TLS. The container's password and
// the one in the bundle must agree for extract to return 0.
std::shared_ptr<crypto::credProvider> twoSide(const v4test::CredPki &C, const std::string &roots)
{
    auto p = crypto::credProvider::createTwoSide(v4test::containerOf(C.base->userKey, 32, "pw"),
                                                 v4test::fileChars(C.base->userPem), v4test::fileChars(C.bundle(roots)),
                                                 {}, false);
    auto b = std::make_shared<v4proto::CryptoBundle_t>();
    b->password = v4test::secretOf("pw");
    EXPECT_EQ(p->extract(b), 0);
    return p;
}

AccessServer::Options serverOptions(const v4test::CredPki &C)
{
    AccessServer::Options o;
    o.certPem = C.serverPem;
    o.keyPem = C.serverKey;
    o.configJson = R"({"ip":"10.77.0.2","mask":"255.255.255.0"})";
    return o;
}

v4proto::ConnectionParams direct(uint16_t port)
{
    v4proto::ConnectionParams p;
    p.serverIp = "127.0.0.1";
    p.serverPort = port;
    return p;
}

// Shortens the heartbeat to a ping every 20 ms so that round trips show up quickly, but leaves the
// connect time-out at a generous 20 s so that a slow machine does not trip it. Tests about
// time-outs override that one field.
v4proto::connection::ConnectorTimings fast()
{
    v4proto::connection::ConnectorTimings t;
    t.connectTimeout = 20s;
    t.heartbeat.pingIntervalMs = 20;
    t.heartbeat.tickMs = 5;
    t.heartbeat.pongTimeoutMs = 2000;
    return t;
}

// Everything a connector reported, in order, under one lock.
struct Events {
    // Holds a copy of the certificate's bytes, because the certificate object is only handed to
    // the callback by reference.
    struct Verify {
        std::vector<char> der;
        bool needApprove;
    };
    // Mutable so that the const members wait and errors can lock it.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    // One name per recorded callback, across all kinds, which lets tests compare the order of
    // different events; the vectors below keep the arguments of each kind.
    std::vector<std::string> order; // callback names
    std::vector<v4proto::Errors> disconnects;
    std::vector<std::vector<uint8_t>> binaries;
    std::vector<std::string> texts;
    std::vector<std::string> addresses;
    std::vector<Verify> verifies;
    std::vector<std::vector<std::string>> unavailable;
    std::vector<long> heartbeats;
    // Has to be set before the connect starts. The callback reads it under the lock on the
    // connector's thread, whereas tests write it without the lock.
    bool approve = true; // the answer of onStartVerifyServer

    // Records the name and the arguments under one lock, so a waiting test never sees an entry in
    // the order list without its data.
    template <typename F>
    void add(const std::string &name, F f)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(name);
            f();
        }
        // Notifies after the lock is released, so the woken thread does not run straight into a
        // mutex that is still held.
        changed.notify_all();
    }

    // Blocks until the condition holds and returns false if the time runs out first. The condition
    // is evaluated with the mutex held, so it can read the vectors directly, but it must not call
    // errors or disconnected: the mutex is not recursive and they would lock it again.
    template <typename F>
    bool wait(F done, std::chrono::milliseconds timeout = 20s) const
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return done(); });
    }

    // Has to be called before startConnect so that no event is missed. The callbacks capture this
    // object by address, so it must outlive the connector; tests declare the Events first, and the
    // connector is then destroyed before it.
    void attach(connector &c)
    {
        // The bytes are copied out of the pointer range during the call, so nothing here depends
        // on the buffer afterwards.
        c.onBinaryData = [this](const uint8_t *d, size_t n) { add("binary", [&] { binaries.emplace_back(d, d + n); }); };
        c.onTextData = [this](const std::string &t) { add("text", [&] { texts.push_back(t); }); };
        c.onSocketCreated = [this](int fd, const std::string &a) {
            EXPECT_GE(fd, 0);
            add("socketCreated", [&] { addresses.push_back(a); });
        };
        c.onSocketConnected = [this](int) { add("socketConnected", [] {}); };
        c.onConnected = [this] { add("connected", [] {}); };
        c.onDisconnecting = [this](v4proto::Errors e) { add("disconnecting", [&] { disconnects.push_back(e); }); };
        c.onStartVerifyServer = [this](crypto::x509Cert &cert, bool needApprove) {
            // The answer is copied while the lock is held and returned once it is free, so the
            // shared field is not read unprotected.
            bool answer;
            add("startVerify", [&] {
                verifies.push_back({cert.getDer(), needApprove});
                answer = approve;
            });
            return answer;
        };
        // Accepts without recording anything: this callback does not appear in the order list and
        // cannot be the reason for a failed connection.
        c.onFinishVerifyServer = [](crypto::x509Cert &) { return true; };
        c.onServerUnavaible = [this](const std::vector<std::string> &s) { add("unavailable", [&] { unavailable.push_back(s); }); };
        c.onHeartbeat = [this](long rtt) { add("heartbeat", [&] { heartbeats.push_back(rtt); }); };
    }

    // Also serves as a negative check: with a short limit such as 100 ms, false means that no
    // disconnect was reported in that time.
    bool disconnected(std::chrono::milliseconds timeout = 20s) const
    {
        return wait([this] { return !disconnects.empty(); }, timeout);
    }
    // Returns a copy made under the lock, so the caller can compare it while the connector's
    // thread may still be adding entries.
    std::vector<v4proto::Errors> errors() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return disconnects;
    }
};

// Uses the factory overload that takes credentials. These end up as the UserLogin and UserPassword
// lines of the upgrade request; the overload without them is the certificate mode.
std::shared_ptr<connector> loginConnector(const v4proto::ConnectionParams &p,
                                          const v4proto::connection::ConnectorTimings &t = fast())
{
    return connector::createWssConnectror(p, v4test::secretOf("user"), v4test::secretOf("secret"), t);
}

TEST(WebsocketConnector, FramesBothWaysInLoginMode)
{
    NEED_PKI();
    AccessServer server(serverOptions(*C));
    Events ev;
    auto c = loginConnector(direct(server.port()));
    ev.attach(*c);
    ASSERT_EQ(c->startConnect(oneSide(*C, "ca")), 0);
    ASSERT_TRUE(ev.wait([&] { return !ev.texts.empty(); }));
    {
        // The inner block ends the lock before the test goes on. Holding it any longer would block
        // the callbacks, and the later waits would lock the same mutex a second time.
        std::lock_guard<std::mutex> lock(ev.mutex);
        EXPECT_EQ(ev.texts[0], R"({"ip":"10.77.0.2","mask":"255.255.255.0"})");
        EXPECT_EQ(ev.addresses, std::vector<std::string>{"127.0.0.1"});
        const std::vector<std::string> start(ev.order.begin(), ev.order.begin() + 2);
        EXPECT_EQ(start, (std::vector<std::string>{"socketCreated", "socketConnected"}));
        // A trusted chain asks no approval.
        ASSERT_FALSE(ev.verifies.empty());
        for (const auto &v : ev.verifies)
            EXPECT_FALSE(v.needApprove);
        // If "connected" was never reported, find returns the end of the list, which is not before
        // the text entry, so the comparison fails in that case too.
        auto connected = std::find(ev.order.begin(), ev.order.end(), "connected");
        auto text = std::find(ev.order.begin(), ev.order.end(), "text");
        EXPECT_LT(connected, text);
    }
    auto s = server.stats();
    EXPECT_EQ(s.snis, std::vector<std::string>{"127.0.0.1"});
    ASSERT_EQ(s.upgradeRequests.size(), 1u);
    // The whole request is compared, so the order of the header lines, their line ends and the
    // closing blank line are all fixed by this test.
    EXPECT_EQ(s.upgradeRequests[0], "GET /wskaserv HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                                    "Host: 127.0.0.1\r\nUserLogin: user\r\nUserPassword: secret\r\n\r\n");

    // Packets of several sizes, both vector and pointer forms, come back in order.
    std::vector<std::vector<uint8_t>> sent;
    // The sizes sit on the edges of WebSocket length coding: 125 is the largest length that fits
    // the short field, 126 the first that needs the 16-bit one, and 65535 the last that fits it.
    for (size_t n : {20u, 125u, 126u, 1400u, 65535u}) {
        sent.push_back(vrt::test::randomBytes(n, n));
        // Odd sizes take the vector form and even ones the pointer form: 125 and 65535 go one way,
        // 20, 126 and 1400 the other. Both forms are therefore mixed within one ordered stream.
        if (n % 2)
            c->sendBinary(sent.back());
        else
            c->sendBinary(sent.back().data(), sent.back().size());
    }
    // Waits for the count only, then compares contents, so a wrong or reordered packet shows up as
    // a difference and not as a time-out.
    ASSERT_TRUE(ev.wait([&] { return ev.binaries.size() == sent.size(); }));
    EXPECT_EQ(ev.binaries, sent);
    EXPECT_EQ(server.stats().binaryPayloads, sent);

    // The server's ping is answered with its payload; our pings are echoed
    // as pongs and give round-trip times.
    server.sendFrame(AccessServer::Ping, {9, 8, 7});
    ASSERT_TRUE(server.waitUntil([](const AccessServer::Stats &st) { return st.pongs == 1; }));
    EXPECT_EQ(server.stats().pongPayloads[0], (std::vector<uint8_t>{9, 8, 7}));
    // Started only after the single pong has been checked; heartbeat traffic any earlier would run
    // alongside the exact pong count expected above.
    c->startHeartbeat();
    ASSERT_TRUE(ev.wait([&] { return ev.heartbeats.size() >= 2; }));
    EXPECT_GT(server.stats().pings, 1);

    // The report is read right after the call without waiting, so doDisconnect must have delivered
    // it by the time it returns. The second call returns true as well but must not add another
    // report.
    EXPECT_TRUE(c->doDisconnect());
    EXPECT_EQ(ev.errors(), std::vector<v4proto::Errors>{v4proto::NoError});
    EXPECT_TRUE(c->doDisconnect());
    EXPECT_EQ(ev.errors(), std::vector<v4proto::Errors>{v4proto::NoError});
}

TEST(WebsocketConnector, TwoSidedTlsPresentsTheUserCertificate)
{
    NEED_PKI();
    auto o = serverOptions(*C);
    o.clientCaPem = P.caPem;
    AccessServer server(o);
    Events ev;
    auto c = connector::createWssConnectror(direct(server.port()), fast());
    ev.attach(*c);
    ASSERT_EQ(c->startConnect(twoSide(*C, "ca")), 0);
    // Waits for either outcome, so a failed connection ends the wait at once instead of using up
    // the whole limit.
    ASSERT_TRUE(ev.wait([&] { return !ev.texts.empty() || !ev.disconnects.empty(); }));
    EXPECT_TRUE(ev.errors().empty());
    auto s = server.stats();
    EXPECT_NE(s.clientSubject.find("CN=User One"), std::string::npos) << s.clientSubject;
    // Certificate mode sends no login lines.
    ASSERT_EQ(s.upgradeRequests.size(), 1u);
    EXPECT_EQ(s.upgradeRequests[0].find("UserLogin"), std::string::npos);
    c->doDisconnect();

    // Without a user certificate the server refuses the handshake.
    AccessServer strict(o);
    Events ev2;
    auto c2 = loginConnector(direct(strict.port()));
    ev2.attach(*c2);
    ASSERT_EQ(c2->startConnect(oneSide(*C, "ca")), 0);
    // The assertion also protects the next line, which takes the first element and would read past
    // an empty vector otherwise.
    ASSERT_TRUE(ev2.disconnected());
    EXPECT_EQ(ev2.errors()[0], v4proto::DisconnectedByServer);
    c2->doDisconnect();
}

TEST(WebsocketConnector, UpgradeAnswers)
{
    NEED_PKI();
    const struct {
        AccessServer::Answer answer;
        v4proto::Errors error;
    } cases[] = {{AccessServer::Answer::BadRequest400, v4proto::LoginFail},
                 {AccessServer::Answer::Forbidden403, v4proto::LoginFail}};
    for (const auto &k : cases) {
        auto o = serverOptions(*C);
        o.answers = {k.answer};
        AccessServer server(o);
        Events ev;
        auto c = loginConnector(direct(server.port()));
        ev.attach(*c);
        ASSERT_EQ(c->startConnect(oneSide(*C, "ca")), 0);
        ASSERT_TRUE(ev.disconnected());
        EXPECT_EQ(ev.errors(), std::vector<v4proto::Errors>{k.error});
        c->doDisconnect();
        // Checked again after the owner's disconnect: the error reported first stands, and no
        // NoError is added behind it.
        EXPECT_EQ(ev.errors(), std::vector<v4proto::Errors>{k.error});
    }

    // 503 with other servers: only the list; the connection stays until the
    // driver ends it.
    auto o = serverOptions(*C);
    o.answers = {AccessServer::Answer::Unavailable503};
    // The comma separates the servers. Each entry is expected back as written, so "b.test:443"
    // keeps its port and "a.test" gets none added.
    o.otherServers = "a.test,b.test:443";
    AccessServer server(o);
    Events ev;
    auto c = loginConnector(direct(server.port()));
    ev.attach(*c);
    ASSERT_EQ(c->startConnect(oneSide(*C, "ca")), 0);
    ASSERT_TRUE(ev.wait([&] { return !ev.unavailable.empty(); }));
    EXPECT_EQ(ev.unavailable[0], (std::vector<std::string>{"a.test", "b.test:443"}));
    EXPECT_FALSE(ev.disconnected(100ms));
    c->doDisconnect();
    EXPECT_EQ(ev.errors(), std::vector<v4proto::Errors>{v4proto::NoError});
}

TEST(WebsocketConnector, ServerEndsTheConnection)
{
    NEED_PKI();
    const struct {
        const char *name;
        // The action is a pointer to a member function, so both ways of ending the connection run
        // through the same steps. A bare TCP drop and a proper TLS close must be told apart in the
        // reported error.
        void (AccessServer::*act)();
        v4proto::Errors error;
    } cases[] = {{"TCP drop without close notification", &AccessServer::drop, v4proto::Unknow},
                 {"TLS close notification", &AccessServer::closeNotify, v4proto::DisconnectedByServer}};
    for (const auto &k : cases) {
        // Before the connector's threads run: the capture replaces the sink.
        v4test::LogCapture log;
        AccessServer server(serverOptions(*C));
        Events ev;
        auto c = loginConnector(direct(server.port()));
        ev.attach(*c);
        ASSERT_EQ(c->startConnect(oneSide(*C, "ca")), 0);
        // The tunnel has to be open before the server acts, otherwise the case would test a broken
        // handshake.
        ASSERT_TRUE(ev.wait([&] { return !ev.texts.empty(); })) << k.name;
        (server.*k.act)();
        ASSERT_TRUE(ev.disconnected()) << k.name << "\n" << log.text();
        c->doDisconnect();
        EXPECT_EQ(ev.errors(), std::vector<v4proto::Errors>{k.error}) << k.name;
    }
}

TEST(WebsocketConnector, RefusedPortAndUnknownHost)
{
    NEED_PKI();
    // Found by binding a listener to port 0 and reading the port the system chose. When the block
    // ends the listener is closed, so a connect to that port is refused.
    uint16_t closedPort;
    {
        boost::asio::io_context io;
        boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::address_v4::loopback(), 0});
        closedPort = a.local_endpoint().port();
    }
    const struct {
        std::string host;
        uint16_t port;
        v4proto::Errors error;
    } cases[] = {{"127.0.0.1", closedPort, v4proto::PortUnreach},
                 {"no-such-host.invalid", 443, v4proto::ServerUnreach}};
    // The two failures come from different steps: the loopback address needs no lookup and fails
    // in the connect, whereas names under .invalid are reserved and do not resolve. Neither may
    // report a socket address.
    for (const auto &k : cases) {
        Events ev;
        auto p = direct(k.port);
        p.serverIp = k.host;
        auto c = loginConnector(p);
        ev.attach(*c);
        ASSERT_EQ(c->startConnect(oneSide(*C, "ca")), 0);
        ASSERT_TRUE(ev.disconnected()) << k.host;
        c->doDisconnect();
        EXPECT_EQ(ev.errors(), std::vector<v4proto::Errors>{k.error}) << k.host;
        EXPECT_TRUE(ev.addresses.empty());
    }
}

TEST(WebsocketConnector, StalledTlsOrUpgradeTimesOut)
{
    NEED_PKI();
    // The time-out runs until the configuration frame: a server that stalls
    // in the TLS handshake, never answers the upgrade, or answers 101 and
    // then sends nothing.
    struct Case {
        const char *name;
        AccessServer::Stall stall;
        bool config;
    } cases[] = {
        {"TLS", AccessServer::Stall::Tls, true},
        {"upgrade", AccessServer::Stall::Upgrade, true},
        {"101 then silence", AccessServer::Stall::None, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        auto o = serverOptions(*C);
        o.stall = k.stall;
        if (!k.config)
            o.configJson.clear();
        AccessServer server(o);
        Events ev;
        auto t = fast();
        // Long enough for a loaded machine's TCP connect, which would
        // otherwise time out as unreachable.
        t.connectTimeout = 3s;
        auto c = loginConnector(direct(server.port()), t);
        ev.attach(*c);
        const auto begin = std::chrono::steady_clock::now();
        ASSERT_EQ(c->startConnect(oneSide(*C, "ca")), 0);
        ASSERT_TRUE(ev.disconnected(60s));
        // The lower bound is 100 ms under the 3 s time-out, which leaves room for timer
        // granularity while still catching a connection that is given up early.
        EXPECT_GE(std::chrono::steady_clock::now() - begin, 2900ms);
        c->doDisconnect();
        EXPECT_EQ(ev.errors(), std::vector<v4proto::Errors>{v4proto::ServerTimeout});
        // One address shows that the TCP connect succeeded, so the time-out struck in the stage
        // under test and not before it.
        EXPECT_EQ(ev.addresses.size(), 1u);
        EXPECT_TRUE(ev.texts.empty());
    }

    // An answered upgrade stops the timer: the connection outlives it. How
    // long the handshake takes is the machine's affair (sanitizers, a loaded
    // machine): a timeout that expired before the upgrade was answered is the
    // timer doing its job, so the case is tried again with a doubled timeout.
    AccessServer server(serverOptions(*C));
    // The time-out runs through 2, 4, 8, 16 and 32 s. The last value is not retried, so a time-out
    // there fails the assertion below instead of looping forever.
    for (auto timeout = std::chrono::milliseconds(2s);; timeout *= 2) {
        Events ev;
        auto t = fast();
        t.connectTimeout = timeout;
        const auto begin = std::chrono::steady_clock::now();
        auto c = loginConnector(direct(server.port()), t);
        ev.attach(*c);
        ASSERT_EQ(c->startConnect(oneSide(*C, "ca")), 0);
        bool answered = false;
        // The flag is set inside the condition, under the lock, so the decision to retry rests on
        // the same state that ended the wait.
        ASSERT_TRUE(ev.wait([&] {
            answered = !ev.texts.empty();
            return answered || !ev.disconnects.empty();
        }));
        if (!answered && ev.errors() == std::vector<v4proto::Errors>{v4proto::ServerTimeout} &&
            timeout < 32s) {
            c->doDisconnect();
            continue;
        }
        ASSERT_TRUE(ev.errors().empty());
        // The moment by which a timer still running would have fired, with 300 ms to spare. Only
        // the remainder is waited for: if the answer came 0.5 s into a 2 s time-out, about 1.8 s
        // are left.
        const auto expiry = begin + t.connectTimeout + 300ms;
        EXPECT_FALSE(ev.disconnected(std::chrono::duration_cast<std::chrono::milliseconds>(
            expiry - std::chrono::steady_clock::now())));
        c->doDisconnect();
        EXPECT_EQ(ev.errors(), std::vector<v4proto::Errors>{v4proto::NoError});
        break;
    }
}

// The host may ask the user for key material between building the connector
// and starting it, for as long as the user takes: the time-out counts from
// the start of the connect. (As in the case above, a loaded machine may need
// a longer time-out for the connect itself; the wait before the start always
// exceeds it.)
TEST(WebsocketConnector, TimeOutCountsFromTheConnect)
{
    NEED_PKI();
    AccessServer server(serverOptions(*C));
    for (auto timeout = std::chrono::milliseconds(2s);; timeout *= 2) {
        Events ev;
        auto t = fast();
        t.connectTimeout = timeout;
        auto c = loginConnector(direct(server.port()), t);
        ev.attach(*c);
        // The pause is always 1 s longer than the time-out, for example 3 s against 2 s. A timer
        // that began when the connector was built would have run out before the connect.
        std::this_thread::sleep_for(timeout + 1s); // the user at the prompt
        ASSERT_EQ(c->startConnect(oneSide(*C, "ca")), 0);
        ASSERT_TRUE(ev.wait([&] { return !ev.texts.empty() || !ev.disconnects.empty(); }, 120s));
        // A time-out in the connect itself leads to a retry at 4, 8 and finally 16 s; any other
        // error, or a time-out at 16 s, falls through to the checks and fails them.
        if (ev.texts.empty() && ev.errors() == std::vector<v4proto::Errors>{v4proto::ServerTimeout} &&
            timeout < 16s) {
            c->doDisconnect();
            continue;
        }
        EXPECT_TRUE(ev.errors().empty());
        EXPECT_EQ(ev.texts.size(), 1u);
        c->doDisconnect();
        break;
    }
}

// A server that stops reading and answering once the tunnel is open: a flood
// of packets keeps the memory bounded (the ring is the only queue), and the
// heartbeat finds the server dead once no pong has come for its limit.
TEST(WebsocketConnector, StalledServerStaysBoundedAndIsFoundDead)
{
    NEED_PKI();
    AccessServer server(serverOptions(*C));
    Events ev;
    auto t = fast();
    // Shortened so that the heartbeat's verdict comes soon after the stall. The error expected at
    // the end is the heartbeat's own, distinct from the one for a connect that timed out.
    t.heartbeat.deadAfterMs = 1500;
    t.heartbeat.pongTimeoutMs = 500;
    auto c = loginConnector(direct(server.port()), t);
    ev.attach(*c);
    ASSERT_EQ(c->startConnect(oneSide(*C, "ca")), 0);
    ASSERT_TRUE(ev.wait([&] { return !ev.texts.empty(); }));
    c->startHeartbeat();
    // One completed round trip before the stall proves that pongs were arriving, so their later
    // absence is due to the server going silent.
    ASSERT_TRUE(ev.wait([&] { return !ev.heartbeats.empty(); }));
    server.setStalled(true);

    // Measured with the tunnel open and the heartbeat running, so buffers set up for the
    // connection are not counted as growth caused by the flood.
    const std::size_t before = vrt::test::heapInUseBytes();
    // At 1,400 bytes a packet, a full ring of 1,024 holds about 1.4 MB, well within the allowed
    // growth of 8 MiB, while queueing the whole flood would exceed it about 25 times.
    const std::vector<uint8_t> packet(1400, 0x45);
    for (int i = 0; i < 150000; ++i)
        c->sendBinary(packet);
    const std::size_t after = vrt::test::heapInUseBytes();
    // 150,000 packets are 210 MB; the ring holds 1,024 of them.
    EXPECT_LT(after, before + 8 * 1024 * 1024) << "bytes held before the flood: " << before;

    ASSERT_TRUE(ev.disconnected(60s));
    EXPECT_EQ(ev.errors(), std::vector<v4proto::Errors>{v4proto::ServerNotResponding});
    c->doDisconnect();
}

TEST(WebsocketConnector, UntrustedChainAsksApprovalForEveryFailingCertificate)
{
    NEED_PKI();
    // An expired leaf under the CA, the CA sent with it; the client trusts
    // another root, so both certificates fail TLS's own verification.
    auto o = serverOptions(*C);
    o.certPem = C->expiredPem;
    o.keyPem = P.userKey;
    o.chainPems = {P.caPem};
    const std::vector<char> leaf = v4test::derOf(C->expiredPem), ca = v4test::derOf(P.caPem);
    for (bool approve : {true, false}) {
        // A new server for each pass, so that the count of upgrade requests starts from zero.
        AccessServer server(o);
        Events ev;
        // Set before the connect, because the verification callback reads it as soon as the
        // server's chain arrives.
        ev.approve = approve;
        auto c = loginConnector(direct(server.port()));
        ev.attach(*c);
        ASSERT_EQ(c->startConnect(oneSide(*C, "ca512")), 0);
        ASSERT_TRUE(ev.wait([&] { return !ev.texts.empty() || !ev.disconnects.empty(); }));
        // In the approving pass this is what produces the NoError expected below; in the refusing
        // pass the error is already recorded and the call must add nothing.
        c->doDisconnect();
        // Only an entry that both needs approval and matches the certificate byte for byte counts.
        // Further entries are tolerated, since the verification callback can come more than once
        // for the same certificate.
        bool leafAsked = false, caAsked = false;
        for (const auto &v : ev.verifies) {
            leafAsked |= v.needApprove && v.der == leaf;
            caAsked |= v.needApprove && v.der == ca;
        }
        // Holds in both passes. Together with the single entry demanded after a refusal, it shows
        // that the CA is asked about first and that the leaf is not asked about once the CA is
        // turned down.
        EXPECT_TRUE(caAsked) << approve;
        if (approve) {
            EXPECT_TRUE(leafAsked);
            EXPECT_EQ(ev.texts.size(), 1u);
            EXPECT_EQ(ev.errors(), std::vector<v4proto::Errors>{v4proto::NoError});
        } else {
            // The first refusal ends the handshake.
            EXPECT_EQ(ev.verifies.size(), 1u);
            EXPECT_EQ(ev.errors(), std::vector<v4proto::Errors>{v4proto::DisconnectedByServer});
            // The login and password travel in the upgrade request, so its absence shows that no
            // credentials were sent to a server the user refused.
            EXPECT_EQ(server.stats().upgradeRequests.size(), 0u);
        }
    }
}

TEST(WebsocketConnector, LifeCycle)
{
    NEED_PKI();
    // Never started: one NoError, nothing to join.
    {
        Events ev;
        // The port is never contacted, because this connector is not started.
        auto c = loginConnector(direct(1));
        ev.attach(*c);
        EXPECT_TRUE(c->doDisconnect());
        EXPECT_TRUE(c->doDisconnect());
        EXPECT_EQ(ev.errors(), std::vector<v4proto::Errors>{v4proto::NoError});
    }
    // A second start changes nothing; the server sees one connection.
    AccessServer server(serverOptions(*C));
    Events ev;
    auto c = loginConnector(direct(server.port()));
    ev.attach(*c);
    auto provider = oneSide(*C, "ca");
    EXPECT_EQ(c->startConnect(provider), 0);
    // The return value is how the caller learns that the connector was already started; the
    // connection begun by the first call goes on, as the text and the connection count below
    // confirm.
    EXPECT_EQ(c->startConnect(provider), 17);
    ASSERT_TRUE(ev.wait([&] { return !ev.texts.empty(); }));
    EXPECT_EQ(server.stats().connections, 1);
    // A failure on the io thread and the owner's disconnect: one report.
    server.drop();
    ASSERT_TRUE(ev.disconnected());
    // The drop has already been reported from the other thread, so the owner's call has to find
    // that and stay quiet.
    c->doDisconnect();
    EXPECT_EQ(ev.errors(), std::vector<v4proto::Errors>{v4proto::Unknow});
    // Packets after the close are accepted and go nowhere.
    c->sendBinary(std::vector<uint8_t>(100, 1));
    EXPECT_EQ(server.stats().binaryFrames, 0u);
}

TEST(WebsocketConnector, MissingPrivateKeyIsAnInternalError)
{
    NEED_PKI();
    AccessServer server(serverOptions(*C));
    auto provider = twoSide(*C, "ca");
    // The key is emptied after extract has succeeded, so the provider still looks complete and the
    // fault only comes to light when the connector builds its TLS context.
    provider->privateKey = V4MaskedSecContainer();
    Events ev;
    auto c = connector::createWssConnectror(direct(server.port()), fast());
    ev.attach(*c);
    v4test::LogCapture log;
    // Starting still returns 0: this failure reaches the owner through the disconnect callback,
    // not through the return value.
    ASSERT_EQ(c->startConnect(provider), 0);
    ASSERT_TRUE(ev.disconnected());
    c->doDisconnect();
    EXPECT_EQ(ev.errors(), std::vector<v4proto::Errors>{v4proto::InternalFatalError});
    EXPECT_TRUE(log.contains("websocketConnectror, EVP_PKEY is  null")) << log.text();
    // The error must come before any connection is made, so the server sees nothing at all.
    EXPECT_EQ(server.stats().connections, 0);
}

} // namespace

namespace {

// Through an HTTP proxy: squid with Basic authentication in front of the
// stand-in on 127.0.0.2, the proxy on 127.0.0.1; and a proxy that stalls.
class WebsocketConnectorProxy : public ::testing::Test {
protected:
    // One squid serves the whole suite. Ownership is released into a raw static pointer, which
    // TearDownTestSuite deletes. If squid is not installed the pointer stays null, and deleting
    // null does nothing.
    static void SetUpTestSuite()
    {
        if (vrt::test::squidMissing().empty())
            squid_ = vrt::test::startSquid(vrt::test::ProxyAuth::Basic, "alice", "s3cret word").release();
    }
    static void TearDownTestSuite()
    {
        delete squid_;
        squid_ = nullptr;
    }

    // Dereferences the squid pointer, so a test must pass NEED_SQUID first. The default password
    // is the one squid was started with; passing another provokes the proxy's refusal. Server and
    // proxy sit on different loopback addresses, which lets tests tell which of the two was
    // contacted.
    v4proto::ConnectionParams viaSquid(uint16_t serverPort, const std::string &password = "s3cret word") const
    {
        v4proto::ConnectionParams p;
        p.serverIp = "127.0.0.2";
        p.serverPort = serverPort;
        p.useProxy = true;
        p.proxyIp = "127.0.0.1";
        p.proxyPort = squid_->port();
        p.authType = 1;
        p.proxyLogin = "alice";
        p.proxyPassword = password;
        return p;
    }

    static vrt::test::HttpProxy *squid_;
};

vrt::test::HttpProxy *WebsocketConnectorProxy::squid_ = nullptr;

// Separates two situations: squid not being installed skips the test, while squid being installed
// but not running fails it.
#define NEED_SQUID()                                                                                                 \
    if (auto why = vrt::test::squidMissing(); !why.empty())                                                          \
        GTEST_SKIP() << why;                                                                                         \
    ASSERT_TRUE(squid_) << "squid did not start"

TEST_F(WebsocketConnectorProxy, FramesBothWaysThroughSquid)
{
    NEED_PKI();
    NEED_SQUID();
    auto o = serverOptions(*C);
    // Must match the address viaSquid puts in the parameters, since that is where squid is asked
    // to connect.
    o.address = "127.0.0.2";
    AccessServer server(o);
    Events ev;
    auto c = loginConnector(viaSquid(server.port()));
    ev.attach(*c);
    ASSERT_EQ(c->startConnect(oneSide(*C, "ca")), 0);
    // The proxy's log is added to the failure message because the cause of a failed connect may be
    // visible only there.
    ASSERT_TRUE(ev.wait([&] { return !ev.texts.empty() || !ev.disconnects.empty(); })) << squid_->log();
    ASSERT_TRUE(ev.errors().empty()) << squid_->log();
    // The socket reached the proxy; TLS still names the server.
    EXPECT_EQ(ev.addresses, std::vector<std::string>{"127.0.0.1"});
    auto s = server.stats();
    EXPECT_EQ(s.snis, std::vector<std::string>{"127.0.0.2"});
    ASSERT_EQ(s.upgradeRequests.size(), 1u);
    EXPECT_NE(s.upgradeRequests[0].find("Host: 127.0.0.2\r\n"), std::string::npos);

    std::vector<std::vector<uint8_t>> sent;
    for (size_t n : {40u, 1400u, 9000u}) {
        sent.push_back(vrt::test::randomBytes(n, n + 1));
        c->sendBinary(sent.back());
    }
    ASSERT_TRUE(ev.wait([&] { return ev.binaries.size() == sent.size(); }));
    EXPECT_EQ(ev.binaries, sent);
    server.closeNotify();
    ASSERT_TRUE(ev.disconnected());
    c->doDisconnect();
    EXPECT_EQ(ev.errors(), std::vector<v4proto::Errors>{v4proto::DisconnectedByServer});
}

TEST_F(WebsocketConnectorProxy, FailuresThroughSquid)
{
    NEED_PKI();
    NEED_SQUID();
    // The object lives until the end of the test, so the port number is taken from it once and
    // used by the later case.
    const vrt::test::RefusingPort refusing;
    uint16_t closedPort = static_cast<uint16_t>(refusing.port());
    const struct {
        const char *name;
        AccessServer::Answer answer;
        std::string password;
        bool closedServer;
        bool dropAfterConfig;
        // The expected error depends on the path: a refused server port gives PortUnreach on a
        // direct connection, but behind the proxy the client only learns that the server could not
        // be reached. A wrong proxy password likewise has an error separate from a refused server
        // login.
        v4proto::Errors error;
    } cases[] = {
        {"upgrade refused 400", AccessServer::Answer::BadRequest400, "s3cret word", false, false, v4proto::LoginFail},
        {"wrong proxy password", AccessServer::Answer::Upgrade101, "wrong", false, false, v4proto::LoginFailOnProxy},
        {"nothing behind the proxy", AccessServer::Answer::Upgrade101, "s3cret word", true, false, v4proto::ServerUnreach},
        {"TCP drop", AccessServer::Answer::Upgrade101, "s3cret word", false, true, v4proto::Unknow},
    };
    for (const auto &k : cases) {
        auto o = serverOptions(*C);
        o.address = "127.0.0.2";
        o.answers = {k.answer};
        AccessServer server(o);
        Events ev;
        auto c = loginConnector(viaSquid(k.closedServer ? closedPort : server.port(), k.password));
        ev.attach(*c);
        ASSERT_EQ(c->startConnect(oneSide(*C, "ca")), 0);
        // The drop has to wait for the configuration text, otherwise it could hit the handshake
        // and not an open tunnel.
        if (k.dropAfterConfig) {
            ASSERT_TRUE(ev.wait([&] { return !ev.texts.empty(); })) << k.name;
            server.drop();
        }
        ASSERT_TRUE(ev.disconnected()) << k.name << "\n" << squid_->log();
        c->doDisconnect();
        EXPECT_EQ(ev.errors(), std::vector<v4proto::Errors>{k.error}) << k.name;
    }

    // 503 through the proxy: only the list.
    auto o = serverOptions(*C);
    o.address = "127.0.0.2";
    o.answers = {AccessServer::Answer::Unavailable503};
    AccessServer server(o);
    Events ev;
    auto c = loginConnector(viaSquid(server.port()));
    ev.attach(*c);
    ASSERT_EQ(c->startConnect(oneSide(*C, "ca")), 0);
    ASSERT_TRUE(ev.wait([&] { return !ev.unavailable.empty(); }));
    // As on a direct connection, a 503 by itself must not end the connection; the NoError below
    // comes from the owner's own call.
    EXPECT_FALSE(ev.disconnected(100ms));
    c->doDisconnect();
    EXPECT_EQ(ev.errors(), std::vector<v4proto::Errors>{v4proto::NoError});
}

// A plain test outside the fixture, so it also runs on machines without squid.
TEST(WebsocketConnector, StalledProxyTimesOut)
{
    NEED_PKI();
    // A listener that accepts and never answers stands for a stalled proxy.
    auto o = serverOptions(*C);
    o.stall = AccessServer::Stall::Tls;
    AccessServer silent(o);
    // The server's port is never reached, because the proxy does not answer the request to open
    // the tunnel.
    v4proto::ConnectionParams p = direct(443);
    p.useProxy = true;
    p.proxyIp = "127.0.0.1";
    p.proxyPort = silent.port();
    auto t = fast();
    t.connectTimeout = 300ms;
    Events ev;
    auto c = loginConnector(p, t);
    ev.attach(*c);
    ASSERT_EQ(c->startConnect(oneSide(*C, "ca")), 0);
    ASSERT_TRUE(ev.disconnected());
    c->doDisconnect();
    // The same kind of silence is reported as ServerTimeout when a server stalls directly, so the
    // error tells the user which of the two hosts is at fault.
    EXPECT_EQ(ev.errors(), std::vector<v4proto::Errors>{v4proto::TimeOutOnProxy});
    EXPECT_EQ(ev.addresses, std::vector<std::string>{"127.0.0.1"});
}

} // namespace

namespace {

// A user certificate signed with the system's own GOST 2012 algorithm takes
// a TLS 1.0 context; its lowered security level stays on that context.
TEST(WebsocketConnector, SystemSignedUserCertificateTakesTls10)
{
    NEED_PKI();
    // Content bytes of an algorithm identifier, written into the user certificate in place of its
    // own signature algorithm.
    const vrt::test::Bytes hlSign2012 = {0x2A, 0x85, 0x03, 0x02, 0x01, 0x03, 0x01, 0x02, 0x01};
    auto o = serverOptions(*C);
    o.clientCaPem = P.caPem;
    AccessServer server(o); // TLS 1.2 only
    auto provider = twoSide(*C, "ca");
    // Only the certificate is replaced, and after extract, so the private key in the provider
    // remains the one that belongs to its public key.
    provider->userCert = std::make_shared<crypto::x509Cert>();
    ASSERT_TRUE(provider->userCert->load(v4test::withSignatureAlgorithm(v4test::derOf(P.userPem), hlSign2012)));
    v4test::LogCapture log;
    Events ev;
    auto c = connector::createWssConnectror(direct(server.port()), fast());
    ev.attach(*c);
    ASSERT_EQ(c->startConnect(provider), 0);
    ASSERT_TRUE(ev.disconnected());
    c->doDisconnect();
    EXPECT_TRUE(log.contains("websocketConnectror initTlsContext : tlsv1_client")) << log.text();
    EXPECT_EQ(ev.errors(), std::vector<v4proto::Errors>{v4proto::DisconnectedByServer});
    // The client offers TLS 1.0 and the server takes only TLS 1.2, so there is no common version
    // and no handshake can complete. The choice of context is therefore confirmed by the log line.
    EXPECT_EQ(server.stats().handshakes, 0);

    // Other contexts keep the default level, and TLS 1.2 connections work.
    boost::asio::ssl::context fresh(boost::asio::ssl::context::tlsv12_client);
    // The security level belongs to each context, so a lowered one must not show up in a context
    // created afterwards.
    EXPECT_GT(SSL_CTX_get_security_level(fresh.native_handle()), 0);
    Events ev2;
    auto c2 = connector::createWssConnectror(direct(server.port()), fast());
    ev2.attach(*c2);
    ASSERT_EQ(c2->startConnect(twoSide(*C, "ca")), 0);
    ASSERT_TRUE(ev2.wait([&] { return !ev2.texts.empty() || !ev2.disconnects.empty(); }));
    c2->doDisconnect();
    // NoError here comes from the owner's disconnect. Had the connection failed, its error would
    // have been recorded first and this comparison would not hold.
    EXPECT_EQ(ev2.errors(), std::vector<v4proto::Errors>{v4proto::NoError});
    EXPECT_TRUE(log.contains("websocketConnectror initTlsContext : tlsv12_client"));
}

} // namespace

#undef NEED_PKI
#undef NEED_SQUID

} // namespace websocket_connector_test
