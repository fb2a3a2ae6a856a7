// Whole connections of the older protocol's client against the scripted
// access server (a program of its own) on 127.0.0.1 over TCP, UDP and
// squid, with libquillan's recording stand-in as the tun device: the tunnel
// follows the connection, packets go both ways, the stop rules, the loss of
// the server, the trusted-boot module's notices, and a client released
// while it is still connecting.
#include "v3_fixture.h"

#include "messages/catalogue.h"
#include "messages/formatted.h"
#include "proxies.h"
#include "quillan_fake.h"
#include "settings/proxy_settings.h"

#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

namespace v3_connection_test {

namespace {

using v3fx::waitText;
using vrtd::VrtV3ProtoClient;

// An IPv4 header to `destination` and a payload.
std::string ipv4To(uint32_t destination, const std::string &payload)
{
    std::string p(20, '\0');
    p[0] = 0x45;
    for (int i = 0; i < 4; ++i)
        p[16 + i] = static_cast<char>(destination >> (24 - 8 * i));
    return p + payload;
}

// Writes the packet into the tun device and reads what comes back from
// the server (it echoes every packet).
std::string roundTrip(const std::string &packet)
{
    const int peer = quillan_fake::peer();
    if (send(peer, packet.data(), packet.size(), 0) != static_cast<ssize_t>(packet.size()))
        return "send failed";
    pollfd wait{peer, POLLIN, 0};
    if (poll(&wait, 1, 20000) != 1)
        return "nothing came back";
    char buffer[2048];
    const ssize_t n = recv(peer, buffer, sizeof buffer, 0);
    return n < 0 ? "recv failed" : std::string(buffer, static_cast<size_t>(n));
}

int32_t status(VrtV3ProtoClient &client) { return client.state().status; }

// Every notice so far, for a failure's message.
std::string told(const vpnfx::Notices &notices)
{
    std::string out;
    for (const auto &f : notices.gui.frames())
        out += std::to_string(f.code) + ": " + f.payload.substr(0, f.payload.find('\0')) + "\n";
    return out;
}

// Connects and waits until the tunnel is up.
void connectUp(VrtV3ProtoClient &client, const vpnfx::Notices &notices)
{
    ASSERT_EQ(0, client.connect());
    ASSERT_TRUE(waitText(notices, REPLY_CONNECTION_INFO_TYPE, vrt::messages::connected("127.0.0.1")))
        << told(notices);
    ASSERT_TRUE(client.tunnel().isUp());
}

TEST(V3Connection, OverEachTransport)
{
    V3FX_NEED_PKI();
    auto squid = vrt::test::squidMissing().empty() ? vrt::test::startSquid(vrt::test::ProxyAuth::Basic, "bob", "pw")
                                                   : nullptr;
    const struct {
        const char *what;
        bool udp, proxy;
        const char *stopper;
    } cases[] = {{"tcp", false, false, "root"}, {"udp", true, false, "root"}, {"squid", false, true, "root"}};
    for (const auto &c : cases) {
        if (c.proxy && !squid)
            continue;
        SCOPED_TRACE(c.what);
        vpnfx::isolated([&] {
            v3fx::trustChain(true);
            if (c.proxy) {
                ProxySettings settings("");
                settings.data.enabled = true;
                settings.data.address = "127.0.0.1";
                settings.data.port = static_cast<uint16_t>(squid->port());
                settings.data.auth_type = "Basic";
                settings.data.auth_login = "bob";
                settings.data.auth_password = "pw";
                ASSERT_TRUE(settings.saveConfig());
            }
            v3fx::Server server(c.udp ? "udp" : "tcp");
            ASSERT_GT(server.port(), 0);
            quillan_fake::reset();
            vpnfx::Notices notices;
            auto cl = v3fx::client(v3fx::entry(server.port(), !c.udp));
            EXPECT_EQ(c.proxy, cl->connectionParams().useProxy);
            connectUp(*cl, notices);
            EXPECT_EQ(1u, quillan_fake::callsOf("vpn_init").size());
            EXPECT_EQ(1u, quillan_fake::callsOf("vpn_up").size());
            EXPECT_EQ(2, status(*cl));
            // Busy: nothing new starts.
            EXPECT_EQ(0, cl->connect());
            EXPECT_EQ(1u, quillan_fake::callsOf("vpn_init").size());

            const std::string packet = ipv4To(0x0A000009, "payload");
            EXPECT_EQ(packet, roundTrip(packet));
            // Copied out of the packed record before they are compared.
            const session_state s = cl->state();
            const uint64_t packetsSent = s.packetsSent, packetsReceived = s.packetsReceived;
            const uint64_t bytesSent = s.bytesSent, bytesReceived = s.bytesReceived;
            EXPECT_EQ(1u, packetsSent);
            EXPECT_EQ(1u, packetsReceived);
            EXPECT_GE(bytesSent, packet.size());
            EXPECT_GE(bytesReceived, packet.size());

            // A notice the user may ignore only warns.
            cl->onNotify(static_cast<V3Proto::Error>(35));
            EXPECT_TRUE(waitText(notices, REPLY_WARNING_TYPE,
                                 vrt::messages::v3proto_enum_string(static_cast<V3Proto::Error>(35))));
            EXPECT_FALSE(cl->stopping());
            EXPECT_EQ(2, status(*cl));

            EXPECT_EQ(-13, cl->stop("mallory"));
            EXPECT_EQ(2, status(*cl));
            EXPECT_EQ(0, cl->stop(c.stopper));
            EXPECT_EQ(3, status(*cl));
            EXPECT_EQ(1, cl->state().stopping);
            EXPECT_EQ(0, cl->stop(c.stopper));
            ASSERT_TRUE(vrt::test::waitUntil([&] { return !cl->isActive(); }));
            EXPECT_FALSE(cl->tunnel().isUp());
            EXPECT_TRUE(waitText(notices, REPLY_CONNECTION_INFO_TYPE, vrt::messages::disconnected()));
            // Idle now: status 0 under the stop's 3.
            EXPECT_EQ(3, status(*cl));
            cl.reset();
            quillan_fake::reset();
        });
    }
}

TEST(V3Connection, ServerLossTakesTheTunnelDown)
{
    V3FX_NEED_PKI();
    vpnfx::isolated([] {
        v3fx::trustChain(true);
        v3fx::Server server("tcp");
        ASSERT_GT(server.port(), 0);
        quillan_fake::reset();
        vpnfx::Notices notices;
        auto cl = v3fx::client(v3fx::entry(server.port()));
        connectUp(*cl, notices);
        server.kill();
        ASSERT_TRUE(vrt::test::waitUntil([&] { return !cl->isActive(); }, 60));
        EXPECT_FALSE(cl->tunnel().isUp());
        EXPECT_NE(0, cl->m_failureClass);
        EXPECT_TRUE(vrt::test::waitUntil([&] {
            for (const auto &t : notices.texts(REPLY_ERROR_TYPE))
                if (t.rfind(vrt::messages::connection_lost("").substr(0, 10), 0) == 0)
                    return true;
            return false;
        }));
        quillan_fake::reset();
    });
}

// Inside an isolated body: the module's tool at /usr/bin/tarnvik, seen only
// there (an overlay over /usr/bin whose upper layer is in the isolated
// /root).
bool installModuleTool()
{
    std::filesystem::create_directories("/root/usr-bin/upper");
    std::filesystem::create_directories("/root/usr-bin/work");
    if (mount("overlay", "/usr/bin", "overlay", 0,
              "lowerdir=/usr/bin,upperdir=/root/usr-bin/upper,workdir=/root/usr-bin/work") != 0)
        return false;
    std::filesystem::copy_file(TARNVIK_TOOL, "/usr/bin/tarnvik");
    return chmod("/usr/bin/tarnvik", 0755) == 0;
}

TEST(V3Connection, TrustedBootModuleRequired)
{
    V3FX_NEED_PKI();
    for (bool present : {false, true}) {
        SCOPED_TRACE(present ? "the module's tool is there" : "no module tool");
        vpnfx::isolated([&] {
            if (present)
                ASSERT_TRUE(installModuleTool());
            else
                ASSERT_NE(0, access("/usr/bin/tarnvik", F_OK));
            v3fx::trustChain(true);
            v3fx::Server server("tcp");
            ASSERT_GT(server.port(), 0);
            quillan_fake::reset();
            vpnfx::Notices notices;
            auto cl = v3fx::client(v3fx::entry(server.port()));
            connectUp(*cl, notices);
            const auto required = static_cast<V3Proto::Error>(34);
            cl->onNotify(required);
            EXPECT_TRUE(waitText(notices, REPLY_WARNING_TYPE, vrt::messages::v3proto_enum_string(required)));
            if (present) {
                EXPECT_FALSE(cl->stopping());
                EXPECT_EQ(2, status(*cl));
                EXPECT_EQ(0, cl->stop("root"));
            } else {
                EXPECT_TRUE(cl->stopping());
            }
            ASSERT_TRUE(vrt::test::waitUntil([&] { return !cl->isActive(); }));
            // Once stopping, a repeated notice disconnects nothing more.
            cl->onNotify(required);
            EXPECT_FALSE(cl->tunnel().isUp());
            EXPECT_TRUE(waitText(notices, REPLY_CONNECTION_INFO_TYPE, vrt::messages::disconnected()));
            EXPECT_EQ(1u, quillan_fake::callsOf("vpn_up").size());
            quillan_fake::reset();
        });
    }
}

// A module's tool that never ends is killed after its wait and counts as
// absent; the thread that reported the notice goes on.
TEST(V3Connection, TrustedBootToolThatNeverEndsCountsAsAbsent)
{
    V3FX_NEED_PKI();
    vpnfx::isolated([] {
        const std::string tool = "/root/tarnvik-stalls", pidFile = "/root/tarnvik.pid";
        const std::string script = "#!/bin/sh\necho $$ > " + pidFile + "\nexec sleep 100000\n";
        vrt::test::writeFile(tool, vrt::test::Bytes(script.begin(), script.end()));
        ASSERT_EQ(0, chmod(tool.c_str(), 0755));
        v3fx::trustChain(true);
        v3fx::Server server("tcp");
        ASSERT_GT(server.port(), 0);
        quillan_fake::reset();
        vpnfx::Notices notices;
        auto options = v3fx::options();
        options.moduleTool = tool;
        options.moduleToolWait = std::chrono::milliseconds(300);
        auto cl = v3fx::client(v3fx::entry(server.port()), nullptr, options);
        connectUp(*cl, notices);
        std::thread reporter([&] { cl->onNotify(static_cast<V3Proto::Error>(34)); });
        const bool stopped = vrt::test::waitUntil([&] { return cl->stopping(); }, 60);
        pid_t pid = 0;
        ASSERT_TRUE(vrt::test::waitUntil([&] { return access(pidFile.c_str(), R_OK) == 0; }));
        {
            const auto text = vrt::test::readFile(pidFile);
            pid = std::atoi(std::string(text.begin(), text.end()).c_str());
        }
        if (!stopped && pid > 0)
            kill(pid, SIGKILL); // lets a wait without a bound end, so the test can report
        reporter.join();
        EXPECT_TRUE(stopped);
        EXPECT_TRUE(pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) << "the tool was killed and reaped";
        ASSERT_TRUE(vrt::test::waitUntil([&] { return !cl->isActive(); }));
        EXPECT_FALSE(cl->tunnel().isUp());
        quillan_fake::reset();
    });
}

TEST(V3Connection, ReleasedWhileConnecting)
{
    V3FX_NEED_PKI();
    // A server that never answers: the release ends the attempt.
    vpnfx::isolated([] {
        v3fx::trustChain(true);
        v3fx::Server server("tcp", true);
        ASSERT_GT(server.port(), 0);
        quillan_fake::reset();
        auto profile = v3fx::profile();
        auto cl = v3fx::client(v3fx::entry(server.port()), profile);
        ASSERT_EQ(0, cl->connect());
        EXPECT_EQ(1, status(*cl));
        cl.reset();
        EXPECT_TRUE(vrt::test::waitUntil([&] { return profile.use_count() == 1; }));
        quillan_fake::reset();
    });
    // The library stays busy past the release's wait (its callback waits
    // for the user): the client is parked, and deleted once the library is
    // idle.
    vpnfx::isolated([] {
        v3fx::trustChain(false);
        v3fx::Server server("tcp");
        ASSERT_GT(server.port(), 0);
        quillan_fake::reset();
        vpnfx::Notices notices;
        auto profile = v3fx::profile();
        auto options = v3fx::options();
        options.stopRounds = 3;
        options.stopPoll = std::chrono::milliseconds(20);
        auto cl = v3fx::client(v3fx::entry(server.port()), profile, options);
        cl->answerPoll = std::chrono::milliseconds(500);
        ASSERT_EQ(0, cl->connect());
        ASSERT_TRUE(vrt::test::waitUntil([&] { return !notices.texts(REPLY_NEED_AS_CERT_ACT_TYPE).empty(); }));
        VrtV3ProtoClient *parked = cl.get();
        cl.reset();
        // Back while the question still waits: the client lives on.
        EXPECT_GT(profile.use_count(), 1);
        parked->setServerAnswer(1);
        EXPECT_TRUE(vrt::test::waitUntil([&] { return profile.use_count() == 1; }, 60));
        quillan_fake::reset();
    });
}

} // namespace

} // namespace v3_connection_test
