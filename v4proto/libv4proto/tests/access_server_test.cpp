// The access-server stand-in against a plain boost.asio TLS client: GOST TLS
// 1.2, the server name it records, the scripted upgrade answers, the JSON
// frame, echo of binary frames and pings, and the 4-byte length form.
#include "access_server.h"
#include "gost_pki.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <openssl/ssl.h>

namespace access_server_test {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using vrt::test::AccessServer;

// A blocking client that is connected and past the TLS handshake once constructed; a failure on
// the way throws. The io context and TLS context must stay declared before the stream, whose
// initialiser uses both.
struct Client {
    asio::io_context io;
    asio::ssl::context ctx{asio::ssl::context::tlsv12_client};
    asio::ssl::stream<tcp::socket> stream{io, ctx};

    Client(uint16_t port, const std::string &sni)
    {
        // The name travels in the first handshake message, so it has to be set before the
        // handshake starts.
        SSL_set_tlsext_host_name(stream.native_handle(), sni.c_str());
        stream.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
        stream.handshake(asio::ssl::stream_base::client);
    }

    std::string answer()
    {
        asio::streambuf b;
        // The count ends just after the blank line, and the returned string is cut there because
        // the buffer may hold more.
        size_t n = asio::read_until(stream, b, "\r\n\r\n");
        return std::string(asio::buffers_begin(b.data()), asio::buffers_begin(b.data()) + n);
    }

    // One frame: opcode and payload.
    std::pair<int, std::vector<uint8_t>> frame()
    {
        uint8_t h[2];
        asio::read(stream, asio::buffer(h));
        // The low seven bits are the length itself up to 125; 126 announces two further length
        // bytes and 127 four, most significant first. Bytes 00 01 11 70 thus fold to 0x11170,
        // which is 70000.
        size_t len = h[1] & 0x7F;
        if (len >= 126) {
            std::vector<uint8_t> ext(len == 126 ? 2 : 4);
            asio::read(stream, asio::buffer(ext));
            len = 0;
            for (uint8_t b : ext)
                len = len << 8 | b;
        }
        std::vector<uint8_t> payload(len);
        asio::read(stream, asio::buffer(payload));
        // The mask drops the final-frame bit, so a first byte of 0x82 is reported as opcode 2.
        return {h[0] & 0x0F, payload};
    }
};

// The first test expects the server to record this text byte for byte, and the closing blank line
// ends the request.
const std::string kUpgrade = "GET /wskaserv HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nHost: x\r\n\r\n";

// Has to be a macro: GTEST_SKIP returns from the function it stands in, and C must be declared in
// the test's own scope.
#define NEED_PKI()                                                                                                   \
    const v4test::CredPki *C = v4test::credPki();                                                                    \
    if (!C)                                                                                                          \
        GTEST_SKIP() << "openssl has no GOST";

TEST(AccessServer, UpgradeConfigEchoAndSni)
{
    NEED_PKI();
    AccessServer::Options o;
    o.certPem = C->serverPem;
    o.keyPem = C->serverKey;
    o.configJson = R"({"ip":"10.1.0.2"})";
    AccessServer server(o);
    Client c(server.port(), "vpn.example.test");
    asio::write(c.stream, asio::buffer(kUpgrade));
    // Twelve characters cover the protocol version and the three-digit status, leaving the reason
    // phrase free.
    EXPECT_EQ(c.answer().substr(0, 12), "HTTP/1.1 101");
    auto json = c.frame();
    EXPECT_EQ(json.first, AccessServer::Text);
    EXPECT_EQ(std::string(json.second.begin(), json.second.end()), o.configJson);

    // A 70,000-byte binary frame takes the 4-byte length form both ways; a
    // ping comes back as a pong with its payload.
    const std::vector<uint8_t> big(70000, 0x5A), header{0x82, 127, 0x00, 0x01, 0x11, 0x70},
        pingFrame{0x89, 3, 'a', 'b', 'c'};
    // Both frames go out in one write, so the server has to find where the binary frame ends and
    // the ping begins. The replies are then read in the order the frames were sent.
    asio::write(c.stream, std::vector<asio::const_buffer>{asio::buffer(header), asio::buffer(big), asio::buffer(pingFrame)});
    auto echo = c.frame();
    EXPECT_EQ(echo.first, AccessServer::Binary);
    EXPECT_EQ(echo.second, big);
    auto pong = c.frame();
    EXPECT_EQ(pong.first, AccessServer::Pong);
    EXPECT_EQ(pong.second, (std::vector<uint8_t>{'a', 'b', 'c'}));

    server.sendFrame(AccessServer::Ping, {1, 2});
    auto ping = c.frame();
    EXPECT_EQ(ping.first, AccessServer::Ping);
    asio::write(c.stream, asio::buffer(std::vector<uint8_t>{0x8A, 2, 1, 2}));
    // The server handles the pong on its own time, so the statistics are read only after it has
    // been counted. The assertion stops the test here if it never arrives, before the payload list
    // is indexed.
    ASSERT_TRUE(server.waitUntil([](const AccessServer::Stats &s) { return s.pongs == 1; }));
    auto s = server.stats();
    EXPECT_EQ(s.snis, std::vector<std::string>{"vpn.example.test"});
    EXPECT_EQ(s.upgradeRequests, std::vector<std::string>{kUpgrade});
    EXPECT_EQ(s.binaryFrames, 1u);
    EXPECT_EQ(s.binaryBytes, big.size());
    EXPECT_EQ(s.pings, 1);
    EXPECT_EQ(s.pongPayloads.at(0), (std::vector<uint8_t>{1, 2}));
}

TEST(AccessServer, ScriptedAnswersPerConnection)
{
    NEED_PKI();
    AccessServer::Options o;
    o.certPem = C->serverPem;
    o.keyPem = C->serverKey;
    o.answers = {AccessServer::Answer::BadRequest400, AccessServer::Answer::Forbidden403,
                 AccessServer::Answer::Unavailable503};
    o.otherServers = "a.test,b.test";
    AccessServer server(o);
    // Four expectations face three scripted answers: once the script runs out, its last answer is
    // repeated, so the fourth connection gets 503 again.
    const char *expected[] = {"HTTP/1.1 400", "HTTP/1.1 403", "HTTP/1.1 503", "HTTP/1.1 503"};
    for (const char *e : expected) {
        // A fresh client each round, because the script advances by connection.
        Client c(server.port(), "127.0.0.1");
        asio::write(c.stream, asio::buffer(kUpgrade));
        std::string a = c.answer();
        EXPECT_EQ(a.substr(0, 12), e);
        // The list of other servers is required only with a 503, so the last two rounds check it.
        if (a.find("503") != std::string::npos) {
            EXPECT_NE(a.find("Other-Servers: a.test,b.test\r\n"), std::string::npos) << a;
        }
    }
    EXPECT_EQ(server.stats().connections, 4);
}

} // namespace

#undef NEED_PKI

} // namespace access_server_test
