// The HTTP client against real peers on 127.0.0.1: openssl s_server -WWW
// (TLS with a CA made here), python's http.server, tinyproxy with and
// without Basic authentication, and canned peers that answer 407/502, close
// mid-body or keep silent.
#include "easy_net/http_client.h"
#include "settings/proxy_settings.h"

#include "process_lines.h"
#include "proxies.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

namespace easy_net_client_test {

using namespace easy_net;
using vrt::test::BackgroundProcess;
using vrt::test::TempDir;

namespace {

// The stream is closed before the function returns, so openssl or a server started next reads the
// complete file.
void writeText(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

std::string readText(const std::string &path) {
    auto bytes = vrt::test::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Only exit status 0 counts as success. The output is dropped, so a failed step shows up just as a
// false result.
bool openssl(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return vrt::test::runCommand(argv).status == 0;
}

// A CA, a server certificate for localhost and 127.0.0.1 signed by it, and
// one for another name; a small page and a 64 KiB object to serve.
std::string pki() {
    // A function-local static, so the fixture folder is looked up once per process, and every
    // later call returns the same path. SetUp treats an empty path as a failed build and skips the
    // test.
    static const std::string dir = vrt::test::sharedFixtureDir("easy_net_pki", [](const std::string &d) {
        auto f = [&](const char *n) { return d + "/" + n; };
        writeText(f("good.ext"), "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
        writeText(f("other.ext"), "subjectAltName=DNS:other.example\n");
        // The CA needs CA:TRUE and the right to sign certificates, or verification would not
        // accept it as the issuer of the two server certificates.
        bool ok = openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                           f("ca.key"), "-out", f("ca.pem"), "-subj", "/CN=Test CA", "-days", "2", "-addext",
                           "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=keyCertSign,cRLSign"});
        for (const char *name : {"good", "other"}) {
            // Each name gets a key and a request, then a certificate signed by the CA with the
            // extension file of that name. Once a step has failed, ok keeps the later openssl runs
            // from starting.
            std::string n = name;
            ok = ok && openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                                d + "/" + n + ".key", "-out", d + "/" + n + ".csr", "-subj", "/CN=" + n});
            ok = ok && openssl({"x509", "-req", "-in", d + "/" + n + ".csr", "-CA", f("ca.pem"), "-CAkey", f("ca.key"),
                                "-CAcreateserial", "-out", d + "/" + n + ".pem", "-days", "2", "-extfile",
                                d + "/" + n + ".ext"});
        }
        mkdir(f("www").c_str(), 0755);
        writeText(f("www/page.txt"), "hello from the peer\n");
        std::string big;
        // The letters repeat every 26 bytes, so byte 26 is 'a' again and the last one, byte 65535,
        // is 'p'.
        for (int i = 0; i < 65536; ++i) big += static_cast<char>('a' + i % 26);
        writeText(f("www/big.bin"), big);
        return ok;
    });
    return dir;
}

// openssl s_server -WWW serving the fixture's www folder with `cert`, on a
// port the system picks (port is known once ready()).
struct TlsPeer {
    // 0 means not known yet. It is mutable because the const ready() fills it in, so call ready()
    // before using it in a URL.
    mutable int port = 0;
    TempDir log;
    // Declared after log, so it is destroyed first: the process ends while the folder that holds
    // its output still exists.
    std::unique_ptr<BackgroundProcess> process;
    explicit TlsPeer(const std::string &cert) {
        std::string d = pki();
        // -WWW serves files relative to the working folder, hence the cd into www and the "../"
        // before the certificate and key. exec replaces the shell with openssl, so the process
        // held here is the server itself.
        process = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{"sh", "-c",
                                     "cd '" + d + "/www' && exec openssl s_server -accept 127.0.0.1:0 -cert ../" +
                                         cert + ".pem -key ../" + cert + ".key -WWW"},
            log.file("out"));
    }
    bool ready() const
    {
        // Waits for the server's output only while the port is unknown. After a success, further
        // calls return at once.
        if (!port)
            port = vrt::test::opensslAcceptPort(*process);
        return port != 0;
    }
};

