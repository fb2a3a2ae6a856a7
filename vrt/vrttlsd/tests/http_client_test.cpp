// The HTTP clients over loopback: GET refusals, downloads from python's
// http.server (200, 404, an existing target, a full file system) and from a
// listener that stalls after the head (the time limit in milliseconds).
#include "HttpClient/HttpClient.h"

#include "Coro/Acceptor.h"
#include "Coro/CoroPool.h"
#include "net_util.h"
#include "proxies.h"
#include "run_main.h"
#include "test_util.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

namespace http_client_test {

namespace {

using vrt::test::errorOf;

using boost::asio::ip::tcp;
using testing_coro::runMain;
using vrt::test::TempDir;

// False whenever stat fails, for whatever reason, not only when the file is absent.
bool exists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// python3 -m http.server over a folder of its own, on a port of 127.0.0.1
// the system picks.
using vrt::test::FileServer;

// Serves `bytes` as `name`.
void put(const FileServer &server, const std::string &name, const vrt::test::Bytes &bytes)
{
    vrt::test::writeFile(server.files.file(name), bytes);
}

// Builds an HttpClient that owns both layers and is not connected yet. A test then either calls
// connect() itself or uses downloadOneFile(), which needs no open connection.
std::unique_ptr<http::HttpClient> makeClient(std::chrono::milliseconds timeout = http::kDefaultDownloadTimeout)
{
    auto tcp = std::make_unique<http::TcpClient>(proxy::ProxyConfig());
    // The basic client refers to *tcp, so tcp has to be built first. Moving the two pointers below
    // passes on ownership but leaves the objects where they are, so the reference stays valid.
    auto basic = std::make_unique<http::HttpBasicClient<http::TcpClient>>(*tcp, 3, timeout, true);
    return std::make_unique<http::HttpClient>(std::move(tcp), std::move(basic));
}

TEST(HttpClient, RefusalsBeforeAnyByte)
{
    runMain([] {
        auto client = makeClient();
        // get() and downloadFile() work over a connection that is already open, so without one
        // they refuse at once.
        EXPECT_EQ(errorOf([&] { client->get("http://127.0.0.1/"); }), "Connection is not established");
        EXPECT_EQ(errorOf([&] { client->downloadFile("127.0.0.1/x", "/nonexistent/x"); }),
                  "Connection is not established");
        EXPECT_EQ(errorOf([&] { client->downloadOneFile("https://127.0.0.1/x", "/nonexistent/x"); }),
                  "Protocol HTTPS is unsupported");
        EXPECT_EQ(errorOf([&] { client->downloadOneFile("http:///x", "/nonexistent/x"); }),
                  "URL is not valid: http:///x");

        // Port 0 lets the system pick a free port, which the next line reads back from the
        // listening socket.
        coro::Acceptor acceptor({boost::asio::ip::address_v4::loopback(), 0});
        client->connect("127.0.0.1", acceptor.native().local_endpoint().port());
        // Accepting after connect() works in one coroutine because the kernel completes a loopback
        // connection while it waits in the listen queue.
        coro::TcpStream server(acceptor.accept());
        EXPECT_EQ(errorOf([&] { client->get("https://127.0.0.1/"); }), "Protocol HTTPS is unsupported");
        EXPECT_EQ(errorOf([&] { client->get("http:///path"); }), "Incorrect url");
        // Nothing reached the server: the next bytes are the scheme-less GET.
        client->addHeader("tls-server-check-update-header", "1");
        coro::CoroPool pool;
        std::string request;
        // The server side runs in a child because get() does not return until its answer has come.
        pool.exec([&] {
            char bytes[1024];
            // The head may arrive in several pieces, so reading goes on until its closing blank
            // line.
            while (request.find("\r\n\r\n") == std::string::npos)
                request.append(bytes, server.readSome(bytes, sizeof bytes));
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
            server.write(answer.data(), answer.size());
        });
        const http::Message answer = client->get("127.0.0.1/websrv/resources/?x=1");
        pool.waitAll();
        // The whole request is compared, so header order counts as well: the added header follows
        // the client's own. Host is taken from the URL, which names no port here.
        EXPECT_EQ(request, "GET /websrv/resources/?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n"
                           "tls-server-check-update-header: 1\r\n\r\n");
        EXPECT_EQ(answer.body.toString(), "hello");
        client->disconnect();
        // Disconnecting a second time must be harmless.
        client->disconnect();
    });
}

TEST(HttpClient, ChunkedAnswerComesWhole)
{
    // Chunks of several reads each, the framing between them in reads of
    // their own: the body is every chunk's data in order.
    const vrt::test::Bytes content = vrt::test::randomBytes(3 * 20000 + 11, 76);
    runMain([&] {
        auto client = makeClient();
        coro::Acceptor acceptor({boost::asio::ip::address_v4::loopback(), 0});
        client->connect("127.0.0.1", acceptor.native().local_endpoint().port());
        coro::TcpStream server(acceptor.accept());
        coro::CoroPool pool;
        pool.exec([&] {
            char bytes[1024];
            std::string request;
            while (request.find("\r\n\r\n") == std::string::npos)
                request.append(bytes, server.readSome(bytes, sizeof bytes));
            const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
            server.write(head.data(), head.size());
            // The 60011 bytes go out as three chunks of 20000, announced as 4e20, and a last one
            // of 11, announced as b.
            for (std::size_t at = 0; at < content.size(); at += 20000) {
                const std::size_t n = std::min<std::size_t>(20000, content.size() - at);
                char size[32];
                const int length = std::snprintf(size, sizeof size, "%zx\r\n", n);
                server.write(size, static_cast<std::size_t>(length));
                server.write(content.data() + at, n);
                server.write("\r\n", 2);
            }
            // A chunk of size zero ends the body. The connection stays open, so this is the only
            // sign of the end the client gets.
            server.write("0\r\n\r\n", 5);
        });
        const http::Message answer = client->get("http://127.0.0.1/config.json");
        pool.waitAll();
        EXPECT_EQ(answer.statusCode, 200);
        // Compared inside EXPECT_TRUE, so a mismatch does not print 60011 random bytes.
        EXPECT_TRUE(answer.body.toString() == std::string(content.begin(), content.end()));
        EXPECT_EQ(answer.body.size(), content.size());
        client->disconnect();
    });
}

TEST(HttpClient, DownloadsFromHttpServer)
{
    FileServer server;
    ASSERT_TRUE(server.ready()) << server.process->output();
    const vrt::test::Bytes content = vrt::test::randomBytes(300 * 1024 + 7, 56);
    put(server, "update.bin", content);
    const std::string existing = server.files.file("existing.bin");
    put(server, "existing.bin", {'o', 'l', 'd'});
    TempDir out;
    runMain([&] {
        auto client = makeClient();
        // The URL's own port, and the file is the body byte for byte.
        client->downloadOneFile(server.url("update.bin").substr(7), out.file("a"));
        EXPECT_EQ(vrt::test::readFile(out.file("a")), content);
        struct stat st;
        ASSERT_EQ(::stat(out.file("a").c_str(), &st), 0);
        // The mask drops the file type bits. The download must be readable and writable by its
        // owner only.
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        // 404: the text of the answer, and no file left behind.
        EXPECT_EQ(errorOf([&] { client->downloadOneFile(server.url("missing.bin"), out.file("b")); }),
                  "Server returned status code: 404, status message: \"File not found\"");
        // The refusal has to leave the target name free.
        EXPECT_FALSE(exists(out.file("b")));

        // A target that exists is neither written nor removed, and nothing
        // is asked of the server.
        EXPECT_NE(errorOf([&] { client->downloadOneFile(server.url("update.bin"), existing); }), "no exception");
        EXPECT_EQ(vrt::test::readFile(existing), (vrt::test::Bytes{'o', 'l', 'd'}));

        // Over a connection already open.
        client->connect("127.0.0.1", static_cast<std::uint16_t>(server.port));
        client->downloadFile(server.url("update.bin"), out.file("c"));
        EXPECT_EQ(vrt::test::readFile(out.file("c")), content);
        client->disconnect();
    });
    EXPECT_EQ(server.process->output().find("GET /existing.bin"), std::string::npos);
}

TEST(HttpClient, WriteFailureRemovesTheFile)
{
    // The test mounts a file system of its own, which needs privileges; without them it is
    // skipped, not failed.
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root for a small private tmpfs";
    FileServer server;
    ASSERT_TRUE(server.ready()) << server.process->output();
    // 512 KiB is eight times what the 64 KiB file system can hold, so the write fails part way
    // through the body.
    put(server, "big.bin", vrt::test::randomBytes(512 * 1024, 7));
    TempDir out;
    const int status = vrt::test::runIsolated(
        {},
        [&] {
            // Mounted over the output folder inside the isolated run, so the downloaded file lands
            // on the small file system.
            ASSERT_EQ(::mount("tmpfs", out.path().c_str(), "tmpfs", 0, "size=64k"), 0);
            runMain([&] {
                auto client = makeClient();
                EXPECT_EQ(errorOf([&] { client->downloadOneFile(server.url("big.bin"), out.file("big")); }),
                          "Cannot write to file: No space left on device");
                // The part written before the failure must be gone too.
                EXPECT_FALSE(exists(out.file("big")));
            });
        },
        01777, false);
    EXPECT_EQ(status, 0);
}

TEST(HttpClient, DownloadTimeLimit)
{
    TempDir out;
    runMain([&] {
        coro::CoroPool pool;
        // Set by the child and read by connect() below without any wait in between, so exec() has
        // to run the child up to its first blocking call before it returns.
        unsigned short port = 0;
        bool stalled = false;
        // Sends the head and a part of the body, then nothing.
        pool.exec([&] {
            coro::Acceptor acceptor({boost::asio::ip::address_v4::loopback(), 0});
            port = acceptor.native().local_endpoint().port();
            acceptor.run([&](tcp::socket socket) {
                coro::TcpStream stream(std::move(socket));
                char bytes[1024];
                stream.readSome(bytes, sizeof bytes);
                // Announces 1000 bytes and sends 10, so the client is left waiting for the other
                // 990.
                const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789";
                stream.write(head.data(), head.size());
                stalled = true;
                // Holds the connection open: closing it would end the body early, and the client
                // would meet the end of the stream instead of its time limit.
                testing_net::sleepFor(std::chrono::seconds(30));
            });
        });
        auto tcp = std::make_unique<http::TcpClient>(proxy::ProxyConfig());
        tcp->connect("127.0.0.1", port);
        // Built directly on the TcpClient, without the HttpClient around it, with a limit of 50
        // ms.
        http::HttpBasicClient<http::TcpClient> client(*tcp, 3, std::chrono::milliseconds(50), true);
        const auto start = std::chrono::steady_clock::now();
        try {
            client.downloadFile("127.0.0.1/stall", out.file("stall"));
            ADD_FAILURE() << "no time-out";
        } catch (const coro::TimeoutError &e) {
            EXPECT_STREQ(e.what(), "Timeout expired");
        }
        // Far above the 50 ms limit to allow for a slow machine, yet below the 30 seconds the
        // listener sleeps, so a client that merely waited for the server would fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        // Shows that the time ran out after the head and the first body bytes were sent, not while
        // connecting.
        EXPECT_TRUE(stalled);
        EXPECT_FALSE(exists(out.file("stall")));

        // A body that came whole with the head: nothing more is read, and the
        // time limit does not outlive the download.
        tcp->close();
        coro::CoroPool exact;
        exact.exec([&] {
            coro::Acceptor acceptor({boost::asio::ip::address_v4::loopback(), 0});
            // The same variable now holds the second listener's port, which the next connect()
            // uses.
            port = acceptor.native().local_endpoint().port();
            acceptor.run([&](tcp::socket socket) {
                coro::TcpStream stream(std::move(socket));
                char bytes[1024];
                stream.readSome(bytes, sizeof bytes);
                const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody";
                stream.write(answer.data(), answer.size());
                // The connection stays open after the whole body, so a client that tried one more
                // read would run into its time limit instead of finishing.
                testing_net::sleepFor(std::chrono::seconds(30));
            });
        });
        tcp->connect("127.0.0.1", port);
        // Raised from 50 ms, so that a slow machine does not fail a download that is expected to
        // succeed.
        client.setTimeout(std::chrono::milliseconds(2000));
        client.downloadFile("127.0.0.1/exact", out.file("exact"));
        EXPECT_EQ(vrt::test::readFile(out.file("exact")), (vrt::test::Bytes{'b', 'o', 'd', 'y'}));
        tcp->close();
        // The attempts at 0: nothing happens.
        client.setAttempts(0);
        // The connection is closed by now, yet with no attempts allowed the call neither throws
        // nor creates the file.
        client.downloadFile("127.0.0.1/none", out.file("none"));
        EXPECT_FALSE(exists(out.file("none")));
        // Both listeners may still be in their 30-second sleeps; cancelling ends these at once.
        // The children write to port and stalled by reference, so they are waited for before those
        // variables go.
        exact.cancelAll();
        exact.waitAll();
        pool.cancelAll();
        pool.waitAll();
    });
}

} // namespace

} // namespace http_client_test
