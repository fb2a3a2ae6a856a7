// The tun device over the real libquillan, as root in a network namespace
// of the test's own: the interface and routes the system shows, UDP and ping
// packets both ways through onData and write, the blocking table and the
// iptables hook while up, and what down leaves behind.
#include "VrtTunnel.h"

#include "test_util.h"
#include "tun_net.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace tunnel_device_itest {

namespace {

using vrt::test::runCommand;
using vrtd::VrtTunnel;

const char *kResolverDir = "/run/vrt-tunnel-test";
const std::string kResolverFile = std::string(kResolverDir) + "/resolv.conf";

std::string readAll(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int udpSocket(const char *bindAddress)
{
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, bindAddress, &local.sin_addr);
    bind(s, reinterpret_cast<sockaddr *>(&local), sizeof local);
    const timeval limit{20, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return s;
}

// A UDP datagram from `s` to `address`: 0, or the errno of the send.
int sendFrom(int s, const char *address, const std::string &payload)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(4000);
    inet_pton(AF_INET, address, &to.sin_addr);
    return sendto(s, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) < 0 ? errno
                                                                                                          : 0;
}

V3Proto::IpConfig configuration()
{
    V3Proto::IpConfig c;
    c.clientAddress = "10.8.0.2";
    c.serverAddress = "10.8.0.1";
    c.dnsServers = {"10.20.0.53"};
    c.tunnelNets = {{"10.20.0.0", 16}};
    c.trustNets = {{"203.0.113.0", 24}};
    c.onlyProtectNet = true;
    return c;
}

void carryBlockAndUndo()
{
    ASSERT_EQ(vrt::test::setUpTunnelTestNetwork(), "");
    // The TLS service keeps the chain; here it only has to exist.
    ASSERT_EQ(runCommand({"iptables", "-t", "filter", "-N", "VQR-REDIRECTOR"}).status, 0);
    std::ofstream(kResolverFile) << "nameserver 192.0.2.53\n";
    ASSERT_EQ(quillan_set_resolver_file(kResolverFile.c_str()), 0);

    VrtTunnel tunnel;
    std::atomic<int> answered{0};
    tunnel.onData = [&tunnel, &answered](const unsigned char *p, size_t n) {
        // The server's side: every UDP datagram and echo request comes back.
        unsigned char packet[VrtTunnel::kPacketSize];
        std::memcpy(packet, p, n);
        if (vrt::test::reflectPacket(packet, n) &&
            tunnel.write(reinterpret_cast<const char *>(packet), n) == static_cast<int>(n))
            ++answered;
    };
    tunnel.onError = [](v4proto::Errors e, std::string text) { ADD_FAILURE() << e << " " << text; };
    ASSERT_TRUE(tunnel.open());
    const std::string name = tunnel.getName();
    // The server's connection, before the blocking as the clients do it.
    EXPECT_TRUE(tunnel.protect(-1, "198.51.100.7"));
    ASSERT_TRUE(tunnel.up(configuration(), ""));

    const std::string addr = runCommand({"ip", "-j", "addr", "show", "dev", name}).output;
    EXPECT_NE(addr.find("\"local\":\"10.8.0.2\""), std::string::npos) << addr;
    const std::string routes = runCommand({"ip", "-j", "route"}).output;
    EXPECT_NE(routes.find("{\"dst\":\"10.20.0.0/16\",\"dev\":\"" + name + "\""), std::string::npos) << routes;
    EXPECT_NE(readAll(kResolverFile).find("nameserver 10.20.0.53\n"), std::string::npos);

    // UDP both ways: out through onData, back through write.
    const int udp = udpSocket("10.8.0.2");
    ASSERT_EQ(sendFrom(udp, "10.20.0.9", "through the tunnel"), 0);
    char buffer[64] = {};
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = recvfrom(udp, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "through the tunnel");
    EXPECT_EQ(from.sin_addr.s_addr, inet_addr("10.20.0.9"));
    // ping's echo requests answered the same way.
    const auto ping = runCommand({"ping", "-n", "-c", "2", "-W", "10", "10.20.0.9"});
    EXPECT_EQ(ping.status, 0) << ping.output;
    EXPECT_NE(ping.output.find("2 received"), std::string::npos) << ping.output;
    // Each answer is counted once written, maybe after its reader saw it.
    EXPECT_TRUE(vrt::test::waitUntil([&answered] { return answered.load() >= 3; }));

    // Blocking: the table, a blocked address, a tunnel network, the hook.
    const std::string table = runCommand({"nft", "list", "table", "inet", "quillan"}).output;
    EXPECT_NE(table.find("policy drop"), std::string::npos) << table;
    EXPECT_EQ(sendFrom(udp, "192.0.2.77", "x"), EPERM);
    EXPECT_EQ(sendFrom(udp, "10.20.0.10", "x"), 0);
    EXPECT_EQ(sendFrom(udp, "203.0.113.5", "x"), 0);
    EXPECT_EQ(sendFrom(udp, "198.51.100.7", "x"), 0);
    EXPECT_NE(runCommand({"iptables", "-S", "OUTPUT"}).output.find("-A OUTPUT -j VQR-REDIRECTOR"),
              std::string::npos);
    close(udp);

    // down returns within one wait of the reader (100 ms) and the
    // machine's own work; the margin allows for a loaded machine.
    const auto start = std::chrono::steady_clock::now();
    tunnel.down();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(100 + 2000));

    EXPECT_EQ(runCommand({"iptables", "-S", "OUTPUT"}).output.find("VQR-REDIRECTOR"), std::string::npos);
    EXPECT_NE(runCommand({"nft", "list", "table", "inet", "quillan"}).status, 0);
    EXPECT_EQ(readAll(kResolverFile), "nameserver 192.0.2.53\n");
    EXPECT_EQ(runCommand({"ip", "-j", "route", "show", "198.51.100.7/32"}).output, "[]\n");
    EXPECT_EQ(vpn_get_tun_index(name.c_str()), -1); // the interface is gone
}

TEST(VrtTunnelNetns, CarriesPacketsBlocksAndUndoesEverything)
{
    if (geteuid() != 0 || access("/dev/net/tun", R_OK | W_OK) != 0 || !vrt::test::canIsolate())
        GTEST_SKIP() << "needs root, /dev/net/tun and namespaces";
    EXPECT_EQ(vrt::test::runIsolated({kResolverDir}, carryBlockAndUndo), 0);
}

} // namespace

} // namespace tunnel_device_itest
