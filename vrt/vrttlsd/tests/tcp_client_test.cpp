// The outgoing TCP client over loopback: direct connections, refused ports
// with their attempts and log lines, keep-alive options read back from the
// socket, and the way through a proxy that records the CONNECT it gets.
#include "HttpClient/TcpClient.h"

#include "Coro/Acceptor.h"
#include "Coro/CoroPool.h"
#include "Coro/FileWatcher.h"
#include "Proxy/ProxyUtils.h"
#include "Utils/FileUtils.h"
#include "Utils/Resolver.h"
#include "log_capture.h"
#include "net_util.h"
#include "run_main.h"
#include "test_util.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/mount.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tcp_client_test {

namespace {

using boost::asio::ip::tcp;
using coro::Acceptor;
using coro::CoroPool;
using coro::TcpStream;
using http::TcpClient;
using testing_coro::runMain;
using testing_net::sleepFor;

// Port 0 lets the kernel pick a free port at bind, so tests running side by side do not collide.
// The number has to be read back with portOf.
const tcp::endpoint AnyLoopbackPort{boost::asio::ip::address_v4::loopback(), 0};

// Asks the bound socket for its port, because the endpoint the acceptor was built from still says
// 0.
unsigned short portOf(Acceptor &acceptor)
{
    return acceptor.native().local_endpoint().port();
}

// A port nothing listens on: bound once, then released.
unsigned short closedPort()
{
    // The port is read while the acceptor still holds it, and the acceptor's end on return
    // releases it. A connection to it is then refused, as long as nothing else binds that number
    // in the meantime.
    Acceptor acceptor(AnyLoopbackPort);
    return portOf(acceptor);
}

// Builds an enabled configuration for a proxy on loopback. `exceptions` lists the hosts that go
// direct, separated by semicolons; left empty, no host is excepted.
proxy::ProxyConfig proxyAt(unsigned short port, const std::string &exceptions = "")
{
    proxy::ProxyConfig config;
    config.enabled = true;
    config.options.set_host("127.0.0.1");
    config.options.set_port(port);
    config.exceptions = exceptions;
    return config;
}

// Returns what one receive delivers, which may be less than the peer wrote in one go. The end of
// the stream comes out as an exception and not as an empty string, so loops over this function
// need no check for zero bytes. A TcpClient can be passed as well.
std::string readSome(TcpStream &stream)
{
    char buffer[4096];
    const std::size_t n = stream.readSome(buffer, sizeof buffer);
    return std::string(buffer, n);
}

// Reads one request head (up to its empty line) from the stream.
std::string readHead(TcpStream &stream)
{
    std::string head;
    // The whole head is searched after each read, because the four closing bytes may be split
    // between two reads. Bytes that came in the same read after the empty line stay in the result.
    // A peer that closes before the empty line ends the loop with readSome's exception.
    while (head.find("\r\n\r\n") == std::string::npos)
        head += readSome(stream);
    return head;
}

// A stand-in proxy in a child coroutine of `pool` (whose parent owns the
// acceptor): records each request head it gets, answers it with `answer`,
// then echoes what follows.
struct RecordingProxy {
    // The coroutines started here keep `this`, so the object must stay in place until the pool has
    // been cancelled and waited for. The tests do both before it goes out of scope.
    explicit RecordingProxy(CoroPool &pool, std::string answerText = "HTTP/1.1 200 Connection established\r\n\r\n")
        : answer(std::move(answerText))
    {
        pool.exec([this] {
            Acceptor acceptor(AnyLoopbackPort);
            port = portOf(acceptor);
            acceptor.run([this](tcp::socket socket) {
                // Counted before anything is read, so a connection whose head never becomes
                // complete counts too.
                ++connections;
                TcpStream stream(std::move(socket));
                try {
                    // Stored before the answer is written: a client that has the answer in hand
                    // can rely on its head being in `heads`.
                    heads.push_back(readHead(stream));
                    stream.write(answer.data(), answer.size());
                    for (;;) {
                        const std::string bytes = readSome(stream);
                        stream.write(bytes.data(), bytes.size());
                    }
                } catch (const std::system_error &) {
                }
            });
        });
        // exec runs the new coroutine up to its first wait, which comes in the acceptor's run, so
        // the port is already set here without any waiting.
        EXPECT_NE(port, 0);
    }

