// The tun device against libquillan's recording stand-in: the calls each
// configuration makes, what a failure undoes, the reader thread and write
// over the stand-in's socket pair, and the error reports of both protocols.
#include "VrtTunnel.h"
#include "quillan_fake.h"

#include "test_util.h"

#include <gtest/gtest.h>
#include <logger.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vrt_tunnel_test {

namespace {

using quillan_fake::callsOf;
using quillan_fake::names;
using vrtd::TunnelSystem;
using vrtd::VrtTunnel;
using Names = std::vector<std::string>;

// The log lines the tunnel writes through the protocol library's logger.
// The library's logger is the process's: it goes back as it was, or the
// next test's lines would go into this capture's freed stream.
class LogCapture {
public:
    // The old logger is taken in the initializer list, before the body installs the capture's own;
    // read any later, previous would be the capture itself and the destructor would restore
    // nothing.
    LogCapture() : previous(v4proto::logger())
    {
        // The sink holds only a reference to stream, so this object has to live as long as its
        // logger is installed. The _mt sink locks around each line, which matters because the
        // tunnel also logs from its reader thread.
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream);
        sink->set_pattern("%l %v");
        auto logger = std::make_shared<spdlog::logger>("tunnel-test", sink);
        // A new spdlog logger drops lines below info; without this the debug line of the
        // configuration test would never reach stream.
        logger->set_level(spdlog::level::debug);
        v4proto::set_logger(logger);
    }
    ~LogCapture() { v4proto::set_logger(previous); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    std::string text()
    {
        // The text is never cleared: what it returns covers everything logged since the fixture
        // was built, including earlier cases of a loop.
        v4proto::logger()->flush();
        return stream.str();
    }

private:
    std::shared_ptr<spdlog::logger> previous;
    std::ostringstream stream;
};

// Host names the test knows, and the names asked.
struct Lookups {
    std::vector<std::string> asked;
    // The returned functions hold this and the hooks pointer, so both must outlive every tunnel
    // built from them. The fixture's members do, since the tunnels are locals of the test bodies.
    TunnelSystem system(std::vector<std::vector<std::string>> *hooks)
    {
        TunnelSystem s;
        s.lookup = [this](const std::string &name, std::vector<vrtd::ResolvedAddress> &out) {
            // The name is noted before it is answered, so names that throw or are unknown count as
            // asked too.
            asked.push_back(name);
            if (name == "throws.example")
                throw std::runtime_error("resolver gone");
            if (name == "vpn.example") {
                // What getaddrinfo gives without hints: each address once per
                // socket type, and an IPv6 address beside them.
                for (int i = 0; i < 3; ++i)
                    out.push_back({AF_INET, inet_addr("10.20.0.5")});
                out.push_back({AF_INET6, 0});
                out.push_back({AF_INET, inet_addr("198.51.100.20")});
                return 0;
            }
            if (name == "inside.example") {
                out.push_back({AF_INET, inet_addr("10.20.0.0")}); // already a tunnel network
                return 0;
            }
            // A nonzero result means no addresses: up goes on with the remaining names, while
            // protect returns false.
            return EAI_NONAME;
        };
        s.iptables = [hooks](const std::vector<std::string> &args) {
            hooks->push_back(args);
            return 0;
        };
        s.readWaitUs = 2000;
        return s;
    }
};

// A configuration with one ordinary network and the default route. block sets onlyProtectNet,
// which decides whether up calls vpn_block_networks and inserts the iptables hook.
V3Proto::IpConfig configuration(bool block)
{
    V3Proto::IpConfig c;
    c.clientAddress = "10.8.0.2";
    c.serverAddress = "10.8.0.1";
    c.dnsServers = {"10.20.0.53"};
    c.tunnelNets = {{"10.20.0.0", 16}, {"0.0.0.0", 0}};
    c.trustNets = {{"192.168.1.0", 24}};
    c.onlyProtectNet = block;
    return c;
}

// The two rules must agree in everything but -I and -D, because iptables finds the rule to delete
// by its full specification.
const std::vector<std::string> kInsert{"-t", "filter", "-I", "OUTPUT", "-j", "VQR-REDIRECTOR"};
const std::vector<std::string> kDelete{"-t", "filter", "-D", "OUTPUT", "-j", "VQR-REDIRECTOR"};

class VrtTunnelTest : public ::testing::Test {
protected:
    void SetUp() override { quillan_fake::reset(); }
    void TearDown() override { quillan_fake::reset(); }

