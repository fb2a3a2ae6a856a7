// The TLS service's neighbours on the local datagram sockets, for the tests
// that start the service in the daemons' sandbox: the VPN service answers
// the start-up's integrity request and the sessions' background ones, and
// the GUI names root as its user. Beside them, what those tests run as
// another account, through the proxy port, and as the origin of plain
// requests.
#pragma once

#include "datagram_peer.h"
#include "test_util.h"
#include "vrttlsd_sandbox.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace service_test {

inline constexpr char kGui[] = "/tmp/vrtguicmdm.soc";
inline constexpr char kVpn[] = "/tmp/vrtcmdm.soc";
inline constexpr char kSelf[] = "/tmp/vrttlscmdm.soc";

// The VPN service's answers: the integrity is intact, to the start-up's
// request and to the background ones.
inline vrt::test::PeerScript vpnScript()
{
    return {{72, {{66, "0"}}}, {73, {{74, "0"}}}};
}
// Root's GUI names root when the service asks for its user.
inline vrt::test::PeerScript rootsGuiScript()
{
    return {{34, {{35, "root"}}}};
}

// Each answers from the moment its name is bound: the service asks as soon
// as it sees a name.
struct Peers {
    Peers() : vpn(kVpn, vpnScript()), gui(kGui, rootsGuiScript()) {}
    vrt::test::DatagramPeer vpn;
    vrt::test::DatagramPeer gui;
};

// The second account of these tests.
inline constexpr char kNobody[] = "65534";

// argv run by nobody's own process.
inline std::vector<std::string> asNobody(std::vector<std::string> argv)
{
    argv.insert(argv.begin(), {"setpriv", "--reuid", kNobody, "--regid", kNobody, "--clear-groups"});
    return argv;
}

// curl through the service's proxy port.
inline std::vector<std::string> curl(const std::string &url, const std::vector<std::string> &more = {},
                                     const std::string &proxy = vrt::test::VrttlsdSandbox::kProxy)
{
    std::vector<std::string> argv{"curl", "-sS", "--max-time", "60", "-x", proxy};
    argv.insert(argv.end(), more.begin(), more.end());
    argv.push_back(url);
    return argv;
}

// Why the tests of another account beside the service cannot run here
// (the sandbox's reason, or a program they run that is missing); empty
// when they can.
inline std::string otherAccountUnavailable()
{
    const std::string sandbox = vrt::test::VrttlsdSandbox::unavailable();
    if (!sandbox.empty())
        return sandbox;
    for (const char *program : {"/usr/bin/curl", "/usr/bin/setpriv", "/usr/bin/python3"})
        if (::access(program, X_OK) != 0)
            return std::string(program) + " is not installed";
    return {};
}

// One TCP socket of this network namespace as the kernel's tables
// (/proc/net/tcp, /proc/net/tcp6) give it.
struct TcpSocket {
    // As the table writes it: 0100007F is 127.0.0.1,
    // 00000000000000000000000001000000 is ::1.
    std::string localAddress;
    unsigned localPort = 0;
    std::string state;        // 0A: listening
    unsigned uid = 0;
    std::string inode;        // "0" for no socket of a process's own
};

inline constexpr char kIpv4Loopback[] = "0100007F";
inline constexpr char kIpv6Loopback[] = "00000000000000000000000001000000";

// The IPv4 table's sockets, then the IPv6 one's (none where the machine
// has no IPv6).
inline std::vector<TcpSocket> tcpSockets()
{
    std::vector<TcpSocket> sockets;
    for (const char *path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream table(path);
        std::string line;
        std::getline(table, line);
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, queues, timer, retransmits, timeout;
            TcpSocket socket;
            fields >> slot >> local >> remote >> socket.state >> queues >> timer >> retransmits >> socket.uid >>
                timeout >> socket.inode;
            const std::size_t colon = local.find(':');
            if (!fields || colon == std::string::npos)
                continue;
            socket.localAddress = local.substr(0, colon);
            socket.localPort = static_cast<unsigned>(std::stoul(local.substr(colon + 1), nullptr, 16));
            sockets.push_back(socket);
        }
    }
    return sockets;
}

// A plain HTTP origin of the test's own on 127.0.0.1: the service relays
// requests for it without TLS and asks the GUI nothing.
struct PlainOrigin {
    static constexpr unsigned kPort = 18080;
    static constexpr char kText[] = "plain origin\n";

    PlainOrigin()
    {
        std::ofstream(dir.file("origin.txt")) << kText;
    }
    // True once it serves.
    bool serving() const { return server.waitForOutput("Serving HTTP", 30); }
    std::string output() const { return server.output(); }
    static std::string url() { return "http://127.0.0.1:" + std::to_string(kPort) + "/origin.txt"; }

    vrt::test::TempDir dir;
    vrt::test::BackgroundProcess server{{"/usr/bin/python3", "-u", "-m", "http.server", "--bind", "127.0.0.1",
                                         "--directory", dir.path(), std::to_string(kPort)},
                                        dir.file("http.log")};
};

} // namespace service_test
