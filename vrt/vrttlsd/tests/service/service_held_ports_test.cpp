// The real vrttlsd program in the daemons' sandbox keeps the ports its
// settings name (the explicit proxy port and a tunnel's local port) against
// a second account, nobody (65534), whose program keeps trying to bind and
// listen on them: a released loopback port would be that account's, and the
// user's next request, cookies and all, would reach its listener. Through a
// GUI that quits and comes back, a settings change that keeps the ports, a
// new GUI process and a change of both ports (the new ones are bound before
// the old ones go), nobody never gets a port the service serves, the
// user's requests through the proxy are served by the service after each,
// and while no GUI is known a connection to the proxy port is closed by the
// service. The ports are the service's from its start too, before any GUI:
// the proxy port at the first start, the user's tunnel port too after a
// restart while the user has a login session, and both while nobody's own
// GUI is the GUI; each time the user's requests reach the service once the
// user's GUI is back, and nothing reaches nobody. A port nobody took while the service was down is told at
// the start and to the user's GUI. Nor does a socket name nobody holds while
// the service starts (its command name, which the service waits for before
// its integrity question and its engine, or the VPN service's, which the
// integrity question waits for) leave the ports free meanwhile; and the
// VPN service's name held by nobody is asked nothing.
//
// An account's kept ports are held only while it could hold them itself:
// while it has a login session (in the login records, or logind's) or is
// the GUI's user. Nobody's tunnel port and root's, with and without a
// session, at the start, after the last session ends and while the other
// account is the GUI's user, each either the service's or free for a root
// service started after it; a root service that has the port when the
// account logs in keeps it.
//
// Every port the service holds listens on 127.0.0.1 and on ::1 (checked in
// the kernel's tables), and nobody's program, which goes for both, gets
// neither. A tunnel port nobody took while root had no session is the
// service's again at root's next look once nobody lets go: meanwhile the
// service logs whose socket holds it, and at root's GUI's turn the window
// is told in words naming nobody, and the tunnel is not among those the
// service serves.
//
// The same holds for a tunnel whose host does not resolve yet (its port is
// held, refused, told and taken back all the same, and served by the pass
// after the host resolves), for nobody's dual-stack listener on the mapped
// form of 127.0.0.1 (named as the holder) and for a holder that turns
// between the loopbacks (one notice). Root's clients reach both ports by
// IPv4, by IPv6 and by a dual-stack socket to 127.0.0.1. A port held on
// 127.0.0.1 alone because ::1 came only after the start gets its twin
// within one look; one whose [::1] nobody took first keeps 127.0.0.1,
// is told naming nobody, and gets its twin once nobody lets go.
#include "entropy_seed.h"
#include "login_records.h"
#include "pki_maker.h"
#include "sandbox.h"
#include "service_peers.h"
#include "test_util.h"
#include "tls_pki.h"
#include "vrttlsd_sandbox.h"

#include "crypto/hlcrypt_random.h"
#include "settings/global_settings.h"
#include "settings/user_settings.h"

#include "Engine/ListeningPorts.h"
#include "Engine/PortsRecord.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace service_held_ports_test {