// python's http.server over the same folder, on a port the system picks.
struct PlainPeer {
    mutable int port = 0;
    TempDir log;
    std::unique_ptr<BackgroundProcess> process;
    PlainPeer() {
        // -u matters: python buffers output that does not go to a terminal, and the line that
        // names the port would then not reach the log while ready() waits for it.
        process = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{"/usr/bin/python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                                     "--directory", pki() + "/www"},
            log.file("out"));
    }
    bool ready() const
    {
        if (!port)
            port = vrt::test::waitForPortAfter(*process, "Serving HTTP on 127.0.0.1 port ");
        return port != 0;
    }
};

// A peer in a thread: reads one request head per connection and answers
// `reply`, then sends `repeat` again and again (every `gapMs`) until the
// client goes away, then closes (or stays silent until destroyed when
// `hold`).
class CannedPeer {
public:
    // The socket is bound with port 0, so the system picks a free one and getsockname tells which.
    // It already listens when the thread starts, so a client may connect as soon as the
    // constructor returns.
    CannedPeer(std::string reply, bool hold = false, std::string repeat = {}, int gapMs = 0)
        : reply_(std::move(reply)), hold_(hold), repeat_(std::move(repeat)), gapMs_(gapMs) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(fd_, 8);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~CannedPeer() {
        // The order matters: the flag ends the waits, the join makes sure the thread has left the
        // socket, and only then is the socket closed.
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }
    int connections() const { return connections_; }

private:
    // Polls in steps of 20 ms so that stop_ is noticed soon. It returns false only when the peer
    // is being stopped.
    bool wait(int fd) {
        pollfd p{fd, POLLIN, 0};
        while (!stop_)
            if (poll(&p, 1, 20) > 0) return true;
        return false;
    }
    // Serves one connection after another on a single thread, so a connection that is held or fed
    // without end keeps the next one waiting.
    void run() {
        while (wait(fd_)) {
            int c = accept(fd_, nullptr, nullptr);
            ++connections_;
            std::string head;
            char buf[1024];
            // Reads up to the blank line that ends the request head. A client that closes early,
            // or a stop, ends the loop as well, and the reply is sent regardless.
            while (head.find("\r\n\r\n") == std::string::npos && wait(c)) {
                ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                head.append(buf, static_cast<size_t>(n));
            }
            // Sending to a client that has gone would raise SIGPIPE and end the test process.
            // MSG_NOSIGNAL turns it into a return of -1, which also ends the repeats below. An
            // empty reply sends 0 bytes and counts as open.
            bool open = send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL) >= 0;
            while (open && !repeat_.empty() && !stop_) {
                open = send(c, repeat_.data(), repeat_.size(), MSG_NOSIGNAL) >= 0;
                if (gapMs_) std::this_thread::sleep_for(std::chrono::milliseconds(gapMs_));
            }
            // poll ignores a negative descriptor, so this waits for nothing but stop_ and keeps
            // the connection open in silence.
            if (hold_) wait(-1);
            close(c);
        }
    }
    std::string reply_;
    bool hold_;
    std::string repeat_;
    int gapMs_;
    int fd_ = -1, port_ = 0;
    // Shared between the peer's thread and the test's, hence atomic, as is the counter below.
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    // Declared last, so the flag and the counter it uses are initialised before the thread can be
    // assigned and started.
    std::thread thread_;
};

// Settings for an enabled proxy on 127.0.0.1. Without further arguments it has the type Automatic
// and no login.
ProxySettingsData proxyAt(int port, const std::string &type = "Automatic", const std::string &login = {},
                          const std::string &password = {}) {
    ProxySettingsData d;
    d.enabled = true;
    d.address = "127.0.0.1";
    d.port = static_cast<uint16_t>(port);
    d.auth_type = type;
    d.auth_login = login;
    d.auth_password = password;
    return d;
}

using vrt::test::errorOf;

http::Request get(const std::string &url) { return http::Request("GET", http::Url(url), ""); }

