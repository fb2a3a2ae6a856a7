// The resource downloaders: the document rules on their own, then real
// downloads through a plain-to-TLS relay (the engine's update port) to a
// GOST TLS web server, and scripted answers for the other statuses.
#include "Engine/ResourceDownloader.h"

#include "Coro/Acceptor.h"
#include "Coro/CoroPool.h"
#include "Engine/Constants.h"
#include "HttpClient/HttpClient.h"
#include "gost_pki.h"
#include "record_log.h"
#include "run_main.h"
#include "test_util.h"
#include "web_stand_in.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>

namespace resource_download_test {

namespace {

using vrt::test::errorOf;

using engine::ProxyResource;
using engine::TunnelResource;
using nlohmann::json;

// The ways a parse may end: No means it returned, the others name the kind of exception. Range
// stands for two unrelated exception types, as failureOf() shows.
enum class Fails { No, Syntax, Type, Range };

// Runs f and turns the exception it lets out into a Fails value, so a table row can state its
// expected outcome as data. An exception of another type isn't caught here and goes on to the test
// framework, which reports the test as failed.
Fails failureOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const json::parse_error &) {
        return Fails::Syntax;
    } catch (const json::type_error &) {
        return Fails::Type;
    } catch (const json::out_of_range &) {
        return Fails::Range;
    } catch (const std::out_of_range &) {
        // json::out_of_range derives from the library's own json::exception and not from
        // std::out_of_range, so each needs a handler; without this one a plain std::out_of_range
        // would escape the helper.
        return Fails::Range;
    }
    return Fails::No;
}

TEST(ResourceDownloadTest, DocumentRules)
{
    // One document and what parsing it must give. The last three columns are read only when fails
    // is No, so failing rows just fill them with zeros and an empty name.
    struct Case {
        const char *document;
        Fails fails;
        size_t count;
        int32_t version;
        const char *firstName; // of the first record
    };
    // The object with "z" before "a" expects a.example first, because nlohmann::json keeps object
    // members sorted by key and not in document order. Version 2.9 is cut to 2. A bare array, or
    // an object without "version", yields version 1, while an object with version 2 and no
    // "resources" fails with Range.
    const Case cases[] = {
        {"[]", Fails::No, 0, 1, ""},
        {R"({"version":2,"resources":[]})", Fails::No, 0, 2, ""},
        {"{}", Fails::No, 0, 1, ""},
        {"null", Fails::No, 0, 1, ""},
        {R"([{"frontendname":"a.example","localport":8443},{"frontendname":"b.example"}])", Fails::No, 2, 1,
         "a.example"},
        // A version-1 object of items: its member values in key order.
        {R"({"z":{"frontendname":"z.example"},"a":{"frontendname":"a.example"}})", Fails::No, 2, 1, "a.example"},
        // An object holding "resources" is read from there whatever its version.
        {R"({"version":1,"resources":[{"frontendname":"r.example"},{"frontendname":"s.example"}]})", Fails::No, 2, 1,
         "r.example"},
        {R"({"resources":[{"frontendname":"r.example"}]})", Fails::No, 1, 1, "r.example"},
        {R"({"version":3,"resources":{"k":{"frontendname":"o.example"}},"other":1})", Fails::No, 1, 3, "o.example"},
        {R"({"version":2.9,"resources":[{}]})", Fails::No, 1, 2, ""},
        // A lone value counts as one item with every default.
        {"5", Fails::No, 1, 1, ""},
        {R"({"version":2,"resources":"x"})", Fails::No, 1, 2, ""},
        {"", Fails::Syntax, 0, 0, ""},
        {"{\"version\":", Fails::Syntax, 0, 0, ""},
        {R"({"version":"2","resources":[]})", Fails::Type, 0, 0, ""},
        {R"({"version":null,"resources":[]})", Fails::Type, 0, 0, ""},
        {R"({"version":2})", Fails::Range, 0, 0, ""},
        {R"({"version":1e20,"resources":[]})", Fails::Range, 0, 0, ""},
        {R"({"version":-5.5,"resources":[]})", Fails::Range, 0, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.document);
        std::vector<ProxyResource> records;
        // The lambda assigns to the outer list, so a throwing parse leaves it empty. An unexpected
        // outcome ends the whole test here, since the checks below would then have no meaning.
        ASSERT_EQ(failureOf([&] { records = engine::parseConfigFromServer<ProxyResource>(c.document); }), c.fails);
        if (c.fails != Fails::No)
            continue;
        ASSERT_EQ(records.size(), c.count);
        // The version belongs to the document but is carried by each record, so it's compared on
        // all of them.
        for (const ProxyResource &r : records)
            EXPECT_EQ(r.version, c.version);
        // Rows that expect no records get this far too, and records[0] would then be out of
        // bounds.
        if (!records.empty()) {
            EXPECT_EQ(records[0].frontendname, c.firstName);
        }
    }
}

