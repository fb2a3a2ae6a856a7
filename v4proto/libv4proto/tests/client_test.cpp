// The exported client before and around a session: a new client's state,
// packets refused or dropped before the first connect, one start per client,
// and sessions that end for want of key material. The sessions themselves
// run in client_session_e2e.cpp.
#include "client.h"
#include "ip_config.h"
#include "pki_fixtures.h"
#include "v4proto_types.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace client_test {

using namespace v4proto;

namespace {

struct NoTunnel : Tunnel {
    bool open() override { return false; }
    bool up(const IpConfig &, std::string) override { return false; }
    void down() override {}
    void setFd(int) override {}
    int write(const char *, size_t) override { return -1; }
    bool protect(int, const std::string &) override { return false; }
    std::string getName() override { return "none"; }
};

struct NoTunnelFactory : TunnelFactory {
    std::shared_ptr<Tunnel> create() override { return std::make_shared<NoTunnel>(); }
};

std::unique_ptr<client> certificateClient()
{
    ConnectionParams p;
    p.serverIp = "127.0.0.1";
    p.serverPort = 9;
    return std::make_unique<client>(p, std::vector<char>(), std::vector<char>(), std::vector<char>(),
                                    std::make_shared<NoTunnelFactory>());
}

// How a session ended, as the host hears it.
struct Ends {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> order;

    void attach(client &c)
    {
        c.setOnDisconnected([this](Errors e) { add(std::string("disconnected ") + errToStr(e)); });
        c.setOnIdle([this] { add("idle"); });
    }
    void add(const std::string &s)
    {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(s);
        changed.notify_all();
    }
    bool waitIdle()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return !order.empty() && order.back() == "idle"; });
    }
};

std::vector<unsigned char> packet(size_t size, int version)
{
    std::vector<unsigned char> p(size, 0);
    p[0] = static_cast<unsigned char>(version << 4 | 5);
    return p;
}

} // namespace

TEST(Client, NewClient)
{
    auto c = certificateClient();
    EXPECT_EQ(c->getConnectingStage(), Idle);
    SessionStat s;
    s.sentPackets = s.receivedPackets = s.droppedPackets = s.sentBytes = s.receivedBytes = s.droppedBytes = 7;
    c->getSessionStat(s);
    EXPECT_EQ(s.sentPackets, 0u);
    EXPECT_EQ(s.receivedPackets, 0u);
    EXPECT_EQ(s.droppedPackets, 0u);
    EXPECT_EQ(s.sentBytes, 0u);
    EXPECT_EQ(s.receivedBytes, 0u);
    EXPECT_EQ(s.droppedBytes, 0u);
    EXPECT_EQ(c->getTunnel(), nullptr);
    EXPECT_EQ(c->getBuildNumber(), 0);
    EXPECT_EQ(c->getShaCommit(), "fffffff");
}

TEST(Client, PacketsAndDescriptorsBeforeTheFirstConnect)
{
    auto c = certificateClient();
    const struct {
        std::vector<unsigned char> packet;
        const char *log;
    } cases[] = {
        {packet(19, 4), "v4proto_impl sendIpData, wrong ip packet"},
        {packet(40, 6), "v4proto_impl sendIpData, wrong ip packet"},
        {{}, "v4proto_impl sendIpData, wrong ip packet"},
        // A good packet has no connector to go to yet.
        {packet(20, 4), "v4proto_impl sendIpData before the first connect, dropped"},
    };
    for (const auto &k : cases) {
        v4test::LogCapture log;
        c->sendIpData(k.packet);
        EXPECT_TRUE(log.contains(k.log)) << log.text();
    }
    SessionStat s;
    c->getSessionStat(s);
    EXPECT_EQ(s.sentPackets, 0u);
    EXPECT_EQ(s.sentBytes, 0u);

    v4test::LogCapture log;
    EXPECT_FALSE(c->setTunFd(5));
    EXPECT_TRUE(log.contains("v4proto_impl setTunFd before startConnect, dropped")) << log.text();
}