// Gives each test a CA folder of its own that holds just the fixture's CA, so the clients made by
// client() trust the TLS peers without any change to the machine's certificates.
class EasyNetClient : public ::testing::Test {
protected:
    void SetUp() override {
        if (pki().empty()) GTEST_SKIP() << "cannot make the certificates";
        ca.reset(new TempDir);
        writeText(ca->file("ca.pem"), readText(pki() + "/ca.pem"));
    }
    // The returned client refers to the folder behind ca, which lives as long as the test. Tests
    // that need other trust or a shorter time-out build their HttpClient themselves.
    HttpClient client(const ProxySettingsData &settings = {}) {
        HttpClient c(settings);
        c.setCaFolder(ca->path());
        c.setTimeout(2000);
        return c;
    }
    std::unique_ptr<TempDir> ca;
};

TEST_F(EasyNetClient, HttpsOnAnyPortGoesTls) {
    TlsPeer peer("good");
    ASSERT_TRUE(peer.ready()) << peer.process->output();
    // The port is whatever the system picked, not 443, so the scheme alone has to select TLS.
    http::Response r = client().perform(get("https://localhost:" + std::to_string(peer.port) + "/page.txt"));
    EXPECT_TRUE(r.isOk());
    // s_server sends no length: the body runs to the close.
    EXPECT_EQ(r.getContent(), "hello from the peer\n");
    http::Response big = client().perform(get("https://127.0.0.1:" + std::to_string(peer.port) + "/big.bin"));
    EXPECT_EQ(big.getContent().size(), 65536u);
}

TEST_F(EasyNetClient, UntrustedOrMisnamedServerIsRefused) {
    TlsPeer peer("good");
    ASSERT_TRUE(peer.ready());
    HttpClient stranger{ProxySettingsData{}};
    // This folder does not exist, so the client has no CA to trust and must refuse a certificate
    // that is otherwise valid for localhost.
    stranger.setCaFolder(ca->path() + "/none");
    std::string url = "https://localhost:" + std::to_string(peer.port) + "/page.txt";
    std::string why = errorOf([&] { stranger.perform(get(url)); });
    EXPECT_NE(why.find("Failed to create SSL connection"), std::string::npos) << why;
    EXPECT_NE(why.find("certificate verify failed"), std::string::npos) << why;

    // Signed by the trusted CA but made out to other.example, so the name is the one thing wrong
    // with it.
    TlsPeer other("other");
    ASSERT_TRUE(other.ready());
    why = errorOf([&] { client().perform(get("https://localhost:" + std::to_string(other.port) + "/page.txt")); });
    EXPECT_NE(why.find("certificate verify failed"), std::string::npos) << why;
}

TEST_F(EasyNetClient, PlainHttpAndErrors) {
    PlainPeer peer;
    ASSERT_TRUE(peer.ready()) << peer.process->output();
    http::Response r = client().perform(get("http://127.0.0.1:" + std::to_string(peer.port) + "/page.txt"));
    EXPECT_TRUE(r.isOk());
    EXPECT_EQ(r.getContent(), "hello from the peer\n");
    // A 404 is an answer, not a failed exchange: perform() returns it instead of throwing, and
    // isOk() is false.
    http::Response missing = client().perform(get("http://127.0.0.1:" + std::to_string(peer.port) + "/none"));
    EXPECT_EQ(missing.getStatusCode(), 404u);
    EXPECT_FALSE(missing.isOk());

    // rfind with position 0 is a test for the beginning of the text. What follows the colon comes
    // from the system's resolver and may vary. Names under .invalid are reserved and do not
    // resolve.
    EXPECT_EQ(errorOf([&] { client().perform(get("http://no-such-host.invalid/x")); })
                  .rfind("Failed to resolve hostname no-such-host.invalid: ", 0),
              0u);
    // Kept in scope during the request, so that the port goes on refusing and is not taken by
    // something else.
    const vrt::test::RefusingPort refusing;
    int closedPort = refusing.port();
    EXPECT_EQ(errorOf([&] { client().perform(get("http://127.0.0.1:" + std::to_string(closedPort) + "/")); }),
              "Failed to connect to server");
}

