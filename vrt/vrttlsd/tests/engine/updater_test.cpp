// The check and download passes over all access servers, against a fake of
// the engine's local update port: it reads each request the updater sends,
// notes it, and answers as the test scripts per access server, the way the
// update sessions would relay the server's answers.
#include "Engine/ConfigUpdater.h"
#include "Engine/ResourceDownloader.h"
#include "Engine/Updater.h"

#include "Coro/Acceptor.h"
#include "Coro/CoroPool.h"
#include "CryptoUtils/CertificateStorage.h"
#include "HttpClient/Parser.h"
#include "cert_verify_fixture.h"
#include "log_capture.h"
#include "net_util.h"
#include "run_main.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace updater_test {

namespace {

using testing_coro::runMain;
using testing_net::sleepFor;
using testing_net::waitUntil;

constexpr char kUserCertificate[] = "TLS Client 256";

struct Seen {
    int connection;
    std::string method;
    std::string path;
    std::string host;
    bool checkMarker;
    bool downloadMarker;
};

std::string answer(int status, const std::string &body = "")
{
    return "HTTP/1.1 " + std::to_string(status) + " Scripted\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// The engine's local update port as the updater sees it. `script` maps the
// access server's host (without "-noverify") and the path to the whole
// answer; anything else gets a 404.
class FakeUpdatePort {
public:
    std::map<std::string, std::string> script;
    std::vector<Seen> seen;

    FakeUpdatePort() : acceptor({boost::asio::ip::address_v4::loopback(), 0})
    {
        pool.exec([this] {
            coro::CoroPool connections;
            for (int n = 0;; ++n) {
                auto stream = std::make_shared<coro::TcpStream>(acceptor.accept());
                connections.exec([this, stream, n] { serve(*stream, n); });
            }
        });
    }
    ~FakeUpdatePort() { pool.cancelAll(); }

    std::uint16_t port() { return acceptor.native().local_endpoint().port(); }

private:
    void serve(coro::TcpStream &stream, int connection)
    {
        try {
            http::Parser<coro::TcpStream> parser(stream);
            for (;;) {
                const http::Message request = parser.parse(true);
                std::string host = request.getHeader("Host").toString();
                const std::string path = request.url.path.toString();
                seen.push_back({connection, request.method == HTTP_POST ? "POST" : "GET", path, host,
                                !request.getHeader("tls-server-check-update-header").empty(),
                                !request.getHeader("tls-server-download-update-header").empty()});
                if (host.size() > 9 && host.compare(host.size() - 9, 9, "-noverify") == 0)
                    host.resize(host.size() - 9);
                const auto it = script.find(host + path);
                const std::string text = it == script.end() ? answer(404) : it->second;
                stream.write(text.data(), text.size());
            }
        } catch (const std::exception &) {
        }
    }

    coro::Acceptor acceptor;
    coro::CoroPool pool;
};

TlsServer server(std::uint64_t id, const std::string &host, bool actual = true)
{
    TlsServer s;
    s.tlsServerId = id;
    s.name = host;
    s.host = host;
    s.isConfigActual = actual;
    return s;
}

engine::UpdaterTiming shortWait()
{
    return {std::chrono::milliseconds(20)};
}

// Runs `body` with the user's certificate in the store "My" (the check
// request carries it); skips where that cannot be had.
void withUserCertificate(const std::function<void()> &body)
{
    vrt::test::withStores({{"root256", "inter256"}}, [&] {
        // The child's network namespace starts with its loopback down, and
        // the resolver names "localhost" only once an address other than
        // the loopback ones is configured.
        ASSERT_EQ(vrt::test::runCommand({"ip", "link", "set", "lo", "up"}).status, 0);
        ASSERT_EQ(vrt::test::runCommand({"ip", "addr", "add", "10.200.0.1/32", "dev", "lo"}).status, 0);
        auto my = CertificateStorage::open("MY");
        ASSERT_GE(CertificateStorage::addCertificate(my, vrt::test::pkiCertificate("client256")), 0);
        body();
    });
}

TEST(UpdaterCheckPass, StatusesAndErrorTexts)
{
    if (!vrt::test::pkiReady())
        GTEST_SKIP() << "openssl cannot make GOST certificates here";
    if (getuid() != 0 || !vrt::test::canIsolate())
        GTEST_SKIP() << "needs root and namespaces";
    const std::string checkError = "Error while checking the list of resources from the server: ";
    struct Case {
        const char *what;
        std::vector<TlsServer> servers;
        int status;
        std::string lastError;
        std::vector<std::uint64_t> toUpdate;
    };
    // 1: no record, 2: a certificate that is not stored, 3: 304, 4: 200,
    // 5: 500.
    const std::vector<Case> cases = {
        {"no servers", {}, engine::kNotModified, "", {}},
        {"not modified", {server(3, "c.test")}, engine::kNotModified, "", {}},
        {"a failure before a 304", {server(2, "b.test"), server(3, "c.test")}, engine::kUpdateError,
         checkError + "b.test ", {}},
        {"two failures", {server(5, "e.test"), server(2, "b.test")}, engine::kUpdateError,
         checkError + "e.test b.test ", {}},
        {"a download wins over a failure", {server(5, "e.test"), server(1, "a.test")}, engine::kNewUpdateAvailable,
         checkError + "e.test ", {1}},
        {"new and never checked", {server(4, "d.test"), server(3, "c.test"), server(1, "a.test")},
         engine::kNewUpdateAvailable, "", {4, 1}},
    };
    withUserCertificate([&] {
        runMain([&] {
            FakeUpdatePort fake;
            fake.script["c.test/websrv/resources/"] = answer(304);
            fake.script["d.test/websrv/resources/"] = answer(200);
            fake.script["e.test/websrv/resources/"] = answer(500);
            for (const Case &c : cases) {
                SCOPED_TRACE(c.what);
                engine::EngineState state;
                state.publicSettings.servers = c.servers;
                state.userSettings.updateUserInfo = {{2, "CN=Not Stored", "h2"},
                                                     {3, kUserCertificate, "h3"},
                                                     {4, kUserCertificate, "h4"},
                                                     {5, kUserCertificate, "h5"}};
                fake.seen.clear();
                testing_log::CaptureScope logs;
                engine::Updater updater(state, fake.port(), shortWait());
                EXPECT_EQ(updater.isNewConfigAvailable(), c.status);
                EXPECT_EQ(updater.getLastError(), c.lastError) << [&] {
                    std::string all;
                    for (const std::string &line : logs.texts())
                        all += line + "\n";
                    return all;
                }();
                std::vector<std::uint64_t> ids;
                for (const TlsServer &s : engine::Updater::pendingServers())
                    ids.push_back(s.tlsServerId);
                EXPECT_EQ(ids, c.toUpdate);
                // Only servers with a whole record are asked, each on a
                // connection of its own, marked as a check.
                for (const Seen &s : fake.seen) {
                    EXPECT_EQ(s.method, "POST");
                    EXPECT_EQ(s.path, "/websrv/resources/");
                    EXPECT_TRUE(s.checkMarker);
                    EXPECT_FALSE(s.downloadMarker);
                    EXPECT_NE(s.host.find("-noverify"), std::string::npos);
                    EXPECT_NE(s.host, "a.test-noverify");
                    EXPECT_NE(s.host, "b.test-noverify");
                }
                const std::string tail = c.lastError.empty() ? "" : "(" + c.lastError + ")";
                EXPECT_TRUE(logs.contains(std::string("Finished with status \"") +
                                          engine::updateStatusName(c.status) + "\" " + tail));
            }
        });
    });
}

std::string proxiesV1()
{
    return R"([{"frontendname": "https://web.a.test", "with_startpage": true}])";
}

std::string tunnelsV1()
{
    return R"([{"name": "ssh.a.test", "serverport": 22}])";
}

// Servers noted by a check pass (no records: no request) are downloaded by
// a later updater: the two lists over one connection, merged, the hash of
// what came recorded, the server marked current. A failing server is
// noted and keeps its mark.
TEST(UpdaterDownloadPass, MergesRecordsAndMarks)
{
    runMain([] {
        FakeUpdatePort fake;
        fake.script["a.test/websrv/proxy/proxies/"] = answer(200, proxiesV1());
        fake.script["a.test/websrv/tunnel/client_tunnels/"] = answer(200, tunnelsV1());
        engine::EngineState state;
        state.publicSettings.servers = {server(1, "a.test", false), server(2, "b.test", true)};
        {
            engine::Updater check(state, fake.port(), shortWait());
            EXPECT_EQ(check.isNewConfigAvailable(), engine::kNewUpdateAvailable);
            EXPECT_TRUE(fake.seen.empty());
            // The check pass's own copy marks both as not current: a
            // download pass of it keeps that for the failed one.
        }
        ASSERT_EQ(engine::Updater::pendingServers().size(), 2u);

        engine::Updater download(state, fake.port(), shortWait());
        bool sawRunning = false;
        bool done = false;
        coro::CoroPool watch;
        watch.exec([&] {
            while (!done) {
                sawRunning = sawRunning || engine::Updater::isConfigDownloadRunning();
                sleepFor(std::chrono::milliseconds(1));
            }
        });
        const engine::EngineState result = download.downloadConfigUpdates();
        done = true;
        watch.waitAll();
        EXPECT_TRUE(sawRunning);
        EXPECT_FALSE(engine::Updater::isConfigDownloadRunning());
        EXPECT_TRUE(engine::Updater::pendingServers().empty());
        EXPECT_EQ(download.getLastError(), "Error loading list from server: b.test ");

        ASSERT_EQ(result.publicSettings.servers.size(), 2u);
        EXPECT_TRUE(result.publicSettings.servers[0].isConfigActual);
        EXPECT_TRUE(result.publicSettings.servers[1].isConfigActual); // failed: as it was
        ASSERT_EQ(result.userSettings.resources.size(), 1u);
        EXPECT_EQ(result.userSettings.resources[0].tlsServerId, 1u);
        ASSERT_EQ(result.userSettings.tunnels.size(), 1u);
        ASSERT_EQ(result.userSettings.updateUserInfo.size(), 1u);
        const UpdateUserInfo &record = result.userSettings.updateUserInfo[0];
        EXPECT_EQ(record.tlsServerId, 1u);
        EXPECT_EQ(record.updateCertName, "");
        EXPECT_EQ(record.hashConfig,
                  ConfigUpdater::sha1(R"({"proxies": [{"frontendname": "https://web.a.test", "with_startpage": true}], )"
                                      R"("tunnels": [{"name": "ssh.a.test", "serverport": 22}]})"));

        // Both GETs of a.test on one connection, in order, marked as a
        // download and named by the server's own host.
        std::vector<std::string> aRequests;
        int connection = -1;
        for (const Seen &s : fake.seen) {
            EXPECT_TRUE(s.downloadMarker);
            EXPECT_FALSE(s.checkMarker);
            if (s.host != "a.test")
                continue;
            aRequests.push_back(s.method + " " + s.path);
            if (connection == -1)
                connection = s.connection;
            EXPECT_EQ(s.connection, connection);
        }
        EXPECT_EQ(aRequests,
                  (std::vector<std::string>{"GET /websrv/proxy/proxies/", "GET /websrv/tunnel/client_tunnels/"}));
    });
}

// A lying access server's list, too many bytes or too many items, is
// refused with a clear reason before it takes the engine's memory and time;
// the configuration stays as it was, the other servers' lists are merged.
TEST(UpdaterDownloadPass, ListsOverTheirBoundsLeaveTheConfigurationAsItWas)
{
    testing_log::CaptureScope logs;
    runMain([] {
        std::string manyItems = "[";
        for (std::size_t i = 0; i <= engine::kMaxResourceListItems; ++i)
            manyItems += std::string(i ? "," : "") + "{\"frontendname\":\"r" + std::to_string(i) + ".test\"}";
        manyItems += "]";
        ASSERT_LT(manyItems.size(), engine::kMaxResourceListBytes);
        const std::string manyBytes(engine::kMaxResourceListBytes + 1, ' ');
        FakeUpdatePort fake;
        fake.script["items.test/websrv/proxy/proxies/"] = answer(200, manyItems);
        fake.script["items.test/websrv/tunnel/client_tunnels/"] = answer(200, "[]");
        fake.script["bytes.test/websrv/proxy/proxies/"] = answer(200, "[" + manyBytes + "]");
        fake.script["bytes.test/websrv/tunnel/client_tunnels/"] = answer(200, "[]");
        fake.script["a.test/websrv/proxy/proxies/"] = answer(200, proxiesV1());
        fake.script["a.test/websrv/tunnel/client_tunnels/"] = answer(200, tunnelsV1());
        engine::EngineState state;
        state.publicSettings.servers = {server(1, "items.test", false), server(2, "bytes.test", false),
                                        server(3, "a.test", false)};
        Resource kept;
        kept.id = 9;
        kept.host = kept.name = "kept.test";
        kept.tlsServerId = 1;
        state.userSettings.resources = {kept};
        {
            engine::Updater check(state, fake.port(), shortWait());
            EXPECT_EQ(check.isNewConfigAvailable(), engine::kNewUpdateAvailable);
        }
        engine::Updater download(state, fake.port(), shortWait());
        const engine::EngineState result = download.downloadConfigUpdates();
        EXPECT_EQ(download.getLastError(), "Error loading list from server: items.test bytes.test ");
        // The refused servers' entries as they were, a.test's merged.
        std::vector<std::string> hosts;
        for (const Resource &r : result.userSettings.resources)
            hosts.push_back(r.host + "/" + std::to_string(r.tlsServerId));
        EXPECT_EQ(hosts, (std::vector<std::string>{"kept.test/1", "web.a.test/3"}));
        EXPECT_FALSE(result.publicSettings.servers[0].isConfigActual);
        EXPECT_FALSE(result.publicSettings.servers[1].isConfigActual);
        EXPECT_TRUE(result.publicSettings.servers[2].isConfigActual);
    });
    EXPECT_TRUE(logs.contains("Failed for items.test: The server's list has 10001 items, more than the 10000 allowed"));
    EXPECT_TRUE(logs.contains("Failed for bytes.test: HTTP message body is larger than 1048576 bytes"));
}

// A download pass with nothing to download still waits, counted as
// running, and returns its copy unchanged; terminate ends a pass in its
// wait.
TEST(UpdaterDownloadPass, EmptyListAndTerminate)
{
    runMain([] {
        FakeUpdatePort fake;
        engine::EngineState state;
        state.publicSettings.servers = {server(1, "a.test", true)};
        state.userSettings.updateUserInfo = {{1, "CN=U", "h"}};
        fake.script["a.test/websrv/resources/"] = answer(304);
        {
            // Empties the list left by earlier passes (the certificate is
            // not stored here: the check fails, nothing is noted).
            engine::Updater check(state, fake.port(), shortWait());
            EXPECT_EQ(check.isNewConfigAvailable(), engine::kUpdateError);
        }
        ASSERT_TRUE(engine::Updater::pendingServers().empty());

        engine::Updater empty(state, fake.port(), shortWait());
        const engine::EngineState same = empty.downloadConfigUpdates();
        EXPECT_EQ(same.publicSettings.servers, state.publicSettings.servers);
        EXPECT_EQ(same.userSettings.updateUserInfo.size(), 1u);
        EXPECT_EQ(empty.getLastError(), "");
        EXPECT_TRUE(fake.seen.empty());

        // An hour's wait that terminate cuts short.
        engine::Updater longWait(state, fake.port(), {std::chrono::hours(1)});
        bool ended = false;
        coro::CoroPool pass;
        pass.exec([&] {
            longWait.downloadConfigUpdates();
            ended = true;
        });
        EXPECT_TRUE(waitUntil([] { return engine::Updater::isConfigDownloadRunning(); }));
        longWait.terminate();
        EXPECT_TRUE(waitUntil([&] { return ended; }));
        pass.waitAll();
        EXPECT_FALSE(engine::Updater::isConfigDownloadRunning());
    });
}

} // namespace

} // namespace updater_test
