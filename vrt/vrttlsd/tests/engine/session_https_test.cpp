// The sessions that terminate the local application's TLS with the local
// CA's host certificate, end to end: curl (verifying under the local root)
// fetches a file from the GOST access-server stand-in through a transparent
// session, through a CONNECT session, and through a session whose hello
// named no host; the CONNECT reply never comes when the access server
// cannot be reached, and a request host that matches no resource ends the
// session before anything goes upstream. A plain HTTP session carries a
// WebSocket to an echo server behind the same stand-in.
#include "Coro/Acceptor.h"
#include "Coro/CoroPool.h"
#include "CryptoUtils/CertificateUtils.h"
#include "CryptoUtils/OpenSslHelpers.h"
#include "CryptoUtils/TlsCertificateVerification.h"
#include "Engine/Session.h"
#include "Engine/Sni.h"
#include "gost_pki.h"
#include "local_ca_fixture.h"
#include "log_capture.h"
#include "net_util.h"
#include "proxies.h"
#include "run_main.h"
#include "web_stand_in.h"
#include "websocket_echo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace session_https_test {

namespace {

using coro::Acceptor;
using coro::TcpStream;
using testing_coro::runMain;
using testing_net::connectTo;
using testing_net::waitUntil;

// Port 0 lets the system choose a free port, and portText() reads back the one it chose.
const boost::asio::ip::tcp::endpoint AnyLoopbackPort{boost::asio::ip::address_v4::loopback(), 0};

std::string portText(Acceptor &acceptor)
{
    return std::to_string(acceptor.native().local_endpoint().port());
}

// Makes the same bytes on every run. The 32-bit product wraps on purpose, and the top byte is
// taken because the low bits of such a generator repeat quickly. The first step turns 777 into
// 2732865806, whose top byte is 0xA2.
std::string binaryBody(std::size_t n)
{
    std::string out(n, '\0');
    std::uint32_t x = 777;
    for (char &c : out) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

// A file that cannot be opened gives an empty string, so a download that never happened shows up
// as a mismatch with the body.
std::string fileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class AcceptingVerification : public crypto_utils::TlsCertificateVerification {
public:
    AcceptingVerification() : crypto_utils::TlsCertificateVerification(nullptr) {}
    void verify(const crypto_utils::ReceivedChain &) override {}
};

// Runs a session to its end in a child coroutine, destroying it there.
struct Running {
    coro::CoroPool pool;
    std::string failure;
    // Set last, after the failure text is stored and the session destroyed. Wait for it before
    // reading failure.
    bool ended = false;

    // The coroutine keeps a pointer to this object and writes to it at the end, so a Running has
    // to outlive the session it started.
    void start(std::unique_ptr<engine::Session> session, http::Bytes initial)
    {
        pool.exec([this, s = std::shared_ptr<engine::Session>(std::move(session)), initial]() mutable {
            // A guard, so that the session is destroyed and the end is noted even when something
            // other than a std::exception unwinds the coroutine. It resets the session first:
            // whoever sees ended can rely on the session's destructor having run.
            struct End {
                Running *running;
                std::shared_ptr<engine::Session> &session;
                ~End()
                {
                    session.reset();
                    running->ended = true;
                }
            } end{this, s};
            try {
                s->run(std::move(initial));
            } catch (const std::exception &e) {
                failure = e.what();
            }
        });
    }
};

class HttpsSessionTest : public local_ca::LocalCaTest {
protected:
    void SetUp() override
    {
        local_ca::LocalCaTest::SetUp();
        if (IsSkipped())
            return;
        pki = v4test::credPki();
        if (!pki)
            GTEST_SKIP() << "openssl has no GOST support";
        server = std::make_unique<vrt::test::WebServiceStandIn>(pki->serverPem, pki->serverKey);
        ASSERT_TRUE(server->started());
        server->put("/files/blob.bin", body);
    }

    // Inside the isolated stores: the local root and the host certificate
    // of "localhost", the verification that takes the stand-in's chain.
    std::shared_ptr<crypto_utils::CertificateUtils> prepare()
    {
        // The root comes first, as the host certificate is issued under it. Call prepare() inside
        // isolated(), or the certificates would go to the real stores.
        crypto_utils::CertificateCreator creator;
        creator.refreshRootCertificate();
        creator.refreshUserCertificate("localhost");
        const std::string pem = local_ca::storedRoot().getPem();
        // The temporary stream closes at the end of the statement, so the file is complete before
        // curl is given its path.
        std::ofstream(dir.file("root.pem")) << pem;
        crypto_utils::OpenSslHelpers::setCertificateVerification(std::make_shared<AcceptingVerification>());
        vrt::test::setGuiAnswers({});
        return std::make_shared<crypto_utils::CertificateUtils>();
    }

    Resource resource(const std::string &host, int port) const
    {
        Resource r;
        r.name = "Stand-in";
        r.host = host;
        r.hostForHandshake = "as.test";
        r.remotePort = static_cast<std::uint16_t>(port);
        return r;
    }

    // Starts curl in the background, because the test itself must go on to accept its connection.
    // With -sS curl prints nothing but errors, so empty output means success. Its limit of 30
    // seconds is below the 40 that expectFetched() waits, so a stuck transfer ends with curl's own
    // message.
    std::unique_ptr<vrt::test::BackgroundProcess> curl(std::vector<std::string> args)
    {
        std::vector<std::string> argv{"curl", "-sS", "--max-time", "30", "-o", dir.file("got.bin")};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<vrt::test::BackgroundProcess>(argv, dir.file("curl.out"));
    }

    // Waits for curl to exit before reading the file, as it may still be writing until then. The
    // session is given time to end after its client has gone, and must end without a failure.
    void expectFetched(vrt::test::BackgroundProcess &client, Running &running)
    {
        EXPECT_TRUE(waitUntil([&] { return !client.running(); }, std::chrono::seconds(40))) << client.output();
        EXPECT_EQ(client.output(), "");
        // Compared inside EXPECT_TRUE so that a mismatch prints this short text and not 120000
        // bytes of binary data.
        EXPECT_TRUE(fileText(dir.file("got.bin")) == body) << "the file came through changed";
        EXPECT_TRUE(waitUntil([&] { return running.ended; }));
        EXPECT_EQ(running.failure, "");
    }

    const v4test::CredPki *pki = nullptr;
    std::unique_ptr<vrt::test::WebServiceStandIn> server;
    vrt::test::TempDir dir;
    const std::string body = binaryBody(120000);
};

TEST_F(HttpsSessionTest, TransparentSessionServesCurlUnderTheLocalRoot)
{
    isolated([&] {
        auto utils = prepare();
        runMain([&] {
            Acceptor local(AnyLoopbackPort);
            // The acceptor already listens, so curl's connection can queue until accept() below.
            auto client = curl({"--cacert", dir.file("root.pem"), "https://localhost:" + portText(local) + "/files/blob.bin"});
            TcpStream accepted(local.accept());
            std::vector<uint8_t> hello;
            // Reading the name takes the hello off the socket. The bytes are kept in hello and
            // passed to the session as its initial data; without them its TLS handshake with curl
            // would miss the start.
            ASSERT_EQ(engine::GetSNI(accepted, hello), "localhost");
            Running running;
            running.start(std::make_unique<engine::TlsTransparentHttpsSession>(
                              std::move(accepted), resource("localhost", server->tlsPort()), utils),
                          http::Bytes(hello.begin(), hello.end()));
            expectFetched(*client, running);
        });
    });
}

TEST_F(HttpsSessionTest, ConnectSessionRepliesAfterTheAccessServer)
{
    isolated([&] {
        auto utils = prepare();
        runMain([&] {
            Acceptor local(AnyLoopbackPort);
            auto client = curl({"--cacert", dir.file("root.pem"), "-x", "http://127.0.0.1:" + portText(local),
                                "https://localhost:8443/files/blob.bin"});
            Running running;
            running.start(std::make_unique<engine::TlsProxyHttpsSession>(
                              TcpStream(local.accept()), resource("localhost", server->tlsPort()), utils),
                          http::Bytes());
            expectFetched(*client, running);
        });
    });
}

TEST_F(HttpsSessionTest, ConnectSessionSendsNoReplyWhenTheAccessServerIsDown)
{
    isolated([&] {
        auto utils = prepare();
        testing_log::CaptureScope log;
        std::string failure;
        // Must live until the session has ended, so that the port keeps refusing.
        const vrt::test::RefusingPort down;
        const int downPort = down.port();
        runMain([&] {
            Acceptor local(AnyLoopbackPort);
            TcpStream app = connectTo(static_cast<unsigned short>(std::stoi(portText(local))));
            Running running;
            running.start(std::make_unique<engine::TlsProxyHttpsSession>(
                              TcpStream(local.accept()), resource("localhost", downPort), utils),
                          http::Bytes());
            const std::string connect = "CONNECT localhost:8443 HTTP/1.1\r\nHost: localhost:8443\r\n\r\n";
            app.write(connect.data(), connect.size());
            std::string got;
            char buffer[256];
            // readSome() reports the end of the stream by throwing, which is the way out of this
            // loop. Whatever came before it is in got, and even an error reply to the CONNECT
            // would fail the check below.
            try {
                for (;;)
                    got.append(buffer, app.readSome(buffer, sizeof buffer));
            } catch (const std::system_error &) {
            }
            EXPECT_EQ(got, "");
            EXPECT_TRUE(waitUntil([&] { return running.ended; }, std::chrono::seconds(60)));
            EXPECT_NE(running.failure, "");
            EXPECT_FALSE(engine::isConnectInProgress());
            // Running ends with this lambda, so the text is copied out for the log checks.
            failure = running.failure;
        });
        // The refusal reaches the session as the TCP client's own failure,
        // logged once as an error by the anonymous attempt; it is no TLS
        // handshake failure.
        EXPECT_EQ(failure, "Failed to establish connection with localhost:" + std::to_string(downPort));
        // Counts the records that end with the failure text, so a prefix added by the logger does
        // not matter. The low three bits of the priority are the severity, and 3 is an error. The
        // length is checked first because the subtraction would wrap around for a shorter record.
        int logged = 0;
        for (const auto &[priority, text] : log.records())
            if ((priority & 7) == 3 && text.size() >= failure.size() &&
                text.compare(text.size() - failure.size(), failure.size(), failure) == 0)
                ++logged;
        EXPECT_EQ(logged, 1);
        EXPECT_FALSE(log.contains("Failed to handshake with server"));
    });
}

TEST_F(HttpsSessionTest, NoHostSessionPicksTheResourceByTheRequestHost)
{
    struct Case {
        const char *hostHeader; // "" for curl's own
        const char *candidate;  // the host of the second candidate
        const char *failure;
    };
    // Host names compare as bytes: a difference in letter case is no match.
    const Case cases[] = {{"", "127.0.0.1", ""}, {"Localhost", "localhost", "Unknown host: Localhost"}};
    isolated([&] {
        auto utils = prepare();
        for (const Case &c : cases) {
            SCOPED_TRACE(c.candidate);
            runMain([&] {
                Acceptor local(AnyLoopbackPort);
                // An address names no host in the hello.
                std::vector<std::string> args{"-k", "https://127.0.0.1:" + portText(local) + "/files/blob.bin"};
                if (*c.hostHeader)
                    args.push_back(std::string("-HHost: ") + c.hostHeader);
                auto client = curl(args);
                TcpStream accepted(local.accept());
                std::vector<uint8_t> hello;
                ASSERT_EQ(engine::GetSNI(accepted, hello), "");
                // The matching candidate is second, so taking the first one blindly would go to
                // "other.test" and fail.
                const std::vector<Resource> candidates{resource("other.test", 1),
                                                       resource(c.candidate, server->tlsPort())};
                Running running;
                running.start(std::make_unique<engine::TlsTransparentHttpsNoHostSession>(
                                  std::move(accepted), resource("localhost", server->tlsPort()), utils, candidates),
                              http::Bytes(hello.begin(), hello.end()));
                if (*c.failure) {
                    EXPECT_TRUE(waitUntil([&] { return running.ended; }, std::chrono::seconds(30)));
                    EXPECT_EQ(running.failure, c.failure);
                    // A refused request still has to let curl go; the wait also keeps curl from
                    // outliving this round.
                    EXPECT_TRUE(waitUntil([&] { return !client->running(); }, std::chrono::seconds(40)));
                } else {
                    expectFetched(*client, running);
                }
            });
        }
    });
    EXPECT_EQ(server->requestLog().find("other.test"), std::string::npos);
}

TEST_F(HttpsSessionTest, PlainHttpSessionCarriesAWebsocketToAnEchoBehindTheAccessServer)
{
    testing_ws::EchoServer echo(dir.file("echo.log"));
    if (!echo.missing.empty())
        GTEST_SKIP() << echo.missing;
    ASSERT_NE(echo.port, 0) << echo.output;
    const int front = server->startTlsFront(echo.port);
    ASSERT_NE(front, 0);
    isolated([&] {
        auto utils = prepare();
        runMain([&] {
            Acceptor local(AnyLoopbackPort);
            TcpStream app = connectTo(static_cast<unsigned short>(std::stoi(portText(local))));
            Running running;
            running.start(std::make_unique<engine::TlsHttpSession>(TcpStream(local.accept()),
                                                                  resource("127.0.0.1", front), utils),
                          http::Bytes());
            const std::string upgrade = "GET /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                        "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                        "Sec-WebSocket-Version: 13\r\n\r\n";
            app.write(upgrade.data(), upgrade.size());
            std::string answer;
            char buffer[512];
            // Reads up to the blank line that ends the headers. Bytes read past it would land in
            // answer, so rest must be empty for the exact-length read of the echoed frame to line
            // up.
            while (answer.find("\r\n\r\n") == std::string::npos)
                answer.append(buffer, app.readSome(buffer, sizeof buffer));
            EXPECT_EQ(answer.rfind("HTTP/1.1 101", 0), 0u) << answer;
            // This value is computed from the key in the request, so it shows that the upgrade was
            // answered for this very request.
            EXPECT_NE(answer.find("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos) << answer;
            const std::string rest = answer.substr(answer.find("\r\n\r\n") + 4);
            EXPECT_EQ(rest, "");

            // Every byte value, in a binary message of two fragments.
            std::string payload;
            // The factor 37 is odd, so the 120 bytes all differ: 11, 48, 85 and so on, wrapping at
            // 256. Many are above 127, which would show up any handling as text.
            for (int i = 0; i < 120; ++i)
                payload += static_cast<char>((i * 37 + 11) & 0xff);
            // The first frame, 0x02, is binary with more to follow and holds 50 bytes; the second,
            // 0x80, is the final continuation with the other 70. Both are masked, as frames from a
            // client must be.
            const std::string frames =
                testing_ws::masked(0x02, payload.substr(0, 50)) + testing_ws::masked(0x80, payload.substr(50));
            app.write(frames.data(), frames.size());
            // The echo comes back as one unmasked frame: 0x82 for a final binary message, 0x78 for
            // 120 bytes, then the payload, 122 bytes in total. The two-byte header holds for
            // payloads up to 125 bytes; a longer one needs a larger header here.
            std::string back(2 + payload.size(), '\0');
            app.read(back.data(), back.size());
            EXPECT_TRUE(back == std::string("\x82\x78", 2) + payload) << "the message came back changed";

            // Closes the socket without a WebSocket close frame; the session must notice this and
            // end by itself.
            app.close();
            EXPECT_TRUE(waitUntil([&] { return running.ended; }, std::chrono::seconds(30)));
        });
    });
}

} // namespace

} // namespace session_https_test
