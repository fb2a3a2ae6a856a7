// The configuration check request as it leaves for the engine's local port
// (byte for byte, over loopback), its JSON body, the refusals before
// anything is sent, and how the server's answers are read.
#include "Engine/ConfigUpdater.h"

#include "Coro/Acceptor.h"
#include "Coro/CoroPool.h"
#include "HttpClient/HttpClient.h"
#include "run_main.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace config_check_test {

namespace {

using vrt::test::errorOf;

// The basic client is built on `*tcp` before either pointer is moved: the move hands over
// ownership but leaves the object at its address, while dereferencing `tcp` after the move would
// hit a null pointer. The returned client owns both parts.
std::unique_ptr<http::HttpClient> makeClient()
{
    auto tcp = std::make_unique<http::TcpClient>(proxy::ProxyConfig());
    auto basic = std::make_unique<http::HttpBasicClient<http::TcpClient>>(*tcp, 3, http::kDefaultDownloadTimeout, true);
    return std::make_unique<http::HttpClient>(std::move(tcp), std::move(basic));
}

// Reads one request with its body from `server` and answers it.
std::string serveOne(coro::TcpStream &server, const std::string &answer)
{
    // The end of the headers may arrive together with part of the body, so both loops append to
    // one buffer and the second counts from its start: headEnd, 4 bytes for the blank line, then
    // the body's length. The answer goes out only after the whole body is in.
    std::string request;
    char bytes[1024];
    size_t headEnd = std::string::npos;
    while ((headEnd = request.find("\r\n\r\n")) == std::string::npos)
        request.append(bytes, server.readSome(bytes, sizeof bytes));
    const size_t at = request.find("Content-Length: ");
    // 16 is the length of "Content-Length: "; stoul stops at the CR behind the digits. A request
    // without the header counts as having no body.
    const size_t length = at == std::string::npos ? 0 : std::stoul(request.substr(at + 16));
    while (request.size() < headEnd + 4 + length)
        request.append(bytes, server.readSome(bytes, sizeof bytes));
    server.write(answer.data(), answer.size());
    return request;
}

// Covers one connection from start to end: refusals before and after connecting, a check request
// compared as a whole, then a second request with a different URL on the same connection.
TEST(ConfigCheck, TheRequestGoesOutByteForByte)
{
    testing_coro::runMain([] {
        auto client = makeClient();
        EXPECT_EQ(errorOf([&] { client->post("http://127.0.0.1/", "{}"); }), "tcp client not connected");
        // Port 0 lets the system pick a free port, which is read back for connect. The connection
        // completes in the listen queue, so accept can follow connect in the same coroutine.
        coro::Acceptor acceptor({boost::asio::ip::address_v4::loopback(), 0});
        client->connect("127.0.0.1", acceptor.native().local_endpoint().port());
        coro::TcpStream server(acceptor.accept());
        EXPECT_EQ(errorOf([&] { client->post("https://as.example/websrv/resources/", "{}"); }),
                  "https is not supported");
        EXPECT_EQ(errorOf([&] { client->post("http:///websrv/resources/", "{}"); }), "Incorrect url");

        // Headers without a name or a value are not sent.
        client->addHeader("X-Empty", "");
        client->addHeader("", "value");
        // "PEM" has no armour to remove and the 20 hash bytes become 40 hex digits, so the body is
        // {"cert":"PEM","hash":"5A5A...5A"}, 64 bytes long.
        const std::string body = ConfigUpdater::checkBody("PEM", std::string(20, '\x5a'));
        coro::CoroPool pool;
        std::string request;
        // The server side has to run in the pool, because checkForUpdate waits for the answer on
        // this same connection. `request` is filled by reference and may be read only after
        // waitAll.
        pool.exec([&] { request = serveOne(server, "HTTP/1.1 304 Not Modified\r\nContent-Length: 0\r\n\r\n"); });
        EXPECT_EQ(ConfigUpdater::checkForUpdate(*client, "as.example", body), engine::kNotModified);
        pool.waitAll();
        // The host in the URL only feeds the Host header here, as the client is already connected
        // to the loopback port. The update header stands between Content-Type and Content-Length,
        // and neither of the two incomplete headers shows up.
        EXPECT_EQ(request, "POST /websrv/resources/ HTTP/1.1\r\n"
                           "Host: as.example-noverify\r\n"
                           "Content-Type: application/json\r\n"
                           "tls-server-check-update-header: true\r\n"
                           "Content-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body);

        // Nothing was sent before: the refused requests left no bytes. A URL
        // without its scheme is http's; the query stays with the path.
        pool.exec([&] { request = serveOne(server, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"); });
        // The 8080 in the URL does not redirect anything: the request uses the open connection,
        // and the Host header checked below carries no port.
        const http::Message answer = client->post("as.example:8080/x?y=1", "");
        pool.waitAll();
        EXPECT_EQ(answer.statusCode, 200);
        EXPECT_EQ(answer.body.toString(), "ok");
        EXPECT_EQ(request.substr(0, request.find("\r\n")), "POST /x?y=1 HTTP/1.1");
        EXPECT_NE(request.find("\r\nHost: as.example\r\n"), std::string::npos) << request;
        // An empty body is still announced with a length of 0.
        EXPECT_NE(request.find("\r\nContent-Length: 0\r\n\r\n"), std::string::npos) << request;
        EXPECT_EQ(request.find("Connection"), std::string::npos) << request;
        client->disconnect();
    });
}

// makePostRequest only assembles text, so the TCP client underneath is never connected. An empty
// path becomes "/", and an added header goes between Content-Type and Content-Length.
TEST(ConfigCheck, RequestTextsAndUrls)
{
    testing_coro::runMain([] {
        http::TcpClient tcp{proxy::ProxyConfig()};
        http::HttpBasicClient<http::TcpClient> basic(tcp);
        basic.addHeader("tls-server-download-update-header", "true");
        EXPECT_EQ(basic.makePostRequest("as.example", "", "{}", "text/plain"),
                  "POST / HTTP/1.1\r\nHost: as.example\r\nContent-Type: text/plain\r\n"
                  "tls-server-download-update-header: true\r\nContent-Length: 2\r\n\r\n{}");
        // The length counts bytes, not characters.
        EXPECT_NE(basic.makePostRequest("h", "/p", "\xd0\xaf", "application/json").find("Content-Length: 2\r\n"),
                  std::string::npos);
    });

    // Only the check URL appends "-noverify" to the host; the two download URLs use the host as
    // given.
    EXPECT_EQ(ConfigUpdater::checkUrl("as.example"), "http://as.example-noverify/websrv/resources/");
    EXPECT_EQ(ConfigUpdater::proxiesUrl("as.example"), "http://as.example/websrv/proxy/proxies/");
    EXPECT_EQ(ConfigUpdater::tunnelsUrl("10.0.0.1"), "http://10.0.0.1/websrv/tunnel/client_tunnels/");
}

// Removing the armour takes out the marker texts but not the line breaks around them. Between
// BBBB== and CCCC three remain: the one ending the data, the one after END and the one after the
// next BEGIN.
TEST(ConfigCheck, TheBodyHoldsTheBareCertificateAndTheHash)
{
    const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIBAAAA\nBBBB==\n-----END CERTIFICATE-----\n"
                            "-----BEGIN CERTIFICATE-----\nCCCC\n-----END CERTIFICATE-----\n";
    std::string hash;
    // The bytes run from 7 to 19 * 13 + 7 = 254. The first needs its leading zero ("07"), and
    // those from i = 10 on (137, "89") have the high bit set, where a signed char would go wrong
    // in the hex conversion.
    for (int i = 0; i < 20; ++i)
        hash += static_cast<char>(i * 13 + 7);
    const std::string body = ConfigUpdater::checkBody(pem, hash);
    EXPECT_EQ(body, R"({"cert":"\nMIIBAAAA\nBBBB==\n\n\nCCCC\n\n","hash":"0714212E3B4855626F7C8996A3B0BDCAD7E4F1FE"})");
    // ordered_json keeps the keys in the order of the text; the plain json type would sort them
    // and so could not show which came first.
    const auto parsed = nlohmann::ordered_json::parse(body);
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed.begin().key(), "cert");
    EXPECT_EQ(parsed["hash"].get<std::string>().size(), 40u);

    // What is not valid UTF-8 cannot be sent as JSON.
    EXPECT_EQ(errorOf([] { ConfigUpdater::checkBody("\xff\xfe", "\x01"); }).rfind(
                  "Failed to serialize json to string: ", 0),
              0u);
}

// Only 200 and 304 yield a status; the other codes throw. 400 and 500 have fixed texts, while the
// rest quote the code and the status message, even an empty one.
TEST(ConfigCheck, ServerAnswersAndTheirStatuses)
{
    const struct {
        int code;
        const char *message;
        std::string expected;
    } cases[] = {
        {200, "OK", "NewUpdateAvailable"},
        {304, "Not Modified", "NotModified"},
        {400, "Bad Request", "Server returned status code 400. Error in request"},
        {500, "Internal Server Error", "Server returned status code 500. This is TLS-Server error"},
        {404, "Not Found", "Server returned status code: 404, status message: \"Not Found\""},
        {302, "", "Server returned status code: 302, status message: \"\""},
    };
    for (const auto &c : cases) {
        http::Message answer;
        answer.statusCode = c.code;
        answer.statusText = http::StringRef(c.message);
        std::string result;
        // A returned status and a thrown message end up in the same string, so one table covers
        // both outcomes.
        try {
            result = engine::updateStatusName(ConfigUpdater::processAnswerFromServer(answer));
        } catch (const std::runtime_error &e) {
            result = e.what();
        }
        EXPECT_EQ(result, c.expected) << c.code;
    }
    // These statuses do not come from a server answer in the table above, so their names are
    // checked directly. A number outside the known ones gives "Unknown" instead of failing.
    EXPECT_STREQ(engine::updateStatusName(engine::kNeverCheckedBefore), "NeverCheckedBefore");
    EXPECT_STREQ(engine::updateStatusName(engine::kNotInstalled), "NotInstalled");
    EXPECT_STREQ(engine::updateStatusName(engine::kUpdateError), "Error");
    EXPECT_STREQ(engine::updateStatusName(17), "Unknown");
}

} // namespace

} // namespace config_check_test
