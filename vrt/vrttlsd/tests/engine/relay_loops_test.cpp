// The relay loops over loopback: the test plays the local application and
// the upstream server on either side of a loop. TcpLoop moves 64 MiB each
// way and ends once from either side; HttpLoop forwards heads in origin
// form, bodies by length in their pieces and chunked bodies by their
// framing, refuses a status line, half-closes after a malformed request,
// and hands an upgrade to the WebSocket relay (against a python3-websockets
// echo server); HttpLoopWithProxy goes through tinyproxy and hands a scripted
// proxy the body bytes that came with the head, however they were cut.
#include "Coro/Acceptor.h"
#include "Coro/CoroPool.h"
#include "Coro/Ssl.h"
#include "Coro/TlsSocket.h"
#include "Engine/SessionLoops.h"
#include "HttpClient/TcpClient.h"
#include "Proxy/ProxyConfig.h"
#include "cmd_handler_double.h"
#include "log_capture.h"
#include "net_util.h"
#include "piece_stream.h"
#include "process_lines.h"
#include "proxies.h"
#include "proxy/scripted_proxy.h"
#include "run_main.h"
#include "test_util.h"
#include "websocket_echo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

namespace relay_loops_test {

namespace {

using boost::asio::ip::tcp;
using coro::Acceptor;
using coro::CoroPool;
using coro::TcpStream;
using testing_coro::runMain;
using testing_net::connectTo;
using testing_net::sleepFor;
using testing_net::waitUntil;

const tcp::endpoint AnyLoopbackPort{boost::asio::ip::address_v4::loopback(), 0};

unsigned short portOf(Acceptor &acceptor)
{
    return acceptor.native().local_endpoint().port();
}

// Two ends of one loopback connection.
struct Wire {
    TcpStream near;
    TcpStream far;
};

Wire connectWire(Acceptor &acceptor)
{
    TcpStream near = connectTo(portOf(acceptor));
    TcpStream far(acceptor.accept());
    return {std::move(near), std::move(far)};
}

// Closes the test's own ends after a generous time, so that a relay that
// stalls fails the test instead of hanging it.
class Watchdog {
public:
    explicit Watchdog(std::vector<TcpStream *> streams)
    {
        _pool.exec([streams] {
            // Ten times what the largest case (64 MiB each way) takes on a
            // loaded machine under a sanitizer: only a stalled relay gets here.
            sleepFor(std::chrono::seconds(600));
            ADD_FAILURE() << "the relay stalled";
            for (TcpStream *stream : streams)
                try {
                    stream->close();
                } catch (const std::exception &) {
                }
        });
    }

private:
    CoroPool _pool;
};

// An endpoint that passes everything to a stream and notes each write's
// size.
struct Recording {
    TcpStream &stream;
    std::vector<std::size_t> writes;