TEST_F(EasyNetClient, PeerClosingOrSilentEndsWithError) {
    // Each reply stops short at another place: 9 of 100 body bytes, 3 of a chunk's 5, the middle
    // of a header, before the first byte, and a body that falls silent on an open connection. The
    // caller gets the same error for all of them.
    const struct {
        const char *reply;
        bool hold;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part", false},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabc", false},
        {"HTTP/1.1 200 OK\r\nContent-Le", false},
        {"", false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsilent", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply);
        CannedPeer peer(c.reply, c.hold);
        HttpClient quick{ProxySettingsData{}};
        // Short because the held connection is ended by nothing but this time-out. The other peers
        // close by themselves.
        quick.setTimeout(200);
        EXPECT_EQ(errorOf([&] { quick.perform(get("http://127.0.0.1:" + std::to_string(peer.port()) + "/")); }),
                  "Failed to receive response");
    }
}

TEST_F(EasyNetClient, HostilePeersMeetTheBounds) {
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    // The reply is sent once and repeat follows until the client gives up, so a bound that fails
    // to hold shows as growing memory or a missed error, not as a short answer.
    const struct {
        const char *name;
        std::string reply, repeat;
        int gapMs;
        const char *error;
    } cases[] = {
        {"an endless header line", ok + "X-Long: ", std::string(65536, 'a'), 0, "HTTP line longer than 8192 bytes"},
        {"100,000 headers", ok, [] {
             // One pass is 1,188,890 bytes, from "X-0: v" to "X-99999: v" with line ends, far
             // beyond the 65,536 allowed for the head although each line is short.
             std::string many;
             for (int i = 0; i < 100000; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
             return many;
         }(), 0, "HTTP head longer than 65536 bytes"},
        {"endless lines before the status line", "", "not a status line\r\n", 0, "HTTP head longer than 65536 bytes"},
        {"an endless chunked body", ok + "Transfer-Encoding: chunked\r\n\r\n",
         "4000\r\n" + std::string(0x4000, 'c') + "\r\n", 0, "HTTP body larger than 1048576 bytes"},
        {"an endless body to the close", ok + "\r\n", std::string(65536, 'b'), 0,
         "HTTP body larger than 1048576 bytes"},
        {"a length beyond the bound", ok + "Content-Length: 4000000000\r\n\r\n", "", 0,
         "HTTP body larger than 1048576 bytes"},
        {"a slow drip", ok + "Content-Length: 1000000\r\n\r\n", "x", 10, "Response not received in time"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CannedPeer peer(c.reply, false, c.repeat, c.gapMs);
        HttpClient client{ProxySettingsData{}};
        HttpClient::Limits limits;
        // 1 << 20 is the 1048576 of the expected texts. The chunks are 0x4000 or 16384 bytes each,
        // so 64 of them reach the bound exactly and the next one exceeds it. The declared length
        // of 4000000000 must be refused from the header alone, as no body follows it.
        limits.maxBody = 1 << 20;
        // Only the drip is to meet the deadline; the others their bounds.
        limits.totalMs = c.gapMs ? 300 : 120000;
        std::string why;
        // Measures how far the process's peak memory rises during the exchange, so a client that
        // reads everything and complains afterwards fails as well.
        const long growth = vrt::test::peakGrowthKb(getpid(), [&] {
            why = errorOf([&] { client.perform(get("http://127.0.0.1:" + std::to_string(peer.port()) + "/"), limits); });
        });
        EXPECT_EQ(why, c.error);
        // The bounds are 8 KiB, 64 KiB and 1 MiB; the unbounded client
        // took the whole stream. Room for the allocator's own slack.
        if (growth >= 0) {
            EXPECT_LT(growth, 24 * 1024) << "kB";
        }
    }
}

// Peers that never answer in full, met during the TLS handshake and the
// answer: the exchange ends at its deadline, whatever the peer drips, or
// as soon as its owner asks it to stop, long before the silence time-out;
// through a proxy's tunnel as well. The old blocking handshake took a
// dripped record byte by byte, each within the read time-out.
TEST_F(EasyNetClient, WaitsEndAtTheDeadlineOrWhenTheOwnerStops) {
    using std::chrono::milliseconds;
    // The length is passed explicitly because the last byte is zero, and a plain C string would
    // end before it.
    const std::string tlsRecord = std::string("\x16\x03\x03\x40\x00", 5);
    const std::string longBody = "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n";
    // A drip of {} is zero, which stands for a peer that stays silent. Cases with stop set must
    // end through the owner, the others through the deadline.
    const struct {
        const char *name;
        milliseconds drip;
        std::string head;
        const char *scheme;
        bool stop, proxied;
        const char *error;
    } cases[] = {
        {"a TLS handshake that drips", milliseconds(10), tlsRecord, "https", false, false,
         "Response not received in time"},
        {"a TLS handshake that drips, through a proxy", milliseconds(10), tlsRecord, "https", false, true,
         "Response not received in time"},
        {"a silent TLS handshake, stopped", {}, "", "https", true, false, "The exchange was stopped"},
        {"a TLS handshake that drips, stopped", milliseconds(10), tlsRecord, "https", true, false,
         "The exchange was stopped"},
        {"a silent answer, stopped", {}, "", "http", true, false, "The exchange was stopped"},
        {"an answer that drips, stopped", milliseconds(10), longBody, "http", true, false,
         "The exchange was stopped"},
    };
    // One proxy serves all cases. Where tinyproxy is missing the pointer stays null, and just the
    // proxied case fails while the others still run.
    std::unique_ptr<vrt::test::HttpProxy> proxy;
    if (vrt::test::tinyproxyMissing().empty()) proxy = vrt::test::startTinyproxy();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.proxied && !proxy) {
            ADD_FAILURE() << "tinyproxy: " << vrt::test::tinyproxyMissing();
            continue;
        }
        vrt::test::StallingServer peer(c.drip, c.head);
        ASSERT_NE(peer.port(), 0);
        HttpClient patient = client(c.proxied ? proxyAt(proxy->port()) : ProxySettingsData{});
        // Far longer than the deadline or the stop takes, so the silence time-out cannot be what
        // ends the wait.
        patient.setTimeout(60000);
        HttpClient::Limits limits;
        // When the owner is to stop the exchange, the deadline is moved out to 120 s, so the two
        // ways of ending cannot be confused.
        limits.totalMs = c.stop ? 120000 : 300;
        std::atomic<bool> stopping{false};
        if (c.stop) limits.stop = [&] { return stopping.load(); };
        // Started in every case and returning at once where no stop is wanted, so the join below
        // needs no condition.
        std::thread owner([&] {
            if (!c.stop) return;
            // The stop comes once the peer has the connection and the
            // client waits on it.
            while (peer.connections() == 0) std::this_thread::sleep_for(milliseconds(5));
            std::this_thread::sleep_for(milliseconds(200));
            stopping = true;
        });
        const std::string url = std::string(c.scheme) + "://127.0.0.1:" + std::to_string(peer.port()) + "/x.crl";
        EXPECT_EQ(errorOf([&] { patient.perform(get(url), limits); }), c.error);
        owner.join();
    }
}