// A field of the wrong JSON type doesn't fail the document: it keeps its default and leaves a log
// record, while the other fields of the same item are still read.
TEST(ResourceDownloadTest, ItemDefaultsAndLoggedKinds)
{
    vrt::test::RecordLog log;
    const auto proxies = engine::parseConfigFromServer<ProxyResource>(
        R"([{"frontendname":"https://a.example","localport":"8443","with_startpage":true},{}])");
    ASSERT_EQ(proxies.size(), 2u);
    EXPECT_EQ(proxies[0].frontendname, "https://a.example");
    // The document gives the port as the string "8443", not a number, so the default 443 stays and
    // the level 3 record checked below names the key.
    EXPECT_EQ(proxies[0].localport, 443);
    EXPECT_TRUE(proxies[0].with_startpage);
    EXPECT_EQ(proxies[1], ProxyResource{});
    EXPECT_TRUE(log.has(3, "Cannot get value for key localport: "));
    EXPECT_TRUE(log.has(7, "\tparseConfigFromServer:\t"));
    // Both items count: the one with the unusable port and the empty one.
    EXPECT_TRUE(log.has(7, "Count parsed: 2"));

    const auto tunnels = engine::parseConfigFromServer<TunnelResource>(R"([{"name":"ssh.example"},{"serverport":0}])");
    ASSERT_EQ(tunnels.size(), 2u);
    EXPECT_EQ(tunnels[0].serverport, 443);
    // A port of 0 written in the document is kept; 443 replaces only a missing one, as in the item
    // before.
    EXPECT_EQ(tunnels[1].serverport, 0);
    EXPECT_EQ(tunnels[1].name, "");
}

// Builds an unconnected client with the update header already added; callers connect it
// themselves, and ClientFailuresPassThrough relies on getting it unconnected.
std::unique_ptr<http::HttpClient> makeClient()
{
    auto tcp = std::make_unique<http::TcpClient>(proxy::ProxyConfig());
    // This has to come before the move below, because tcp is null once it has been moved from and
    // *tcp would be invalid.
    auto basic = std::make_unique<http::HttpBasicClient<http::TcpClient>>(*tcp);
    auto client = std::make_unique<http::HttpClient>(std::move(tcp), std::move(basic));
    client->addHeader(engine::constants::kDownloadUpdateHeader, engine::constants::kUpdateHeaderValue);
    return client;
}

TEST(ResourceDownloadTest, DownloadsThroughTheUpdatePortFromGostServer)
{
    // A null result means the local openssl can't make GOST credentials, and the test is then
    // skipped rather than failed.
    const v4test::CredPki *pki = v4test::credPki();
    if (!pki)
        GTEST_SKIP() << "openssl has no GOST support";
    vrt::test::WebServiceStandIn server(pki->serverPem, pki->serverKey);
    ASSERT_TRUE(server.started());
    // The client speaks plain HTTP to this port and the relay carries it over TLS to the server.
    // Port 0 means the relay didn't start.
    const int updatePort = server.startPlainRelay();
    ASSERT_NE(updatePort, 0);
    const std::string proxiesText =
        R"({"version":2,"resources":[{"frontendname":"https://portal.example","localport":8443,)"
        R"("with_startpage":true},{"frontendname":"mail.example"}]})";
    // Stored before the first download, as a path without a document is answered with 404, which
    // the tunnels part below makes use of.
    server.put(engine::constants::kProxiesPath, proxiesText);

    // This host and port appear in the logged URL but don't decide where the connection goes: the
    // client is connected to localhost and the relay's port.
    const TlsServer as{3, "main", "as.example:8443", false};
    testing_coro::runMain([&] {
        auto client = makeClient();
        client->connect("localhost", static_cast<uint16_t>(updatePort));
        engine::ProxyResourceDownloader proxies(as, *client);
        engine::TunnelResourceDownloader tunnels(as, *client);

        vrt::test::RecordLog log;
        const std::string text = proxies.download();
        EXPECT_EQ(text, proxiesText);
        EXPECT_TRUE(log.has(6, "Url: http://as.example:8443/websrv/proxy/proxies/, status code: 200, "
                               "status message: \"OK\""));
        // The second item has no localport and gets 443, and takes version 2 from the enclosing
        // object.
        const std::vector<ProxyResource> records = proxies.parse(text);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].frontendname, "https://portal.example");
        EXPECT_EQ(records[0].localport, 8443);
        EXPECT_TRUE(records[0].with_startpage);
        EXPECT_EQ(records[1].localport, 443);
        EXPECT_EQ(records[1].version, 2);

        // No tunnels document yet: the server's 404 is a failure. The server
        // closes the connection after an error answer.
        EXPECT_EQ(errorOf([&] { tunnels.download(); }),
                  "Server returned status code: 404, status message: \"File not found\", error: \"\"");
        // The server has closed its end after the 404, so the client needs a new connection before
        // it can send another request.
        client->disconnect();
        client->connect("localhost", static_cast<uint16_t>(updatePort));

        server.put(engine::constants::kTunnelsPath, R"([{"name":"ssh.example","serverport":22}])");
        // The same downloader that failed before now succeeds, so a failed download leaves it
        // usable. The document is a bare array, hence version 1 below.
        const std::vector<TunnelResource> t = tunnels.parse(tunnels.download());
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(t[0].name, "ssh.example");
        EXPECT_EQ(t[0].serverport, 22);
        EXPECT_EQ(t[0].version, 1);
        client->disconnect();
    });
    // The 200 is part of the searched text, so the earlier 404 for the same path can't satisfy
    // this check.
    EXPECT_NE(server.requestLog().find("\"GET /websrv/tunnel/client_tunnels/ HTTP/1.1\" 200"), std::string::npos);
}