    std::size_t readSome(void *data, std::size_t size) { return stream.readSome(data, size); }
    std::size_t read(void *data, std::size_t size) { return stream.read(data, size); }
    std::size_t write(const void *data, std::size_t size)
    {
        writes.push_back(size);
        return stream.write(data, size);
    }
};

// How a loop run in a session coroutine ended. After a normal return the
// session waits a little more: a late cancellation would show there.
struct Ends {
    int returned = 0;
    int cancelled = 0;
    std::string failure;
    int total() const { return returned + cancelled + (failure.empty() ? 0 : 1); }
};

template <class Loop>
void startSession(CoroPool &pool, Ends &ends, Loop loop)
{
    pool.exec([&ends, loop]() mutable {
        try {
            loop();
            ++ends.returned;
            sleepFor(std::chrono::milliseconds(30));
        } catch (const coro::CancelError &) {
            ++ends.cancelled;
        } catch (const std::exception &e) {
            ends.failure = e.what();
        }
    });
}

std::string pattern(std::size_t n, unsigned seed)
{
    std::string out(n, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<char>(x >> 24);
    }
    return out;
}

std::string readExactly(TcpStream &stream, std::size_t n)
{
    std::string out(n, '\0');
    if (n)
        stream.read(out.data(), n);
    return out;
}

std::string readSome(TcpStream &stream)
{
    // Coroutine stacks are small: the buffer lives on the heap.
    std::string buffer(65536, '\0');
    buffer.resize(stream.readSome(buffer.data(), buffer.size()));
    return buffer;
}

std::string readUntil(TcpStream &stream, const std::string &end)
{
    std::string out;
    while (out.find(end) == std::string::npos)
        out += readSome(stream);
    return out;
}

// True when the peer has closed: the next read fails.
bool closedByPeer(TcpStream &stream)
{
    try {
        readSome(stream);
        return false;
    } catch (const std::system_error &) {
        return true;
    }
}

void writeText(TcpStream &stream, const std::string &text)
{
    stream.write(text.data(), text.size());
}

TEST(TcpLoop, MovesBothWaysByteExactAndEndsOnceFromEitherSide)
{
    struct Case {
        const char *name;
        std::size_t bytes;
        bool appCloses;
    };
    const Case cases[] = {
        {"64 MiB, the application closes", 64u << 20, true},
        {"1 MiB, the server closes", 1u << 20, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        runMain([&] {
            Acceptor acceptor(AnyLoopbackPort);
            Wire app = connectWire(acceptor);
            Wire up = connectWire(acceptor);
            TcpStream &local = app.far;
            TcpStream &upstream = up.near;
            TcpStream &server = up.far;
            Watchdog watchdog({&app.near, &server});
            const std::string toServer = pattern(c.bytes, 1);
            const std::string toApp = pattern(c.bytes, 2);
            Ends ends;
            CoroPool pool;
            startSession(pool, ends, [&] { engine::TcpLoop(local, upstream, engine::kTunnelBufferSize); });
            bool serverGotAll = false;
            bool appGotAll = false;
            CoroPool peers;
            peers.exec([&] { writeText(app.near, toServer); });
            peers.exec([&] { writeText(server, toApp); });
            peers.exec([&] { serverGotAll = readExactly(server, toServer.size()) == toServer; });
            peers.exec([&] { appGotAll = readExactly(app.near, toApp.size()) == toApp; });
            peers.waitAll();
            EXPECT_TRUE(serverGotAll);
            EXPECT_TRUE(appGotAll);

            if (c.appCloses) {
                // The application's end reaches the server as a half-close;
                // the session ends when the server closes in turn.
                app.near.close();
                EXPECT_TRUE(closedByPeer(server));
                EXPECT_EQ(ends.total(), 0);
            }
            server.close();
            ASSERT_TRUE(waitUntil([&] { return ends.total() > 0; }));
            sleepFor(std::chrono::milliseconds(60));
            pool.waitAll();
            EXPECT_EQ(ends.total(), 1);
            EXPECT_EQ(ends.returned, 1);
            EXPECT_EQ(ends.failure, "");
            // The session's end closes both sides.
            local.close();
            upstream.close();
            if (!c.appCloses) {
                EXPECT_TRUE(closedByPeer(app.near));
            }
        });
    }
}

void shutdownSend(TcpStream &stream)
{
    stream.lowestLayer().shutdown(tcp::socket::shutdown_send);
}

TEST(RelayLoops, HalfCloseFromTheApplicationStillBringsTheAnswer)
{
    // The application says what it has to say and ends its sending side,
    // as `printf hello | nc -N` or an HTTP/1.0 client does: the server sees
    // the end and the answer it then writes reaches the application whole.
    struct Case {
        const char *name;
        bool http;
        std::string request;
        std::string answer;
    };
    const Case cases[] = {
        {"raw TCP", false, "hello", pattern(300000, 3)},
        {"HTTP/1.0", true, "GET http://127.0.0.1/a.txt HTTP/1.0\r\n\r\n",
         "HTTP/1.0 200 OK\r\n\r\n" + pattern(300000, 4)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        runMain([&] {
            Acceptor acceptor(AnyLoopbackPort);
            Wire app = connectWire(acceptor);
            Wire up = connectWire(acceptor);
            TcpStream &server = up.far;
            Watchdog watchdog({&app.near, &server});
            Ends ends;
            CoroPool pool;
            startSession(pool, ends, [&] {
                if (c.http)
                    engine::HttpLoop(app.far, up.near, http::Bytes());
                else
                    engine::TcpLoop(app.far, up.near, engine::kPassThroughBufferSize);
            });
            writeText(app.near, c.request);
            shutdownSend(app.near);
            const std::string expected = c.http ? "GET /a.txt HTTP/1.0\r\n\r\n" : c.request;
            EXPECT_EQ(readExactly(server, expected.size()), expected);
            EXPECT_TRUE(closedByPeer(server));
            writeText(server, c.answer);
            server.close();
            EXPECT_EQ(readExactly(app.near, c.answer.size()), c.answer);
            ASSERT_TRUE(waitUntil([&] { return ends.total() > 0; }));
            pool.waitAll();
            EXPECT_EQ(ends.returned, 1);
            EXPECT_EQ(ends.failure, "");
        });
    }
}

// A TLS server in python that reads until the client's close-notify (a bare
// TCP end is a truncation there and fails the exchange), then answers with
// what it got and a long tail, and closes. Given "http", the answer is an
// HTTP/1.0 one, whose body ends with the connection.
constexpr char kHalfCloseServer[] = R"(import socket, ssl, sys
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
listener = socket.create_server(('127.0.0.1', 0))
print('port', listener.getsockname()[1], flush=True)
connection = context.wrap_socket(listener.accept()[0], server_side=True)
got = b''
while True:
    data = connection.recv(65536)
    if not data:
        break
    got += data
print('close-notify after', len(got), 'bytes', flush=True)
head = b'HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n' if sys.argv[3:] == ['http'] else b''
connection.sendall(head + b'got ' + got + b'\n' + bytes(range(256)) * 1000)
connection.unwrap().close()
)";

// The half-close server above, started on a fresh certificate.
struct TlsHalfCloseServer {
    vrt::test::TempDir dir;
    std::unique_ptr<vrt::test::BackgroundProcess> process;
    unsigned short port = 0;

    explicit TlsHalfCloseServer(bool http)
    {
        const int made = vrt::test::runOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                                "-nodes", "-keyout", dir.file("key.pem"), "-out", dir.file("cert.pem"),
                                                "-subj", "/CN=localhost", "-days", "2"})
                             .status;
        EXPECT_EQ(made, 0);
        vrt::test::writeFile(dir.file("server.py"),
                             vrt::test::Bytes(kHalfCloseServer, kHalfCloseServer + sizeof kHalfCloseServer - 1));
        std::vector<std::string> command{"python3", "-u", dir.file("server.py"), dir.file("cert.pem"),
                                         dir.file("key.pem")};
        if (http)
            command.push_back("http");
        process = std::make_unique<vrt::test::BackgroundProcess>(command, dir.file("server.log"));
        port = static_cast<unsigned short>(std::atoi(vrt::test::waitForLineAfter(*process, "port ").c_str()));
        if (port == 0)
            ADD_FAILURE() << process->output();
    }

