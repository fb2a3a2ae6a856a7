// Explicit mode end to end, with curl as the local application.
//
// The real acceptors, per-connection handlers, session selector and session
// start composed as a pass composes them, on the machine's loopback (in a
// network namespace of its own when the test may make one, where 127.0.0.1
// is the only IPv4 address): destinations that are no resource pass through
// to python's http.server, as a plain request to the proxy port and through
// a CONNECT tunnel.
//
// A real engine pass in explicit mode with the service's own services, as
// root in network and mount namespaces of the test's own with the
// resource's and the plain host's addresses on the loopback interface: the
// proxy port carries plain requests and CONNECT tunnels to the resource over
// TLS to the GOST access-server stand-in (CONNECT under the pass's local CA)
// and to the plain host without TLS; a tunnel port carries raw bytes over
// TLS to the tunnel's server (a TLS front before an echo service), an HTTP
// request in origin form as raw bytes, an absolute-form request and a
// CONNECT for the tunnel's own port over TLS, and a CONNECT for any other
// port without TLS. No session failure reaches the GUI.
#include "Coro/Acceptor.h"
#include "Coro/CoroPool.h"
#include "Engine/Acceptors.h"
#include "Engine/EngineState.h"
#include "Engine/ListeningPorts.h"
#include "Engine/RedirectionMap.h"
#include "Engine/Session.h"
#include "Engine/SessionSelector.h"
#include "Engine/SessionStart.h"
#include "backend_netns.h"
#include "cmd_handler_double.h"
#include "gost_pki.h"
#include "log_capture.h"
#include "net_util.h"
#include "process_lines.h"
#include "proxies.h"
#include "run_main.h"
#include "test_util.h"
#include "web_stand_in.h"

#include "settings/global_settings.h"
#include "settings/user_settings.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace e2e_explicit_test {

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

std::size_t logged(const testing_log::CaptureScope &logs, const std::string &part)
{
    std::size_t n = 0;
    for (const std::string &line : logs.texts())
        n += line.find(part) != std::string::npos;
    return n;
}

// What session start needs of the engine for sessions without TLS: its
// state, and the GUI's messages kept for the test.
class Services : public engine::SessionStartServices {
public:
    explicit Services(engine::EngineState &engineState) : state(engineState) {}
    const engine::EngineState &engineState() const override { return state; }
    UserSettingsData &userSettings() override { return state.userSettings; }
    void checkIntegrity() override {}
    void sendErrorMessage(const std::string &text, std::int32_t code) override { sent.emplace_back(text, code); }
    void sendSuccessMessage(const std::string &text, std::int32_t code) override { sent.emplace_back(text, code); }
    void portServed(std::uint16_t port, bool isServed) override { served.emplace_back(port, isServed); }
    crypto_utils::CertState storedCertState(const std::string &, const std::string &) override
    {
        return crypto_utils::CertState(crypto_utils::CertState::kUnknown);
    }
    crypto_utils::CertificateUtils &certificateUtils() override
    {
        throw std::logic_error("no certificate utilities in this test");
    }

    engine::EngineState &state;
    std::vector<std::pair<std::string, std::int32_t>> sent;
    std::vector<std::pair<std::uint16_t, bool>> served;
};

// The engine's road of a local connection, from the listening sockets to the
// relay, composed as a pass composes it, over one engine state.
struct ExplicitEngine {
    // The proxy port the settings name, held for the acceptor (test_util.h).
    vrt::test::ReservedPort proxyPort;
    engine::EngineState state;
    Services services{state};
    engine::RedirectionMap redirections;
    engine::SessionSelector selector{state, nullptr};
    engine::SessionStarter starter{services};
    engine::SessionHandlers handlers{state, selector, starter, nullptr, {}};
    engine::ListeningPorts ports;
    engine::Acceptors acceptors{state, redirections, ports, handlers};

