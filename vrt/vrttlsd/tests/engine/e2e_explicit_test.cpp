// Explicit mode end to end: the real acceptors, per-connection handlers,
// session selector and session start composed as the engine composes them,
// with curl as the local application.
//
// On the machine's loopback (in a namespace of its own when the test may
// make one, where 127.0.0.1 is the only IPv4 address): destinations that are
// no resource pass through to python's http.server, as a plain request to
// the proxy port and through a CONNECT tunnel.
//
// As root in a network and mount namespace of the test's own, with the
// resource's and the plain host's addresses on the loopback interface, names
// from a hosts file of the test's and the local CA in empty stores: the
// proxy port carries plain requests and CONNECT tunnels to the resource over
// TLS to the GOST access-server stand-in and to the plain host without TLS;
// a tunnel port carries raw bytes over TLS to the tunnel's server (a TLS
// front before an echo service), an HTTP request in origin form as raw bytes,
// an absolute-form request and a CONNECT for the tunnel's own port over TLS,
// and a CONNECT for any other port without TLS.
#include "Coro/CoroPool.h"
#include "CryptoUtils/CertificateCreator.h"
#include "CryptoUtils/CertificateUtils.h"
#include "CryptoUtils/OpenSslHelpers.h"
#include "CryptoUtils/TlsCertificateVerification.h"
#include "Engine/Acceptors.h"
#include "Engine/EngineState.h"
#include "Engine/RedirectionMap.h"
#include "Engine/Session.h"
#include "Engine/SessionSelector.h"
#include "Engine/SessionStart.h"
#include "Utils/Resolver.h"
#include "cmd_handler_double.h"
#include "gost_pki.h"
#include "local_ca_fixture.h"
#include "log_capture.h"
#include "net_util.h"
#include "proxies.h"
#include "run_main.h"
#include "test_util.h"
#include "web_stand_in.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

using testing_coro::runMain;
using testing_net::waitUntil;

