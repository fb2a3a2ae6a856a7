// The proxy authenticator against real proxies on 127.0.0.1 (tinyproxy,
// squid with basic_ncsa_auth and ntlm_fake_auth), driven over a blocking
// socket the way the synchronous driver does: each request written whole,
// each read of up to 2048 bytes fed at once. The tunnel is checked with an
// echo server behind the proxy.
#include "connection/proxy/proxy_authenticator.h"
#include "proxies.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace proxy_real_test {

using v4proto::ConnectionParams;
using v4proto::connection::proxy::proxyAuthenticator;

namespace {

// Stands for "the completion callback never ran". The tests expect 0, 1 and 22 as outcomes, so -1
// can't be mistaken for any of them.
constexpr int none = -1;
// Bounds each single poll, not a whole exchange: a proxy that stays silent makes the read fail
// after 10 s instead of hanging the test.
constexpr int readTimeoutMs = 10000;

// Returns a connected descriptor that the caller must close, or -1 with nothing left open.
int connectTo(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Does one recv and replaces the contents of out with it, so a long answer arrives over several
// calls. A timeout, an error and an orderly close by the peer (recv gives 0) all return false and
// leave out as it was.
bool readSome(int fd, std::string &out)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, readTimeoutMs) != 1)
        return false;
    char buf[2048];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0)
        return false;
    out.assign(buf, static_cast<size_t>(n));
    return true;
}