TEST(Client, MissingKeyMaterialEndsTheSessionOnce)
{
    // Certificate mode without getCryptoBundle, and login mode without
    // getSeedOnly: InternalFatalError, then Idle; a second start is refused.
    ConnectionParams p;
    p.serverIp = "127.0.0.1";
    p.serverPort = 9;
    std::unique_ptr<client> clients[] = {
        certificateClient(),
        std::make_unique<client>(p, std::vector<char>(), std::vector<char>(), V4SecContainer(), V4SecContainer(),
                                 std::make_shared<NoTunnelFactory>()),
    };
    for (auto &c : clients) {
        Ends ends;
        ends.attach(*c);
        ASSERT_TRUE(c->startConnect());
        EXPECT_FALSE(c->startConnect());
        ASSERT_TRUE(ends.waitIdle());
        EXPECT_EQ(ends.order, (std::vector<std::string>{"disconnected InternalFatalError", "idle"}));
        EXPECT_EQ(c->getConnectingStage(), Idle);
        EXPECT_NE(c->getTunnel(), nullptr);
        c.reset(); // joins the finished session thread
    }
}

TEST(Client, HostMayDropTheClientFromItsCallback)
{
    // The last reference goes on the session thread: the client is freed
    // once the session's loop has ended, and its thread goes with it.
    std::mutex mutex;
    std::condition_variable changed;
    bool dropped = false;
    std::unique_ptr<client> c = certificateClient();
    c->setOnIdle([&] {
        c.reset();
        std::lock_guard<std::mutex> lock(mutex);
        dropped = true;
        changed.notify_all();
    });
    ASSERT_TRUE(c->startConnect());
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return dropped; }));
}

namespace {

// Opened by an exit handler. Tunnels that wait for it when freed hold the
// last steps of dropped clients' session threads until the process exits;
// the last of them to finish says so.
constexpr int kDroppedClients = 16;
struct ExitGate {
    std::mutex mutex;
    std::condition_variable opened;
    bool exiting = false;
    int freed = 0;
};
ExitGate *exitGate = nullptr; // lives until the end of the process

struct TunnelFreedAtExit : NoTunnel {
    ~TunnelFreedAtExit() override
    {
        std::unique_lock<std::mutex> lock(exitGate->mutex);
        exitGate->opened.wait(lock, [] { return exitGate->exiting; });
        if (++exitGate->freed == kDroppedClients)
            std::fputs("all tunnels freed\n", stderr);
    }
};

struct TunnelFreedAtExitFactory : TunnelFactory {
    std::shared_ptr<Tunnel> create() override { return std::make_shared<TunnelFreedAtExit>(); }
};

void dropFromCallbacksThenExit()
{
    exitGate = new ExitGate;
    ConnectionParams p;
    p.serverIp = "127.0.0.1";
    p.serverPort = 9;
    std::unique_ptr<client> clients[kDroppedClients];
    for (auto &c : clients)
        c = std::make_unique<client>(p, std::vector<char>(), std::vector<char>(), std::vector<char>(),
                                     std::make_shared<TunnelFreedAtExitFactory>());
    std::atexit([] {
        std::lock_guard<std::mutex> lock(exitGate->mutex);
        exitGate->exiting = true;
        exitGate->opened.notify_all();
    });
    std::mutex mutex;
    std::condition_variable changed;
    int dropped = 0;
    for (auto &c : clients) {
        c->setOnIdle([&] {
            c.reset();
            std::lock_guard<std::mutex> lock(mutex);
            ++dropped;
            changed.notify_all();
        });
        if (!c->startConnect())
            std::exit(2);
    }
    std::unique_lock<std::mutex> lock(mutex);
    if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return dropped == kDroppedClients; }))
        std::exit(3);
    std::exit(0);
}

} // namespace

TEST(Client, ExitWaitsForTheThreadsOfClientsDroppedFromTheirCallbacks)
{
    // The dropped clients' threads are still freeing them when the process
    // exits: exit must wait for them rather than tear down what they use.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(dropFromCallbacksThenExit(), ::testing::ExitedWithCode(0), "all tunnels freed");
}

TEST(Client, LogCallbackSeesTheClientsLines)
{
    std::mutex mutex;
    std::string lines;
    auto c = certificateClient();
    c->setOnLog([&](const char *line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines += line;
    });
    c->sendIpData(packet(19, 4));
    c->setOnLog([](const char *) {});
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_NE(lines.find("v4proto_impl sendIpData, wrong ip packet"), std::string::npos) << lines;
}

} // namespace client_test