std::string binaryBody(std::size_t n)
{
    std::string out(n, '\0');
    std::uint32_t x = 4242;
    for (char &c : out) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

std::string readAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The engine's log lines, for a failure message.
std::string logText(const testing_log::CaptureScope &logs)
{
    std::string out;
    for (const std::string &line : logs.texts())
        out += line + "\n";
    return out;
}

// What session start needs of the engine: its state, an integrity check
// that passes, and the GUI's messages kept for the test.
class Services : public engine::SessionStartServices {
public:
    explicit Services(engine::EngineState &engineState) : state(engineState) {}
    const engine::EngineState &engineState() const override { return state; }
    UserSettingsData &userSettings() override { return state.userSettings; }
    void checkIntegrity() override {}
    void sendErrorMessage(const std::string &text, std::int32_t code) override { sent.emplace_back(text, code); }
    crypto_utils::CertState storedCertState(const std::string &, const std::string &) override
    {
        return crypto_utils::CertState(crypto_utils::CertState::kUnknown);
    }
    crypto_utils::CertificateUtils &certificateUtils() override
    {
        if (!utils)
            throw std::logic_error("no certificate utilities in this test");
        return *utils;
    }

    engine::EngineState &state;
    std::shared_ptr<crypto_utils::CertificateUtils> utils;
    std::vector<std::pair<std::string, std::int32_t>> sent;
};

// The engine's road of a local connection, from the listening sockets to the
// relay, over one engine state.
struct ExplicitEngine {
    engine::EngineState state;
    Services services{state};
    engine::RedirectionMap redirections;
    engine::SessionSelector selector;
    engine::SessionStarter starter{services};
    engine::SessionHandlers handlers;
    engine::Acceptors acceptors{state, redirections, handlers};

    explicit ExplicitEngine(std::shared_ptr<crypto_utils::CertificateUtils> utils = nullptr)
        : selector(state, utils), handlers(state, selector, starter, utils, {})
    {
        services.utils = utils;
        state.globalSettings.use_nontransparent_proxy = true;
        state.globalSettings.port = static_cast<std::uint16_t>(vrt::test::freeTcpPort());
    }

    // Runs the proxy port and every tunnel port in `pool`; true once the
    // proxy port listens.
    bool start(coro::CoroPool &pool)
    {
        pool.exec([this] { acceptors.nonTransparentHttp(); });
        for (const Resource &tunnel : state.userSettings.tunnels)
            pool.exec([this, tunnel] { acceptors.nonTransparentTunnel(tunnel); });
        return waitUntil([this] { return acceptors.updatePort() != 0; });
    }

    std::string proxyUrl() const { return "http://127.0.0.1:" + std::to_string(state.globalSettings.port); }
};

// A folder with one binary file, served by python's http.server on an
// address of the test's (127.0.0.1 unless told).
struct Origin {
    vrt::test::TempDir dir;
    std::string name = "blob.bin";
    std::string content = binaryBody(200000);
    std::string address;
    int port;
    std::unique_ptr<vrt::test::BackgroundProcess> server;

    explicit Origin(const std::string &bindAddress = "127.0.0.1", int bindPort = vrt::test::freeTcpPort())
        : address(bindAddress), port(bindPort)
    {
        std::ofstream(dir.file(name), std::ios::binary) << content;
        server = std::make_unique<vrt::test::BackgroundProcess>(
            std::vector<std::string>{"python3.11", "-u", "-m", "http.server", "--bind", address, "--directory",
                                     dir.path(), std::to_string(port)},
            dir.file("http.log"));
        EXPECT_TRUE(server->waitForOutput("Serving HTTP", 30)) << server->output();
    }
    std::string url(const std::string &host = "") const
    {
        return "http://" + (host.empty() ? address : host) + ":" + std::to_string(port) + "/" + name;
    }
    // How many requests for the file http.server answered.
    std::size_t served() const
    {
        const std::string log = readAll(dir.file("http.log"));
        const std::string line = "\"GET /" + name + " HTTP/1.1\" 200";
        std::size_t n = 0;
        for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++n;
        return n;
    }
};

// curl run to its end while the engine serves it in the calling coroutine;
// its standard error (with -sS: only failures), or a note that it hung.
std::string runCurl(const std::vector<std::string> &args, const std::string &log)
{
    std::vector<std::string> argv{"curl", "-sS", "--max-time", "20"};
    argv.insert(argv.end(), args.begin(), args.end());
    vrt::test::BackgroundProcess curl(argv, log);
    if (!waitUntil([&] { return !curl.running(); }, std::chrono::seconds(25)))
        return "curl did not finish: " + curl.output();
    return curl.output();
}

// Inside a new network namespace: the loopback interface up, with
// `addresses` on it besides 127.0.0.1.
void loopbackUp(const std::vector<std::string> &addresses)
{
    std::vector<std::vector<std::string>> commands{{"ip", "link", "set", "lo", "up"}};
    for (const std::string &address : addresses)
        commands.push_back({"ip", "addr", "add", address + "/32", "dev", "lo"});
    for (const std::vector<std::string> &command : commands)
        ASSERT_EQ(vrt::test::runCommand(command).status, 0) << command[1] << " " << command[3];
}

// Runs `body` in a network namespace of its own whose only interface is the
// loopback one, when the test may make one. -1: no namespace could be made.
int inLoopbackNamespace(const std::function<void()> &body)
{
    if (!vrt::test::canIsolate())
        return -1;
    return vrt::test::runIsolated({}, [&] {
        loopbackUp({});
        body();
    });
}

void passThroughToOrigin()
{
    Origin origin;
    struct Case {
        const char *what;
        std::vector<std::string> curlArgs;
    };
    const Case cases[] = {
        {"plain request in absolute form", {}},
        {"CONNECT tunnel", {"--proxytunnel"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ExplicitEngine engine;
        testing_log::CaptureScope logs;
        const std::string out = origin.dir.file("got.bin");
        std::remove(out.c_str());
        runMain([&] {
            coro::CoroPool pool;
            ASSERT_TRUE(engine.start(pool));
            std::vector<std::string> args = c.curlArgs;
            args.insert(args.end(), {"-x", engine.proxyUrl(), origin.url(), "-o", out});
            EXPECT_EQ(runCurl(args, origin.dir.file("curl.log")), "");
            pool.cancelAll();
            pool.waitAll(true);
        });
        EXPECT_TRUE(readAll(out) == origin.content) << "the file came through changed or not at all\n" << logText(logs);
        EXPECT_TRUE(logs.contains("Initiate session with 127.0.0.1:" + std::to_string(origin.port)));
        EXPECT_TRUE(engine.services.sent.empty());
    }
    EXPECT_NE(readAll(origin.dir.file("http.log")).find("\"GET /blob.bin HTTP/1.1\" 200"), std::string::npos);
}

// Where the machine has no IPv4 address but the loopback one (a namespace
// of the test's own, when it may make one), the destination 127.0.0.1 must
// still be reached.
TEST(ExplicitProxy, NonResourceHostPassesThrough)
{
    const int status = inLoopbackNamespace(passThroughToOrigin);
    if (status == -1)
        passThroughToOrigin();
    else
        EXPECT_EQ(status, 0);
}

// Takes every server certificate: the stand-in's chain is not what these
// tests look at.
class AcceptingVerification : public crypto_utils::TlsCertificateVerification {
public:
    AcceptingVerification() : crypto_utils::TlsCertificateVerification(nullptr) {}
    void verify(const crypto_utils::ReceivedChain &) override {}
};

std::unique_ptr<vrt::test::BackgroundProcess> startSocat(const std::vector<std::string> &addresses,
                                                         const std::string &log)
{
    std::vector<std::string> argv{"socat", "-d", "-d"};
    argv.insert(argv.end(), addresses.begin(), addresses.end());
    auto process = std::make_unique<vrt::test::BackgroundProcess>(argv, log);
    EXPECT_TRUE(process->waitForOutput("listening on", 20)) << process->output();
    return process;
}

// The network of the namespace tests: "res.test" is the resource (the
// stand-in's TLS port behind its port 443, an echo service's TLS front
// behind 444), "plain.test" a host that is no resource, with a plain origin
// on its port 80.
constexpr char kResourceAddress[] = "10.77.0.1";
constexpr char kPlainAddress[] = "10.77.0.2";

class ExplicitModeEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!vrt::test::canIsolate())
            GTEST_SKIP() << "needs root for network and mount namespaces";
        pki = v4test::credPki();
        if (!pki)
            GTEST_SKIP() << "openssl has no GOST support";
        const passwd *account = getpwuid(getuid());
        ASSERT_NE(account, nullptr);
        user = account->pw_name;
        home = account->pw_dir;
    }

    struct World {
        std::unique_ptr<vrt::test::WebServiceStandIn> standIn;
        std::unique_ptr<Origin> plain;
        std::vector<std::unique_ptr<vrt::test::BackgroundProcess>> relays;
        std::shared_ptr<crypto_utils::CertificateUtils> utils;
        std::string rootPem;
        Resource resource;
        Resource standInTunnel; // res.test:443 on a local port
        Resource echoTunnel;    // res.test:444 on a local port
    };

    // Runs `body` in the namespaces with everything of World started;
    // skips the test when the namespaces cannot be made.
    void inWorld(const std::function<void(World &)> &body)
    {
        const int status = vrt::test::runIsolated(
            {"/etc/vrt", home},
            [&] {
                loopbackUp({kResourceAddress, kPlainAddress});
                if (::testing::Test::HasFatalFailure())
                    return;
                const std::string hosts = work.file("hosts");
                std::ofstream(hosts) << "127.0.0.1 localhost\n"
                                     << kResourceAddress << " res.test\n"
                                     << kPlainAddress << " plain.test\n";
                ASSERT_EQ(::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0);
                clear_resolve_cache();
                for (const char *dir : {"/etc/vrt/cert", "/etc/vrt/cert/ca", "/etc/vrt/cert/tlsca"})
                    mkdir(dir, 0755);
                vrt::test::setFrontendUserName(user);
                vrt::test::setGuiAnswers({});

                World world;
                world.standIn = std::make_unique<vrt::test::WebServiceStandIn>(pki->serverPem, pki->serverKey);
                ASSERT_TRUE(world.standIn->started());
                world.standIn->put("/files/blob.bin", body_);
                const int echoPort = vrt::test::freeTcpPort();
                world.relays.push_back(startSocat(
                    {"TCP-LISTEN:" + std::to_string(echoPort) + ",bind=127.0.0.1,reuseaddr,fork", "PIPE"},
                    work.file("echo.log")));
                const int echoFront = world.standIn->startTlsFront(echoPort);
                ASSERT_NE(echoFront, 0);
                for (const auto &[port, target] : {std::pair{443, world.standIn->tlsPort()}, std::pair{444, echoFront}})
                    world.relays.push_back(startSocat({"TCP-LISTEN:" + std::to_string(port) + ",bind=" +
                                                           kResourceAddress + ",reuseaddr,fork",
                                                       "TCP:127.0.0.1:" + std::to_string(target)},
                                                      work.file("relay" + std::to_string(port) + ".log")));
                world.plain = std::make_unique<Origin>(kPlainAddress, 80);

                crypto_utils::CertificateCreator creator;
                creator.refreshRootCertificate();
                creator.refreshUserCertificate("res.test");
                world.rootPem = work.file("root.pem");
                std::ofstream(world.rootPem) << local_ca::storedRoot().getPem();
                crypto_utils::OpenSslHelpers::setCertificateVerification(std::make_shared<AcceptingVerification>());
                world.utils = std::make_shared<crypto_utils::CertificateUtils>();

                world.resource.name = "Stand-in";
                world.resource.host = "res.test";
                world.resource.hostForHandshake = "as.test";
                world.resource.remotePort = 443;
                world.standInTunnel = world.resource;
                world.standInTunnel.localPort = static_cast<std::uint16_t>(vrt::test::freeTcpPort());
                world.echoTunnel = world.standInTunnel;
                world.echoTunnel.remotePort = 444;
                world.echoTunnel.localPort = static_cast<std::uint16_t>(vrt::test::freeTcpPort());
                body(world);
                crypto_utils::OpenSslHelpers::setCertificateVerification(nullptr);
            },
            0755);
        if (status == -1)
            GTEST_SKIP() << "network namespaces are not allowed here";
        EXPECT_EQ(status, 0);
    }

    // One curl run per case against `engine`, serving over `world`; each
    // must fetch the stand-in's file or the plain origin's.
    struct CurlCase {
        const char *what;
        std::vector<std::string> args;
        bool fromStandIn; // else from the plain origin
        const char *established; // the session's "Connection with %s:%u established" target
    };
    void fetchAll(World &world, ExplicitEngine &engine, const std::vector<CurlCase> &cases)
    {
        for (const CurlCase &c : cases) {
            SCOPED_TRACE(c.what);
            testing_log::CaptureScope logs;
            const std::string out = work.file("got.bin");
            std::remove(out.c_str());
            const std::size_t standInBefore = world.standIn->requestLog().size();
            const std::size_t plainBefore = world.plain->served();
            runMain([&] {
                coro::CoroPool pool;
                ASSERT_TRUE(engine.start(pool));
                std::vector<std::string> args = c.args;
                args.insert(args.end(), {"--cacert", world.rootPem, "-o", out});
                EXPECT_EQ(runCurl(args, work.file("curl.log")), "");
                // No TLS session outlives its application.
                EXPECT_TRUE(waitUntil([&] { return engine::activeTlsSessionCount() == 0; }));
                pool.cancelAll();
                pool.waitAll(true);
            });
            const std::string &expected = c.fromStandIn ? body_ : world.plain->content;
            EXPECT_TRUE(readAll(out) == expected) << "the file came through changed or not at all\n" << logText(logs);
            if (c.fromStandIn)
                EXPECT_NE(world.standIn->requestLog().find("\"GET /files/blob.bin HTTP/1.1\" 200", standInBefore),
                          std::string::npos);
            else
                EXPECT_EQ(world.plain->served(), plainBefore + 1);
            EXPECT_TRUE(logs.contains(std::string("Connection with ") + c.established + " established"))
                << logText(logs);
            EXPECT_TRUE(engine.services.sent.empty());
        }
    }

    const v4test::CredPki *pki = nullptr;
    std::string user, home;
    vrt::test::TempDir work;
    const std::string body_ = binaryBody(150000);
};