// Answers one request on one connection with `answer` and keeps the request.
struct ScriptedAnswer {
    const char *answer;
    const char *downloadResult; // what download() returns, or the failure text
    // Chooses how downloadResult is compared: with the exception text when true, with the returned
    // string when false.
    bool fails;
};

TEST(ResourceDownloadTest, ScriptedAnswers)
{
    // A 301 gives an empty string without throwing, and its body "abc" is dropped. The server's
    // own error text is quoted for a 400 whose JSON has a string under "error"; a number, a body
    // that isn't JSON, or a 500 leaves it empty. Chunk sizes are hexadecimal: 9, 11 and e stand
    // for 9, 17 and 14 bytes, and the ";note=last" extension must not end up in the document.
    const ScriptedAnswer cases[] = {
        {"HTTP/1.1 301 Moved Permanently\r\nLocation: /elsewhere\r\nContent-Length: 3\r\n\r\nabc", "", false},
        {"HTTP/1.1 400 Bad Request\r\nContent-Length: 27\r\n\r\n{\"error\":\"no such user x\"}\n",
         "Server returned status code: 400, status message: \"Bad Request\", error: \"no such user x\"", true},
        {"HTTP/1.1 400 Bad Request\r\nContent-Length: 8\r\n\r\nnot json",
         "Server returned status code: 400, status message: \"Bad Request\", error: \"\"", true},
        {"HTTP/1.1 400 Bad Request\r\nContent-Length: 11\r\n\r\n{\"error\":5}",
         "Server returned status code: 400, status message: \"Bad Request\", error: \"\"", true},
        {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 17\r\n\r\n{\"error\":\"oops\"}\n",
         "Server returned status code: 500, status message: \"Internal Server Error\", error: \"\"", true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n[]", "[]", false},
        // A web service that streams its document: every chunk, joined.
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
         "9\r\n[{\"name\":\r\n11\r\n\"ssh.example\",\"se\r\n"
         "e;note=last\r\nrverport\":22}]\r\n0\r\n\r\n",
         "[{\"name\":\"ssh.example\",\"serverport\":22}]", false},
    };
    const TlsServer as{1, "main", "as.example", false};
    testing_coro::runMain([&] {
        for (const ScriptedAnswer &c : cases) {
            SCOPED_TRACE(c.answer);
            // Port 0 lets the system pick a free port. Each row has its own acceptor and client,
            // so no connection state passes from one answer to the next.
            coro::Acceptor acceptor({boost::asio::ip::address_v4::loopback(), 0});
            auto client = makeClient();
            // Connecting before accept() is called works because a listening socket queues the
            // connection until it's taken.
            client->connect("127.0.0.1", acceptor.native().local_endpoint().port());
            coro::TcpStream peer(acceptor.accept());
            std::string request;
            coro::CoroPool pool;
            // The peer needs a coroutine of its own, since download() sends the request and then
            // waits for the answer that is written here.
            pool.exec([&] {
                char bytes[1024];
                // The request may arrive in several pieces, so reading goes on until the blank
                // line that ends the headers; a GET has no body after it.
                while (request.find("\r\n\r\n") == std::string::npos)
                    request.append(bytes, peer.readSome(bytes, sizeof bytes));
                peer.write(c.answer, std::strlen(c.answer));
            });
            engine::TunnelResourceDownloader tunnels(as, *client);
            vrt::test::RecordLog log;
            std::string result;
            const std::string error = errorOf([&] { result = tunnels.download(); });
            // The coroutine uses request, peer and c by reference, so it must finish before the
            // request is compared and the row's variables go away.
            pool.waitAll();
            EXPECT_EQ(request, "GET /websrv/tunnel/client_tunnels/ HTTP/1.1\r\nHost: as.example\r\n"
                               "Connection: keep-alive\r\ntls-server-download-update-header: true\r\n\r\n");
            if (c.fails) {
                EXPECT_EQ(error, c.downloadResult);
                EXPECT_TRUE(log.has(7, std::string("throw exception: ") + c.downloadResult));
            } else {
                // The text errorOf() gives when the call didn't throw.
                EXPECT_EQ(error, "no exception");
                EXPECT_EQ(result, c.downloadResult);
            }
        }
    });
    // What a 301 leaves is not a document.
    EXPECT_THROW(engine::parseConfigFromServer<TunnelResource>(""), json::parse_error);
}

// An error raised by the client itself reaches the caller with its text unchanged, not wrapped in
// the "Server returned status code" form used for HTTP errors.
TEST(ResourceDownloadTest, ClientFailuresPassThrough)
{
    const TlsServer as{1, "main", "as.example", false};
    testing_coro::runMain([&] {
        auto client = makeClient();
        engine::ProxyResourceDownloader proxies(as, *client);
        EXPECT_EQ(errorOf([&] { proxies.download(); }), "Connection is not established");
    });
}

} // namespace

} // namespace resource_download_test
