// The transports over loopback: record framing and reassembly, datagrams,
// and the errors of binding and connecting.
#include "connection/connection.h"
#include "proxies.h"
#include "v3_test_util.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace connection_test {

using namespace V3Proto;

namespace {

// Takes payloads from both sources, a whole Connection and a bare tcpBuffer, into one list. It
// needs no lock, since the tests look at it right after the calls that fill it.
struct Recorder : ConnectionObserver, TcpDataMonitor {
    std::vector<Error> errors;
    std::vector<std::string> payloads;
    void onConnectionError(Error e) override { errors.push_back(e); }
    void onNewData(const char *d, size_t n) override { payloads.emplace_back(d, n); }
    void onTcpPacketReady(const unsigned char *d, size_t n) override
    {
        payloads.emplace_back(reinterpret_cast<const char *>(d), n);
    }
};

// Owns one descriptor and closes it on every way out, including a failed ASSERT. Copying is
// deleted because two owners would close the same number twice.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd()
    {
        // Zero is a valid descriptor, so only negative values mean "none".
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

// A socket of the given type bound to an ephemeral port on 127.0.0.1.
int boundSocket(int type, int &port)
{
    int fd = ::socket(AF_INET, type, 0);
    // Zeroed, so the port is 0 and the kernel picks a free one; getsockname then tells which. The
    // caller owns the returned descriptor.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    socklen_t l = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
    port = ntohs(a.sin_port);
    return fd;
}

ConnectionParams paramsFor(Transport t, int port)
{
    ConnectionParams p;
    p.serverAddress = "127.0.0.1";
    p.serverPort = port;
    p.transport = t;
    return p;
}

// Takes ints because 0xAA in braces would be a narrowing error where char is signed. Zero bytes
// are kept, which a C literal would cut off.
std::string bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int c : b)
        s.push_back(static_cast<char>(c));
    return s;
}

} // namespace

TEST(V3Records, ReassemblyDoesNotDependOnReadBoundaries)
{
    // Two records: a header of four bytes, whose last two hold the payload length with the low
    // byte first, then the payload. 02 00 announces "AB" and 01 00 announces "C". The second
    // header byte differs, 01 and 07, and both are accepted.
    const std::string stream = bytes({0xAA, 0x01, 0x02, 0x00, 0x41, 0x42, 0xAA, 0x07, 0x01, 0x00, 0x43});
    // All 11 bytes at once, one by one, and in threes. With 3, the first read ends inside the
    // header, the second completes "AB", and the last holds only two bytes, which is why the size
    // is capped below.
    for (size_t chunk : {stream.size(), size_t(1), size_t(3)}) {
        Recorder r;
        tcpBuffer b(r);
        for (size_t i = 0; i < stream.size(); i += chunk) {
            size_t n = std::min(chunk, stream.size() - i);
            EXPECT_TRUE(b.addData(reinterpret_cast<const unsigned char *>(stream.data() + i), n));
        }
        EXPECT_EQ(r.payloads, (std::vector<std::string>{"AB", "C"})) << "chunk " << chunk;
        // State 0 with nothing buffered means the parser is back at the start of a record.
        EXPECT_EQ(b.getState(), 0);
        EXPECT_EQ(b.buffered(), 0u);
    }
}

TEST(V3Records, BadHeaderStopsDeliveryAndKeepsNothing)
{
    // One header announces an empty payload, the other starts with a wrong first byte.
    for (const std::string &bad : {bytes({0xAA, 0x01, 0x00, 0x00}), bytes({0xAB, 0x01, 0x01, 0x00})}) {
        Recorder r;
        tcpBuffer b(r);
        // A good record stands on each side of the bad header: "A" must be delivered, while "C"
        // must not, as the stream cannot be trusted to be in step any more.
        std::string s = bytes({0xAA, 0x01, 0x01, 0x00, 0x41}) + bad + bytes({0xAA, 0x01, 0x01, 0x00, 0x43});
        EXPECT_FALSE(b.addData(reinterpret_cast<const unsigned char *>(s.data()), s.size()));
        EXPECT_TRUE(b.broken());
        EXPECT_EQ(b.buffered(), 0u);
        // Once broken, the buffer must discard further input instead of storing it, or a peer
        // could make it grow without limit.
        std::vector<unsigned char> more(100000, 0xAA);
        b << more;
        EXPECT_EQ(b.buffered(), 0u);
        EXPECT_EQ(r.payloads, std::vector<std::string>{"A"});
    }
}