// Accepts one connection after another and echoes what arrives.
class EchoServer {
public:
    EchoServer()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // sin_port is still zero from the initialiser, so the kernel picks a free port and
        // getsockname reads it back; port_ stays 0 if one of the three calls fails. Listening
        // starts before the thread does, so a client may connect as soon as the constructor
        // returns.
        if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(fd_, 8) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                // The short wait lets the loop look at stop_ about every 50 ms even when nobody
                // connects.
                if (poll(&p, 1, 50) != 1)
                    continue;
                int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0)
                    continue;
                std::string data;
                // Serves this one client until it closes, fails or stays silent for the read
                // timeout; further clients wait in the listen backlog meanwhile. MSG_NOSIGNAL
                // turns a write to a departed peer into an error rather than a SIGPIPE that would
                // end the test process.
                while (!stop_ && readSome(c, data))
                    (void)!send(c, data.data(), data.size(), MSG_NOSIGNAL);
                close(c);
            }
        });
    }
    ~EchoServer()
    {
        // The order matters: the flag is set first so that the loop can end, and the descriptor is
        // closed only after the join, so the thread can't poll a number that has already been
        // reused.
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Result {
    int outcome = none;
    // Counted on entry to onSendText, so a request whose write fails is included.
    int requests = 0;
    bool tunnel = false; // bytes went through to the echo server and back
};

// One CONNECT exchange through the proxy at proxyPort to 127.0.0.1:targetPort.
Result exchange(int proxyPort, int targetPort, int authType, const std::string &login, const std::string &password)
{
    ConnectionParams p;
    p.serverIp = "127.0.0.1";
    p.serverPort = targetPort;
    p.useProxy = true;
    p.proxyIp = "127.0.0.1";
    p.proxyPort = proxyPort;
    p.authType = authType;
    p.proxyLogin = login;
    p.proxyPassword = password;

    Result r;
    int fd = connectTo(proxyPort);
    if (fd < 0)
        return r;
    proxyAuthenticator auth(p);
    // Reports 0 only when the whole request was written; a short write counts as a failure like an
    // error does.
    auth.onSendText = [&](const std::string &text) {
        ++r.requests;
        return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size()) ? 0 : -1;
    };
    // One call means one read. When it fails nothing is fed, so the outcome keeps its value.
    auth.onNeedMoreData = [&] {
        std::string chunk;
        if (readSome(fd, chunk))
            auth.feedData(chunk.data(), chunk.size());
    };
    auth.onAuthenticationComplete = [&](boost::system::error_code &ec) { r.outcome = ec.value(); };
    boost::system::error_code ec;
    auth.startAuthentication(ec);
    // Starts the reading. It is the only call made from here, so an exchange that needs more than
    // this one chunk relies on the authenticator invoking the callback itself.
    auth.onNeedMoreData();
    // Only a successful outcome leaves a tunnel to try. The 23 bytes must come back in a single
    // read to count.
    if (r.outcome == 0) {
        const std::string ping = "ping through the tunnel";
        std::string back;
        r.tunnel = send(fd, ping.data(), ping.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(ping.size()) &&
                   readSome(fd, back) && back == ping;
    }
    close(fd);
    return r;
}

TEST(ProxyReal, TinyproxyWithoutAuthentication)
{
    if (auto why = vrt::test::tinyproxyMissing(); !why.empty())
        GTEST_SKIP() << why;
    auto proxy = vrt::test::startTinyproxy();
    ASSERT_TRUE(proxy);
    EchoServer echo;
    Result r = exchange(proxy->port(), echo.port(), 0, "", "");
    EXPECT_EQ(r.outcome, 0) << proxy->log();
    EXPECT_TRUE(r.tunnel);
}

TEST(ProxyReal, SquidWithoutAuthentication)
{
    if (auto why = vrt::test::squidMissing(); !why.empty())
        GTEST_SKIP() << why;
    auto proxy = vrt::test::startSquid(vrt::test::ProxyAuth::None);
    ASSERT_TRUE(proxy);
    EchoServer echo;
    Result r = exchange(proxy->port(), echo.port(), 0, "", "");
    EXPECT_EQ(r.outcome, 0) << proxy->log();
    EXPECT_TRUE(r.tunnel);
}

TEST(ProxyReal, SquidBasic)
{
    if (auto why = vrt::test::squidMissing(); !why.empty())
        GTEST_SKIP() << why;
    auto proxy = vrt::test::startSquid(vrt::test::ProxyAuth::Basic, "alice", "s3cret word");
    ASSERT_TRUE(proxy);
    EchoServer echo;
    Result good = exchange(proxy->port(), echo.port(), 1, "alice", "s3cret word");
    EXPECT_EQ(good.outcome, 0) << proxy->log();
    EXPECT_TRUE(good.tunnel);
    // The same proxy serves all three exchanges, each over its own connection, so the earlier
    // success must not carry over to the wrong password.
    Result bad = exchange(proxy->port(), echo.port(), 1, "alice", "wrong");
    EXPECT_EQ(bad.outcome, 22) << proxy->log();
    // Authenticated, but nothing listens behind the proxy: squid answers 503.
    const vrt::test::RefusingPort refusing;
    // The credentials are right here, which separates a failure behind the proxy (1) from a
    // refused login (22).
    Result closed = exchange(proxy->port(), refusing.port(), 1, "alice", "s3cret word");
    EXPECT_EQ(closed.outcome, 1) << proxy->log();
}

TEST(ProxyReal, SquidNtlm)
{
    if (auto why = vrt::test::squidMissing(); !why.empty())
        GTEST_SKIP() << why;
    auto proxy = vrt::test::startSquid(vrt::test::ProxyAuth::Ntlm);
    ASSERT_TRUE(proxy);
    EchoServer echo;
    // The login carries a domain, and the password holds a two-byte UTF-8 character, so more than
    // plain ASCII goes through the NTLM path. The hex escape ends before "rd" because r is no hex
    // digit.
    Result r = exchange(proxy->port(), echo.port(), 2, "CORP\\alice", "Passw\xC3\xB6rd");
    EXPECT_EQ(r.outcome, 0) << proxy->log();
    EXPECT_EQ(r.requests, 2); // negotiate, then authenticate
    EXPECT_TRUE(r.tunnel);
    // Basic against an NTLM-only proxy is refused.
    EXPECT_EQ(exchange(proxy->port(), echo.port(), 1, "alice", "x").outcome, 22);
}

} // namespace

} // namespace proxy_real_test