    unsigned short port = 0;
    std::string answer;
    int connections = 0;
    std::vector<std::string> heads;
};

std::string echoThrough(TcpClient &client, const std::string &text)
{
    client.write(text.data(), text.size());
    std::string got;
    // The echo may come back in several pieces, so reads go on until as many bytes are there as
    // were sent. An echo that stops short shows as an exception or a wait, not as a shorter text.
    while (got.size() < text.size())
        got += readSome(client);
    return got;
}

TEST(TcpClient, ConnectsDirectlyByNameAndAddress)
{
    runMain([] {
        Acceptor acceptor(AnyLoopbackPort);
        const unsigned short port = portOf(acceptor);
        // One host is an address and the other a name that has to be resolved first; both must
        // lead to the same listener.
        for (const char *host : {"127.0.0.1", "localhost"}) {
            SCOPED_TRACE(host);
            TcpClient client{proxy::ProxyConfig()};
            EXPECT_EQ(client.native(), -1);
            EXPECT_FALSE(client.isProxyUsedFor(host));
            client.connect(host, port);
            EXPECT_GE(client.native(), 0);
            // Accepting after connect has returned works within one coroutine, because the kernel
            // completes the connection in the listener's backlog before anyone accepts it.
            TcpStream server(acceptor.accept());
            client.write("hi", 2);
            EXPECT_EQ(readSome(server), "hi");
            client.close();
            EXPECT_EQ(client.native(), -1);
        }
    });
}

// The descriptors open now, with whether each is close-on-exec.
std::map<int, bool> openDescriptors()
{
    std::map<int, bool> out;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        // F_GETFD gives -1 for a number that is no longer open, and such an entry is left out of
        // the map.
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags != -1)
            out[fd] = (flags & FD_CLOEXEC) != 0;
    }
    return out;
}

TEST(TcpClient, EveryDescriptorOfTheServiceIsCloseOnExec)
{
    // A listening socket, an accepted one, an outgoing one, an inotify
    // instance and a file: none may pass to a program the service starts.
    vrt::test::TempDir dir;
    runMain([&] {
        const std::map<int, bool> before = openDescriptors();
        Acceptor acceptor(AnyLoopbackPort);
        TcpClient client{proxy::ProxyConfig()};
        client.connect("127.0.0.1", portOf(acceptor));
        TcpStream server(acceptor.accept());
        FileWatcher watcher;
        const int file = utils::create_file(dir.file("f"), O_WRONLY | O_CREAT);
        ASSERT_GE(file, 0);
        int added = 0;
        for (const auto &[fd, closeOnExec] : openDescriptors()) {
            if (before.count(fd))
                continue;
            ++added;
            EXPECT_TRUE(closeOnExec) << "descriptor " << fd << " -> "
                                     << std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd));
        }
        EXPECT_GE(added, 5);
        ::close(file);
    });
}