TEST(V3Tcp, WritesRecordsAndRejectsOversizedPayloads)
{
    // writeData takes any descriptor, so a socket pair shows the raw bytes without a network. The
    // port given to Connection is never used.
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Fd a(sv[0]), b(sv[1]);
    Recorder r;
    Connection c(r, paramsFor(Tcp, 1));
    std::string payload(100, 'x');
    // The result counts the payload only: 100, although 104 bytes go out.
    EXPECT_EQ(c.writeData(a.fd, payload.data(), payload.size()), 100);
    char got[200];
    ASSERT_EQ(::read(b.fd, got, sizeof got), 104);
    EXPECT_EQ(std::string(got, 4), bytes({0xAA, 0x01, 0x64, 0x00}));
    EXPECT_EQ(std::string(got + 4, 100), payload);

    // One more than 65535, the largest length two bytes can hold. The call fails and reports a
    // single nonfatal error.
    std::string big(65536, 'y');
    EXPECT_EQ(c.writeData(a.fd, big.data(), big.size()), -1);
    EXPECT_EQ(r.errors, std::vector<Error>{InternalNonfatalError});
}

TEST(V3Tcp, LoopbackExchangeAndServerClose)
{
    int port = 0;
    Fd listener(boundSocket(SOCK_STREAM, port));
    ASSERT_EQ(::listen(listener.fd, 4), 0);
    Recorder r;
    Connection c(r, paramsFor(Tcp, port), 2000);
    Fd fd(c.createSocket());
    ASSERT_GE(fd.fd, 0);
    ASSERT_TRUE(c.bind(fd.fd));
    // Succeeds before accept is called, because the kernel completes the handshake for a listening
    // socket.
    ASSERT_TRUE(c.connect(fd.fd));
    // The socket must be back in blocking mode after connect, whatever was needed to apply the
    // time limit.
    EXPECT_EQ(::fcntl(fd.fd, F_GETFL) & O_NONBLOCK, 0);
    Fd server(::accept(listener.fd, nullptr, nullptr));

    std::string big(1400, 'p');
    ASSERT_EQ(c.writeData(fd.fd, big.data(), big.size()), 1400);
    std::string echoed;
    char buf[4096];
    // TCP may deliver the record in pieces, so read until all 1404 bytes, 4 of header and 1400 of
    // payload, are there.
    while (echoed.size() < 1404) {
        ssize_t n = ::read(server.fd, buf, sizeof buf);
        ASSERT_GT(n, 0);
        echoed.append(buf, static_cast<size_t>(n));
    }
    // Sends the record back unchanged, header included, so it is also a valid record for the
    // client.
    ASSERT_EQ(::write(server.fd, echoed.data(), echoed.size()), 1404);
    // One readData may bring only part of a record and deliver nothing. A result of 0 or less
    // stops the test instead of looping forever.
    while (r.payloads.empty())
        ASSERT_GT(c.readData(fd.fd), 0);
    EXPECT_EQ(r.payloads, std::vector<std::string>{big});

    ::close(server.fd);
    // Already closed by hand: without this the destructor would close the number again, by then
    // perhaps another descriptor.
    server.fd = -1;
    EXPECT_EQ(c.readData(fd.fd), 0);
    EXPECT_EQ(r.errors, std::vector<Error>{DisconnectedByServer});
}

TEST(V3Tcp, BadRecordFromServerEndsTheAttempt)
{
    int port = 0;
    Fd listener(boundSocket(SOCK_STREAM, port));
    ASSERT_EQ(::listen(listener.fd, 4), 0);
    Recorder r;
    Connection c(r, paramsFor(Tcp, port), 2000);
    Fd fd(c.createSocket());
    ASSERT_TRUE(c.connect(fd.fd));
    Fd server(::accept(listener.fd, nullptr, nullptr));
    std::string s = bytes({0xAA, 0x01, 0x00, 0x00});
    ASSERT_EQ(::write(server.fd, s.data(), s.size()), 4);
    // A broken record gives -1 where an orderly close gives 0, but the observer hears the same
    // error for both.
    EXPECT_EQ(c.readData(fd.fd), -1);
    EXPECT_EQ(r.errors, std::vector<Error>{DisconnectedByServer});
    EXPECT_TRUE(r.payloads.empty());
}

// Datagrams carry no record header: "hi" arrives as exactly 2 bytes.
TEST(V3Udp, DatagramIsOnePayload)
{
    int port = 0;
    Fd server(boundSocket(SOCK_DGRAM, port));
    Recorder r;
    Connection c(r, paramsFor(Udp, port));
    Fd fd(c.createSocket());
    ASSERT_TRUE(c.bind(fd.fd));
    ASSERT_TRUE(c.connect(fd.fd));
    ASSERT_EQ(c.writeData(fd.fd, "hi", 2), 2);
    // Connecting a UDP socket sends nothing, so the server learns the client's address from the
    // first datagram and answers to it.
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    char buf[16];
    ASSERT_EQ(::recvfrom(server.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl), 2);
    std::string big(1400, 'u');
    ASSERT_EQ(::sendto(server.fd, big.data(), big.size(), 0, reinterpret_cast<sockaddr *>(&from), fl), 1400);
    // No loop is needed as with TCP, since one read returns a whole datagram.
    EXPECT_EQ(c.readData(fd.fd), 1400);
    EXPECT_EQ(r.payloads, std::vector<std::string>{big});
    EXPECT_TRUE(r.errors.empty());
}