    static std::string tail()
    {
        std::string out;
        for (int i = 0; i < 1000; ++i)
            for (int b = 0; b < 256; ++b)
                out.push_back(static_cast<char>(b));
        return out;
    }
};

// A TLS client stream to the half-close server, handshake done.
std::unique_ptr<coro::TlsSocket> tlsTo(unsigned short port)
{
    TcpStream tcp = connectTo(port);
    auto upstream = std::make_unique<coro::TlsSocket>(std::move(tcp.socket()),
                                                      coro::ssl::context(boost::asio::ssl::context::tls_client));
    upstream->handshake();
    return upstream;
}

// The application writes `request` and half-closes; `relay(local, upstream)`
// runs between it and a TLS stream to the half-close server. The answer
// comes back whole, the server's close-notify ends the session, and the
// server saw the client's close-notify after `forwarded` bytes.
template <class Relay>
void halfCloseThroughTls(bool http, const std::string &request, const std::string &forwarded,
                         const std::string &answer, Relay relay)
{
    TlsHalfCloseServer server(http);
    ASSERT_NE(server.port, 0);
    runMain([&] {
        Acceptor acceptor(AnyLoopbackPort);
        Wire app = connectWire(acceptor);
        const std::unique_ptr<coro::TlsSocket> upstream = tlsTo(server.port);
        Watchdog watchdog({&app.near});
        Ends ends;
        CoroPool pool;
        startSession(pool, ends, [&] { relay(app.far, *upstream); });
        writeText(app.near, request);
        shutdownSend(app.near);
        EXPECT_EQ(readExactly(app.near, answer.size()), answer);
        ASSERT_TRUE(waitUntil([&] { return ends.total() > 0; }));
        pool.waitAll();
        EXPECT_EQ(ends.returned, 1);
        EXPECT_EQ(ends.failure, "");
        // The session's end closes the application's side.
        app.far.close();
        EXPECT_TRUE(closedByPeer(app.near));
    });
    EXPECT_TRUE(server.process->waitForOutput("close-notify after " + std::to_string(forwarded.size()) + " bytes"))
        << server.process->output();
}

TEST(RelayLoops, HalfCloseTowardsATlsServerIsACloseNotifyAndTheAnswerStillComes)
{
    halfCloseThroughTls(false, "hello", "hello", "got hello\n" + TlsHalfCloseServer::tail(),
                        [](TcpStream &local, coro::TlsSocket &upstream) {
                            engine::TcpLoop(local, upstream, engine::kTunnelBufferSize);
                        });
}

// An HTTP/1.0 client sends its request and ends its sending side; the
// request goes on in origin form, the end goes on as the TLS close-notify,
// and the answer the origin then writes (its body ends with the connection)
// reaches the client whole.
TEST(RelayLoops, HttpOneZeroHalfCloseThroughTlsStillBringsTheWholeAnswer)
{
    const std::string forwarded = "GET /a.txt HTTP/1.0\r\nHost: localhost\r\n\r\n";
    halfCloseThroughTls(true, "GET http://localhost/a.txt HTTP/1.0\r\nHost: localhost\r\n\r\n", forwarded,
                        "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\ngot " + forwarded + "\n" +
                            TlsHalfCloseServer::tail(),
                        [](TcpStream &local, coro::TlsSocket &upstream) {
                            engine::HttpLoop(local, upstream, http::Bytes());
                        });
}

// One HttpLoop between the test's application and server sockets.
struct HttpRelay {
    Acceptor acceptor{AnyLoopbackPort};
    Wire app = connectWire(acceptor);
    Wire up = connectWire(acceptor);
    Recording upstream{up.near, {}};
    Ends ends;
    CoroPool pool;
    Watchdog watchdog{{&app.near, &up.far}};

    TcpStream &application() { return app.near; }
    TcpStream &server() { return up.far; }

