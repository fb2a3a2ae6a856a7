// The proxy handshake against real proxies on 127.0.0.1: squid without
// authentication, with Basic (basic_ncsa_auth) and with NTLM
// (ntlm_fake_auth), CONNECT tunnels to a loopback echo; tinyproxy relaying a
// plain request whose 404 reaches the caller.
#include "HttpClient/HttpClient.h"
#include "Proxy/ProxyHandshake.h"

#include "proxies.h"
#include "net_util.h"
#include "run_main.h"
#include "scripted_proxy.h"
#include "test_util.h"
#include "utils/cmd_handler_double.h"

#include "settings/proxy_settings.h"

#include <gtest/gtest.h>

#include <string>

namespace proxy_handshake_peer_test {

using proxytest::guiAnswer;
using proxytest::parseText;
using proxytest::proxyConfig;
using testing_coro::runMain;

namespace {

using vrt::test::errorOf;

// An echo server on 127.0.0.1 in a child of `pool`.
unsigned short startEcho(coro::CoroPool &pool)
{
    // Written by the child through a reference and read right after exec(), so this relies on the
    // child running as far as its accept loop before exec() returns. The child does not touch it
    // later, when this variable is gone. Port 0 lets the system choose a free one.
    unsigned short port = 0;
    pool.exec([&port] {
        coro::Acceptor acceptor({boost::asio::ip::address_v4::loopback(), 0});
        port = acceptor.native().local_endpoint().port();
        acceptor.run([](boost::asio::ip::tcp::socket socket) {
            coro::TcpStream stream(std::move(socket));
            char bytes[4096];
            // The loop has no exit of its own: the end of a connection is expected as a
            // std::system_error from readSome() or write(), and catching it here ends this
            // connection's handler quietly.
            try {
                for (;;) {
                    const std::size_t n = stream.readSome(bytes, sizeof bytes);
                    stream.write(bytes, n);
                }
            } catch (const std::system_error &) {
            }
        });
    });
    return port;
}

// The echo may come back in pieces, so reading goes on until as many bytes have arrived as were
// sent. A connection that ends early makes readSome() throw instead of looping forever.
void expectEcho(http::TcpClient &client)
{
    const std::string text = "through the tunnel";
    client.write(text.data(), text.size());
    std::string got;
    char bytes[64];
    while (got.size() < text.size())
        got.append(bytes, client.readSome(bytes, sizeof bytes));
    EXPECT_EQ(got, text);
}

class PeerTest : public ::testing::Test {
protected:
    // A skip here also keeps the test body from running. Cached credentials are dropped for both
    // names the proxy may go by, since an entry remembered by an earlier test would change the
    // number of questions.
    void SetUp() override
    {
        if (auto why = vrt::test::squidMissing(); !why.empty())
            GTEST_SKIP() << why;
        vrt::test::setProxyCredentials(false, "");
        for (const char *host : {"127.0.0.1", "localhost"})
            proxytest::forgetCachedCredentials(host);
        questions = vrt::test::proxyCredentialsQuestions();
    }
    void TearDown() override { vrt::test::setProxyCredentials(false, ""); }
    // Questions since SetUp(), as the double's counter runs on from test to test.
    int asked() const { return vrt::test::proxyCredentialsQuestions() - questions; }