TEST(TcpClient, RefusedPortIsTriedAttemptsTimes)
{
    runMain([] {
        const unsigned short port = closedPort();
        const std::string failed = "Failed to establish connection with 127.0.0.1:" + std::to_string(port);
        struct Case {
            int attempts;
            int lines;
        };
        // With 0 attempts no connection is tried and no line is logged, yet connect still fails
        // with the same text as after three refusals.
        for (const Case c : {Case{3, 3}, Case{1, 1}, Case{0, 0}}) {
            SCOPED_TRACE(c.attempts);
            // A new capture for each case, so that the lines counted below belong to this case
            // alone.
            testing_log::CaptureScope log;
            TcpClient client{proxy::ProxyConfig()};
            // For 3 the setter is not called, so that case also pins the default: a new client
            // tries three times.
            if (c.attempts != 3)
                client.setAttempts(c.attempts);
            try {
                client.connect("127.0.0.1", port);
                ADD_FAILURE() << "connected";
            } catch (const std::runtime_error &e) {
                EXPECT_EQ(e.what(), failed);
            }
            std::vector<std::string> lines;
            for (const std::string &text : log.texts())
                if (text.find("Cannot connect to host") != std::string::npos)
                    lines.push_back(text);
            ASSERT_EQ(lines.size(), static_cast<std::size_t>(c.lines));
            for (int i = 0; i < c.lines; ++i) {
                // Attempts are numbered from 1 in the log: with three attempts, i = 0 expects
                // "(attempt 1)" and i = 2 expects "(attempt 3)".
                const std::string expected = "Cannot connect to host 127.0.0.1 on port " + std::to_string(port) +
                                             " (attempt " + std::to_string(i + 1) + "): Connection refused";
                EXPECT_NE(lines[static_cast<std::size_t>(i)].find(expected), std::string::npos) << lines[i];
                EXPECT_NE(lines[static_cast<std::size_t>(i)].find("resolveAndConnect"), std::string::npos);
            }
            // The socket is not left half-used behind the failure.
            EXPECT_EQ(client.native(), -1);
        }

        // A name without address: nothing is tried.
        testing_log::CaptureScope log;
        TcpClient client{proxy::ProxyConfig()};
        try {
            // The top-level name .invalid is reserved and never resolves, so this does not depend
            // on the network the test runs in.
            client.connect("no-such-host.invalid", 8080);
            ADD_FAILURE() << "connected";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "Failed to establish connection with no-such-host.invalid:8080");
        }
        EXPECT_FALSE(log.contains("Cannot connect to host"));
    });
}

TEST(TcpClient, SecondAddressAfterTheFirstRefuses)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root for a private /etc/hosts";
    vrt::test::TempDir dir;
    const std::string hosts = dir.file("hosts");
    const std::string text = "127.0.0.1 localhost\n127.0.0.2 two-addresses.test\n127.0.0.3 two-addresses.test\n";
    vrt::test::writeFile(hosts, vrt::test::Bytes(text.begin(), text.end()));
    const int status = vrt::test::runIsolated(
        {},
        [&] {
            // The bind mount lays the prepared file over /etc/hosts for the isolated part only,
            // which is why the test needs root.
            ASSERT_EQ(::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0);
            // Lookups made before the mount must not answer for the new hosts file.
            clear_resolve_cache();
            runMain([] {
                // The resolver may sort the two: listen on whichever comes
                // second, on a port where the first refuses.
                const std::vector<std::string> addresses = resolve_hostname("two-addresses.test");
                ASSERT_EQ(addresses.size(), 2u);
                Acceptor acceptor({boost::asio::ip::make_address(addresses[1]), 0});
                const unsigned short port = portOf(acceptor);
                testing_log::CaptureScope log;
                TcpClient client{proxy::ProxyConfig()};
                client.connect("two-addresses.test", port);
                EXPECT_NO_THROW(acceptor.accept());
                std::vector<std::string> lines;
                for (const std::string &line : log.texts())
                    if (line.find("Cannot connect to host") != std::string::npos)
                        lines.push_back(line);
                // The refused address leaves the only line; the one that accepted logs no failure.
                ASSERT_EQ(lines.size(), 1u);
                EXPECT_NE(lines[0].find("Cannot connect to host two-addresses.test on port " + std::to_string(port) +
                                        " (attempt 1)"),
                          std::string::npos);
            });
        },
        01777, false);
    EXPECT_EQ(status, 0);
}