namespace {

using service_test::asNobody;
using service_test::curl;
using service_test::PlainOrigin;
using vrt::test::VrttlsdSandbox;

constexpr std::uint16_t kProxyPort = VrttlsdSandbox::kProxyPort;
constexpr std::uint16_t kTunnelPort = 15300;
// What the port change moves them to.
constexpr std::uint16_t kNewProxyPort = 15198;
constexpr std::uint16_t kNewTunnelPort = 15301;
constexpr char kFrontendPidFile[] = "/tmp/vrtg.pid";
// Logged at the start of every pass of the engine.
constexpr char kPassLine[] = "Config update scheduler is up";

std::string proxyUrl(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

std::size_t occurrences(const std::string &text, const std::string &part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Another account's program that keeps binding and listening on 127.0.0.1
// and on ::1 at each port it is given, as fast as it can, and keeps what it
// gets ("got N", on either); "tried" once it went through the list a
// thousand times, and "reached N" for each connection one of its ports
// takes. A port given as "N@M" is tried only once it has M: the moment a
// port the service held becomes free, it goes for the port that replaces
// it.
std::vector<std::string> bindLoop(const std::vector<std::string> &ports)
{
    std::vector<std::string> argv{"/usr/bin/python3", "-u", "-c",
                                  "import socket, sys, time\n"
                                  "wanted = []\n"
                                  "for spec in sys.argv[1:]:\n"
                                  "    port, _, after = spec.partition('@')\n"
                                  "    wanted.append((int(port), int(after) if after else None))\n"
                                  "loopbacks = [(socket.AF_INET, '127.0.0.1'), (socket.AF_INET6, '::1')]\n"
                                  "held = {}\n"
                                  "ports = set()\n"
                                  "rounds = 0\n"
                                  "print('trying', flush=True)\n"
                                  "while True:\n"
                                  "    for port, after in wanted:\n"
                                  "        if after is not None and after not in ports:\n"
                                  "            continue\n"
                                  "        for family, address in loopbacks:\n"
                                  "            if (address, port) in held:\n"
                                  "                continue\n"
                                  "            s = socket.socket(family)\n"
                                  "            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                                  "            if family == socket.AF_INET6:\n"
                                  "                s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)\n"
                                  "            try:\n"
                                  "                s.bind((address, port))\n"
                                  "                s.listen(16)\n"
                                  "            except OSError:\n"
                                  "                s.close()\n"
                                  "                continue\n"
                                  "            s.setblocking(False)\n"
                                  "            held[(address, port)] = s\n"
                                  "            ports.add(port)\n"
                                  "            print('got', port, flush=True)\n"
                                  "    for (address, port), s in held.items():\n"
                                  "        try:\n"
                                  "            s.accept()\n"
                                  "            print('reached', port, flush=True)\n"
                                  "        except OSError:\n"
                                  "            pass\n"
                                  "    rounds += 1\n"
                                  "    if rounds == 1000:\n"
                                  "        print('tried', flush=True)\n"
                                  "    time.sleep(0.0005)\n"};
    argv.insert(argv.end(), ports.begin(), ports.end());
    return asNobody(argv);
}

// The uids of the sockets that listen on `address` (127.0.0.1 unless
// said) at `port`, from the kernel's tables of this network namespace.
std::multiset<unsigned> listenerUids(std::uint16_t port, const char *address = service_test::kIpv4Loopback)
{
    std::multiset<unsigned> uids;
    for (const service_test::TcpSocket &socket : service_test::tcpSockets())
        if (socket.state == "0A" && socket.localAddress == address && socket.localPort == port)
            uids.insert(socket.uid);
    return uids;
}

// Whether the sandbox has an IPv6 loopback: the service holds its ports
// on ::1 too then.
bool hasIpv6Loopback()
{
    std::istringstream lines(vrt::test::readText("/proc/net/if_inet6"));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("00000000000000000000000000000001 ", 0) == 0)
            return true;
    return false;
}

// The uids listening at `port` on 127.0.0.1 and on ::1.
std::pair<std::multiset<unsigned>, std::multiset<unsigned>> loopbackListeners(std::uint16_t port)
{
    return {listenerUids(port), listenerUids(port, service_test::kIpv6Loopback)};
}

// What loopbackListeners says of a port the service holds: root's socket on
// each loopback the sandbox has.
std::pair<std::multiset<unsigned>, std::multiset<unsigned>> theServices()
{
    return {std::multiset<unsigned>{0}, hasIpv6Loopback() ? std::multiset<unsigned>{0} : std::multiset<unsigned>{}};
}

// What becomes of a connection to the port that sends nothing: "refused"
// (nothing listens), "closed" (the listener's side ended it within
// `seconds`) or "open" (accepted, or left waiting, and never ended).
std::string connectionFate(std::uint16_t port, int seconds)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return "no socket";
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string fate = "open";
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        fate = "refused";
    } else {
        timeval limit{seconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char byte;
        const ssize_t got = ::recv(fd, &byte, 1, 0);
        if (got == 0 || (got < 0 && errno == ECONNRESET))
            fate = "closed";
    }
    ::close(fd);
    return fate;
}

// The GUI of root: its pid file (the sandbox's, root's) and its socket,
// which names root when the service asks for its user.
class Gui {
public:
    explicit Gui(bool started = true)
    {
        if (started)
            start();
    }
    void start()
    {
        vrt::test::writeTextFile(kFrontendPidFile, "1");
        peer = std::make_unique<vrt::test::DatagramPeer>(service_test::kGui, service_test::rootsGuiScript());
    }
    // As the client ends: its socket first, then its pid file. A socket
    // still there when the file goes would answer the service's next
    // question and be its frontend again.
    void quit()
    {
        peer.reset();
        ::unlink(kFrontendPidFile);
    }
    // Sends the service a request of `code` from the GUI's socket.
    bool ask(std::int32_t code) { return peer && peer->send(service_test::kSelf, code); }
    // The messages of `code` the service sent the GUI since its start.
    std::vector<std::string> messages(std::int32_t code) const
    {
        std::vector<std::string> texts;
        if (peer)
            for (const vrt::test::PeerFrame &frame : peer->frames())
                if (frame.code == code)
                    texts.push_back(frame.payload);
        return texts;
    }

private:
    std::unique_ptr<vrt::test::DatagramPeer> peer;
};

// The tunnels of `user`'s settings: one to the resource on each of `ports`.
void setTunnels(const std::string &user, const std::vector<std::uint16_t> &ports)
{
    UserSettings settings(user);
    settings.loadConfig();
    settings.data.tunnels.clear();
    for (const std::uint16_t port : ports) {
        Resource tunnel;
        tunnel.id = 2 + static_cast<std::uint64_t>(settings.data.tunnels.size());
        tunnel.name = "tunnel " + std::to_string(port);
        tunnel.host = VrttlsdSandbox::kResource;
        tunnel.remotePort = 443;
        tunnel.localPort = port;
        tunnel.tlsServerId = VrttlsdSandbox::kServerId;
        settings.data.tunnels.push_back(tunnel);
    }
    ASSERT_TRUE(settings.saveConfig());
}

void setTunnelPort(std::uint16_t port) { setTunnels("root", {port}); }

void setProxyPort(std::uint16_t port)
{
    GlobalSettings settings("root");
    ASSERT_TRUE(settings.loadConfig());
    settings.data.port = port;
    ASSERT_TRUE(settings.saveConfig());
}

struct Case {
    const char *name;
    // What nobody's program tries to bind all along (bindLoop).
    std::vector<std::string> tried;
    // Makes the service start its next pass.
    std::function<void(VrttlsdSandbox &, Gui &)> change;
    // The ports the settings name afterwards: the service's, never nobody's.
    std::uint16_t proxyPort;
    std::uint16_t tunnelPort;
};

void heldPorts(VrttlsdSandbox &tls)
{
    // The user stays logged in while the GUI quits and comes back.
    vrt::test::writeSessions({"root"});
    ASSERT_NO_FATAL_FAILURE(tls.prepare());
    ASSERT_NO_FATAL_FAILURE(setTunnelPort(kTunnelPort));
    PlainOrigin origin;
    ASSERT_TRUE(origin.serving()) << origin.output();
    vrt::test::DatagramPeer vpn(service_test::kVpn);
    vpn.script(72, {{66, "0"}});
    vpn.script(73, {{74, "0"}});
    Gui gui;
    ASSERT_TRUE(tls.startVrttlsd()) << tls.vrttlsdOutput();
    ASSERT_TRUE(tls.waitForLog(VrttlsdSandbox::kNotModified, 120)) << tls.log();
    ASSERT_TRUE(hasIpv6Loopback()) << "the sandbox has no ::1: the twins are not tried";
    for (const std::uint16_t port : {kProxyPort, kTunnelPort})
        ASSERT_EQ(loopbackListeners(port), theServices()) << port << "\n" << tls.log();

    const std::string proxy = std::to_string(kProxyPort), tunnel = std::to_string(kTunnelPort);
    const std::vector<Case> cases = {
        {"the GUI quits and comes back",
         {proxy, tunnel},
         [](VrttlsdSandbox &tls, Gui &gui) {
             const std::size_t waits = occurrences(tls.log(), "Waiting for frontend to start");
             gui.quit();
             ASSERT_TRUE(tls.waitForLog("Frontend is offline", 60)) << tls.log();
             ASSERT_TRUE(vrt::test::waitUntil(
                 [&] { return occurrences(tls.log(), "Waiting for frontend to start") > waits; }, 60))
                 << tls.log();
             // Nobody may use the port now: the service takes the
             // connection and closes it (within one user-name request).
             EXPECT_EQ(connectionFate(kProxyPort, 60), "closed") << tls.log();
             gui.start();
         },
         kProxyPort, kTunnelPort},
        {"a settings change that keeps the ports",
         {proxy, tunnel},
         [](VrttlsdSandbox &, Gui &) { setTunnelPort(kTunnelPort); },
         kProxyPort, kTunnelPort},
        {"a new GUI process names itself in the pid file",
         {proxy, tunnel},
         [](VrttlsdSandbox &, Gui &) { vrt::test::writeTextFile(kFrontendPidFile, "2"); },
         kProxyPort, kTunnelPort},
        {"both ports change",
         {proxy, tunnel, std::to_string(kNewProxyPort) + "@" + proxy, std::to_string(kNewTunnelPort) + "@" + tunnel},
         [](VrttlsdSandbox &, Gui &) {
             setTunnelPort(kNewTunnelPort);
             setProxyPort(kNewProxyPort);
         },
         kNewProxyPort, kNewTunnelPort},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vrt::test::TempDir scratch;
        vrt::test::BackgroundProcess nobody(bindLoop(c.tried), scratch.file("nobody.out"));
        ASSERT_TRUE(nobody.waitForOutput("trying", 30)) << nobody.output();
        const std::size_t passes = occurrences(tls.log(), kPassLine);
        ASSERT_NO_FATAL_FAILURE(c.change(tls, gui));
        ASSERT_TRUE(vrt::test::waitUntil([&] { return occurrences(tls.log(), kPassLine) > passes; }, 120))
            << tls.log();

        const vrt::test::CommandResult served =
            vrt::test::runCommand(curl(PlainOrigin::url(), {}, proxyUrl(c.proxyPort)));
        EXPECT_EQ(served.output, PlainOrigin::kText) << tls.log();
        for (const std::uint16_t port : {c.proxyPort, c.tunnelPort}) {
            EXPECT_EQ(nobody.output().find("got " + std::to_string(port) + "\n"), std::string::npos)
                << nobody.output();
            EXPECT_EQ(loopbackListeners(port), theServices()) << port;
        }
        EXPECT_TRUE(nobody.running()) << nobody.output();
    }
    const std::string log = tls.log();
    EXPECT_EQ(log.find("Cannot open local port"), std::string::npos) << log;
    EXPECT_EQ(tls.stopVrttlsd(), 0) << tls.log();
}

TEST(TlsServiceAndOtherAccounts, AnotherAccountNeverGetsTheServicesPorts)
{
    const std::string unavailable = service_test::otherAccountUnavailable();
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    const vrt::test::TlsPki &pki = *vrt::test::tlsPki();
    EXPECT_EQ(vrt::test::runWithVrttlsd(pki, heldPorts), 0) << "the part in the sandbox failed (its messages are above)";
}

// The GUI of nobody, the second account: a pid file and a socket of its
// own, which names nobody when the service asks for its user.
class NobodysGui {
public:
    NobodysGui() : peer(std::make_unique<vrt::test::UserPeer>(65534, 65534, service_test::kGui))
    {
        EXPECT_EQ(vrt::test::runCommand(asNobody({"touch", kFrontendPidFile})).status, 0);
        EXPECT_TRUE(peer->running());
        peer->script(34, {{35, "nobody"}});
    }
    // Its socket first, as Gui::quit.
    ~NobodysGui()
    {
        peer.reset();
        ::unlink(kFrontendPidFile);
    }

private:
    std::unique_ptr<vrt::test::UserPeer> peer;
};

// Nobody gets a home of its own on the sandbox's /home, with the stored
// seed its GUI's import leaves there, so that the service runs nobody's
// passes when nobody's GUI is the GUI.
void giveNobodyAHome()
{
    ASSERT_EQ(::mount("tmpfs", "/home", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755"), 0);
    ASSERT_EQ(::mkdir("/home/nobody", 0700), 0);
    ASSERT_EQ(::chown("/home/nobody", 65534, 65534), 0);
    std::string accounts;
    std::istringstream lines(vrt::test::readText("/etc/passwd"));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("nobody:", 0) != 0)
            accounts += line + "\n";
    accounts += "nobody:x:65534:65534:nobody:/home/nobody:/usr/sbin/nologin\n";
    vrt::test::overlayFile("/etc/passwd", accounts);
    ASSERT_NO_FATAL_FAILURE(vrt::test::writeSeed(crypto::gost_seed_len, "nobody"));
}

// The service's state in which the user's ports are open to the taking,
// as the table below reaches it.
struct Scene {
    VrttlsdSandbox &tls;
    Gui &rootsGui;
    std::unique_ptr<NobodysGui> nobodysGui;

    void waitForCount(const std::string &line, std::size_t before, int seconds = 120)
    {
        ASSERT_TRUE(vrt::test::waitUntil([&] { return occurrences(tls.log(), line) > before; }, seconds))
            << line << "\n" << tls.log();
    }
    // The user's GUI quits; the service has seen it go.
    void rootsGuiQuits()
    {
        const std::size_t offline = occurrences(tls.log(), "Frontend is offline");
        rootsGui.quit();
        waitForCount("Frontend is offline", offline);
    }
    void startService()
    {
        const std::size_t waits = occurrences(tls.log(), "Waiting for frontend to start");
        ASSERT_TRUE(tls.startVrttlsd()) << tls.vrttlsdOutput();
        waitForCount("Waiting for frontend to start", waits);
    }
};

// bindLoop of the ports given as numbers.
std::vector<std::string> bindLoop(const std::vector<std::uint16_t> &ports)
{
    std::vector<std::string> numbers;
    for (const std::uint16_t port : ports)
        numbers.push_back(std::to_string(port));
    return bindLoop(numbers);
}

// The user's GUI comes back: the user's requests go through both ports to
// the service, and nobody's program (bindLoop of `tried`) got none of those
// ports and no connection.
void usersGuiComesBack(VrttlsdSandbox &tls, Gui &rootsGui, const vrt::test::BackgroundProcess &nobody,
                       const std::vector<std::uint16_t> &tried)
{
    const std::size_t passes = occurrences(tls.log(), kPassLine);
    rootsGui.start();
    ASSERT_TRUE(vrt::test::waitUntil([&] { return occurrences(tls.log(), kPassLine) > passes; }, 120))
        << tls.log();
    for (const std::uint16_t port : {kProxyPort, kTunnelPort}) {
        const vrt::test::CommandResult served = vrt::test::runCommand(curl(PlainOrigin::url(), {}, proxyUrl(port)));
        EXPECT_EQ(served.output, PlainOrigin::kText) << port << "\n" << tls.log();
    }
    for (const std::uint16_t port : tried) {
        EXPECT_EQ(nobody.output().find("got " + std::to_string(port) + "\n"), std::string::npos) << nobody.output();
        EXPECT_EQ(loopbackListeners(port), theServices()) << port;
    }
    EXPECT_EQ(nobody.output().find("reached"), std::string::npos) << nobody.output();
    EXPECT_TRUE(nobody.running()) << nobody.output();
}

struct Row {
    const char *name;
    // Brings the service where the user's ports are open to the taking
    // unless it holds them.
    std::function<void(Scene &)> before;
    // What nobody's program tries to bind meanwhile (bindLoop).
    std::vector<std::uint16_t> tried;
    // The ports that serve nobody's pass, or none, meanwhile: the service
    // accepts the user's connections there and closes them.
    std::vector<std::uint16_t> closed;
};

void portsBeforeAndBeyondTheGui(VrttlsdSandbox &tls)
{
    // The user is logged in all along, also across the restarts.
    vrt::test::writeSessions({"root"});
    ASSERT_NO_FATAL_FAILURE(giveNobodyAHome());
    ASSERT_NO_FATAL_FAILURE(tls.prepare());
    ASSERT_NO_FATAL_FAILURE(setTunnelPort(kTunnelPort));
    ::unlink(kFrontendPidFile);
    PlainOrigin origin;
    ASSERT_TRUE(origin.serving()) << origin.output();
    vrt::test::DatagramPeer vpn(service_test::kVpn);
    vpn.script(72, {{66, "0"}});
    vpn.script(73, {{74, "0"}});
    Gui rootsGui(false);
    Scene scene{tls, rootsGui, nullptr};

    const std::vector<Row> rows = {
        // Root's tunnel port is not tried: the service never served root
        // yet, and cannot know it.
        {"the proxy port before the first GUI", [](Scene &scene) { scene.startService(); }, {kProxyPort},
         {kProxyPort}},
        {"both ports after a restart",
         [](Scene &scene) {
             scene.rootsGuiQuits();
             ASSERT_EQ(scene.tls.stopVrttlsd(), 0) << scene.tls.log();
             scene.startService();
         },
         {kProxyPort, kTunnelPort},
         {kProxyPort, kTunnelPort}},
        {"both ports while nobody is the GUI's user",
         [](Scene &scene) {
             scene.rootsGuiQuits();
             const std::size_t passes = occurrences(scene.tls.log(), kPassLine);
             scene.nobodysGui = std::make_unique<NobodysGui>();
             ASSERT_TRUE(scene.tls.waitForLog("Frontend is online (username: \"nobody\")", 120)) << scene.tls.log();
             scene.waitForCount(kPassLine, passes);
         },
         {kProxyPort, kTunnelPort},
         {kTunnelPort}},
    };
    // Once the user's GUI is back, the user's requests go through both
    // ports to the service.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(row.before(scene));
        vrt::test::TempDir scratch;
        vrt::test::BackgroundProcess nobody(bindLoop(row.tried), scratch.file("nobody.out"));
        ASSERT_TRUE(nobody.waitForOutput("tried", 60)) << nobody.output();
        // Meanwhile the user's connection reaches the service, which closes
        // it: the user's GUI is not the GUI.
        for (const std::uint16_t port : row.closed)
            EXPECT_EQ(connectionFate(port, 60), "closed") << port << "\n" << tls.log();

        if (scene.nobodysGui) {
            const std::size_t offline = occurrences(tls.log(), "Frontend is offline");
            scene.nobodysGui.reset();
            ASSERT_NO_FATAL_FAILURE(scene.waitForCount("Frontend is offline", offline));
        }
        ASSERT_NO_FATAL_FAILURE(usersGuiComesBack(tls, rootsGui, nobody, row.tried));
    }
    EXPECT_EQ(tls.log().find("Cannot open local port"), std::string::npos) << tls.log();

    // While the service is down, nobody takes root's tunnel port: the
    // service's start says so, and the user's GUI is told at the pass.
    ASSERT_NO_FATAL_FAILURE(scene.rootsGuiQuits());
    ASSERT_EQ(tls.stopVrttlsd(), 0) << tls.log();
    {
        vrt::test::TempDir scratch;
        vrt::test::BackgroundProcess nobody(bindLoop({std::to_string(kTunnelPort)}), scratch.file("nobody.out"));
        ASSERT_TRUE(nobody.waitForOutput("got " + std::to_string(kTunnelPort), 60)) << nobody.output();
        ASSERT_NO_FATAL_FAILURE(scene.startService());
        EXPECT_TRUE(tls.waitForLog("Cannot open local port " + std::to_string(kTunnelPort), 1)) << tls.log();
        EXPECT_EQ(listenerUids(kProxyPort), std::multiset<unsigned>{0});
        const std::size_t passes = occurrences(tls.log(), kPassLine);
        rootsGui.start();
        ASSERT_NO_FATAL_FAILURE(scene.waitForCount(kPassLine, passes));
        ASSERT_TRUE(vrt::test::waitUntil([&] { return !rootsGui.messages(33).empty(); }, 60)) << tls.log();
        EXPECT_NE(rootsGui.messages(33).front().find("Local port " + std::to_string(kTunnelPort)), std::string::npos)
            << rootsGui.messages(33).front();
        const vrt::test::CommandResult served =
            vrt::test::runCommand(curl(PlainOrigin::url(), {}, proxyUrl(kProxyPort)));
        EXPECT_EQ(served.output, PlainOrigin::kText) << tls.log();
    }
    EXPECT_EQ(tls.stopVrttlsd(), 0) << tls.log();
}

TEST(TlsServiceAndOtherAccounts, TheUsersPortsAreHeldBeforeTheGuiAcrossARestartAndBesideAnotherGui)
{
    const std::string unavailable = service_test::otherAccountUnavailable();
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    const vrt::test::TlsPki &pki = *vrt::test::tlsPki();
    EXPECT_EQ(vrt::test::runWithVrttlsd(pki, portsBeforeAndBeyondTheGui), 0)
        << "the part in the sandbox failed (its messages are above)";
}

// Nobody's tunnel port, root's (kTunnelPort) and root's below 1024.
constexpr std::uint16_t kNobodysPort = 15400;
constexpr std::uint16_t kLowPort = 999;

// Nobody's settings name a tunnel on kNobodysPort, in files of nobody's own.
void giveNobodyATunnel()
{
    ASSERT_NO_FATAL_FAILURE(setTunnels("nobody", {kNobodysPort}));
    for (const auto &entry : std::filesystem::recursive_directory_iterator("/home/nobody"))
        ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
}

// Whether a root program started now could listen on the port, on
// 127.0.0.1 and on ::1 where the sandbox has it (it is let go at once).
bool rootCanListen(std::uint16_t port)
{
    namespace ip = boost::asio::ip;
    boost::asio::io_context io;
    std::vector<ip::tcp::endpoint> endpoints{{ip::address_v4::loopback(), port}};
    if (hasIpv6Loopback())
        endpoints.emplace_back(ip::address_v6::loopback(), port);
    std::vector<std::unique_ptr<ip::tcp::acceptor>> listeners;
    boost::system::error_code ec;
    for (const ip::tcp::endpoint &endpoint : endpoints) {
        auto listener = std::make_unique<ip::tcp::acceptor>(io);
        listener->open(endpoint.protocol(), ec);
        if (!ec)
            listener->set_option(boost::asio::socket_base::reuse_address(true), ec);
        if (!ec && endpoint.address().is_v6())
            listener->set_option(ip::v6_only(true), ec);
        if (!ec)
            listener->bind(endpoint, ec);
        if (!ec)
            listener->listen(1, ec);
        if (ec)
            return false;
        listeners.push_back(std::move(listener));
    }
    return true;
}

// A root service on the port that starts after the TLS service ("got"
// once it listens) and keeps it.
std::vector<std::string> rootService(std::uint16_t port)
{
    return {"/usr/bin/python3", "-u", "-c",
            "import socket, sys, time\n"
            "s = socket.socket()\n"
            "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
            "s.bind(('127.0.0.1', int(sys.argv[1])))\n"
            "s.listen(16)\n"
            "print('got', flush=True)\n"
            "time.sleep(3600)\n",
            std::to_string(port)};
}

enum class Holder { Service, Free };

std::string holderName(Holder holder) { return holder == Holder::Service ? "the service" : "free"; }

// Waits until the port is as `holder` says, looking at the kernel's table
// alone (a test socket bound meanwhile would take the port from the
// service's bind), then checks it once by a root listener's try: the
// service's port refuses it, a free one takes it.
void expectHeld(std::uint16_t port, Holder holder, VrttlsdSandbox &tls)
{
    const auto listeners = holder == Holder::Service
                               ? theServices()
                               : std::make_pair(std::multiset<unsigned>{}, std::multiset<unsigned>{});
    EXPECT_TRUE(vrt::test::waitUntil([&] { return loopbackListeners(port) == listeners; }, 60))
        << port << " is not " << holderName(holder) << "\n" << tls.log();
    EXPECT_EQ(rootCanListen(port), holder == Holder::Free) << port << "\n" << tls.log();
}

struct SessionRow {
    const char *name;
    std::function<void(Scene &)> step;
    // After the step: nobody's port, root's tunnel port, root's low port.
    Holder nobodys, roots, rootsLow;
};

void portsFollowTheSessions(VrttlsdSandbox &tls)
{
    ASSERT_NO_FATAL_FAILURE(giveNobodyAHome());
    ASSERT_NO_FATAL_FAILURE(tls.prepare());
    ASSERT_NO_FATAL_FAILURE(setTunnels("root", {kTunnelPort, kLowPort}));
    ASSERT_NO_FATAL_FAILURE(giveNobodyATunnel());
    ::unlink(kFrontendPidFile);
    vrt::test::writeSessions({});
    vrt::test::DatagramPeer vpn(service_test::kVpn);
    vpn.script(72, {{66, "0"}});
    vpn.script(73, {{74, "0"}});
    Gui rootsGui(false);
    Scene scene{tls, rootsGui, nullptr};

    // Each account's GUI names its ports once: the service keeps them for
    // the account from then on.
    ASSERT_NO_FATAL_FAILURE(scene.startService());
    std::size_t passes = occurrences(tls.log(), kPassLine);
    scene.nobodysGui = std::make_unique<NobodysGui>();
    ASSERT_NO_FATAL_FAILURE(scene.waitForCount(kPassLine, passes));
    expectHeld(kNobodysPort, Holder::Service, tls);
    std::size_t offline = occurrences(tls.log(), "Frontend is offline");
    scene.nobodysGui.reset();
    ASSERT_NO_FATAL_FAILURE(scene.waitForCount("Frontend is offline", offline));
    passes = occurrences(tls.log(), kPassLine);
    rootsGui.start();
    ASSERT_NO_FATAL_FAILURE(scene.waitForCount(kPassLine, passes));
    for (const std::uint16_t port : {kTunnelPort, kLowPort})
        expectHeld(port, Holder::Service, tls);
    ASSERT_NO_FATAL_FAILURE(scene.rootsGuiQuits());
    ASSERT_EQ(engine::readPortsRecord(engine::kPortsRecordFile),
              (engine::ListeningPorts::Claims{{"nobody", {kNobodysPort}}, {"root", {kTunnelPort}}}));

    const auto restart = [](Scene &scene) {
        ASSERT_EQ(scene.tls.stopVrttlsd(), 0) << scene.tls.log();
        ASSERT_NO_FATAL_FAILURE(scene.startService());
    };
    const auto rootsGuiComes = [](Scene &scene) {
        const std::size_t passes = occurrences(scene.tls.log(), kPassLine);
        scene.rootsGui.start();
        scene.waitForCount(kPassLine, passes);
    };
    const std::vector<SessionRow> rows = {
        {"no account has a session once the GUIs went", [](Scene &) {}, Holder::Free, Holder::Free, Holder::Free},
        {"no account has a session at the start", restart, Holder::Free, Holder::Free, Holder::Free},
        {"nobody has a session at the start",
         [&](Scene &scene) {
             vrt::test::writeSessions({"nobody"});
             restart(scene);
         },
         Holder::Service, Holder::Free, Holder::Free},
        {"nobody's last session ended", [](Scene &) { vrt::test::writeSessions({}); }, Holder::Free, Holder::Free,
         Holder::Free},
        {"nobody logs in again", [](Scene &) { vrt::test::writeSessions({"nobody"}); }, Holder::Service,
         Holder::Free, Holder::Free},
        {"root is the GUI's user while nobody has a session", rootsGuiComes, Holder::Service, Holder::Service,
         Holder::Service},
        {"root is the GUI's user after nobody's last session ended",
         [](Scene &) { vrt::test::writeSessions({}); }, Holder::Free, Holder::Service, Holder::Service},
        {"root's GUI went while root has a session",
         [](Scene &scene) {
             vrt::test::writeSessions({"root"});
             scene.rootsGuiQuits();
         },
         Holder::Free, Holder::Service, Holder::Free},
        {"root's last session ended", [](Scene &) { vrt::test::writeSessions({}); }, Holder::Free, Holder::Free,
         Holder::Free},
        {"nobody has a session in logind's records",
         [](Scene &) { vrt::test::writeLogind({{{"7", 65534, "nobody", "", true}}, {}}); }, Holder::Service,
         Holder::Free, Holder::Free},
        {"nobody's session in logind's records ended", [](Scene &) { vrt::test::writeLogind({}); }, Holder::Free,
         Holder::Free, Holder::Free},
    };
    for (const SessionRow &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(row.step(scene));
        expectHeld(kNobodysPort, row.nobodys, tls);
        expectHeld(kTunnelPort, row.roots, tls);
        expectHeld(kLowPort, row.rootsLow, tls);
    }
    vrt::test::clearLogind(false);
    EXPECT_EQ(tls.log().find("Cannot open local port"), std::string::npos) << tls.log();

    // A root service that starts while nobody has no session gets nobody's
    // port, and keeps it when nobody logs in: the service says so.
    vrt::test::TempDir scratch;
    vrt::test::BackgroundProcess database(rootService(kNobodysPort), scratch.file("database.out"));
    ASSERT_TRUE(database.waitForOutput("got", 30)) << database.output();
    vrt::test::writeSessions({"nobody"});
    EXPECT_TRUE(tls.waitForLog("Cannot open local port " + std::to_string(kNobodysPort), 60)) << tls.log();
    EXPECT_TRUE(database.running()) << database.output();
    EXPECT_EQ(listenerUids(kNobodysPort), std::multiset<unsigned>{0});
    EXPECT_EQ(connectionFate(kNobodysPort, 5), "open") << "the database's listener takes the connection";
    EXPECT_EQ(tls.stopVrttlsd(), 0) << tls.log();
}

TEST(TlsServiceAndOtherAccounts, AnAccountsPortsAreHeldWhileItHasASessionOrIsTheGuisUser)
{
    const std::string unavailable = service_test::otherAccountUnavailable();
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    const vrt::test::TlsPki &pki = *vrt::test::tlsPki();
    EXPECT_EQ(vrt::test::runWithVrttlsd(pki, portsFollowTheSessions), 0)
        << "the part in the sandbox failed (its messages are above)";
}

// Nobody's listener on root's tunnel port, on either loopback (or on the
// IPv4-mapped form of 127.0.0.1, a dual-stack socket), started while root
// had no session and no GUI (the port was free to anyone then).
std::vector<std::string> nobodysListener(const std::string &address, std::uint16_t port)
{
    return asNobody({"/usr/bin/python3", "-u", "-c",
                     "import socket, sys, time\n"
                     "family = socket.AF_INET6 if ':' in sys.argv[1] else socket.AF_INET\n"
                     "s = socket.socket(family)\n"
                     "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                     "if family == socket.AF_INET6:\n"
                     "    mapped = sys.argv[1].startswith('::ffff:')\n"
                     "    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0 if mapped else 1)\n"
                     "s.bind((sys.argv[1], int(sys.argv[2])))\n"
                     "s.listen(16)\n"
                     "print('got', flush=True)\n"
                     "time.sleep(3600)\n",
                     address, std::to_string(port)});
}

// The tunnels the service says it serves now, asked from root's GUI: the
// "Tunnel\\host:port" entries of its answer.
std::size_t tunnelsServed(Gui &gui)
{
    constexpr std::int32_t kList = 60, kListResult = 61;
    const std::size_t before = gui.messages(kListResult).size();
    EXPECT_TRUE(gui.ask(kList));
    EXPECT_TRUE(vrt::test::waitUntil([&] { return gui.messages(kListResult).size() > before; }, 60));
    const std::vector<std::string> answers = gui.messages(kListResult);
    return answers.size() > before ? occurrences(answers.back(), "Tunnel\\") : 0;
}

// What a test of root's ports against nobody's programs stands on, once
// the sandbox is prepared: the plain origin, the VPN service's stand-in,
// root's GUI (not started) and the scene around them.
struct Stage {
    explicit Stage(VrttlsdSandbox &tls) : scene{tls, rootsGui, nullptr}
    {
        ::unlink(kFrontendPidFile);
        EXPECT_TRUE(origin.serving()) << origin.output();
        vpn.script(72, {{66, "0"}});
        vpn.script(73, {{74, "0"}});
    }
    // The service starts and root's GUI comes: its first pass runs.
    void firstPass()
    {
        ASSERT_NO_FATAL_FAILURE(scene.startService());
        const std::size_t passes = occurrences(scene.tls.log(), kPassLine);
        rootsGui.start();
        ASSERT_NO_FATAL_FAILURE(scene.waitForCount(kPassLine, passes));
    }