TEST(V3Tcp, ConnectFailures)
{
    // A taken local port.
    {
        int port = 0;
        Fd taker(boundSocket(SOCK_STREAM, port));
        // Listening matters: on Linux a port in that state cannot be bound again even with
        // SO_REUSEADDR.
        ASSERT_EQ(::listen(taker.fd, 1), 0);
        Recorder r;
        ConnectionParams p = paramsFor(Tcp, 1);
        p.localPort = port;
        Connection c(r, p);
        Fd fd(c.createSocket());
        EXPECT_FALSE(c.bind(fd.fd));
        EXPECT_EQ(r.errors, std::vector<Error>{ServerUnreach});
    }
    // Nobody listening: refused.
    {
        // The inner block binds a free port and closes it at once, which leaves a number where
        // nobody listens.
        int port = 0;
        { Fd gone(boundSocket(SOCK_STREAM, port)); }
        Recorder r;
        Connection c(r, paramsFor(Tcp, port), 2000);
        Fd fd(c.createSocket());
        EXPECT_FALSE(c.connect(fd.fd));
        EXPECT_EQ(r.errors, std::vector<Error>{ServerUnreach});
    }
    // A listener whose backlog is full never answers the handshake.
    {
        int port = 0;
        Fd listener(boundSocket(SOCK_STREAM, port));
        // With a backlog of 0 Linux queues very few connections and drops further requests, so a
        // client sees silence, not a refusal.
        ASSERT_EQ(::listen(listener.fd, 0), 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        // Held until the end of the block, because closing them could free places in the queue. Fd
        // cannot be copied or moved, hence the pointers.
        std::vector<std::unique_ptr<Fd>> fillers;
        for (int i = 0; i < 4; ++i) {
            // Nonblocking, so that the connects that cannot complete return at once. The short
            // sleep after the loop lets the queue fill.
            fillers.push_back(std::make_unique<Fd>(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0)));
            ::connect(fillers.back()->fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        }
        ::usleep(50000);
        Recorder r;
        Connection c(r, paramsFor(Tcp, port), 200);
        Fd fd(c.createSocket());
        EXPECT_FALSE(c.connect(fd.fd));
        // Silence must be told apart from a refusal, which is reported as ServerUnreach.
        EXPECT_EQ(r.errors, std::vector<Error>{ServerTimeout});
    }
    // A name that does not resolve.
    {
        Recorder r;
        ConnectionParams p = paramsFor(Tcp, 1);
        // The .invalid domain is reserved and never resolves.
        p.serverAddress = "no-such-host.invalid";
        Connection c(r, p);
        Fd fd(c.createSocket());
        EXPECT_FALSE(c.connect(fd.fd));
        EXPECT_EQ(r.errors, std::vector<Error>{ServerUnreach});
    }
}

namespace {

// Stands in for the real authenticator: a no-auth CONNECT, or a scripted
// failure reported through the observer.
class ScriptedAuth : public ProxyAuthenticatorBase {
public:
    ScriptedAuth(const ConnectionParams &p, ProxyAuthObserver &o, int fail) : mParams(p), mObserver(o), mFail(fail) {}
    bool DoAuthentication(int fd) override
    {
        // Zero is itself an error code, so a negative value, not zero, stands for "do not fail".
        if (mFail >= 0) {
            mObserver.onProxyAuthError(static_cast<ProxyAuthObserver::Error>(mFail));
            return false;
        }
        std::string req = "CONNECT " + mParams.serverAddress + ":" + std::to_string(mParams.serverPort) +
                          " HTTP/1.1\r\nHost: " + mParams.serverAddress + "\r\n\r\n";
        if (::write(fd, req.data(), req.size()) != static_cast<ssize_t>(req.size()))
            return false;
        std::string answer;
        char c;
        // Reads single bytes so as to stop right after the blank line: anything beyond it belongs
        // to the tunnel and must stay in the socket for readData. If the proxy closes early, the
        // loop ends and the status check below fails.
        while (answer.find("\r\n\r\n") == std::string::npos && ::read(fd, &c, 1) == 1)
            answer.push_back(c);
        // Twelve characters cover the version and the status code, so the reason text does not
        // matter.
        return answer.compare(0, 12, "HTTP/1.1 200") == 0 || answer.compare(0, 12, "HTTP/1.0 200") == 0;
    }

private:
    ConnectionParams mParams;
    ProxyAuthObserver &mObserver;
    int mFail;
};

ProxyAuthenticatorFactory scripted(int fail)
{
    // Captures fail by value, because the factory is called after this function has returned.
    return [fail](const ConnectionParams &p, ProxyAuthObserver &o) {
        return std::make_unique<ScriptedAuth>(p, o, fail);
    };
}

ConnectionParams proxied(int serverPort, int proxyPort)
{
    ConnectionParams p = paramsFor(Tcp, serverPort);
    p.useProxy = true;
    p.proxyParams.address = "127.0.0.1";
    p.proxyParams.port = proxyPort;
    return p;
}

} // namespace

TEST(V3Proxy, AuthenticatorFailuresAreMapped)
{
    int port = 0;
    Fd listener(boundSocket(SOCK_STREAM, port));
    ASSERT_EQ(::listen(listener.fd, 8), 0);
    // Each pair holds an authenticator code and the error the observer must see. 2 and 5 both
    // become LoginFailOnProxy, and 9, which no mapping covers, falls back to InternalFatalError
    // like 0 and 4.
    const std::vector<std::pair<int, Error>> cases = {
        {0, InternalFatalError},    {1, TimeOutOnProxy},     {2, LoginFailOnProxy},
        {3, InternalNonfatalError}, {4, InternalFatalError}, {5, LoginFailOnProxy},
        {9, InternalFatalError},
    };
    for (const auto &[fail, expected] : cases) {
        Recorder r;
        Connection c(r, proxied(1, port), 2000, scripted(fail));
        Fd fd(c.createSocket());
        EXPECT_TRUE(c.bind(fd.fd));
        EXPECT_FALSE(c.connect(fd.fd));
        EXPECT_EQ(r.errors, std::vector<Error>{expected}) << "authenticator error " << fail;
        // Takes the finished connection out of the queue, so that the cases do not fill the
        // backlog one after another.
        Fd accepted(::accept(listener.fd, nullptr, nullptr));
    }
    // The real authenticator refuses a method it does not know.
    Recorder r;
    ConnectionParams unknown = proxied(1, port);
    unknown.proxyParams.auth = static_cast<ProxyAuth>(9);
    // No factory is passed, so the default authenticator is used.
    Connection c(r, unknown, 2000);
    Fd fd(c.createSocket());
    EXPECT_FALSE(c.connect(fd.fd));
    EXPECT_EQ(r.errors, std::vector<Error>{InternalFatalError});
}

TEST(V3Proxy, RecordsThroughTinyproxyTunnel)
{
    if (auto why = vrt::test::tinyproxyMissing(); !why.empty())
        GTEST_SKIP() << why;
    auto proxy = vrt::test::startTinyproxy();
    ASSERT_TRUE(proxy);
    ASSERT_TRUE(proxy->waitUntilAccepting(10)) << proxy->log();
    int port = 0;
    Fd listener(boundSocket(SOCK_STREAM, port));
    ASSERT_EQ(::listen(listener.fd, 4), 0);

    Recorder r;
    // -1 makes the scripted authenticator perform a real CONNECT, with the listener above as its
    // target.
    Connection c(r, proxied(port, proxy->port()), 2000, scripted(-1));
    Fd fd(c.createSocket());
    ASSERT_TRUE(c.bind(fd.fd));
    ASSERT_TRUE(c.connect(fd.fd)) << proxy->log();
    // The connection accepted here comes from the proxy, not directly from the client.
    Fd server(::accept(listener.fd, nullptr, nullptr));
    ASSERT_GE(server.fd, 0);

    ASSERT_EQ(c.writeData(fd.fd, "ping", 4), 4);
    std::string got;
    char buf[64];
    while (got.size() < 8) {
        ssize_t n = ::read(server.fd, buf, sizeof buf);
        ASSERT_GT(n, 0);
        got.append(buf, static_cast<size_t>(n));
    }
    // The proxy passes the bytes on unchanged: the header for length 4, then the payload.
    EXPECT_EQ(got, bytes({0xAA, 0x01, 0x04, 0x00}) + "ping");
    std::string back = bytes({0xAA, 0x01, 0x04, 0x00}) + "pong";
    ASSERT_EQ(::write(server.fd, back.data(), back.size()), 8);
    while (r.payloads.empty())
        ASSERT_GT(c.readData(fd.fd), 0);
    EXPECT_EQ(r.payloads, std::vector<std::string>{"pong"});
    EXPECT_TRUE(r.errors.empty());
}

} // namespace connection_test