TEST(TcpClient, KeepAliveOptionsReadBack)
{
    runMain([] {
        Acceptor acceptor(AnyLoopbackPort);
        TcpClient client{proxy::ProxyConfig()};
        try {
            client.setKeepAliveOptions(true, 30000);
            ADD_FAILURE() << "set on a closed socket";
        } catch (const std::logic_error &e) {
            EXPECT_STREQ(e.what(), "Cannot set keep alive options: socket connection is not established");
        }
        client.connect("127.0.0.1", portOf(acceptor));
        // Asks the kernel and not the client, so the checks see what really took effect on the
        // socket.
        const auto option = [&client](int level, int name) {
            int value = -1;
            socklen_t size = sizeof value;
            EXPECT_EQ(::getsockopt(client.native(), level, name, &value, &size), 0);
            return value;
        };
        struct Case {
            bool enable;
            unsigned ms;
            int seconds;
        };
        // Milliseconds become whole seconds, rounded down but never below 1: 2500 gives 2, while
        // 999 and 0 both give 1. The second case shows that the times are set even when keep-alive
        // is switched off, as they change from 30 to 1.
        for (const Case c : {Case{true, 30000, 30}, Case{false, 999, 1}, Case{true, 0, 1}, Case{true, 2500, 2}}) {
            SCOPED_TRACE(c.ms);
            EXPECT_EQ(client.setKeepAliveOptions(c.enable, c.ms), 0);
            EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), c.enable ? 1 : 0);
            EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), c.seconds);
            EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), c.seconds);
        }
        // Past the system's largest idle time.
        EXPECT_THROW(client.setKeepAliveOptions(true, 4000000000u), std::system_error);
    });
}

TEST(TcpClient, ThroughProxyWithConnect)
{
    runMain([] {
        CoroPool pool;
        RecordingProxy proxyServer(pool);

        // The target's name is unknown here: with no address rule it is not
        // resolved, and the proxy gets it as it is.
        TcpClient client(proxyAt(proxyServer.port));
        EXPECT_TRUE(client.isProxyUsedFor("target.test"));
        client.connect("target.test", 443);
        ASSERT_EQ(proxyServer.heads.size(), 1u);
        // makeConnectRequest ends after its last header line, and the empty line that closes the
        // head is added on sending. The next check spells out the same bytes, so a change in the
        // builder cannot slip through by altering both sides of this one.
        EXPECT_EQ(proxyServer.heads[0], proxy::makeConnectRequest("target.test", 443) + "\r\n");
        EXPECT_EQ(proxyServer.heads[0], "CONNECT target.test:443 HTTP/1.1\r\nUser-Agent: TLS-Client Agent\r\n"
                                        "Proxy-Connection: Keep-Alive\r\nConnection: Keep-Alive\r\n"
                                        "Host: target.test\r\n\r\n");
        // An exact match also shows that connect consumed the proxy's whole answer: a byte left
        // over from it would come first here.
        EXPECT_EQ(echoThrough(client, "through the tunnel"), "through the tunnel");
        client.close();

        // connectDirectOrViaProxy reaches the proxy and sends nothing.
        TcpClient plain(proxyAt(proxyServer.port));
        plain.connectDirectOrViaProxy("target.test", 443);
        const std::string head = "GET http://target.test/ HTTP/1.1\r\n\r\n";
        plain.write(head.data(), head.size());
        EXPECT_NE(readSome(plain).find("200"), std::string::npos);
        ASSERT_EQ(proxyServer.heads.size(), 2u);
        // Equality with the bare GET proves that no CONNECT went ahead of it on this connection.
        EXPECT_EQ(proxyServer.heads[1], head);
        plain.close();
        pool.cancelAll();
        pool.waitAll();
    });
}

TEST(TcpClient, BypassRulesGoDirect)
{
    runMain([] {
        CoroPool pool;
        RecordingProxy proxyServer(pool);
        Acceptor direct(AnyLoopbackPort);
        const unsigned short directPort = portOf(direct);

        struct Case {
            const char *exceptions;
            const char *host;
            bool viaProxy;
        };
        const Case cases[] = {
            {"localhost", "localhost", false},
            {"127.0.0.0/8", "localhost", false}, // through resolution
            {"127.0.0.1", "127.0.0.1", false},
            {"other.test; 10.0.0.0/8", "localhost", true},
            {"localhost:8080", "localhost", true}, // a port never matches a bare host
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.exceptions);
            const int before = proxyServer.connections;
            TcpClient client(proxyAt(proxyServer.port, c.exceptions));
            EXPECT_EQ(client.isProxyUsedFor(c.host), c.viaProxy);
            if (c.viaProxy) {
                client.connectDirectOrViaProxy(c.host, directPort);
                client.write("x\r\n\r\n", 5);
                EXPECT_NE(readSome(client).find("200"), std::string::npos);
                EXPECT_EQ(proxyServer.connections, before + 1);
            } else {
                client.connect(c.host, directPort);
                TcpStream server(direct.accept());
                client.write("direct", 6);
                EXPECT_EQ(readSome(server), "direct");
                EXPECT_EQ(proxyServer.connections, before);
            }
            client.close();
        }

        // Only the rules of the last configuration count.
        TcpClient client(proxyAt(proxyServer.port, "127.0.0.1"));
        client.setProxyConfig(proxyAt(proxyServer.port, "other.test"));
        EXPECT_TRUE(client.isProxyUsedFor("127.0.0.1"));
        client.setProxyConfig(proxyAt(proxyServer.port, "127.0.0.1"));
        EXPECT_FALSE(client.isProxyUsedFor("127.0.0.1"));
        proxy::ProxyConfig off = proxyAt(proxyServer.port);
        // Switched off, the configuration sends every host direct, even with a proxy address set
        // and no exception listed.
        off.enabled = false;
        client.setProxyConfig(off);
        EXPECT_FALSE(client.isProxyUsedFor("target.test"));
        pool.cancelAll();
        pool.waitAll();
    });
}