    void start(const std::string &initial = "")
    {
        startSession(pool, ends, [this, initial] {
            engine::HttpLoop(app.far, upstream, http::Bytes(initial.begin(), initial.end()));
        });
    }
    // The session's end: both sides closed.
    void finish()
    {
        EXPECT_TRUE(waitUntil([&] { return ends.total() > 0; }));
        pool.waitAll();
        app.far.close();
        up.near.close();
    }
};

TEST(HttpLoop, AbsoluteTargetGoesInOriginFormAndAnswersComeBack)
{
    runMain([] {
        HttpRelay relay;
        relay.start("GET http://host:8080/x?y HTTP/1.1\r\n");
        const std::string headers = "Host: host:8080\r\nAccept: */*\r\nX-Url: http://host:8080/z\r\n\r\n";
        const std::string second = "GET / HTTP/1.1\r\nHost: host\r\n\r\n";
        writeText(relay.application(), headers + second);
        const std::string first = "GET /x?y HTTP/1.1\r\n" + headers;
        EXPECT_EQ(readExactly(relay.server(), first.size() + second.size()), first + second);
        // Each head in one write, the absolute one without its scheme and
        // authority: the second of two small writes would wait for the
        // server's delayed acknowledgement of the first.
        EXPECT_EQ(relay.upstream.writes, (std::vector<std::size_t>{first.size(), second.size()}));

        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 204 No Content\r\n\r\n";
        writeText(relay.server(), answer);
        EXPECT_EQ(readExactly(relay.application(), answer.size()), answer);
        // The upstream closes after its answers: the session ends normally.
        relay.server().close();
        relay.finish();
        EXPECT_EQ(relay.ends.returned, 1);
        EXPECT_EQ(relay.ends.total(), 1);
        EXPECT_TRUE(closedByPeer(relay.application()));
    });
}

TEST(HttpLoop, BodyByLengthGoesInPiecesOfTheBodyBuffer)
{
    runMain([] {
        HttpRelay relay;
        relay.start();
        const std::string head = "POST /upload HTTP/1.1\r\nHost: h\r\nContent-Length: 600000\r\n\r\n";
        const std::string body = pattern(600000, 3);
        CoroPool writer;
        writer.exec([&] {
            writeText(relay.application(), head + body.substr(0, 1000));
            // The rest only once the first part went on: what arrived by
            // then is one write, however slow the machine.
            EXPECT_TRUE(waitUntil([&] { return !relay.upstream.writes.empty(); }));
            writeText(relay.application(), body.substr(1000));
        });
        EXPECT_EQ(readExactly(relay.server(), head.size() + body.size()), head + body);
        writer.waitAll();
        EXPECT_EQ(relay.upstream.writes, (std::vector<std::size_t>{head.size() + 1000, 262144, 262144, 74712}));
        // The next request on the same connection is read as one.
        writeText(relay.application(), "GET http://h/next HTTP/1.1\r\n\r\n");
        const std::string next = "GET /next HTTP/1.1\r\n\r\n";
        EXPECT_EQ(readExactly(relay.server(), next.size()), next);
        relay.application().close();
        relay.finish();
        EXPECT_EQ(relay.ends.cancelled, 1);
    });
}

TEST(HttpLoop, ChunkedBodyIsRelayedWholeAndTheNextRequestFollows)
{
    runMain([] {
        HttpRelay relay;
        relay.start();
        const std::string head = "POST http://h/c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
        // A chunk whose data looks like a request must stay data.
        const std::string chunks = "1f\r\nGET /not-a-request HTTP/1.1\r\n\r\n\r\n3;ext=1\r\nabc\r\n"
                                   "4000\r\n" + pattern(0x4000, 4) + "\r\n0\r\nTrailer: t\r\n\r\n";
        const std::string next = "GET http://h/after HTTP/1.1\r\n\r\n";
        writeText(relay.application(), head + chunks.substr(0, 10));
        sleepFor(std::chrono::milliseconds(20));
        writeText(relay.application(), chunks.substr(10) + next);
        const std::string expected = "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks +
                                     "GET /after HTTP/1.1\r\n\r\n";
        EXPECT_EQ(readExactly(relay.server(), expected.size()), expected);
        relay.application().close();
        relay.finish();
        EXPECT_EQ(relay.ends.cancelled, 1);
    });
}

TEST(HttpLoop, PinnedConnectionSendsNoRequestForAnotherOrigin)
{
    // An explicit-proxy connection opened for 127.0.0.1:8080 carries, on
    // reuse, a request for another host (or port): it must not reach this
    // origin. The answer in flight still comes back, then the connection
    // ends and the application asks again on a new one.
    const char *const others[] = {"http://res.test/secret?session=1", "http://127.0.0.1:8081/b"};
    for (const char *other : others) {
        SCOPED_TRACE(other);
        runMain([&] {
            Acceptor acceptor(AnyLoopbackPort);
            Wire app = connectWire(acceptor);
            Wire up = connectWire(acceptor);
            Watchdog watchdog({&app.near, &up.far});
            const engine::RequestOrigin origin{"127.0.0.1", 8080};
            Ends ends;
            CoroPool pool;
            startSession(pool, ends, [&] { engine::HttpLoop(app.far, up.near, http::Bytes(), &origin); });
            const std::string first = "GET http://127.0.0.1:8080/a.txt HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n";
            const std::string same = "GET http://127.0.0.1:8080/c HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n";
            writeText(app.near, first + same + "GET " + other + " HTTP/1.1\r\nCookie: s=1\r\n\r\n");
            const std::string forwarded = "GET /a.txt HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n"
                                          "GET /c HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n";
            EXPECT_EQ(readExactly(up.far, forwarded.size()), forwarded);
            // Nothing more: the server sees the end of the requests.
            EXPECT_TRUE(closedByPeer(up.far));
            const std::string answers = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nA"
                                        "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nC";
            writeText(up.far, answers);
            up.far.close();
            EXPECT_EQ(readExactly(app.near, answers.size()), answers);
            ASSERT_TRUE(waitUntil([&] { return ends.total() > 0; }));
            pool.waitAll();
            EXPECT_EQ(ends.failure, "");
        });
    }
}

TEST(HttpLoop, StatusLineAsRequestIsAParserError)
{
    testing_log::CaptureScope logs;
    runMain([&] {
        HttpRelay relay;
        relay.start();
        writeText(relay.application(), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        relay.finish();
        EXPECT_EQ(relay.ends.cancelled, 1);
        EXPECT_TRUE(relay.upstream.writes.empty());
        EXPECT_TRUE(closedByPeer(relay.application()));
    });
    EXPECT_TRUE(logs.contains("Parser error"));
}

TEST(HttpLoop, MalformedRequestLetsTheAnswerInFlightFinishThenEnds)
{
    runMain([] {
        Acceptor acceptor(AnyLoopbackPort);
        Wire app = connectWire(acceptor);
        Wire up = connectWire(acceptor);
        Ends ends;
        CoroPool pool;
        Watchdog watchdog({&app.near, &up.far});
        startSession(pool, ends, [&] { engine::HttpLoop(app.far, up.near, http::Bytes()); });
        const std::string good = "GET /a HTTP/1.1\r\nHost: h\r\n\r\n";
        writeText(app.near, good + "\x01\x02 garbage\r\n\r\n");
        EXPECT_EQ(readExactly(up.far, good.size()), good);
        // The relay stopped sending: the server sees the end of the requests,
        // answers what it got and closes.
        EXPECT_TRUE(closedByPeer(up.far));
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc";
        writeText(up.far, answer);
        up.far.close();
        EXPECT_EQ(readExactly(app.near, answer.size()), answer);
        ASSERT_TRUE(waitUntil([&] { return ends.total() > 0; }));
        pool.waitAll();
        EXPECT_EQ(ends.returned, 1);
        EXPECT_EQ(ends.total(), 1);
    });
}

TEST(HttpLoop, RelayCountersLogEachNewMaximumOnce)
{
    testing_log::CaptureScope logs;
    runMain([&] {
        // Loops of an endpoint pair no other test uses, so the counts start at 0.
        struct Plain : Recording {
        };
        Acceptor acceptor(AnyLoopbackPort);
        std::vector<std::unique_ptr<Wire>> wires;
        std::vector<std::unique_ptr<Plain>> ups;
        Ends ends;
        CoroPool pool;
        const auto startOne = [&] {
            wires.push_back(std::make_unique<Wire>(connectWire(acceptor)));
            wires.push_back(std::make_unique<Wire>(connectWire(acceptor)));
            Wire &app = *wires[wires.size() - 2];
            ups.push_back(std::make_unique<Plain>(Plain{{wires.back()->near, {}}}));
            Plain &up = *ups.back();
            startSession(pool, ends, [&app, &up] { engine::HttpLoop(app.far, up, http::Bytes()); });
        };
        for (int i = 0; i < 3; ++i)
            startOne();
        for (std::size_t i = 0; i < wires.size(); i += 2)
            wires[i]->near.close();
        ASSERT_TRUE(waitUntil([&] { return ends.total() == 3; }));
        startOne();
        wires[wires.size() - 2]->near.close();
        ASSERT_TRUE(waitUntil([&] { return ends.total() == 4; }));
        pool.waitAll();
    });
    std::vector<std::string> maxima;
    for (const std::string &text : logs.texts())
        if (text.find("max session count") != std::string::npos)
            maxima.push_back(text.substr(text.rfind('\t') + 1));
    EXPECT_EQ(maxima, (std::vector<std::string>{"max session count 1", "max session count 2", "max session count 3"}));
}

using testing_ws::masked;

// HttpLoop between the test's application and python's WebSocket echo
// server; each case starts with the upgrade of its request target.
class WebsocketThroughHttpLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!server.missing.empty())
            GTEST_SKIP() << server.missing;
        ASSERT_NE(server.port, 0) << server.output;
    }

    // Sends the upgrade for `target` and gives the server's answer head.
    static std::string upgrade(TcpStream &app, const std::string &target)
    {
        writeText(app, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                       "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                       "Sec-WebSocket-Version: 13\r\n\r\n");
        return readUntil(app, "\r\n\r\n");
    }

    vrt::test::TempDir dir;
    testing_ws::EchoServer server{dir.file("server.log")};
};