    LogCapture log;
    Lookups lookups;
    std::vector<std::vector<std::string>> hooks;
};

TEST_F(VrtTunnelTest, ConfigurationsAndTheCallsTheyMake)
{
    struct Case {
        const char *name;
        bool block;
        std::vector<std::string> domains;
        std::string blockArgs; // the tunnel networks, then the outside networks
        Names asked;
    } cases[] = {
        // The default route goes to libquillan but not into the firewall's
        // tunnel networks; a domain's addresses go only into the latter,
        // each once, and one already there (whatever its prefix) adds
        // nothing; empty and unknown names contribute nothing.
        {"blocking with domains", true, {"vpn.example", "", "inside.example", "nowhere.example"},
         "10.20.0.0/16,10.20.0.5/32,198.51.100.20/32|192.168.1.0/24",
         {"vpn.example", "inside.example", "nowhere.example"}},
        {"blocking without domains", true, {}, "10.20.0.0/16|192.168.1.0/24", {}},
        {"no blocking", false, {"vpn.example"}, "", {"vpn.example"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The counts below cover everything recorded since the last reset; without this one the
        // second case would already find two vpn_up calls.
        quillan_fake::reset();
        hooks.clear();
        lookups.asked.clear();
        {
            VrtTunnel tunnel(lookups.system(&hooks));
            ASSERT_TRUE(tunnel.allocate(VrtTunnel::kOlderProtocol));
            EXPECT_EQ(tunnel.getName(), "vrt0");
            tunnel.setAllowedDomains(c.domains);
            ASSERT_TRUE(tunnel.up(configuration(c.block), ""));
            EXPECT_TRUE(tunnel.isUp());
            // The empty name is missing here because it is skipped before the resolver is called.
            // The last case shows that names are looked up even when nothing is blocked.
            EXPECT_EQ(lookups.asked, c.asked);

            const auto up = callsOf("vpn_up");
            ASSERT_EQ(up.size(), 1u);
            EXPECT_EQ(up[0].args, (Names{"7", "10.8.0.2", "10.8.0.1", "10.20.0.0/16,0.0.0.0/0", "10.20.0.53", ""}));
            const auto block = callsOf("vpn_block_networks");
            if (c.block) {
                ASSERT_EQ(block.size(), 1u);
                EXPECT_EQ(block[0].args[0] + "|" + block[0].args[1], c.blockArgs);
                EXPECT_EQ(hooks, (std::vector<std::vector<std::string>>{kInsert}));
            } else {
                EXPECT_TRUE(block.empty());
                EXPECT_TRUE(hooks.empty());
            }

            // names(before) lists only the calls recorded from this index on, which separates what
            // down does from what up did.
            const size_t before = quillan_fake::calls().size();
            const int fd = quillan_fake::tunnel();
            tunnel.down();
            EXPECT_FALSE(tunnel.isUp());
            // The order is part of the check: the blocking goes first, while the interface still
            // exists, and the descriptor is released last.
            const Names expected = c.block ? Names{"vpn_unblock_networks", "vpn_get_tun_index", "vpn_down", "vpn_deinit"}
                                           : Names{"vpn_get_tun_index", "vpn_down", "vpn_deinit"};
            EXPECT_EQ(names(before), expected);
            EXPECT_EQ(callsOf("vpn_deinit").back().args[0], std::to_string(fd));
            if (c.block)
                EXPECT_EQ(hooks.back(), kDelete);
            else
                EXPECT_TRUE(hooks.empty());
            // A second down, and the destruction after it, do nothing more.
            tunnel.down();
            EXPECT_EQ(names(before), expected);
        }
        EXPECT_EQ(callsOf("vpn_deinit").size(), 1u);
    }
}

// Covers both states before up: first with no interface at all, then with one allocated. Only the
// destructor releases the allocated one.
TEST_F(VrtTunnelTest, DownOfATunnelNeverUpCallsNothing)
{
    {
        VrtTunnel never(lookups.system(&hooks));
        never.down();
        ASSERT_TRUE(never.allocate(VrtTunnel::kNewerProtocol));
        // Taken after allocate, so that the calls allocate makes are not held against down.
        const size_t before = quillan_fake::calls().size();
        never.down();
        EXPECT_EQ(names(before), Names{});
        EXPECT_TRUE(hooks.empty());
    }
    // Its interface goes with it.
    EXPECT_EQ(callsOf("vpn_deinit").size(), 1u);
    EXPECT_EQ(quillan_fake::tunnel(), -1);
}

// The three cases fail at successive depths. A throwing resolver stops up before vpn_up is
// reached, so the list is empty. A failed vpn_up leaves the interface to the destructor. A failed
// blocking comes after a successful vpn_up, so up itself unblocks, takes the connection down and
// releases the interface.
TEST_F(VrtTunnelTest, FailuresReleaseWhatTheyMade)
{
    struct Case {
        const char *name;
        int32_t upResult;
        int32_t blockResult;
        std::vector<std::string> domains;
        Names afterUp; // the calls from vpn_up on, up's own
        const char *logged;
    } cases[] = {
        {"vpn_up fails", -1, 0, {}, {"vpn_up"}, "Failed to up VPN connection, error code -1"},
        {"blocking fails", 0, -1, {}, {"vpn_up", "vpn_block_networks", "vpn_unblock_networks", "vpn_down", "vpn_deinit"},
         "Failed to block unprotected networks, error code 1"},
        {"resolver throws", 0, 0, {"throws.example"}, {}, "Failed to resolve the hostnames: resolver gone"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        quillan_fake::reset();
        hooks.clear();
        quillan_fake::script().upResult = c.upResult;
        quillan_fake::script().blockResult = c.blockResult;
        {
            VrtTunnel tunnel(lookups.system(&hooks));
            ASSERT_TRUE(tunnel.allocate(VrtTunnel::kNewerProtocol));
            tunnel.setAllowedDomains(c.domains);
            const size_t before = quillan_fake::calls().size();
            EXPECT_FALSE(tunnel.up(configuration(true), ""));
            EXPECT_FALSE(tunnel.isUp());
            Names made = names(before);
            // vpn_get_tun_index is only a query and undoes nothing, so its place is not compared
            // here; the configurations test fixes it for down.
            made.erase(std::remove(made.begin(), made.end(), "vpn_get_tun_index"), made.end());
            EXPECT_EQ(made, c.afterUp);
            EXPECT_TRUE(hooks.empty()); // no hook over a failed blocking
            // The capture spans all cases of the loop, so the check depends on each case having a
            // message of its own.
            EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
            // down has nothing to undo.
            const size_t afterUp = quillan_fake::calls().size();
            tunnel.down();
            EXPECT_EQ(names(afterUp), Names{});
        }
        // The interface is released once, by the rollback or the destructor.
        EXPECT_EQ(callsOf("vpn_deinit").size(), 1u);
        EXPECT_EQ(quillan_fake::tunnel(), -1);
    }
}

TEST_F(VrtTunnelTest, AllocationFailureIsLoggedWithTheSystemText)
{
    // EMFILE is chosen because its system text, "Too many open files", can be looked for in the
    // log.
    quillan_fake::script().initErrno = EMFILE;
    {
        VrtTunnel tunnel(lookups.system(&hooks));
        EXPECT_FALSE(tunnel.open());
    }
    EXPECT_NE(log.text().find("Failed to allocate tunnel interface: Too many open files"), std::string::npos)
        << log.text();
    // Checked after the destructor has run: an interface that was never made must not be released
    // by it either.
    EXPECT_TRUE(callsOf("vpn_deinit").empty());
}

// Packets the reader hands on, and the thread they arrive on.
struct Received {
    // Guards both vectors: the callbacks fill them on the reader's thread while the test waits on
    // its own.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> packets;
    std::vector<std::string> errors;

    // Call it before up, which starts the reader. The callbacks keep this, so a Received is
    // declared before its tunnel and is therefore destroyed after it.
    void attach(VrtTunnel &tunnel)
    {
        tunnel.onData = [this](const unsigned char *p, size_t n) {
            std::lock_guard<std::mutex> lock(mutex);
            packets.emplace_back(reinterpret_cast<const char *>(p), n);
            changed.notify_all();
        };
        tunnel.onError = [this](v4proto::Errors e, std::string text) {
            std::lock_guard<std::mutex> lock(mutex);
            // The error code is written as its number, which gives entries such as "17 Is a
            // directory".
            errors.push_back(std::to_string(e) + " " + text);
            changed.notify_all();
        };
    }
    bool waitFor(size_t packetCount, size_t errorCount = 0)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The condition is tested under the lock before any waiting, so packets that came earlier
        // are not missed. After 30 seconds without enough of them the result is false, and the
        // test fails instead of hanging.
        return changed.wait_for(lock, std::chrono::seconds(30), [&] {
            return packets.size() >= packetCount && errors.size() >= errorCount;
        });
    }
};

// The socket pair keeps message boundaries, so three sends must become three onData calls. The
// empty one arrives as a read of 0 bytes, which the reader must pass on and not take for the end
// of the stream.
TEST_F(VrtTunnelTest, PacketsBothWaysAndAnEmptyReadReachOnData)
{
    Received received;
    VrtTunnel tunnel(lookups.system(&hooks));
    received.attach(tunnel);
    ASSERT_TRUE(tunnel.open());
    ASSERT_TRUE(tunnel.up(configuration(false), ""));
    const int peer = quillan_fake::peer();

    const std::string packet(1400, 'p');
    ASSERT_EQ(send(peer, packet.data(), packet.size(), 0), static_cast<ssize_t>(packet.size()));
    ASSERT_EQ(send(peer, "", 0, 0), 0);
    // The largest packet the reader takes in one piece.
    const std::string largest(VrtTunnel::kPacketSize, 'L');
    ASSERT_EQ(send(peer, largest.data(), largest.size(), 0), static_cast<ssize_t>(largest.size()));
    ASSERT_TRUE(received.waitFor(3));
    EXPECT_EQ(received.packets, (std::vector<std::string>{packet, "", largest}));

    EXPECT_EQ(tunnel.write("from the server", 15), 15);
    char buffer[64];
    // The buffer is larger than the 15 bytes expected, so a packet with anything added to it would
    // show in the count.
    EXPECT_EQ(recv(peer, buffer, sizeof buffer, 0), 15);
    EXPECT_EQ(std::string(buffer, 15), "from the server");

    tunnel.down();
    // After down nothing more arrives.
    send(peer, "late", 4, 0);
    // Read without the mutex, which relies on down having ended the reader before it returned.
    EXPECT_EQ(received.packets.size(), 3u);
}

TEST_F(VrtTunnelTest, ReadFailureEndsTheReaderWithTheFatalError)
{
    Received received;
    VrtTunnel tunnel(lookups.system(&hooks));
    received.attach(tunnel);
    ASSERT_TRUE(tunnel.open());
    // A descriptor that is always ready and never reads: a folder.
    const int folder = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    // Set before up, so that the reader works on the folder: read on a directory fails with
    // EISDIR, whose text is expected below.
    tunnel.setFd(folder);
    EXPECT_EQ(quillan_fake::tunnel(), -1); // the allocated one was released
    ASSERT_TRUE(tunnel.up(configuration(false), ""));
    ASSERT_TRUE(received.waitFor(0, 1));
    // Exactly one error: a reader that carried on would fail again at once, as the folder stays
    // ready.
    EXPECT_EQ(received.errors, (std::vector<std::string>{"17 Is a directory"}));
    EXPECT_NE(log.text().find("Failed to read data from the tunnel: Is a directory"), std::string::npos);
    tunnel.down();
    // A descriptor given through setFd is handed to vpn_deinit by down just like an allocated one.
    EXPECT_EQ(callsOf("vpn_deinit").back().args[0], std::to_string(folder));
    ::close(folder); // the stand-in closes only its own descriptors
}

TEST_F(VrtTunnelTest, WriteReturnsWhatTheSystemCallDid)
{
    VrtTunnel tunnel(lookups.system(&hooks));
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
    // fcntl returns the size actually set. The kernel rounds up to a whole page, so with larger
    // pages the test stops here and not at a puzzling count below.
    ASSERT_EQ(fcntl(p[1], F_SETPIPE_SZ, 4096), 4096);
    tunnel.setFd(p[1]);
    // A non-blocking pipe with room for 4096 bytes takes a part of 8192.
    const std::string big(8192, 'w');
    // write makes a single attempt and returns its count: 4096 of the 8192 bytes went in, and the
    // rest is left to the caller.
    EXPECT_EQ(tunnel.write(big.data(), big.size()), 4096);
    EXPECT_EQ(tunnel.write("x", 1), -1); // full now: EAGAIN
    EXPECT_NE(log.text().find("Failed to write data to the tunnel: Resource temporarily unavailable"),
              std::string::npos);
    close(p[0]);
    close(p[1]);
}

TEST_F(VrtTunnelTest, ProtectResolvesTheHostAndAddsUpTheResults)
{
    VrtTunnel tunnel(lookups.system(&hooks));
    // An unknown host fails before any descriptor is touched, hence no library call.
    EXPECT_FALSE(tunnel.protect(5, "nowhere.example"));
    EXPECT_TRUE(callsOf("vpn_protect_by_ip").empty());

    EXPECT_TRUE(tunnel.protect(5, "vpn.example"));
    const auto calls = callsOf("vpn_protect_by_ip");
    // Five entries come back from the lookup; three equal ones count once and the IPv6 one is left
    // out, which leaves two calls.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args, (Names{"5", "10.20.0.5"}));
    EXPECT_EQ(calls[1].args, (Names{"5", "198.51.100.20"}));

    // With 0 from both calls protect reports failure, even though the host was resolved.
    quillan_fake::script().protectResult = 0;
    EXPECT_FALSE(tunnel.protect(5, "vpn.example"));
}

struct RecordingReceiver : vrtd::NetworkConfigErrorReceiver {
    std::vector<std::string> reports;
    void onNetworkConfigError(const std::string &what, const std::string &text) override
    {
        reports.push_back(what + " - " + text);
    }
};

// The receiver is one slot for the whole process. A tunnel allocated for the older protocol
// reports libquillan's errors to it; one for the newer protocol writes them to the log.
TEST_F(VrtTunnelTest, ConfigurationErrorsReachTheProtocolsReceiver)
{
    RecordingReceiver receiver;
    vrtd::ErrorReceiver::set(&receiver);
    VrtTunnel older(lookups.system(&hooks));
    // Every construction forgets the receiver; the older client sets it again.
    EXPECT_FALSE(vrtd::ErrorReceiver::deliver("a", "b"));
    vrtd::ErrorReceiver::set(&receiver);
    ASSERT_TRUE(older.allocate(VrtTunnel::kOlderProtocol));
    ASSERT_TRUE(quillan_fake::fireError("vpn_up", "route 1: bad"));
    EXPECT_EQ(receiver.reports, (std::vector<std::string>{"vpn_up - route 1: bad"}));
    vrtd::ErrorReceiver::clear(&receiver);
    ASSERT_TRUE(quillan_fake::fireError("vpn_up", "after"));
    EXPECT_EQ(receiver.reports.size(), 1u);

    VrtTunnel newer(lookups.system(&hooks));
    vrtd::ErrorReceiver::set(&receiver);
    ASSERT_TRUE(newer.open());
    ASSERT_TRUE(quillan_fake::fireError("vpn_block_networks", "nft said no"));
    // The receiver is set at this point and still gets nothing, which shows that the protocol
    // given at allocation decides, not whether a receiver exists.
    EXPECT_EQ(receiver.reports.size(), 1u);
    EXPECT_NE(log.text().find("error Failed to configure tunnel interface: vpn_block_networks - nft said no"),
              std::string::npos)
        << log.text();
    // The flag picks the level: true is logged as debug, false as info.
    ASSERT_TRUE(quillan_fake::fireInfo(true, "route", "10.0.0.0/8"));
    ASSERT_TRUE(quillan_fake::fireInfo(false, "vpn_up", "vrt0"));
    EXPECT_NE(log.text().find("debug route - 10.0.0.0/8"), std::string::npos);
    EXPECT_NE(log.text().find("info vpn_up - vrt0"), std::string::npos);
    // The receiver is a local of this test, so the slot must not keep pointing to it afterwards.
    vrtd::ErrorReceiver::reset();
}

TEST_F(VrtTunnelTest, NewerProtocolConfigurationIsConverted)
{
    v4proto::IpConfig config;
    ASSERT_TRUE(config.fromJsonString(
        R"({"mask":24,"clientAddress":"172.16.0.2","serverAddress":"172.16.0.1","primaryDns":"10.1.1.1",)"
        R"("secondaryDns":"0.0.0.0","thirdDns":"10.1.1.3","blockUnprotectedConnections":true,)"
        R"("routes":[{"ip":"10.0.0.0","mask":8}],"trustedNetworks":[{"ip":"192.168.0.0","mask":16}]})"));
    // Here the domains travel inside the configuration, not through the tunnel's
    // setAllowedDomains, and must reach the firewall's list all the same.
    config.setAllowedDomains({"vpn.example"});
    {
        VrtTunnel tunnel(lookups.system(&hooks));
        ASSERT_TRUE(tunnel.open());
        ASSERT_TRUE(tunnel.up(config, ""));
        tunnel.down();
    }
    EXPECT_EQ(callsOf("vpn_up")[0].args,
              (Names{"7", "172.16.0.2", "172.16.0.1", "10.0.0.0/8", "10.1.1.1,10.1.1.3", ""}));
    EXPECT_EQ(callsOf("vpn_block_networks")[0].args,
              (Names{"10.0.0.0/8,10.20.0.5/32,198.51.100.20/32", "192.168.0.0/16"}));
}

TEST_F(VrtTunnelTest, ASecondUpNeverStartsASecondReader)
{
    VrtTunnel tunnel(lookups.system(&hooks));
    ASSERT_TRUE(tunnel.open());
    ASSERT_TRUE(tunnel.up(configuration(false), ""));
    // The refusal comes before libquillan is called and leaves the first connection as it was.
    EXPECT_FALSE(tunnel.up(configuration(false), ""));
    EXPECT_EQ(callsOf("vpn_up").size(), 1u);
    EXPECT_TRUE(tunnel.isUp());
}

TEST_F(VrtTunnelTest, DestroyingAnUpTunnelTakesItDown)
{
    {
        VrtTunnel tunnel(lookups.system(&hooks));
        ASSERT_TRUE(tunnel.open());
        ASSERT_TRUE(tunnel.up(configuration(true), ""));
    }
    EXPECT_EQ(callsOf("vpn_down").size(), 1u);
    EXPECT_EQ(callsOf("vpn_deinit").size(), 1u);
    // The destructor also removes the iptables hook; left behind, the rule would outlast the
    // tunnel.
    EXPECT_EQ(hooks, (std::vector<std::vector<std::string>>{kInsert, kDelete}));
}

TEST_F(VrtTunnelTest, FactoryMakesTunnels)
{
    vrtd::VrtTunnelFactory factory;
    auto a = factory.create();
    auto b = factory.create();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    // The factory hands out a base type, so the cast checks which class is really behind it.
    EXPECT_NE(dynamic_cast<VrtTunnel *>(a.get()), nullptr);
}

} // namespace

} // namespace vrt_tunnel_test