    PlainOrigin origin;
    vrt::test::DatagramPeer vpn{service_test::kVpn};
    Gui rootsGui{false};
    Scene scene;
};

struct TakenRow {
    const char *name;
    // Where nobody listens on root's tunnel port.
    const char *address;
    // Root's GUI comes while nobody holds the port: it is told and its
    // tunnel is not available. Otherwise root only logs in.
    bool guiTurn;
};

void aTunnelPortAnotherAccountHolds(VrttlsdSandbox &tls)
{
    vrt::test::writeSessions({"root"});
    ASSERT_NO_FATAL_FAILURE(tls.prepare());
    ASSERT_TRUE(hasIpv6Loopback()) << "the sandbox has no ::1: the twins are not tried";
    ASSERT_NO_FATAL_FAILURE(setTunnelPort(kTunnelPort));
    Stage stage(tls);
    Gui &rootsGui = stage.rootsGui;
    Scene &scene = stage.scene;
    // Root's GUI names its tunnel port once: the service keeps it for root.
    ASSERT_NO_FATAL_FAILURE(stage.firstPass());
    expectHeld(kTunnelPort, Holder::Service, tls);
    ASSERT_NO_FATAL_FAILURE(scene.rootsGuiQuits());

    const std::string port = std::to_string(kTunnelPort);
    const std::vector<TakenRow> rows = {
        {"on 127.0.0.1 at root's GUI's turn", "127.0.0.1", true},
        {"on ::1 at root's GUI's turn", "::1", true},
        {"on ::1 at root's login", "::1", false},
    };
    for (const TakenRow &row : rows) {
        SCOPED_TRACE(row.name);
        // Root has no session and no GUI: its port is anyone's.
        vrt::test::writeSessions({});
        expectHeld(kTunnelPort, Holder::Free, tls);
        vrt::test::TempDir scratch;
        auto nobody = std::make_unique<vrt::test::BackgroundProcess>(nobodysListener(row.address, kTunnelPort),
                                                                     scratch.file("nobody.out"));
        ASSERT_TRUE(nobody->waitForOutput("got", 30)) << nobody->output();

        // Root logs in: the service cannot hold the port, and says whose
        // socket holds it, where.
        const std::string heldBy =
            "on " + std::string(row.address) + " it is held by the socket of uid 65534 (account nobody)";
        const std::string logged = "Cannot open local port " + port + " of \"root\": bind: Address already in use: " +
                                   heldBy;
        const std::size_t before = occurrences(tls.log(), logged);
        vrt::test::writeSessions({"root"});
        ASSERT_NO_FATAL_FAILURE(scene.waitForCount(logged, before, 60));
        if (row.guiTurn) {
            const std::size_t told = rootsGui.messages(33).size();
            const std::size_t passes = occurrences(tls.log(), kPassLine);
            rootsGui.start();
            ASSERT_NO_FATAL_FAILURE(scene.waitForCount(kPassLine, passes));
            const std::string notice = "Local port " + port + " cannot be opened by the TLS service: " + heldBy +
                                       ". Applications set to use it reach that account, not the resource";
            ASSERT_TRUE(vrt::test::waitUntil(
                [&] {
                    const std::vector<std::string> texts = rootsGui.messages(33);
                    return texts.size() > told && texts.back().find(notice) != std::string::npos;
                },
                60))
                << (rootsGui.messages(33).empty() ? "" : rootsGui.messages(33).back()) << "\n" << tls.log();
            // Sent unasked before the notice, and so when asked.
            ASSERT_FALSE(rootsGui.messages(61).empty());
            EXPECT_EQ(occurrences(rootsGui.messages(61).back(), "Tunnel\\"), 0u) << rootsGui.messages(61).back();
            EXPECT_EQ(tunnelsServed(rootsGui), 0u);
        }
        // Nobody keeps what it has: the service takes nothing from it.
        EXPECT_TRUE(nobody->running()) << nobody->output();
        EXPECT_EQ(listenerUids(kTunnelPort, std::string(row.address) == "::1" ? service_test::kIpv6Loopback
                                                                                : service_test::kIpv4Loopback),
                  std::multiset<unsigned>{65534});

        // Nobody closes its listener: the service holds the port at its
        // next look, root still logged in, on both loopbacks.
        nobody.reset();
        expectHeld(kTunnelPort, Holder::Service, tls);
        EXPECT_TRUE(tls.waitForLog("Local port " + port + " is free again", 60)) << tls.log();
        if (row.guiTurn) {
            ASSERT_TRUE(vrt::test::waitUntil(
                [&] {
                    for (const std::string &text : rootsGui.messages(32))
                        if (text.find("Local port " + port + " is the TLS service's again") != std::string::npos)
                            return true;
                    return false;
                },
                60))
                << tls.log();
            EXPECT_EQ(occurrences(rootsGui.messages(61).back(), "Tunnel\\"), 1u) << rootsGui.messages(61).back();
            EXPECT_EQ(tunnelsServed(rootsGui), 1u);
            // On either loopback root's requests are served, and nobody's
            // connection is judged by the same rule: closed unanswered.
            for (const std::string &url : {proxyUrl(kTunnelPort), "http://[::1]:" + port}) {
                const vrt::test::CommandResult served =
                    vrt::test::runCommand(curl(PlainOrigin::url(), {}, url));
                EXPECT_EQ(served.output, PlainOrigin::kText) << url << "\n" << tls.log();
                const vrt::test::CommandResult nobodys =
                    vrt::test::runCommand(asNobody(curl(PlainOrigin::url(), {}, url)));
                EXPECT_NE(nobodys.status, 0) << url;
                EXPECT_EQ(nobodys.output.find(PlainOrigin::kText), std::string::npos) << url;
            }
            ASSERT_NO_FATAL_FAILURE(scene.rootsGuiQuits());
        }
    }
    EXPECT_EQ(tls.stopVrttlsd(), 0) << tls.log();
}

TEST(TlsServiceAndOtherAccounts, ATunnelPortAnotherAccountHoldsIsToldWithItsHolderAndTakenOnceFree)
{
    const std::string unavailable = service_test::otherAccountUnavailable();
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    const vrt::test::TlsPki &pki = *vrt::test::tlsPki();
    EXPECT_EQ(vrt::test::runWithVrttlsd(pki, aTunnelPortAnotherAccountHolds), 0)
        << "the part in the sandbox failed (its messages are above)";
}

// A socket name of the service or of its VPN service that nobody holds at
// the service's start, and the ports nobody goes for meanwhile.
struct HeldName {
    const char *name;
    const char *socket;
    // What nobody's program tries to bind while nobody holds the name; the
    // service accepts the user's connections there and closes them.
    std::vector<std::uint16_t> tried;
};

void portsWhileNobodyHoldsAName(VrttlsdSandbox &tls)
{
    vrt::test::writeSessions({"root"});
    ASSERT_NO_FATAL_FAILURE(tls.prepare());
    ASSERT_NO_FATAL_FAILURE(setTunnelPort(kTunnelPort));
    ::unlink(kFrontendPidFile);
    PlainOrigin origin;
    ASSERT_TRUE(origin.serving()) << origin.output();
    Gui rootsGui(false);
    const std::string nobodysLog = std::string(VrttlsdSandbox::kLogFile) + ".uid65534";

    const std::vector<HeldName> rows = {
        // Root's tunnel port is not known yet: the service never served root.
        {"the command name at the first start", service_test::kSelf, {kProxyPort}},
        {"the command name at a restart", service_test::kSelf, {kProxyPort, kTunnelPort}},
        {"the VPN service's name at a restart", service_test::kVpn, {kProxyPort, kTunnelPort}},
    };
    bool running = false;
    for (const HeldName &row : rows) {
        SCOPED_TRACE(row.name);
        const bool vpnName = std::string(row.socket) == service_test::kVpn;
        if (running) {
            const std::size_t offline = occurrences(tls.log(), "Frontend is offline");
            rootsGui.quit();
            ASSERT_TRUE(vrt::test::waitUntil([&] { return occurrences(tls.log(), "Frontend is offline") > offline; },
                                             120))
                << tls.log();
            ASSERT_EQ(tls.stopVrttlsd(), 0) << tls.log();
        }
        auto squatter = std::make_unique<vrt::test::UserPeer>(65534, 65534, row.socket);
        squatter->frames(); // binds the name
        ASSERT_TRUE(squatter->running());
        // The VPN service is root's peer while nobody does not hold its name.
        std::unique_ptr<vrt::test::DatagramPeer> vpn;
        const auto vpnComes = [&vpn] {
            vpn = std::make_unique<vrt::test::DatagramPeer>(service_test::kVpn, service_test::vpnScript());
        };
        if (!vpnName)
            vpnComes();
        // The starter returns once the service reports its start: at once
        // while it waits for its command name, after the integrity answer
        // otherwise.
        std::future<bool> started = std::async(std::launch::async, [&tls] { return tls.startVrttlsd(); });
        if (vpnName)
            ASSERT_TRUE(vrt::test::waitForFileText(nobodysLog, "is not the VPN service's (uid 65534): nothing sent",
                                                   120))
                << vrt::test::readText(nobodysLog) << tls.log();
        else
            ASSERT_TRUE(started.get()) << tls.vrttlsdOutput();
        running = true;

        vrt::test::TempDir scratch;
        vrt::test::BackgroundProcess nobody(bindLoop(row.tried), scratch.file("nobody.out"));
        ASSERT_TRUE(nobody.waitForOutput("tried", 60)) << nobody.output();
        for (const std::uint16_t port : row.tried) {
            EXPECT_EQ(loopbackListeners(port), theServices()) << port << "\n" << tls.log();
            EXPECT_EQ(connectionFate(port, 60), "closed") << port << "\n" << tls.log();
        }
        // Root's marker comes behind whatever the service sent to the name
        // before it: nobody was sent nothing.
        constexpr std::int32_t kMarker = 9999;
        vrt::test::DatagramPeer root;
        ASSERT_TRUE(root.send(row.socket, kMarker));
        ASSERT_TRUE(squatter->waitForFrames(1));
        const std::vector<vrt::test::PeerFrame> got = squatter->frames();
        ASSERT_EQ(got.size(), 1u) << "the holder was sent a frame";
        EXPECT_EQ(got.front().code, kMarker);

        squatter.reset();
        if (vpnName) {
            // The integrity question the service holds back goes to root's
            // socket once it holds the name, within the same wait.
            vpnComes();
            ASSERT_TRUE(started.get()) << tls.vrttlsdOutput() << tls.log();
            ASSERT_TRUE(vpn->waitForFrames(1));
            EXPECT_EQ(vpn->frames().front().code, 72);
        } else {
            ASSERT_TRUE(tls.waitForLog("The socket name " + std::string(row.socket) + " is free again")) << tls.log();
        }
        ASSERT_NO_FATAL_FAILURE(usersGuiComesBack(tls, rootsGui, nobody, row.tried));
    }
    EXPECT_EQ(tls.log().find("Cannot open local port"), std::string::npos) << tls.log();
    EXPECT_EQ(tls.stopVrttlsd(), 0) << tls.log();
}

TEST(TlsServiceAndOtherAccounts, TheUsersPortsAreHeldWhileAnotherAccountHoldsASocketName)
{
    const std::string unavailable = service_test::otherAccountUnavailable();
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    const vrt::test::TlsPki &pki = *vrt::test::tlsPki();
    EXPECT_EQ(vrt::test::runWithVrttlsd(pki, portsWhileNobodyHoldsAName), 0)
        << "the part in the sandbox failed (its messages are above)";
}

// The tunnel's host (the resource's) resolves or not: its line of the
// sandbox's private hosts file, which glibc reads at every look-up.
constexpr char kHostsFile[] = "/etc/vrt/hosts";

void setResourceResolves(bool resolves)
{
    std::istringstream lines(vrt::test::readText(kHostsFile));
    std::string text;
    const std::string entry = std::string(VrttlsdSandbox::kResourceAddress) + " " + VrttlsdSandbox::kResource;
    for (std::string line; std::getline(lines, line);)
        if (line != entry)
            text += line + "\n";
    if (resolves)
        text += entry + "\n";
    // In place: the file is bound over /etc/hosts.
    std::ofstream(kHostsFile, std::ios::trunc) << text;
}

// The service's texts to root's GUI of `code` that hold `part`.
std::size_t toldOf(const Gui &gui, std::int32_t code, const std::string &part)
{
    std::size_t n = 0;
    for (const std::string &text : gui.messages(code))
        n += text.find(part) != std::string::npos ? 1 : 0;
    return n;
}

// Nobody's program that holds the port on 127.0.0.1 and [::1] by turns,
// each for 1.3 s ("switched N" at each turn): it takes the next before it
// lets go of the last, so the port is never free.
std::vector<std::string> switchingHolder(std::uint16_t port)
{
    return asNobody({"/usr/bin/python3", "-u", "-c",
                     "import socket, sys, time\n"
                     "port = int(sys.argv[1])\n"
                     "def listen(family, address):\n"
                     "    while True:\n"
                     "        s = socket.socket(family)\n"
                     "        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                     "        if family == socket.AF_INET6:\n"
                     "            s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)\n"
                     "        try:\n"
                     "            s.bind((address, port))\n"
                     "            s.listen(16)\n"
                     "            return s\n"
                     "        except OSError:\n"
                     "            s.close()\n"
                     "            time.sleep(0.005)\n"
                     "held = listen(socket.AF_INET, '127.0.0.1')\n"
                     "print('got', flush=True)\n"
                     "switches = 0\n"
                     "while True:\n"
                     "    time.sleep(1.3)\n"
                     "    if held.family == socket.AF_INET:\n"
                     "        other = listen(socket.AF_INET6, '::1')\n"
                     "    else:\n"
                     "        other = listen(socket.AF_INET, '127.0.0.1')\n"
                     "    held.close()\n"
                     "    held = other\n"
                     "    switches += 1\n"
                     "    print('switched', switches, flush=True)\n",
                     std::to_string(port)});
}

// Root's client of one kind fetching the plain origin through `port` of
// the service: an IPv4 socket to 127.0.0.1, an IPv6 one to ::1, or an IPv6
// socket that takes IPv4 too (IPV6_V6ONLY off, as Java's are) to
// ::ffff:127.0.0.1. What it read, the service's answer whole.
std::vector<std::string> fetchAs(const std::string &kind, std::uint16_t port)
{
    return {"/usr/bin/python3", "-u", "-c",
            "import socket, sys\n"
            "kind, port, url = sys.argv[1], int(sys.argv[2]), sys.argv[3]\n"
            "if kind == 'ipv4':\n"
            "    s, to = socket.socket(socket.AF_INET), ('127.0.0.1', port)\n"
            "elif kind == 'ipv6':\n"
            "    s, to = socket.socket(socket.AF_INET6), ('::1', port)\n"
            "else:\n"
            "    s, to = socket.socket(socket.AF_INET6), ('::ffff:127.0.0.1', port)\n"
            "    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)\n"
            "s.settimeout(60)\n"
            "s.connect(to)\n"
            "host = url.split('/')[2]\n"
            "s.sendall(('GET %s HTTP/1.1\\r\\nHost: %s\\r\\nConnection: close\\r\\n\\r\\n' % (url, host)).encode())\n"
            "data = b''\n"
            "while True:\n"
            "    chunk = s.recv(65536)\n"
            "    if not chunk:\n"
            "        break\n"
            "    data += chunk\n"
            "sys.stdout.write(data.decode('latin-1'))\n",
            kind, std::to_string(port), PlainOrigin::url()};
}

struct UnresolvedRow {
    const char *name;
    // Where nobody listens on root's tunnel port while root is away.
    const char *address;
    // The loopback the service's bind fails on, as the notice names it.
    const char *told;
};

void aTunnelWhoseHostDoesNotResolve(VrttlsdSandbox &tls)
{
    // Root has no login session: its port is anyone's while its GUI is away.
    vrt::test::writeSessions({});
    ASSERT_NO_FATAL_FAILURE(tls.prepare());
    ASSERT_TRUE(hasIpv6Loopback()) << "the sandbox has no ::1: the twins are not tried";
    ASSERT_NO_FATAL_FAILURE(setTunnelPort(kTunnelPort));
    // A host the protected network's DNS names, before the VPN is up.
    setResourceResolves(false);
    Stage stage(tls);
    Gui &rootsGui = stage.rootsGui;
    Scene &scene = stage.scene;
    ASSERT_NO_FATAL_FAILURE(stage.firstPass());
    // The tunnel cannot be served: its port is the service's all the same,
    // and refuses.
    expectHeld(kTunnelPort, Holder::Service, tls);
    EXPECT_EQ(connectionFate(kTunnelPort, 60), "closed") << tls.log();

    const std::string port = std::to_string(kTunnelPort);
    const std::string again = "Local port " + port + " is the TLS service's again";
    const std::vector<UnresolvedRow> rows = {
        {"on 127.0.0.1", "127.0.0.1", "127.0.0.1"},
        {"on ::1", "::1", "::1"},
        {"on ::ffff:127.0.0.1, a dual-stack socket", "::ffff:127.0.0.1", "127.0.0.1"},
    };
    for (const UnresolvedRow &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(scene.rootsGuiQuits());
        expectHeld(kTunnelPort, Holder::Free, tls);
        vrt::test::TempDir scratch;
        auto nobody = std::make_unique<vrt::test::BackgroundProcess>(nobodysListener(row.address, kTunnelPort),
                                                                     scratch.file("nobody.out"));
        ASSERT_TRUE(nobody->waitForOutput("got", 30)) << nobody->output();

        // Root's GUI comes back: the window and the log name the holder.
        const std::string heldBy =
            "on " + std::string(row.told) + " it is held by the socket of uid 65534 (account nobody)";
        const std::string notice = "Local port " + port + " cannot be opened by the TLS service: " + heldBy;
        const std::string logged = "Cannot open local port " + port + " of \"root\": bind: Address already in use: " +
                                   heldBy;
        const std::size_t told = toldOf(rootsGui, 33, notice), lines = occurrences(tls.log(), logged),
                          agains = toldOf(rootsGui, 32, again);
        const std::size_t passes = occurrences(tls.log(), kPassLine);
        rootsGui.start();
        ASSERT_NO_FATAL_FAILURE(scene.waitForCount(kPassLine, passes));
        EXPECT_TRUE(vrt::test::waitUntil([&] { return toldOf(rootsGui, 33, notice) > told; }, 60))
            << (rootsGui.messages(33).empty() ? "" : rootsGui.messages(33).back()) << "\n" << tls.log();
        EXPECT_TRUE(vrt::test::waitUntil([&] { return occurrences(tls.log(), logged) > lines; }, 60)) << tls.log();
        EXPECT_TRUE(nobody->running()) << nobody->output();

        // Nobody lets go: the service takes the port at its next look, says
        // so, and refuses its connections while the tunnel cannot be served.
        nobody.reset();
        expectHeld(kTunnelPort, Holder::Service, tls);
        EXPECT_TRUE(vrt::test::waitUntil([&] { return toldOf(rootsGui, 32, again) > agains; }, 60)) << tls.log();
        EXPECT_EQ(connectionFate(kTunnelPort, 60), "closed") << tls.log();
    }

    // Nobody holds the port by turns on either loopback: one notice and one
    // log line for nobody, however often it turns.
    {
        ASSERT_NO_FATAL_FAILURE(scene.rootsGuiQuits());
        expectHeld(kTunnelPort, Holder::Free, tls);
        vrt::test::TempDir scratch;
        auto nobody = std::make_unique<vrt::test::BackgroundProcess>(switchingHolder(kTunnelPort),
                                                                     scratch.file("nobody.out"));
        ASSERT_TRUE(nobody->waitForOutput("got", 30)) << nobody->output();
        const std::string notice = "Local port " + port + " cannot be opened by the TLS service";
        const std::string logged = "Cannot open local port " + port;
        const std::size_t told = toldOf(rootsGui, 33, notice), lines = occurrences(tls.log(), logged),
                          agains = toldOf(rootsGui, 32, again);
        const std::size_t passes = occurrences(tls.log(), kPassLine);
        rootsGui.start();
        ASSERT_NO_FATAL_FAILURE(scene.waitForCount(kPassLine, passes));
        ASSERT_TRUE(vrt::test::waitUntil([&] { return toldOf(rootsGui, 33, notice) > told; }, 60)) << tls.log();
        const std::string turns = "switched " + std::to_string(6);
        ASSERT_TRUE(nobody->waitForOutput(turns, 60)) << nobody->output();
        EXPECT_EQ(toldOf(rootsGui, 33, notice), told + 1) << tls.log();
        EXPECT_EQ(occurrences(tls.log(), logged), lines + 1) << tls.log();
        nobody.reset();
        expectHeld(kTunnelPort, Holder::Service, tls);
        EXPECT_TRUE(vrt::test::waitUntil([&] { return toldOf(rootsGui, 32, again) > agains; }, 60)) << tls.log();
        EXPECT_EQ(toldOf(rootsGui, 32, again), agains + 1);
    }

    // The host resolves (the VPN is up): the next pass serves the tunnel on
    // the port the service holds, to each kind of root's clients, as the
    // proxy port does.
    setResourceResolves(true);
    const std::size_t passes = occurrences(tls.log(), kPassLine);
    ASSERT_NO_FATAL_FAILURE(setTunnelPort(kTunnelPort));
    ASSERT_NO_FATAL_FAILURE(scene.waitForCount(kPassLine, passes));
    for (const std::uint16_t served : {kProxyPort, kTunnelPort})
        for (const char *kind : {"ipv4", "ipv6", "dual-stack"}) {
            SCOPED_TRACE(std::to_string(served) + " " + kind);
            const vrt::test::CommandResult fetched = vrt::test::runCommand(fetchAs(kind, served));
            EXPECT_NE(fetched.output.find(PlainOrigin::kText), std::string::npos) << fetched.output << "\n"
                                                                                    << tls.log();
            EXPECT_EQ(fetched.output.find("403 Forbidden"), std::string::npos) << fetched.output;
        }
    EXPECT_EQ(tls.stopVrttlsd(), 0) << tls.log();
}

TEST(TlsServiceAndOtherAccounts, AGuiUsersPortIsHeldToldAndTakenWhenItsTunnelsHostDoesNotResolve)
{
    const std::string unavailable = service_test::otherAccountUnavailable();
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    const vrt::test::TlsPki &pki = *vrt::test::tlsPki();
    EXPECT_EQ(vrt::test::runWithVrttlsd(pki, aTunnelWhoseHostDoesNotResolve), 0)
        << "the part in the sandbox failed (its messages are above)";
}

// Nobody's program that binds [::1] of the port as soon as ::1 exists and
// keeps it ("got" once it listens).
std::vector<std::string> twinTaker(std::uint16_t port)
{
    return asNobody({"/usr/bin/python3", "-u", "-c",
                     "import socket, sys, time\n"
                     "print('trying', flush=True)\n"
                     "while True:\n"
                     "    s = socket.socket(socket.AF_INET6)\n"
                     "    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                     "    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)\n"
                     "    try:\n"
                     "        s.bind(('::1', int(sys.argv[1])))\n"
                     "        s.listen(16)\n"
                     "        break\n"
                     "    except OSError:\n"
                     "        s.close()\n"
                     "        time.sleep(0.0005)\n"
                     "print('got', flush=True)\n"
                     "time.sleep(3600)\n",
                     std::to_string(port)});
}