    ExplicitEngine()
    {
        state.globalSettings.use_nontransparent_proxy = true;
        state.globalSettings.port = static_cast<std::uint16_t>(proxyPort.port());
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
// address of the test's (127.0.0.1 unless told), on a port the system picks
// unless told.
struct Origin {
    vrt::test::TempDir dir;
    std::string name = "blob.bin";
    std::string content = binaryBody(200000);
    std::string address;
    int port;
    std::unique_ptr<vrt::test::BackgroundProcess> server;

    // `keepAlive`: HTTP/1.1 answers that leave the connection open, as most
    // servers give (http.server's own close after each).
    explicit Origin(const std::string &bindAddress = "127.0.0.1", int bindPort = 0, bool keepAlive = false)
        : address(bindAddress), port(bindPort)
    {
        std::ofstream(dir.file(name), std::ios::binary) << content;
        std::vector<std::string> argv{"python3.11", "-u", "-m", "http.server", "--bind", address, "--directory",
                                      dir.path(), std::to_string(port)};
        if (keepAlive)
            argv = {"python3.11", "-u", "-c",
                    "import functools, http.server, sys\n"
                    "handler = http.server.SimpleHTTPRequestHandler\n"
                    "handler.protocol_version = 'HTTP/1.1'\n"
                    "server = http.server.ThreadingHTTPServer((sys.argv[1], int(sys.argv[3])),\n"
                    "    functools.partial(handler, directory=sys.argv[2]))\n"
                    "print('Serving HTTP on %s port %d' % server.server_address, flush=True)\n"
                    "server.serve_forever()\n",
                    address, dir.path(), std::to_string(port)};
        server = std::make_unique<vrt::test::BackgroundProcess>(argv, dir.file("http.log"));
        port = vrt::test::waitForPortAfter(*server, "Serving HTTP on " + address + " port ", 30);
        EXPECT_NE(port, 0) << server->output();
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
std::string runCurl(const std::vector<std::string> &args, const std::string &log, uid_t as = 0)
{
    std::vector<std::string> argv{"curl", "-sS", "--max-time", "20"};
    // Another account's real process: what the kernel says of its
    // connection is what the engine acts on.
    if (as != 0) {
        const std::string id = std::to_string(as);
        argv.insert(argv.begin(), {"setpriv", "--reuid", id, "--regid", id, "--clear-groups"});
    }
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

// curl asks for two origins through the proxy port and reuses its one
// connection to the proxy for both: each request must reach its own origin,
// whose answers keep their connections open.
void eachRequestReachesItsOwnOrigin()
{
    Origin first("127.0.0.1", 0, true);
    Origin second("127.0.0.1", 0, true);
    ExplicitEngine engine;
    testing_log::CaptureScope logs;
    const std::string out1 = first.dir.file("got.bin");
    const std::string out2 = second.dir.file("got.bin");
    runMain([&] {
        coro::CoroPool pool;
        ASSERT_TRUE(engine.start(pool));
        EXPECT_EQ(runCurl({"-x", engine.proxyUrl(), first.url(), "-o", out1, second.url(), "-o", out2},
                          first.dir.file("curl.log")),
                  "");
        pool.cancelAll();
        pool.waitAll(true);
    });
    EXPECT_TRUE(readAll(out1) == first.content) << logText(logs);
    EXPECT_TRUE(readAll(out2) == second.content) << logText(logs);
    EXPECT_EQ(first.served(), 1u) << readAll(first.dir.file("http.log"));
    EXPECT_EQ(second.served(), 1u) << readAll(second.dir.file("http.log"));
}

TEST(ExplicitProxy, EachRequestOfAReusedConnectionReachesItsOwnOrigin)
{
    const int status = inLoopbackNamespace(eachRequestReachesItsOwnOrigin);
    if (status == -1)
        eachRequestReachesItsOwnOrigin();
    else
        EXPECT_EQ(status, 0);
}

// The engine's process runs out of descriptors while an application waits
// to be accepted on the proxy port: the port stays open, and the request is
// served once descriptors are free again. In a namespace of the test's own
// where it may make one: a child, whose descriptor limit is its own.
void proxyPortOutlivesRunningOutOfDescriptors()
{
    Origin origin;
    ExplicitEngine engine;
    testing_log::CaptureScope logs;
    std::string answer;
    runMain([&] {
        coro::CoroPool pool;
        ASSERT_TRUE(engine.start(pool));
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(client, 0);
        vrt::test::DescriptorsExhausted exhausted(client);
        EXPECT_TRUE(exhausted.ok());

        sockaddr_in proxy{};
        proxy.sin_family = AF_INET;
        proxy.sin_port = htons(engine.state.globalSettings.port);
        proxy.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr *>(&proxy), sizeof proxy), 0);
        const std::string request = "GET " + origin.url() + " HTTP/1.0\r\n\r\n";
        ASSERT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        testing_net::sleepFor(coro::kAcceptRetryPause * 4);
        exhausted.release();

        bool ended = false;
        EXPECT_TRUE(waitUntil([&] {
            char buffer[16384];
            const ssize_t n = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                answer.append(buffer, static_cast<std::size_t>(n));
            ended = n == 0;
            return ended;
        }, std::chrono::seconds(60)));
        ::close(client);
        pool.cancelAll();
        pool.waitAll(true);
    });
    const std::size_t head = answer.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos) << logText(logs);
    EXPECT_EQ(answer.rfind("HTTP/1.0 200", 0), 0u) << answer.substr(0, head);
    EXPECT_TRUE(answer.substr(head + 4) == origin.content) << "the file came through changed or not at all";
    int refusals = 0;
    for (const std::string &text : logs.texts())
        refusals += text.find("Cannot accept a connection: ") != std::string::npos;
    EXPECT_EQ(refusals, 1) << logText(logs);
    EXPECT_TRUE(logs.contains("Accepting connections again"));
}

TEST(ExplicitProxy, ThePortServesAgainAfterRunningOutOfDescriptors)
{
    const int status = inLoopbackNamespace(proxyPortOutlivesRunningOutOfDescriptors);
    if (status == -1)
        proxyPortOutlivesRunningOutOfDescriptors();
    else
        EXPECT_EQ(status, 0);
}

// Every port serves the GUI's user (and root) alone: the kernel names the
// owner of each local connection. Another account's request is answered
// 403 and never reaches the origin; the GUI's user's goes through.
void onlyTheClientsUserIsServed()
{
    Origin origin;
    struct Case {
        const char *what;
        std::optional<uid_t> frontendUid;  // the GUI's user
        uid_t curlUid;
        const char *status;
    };
    const Case cases[] = {
        {"root while no GUI user is known", std::nullopt, 0, "200"},
        {"the GUI's user", 1000, 1000, "200"},
        {"another account", 1000, 65534, "403"},
        {"any account while no GUI user is known", std::nullopt, 65534, "403"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ExplicitEngine engine;
        engine.state.frontendUid = c.frontendUid;
        testing_log::CaptureScope logs;
        const std::size_t before = origin.served();
        std::string status;
        runMain([&] {
            coro::CoroPool pool;
            ASSERT_TRUE(engine.start(pool));
            status = runCurl({"-x", engine.proxyUrl(), origin.url(), "-o", "/dev/null", "-w", "%{http_code}"},
                             origin.dir.file("curl.log"), c.curlUid);
            pool.cancelAll();
            pool.waitAll(true);
        });
        EXPECT_EQ(status, c.status) << logText(logs);
        const bool served = std::string(c.status) == "200";
        EXPECT_EQ(origin.served(), before + (served ? 1 : 0));
        EXPECT_EQ(logged(logs, "(uid " + std::to_string(c.curlUid) + ") refused"), served ? 0u : 1u) << logText(logs);
    }
}

TEST(ExplicitProxy, OnlyTheClientsUserIsServed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run curl as other accounts";
    const int status = inLoopbackNamespace(onlyTheClientsUserIsServed);
    if (status == -1)
        onlyTheClientsUserIsServed();
    else
        EXPECT_EQ(status, 0);
}

// Another program (another account's, say) listens on the proxy port first:
// the engine opens nothing there and tells the user which port it is and
// whose socket holds it, since the applications set to use it now speak to
// that program; once the program lets go, the engine takes the port at its
// next look, serves it and says so.
TEST(ExplicitProxy, APortAnotherProgramHoldsIsToldToTheUserAndTakenOnceFree)
{
    ExplicitEngine engine;
    engine.acceptors.setPortLook(std::chrono::milliseconds(50));
    const std::uint16_t port = engine.state.globalSettings.port;
    const int squatter = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(squatter, 0);
    const int one = 1;
    ::setsockopt(squatter, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(squatter, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0) << errno;
    ASSERT_EQ(::listen(squatter, 1), 0);
    const passwd *account = ::getpwuid(::geteuid());
    ASSERT_NE(account, nullptr);
    const std::string holder =
        "the socket of uid " + std::to_string(::geteuid()) + " (account " + account->pw_name + ")";
    runMain([&] {
        coro::CoroPool pool;
        pool.exec([&] { engine.acceptors.nonTransparentHttp(); });
        ASSERT_TRUE(waitUntil([&] { return !engine.services.sent.empty(); }));
        EXPECT_EQ(engine.acceptors.updatePort(), 0);
        ASSERT_EQ(engine.services.sent.size(), 1u);
        EXPECT_EQ(engine.services.sent[0].second, engine::kTlsErrorMessageCode);
        EXPECT_EQ(engine.services.sent[0].first,
                  "Local port " + std::to_string(port) +
                      " cannot be opened by the TLS service: on 127.0.0.1 it is held by " + holder +
                      ". Applications set to use it reach that account, not the resource, until the service takes "
                      "the port, as soon as it is free");
        EXPECT_EQ(engine.services.served, (std::vector<std::pair<std::uint16_t, bool>>{{port, false}}));

        ::close(squatter);
        // The notice comes from the held ports' record, beside the acceptor.
        ASSERT_TRUE(
            waitUntil([&] { return engine.acceptors.updatePort() == port && engine.services.sent.size() >= 2; }));
        ASSERT_EQ(engine.services.sent.size(), 2u);
        EXPECT_EQ(engine.services.sent[1].second, engine::kTlsSuccessMessageCode);
        const std::string again = "Local port " + std::to_string(port) + " is the TLS service's again";
        EXPECT_EQ(engine.services.sent[1].first.rfind(again, 0), 0u)
            << engine.services.sent[1].first;
        EXPECT_EQ(engine.services.served,
                  (std::vector<std::pair<std::uint16_t, bool>>{{port, false}, {port, true}}));
        EXPECT_EQ(engine.ports.held(), std::set<std::uint16_t>{port});
        pool.cancelAll();
        pool.waitAll(true);
    });
}

// One account holds no more than its share of the connections: root's idle
// ones beyond it are closed at once, and the GUI's user is still served.
void oneAccountCannotTakeEveryConnection()
{
    Origin origin;
    ExplicitEngine engine;
    engine.state.frontendUid = 1000;
    engine.acceptors.setConnectionsPerAccount(2);
    testing_log::CaptureScope logs;
    std::string status;
    runMain([&] {
        coro::CoroPool pool;
        ASSERT_TRUE(engine.start(pool));
        const std::uint16_t port = engine.state.globalSettings.port;
        coro::TcpStream first = testing_net::connectTo(port);
        coro::TcpStream second = testing_net::connectTo(port);
        coro::TcpStream third = testing_net::connectTo(port);
        char byte = 0;
        EXPECT_THROW(third.readSome(&byte, 1), utils::LogException<std::system_error>);
        status = runCurl({"-x", engine.proxyUrl(), origin.url(), "-o", "/dev/null", "-w", "%{http_code}"},
                         origin.dir.file("curl.log"), 1000);
        pool.cancelAll();
        pool.waitAll(true);
    });
    EXPECT_EQ(status, "200") << logText(logs);
    EXPECT_EQ(logged(logs, "(uid 0) closed: that account holds 2 connections already"), 1u) << logText(logs);
}

TEST(ExplicitProxy, OneAccountCannotTakeEveryConnection)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run curl as another account";
    const int status = inLoopbackNamespace(oneAccountCannotTakeEveryConnection);
    if (status == -1)
        oneAccountCannotTakeEveryConnection();
    else
        EXPECT_EQ(status, 0);
}

// A request head that trickles in holds its connection until the head's
// deadline, no longer; a whole one in time is served as always.
void aTricklingHeadIsCutOff()
{
    ExplicitEngine engine;
    engine.handlers.setRequestHeadDeadline(std::chrono::milliseconds(300));
    testing_log::CaptureScope logs;
    runMain([&] {
        coro::CoroPool pool;
        ASSERT_TRUE(engine.start(pool));
        coro::TcpStream slow = testing_net::connectTo(engine.state.globalSettings.port);
        const std::string part = "GET http://plain.test/ HTTP/1.1\r\nHost: pla";
        slow.write(part.data(), part.size());
        char byte = 0;
        // The service ends the connection: the read meets its end.
        EXPECT_THROW(slow.readSome(&byte, 1), utils::LogException<std::system_error>);
        pool.cancelAll();
        pool.waitAll(true);
    });
    // The failure as thrown, and as the handler logs it closing.
    EXPECT_EQ(logged(logs, "throw exception: No request from 127.0.0.1:"), 1u) << logText(logs);
    EXPECT_EQ(logged(logs, "within 300 ms: connection closed"), 2u) << logText(logs);
}

TEST(ExplicitProxy, ATricklingHeadIsCutOff)
{
    const int status = inLoopbackNamespace(aTricklingHeadIsCutOff);
    if (status == -1)
        aTricklingHeadIsCutOff();
    else
        EXPECT_EQ(status, 0);
}

// The network of the real pass: "res.test" is the resource and the host of
// both tunnels (the stand-in's TLS port behind its port 443, an echo
// service's TLS front behind 444), "plain.test" a host that is no resource,
// with a plain origin on its port 80.
constexpr char kResourceAddress[] = "10.77.0.1";
constexpr char kPlainAddress[] = "10.77.0.2";
constexpr std::uint16_t kProxyPort = 15197;
constexpr std::uint16_t kStandInTunnelPort = 15300;
constexpr std::uint16_t kEchoTunnelPort = 15301;

Resource onResourceHost(std::uint64_t id, std::uint16_t remotePort, std::uint16_t localPort)
{
    Resource r;
    r.id = id;
    r.name = "res.test";
    r.host = "res.test";
    r.hostForHandshake = "as.test";
    r.remotePort = remotePort;
    r.localPort = localPort;
    return r;
}

std::size_t occurrences(const std::string &text, const std::string &part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}


// A blocking TCP client of the test thread (the engine runs on a thread of
// its own): writes `bytes` to 127.0.0.1:`port` and reads until as many came
// back, the peer closed or `seconds` passed, without closing its sending
// side first.
std::string exchange(std::uint16_t port, const std::string &bytes, int seconds)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    timeval timeout{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string back;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        // Loopback buffers hold the whole message: the writes finish before
        // the reads start.
        for (std::size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        std::vector<char> buffer(16384);
        while (back.size() < bytes.size()) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                break;
            back.append(buffer.data(), static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return back;
}

// A real engine pass in explicit mode with the service's own services, in
// network and mount namespaces of the test's own.
TEST(ExplicitEndToEnd, ProxyAndTunnelPortsOfARealPass)
{
    const v4test::CredPki *pki = v4test::credPki();
    if (!pki)
        GTEST_SKIP() << "openssl has no GOST support";
    backend_test::inPrivateNetwork({{"res.test", kResourceAddress}, {"plain.test", kPlainAddress}}, [&] {
        vrt::test::TempDir scratch;
        const std::string standInBody = binaryBody(150000);
        vrt::test::WebServiceStandIn standIn(pki->serverPem, pki->serverKey);
        ASSERT_TRUE(standIn.started());
        standIn.put("/files/blob.bin", standInBody);
        vrt::test::BackgroundProcess echo({"socat", "-d", "-d", "TCP-LISTEN:0,bind=127.0.0.1,fork", "PIPE"},
                                          scratch.file("echo.log"));
        const int echoPort = vrt::test::waitForPortAfter(echo, "listening on AF=2 127.0.0.1:");
        ASSERT_NE(echoPort, 0) << echo.output();
        const int echoFront = standIn.startTlsFront(echoPort);
        ASSERT_NE(echoFront, 0);
        const auto toStandIn = backend_test::relayFrom(kResourceAddress, standIn.tlsPort(), scratch.file("r443.log"));
        vrt::test::BackgroundProcess toEcho({"socat", "-d", "-d",
                                             std::string("TCP-LISTEN:444,bind=") + kResourceAddress + ",reuseaddr,fork",
                                             "TCP:127.0.0.1:" + std::to_string(echoFront)},
                                            scratch.file("r444.log"));
        ASSERT_TRUE(toEcho.waitForOutput("listening on")) << toEcho.output();
        Origin plain(kPlainAddress, 80);

        GlobalSettings global("root");
        global.data.use_nontransparent_proxy = true;
        global.data.port = kProxyPort;
        // The stand-in's chain is not in the stores: the certificate alone
        // is judged.
        global.data.simple_mode = true;
        ASSERT_TRUE(global.saveConfig());
        UserSettings user("root");
        user.data.resources = {onResourceHost(1, 443, 0)};
        user.data.tunnels = {onResourceHost(2, 443, kStandInTunnelPort), onResourceHost(3, 444, kEchoTunnelPort)};
        ASSERT_TRUE(user.saveConfig());

        testing_log::CaptureScope logs;
        backend_test::RunningEngine running(std::make_shared<backend_test::ServicesWithoutStorageLibrary>());
        ASSERT_TRUE(backend_test::eventually(
            [&] {
                return running.updatePort() == kProxyPort &&
                       logs.contains("Start acceptor on port " + std::to_string(kStandInTunnelPort)) &&
                       logs.contains("Start acceptor on port " + std::to_string(kEchoTunnelPort));
            },
            std::chrono::seconds(60)))
            << logText(logs);
        const std::string root = backend_test::localRootFile(scratch.file("root.pem"));
        const std::string proxy = "http://127.0.0.1:" + std::to_string(kProxyPort);
        const std::string tunnel = "127.0.0.1:" + std::to_string(kStandInTunnelPort);
        const std::string tunnelPort = std::to_string(kStandInTunnelPort);

        struct Case {
            const char *what;
            std::vector<std::string> args;
            bool fromStandIn; // else from the plain origin
            const char *established; // the session's target
        };
        const Case cases[] = {
            {"proxy port: plain request to the resource", {"-x", proxy, "http://res.test/files/blob.bin"}, true,
             "res.test:443"},
            {"proxy port: CONNECT to the resource, TLS under the local root",
             {"-x", proxy, "https://res.test/files/blob.bin"}, true, "res.test:443"},
            {"proxy port: plain request past the resources", {"-x", proxy, "http://plain.test/blob.bin"}, false,
             "plain.test:80"},
            {"proxy port: CONNECT past the resources", {"-x", proxy, "--proxytunnel", "http://plain.test/blob.bin"},
             false, "plain.test:80"},
            {"tunnel port: HTTP in origin form, relayed as it is",
             {"-H", "Host: as.test", "http://" + tunnel + "/files/blob.bin"}, true, "res.test:443"},
            {"tunnel port: absolute-form request for its own port",
             {"-x", "http://" + tunnel, "http://res.test:" + tunnelPort + "/files/blob.bin"}, true, "res.test:443"},
            {"tunnel port: CONNECT for its own port, TLS under the local root",
             {"-x", "http://" + tunnel, "https://res.test:" + tunnelPort + "/files/blob.bin"}, true, "res.test:443"},
            {"tunnel port: CONNECT for another port passes through",
             {"-x", "http://" + tunnel, "--proxytunnel", "http://plain.test/blob.bin"}, false, "plain.test:80"},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            const std::string out = scratch.file("got.bin");
            std::remove(out.c_str());
            const std::size_t standInBefore = occurrences(standIn.requestLog(), "\"GET /files/blob.bin HTTP/1.1\" 200");
            const std::size_t plainBefore = plain.served();
            const std::string established = std::string("Connection with ") + c.established + " established";
            const std::size_t establishedBefore = logged(logs, established);
            std::vector<std::string> argv{"curl", "-sS", "--max-time", "30", "--cacert", root, "-o", out};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            const vrt::test::CommandResult fetched = vrt::test::runCommand(argv);
            EXPECT_EQ(fetched.status, 0);
            EXPECT_TRUE(readAll(out) == (c.fromStandIn ? standInBody : plain.content))
                << "the file came through changed or not at all\n" << logText(logs);
            if (c.fromStandIn)
                EXPECT_EQ(occurrences(standIn.requestLog(), "\"GET /files/blob.bin HTTP/1.1\" 200"), standInBefore + 1);
            else
                EXPECT_EQ(plain.served(), plainBefore + 1);
            EXPECT_EQ(logged(logs, established), establishedBefore + 1);
        }

        // Bytes that are no HTTP go raw over TLS to the tunnel's server (an
        // echo here), the bytes read while looking for a request first.
        const std::string raw = "\x16\x03\x01 not a request\r\n\r\n" + binaryBody(70000);
        const std::string echoed = exchange(kEchoTunnelPort, raw, 20);
        EXPECT_TRUE(echoed == raw) << echoed.size() << " of " << raw.size() << " bytes came back\n" << logText(logs);
        EXPECT_TRUE(logs.contains("Non http tunnel"));
        EXPECT_TRUE(logs.contains("Connection with res.test:444 established"));

        // Every TLS session has ended with its application, and none failed
        // in a way the GUI heard of.
        EXPECT_TRUE(backend_test::eventually([] { return engine::activeTlsSessionCount() == 0; }));
        EXPECT_EQ(backend_test::tlsErrorTexts(), std::vector<std::string>{});
    });
}

} // namespace

} // namespace e2e_explicit_test