std::string local(std::uint16_t port)
{
    return "127.0.0.1:" + std::to_string(port);
}

TEST_F(ExplicitModeEndToEnd, ProxyPortCarriesResourcesOverTlsAndPassesOthersThrough)
{
    inWorld([&](World &world) {
        ExplicitEngine engine(world.utils);
        engine.state.userSettings.resources = {world.resource};
        const std::string proxy = engine.proxyUrl();
        fetchAll(world, engine,
                 {
                     {"plain request to the resource", {"-x", proxy, "http://res.test/files/blob.bin"}, true,
                      "res.test:443"},
                     {"CONNECT to the resource, TLS under the local root",
                      {"-x", proxy, "https://res.test/files/blob.bin"}, true, "res.test:443"},
                     {"plain request past the resources", {"-x", proxy, world.plain->url("plain.test")}, false,
                      "plain.test:80"},
                     {"CONNECT past the resources", {"-x", proxy, "--proxytunnel", world.plain->url("plain.test")},
                      false, "plain.test:80"},
                 });
    });
}

TEST_F(ExplicitModeEndToEnd, TunnelPortCarriesItsServerOverTls)
{
    inWorld([&](World &world) {
        ExplicitEngine engine(world.utils);
        engine.state.userSettings.tunnels = {world.standInTunnel, world.echoTunnel};
        const std::string tunnel = local(world.standInTunnel.localPort);
        const std::string tunnelPort = std::to_string(world.standInTunnel.localPort);
        fetchAll(world, engine,
                 {
                     {"HTTP in origin form, relayed as it is",
                      {"-H", "Host: as.test", "http://" + tunnel + "/files/blob.bin"}, true, "res.test:443"},
                     {"absolute-form request for the tunnel's own port",
                      {"-x", "http://" + tunnel, "http://res.test:" + tunnelPort + "/files/blob.bin"}, true,
                      "res.test:443"},
                     {"CONNECT for the tunnel's own port, TLS under the local root",
                      {"-x", "http://" + tunnel, "https://res.test:" + tunnelPort + "/files/blob.bin"}, true,
                      "res.test:443"},
                     {"CONNECT for another port passes through",
                      {"-x", "http://" + tunnel, "--proxytunnel", world.plain->url("plain.test")}, false,
                      "plain.test:80"},
                 });

        // Bytes that are no HTTP go raw over TLS to the tunnel's server (an
        // echo here), the bytes read while looking for a request first.
        testing_log::CaptureScope logs;
        const std::string raw = "\x16\x03\x01 not a request\r\n\r\n" + binaryBody(70000);
        std::string echoed;
        runMain([&] {
            coro::CoroPool pool;
            ASSERT_TRUE(engine.start(pool));
            coro::TcpStream app = testing_net::connectTo(world.echoTunnel.localPort);
            coro::CoroPool writer;
            writer.exec([&] { app.write(raw.data(), raw.size()); });
            // Lost bytes would leave the read waiting: the application
            // gives up after a while.
            coro::CoroPool patience;
            patience.exec([&] {
                testing_net::sleepFor(std::chrono::seconds(20));
                app.close();
            });
            std::vector<char> buffer(16384);
            try {
                while (echoed.size() < raw.size())
                    echoed.append(buffer.data(), app.readSome(buffer.data(), buffer.size()));
            } catch (const std::system_error &) {
            }
            patience.cancelAll();
            patience.waitAll(true);
            writer.waitAll();
            app.close();
            EXPECT_TRUE(waitUntil([&] { return engine::activeTlsSessionCount() == 0; }));
            pool.cancelAll();
            pool.waitAll(true);
        });
        EXPECT_TRUE(echoed == raw) << echoed.size() << " of " << raw.size() << " bytes came back\n" << logText(logs);
        EXPECT_TRUE(logs.contains("Non http tunnel"));
        EXPECT_TRUE(logs.contains("Connection with res.test:444 established"));
    });
}

} // namespace