    int questions = 0;
};

TEST_F(PeerTest, SquidAnonymousConnect)
{
    auto proxy = vrt::test::startSquid(vrt::test::ProxyAuth::None);
    ASSERT_TRUE(proxy);
    runMain([&] {
        coro::CoroPool pool;
        const unsigned short echo = startEcho(pool);
        http::TcpClient client(proxyConfig(static_cast<unsigned short>(proxy->port()), proxy::AuthAuto));
        client.connect("127.0.0.1", echo);
        expectEcho(client);
        EXPECT_EQ(asked(), 0);
        // The order matters: the client closes first, then cancelAll() stops the echo's accept
        // loop, which would otherwise keep waitAll() waiting.
        client.close();
        pool.cancelAll();
        pool.waitAll();
    });
}

TEST_F(PeerTest, SquidBasicGoodCachedAndConcurrent)
{
    auto proxy = vrt::test::startSquid(vrt::test::ProxyAuth::Basic, "alice", "s3cret");
    ASSERT_TRUE(proxy);
    // The remember flag is true, which the rest of the test depends on: without it each handshake
    // would have to ask for itself.
    vrt::test::setProxyCredentials(true, guiAnswer("alice", "s3cret"));
    runMain([&] {
        coro::CoroPool pool;
        const unsigned short echo = startEcho(pool);
        const proxy::ProxyConfig config = proxyConfig(static_cast<unsigned short>(proxy->port()), proxy::AuthAuto);
        // Two handshakes at once: one password phase waits for the other
        // and finds the remembered credentials.
        coro::CoroPool clients;
        // Counted after the echo, so 2 means that both tunnels carried data. The clients have a
        // pool of their own because waitAll() on the echo's pool would not return while the echo
        // still accepts.
        int connected = 0;
        for (int i = 0; i < 2; ++i)
            clients.exec([&] {
                http::TcpClient client(config);
                client.connect("127.0.0.1", echo);
                expectEcho(client);
                ++connected;
                client.close();
            });
        clients.waitAll();
        EXPECT_EQ(connected, 2);
        // One question for two handshakes: the first asks and stores the answer, the second takes
        // it from the cache.
        EXPECT_EQ(asked(), 1);

        // Cached: the next handshake asks nobody.
        http::TcpClient client(config);
        client.connect("127.0.0.1", echo);
        expectEcho(client);
        EXPECT_EQ(asked(), 1);
        client.close();
        pool.cancelAll();
        pool.waitAll();
    });
}

TEST_F(PeerTest, SquidBasicRefusedSettingsAskTheUserOnce)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root for a private /etc/vrt";
    auto proxy = vrt::test::startSquid(vrt::test::ProxyAuth::Basic, "alice", "s3cret");
    ASSERT_TRUE(proxy);
    const int port = proxy->port();
    // The private /etc/vrt keeps the saved settings away from the machine's own. Failed checks
    // inside the callback reach this test through the status, which is 0 when all went well.
    const int status = vrt::test::runIsolated(
        {"/etc/vrt"},
        [port] {
            ProxySettings settings("");
            settings.data.enabled = true;
            settings.data.address = "localhost";
            settings.data.port = port;
            settings.data.auth_login = "alice";
            settings.data.auth_password = "stale";
            ASSERT_TRUE(settings.saveConfig());
            vrt::test::setProxyCredentials(false, guiAnswer("alice", "typo"));
            // The lambda captures the port alone, so the fixture's asked() is out of reach and the
            // count is taken by hand.
            const int before = vrt::test::proxyCredentialsQuestions();
            runMain([&] {
                coro::CoroPool pool;
                const unsigned short echo = startEcho(pool);
                http::TcpClient client(proxyConfig(static_cast<unsigned short>(port), proxy::AuthBasic, "localhost"));
                // Two passwords are refused in turn: "stale" from the settings, then "typo" from
                // the user. After the second the handshake gives up with an error and does not ask
                // again, hence one question.
                EXPECT_EQ(errorOf([&] { client.connect("127.0.0.1", echo); }), "Proxy server invalid credentials");
                EXPECT_EQ(vrt::test::proxyCredentialsQuestions() - before, 1);

                // The user's right answer next time.
                vrt::test::setProxyCredentials(false, guiAnswer("alice", "s3cret"));
                // An empty login makes the stored credentials count as none, so the second client
                // starts from the user's answer and not from "stale".
                settings.data.auth_login = "";
                ASSERT_TRUE(settings.saveConfig());
                http::TcpClient again(proxyConfig(static_cast<unsigned short>(port), proxy::AuthBasic, "localhost"));
                again.connect("127.0.0.1", echo);
                expectEcho(again);
                again.close();
                pool.cancelAll();
                pool.waitAll();
            });
        },
        0755, false);
    EXPECT_EQ(status, 0) << proxy->log();
}

TEST_F(PeerTest, SquidNtlm)
{
    auto proxy = vrt::test::startSquid(vrt::test::ProxyAuth::Ntlm);
    ASSERT_TRUE(proxy);
    // Unlike the Basic tests, the answer carries a domain. startSquid() gets no login or password
    // for this mode, so the test covers the exchange of messages, not the refusal of a wrong
    // password.
    vrt::test::setProxyCredentials(false, guiAnswer("alice", "Passw0rd", "CORP"));
    runMain([&] {
        coro::CoroPool pool;
        const unsigned short echo = startEcho(pool);
        http::TcpClient client(proxyConfig(static_cast<unsigned short>(proxy->port()), proxy::AuthNtlm));
        client.connect("127.0.0.1", echo);
        expectEcho(client);
        // NTLM takes several messages on one connection, yet the user is asked only once for all
        // of them.
        EXPECT_EQ(asked(), 1);
        client.close();
        pool.cancelAll();
        pool.waitAll();
    });
}

// Not a PeerTest, whose SetUp() would skip it on a machine without squid, which this test does not
// need.
TEST(TinyproxyRelay, OriginAnswerReachesTheCaller)
{
    if (auto why = vrt::test::tinyproxyMissing(); !why.empty())
        GTEST_SKIP() << why;
    auto proxy = vrt::test::startTinyproxy();
    ASSERT_TRUE(proxy);
    runMain([&] {
        coro::CoroPool pool;
        // The child fills both variables by reference, so waitAll() at the end has to come before
        // they go out of scope.
        std::string seen;
        unsigned short origin = 0;
        pool.exec([&] {
            coro::Acceptor acceptor({boost::asio::ip::address_v4::loopback(), 0});
            origin = acceptor.native().local_endpoint().port();
            acceptor.run([&](boost::asio::ip::tcp::socket socket) {
                coro::TcpStream stream(std::move(socket));
                char bytes[4096];
                // A GET without a body ends at the blank line, so the origin answers as soon as it
                // has seen that.
                while (seen.find("\r\n\r\n") == std::string::npos)
                    seen.append(bytes, stream.readSome(bytes, sizeof bytes));
                // The Content-Length of 9 is the exact size of "not here." and must be changed
                // along with the text.
                const std::string answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot here.";
                stream.write(answer.data(), answer.size());
                // Holds the connection open after the answer, so the end of the body has to be
                // found by its length and not by a close.
                testing_net::sleepFor(std::chrono::seconds(5));
            });
        });
        const proxy::ProxyConfig config = proxyConfig(static_cast<unsigned short>(proxy->port()), proxy::AuthAuto);
        http::TcpClient tcp(config);
        tcp.connectDirectOrViaProxy("127.0.0.1", origin);
        http::HttpProxyClient<http::TcpClient> client(tcp, config);
        // The request line below has only a path, so the Host header, port included, is the one
        // place in the text that names the origin.
        const std::string host = "127.0.0.1:" + std::to_string(origin);
        const http::Message answer =
            client.sendMessage(parseText("GET /missing?x=1 HTTP/1.1\r\nHost: " + host + "\r\n\r\n"), 1, {});
        // An error status from the origin is a normal result for the caller: sendMessage() returns
        // the 404 with its body and does not throw.
        EXPECT_EQ(answer.statusCode, 404) << proxy->log();
        EXPECT_EQ(answer.body.toString(), "not here.");
        // rfind() with position 0 tests for a prefix. The origin must get the plain path again,
        // without scheme and host; the last digit of the version is left open because the proxy
        // writes its own request line.
        EXPECT_EQ(seen.rfind("GET /missing?x=1 HTTP/1.", 0), 0u) << seen;
        tcp.close();
        pool.cancelAll();
        pool.waitAll();
    });
}

} // namespace

} // namespace proxy_handshake_peer_test