// A resolver that never answers holds no exchange: the look-up is left at
// the exchange's deadline or at its owner's stop, where the resolver itself
// would wait 30 s, and a name of the hosts file is still found. Look-ups
// left waiting are bounded: past that many, the next fails at once instead
// of adding a thread. In network and mount namespaces of the test's own,
// whose resolver is a silent socket on 127.0.0.1:53.
TEST(EasyNetResolver, ASilentResolverMeetsTheBounds) {
    if (!vrt::test::canIsolate()) GTEST_SKIP() << "needs root and namespaces";
    const int rc = vrt::test::runIsolated(
        {"/tmp"},
        [] {
            vrt::test::bringLoopbackUp();
            // Bound but never read: queries to port 53 arrive and stay unanswered. Without a
            // socket there, the system would report the port as unreachable and the look-up would
            // fail at once instead of waiting.
            const int silent = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in at {};
            at.sin_family = AF_INET;
            at.sin_port = htons(53);
            at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(0, bind(silent, reinterpret_cast<const sockaddr *>(&at), sizeof at));
            writeText("/tmp/resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
            writeText("/tmp/hosts", "127.0.0.1 localhost crl.hosts.test\n");
            // The bind mounts cover the resolver's files in this mount namespace only, so the
            // machine's own configuration is not touched.
            ASSERT_EQ(0, mount("/tmp/resolv.conf", "/etc/resolv.conf", nullptr, MS_BIND, nullptr));
            ASSERT_EQ(0, mount("/tmp/hosts", "/etc/hosts", nullptr, MS_BIND, nullptr));

            const struct {
                const char *name;
                bool stop;
                const char *error;
            } cases[] = {
                {"at the deadline", false, "Response not received in time"},
                {"stopped by its owner", true, "The exchange was stopped"},
            };
            for (const auto &c : cases) {
                SCOPED_TRACE(c.name);
                HttpClient direct(ProxySettingsData {});
                HttpClient::Limits limits;
                // The deadline of 300 ms and the stop after 200 ms both lie well below the
                // resolver's 30 s, so an exchange that waited for the look-up itself would not end
                // with the expected text.
                limits.totalMs = c.stop ? 120000 : 300;
                std::atomic<bool> stopping {false};
                if (c.stop) limits.stop = [&] { return stopping.load(); };
                std::thread owner([&] {
                    if (!c.stop) return;
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    stopping = true;
                });
                EXPECT_EQ(errorOf([&] { direct.perform(get("http://crl.stall.test/x.crl"), limits); }), c.error);
                owner.join();
            }

            ssl::Bounds bounds;
            bounds.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            // The hosts file answers this name without a query, so it must resolve even while the
            // two abandoned look-ups are still waiting.
            const ssl::Address known("crl.hosts.test", 80, bounds);
            EXPECT_EQ(known.getPort(), 80);

            // Two look-ups still wait from the cases above.
            int leftAtTheDeadline = 0, refusedAtOnce = 0;
            // Each round gives up after 50 ms, so the 14 that wait take about 0.7 s. None of the
            // earlier look-ups reaches its 30 s in that time, and the number waiting only grows.
            for (int i = 0; i < 20; ++i) {
                ssl::Bounds brief;
                brief.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
                const std::string error = errorOf([&] { ssl::Address("crl.stall.test", 80, brief); });
                // The comparison adds 1 when it holds and 0 otherwise, so each round is counted by
                // the way it ended.
                leftAtTheDeadline += error == "Response not received in time";
                refusedAtOnce += error.find("too many look-ups") != std::string::npos;
            }
            // The 2 look-ups left from above and 14 new ones make 16, which is the bound this
            // relies on. The remaining 6 of the 20 are refused. A change to the bound, or to the
            // number of cases above, changes both figures.
            EXPECT_EQ(leftAtTheDeadline, 14);
            EXPECT_EQ(refusedAtOnce, 6);
        },
        01777, true);
    EXPECT_EQ(rc, 0);
}

TEST_F(EasyNetClient, ProxyRefusalsHaveTheirTexts) {
    // A 407 gives the authentication text whether or not the proxy names a scheme. A 502 and a
    // status line cut off by the close both count as a failed connection to the proxy.
    const struct {
        const char *reply, *type, *error;
    } cases[] = {
        {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"\r\n\r\n", "basic",
         "Failed to authenticate on proxy server"},
        {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", "Automatic", "Failed to authenticate on proxy server"},
        {"HTTP/1.1 502 Bad Gateway\r\n\r\n", "Automatic", "Failed to connect to proxy server"},
        {"HTTP/1.1 200 Conn", "Automatic", "Failed to connect to proxy server"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply);
        // The canned peer plays the proxy and closes after its one reply, so example.test is never
        // contacted.
        CannedPeer proxy(c.reply);
        EXPECT_EQ(errorOf([&] { client(proxyAt(proxy.port(), c.type, "u", "p")).perform(get("http://example.test/x")); }),
                  c.error);
    }
}

TEST_F(EasyNetClient, ThroughTinyproxy) {
    if (auto why = vrt::test::tinyproxyMissing(); !why.empty()) GTEST_SKIP() << why;
    TlsPeer tls("good");
    PlainPeer plain;
    ASSERT_TRUE(tls.ready());
    ASSERT_TRUE(plain.ready());
    auto open = vrt::test::startTinyproxy();
    // Asks for a login, while the one above takes anyone. The same client settings must work with
    // both, so credentials that are not needed must do no harm.
    auto guarded = vrt::test::startTinyproxy("alice", "s3cret");
    ASSERT_TRUE(open && guarded);

    for (auto *proxy : {open.get(), guarded.get()}) {
        HttpClient c = client(proxyAt(proxy->port(), "BASIC", "alice", "s3cret"));
        // The tunnel's TLS names the target host, not the proxy.
        http::Response r = c.perform(get("https://localhost:" + std::to_string(tls.port) + "/page.txt"));
        EXPECT_EQ(r.getContent(), "hello from the peer\n");
        // Plain HTTP through the proxy, after the tunnelled https request on the same client, with
        // a body of 64 KiB to show that it arrives whole.
        r = c.perform(get("http://127.0.0.1:" + std::to_string(plain.port) + "/big.bin"));
        EXPECT_EQ(r.getContent().size(), 65536u);
    }
    EXPECT_EQ(errorOf([&] {
                  client(proxyAt(guarded->port(), "basic", "alice", "wrong"))
                      .perform(get("http://127.0.0.1:" + std::to_string(plain.port) + "/page.txt"));
              }),
              "Failed to authenticate on proxy server");
}

TEST(EasyNetSettings, AuthTypeFromProxySettings) {
    // The type is matched without regard to case. NTLM gives 2 and Basic gives 1, while anything
    // else, such as Negotiate, falls back to 0 like Automatic.
    const std::pair<const char *, int> cases[] = {{"NTLM", 2}, {"ntlm", 2}, {"Basic", 1}, {"Automatic", 0}, {"Negotiate", 0}};
    for (const auto &[type, expected] : cases) {
        HttpClient c(proxyAt(3128, type, "dom\\u", "pw"));
        EXPECT_TRUE(c.proxy().useProxy);
        EXPECT_EQ(c.proxy().authType, expected) << type;
    }
    // The address and port stay filled in, so it is the enabled flag alone that decides whether
    // the proxy is used.
    ProxySettingsData off = proxyAt(3128, "basic");
    off.enabled = false;
    EXPECT_FALSE(HttpClient(off).proxy().useProxy);
}

// The defaults of the installation: the proxy settings file and the CA
// folder under /etc/vrt, in a mount namespace of the test's own.
TEST_F(EasyNetClient, InstallationCaFolderAndSettingsFile) {
    if (!vrt::test::canIsolate()) GTEST_SKIP() << "needs root and namespaces";
    // Started outside the isolated part, and still reached from inside it on 127.0.0.1.
    TlsPeer peer("good");
    ASSERT_TRUE(peer.ready());
    std::string url = "https://localhost:" + std::to_string(peer.port) + "/page.txt";
    std::string caPem = pki() + "/ca.pem";
    int rc = vrt::test::runIsolated(
        {"/etc/vrt"},
        [&] {
            // No settings file: direct; no CA yet: refused.
            HttpClient direct;
            // With /etc/vrt empty, the default client must come up without an error, use no proxy
            // and trust no private CA.
            EXPECT_FALSE(direct.proxy().useProxy);
            EXPECT_NE(errorOf([&] { direct.perform(get(url)); }).find("certificate verify failed"), std::string::npos);
            mkdir("/etc/vrt/cert", 0755);
            mkdir("/etc/vrt/cert/ca", 0755);
            writeText("/etc/vrt/cert/ca/private-ca.pem", readText(caPem));
            // A new client without setCaFolder, so the certificate just written can be found only
            // through the default folder.
            EXPECT_EQ(HttpClient().perform(get(url)).getContent(), "hello from the peer\n");

            ProxySettings settings("");
            // Saved after the direct requests, because clients built from now on take port 3128 as
            // their proxy. Nothing is sent through it: the test reads back the settings that the
            // default constructor loaded.
            settings.data = proxyAt(3128, "NTLM", "u", "pw");
            ASSERT_TRUE(settings.saveConfig());
            HttpClient proxied;
            EXPECT_TRUE(proxied.proxy().useProxy);
            EXPECT_EQ(proxied.proxy().authType, 2);
            EXPECT_EQ(proxied.proxy().proxyPassword, "pw");
        },
        01777, false);
    EXPECT_EQ(rc, 0);
}

} // namespace

} // namespace easy_net_client_test