TEST(TcpClient, ProxyRefusals)
{
    runMain([] {
        struct Case {
            const char *answer;
            const char *text;
        };
        const Case cases[] = {
            {"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", "Proxy server returned Bad Request status"},
            {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", "Proxy access is not allowed: Forbidden (403)"},
            // The password phase asks the GUI, which gives nothing here.
            {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=x\r\n"
             "Content-Length: 0\r\n\r\n",
             "Proxy credentials is not defined"},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.answer);
            CoroPool pool;
            RecordingProxy proxyServer(pool, c.answer);
            TcpClient client(proxyAt(proxyServer.port));
            try {
                client.connect("target.test", 443);
                ADD_FAILURE() << "connected";
            } catch (const std::runtime_error &e) {
                EXPECT_STREQ(e.what(), c.text);
            }
            client.close();
            pool.cancelAll();
            pool.waitAll();
        }

        // A proxy nobody listens on.
        TcpClient client(proxyAt(closedPort()));
        // One refusal is enough here; the default would only repeat it.
        client.setAttempts(1);
        EXPECT_THROW(client.connect("target.test", 443), std::runtime_error);
    });
}

TEST(TcpClient, MovesKeepSocketAndRules)
{
    runMain([] {
        Acceptor acceptor(AnyLoopbackPort);
        const unsigned short port = portOf(acceptor);
        // The proxy (port 1) is never asked: the rule sends 127.0.0.1 direct.
        TcpClient first(proxyAt(1, "127.0.0.1"));
        first.setAttempts(1);
        first.connect("127.0.0.1", port);
        TcpStream server(acceptor.accept());

        TcpClient second(std::move(first));
        // The moved-from client is looked at on purpose: it must have given up the descriptor, or
        // two owners would close the same one.
        EXPECT_EQ(first.native(), -1);
        EXPECT_FALSE(second.isProxyUsedFor("127.0.0.1"));
        // Checked separately, because a configuration that lost its enabled flag in the move would
        // also answer false above.
        EXPECT_TRUE(second.getProxyConfig().enabled);
        second.write("a", 1);
        EXPECT_EQ(readSome(server), "a");

        TcpClient third{proxy::ProxyConfig()};
        third = std::move(second);
        EXPECT_EQ(second.native(), -1);
        EXPECT_FALSE(third.isProxyUsedFor("127.0.0.1"));
        EXPECT_TRUE(third.isProxyUsedFor("other.test"));
        // Arriving at the same accepted stream as before, the byte shows that both moves kept the
        // one connection and did not open another.
        third.write("b", 1);
        EXPECT_EQ(readSome(server), "b");

        // Over a socket connected elsewhere.
        TcpClient adopted(testing_net::connectTo(port), proxy::ProxyConfig());
        TcpStream server2(acceptor.accept());
        EXPECT_GE(adopted.native(), 0);
        adopted.write("c", 1);
        EXPECT_EQ(readSome(server2), "c");
    });
}

} // namespace

} // namespace tcp_client_test
