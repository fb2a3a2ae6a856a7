// Explicit mode end to end: the real acceptors, per-connection handlers,
// session selector and session start composed as the engine composes them,
// with curl as the local application. Destinations that are no resource
// pass through to python's http.server on 127.0.0.1, as a plain request to
// the proxy port and through a CONNECT tunnel.
#include "Coro/CoroPool.h"
#include "Engine/Acceptors.h"
#include "Engine/EngineState.h"
#include "Engine/RedirectionMap.h"
#include "Engine/SessionSelector.h"
#include "Engine/SessionStart.h"
#include "log_capture.h"
#include "net_util.h"
#include "proxies.h"
#include "run_main.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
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

// A folder with one binary file, served by python's http.server on
// 127.0.0.1.
struct Origin {
    vrt::test::TempDir dir;
    std::string name = "blob.bin";
    std::string content = binaryBody(200000);
    int port = vrt::test::freeTcpPort();
    std::unique_ptr<vrt::test::BackgroundProcess> server;

    Origin()
    {
        std::ofstream(dir.file(name), std::ios::binary) << content;
        server = std::make_unique<vrt::test::BackgroundProcess>(
            std::vector<std::string>{"python3.11", "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                                     dir.path(), std::to_string(port)},
            dir.file("http.log"));
        EXPECT_TRUE(server->waitForOutput("Serving HTTP", 30)) << server->output();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/" + name; }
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

// Runs `body` in a network namespace of its own whose only interface is the
// loopback one, up, when the test may make one; `setUp` commands (ip
// arguments) run there first. -1: no namespace could be made.
int inLoopbackNamespace(const std::vector<std::vector<std::string>> &setUp, const std::function<void()> &body)
{
    if (!vrt::test::canIsolate())
        return -1;
    return vrt::test::runIsolated({}, [&] {
        std::vector<std::vector<std::string>> commands{{"link", "set", "lo", "up"}};
        commands.insert(commands.end(), setUp.begin(), setUp.end());
        for (const std::vector<std::string> &command : commands) {
            std::vector<std::string> argv{"ip"};
            argv.insert(argv.end(), command.begin(), command.end());
            const vrt::test::CommandResult result = vrt::test::runCommand(argv);
            ASSERT_EQ(result.status, 0) << "ip command failed: " << command.back();
        }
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
    const int status = inLoopbackNamespace({}, passThroughToOrigin);
    if (status == -1)
        passThroughToOrigin();
    else
        EXPECT_EQ(status, 0);
}

} // namespace