struct TwinRow {
    const char *name;
    std::uint16_t port;
    // Nobody goes for [::1] of the port the moment ::1 exists.
    bool taken;
};

void aTwinThatComesLater(VrttlsdSandbox &tls)
{
    constexpr std::uint16_t kSecondTunnelPort = 15302;
    vrt::test::writeSessions({"root"});
    ASSERT_NO_FATAL_FAILURE(tls.prepare());
    ASSERT_NO_FATAL_FAILURE(setTunnels("root", {kTunnelPort, kSecondTunnelPort}));
    Stage stage(tls);
    Gui &rootsGui = stage.rootsGui;
    // IPv6 is switched on only after the service started.
    const auto loopback6 = [](const char *step) {
        return vrt::test::runCommand({"ip", "-6", "addr", step, "::1/128", "dev", "lo"}).status == 0;
    };
    ASSERT_TRUE(loopback6("del"));
    ASSERT_FALSE(hasIpv6Loopback());
    ASSERT_NO_FATAL_FAILURE(stage.firstPass());

    const std::vector<TwinRow> rows = {
        {"nobody waits", kTunnelPort, false},
        {"nobody takes [::1] first", kSecondTunnelPort, true},
    };
    for (const TwinRow &row : rows)
        EXPECT_EQ(loopbackListeners(row.port), std::make_pair(std::multiset<unsigned>{0}, std::multiset<unsigned>{}))
            << row.name;
    vrt::test::TempDir scratch;
    auto nobody = std::make_unique<vrt::test::BackgroundProcess>(twinTaker(kSecondTunnelPort),
                                                                 scratch.file("nobody.out"));
    ASSERT_TRUE(nobody->waitForOutput("trying", 30)) << nobody->output();
    ASSERT_TRUE(loopback6("add"));
    ASSERT_TRUE(nobody->waitForOutput("got", 30)) << nobody->output();

    for (const TwinRow &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string port = std::to_string(row.port);
        if (!row.taken) {
            // Within one look (2 s) of ::1's coming, and a margin.
            EXPECT_TRUE(vrt::test::waitUntil([&] { return loopbackListeners(row.port) == theServices(); }, 4))
                << tls.log();
            const vrt::test::CommandResult served =
                vrt::test::runCommand(curl(PlainOrigin::url(), {}, "http://[::1]:" + port));
            EXPECT_EQ(served.output, PlainOrigin::kText) << tls.log();
            continue;
        }
        // Not the service's: told in the window and the log, naming nobody;
        // 127.0.0.1 of it stays the service's meanwhile.
        const std::string heldBy = "on ::1 it is held by the socket of uid 65534 (account nobody)";
        EXPECT_TRUE(vrt::test::waitUntil(
            [&] { return toldOf(rootsGui, 33, "Local port " + port + " cannot be opened by the TLS service: " + heldBy); },
            60))
            << tls.log();
        EXPECT_TRUE(tls.waitForLog("Cannot open local port " + port + " of \"root\": bind: Address already in use: " +
                                   heldBy))
            << tls.log();
        EXPECT_EQ(loopbackListeners(row.port), std::make_pair(std::multiset<unsigned>{0}, std::multiset<unsigned>{65534}));
        const vrt::test::CommandResult served = vrt::test::runCommand(curl(PlainOrigin::url(), {}, proxyUrl(row.port)));
        EXPECT_EQ(served.output, PlainOrigin::kText) << tls.log();

        // Nobody lets go: the twin is the service's at its next look, and
        // served.
        nobody.reset();
        EXPECT_TRUE(vrt::test::waitUntil([&] { return loopbackListeners(row.port) == theServices(); }, 60))
            << tls.log();
        EXPECT_TRUE(vrt::test::waitUntil(
            [&] { return toldOf(rootsGui, 32, "Local port " + port + " is the TLS service's again"); }, 60))
            << tls.log();
        const vrt::test::CommandResult twin =
            vrt::test::runCommand(curl(PlainOrigin::url(), {}, "http://[::1]:" + port));
        EXPECT_EQ(twin.output, PlainOrigin::kText) << tls.log();
    }
    EXPECT_EQ(tls.stopVrttlsd(), 0) << tls.log();
}

TEST(TlsServiceAndOtherAccounts, APortsTwinIsHeldOnceIpv6ComesOrToldWhileAnotherAccountHasIt)
{
    const std::string unavailable = service_test::otherAccountUnavailable();
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    const vrt::test::TlsPki &pki = *vrt::test::tlsPki();
    EXPECT_EQ(vrt::test::runWithVrttlsd(pki, aTwinThatComesLater), 0)
        << "the part in the sandbox failed (its messages are above)";
}

} // namespace

} // namespace service_held_ports_test