TEST_F(WebsocketThroughHttpLoop, AFragmentedMessageGoesOnInOneWrite)
{
    runMain([&] {
        Acceptor acceptor(AnyLoopbackPort);
        Wire app = connectWire(acceptor);
        TcpStream upstreamSocket = connectTo(server.port);
        Recording upstream{upstreamSocket, {}};
        Ends ends;
        CoroPool pool;
        Watchdog watchdog({&app.near, &upstreamSocket});
        startSession(pool, ends, [&] { engine::HttpLoop(app.far, upstream, http::Bytes()); });

        const std::string answer = upgrade(app.near, "http://127.0.0.1:" + std::to_string(server.port) + "/echo");
        EXPECT_EQ(answer.rfind("HTTP/1.1 101", 0), 0u) << answer;
        EXPECT_NE(answer.find("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos);
        const std::size_t headWrites = upstream.writes.size();

        const std::string first = masked(0x01, "Hel");
        const std::string last = masked(0x80, "lo");
        writeText(app.near, first);
        sleepFor(std::chrono::milliseconds(30));
        EXPECT_EQ(upstream.writes.size(), headWrites);
        writeText(app.near, last);
        EXPECT_EQ(readExactly(app.near, 7), std::string("\x81\x05Hello"));
        EXPECT_EQ(upstream.writes.size(), headWrites + 1);
        EXPECT_EQ(upstream.writes.back(), first.size() + last.size());

        app.near.close();
        ASSERT_TRUE(waitUntil([&] { return ends.total() > 0; }));
        pool.waitAll();
        EXPECT_EQ(ends.cancelled, 1);
    });
}

TEST_F(WebsocketThroughHttpLoop, ControlFramesGoOnAtOnceAlsoAmidAnOpenMessage)
{
    runMain([&] {
        Acceptor acceptor(AnyLoopbackPort);
        Wire app = connectWire(acceptor);
        TcpStream upstreamSocket = connectTo(server.port);
        Ends ends;
        CoroPool pool;
        Watchdog watchdog({&app.near, &upstreamSocket});
        startSession(pool, ends, [&] { engine::HttpLoop(app.far, upstreamSocket, http::Bytes()); });

        const std::string answer = upgrade(app.near, "/echo");
        ASSERT_EQ(answer.rfind("HTTP/1.1 101", 0), 0u) << answer;

        // A ping alone, then one in the same segment behind the first
        // fragment of a message: each is answered while the message is open.
        writeText(app.near, masked(0x89, "p1"));
        EXPECT_EQ(readExactly(app.near, 4), std::string("\x8a\x02p1"));
        writeText(app.near, masked(0x01, "Hel") + masked(0x89, "p2"));
        EXPECT_EQ(readExactly(app.near, 4), std::string("\x8a\x02p2"));
        // A pong the server did not ask for is not answered; the message
        // then ends and comes back whole.
        writeText(app.near, masked(0x8a, "u") + masked(0x80, "lo"));
        EXPECT_EQ(readExactly(app.near, 7), std::string("\x81\x05Hello"));
        // The close handshake completes: the server answers and closes.
        writeText(app.near, masked(0x88, std::string("\x03\xe8", 2)));
        EXPECT_EQ(readExactly(app.near, 4), std::string("\x88\x02\x03\xe8", 4));

        ASSERT_TRUE(waitUntil([&] { return ends.total() > 0; }));
        pool.waitAll();
    });
}

// A message held over many reads grows its buffer with the bytes held
// before it intact: the bytes read with the upgrade head, a first fragment
// of 40000 bytes, a ping amid the message (which goes on at once) and a
// final fragment of 70000 bytes, in the loop's reads of 8192 bytes.
TEST(WebsocketLoop, LongMessageHeldOverManyReadsGoesOnWhole)
{
    const auto frame = [](unsigned char first, const std::string &payload) {
        std::string out(1, static_cast<char>(first));
        if (payload.size() < 126) {
            out += static_cast<char>(payload.size());
        } else if (payload.size() < 65536) {
            out += '\x7e';
            for (const int shift : {8, 0})
                out += static_cast<char>((payload.size() >> shift) & 0xff);
        } else {
            out += '\x7f';
            for (int shift = 56; shift >= 0; shift -= 8)
                out += static_cast<char>((payload.size() >> shift) & 0xff);
        }
        return out + payload;
    };
    std::string first(40000, '\0'), last(70000, '\0');
    for (std::size_t i = 0; i < first.size(); ++i)
        first[i] = static_cast<char>(i * 7);
    for (std::size_t i = 0; i < last.size(); ++i)
        last[i] = static_cast<char>(i * 13 + 5);
    const std::string fragment = frame(0x02, first);
    const std::string ping = frame(0x89, "p1");
    const std::string final = frame(0x80, last);
    const std::string bytes = fragment + ping + final;

    struct Upstream {
        std::vector<std::string> writes;
        void write(const void *data, std::size_t size) { writes.emplace_back(static_cast<const char *>(data), size); }
    } upstream;
    testing_http::PieceStream local({bytes.substr(100)});
    EXPECT_THROW(engine::WebsocketLoop(local, upstream, http::Bytes(bytes.begin(), bytes.begin() + 100)),
                 testing_http::EndOfStream);
    ASSERT_EQ(upstream.writes.size(), 2u);
    EXPECT_EQ(upstream.writes[0], ping);
    EXPECT_TRUE(upstream.writes[1] == fragment + final) << "the held message came out changed";
}

TEST(HttpLoop, WebsocketFrameErrorEndsTheSession)
{
    struct Case {
        const char *name;
        std::string frame;
        const char *logged; // nullptr: nothing at error level
    };
    const Case cases[] = {
        {"RSV1", masked(0xc1, "x"), "Websocket parser error: -1"},
        {"first continuation", masked(0x80, "x"), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testing_log::CaptureScope logs;
        runMain([&] {
            HttpRelay relay;
            relay.start();
            const std::string upgrade = "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
            // A good message goes on; of a segment with a bad frame nothing
            // does, not even the good message before it.
            const std::string good = masked(0x82, "ok");
            writeText(relay.application(), upgrade + good);
            EXPECT_EQ(readExactly(relay.server(), upgrade.size() + good.size()), upgrade + good);
            writeText(relay.application(), good + c.frame);
            relay.finish();
            EXPECT_EQ(relay.ends.cancelled, 1);
            EXPECT_TRUE(closedByPeer(relay.server()));
        });
        EXPECT_EQ(logs.has(3, "Websocket parser error"), c.logged != nullptr);
        if (c.logged) {
            EXPECT_TRUE(logs.contains(c.logged));
        }
    }
}

TEST(HttpLoopWithProxy, RequestGoesThroughTinyproxy)
{
    const std::string missing = vrt::test::tinyproxyMissing();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    auto proxyServer = vrt::test::startTinyproxy();
    ASSERT_TRUE(proxyServer);
    runMain([&] {
        Acceptor acceptor(AnyLoopbackPort);
        const unsigned short origin = portOf(acceptor);
        Wire app = connectWire(acceptor);
        proxy::ProxyConfig config;
        config.enabled = true;
        config.options.set_host("127.0.0.1");
        config.options.set_port(static_cast<std::uint16_t>(proxyServer->port()));
        http::TcpClient client(config);
        client.connectDirectOrViaProxy("127.0.0.1", origin);
        Ends ends;
        CoroPool pool;
        Watchdog watchdog({&app.near});
        startSession(pool, ends, [&] { engine::HttpLoopWithProxy(app.far, client, http::Bytes(), config); });

        const std::string target = "http://127.0.0.1:" + std::to_string(origin) + "/via?proxy=1";
        writeText(app.near, "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(origin) +
                                "\r\nContent-Length: 5\r\nX-Test: 1\r\n\r\nhello");
        TcpStream originSide(acceptor.accept());
        std::string request = readUntil(originSide, "\r\n\r\n");
        if (request.size() < request.find("\r\n\r\n") + 4 + 5)
            request += readExactly(originSide, request.find("\r\n\r\n") + 4 + 5 - request.size());
        EXPECT_EQ(request.rfind("POST /via?proxy=1 HTTP/1.1\r\n", 0), 0u) << request;
        EXPECT_NE(request.find("X-Test: 1\r\n"), std::string::npos) << request;
        EXPECT_EQ(request.substr(request.size() - 5), "hello");
        writeText(originSide, "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nfromup");
        originSide.close();
        const std::string answer = readUntil(app.near, "fromup");
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;

        app.near.close();
        ASSERT_TRUE(waitUntil([&] { return ends.total() > 0; }));
        pool.waitAll();
        EXPECT_EQ(ends.cancelled, 1);
        EXPECT_EQ(ends.failure, "");
    });
}

// The test plays the upstream proxy: every request head must come in
// absolute form with its whole body behind it, whether the body came in the
// head's segment, partly after it, in chunks, or among the bytes the session
// had read before the loop started.
TEST(HttpLoopWithProxy, BodyThatCameWithTheHeadIsForwarded)
{
    const std::string body = pattern(3000, 9);
    const std::string lengthHead = "POST http://origin.test:8080/form HTTP/1.1\r\nHost: origin.test:8080\r\n"
                                   "Content-Length: 3000\r\n\r\n";
    const std::string chunked = "b\r\nhello world\r\n0\r\n\r\n";
    const std::string chunkedHead = "POST http://origin.test:8080/form HTTP/1.1\r\nHost: origin.test:8080\r\n"
                                    "Transfer-Encoding: chunked\r\n\r\n";
    struct Case {
        const char *what;
        std::string initial;        // read before the loop started
        std::vector<std::string> writes; // by the application afterwards
        std::string body;            // what must follow the head upstream
    };
    const Case cases[] = {
        {"whole body in the head's segment", "", {lengthHead + body}, body},
        {"part of the body with the head", "", {lengthHead + body.substr(0, 100), body.substr(100)}, body},
        {"chunked body in the head's segment", "", {chunkedHead + chunked}, chunked},
        {"head and body read before the loop", lengthHead + body, {}, body},
        {"head and part of the body read before", lengthHead + body.substr(0, 7), {body.substr(7)}, body},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        runMain([&] {
            Acceptor proxyAcceptor(AnyLoopbackPort);
            Acceptor appAcceptor(AnyLoopbackPort);
            Wire app = connectWire(appAcceptor);
            proxy::ProxyConfig config;
            config.enabled = true;
            config.options.set_host("127.0.0.1");
            config.options.set_port(portOf(proxyAcceptor));
            http::TcpClient client(config);
            client.connectDirectOrViaProxy("origin.test", 8080);
            TcpStream proxySide(proxyAcceptor.accept());
            Ends ends;
            CoroPool pool;
            startSession(pool, ends, [&] {
                engine::HttpLoopWithProxy(app.far, client, http::Bytes(c.initial.begin(), c.initial.end()), config);
            });
            for (const std::string &piece : c.writes) {
                writeText(app.near, piece);
                sleepFor(std::chrono::milliseconds(10));
            }
            // Read with a deadline: a lost body would leave the read waiting.
            std::string received;
            CoroPool reader;
            reader.exec([&] {
                try {
                    for (;;)
                        received += readSome(proxySide);
                } catch (const std::system_error &) {
                }
            });
            const auto headEnd = [&] { return received.find("\r\n\r\n"); };
            EXPECT_TRUE(waitUntil(
                [&] { return headEnd() != std::string::npos && received.size() >= headEnd() + 4 + c.body.size(); },
                std::chrono::seconds(5)))
                << received.size() << " bytes reached the proxy";
            EXPECT_EQ(received.rfind("POST http://origin.test:8080/form HTTP/1.1\r\n", 0), 0u) << received.substr(0, 200);
            ASSERT_NE(headEnd(), std::string::npos);
            EXPECT_TRUE(received.substr(headEnd() + 4) == c.body) << "the body came through changed";

            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            writeText(proxySide, answer);
            proxySide.close();
            EXPECT_EQ(readUntil(app.near, "\r\n\r\nok"), answer);
            app.near.close();
            EXPECT_TRUE(waitUntil([&] { return ends.total() > 0; }));
            pool.waitAll();
            reader.waitAll();
            EXPECT_EQ(ends.failure, "");
        });
    }
}

// One HttpLoopWithProxy between the test's application and a scripted
// proxy, over a client connected to the proxy as the session connects it.
struct ProxyRelay {
    explicit ProxyRelay(CoroPool &servers, proxytest::ScriptedProxy::Script script, int authType = proxy::AuthAuto)
        : proxyServer(servers, std::move(script)), config(proxytest::proxyConfig(proxyServer.port, authType)),
          client(config)
    {
        client.connectDirectOrViaProxy("origin.test", 8080);
        startSession(pool, ends, [this] { engine::HttpLoopWithProxy(app.far, client, http::Bytes(), config); });
    }
    TcpStream &application() { return app.near; }

    proxytest::ScriptedProxy proxyServer;
    proxy::ProxyConfig config;
    http::TcpClient client;
    Acceptor acceptor{AnyLoopbackPort};
    Wire app = connectWire(acceptor);
    Ends ends;
    CoroPool pool;
    Watchdog watchdog{{&app.near}};
};

TEST(HttpLoopWithProxy, KeepAliveProxyServesEachRequestOnTheSameConnection)
{
    // Each answer ends by its framing, not by the proxy closing: by length,
    // by chunks, and a HEAD answer that announces a length it never sends.
    struct Exchange {
        std::string request;
        std::string answer;
    };
    const Exchange exchanges[] = {
        {"GET http://origin.test:8080/1 HTTP/1.1\r\nHost: origin.test:8080\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none"},
        {"HEAD http://origin.test:8080/2 HTTP/1.1\r\nHost: origin.test:8080\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"},
        {"GET http://origin.test:8080/3 HTTP/1.1\r\nHost: origin.test:8080\r\n\r\n",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\ntwo\r\n5\r\nthree\r\n0\r\n\r\n"},
        {"POST http://origin.test:8080/4 HTTP/1.1\r\nHost: origin.test:8080\r\nContent-Length: 4\r\n\r\nbody",
         "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n"},
    };
    runMain([&] {
        CoroPool servers;
        ProxyRelay relay(servers, [&](const proxytest::ScriptedProxy::Request &, std::size_t index) {
            return exchanges[index].answer;
        });
        for (const Exchange &e : exchanges) {
            writeText(relay.application(), e.request);
            EXPECT_EQ(readExactly(relay.application(), e.answer.size()), e.answer);
        }
        EXPECT_EQ(relay.proxyServer.connections, 1);
        ASSERT_EQ(relay.proxyServer.requests.size(), 4u);
        EXPECT_EQ(relay.proxyServer.requests[3].body, "body");
        relay.application().close();
        ASSERT_TRUE(waitUntil([&] { return relay.ends.total() > 0; }));
        relay.pool.waitAll();
        relay.client.close();
        servers.cancelAll();
        servers.waitAll();
    });
}

TEST(HttpLoopWithProxy, RequestAskedAgainWithCredentialsCarriesItsWholeBody)
{
    // The body follows its head in a later segment, so that the first
    // attempt takes it from the application. Up to the bound it goes again
    // whole behind the credentials; past it the application gets the 407.
    struct Case {
        std::size_t size;
        int status;
    };
    const Case cases[] = {{20000, 200}, {engine::kMaxReplayedBody + 1, 407}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        vrt::test::setProxyCredentials(false, proxytest::guiAnswer("alice", "pw"));
        proxytest::forgetCachedCredentials("127.0.0.1");
        const std::string body = pattern(c.size, 11);
        runMain([&] {
            CoroPool servers;
            ProxyRelay relay(servers, [](const proxytest::ScriptedProxy::Request &r, std::size_t) {
                if (proxytest::headerOf(r.head, "Proxy-Authorization").empty())
                    return std::string("HTTP/1.1 407 Proxy Authentication Required\r\n"
                                       "Proxy-Authenticate: Basic realm=x\r\nContent-Length: 4\r\n\r\nauth");
                return std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
            });
            writeText(relay.application(), "POST http://origin.test:8080/up HTTP/1.1\r\nHost: origin.test:8080\r\n"
                                           "Content-Length: " +
                                               std::to_string(c.size) + "\r\n\r\n" + body.substr(0, 100));
            sleepFor(std::chrono::milliseconds(20));
            writeText(relay.application(), body.substr(100));
            const std::string answer = readUntil(relay.application(), c.status == 200 ? "\r\n\r\nok" : "auth");
            EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status));
            const auto &requests = relay.proxyServer.requests;
            ASSERT_EQ(requests.size(), c.status == 200 ? 2u : 1u);
            for (const auto &request : requests)
                EXPECT_TRUE(request.body == body) << request.body.size() << " body bytes reached the proxy";
            if (c.status == 200) {
                EXPECT_EQ(proxytest::headerOf(requests[1].head, "Proxy-Authorization"), "Basic YWxpY2U6cHc=");
            }
            relay.application().close();
            ASSERT_TRUE(waitUntil([&] { return relay.ends.total() > 0; }));
            relay.pool.waitAll();
            relay.client.close();
            servers.cancelAll();
            servers.waitAll();
        });
    }
    vrt::test::setProxyCredentials(false, "");
    proxytest::forgetCachedCredentials("127.0.0.1");
}

} // namespace

} // namespace relay_loops_test
