// Sessions end to end over loopback, the test playing the local application:
// plain HTTP straight to an origin, through a proxy that refuses CONNECT
// (the absolute-form fallback) and through tinyproxy; TLS passed through
// untouched from curl to openssl s_server; curl's CONNECT tunnel; and the
// TLS sessions against the access-server stand-in (socat with the GOST
// engine before python's http.server). Every relayed answer is compared byte
// for byte, and no CONNECT reply is seen before the upstream is up.
#include "Coro/Acceptor.h"
#include "Coro/CoroPool.h"
#include "CryptoUtils/OpenSslHelpers.h"
#include "CryptoUtils/TlsCertificateVerification.h"
#include "Engine/Session.h"
#include "Engine/Sni.h"
#include "Engine/UpdateSession.h"
#include "cert_verify_fixture.h"
#include "cmd_handler_double.h"
#include "gost_pki.h"
#include "log_capture.h"
#include "net_util.h"
#include "process_lines.h"
#include "proxies.h"
#include "proxy/scripted_proxy.h"
#include "run_main.h"
#include "settings/proxy_settings.h"
#include "test_util.h"
#include "tls_pki.h"
#include "web_stand_in.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace session_relay_test {

namespace {

using boost::asio::ip::tcp;
using coro::Acceptor;
using coro::TcpStream;
using testing_coro::runMain;
using testing_net::connectTo;
using testing_net::sleepFor;
using testing_net::waitUntil;

// Port 0 makes the system pick a free port at bind, so no test depends on a fixed one being free;
// the picked number has to be read back through portOf.
const tcp::endpoint AnyLoopbackPort{boost::asio::ip::address_v4::loopback(), 0};

std::uint16_t portOf(Acceptor &acceptor)
{
    return acceptor.native().local_endpoint().port();
}

http::Bytes bytesOf(const std::string &text)
{
    return http::Bytes(text.begin(), text.end());
}

// Pseudo-random bytes from a fixed seed: the same n gives the same bytes on every run, and a
// failure can be repeated. Values are not limited to text, so a relay that treated the body as
// lines or as a C string would change it.
std::string binaryBody(std::size_t n)
{
    std::string out(n, '\0');
    std::uint32_t x = 12345;
    for (char &c : out) {
        // The 32-bit unsigned product wraps by definition. From 12345 the first step gives
        // 3554416254, whose top byte is 0xD3, the first byte of every body. The top byte is taken
        // because the low bits of such a generator repeat after short periods.
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

// Resumes the search one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t occurrences(const std::string &text, const std::string &part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

void writeText(TcpStream &stream, const std::string &text)
{
    stream.write(text.data(), text.size());
}

// Everything the peer sends until it closes.
std::string readToEnd(TcpStream &stream)
{
    std::string out;
    std::vector<char> buffer(16384);
    // The loop has no exit except the exception. Any std::system_error counts as the end, a reset
    // as much as an orderly close, so callers judge the result by its content; an empty string
    // means that nothing arrived.
    try {
        for (;;)
            out.append(buffer.data(), stream.readSome(buffer.data(), buffer.size()));
    } catch (const std::system_error &) {
    }
    return out;
}

// Reads one byte at a time so that nothing after the blank line is taken from the stream. The
// blank line is part of the result; if readSome gives anything but one byte, the head so far is
// returned.
std::string readHead(TcpStream &stream)
{
    std::string out;
    char c;
    while (out.find("\r\n\r\n") == std::string::npos && stream.readSome(&c, 1) == 1)
        out += c;
    return out;
}

// The local application's connection: the test's end and the accepted one
// that the session takes over.
struct Local {
    // Must stay the first member: app is initialised by connecting to this acceptor's port, and
    // accepted by taking that connection. The connect can finish before accept is called because
    // the kernel completes the handshake for a listening socket.
    Acceptor acceptor{AnyLoopbackPort};
    TcpStream app;
    // Moved into the session by the tests, which from then on talk to it only through app.
    TcpStream accepted;
    Local() : app(connectTo(portOf(acceptor))), accepted(acceptor.accept()) {}
};

// Runs the session in a child coroutine and destroys it when run ends, as
// session start does; `failure` keeps what run threw.
struct Running {
    // The coroutine started here writes to failure and ended through `this`, so a Running must
    // neither move nor go away while its session runs.
    coro::CoroPool pool;
    // Stays empty when run returns normally, and also when the coroutine is unwound by something
    // that is not a std::exception.
    std::string failure;
    bool ended = false;

    void start(std::unique_ptr<engine::Session> session, http::Bytes initial)
    {
        // A lambda holding a unique_ptr could not be copied, so the session is kept in a
        // shared_ptr. `mutable` is needed to reset that pointer and to move initial out.
        pool.exec([this, s = std::shared_ptr<engine::Session>(std::move(session)), initial]() mutable {
            // A relay may also end by cancelling the session's coroutine.
            struct End {
                Running *running;
                std::shared_ptr<engine::Session> &session;
                // The session is released before ended is set, so a test that has seen ended can
                // check what the session's destructor leaves behind, such as the count of active
                // TLS sessions. The other order would let it look too early.
                ~End()
                {
                    session.reset();
                    running->ended = true;
                }
            } end{this, s};
            // The try block lies inside the scope of `end`, so failure is filled in before ended
            // turns true, and a test that waits for ended reads the final text.
            try {
                s->run(std::move(initial));
            } catch (const std::exception &e) {
                failure = e.what();
            }
        });
    }
};

// Enabled and without authentication; the Basic authentication test overwrites those fields
// afterwards.
ProxySettingsData proxyAt(int port)
{
    ProxySettingsData settings;
    settings.enabled = true;
    settings.address = "127.0.0.1";
    settings.port = static_cast<std::uint16_t>(port);
    settings.auth_type = "Non_authentication";
    return settings;
}

// Content-Length and Connection: close together tell the reader where the answer stops, which fits
// test servers that close after a single answer.
std::string answerWith(const std::string &body)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
}

// A plain HTTP session; the origin answers one request. `proxy` set: the
// session's upstream goes through it.
void relayOneRequest(const ProxySettingsData *proxy)
{
    runMain([&] {
        Acceptor origin(AnyLoopbackPort);
        const std::uint16_t originPort = portOf(origin);
        Local local;
        const std::string request =
            "GET /page?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(originPort) + "\r\nX-Test: 1\r\n\r\n";
        auto session = std::make_unique<engine::NonTlsHttpSession>(std::move(local.accepted), "127.0.0.1", originPort);
        // The settings have to be given before start, which takes ownership of the session.
        if (proxy)
            session->setProxySettings(*proxy);
        Running running;
        // The request is never written to local.app. It goes in as bytes already read, so it
        // reaches the origin only if the session forwards its initial bytes.
        running.start(std::move(session), bytesOf(request));
        TcpStream originSide(origin.accept());
        // The whole head is compared, so an added, dropped or rewritten header fails here, and
        // with a proxy set this also shows that the request went through a tunnel unchanged.
        EXPECT_EQ(readHead(originSide), request);
        // 300000 bytes are far more than the 16384 that readToEnd asks for at a time, so the
        // answer has to survive being relayed in many pieces.
        const std::string answer = answerWith(binaryBody(300000));
        writeText(originSide, answer);
        // The close has to travel through the relay: readToEnd on the application's side returns
        // only once its connection is closed as well.
        originSide.close();
        EXPECT_EQ(readToEnd(local.app), answer);
        EXPECT_TRUE(waitUntil([&] { return running.ended; }));
        EXPECT_EQ(running.failure, "");
    });
}

TEST(NonTlsHttpSessionTest, RelaysDirectly)
{
    relayOneRequest(nullptr);
}

TEST(NonTlsHttpSessionTest, RelaysThroughTinyproxy)
{
    // A machine without tinyproxy skips the test instead of failing it.
    if (const std::string missing = vrt::test::tinyproxyMissing(); !missing.empty())
        GTEST_SKIP() << missing;
    auto tinyproxy = vrt::test::startTinyproxy();
    ASSERT_TRUE(tinyproxy);
    const ProxySettingsData settings = proxyAt(tinyproxy->port());
    relayOneRequest(&settings);
}

TEST(NonTlsHttpSessionTest, ProxyRefusingConnectGetsRequestsInAbsoluteForm)
{
    runMain([] {
        Acceptor proxyAcceptor(AnyLoopbackPort);
        // Nothing has to listen on this port. The test plays the proxy and answers by itself, so
        // the number only shows up in the CONNECT line, the Host header and the absolute URL.
        const std::uint16_t originPort = 8081;
        Local local;
        const std::string request = "GET /form?a=b HTTP/1.1\r\nHost: 127.0.0.1:8081\r\nX-Test: 2\r\n\r\n";
        auto session = std::make_unique<engine::NonTlsHttpSession>(std::move(local.accepted), "127.0.0.1", originPort);
        session->setProxySettings(proxyAt(portOf(proxyAcceptor)));
        // Opened before the session starts, so that lines logged from its very beginning are
        // captured.
        testing_log::CaptureScope logs;
        Running running;
        running.start(std::move(session), bytesOf(request));
        {
            // The enclosing block closes this connection after the refusal, so the accept below
            // can be satisfied only by a second connection that the session opens to the proxy.
            TcpStream refusing(proxyAcceptor.accept());
            // rfind with position 0 can match only at the very start, so comparing the result with
            // 0 is a "starts with" test that does not scan the rest. The same form is used
            // throughout these tests.
            EXPECT_EQ(readHead(refusing).rfind("CONNECT 127.0.0.1:8081 HTTP/1.1\r\n", 0), 0u);
            writeText(refusing, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
        }
        TcpStream proxySide(proxyAcceptor.accept());
        const std::string head = readHead(proxySide);
        EXPECT_EQ(head.rfind("GET http://127.0.0.1:8081/form?a=b HTTP/1.1\r\n", 0), 0u) << head;
        EXPECT_NE(head.find("X-Test: 2\r\n"), std::string::npos) << head;
        const std::string answer = answerWith("fallback answer");
        writeText(proxySide, answer);
        proxySide.close();
        // This relay waits for the application's next request after each
        // answer: the application reads the answer and leaves.
        std::string got(answer.size(), '\0');
        // Asks for exactly the answer's length. Reading to the end would hang, since the relay
        // keeps this connection open until the application closes it.
        local.app.read(got.data(), got.size());
        EXPECT_EQ(got, answer);
        local.app.close();
        EXPECT_TRUE(waitUntil([&] { return running.ended; }));
        EXPECT_EQ(running.failure, "");
        EXPECT_TRUE(logs.contains("Session with 127.0.0.1:8081 closed"));
    });
}

// A folder with one file of binary bytes, served by a program started there.
struct ServedFile {
    vrt::test::TempDir dir;
    std::string name = "blob.bin";
    std::string content = binaryBody(200000);
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before a server started later can open it.
    ServedFile() { std::ofstream(dir.file(name), std::ios::binary) << content; }
    // A file that cannot be opened gives an empty string, which then fails the comparison with
    // content instead of throwing.
    std::string read(const std::string &path) const
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST(NonTlsTransparentHttpsSessionTest, PassesTlsThroughToOpensslServer)
{
    ServedFile served;
    // The certificate is made for this run and signed by itself, which is why curl is given -k
    // below.
    const vrt::test::CommandResult made = vrt::test::runOpenssl(
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=pass.test",
         "-days", "2", "-keyout", served.dir.file("key.pem"), "-out", served.dir.file("cert.pem")});
    ASSERT_EQ(made.status, 0) << made.output;
    // -WWW serves files relative to its working folder; port 0: the
    // server binds a port the system picks and names it.
    vrt::test::BackgroundProcess server({"sh", "-c",
                                         "cd '" + served.dir.path() +
                                             "' && exec openssl s_server -accept 127.0.0.1:0 -cert cert.pem -key "
                                             "key.pem -WWW"},
                                        served.dir.file("server.out"));
    // The `exec` above replaces the shell with openssl, so the background process is the server
    // itself and not a shell around it. A result of 0 means that no port was found in its output.
    const int serverPort = vrt::test::opensslAcceptPort(server);
    ASSERT_NE(serverPort, 0) << server.output();
    runMain([&] {
        Acceptor local(AnyLoopbackPort);
        const std::string out = served.dir.file("got.bin");
        const std::string port = std::to_string(portOf(local));
        // --resolve makes curl connect to the test's acceptor while it still asks for pass.test,
        // so its ClientHello carries that name as SNI.
        vrt::test::BackgroundProcess curl({"curl", "-sSk", "--resolve", "pass.test:" + port + ":127.0.0.1",
                                           "https://pass.test:" + port + "/" + served.name, "-o", out},
                                          served.dir.file("curl.out"));
        TcpStream accepted(local.accept());
        std::vector<uint8_t> hello;
        // Finding the name consumes the ClientHello from the socket, and hello keeps the consumed
        // bytes. They are handed to the session as its initial bytes; without them the server
        // would miss the start of the handshake.
        EXPECT_EQ(engine::GetSNI(accepted, hello), "pass.test");
        Running running;
        running.start(std::make_unique<engine::NonTlsTransparentHttpsSession>(
                          std::move(accepted), "127.0.0.1", static_cast<std::uint16_t>(serverPort)),
                      http::Bytes(hello.begin(), hello.end()));
        EXPECT_TRUE(waitUntil([&] { return !curl.running(); }, std::chrono::seconds(20))) << curl.output();
        // With -sS curl prints only errors, and -o sends the body to a file, so empty output means
        // that the transfer succeeded.
        EXPECT_EQ(curl.output(), "");
        // EXPECT_TRUE over == instead of EXPECT_EQ, which on a mismatch would print both
        // 200000-byte binary strings.
        EXPECT_TRUE(served.read(out) == served.content) << "the file came through changed";
        EXPECT_TRUE(waitUntil([&] { return running.ended; }));
    });
}

// python's http.server over the folder, on a port of 127.0.0.1 the system
// picks.
struct HttpServer {
    std::unique_ptr<vrt::test::BackgroundProcess> process;
    int port = 0;
    explicit HttpServer(const ServedFile &served)
        : process(std::make_unique<vrt::test::BackgroundProcess>(
              std::vector<std::string>{"python3.11", "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                                       served.dir.path(), "0"},
              served.dir.file("http.log")))
    {
        // Python's -u keeps this line from sitting in a buffer: the server prints its port and
        // then just waits, so a buffered line might not show up in the output in time.
        port = vrt::test::waitForPortAfter(*process, "Serving HTTP on 127.0.0.1 port ", 30);
        // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
        // used in a constructor.
        EXPECT_NE(port, 0) << process->output();
    }
};

TEST(NonTlsProxyHttpsSessionTest, CurlTunnelsThroughConnect)
{
    ServedFile served;
    HttpServer origin(served);
    runMain([&] {
        Acceptor local(AnyLoopbackPort);
        const std::string out = served.dir.file("got.bin");
        vrt::test::BackgroundProcess curl(
            {"curl", "-sS", "--proxytunnel", "-x", "http://127.0.0.1:" + std::to_string(portOf(local)),
             "http://127.0.0.1:" + std::to_string(origin.port) + "/" + served.name, "-o", out},
            served.dir.file("curl.out"));
        Running running;
        // The initial bytes are empty, so the session has to read curl's CONNECT from the socket
        // itself.
        running.start(std::make_unique<engine::NonTlsProxyHttpsSession>(
                          TcpStream(local.accept()), "127.0.0.1", static_cast<std::uint16_t>(origin.port)),
                      http::Bytes());
        EXPECT_TRUE(waitUntil([&] { return !curl.running(); }, std::chrono::seconds(20))) << curl.output();
        EXPECT_EQ(curl.output(), "");
        EXPECT_TRUE(served.read(out) == served.content) << "the file came through changed";
        EXPECT_TRUE(waitUntil([&] { return running.ended; }));
    });
}

// The destination refuses: the application's CONNECT gets no reply at all,
// and its connection is closed.
TEST(NonTlsProxyHttpsSessionTest, NoReplyWhenTheDestinationRefuses)
{
    runMain([] {
        const vrt::test::RefusingPort refusing;
        const std::uint16_t closedPort = static_cast<std::uint16_t>(refusing.port());
        Local local;
        auto session = std::make_unique<engine::NonTlsProxyHttpsSession>(std::move(local.accepted), "127.0.0.1",
                                                                         closedPort);
        Running running;
        running.start(std::move(session), http::Bytes());
        writeText(local.app, "CONNECT 127.0.0.1:" + std::to_string(closedPort) + " HTTP/1.1\r\nHost: x\r\n\r\n");
        // An empty result rules out an error reply as well as an early "200": the application must
        // see nothing but the close.
        EXPECT_EQ(readToEnd(local.app), "");
        EXPECT_TRUE(waitUntil([&] { return running.ended; }, std::chrono::seconds(30)));
        EXPECT_NE(running.failure, "");
    });
}

// Takes every server certificate: the stand-in's chain is not what these
// tests look at.
class AcceptingVerification : public crypto_utils::TlsCertificateVerification {
public:
    AcceptingVerification() : crypto_utils::TlsCertificateVerification(nullptr) {}
    // verify returns nothing, so it can object only by throwing; an empty body therefore lets
    // every chain through.
    void verify(const crypto_utils::ReceivedChain &) override {}
};

class TlsSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { vrt::log::reset_external_logger(); }
    void SetUp() override
    {
        pki = v4test::credPki();
        // A skip or a fatal failure in SetUp keeps the test body from running, so the tests can
        // rely on pki and server being there.
        if (!pki)
            GTEST_SKIP() << "openssl has no GOST support";
        crypto_utils::OpenSslHelpers::setCertificateVerification(std::make_shared<AcceptingVerification>());
        server = std::make_unique<vrt::test::WebServiceStandIn>(pki->serverPem, pki->serverKey);
        ASSERT_TRUE(server->started());
        server->put("/files/blob.bin", body);
        vrt::test::setGuiAnswers({});
    }
    // Runs even after SetUp has skipped, so it must not touch server, which is still null then.
    void TearDown() override { crypto_utils::OpenSslHelpers::setCertificateVerification(nullptr); }

    Resource resourceAt(int port) const
    {
        Resource resource;
        resource.name = "Stand-in";
        resource.host = "127.0.0.1";
        resource.hostForHandshake = "as.test";
        resource.remotePort = static_cast<std::uint16_t>(port);
        return resource;
    }

    // Sends `initial` as the bytes already read (or writes it once the
    // session runs) and checks the stand-in's answer to it.
    void fetchThrough(const std::function<std::unique_ptr<engine::Session>(TcpStream)> &make, bool initialRead)
    {
        runMain([&] {
            Local local;
            const std::string request = "GET /files/blob.bin HTTP/1.1\r\nHost: as.test\r\nConnection: close\r\n\r\n";
            // Compared as a difference instead of against zero, so the check does not depend on
            // what other sessions have left in the count.
            const int before = engine::activeTlsSessionCount();
            Running running;
            running.start(make(std::move(local.accepted)), initialRead ? bytesOf(request) : http::Bytes());
            // In this case the session starts with nothing and has to pick the request up from the
            // socket. Both ways must lead to the same answer.
            if (!initialRead)
                writeText(local.app, request);
            // The request's Connection: close makes the server end the connection after its
            // answer; without it this read would have no end to wait for.
            const std::string answer = readToEnd(local.app);
            EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer.substr(0, 200);
            // Protects the subtraction below: for a shorter answer answer.size() - body.size()
            // would wrap round to a huge position and compare would throw. The fatal assertion
            // leaves only the lambda, so the log check after runMain still runs.
            ASSERT_GE(answer.size(), body.size());
            // The body is the tail of the answer: with a head of 200 bytes the answer is 150200
            // long, and the comparison starts at 200.
            EXPECT_TRUE(answer.compare(answer.size() - body.size(), body.size(), body) == 0)
                << "the body came through changed";
            EXPECT_TRUE(waitUntil([&] { return running.ended; }));
            EXPECT_EQ(running.failure, "");
            // Depends on Running releasing the session before it sets ended.
            EXPECT_EQ(engine::activeTlsSessionCount(), before);
        });
        EXPECT_NE(server->requestLog().find("\"GET /files/blob.bin HTTP/1.1\" 200"), std::string::npos);
    }

    // The plain TLS sessions never present a host certificate.
    const std::shared_ptr<crypto_utils::CertificateUtils> noUtils;
    // Not owned: the fixture borrows the pointer from credPki and does not delete it.
    const v4test::CredPki *pki = nullptr;
    std::unique_ptr<vrt::test::WebServiceStandIn> server;
    const std::string body = binaryBody(150000);
};

TEST_F(TlsSessionTest, HttpSessionRelaysToTheAccessServer)
{
    for (bool initialRead : {true, false}) {
        SCOPED_TRACE(initialRead ? "request read before" : "request sent later");
        fetchThrough(
            [&](TcpStream s) {
                return std::make_unique<engine::TlsHttpSession>(std::move(s), resourceAt(server->tlsPort()), noUtils);
            },
            initialRead);
    }
}

TEST_F(TlsSessionTest, TunnelSessionRelaysBytes)
{
    for (bool initialRead : {true, false}) {
        SCOPED_TRACE(initialRead ? "bytes read before" : "bytes sent later");
        fetchThrough(
            [&](TcpStream s) {
                return std::make_unique<engine::TunnelSession>(std::move(s), resourceAt(server->tlsPort()), noUtils);
            },
            initialRead);
    }
}

// The update sessions relay the updater's requests whole, in order, each
// with the update service's virtual host as its Host: a check and a
// document request sent back to back (the second cut across two writes)
// come back answered in order.
TEST_F(TlsSessionTest, UpdateSessionRelaysPipelinedRequestsWithTheUpdateHost)
{
    server->put("/websrv/proxy/proxies/", "[]");
    server->setCheckStatus(200);
    // Hides the fixture's member of the same name; in this test body is the JSON of the check, 24
    // bytes long, and Content-Length is worked out from it.
    const std::string body = R"({"cert":"x","hash":"00"})";
    const std::string check = "POST /websrv/resources/ HTTP/1.1\r\nHost: as.test-noverify\r\n"
                              "Content-Type: application/json\r\ntls-server-check-update-header: true\r\n"
                              "Content-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
    const std::string get = "GET /websrv/proxy/proxies/ HTTP/1.1\r\nHost: as.test\r\n\r\n";
    runMain([&] {
        Local local;
        Running running;
        // The check and the start of the GET were read before the session.
        running.start(std::make_unique<engine::CheckUpdateSession>(std::move(local.accepted),
                                                                   resourceAt(server->tlsPort()), noUtils),
                      bytesOf(check + get.substr(0, 20)));
        // The session already holds "GET /websrv/proxy/pr", the first 20 characters. The pause
        // gives it time to process that piece alone, so the request really is completed by a
        // separate read and not by luck in one go.
        sleepFor(std::chrono::milliseconds(50));
        writeText(local.app, get.substr(20));
        std::string answers;
        char buffer[4096];
        // The connection stays open, so the end has to be recognised from the text: two status
        // lines and the document "[]" as the tail. The order of the conditions matters: substr is
        // reached only once two status lines are in, so answers.size() - 2 cannot wrap on an empty
        // string.
        while (occurrences(answers, "HTTP/1.1 ") < 2 || answers.substr(answers.size() - 2) != "[]")
            answers.append(buffer, local.app.readSome(buffer, sizeof buffer));
        EXPECT_EQ(answers.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answers;
        EXPECT_EQ(occurrences(answers, "HTTP/1.1 200 OK\r\n"), 2u) << answers;
        // The application leaves first; the session is expected to notice this and end without an
        // error from the server's side.
        local.app.close();
        EXPECT_TRUE(waitUntil([&] { return running.ended; }, std::chrono::seconds(60)));
    });
    const std::string log = server->requestLog();
    const std::size_t post = log.find("\"POST /websrv/resources/ HTTP/1.1\" 200");
    const std::size_t doc = log.find("\"GET /websrv/proxy/proxies/ HTTP/1.1\" 200");
    ASSERT_NE(post, std::string::npos) << log;
    ASSERT_NE(doc, std::string::npos) << log;
    // The log is written in the order of arrival, so the smaller position of the POST shows that
    // the check was relayed ahead of the document request.
    EXPECT_LT(post, doc);
    // One entry of each kind: neither request was sent twice, nor was the cut GET taken for two.
    EXPECT_EQ(occurrences(log, "\"POST "), 1u);
    EXPECT_EQ(occurrences(log, "\"GET "), 1u);
    // The check's "-noverify" stays behind the new host.
    EXPECT_NE(log.find("Host: vqr-update.tls-server-noverify", post), std::string::npos) << log;
    // The line end right after the name is part of the search text: it shows that this Host has no
    // "-noverify", so the suffix of the check did not carry over to the next request.
    EXPECT_NE(log.find("Host: vqr-update.tls-server\n", doc), std::string::npos) << log;
    EXPECT_NE(log.find("Body: " + body), std::string::npos) << log;
    // Both requests were sent with a Host based on as.test, so no trace of it may remain in what
    // the server received.
    EXPECT_EQ(log.find("as.test"), std::string::npos) << log;
}

// A request the relay cannot carry (here: no Host header) ends the whole
// session at once, with a log line, instead of leaving the server's side
// open.
TEST_F(TlsSessionTest, UpdateSessionEndsOnAMalformedRequest)
{
    for (const char *request : {"GET /websrv/proxy/proxies/ HTTP/1.1\r\nX-No-Host: 1\r\n\r\n",
                                "NOT HTTP AT ALL\r\n\r\n",
                                // The rewrite would leave the folded part for
                                // the server to read as the host.
                                "GET /websrv/proxy/proxies/ HTTP/1.1\r\nHost: a\r\n other.test\r\n\r\n",
                                // A bare line end would carry the value on.
                                "GET /websrv/proxy/proxies/ HTTP/1.1\r\nHost: a\nX: 1\r\n\r\n"}) {
        SCOPED_TRACE(request);
        runMain([&] {
            Local local;
            testing_log::CaptureScope logs;
            Running running;
            running.start(std::make_unique<engine::CheckUpdateSession>(std::move(local.accepted),
                                                                       resourceAt(server->tlsPort()), noUtils),
                          bytesOf(request));
            // The application gets no error answer either, only the close.
            EXPECT_EQ(readToEnd(local.app), "");
            EXPECT_TRUE(waitUntil([&] { return running.ended; }, std::chrono::seconds(60)));
            EXPECT_TRUE(logs.contains("Update request not relayed"));
        });
    }
    EXPECT_EQ(server->requestLog().find("\"GET "), std::string::npos);
}

// A self-signed access server gets no download request; the check of the
// same server goes through.
TEST_F(TlsSessionTest, DownloadSessionRefusesASelfSignedServer)
{
    // A self-signed end certificate: a self-signed CA would not pass as a
    // server certificate at all.
    const vrt::test::TlsPki *tls = vrt::test::tlsPki();
    if (!tls || vrt::test::pkiFile("selfServer").empty())
        GTEST_SKIP() << "openssl cannot make GOST certificates here";
    vrt::test::WebServiceStandIn selfSigned(vrt::test::pkiFile("selfServer"), tls->key("server256"));
    ASSERT_TRUE(selfSigned.started());
    selfSigned.put("/websrv/proxy/proxies/", "[]");
    const std::string get = "GET /websrv/proxy/proxies/ HTTP/1.1\r\nHost: as.test\r\n\r\n";
    for (bool download : {true, false}) {
        SCOPED_TRACE(download ? "download" : "check");
        runMain([&] {
            Local local;
            Running running;
            Resource resource = resourceAt(selfSigned.tlsPort());
            if (download)
                running.start(std::make_unique<engine::DownloadUpdateSession>(std::move(local.accepted), resource,
                                                                              noUtils),
                              bytesOf(get));
            else
                running.start(std::make_unique<engine::CheckUpdateSession>(std::move(local.accepted), resource,
                                                                           noUtils),
                              bytesOf(get));
            if (download) {
                EXPECT_EQ(readToEnd(local.app), "");
                EXPECT_TRUE(waitUntil([&] { return running.ended; }, std::chrono::seconds(60)));
                // The fixture's verification accepts every chain, so this refusal does not come
                // from there. The exact text also tells it apart from a failed connection or
                // handshake.
                EXPECT_EQ(running.failure, "Server certificate is self-signed. Updates downloading canceled");
            } else {
                std::string answer;
                char buffer[4096];
                // The size test comes first because answer starts out empty, and answer.size() - 2
                // would then wrap and make substr throw.
                while (answer.size() < 2 || answer.substr(answer.size() - 2) != "[]")
                    answer.append(buffer, local.app.readSome(buffer, sizeof buffer));
                EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
                local.app.close();
                EXPECT_TRUE(waitUntil([&] { return running.ended; }, std::chrono::seconds(60)));
            }
        });
    }
    // Both sessions sent the same GET to this server, so exactly one entry means that the check
    // arrived and the download did not.
    EXPECT_EQ(occurrences(selfSigned.requestLog(), "\"GET /websrv/proxy/proxies/ HTTP/1.1\" 200"), 1u);
}

// The server handshake reaches the stand-in directly and through tinyproxy
// with Basic authentication; a wrong password ends the session unestablished.
TEST_F(TlsSessionTest, HandshakeThroughTinyproxyWithBasicAuthentication)
{
    if (const std::string missing = vrt::test::tinyproxyMissing(); !missing.empty())
        GTEST_SKIP() << missing;
    auto tinyproxy = vrt::test::startTinyproxy("alice", "s3cret");
    ASSERT_TRUE(tinyproxy);
    struct Case {
        const char *what;
        bool viaProxy;
        const char *password;
        bool connects;
    };
    const Case cases[] = {{"no proxy", false, "", true},
                          {"right password", true, "s3cret", true},
                          {"wrong password", true, "wrong", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Credentials remembered from the "right password" case could otherwise let the "wrong
        // password" case through.
        proxytest::forgetCachedCredentials("127.0.0.1");
        // The scripted answer carries the same password as the settings, so in the wrong case
        // neither of the two holds the right one.
        vrt::test::setProxyCredentials(false, proxytest::guiAnswer("alice", c.password));
        ProxySettingsData settings = proxyAt(tinyproxy->port());
        // The "no proxy" case keeps the proxy's address and login and only clears this flag, so it
        // also checks that disabled settings are not used.
        settings.enabled = c.viaProxy;
        settings.auth_type = "Basic";
        settings.auth_login = "alice";
        settings.auth_password = c.password;
        // The request line, not tinyproxy's "CONNECT" level of every
        // accepted connection (its start-up probe included).
        const std::string tunnel = "CONNECT 127.0.0.1:" + std::to_string(server->tlsPort());
        // tinyproxy and its log live through all the cases, so each case looks at the growth of
        // the count and not at the count itself.
        const std::size_t connectsBefore = occurrences(tinyproxy->log(), tunnel);
        runMain([&] {
            Local local;
            auto session =
                std::make_unique<engine::TunnelSession>(std::move(local.accepted), resourceAt(server->tlsPort()), noUtils);
            session->setProxySettings(settings);
            Running running;
            running.start(std::move(session),
                          bytesOf("GET /files/blob.bin HTTP/1.1\r\nHost: as.test\r\nConnection: close\r\n\r\n"));
            const std::string answer = readToEnd(local.app);
            // One comparison serves both outcomes: the body must arrive exactly when the case is
            // meant to connect. The size test in front keeps the subtraction from wrapping when a
            // wrong password leaves the answer empty.
            EXPECT_EQ(answer.size() > body.size() && answer.compare(answer.size() - body.size(), body.size(), body) == 0,
                      c.connects);
            EXPECT_TRUE(waitUntil([&] { return running.ended; }, std::chrono::seconds(60)));
            EXPECT_EQ(running.failure.empty(), c.connects) << running.failure;
        });
        // Expected for the wrong password too: the CONNECT must have reached tinyproxy and been
        // turned down there, whereas without a proxy no such line may appear.
        EXPECT_EQ(occurrences(tinyproxy->log(), tunnel) > connectsBefore, c.viaProxy) << tinyproxy->log();
    }
}

TEST_F(TlsSessionTest, RefusedAccessServerEndsTheSessionUncounted)
{
    runMain([&] {
        Local local;
        const int before = engine::activeTlsSessionCount();
        testing_log::CaptureScope logs;
        const vrt::test::RefusingPort refusing;
        Running running;
        running.start(std::make_unique<engine::TlsHttpSession>(std::move(local.accepted),
                                                               resourceAt(refusing.port()), noUtils),
                      bytesOf("GET / HTTP/1.1\r\nHost: as.test\r\n\r\n"));
        EXPECT_EQ(readToEnd(local.app), "");
        EXPECT_TRUE(waitUntil([&] { return running.ended; }, std::chrono::seconds(60)));
        EXPECT_NE(running.failure, "");
        // A failed connect must also clear the "in progress" state, not just end the session.
        EXPECT_FALSE(engine::isConnectInProgress());
        EXPECT_EQ(engine::activeTlsSessionCount(), before);
        // The closing line, which the proxy fallback test expects after a relay that worked, must
        // not appear for a session that never got through to its server.
        EXPECT_FALSE(logs.contains("Session with 127.0.0.1"));
    });
}

} // namespace

} // namespace session_relay_test
