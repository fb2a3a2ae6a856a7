// TLS streams against the openssl command on ephemeral 127.0.0.1 ports:
// client handshakes with RSA and GOST 2012 suites, the server name, TLS 1.0
// on a context of security level 0 only, the server side over bytes read
// before the handshake, and the refusals of the context and the socket.
#include "Coro/Acceptor.h"
#include "Coro/CoroPool.h"
#include "Coro/Ssl.h"
#include "Coro/TlsSocket.h"
#include "log_capture.h"
#include "net_util.h"
#include "run_main.h"
#include "test_util.h"

#include <boost/asio/ssl/error.hpp>
#include <gtest/gtest.h>

#include <openssl/pem.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace tls_socket_test {

namespace {

using boost::asio::ip::tcp;
using coro::TlsSocket;
using testing_coro::runMain;
using testing_net::connectSocket;
using SystemError = utils::LogException<std::system_error>;
using Method = boost::asio::ssl::context::method;

// Certificates and keys made once per build: an RSA pair, a second RSA key
// and an EC key that match nothing, and a GOST 2012 pair where openssl
// knows GOST.
std::string fixtures()
{
    // The static makes the commands run at most once in this process. A failure shows up as an
    // empty path, which is why the tests assert that fixtures() is not empty before they use a
    // file.
    static const std::string dir = vrt::test::sharedFixtureDir("vrttlsd-tls", [](const std::string &d) {
        auto ok = [](const vrt::test::CommandResult &r) { return r.status == 0; };
        // The || chain stops at the first command that fails. The order matters: req signs rsa.crt
        // with rsa.key, so the key has to exist first.
        if (!ok(vrt::test::runOpenssl({"genpkey", "-quiet", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                                       "-out", d + "/rsa.key"})) ||
            !ok(vrt::test::runOpenssl({"req", "-x509", "-new", "-key", d + "/rsa.key", "-out", d + "/rsa.crt", "-subj",
                                       "/CN=localhost", "-days", "2"})) ||
            !ok(vrt::test::runOpenssl({"genpkey", "-quiet", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                                       "-out", d + "/other.key"})) ||
            !ok(vrt::test::runOpenssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                                       d + "/ec.key"})))
            return false;
        // The gost files exist only where openssl knows GOST, so a test that uses them has to
        // check opensslHasGost() and skip first.
        if (vrt::test::opensslHasGost() &&
            (!ok(vrt::test::runOpenssl({"genpkey", "-algorithm", "gost2012_256", "-pkeyopt", "paramset:A", "-out",
                                        d + "/gost.key"})) ||
             !ok(vrt::test::runOpenssl({"req", "-x509", "-new", "-key", d + "/gost.key", "-out", d + "/gost.crt",
                                        "-subj", "/CN=localhost", "-days", "2", "-md_gost12_256"}))))
            return false;
        return true;
    });
    return dir;
}

// Joins the path without looking at the disk. With failed fixtures the result would be a path
// under the root such as "/rsa.crt", hence the assertion on fixtures() at the start of the tests.
std::string fixture(const std::string &name)
{
    return fixtures() + "/" + name;
}

// Returns null if the file cannot be opened or parsed. The result is a bare pointer because the
// tests hand it to use_credentials, after which the context owns it.
X509 *loadCertificate(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f)
        return nullptr;
    X509 *x = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    return x;
}

// Keys stay with the test, unlike certificates: use_credentials gets key.get(), and this deleter
// drops the test's own reference at the end of the scope.
struct KeyFree {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

Key loadKey(const std::string &path)
{
    coro::ssl::initOpenssl(); // GOST keys need the engine
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f)
        return nullptr;
    Key k(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    return k;
}

// openssl s_server on 127.0.0.1 with an ephemeral port.
struct Server {
    // Declared before process, so it is destroyed after it: the directory with server.out outlives
    // the process that writes there.
    vrt::test::TempDir dir;
    std::unique_ptr<vrt::test::BackgroundProcess> process;
    unsigned short port = 0;

    // Port 0 lets the system choose a free port, which is then read back from what the process
    // prints. ASSERT macros cannot be used in a constructor, so a failed start is recorded here
    // and leaves port at 0; each test stops on that with its own ASSERT_NE.
    explicit Server(const std::vector<std::string> &extra)
    {
        std::vector<std::string> args{"s_server", "-accept", "127.0.0.1:0"};
        args.insert(args.end(), extra.begin(), extra.end());
        process = vrt::test::startOpenssl(args, dir.file("server.out"));
        port = vrt::test::opensslAcceptPort(*process);
        if (port == 0)
            ADD_FAILURE() << "s_server did not start: " << process->output();
    }
};

// Call it after handshake(), since no cipher is agreed before that. The name is OpenSSL's own, so
// it compares directly with the strings given to setCipherList.
std::string cipherOf(TlsSocket &tls)
{
    return SSL_CIPHER_get_name(SSL_get_current_cipher(tls.socket().native_handle()));
}

std::string versionOf(TlsSocket &tls)
{
    return SSL_get_version(tls.socket().native_handle());
}

TEST(TlsSocket, Tls12WithRsaSendsTheServerNameAndData)
{
    ASSERT_FALSE(fixtures().empty());
    // With -servername, s_server checks the name the client sends and switches to the -cert2 pair
    // on a match. Both pairs are the same files here, so the test relies on the printed name and
    // not on the certificate.
    Server server({"-tls1_2", "-cert", fixture("rsa.crt"), "-key", fixture("rsa.key"), "-servername", "vrt.test",
                   "-cert2", fixture("rsa.crt"), "-key2", fixture("rsa.key")});
    ASSERT_NE(server.port, 0);
    runMain([&] {
        TlsSocket tls(connectSocket(server.port), coro::ssl::context(Method::tls_client));
        // The name and the cipher list travel in the ClientHello, so both have to be set before
        // handshake().
        tls.setTlsExtHostName("vrt.test");
        tls.setCipherList("ECDHE-RSA-AES128-GCM-SHA256:AES128-SHA");
        tls.handshake();
        EXPECT_EQ(versionOf(tls), "TLSv1.2");
        EXPECT_EQ(cipherOf(tls), "ECDHE-RSA-AES128-GCM-SHA256");
        const std::string line = "hello over tls\n";
        EXPECT_EQ(tls.write(line.data(), line.size()), line.size());
        // Waiting for the data also covers the next check: the server prints the host name during
        // the handshake, before any application data, so a plain find is enough there.
        EXPECT_TRUE(server.process->waitForOutput("hello over tls")) << server.process->output();
        EXPECT_NE(server.process->output().find("Hostname in TLS extension: \"vrt.test\""), std::string::npos)
            << server.process->output();
        tls.close();
        EXPECT_FALSE(tls.lowestLayer().is_open());
        // Closed already: nothing happens.
        EXPECT_NO_THROW(tls.close());
    });
}

TEST(TlsSocket, Tls12WithGost2012Suites)
{
    if (!vrt::test::opensslHasGost())
        GTEST_SKIP() << "openssl has no GOST here";
    ASSERT_FALSE(fixtures().empty());
    const std::vector<std::string> suites{"GOST2012-KUZNYECHIK-KUZNYECHIKOMAC", "GOST2012-MAGMA-MAGMAOMAC"};
    // One server process accepts both suites and serves the connections one after another, which
    // is why each pass of the loop closes its stream before the next one connects.
    Server server({"-tls1_2", "-cert", fixture("gost.crt"), "-key", fixture("gost.key"), "-cipher",
                   suites[0] + ":" + suites[1]});
    ASSERT_NE(server.port, 0);
    runMain([&] {
        for (const std::string &suite : suites) {
            TlsSocket tls(connectSocket(server.port), coro::ssl::context(Method::tls_client));
            // The client offers a single suite, so the agreed cipher is decided by this line and
            // not by the server's preference.
            tls.setCipherList(suite);
            tls.handshake();
            EXPECT_EQ(versionOf(tls), "TLSv1.2");
            EXPECT_EQ(cipherOf(tls), suite);
            // The suite name in the text ties the output to this connection; a fixed text could be
            // found in what the previous pass left behind. The wait drops the final newline,
            // leaving for example "gost GOST2012-MAGMA-MAGMAOMAC".
            const std::string line = "gost " + suite + "\n";
            tls.write(line.data(), line.size());
            EXPECT_TRUE(server.process->waitForOutput(line.substr(0, line.size() - 1))) << server.process->output();
            tls.close();
        }
    });
}

TEST(TlsSocket, Tls10WithGost28147Suites)
{
    if (!vrt::test::opensslHasGost())
        GTEST_SKIP() << "openssl has no GOST here";
    ASSERT_FALSE(fixtures().empty());
    const std::vector<std::string> suites{"LEGACY-GOST2012-GOST8912-GOST8912", "IANA-GOST2012-GOST8912-GOST8912"};
    // The @SECLEVEL=0 at the end of the list lowers the level on the server's side; the client
    // needs its own allowLegacySecurity() below.
    Server server({"-tls1", "-cert", fixture("gost.crt"), "-key", fixture("gost.key"), "-cipher",
                   suites[0] + ":" + suites[1] + ":@SECLEVEL=0"});
    ASSERT_NE(server.port, 0);
    runMain([&] {
        for (const std::string &suite : suites) {
            coro::ssl::context legacy(Method::tls_client);
            // Has to come before the move: afterwards the settings belong to the stream, and an
            // SSL object takes its security level from the context when it is created.
            legacy.allowLegacySecurity();
            TlsSocket tls(connectSocket(server.port), std::move(legacy));
            tls.setCipherList(suite);
            tls.handshake();
            EXPECT_EQ(versionOf(tls), "TLSv1");
            EXPECT_EQ(cipherOf(tls), suite);
            tls.close();
        }
    });
}

TEST(TlsSocket, Tls10NeedsALevelZeroContext)
{
    ASSERT_FALSE(fixtures().empty());
    // The server already accepts TLS 1.0 at level 0, so the refusal in the first block comes from
    // the client's context alone.
    Server server({"-tls1", "-cert", fixture("rsa.crt"), "-key", fixture("rsa.key"), "-cipher", "DEFAULT:@SECLEVEL=0"});
    ASSERT_NE(server.port, 0);
    runMain([&] {
        {
            // The default level keeps the old protocol off.
            TlsSocket tls(connectSocket(server.port), coro::ssl::context(Method::tls_client));
            // The block around this attempt ends its connection before the second one starts, as
            // s_server serves one client at a time.
            EXPECT_THROW(tls.handshake(), SystemError);
        }
        coro::ssl::context legacy(Method::tls_client);
        legacy.allowLegacySecurity();
        TlsSocket tls(connectSocket(server.port), std::move(legacy));
        tls.handshake();
        EXPECT_EQ(versionOf(tls), "TLSv1");
        // Read through the stream, because legacy was moved from: the lowered level went along
        // with the context.
        EXPECT_EQ(SSL_CTX_get_security_level(tls.getSslContext()), 0);
    });
}

TEST(SslContext, DefaultsOfTheService)
{
    for (Method m : {Method::tls_client, Method::tls_server, Method::sslv23}) {
        coro::ssl::context ctx(m);
        SSL_CTX *c = ctx.native_handle();
        EXPECT_EQ(SSL_CTX_get_min_proto_version(c), TLS1_VERSION);
        const uint64_t options = SSL_CTX_get_options(c);
        // Both masks hold several bits, so the masked value is compared with the whole mask; a
        // plain truth test would pass with just one bit set. Further options may be on without
        // failing this.
        EXPECT_EQ(options & (SSL_OP_ALL | SSL_OP_NO_SSLv3), static_cast<uint64_t>(SSL_OP_ALL | SSL_OP_NO_SSLv3));
        EXPECT_TRUE(options & SSL_OP_NO_COMPRESSION);
        // A lower bound and not an exact value, since the OpenSSL build may set a stricter
        // default. Level 0 has to be asked for with allowLegacySecurity().
        EXPECT_GE(SSL_CTX_get_security_level(c), 1);
        EXPECT_EQ(ctx.certificate(), nullptr);
    }
    // A method that asks for more keeps it.
    coro::ssl::context strict(Method::tlsv12_client);
    // The TLS 1.0 minimum checked above must not lower the one that comes with the method.
    EXPECT_EQ(SSL_CTX_get_min_proto_version(strict.native_handle()), TLS1_2_VERSION);
}

TEST(SslContext, CredentialsAreInstalledAndReplaced)
{
    ASSERT_FALSE(fixtures().empty());
    coro::ssl::context ctx(Method::tls_server);
    // The same file is loaded twice to get two separate objects with equal content. The pointer
    // comparisons below can then tell which of them is installed.
    X509 *first = loadCertificate(fixture("rsa.crt"));
    X509 *second = loadCertificate(fixture("rsa.crt"));
    Key key = loadKey(fixture("rsa.key"));
    ASSERT_TRUE(first && second && key);
    ctx.use_credentials(first, key.get());
    EXPECT_EQ(ctx.certificate(), first);
    // The first one is freed here; the sanitizers would see a leak or a
    // double free.
    ctx.use_credentials(second, key.get());
    EXPECT_EQ(ctx.certificate(), second);
    EXPECT_EQ(SSL_CTX_check_private_key(ctx.native_handle()), 1);

    coro::ssl::context moved(std::move(ctx));
    EXPECT_EQ(moved.certificate(), second);
    // The pointer leaves with the move, so two contexts never claim the same certificate.
    EXPECT_EQ(ctx.certificate(), nullptr);
}

TEST(SslContext, KeysThatDoNotMatchAreRefusedWithOpensslsText)
{
    ASSERT_FALSE(fixtures().empty());
    // The key is a fixture file name, and the record is the text that shows which OpenSSL call
    // refused it.
    struct Case {
        const char *key;
        const char *record;
    };
    // The two keys fail at different steps. The second RSA key has the certificate's type and is
    // refused when it is set; the EC key is of another type, passes that call and is caught by the
    // check of the pair.
    for (const Case &c : {Case{"other.key", "SSL_CTX_use_PrivateKey failed: error:"},
                          Case{"ec.key", "SSL_CTX_check_private_key failed: error:"}}) {
        // Declared inside the loop so that each case has its own capture scope.
        testing_log::CaptureScope log;
        coro::ssl::context ctx(Method::tls_server);
        X509 *certificate = loadCertificate(fixture("rsa.crt"));
        Key key = loadKey(fixture(c.key));
        ASSERT_TRUE(certificate && key);
        // A try block instead of EXPECT_THROW, because the code and its category are examined as
        // well. The ADD_FAILURE line is reached only if nothing was thrown.
        try {
            ctx.use_credentials(certificate, key.get());
            ADD_FAILURE() << c.key << " was accepted";
        } catch (const SystemError &e) {
            EXPECT_NE(e.code().value(), 0);
            EXPECT_EQ(e.code().category().name(), std::string("asio.ssl"));
        }
        EXPECT_TRUE(log.has(3, c.record)) << c.key;
        EXPECT_TRUE(log.has(3, "use_credentials")) << c.key;
        // Installed before the key was refused: the context owns it.
        EXPECT_EQ(ctx.certificate(), certificate);
    }
}

TEST(TlsSocket, RefusalsAreLoggedAndThrownWithOpensslsCode)
{
    runMain([] {
        testing_log::CaptureScope log;
        // No connection is needed: the setters tested here work on the SSL object and fail before
        // any traffic.
        TlsSocket tls{coro::ssl::context(Method::tls_client)};
        try {
            tls.setCipherList("NO-SUCH-CIPHER");
            ADD_FAILURE() << "an unknown cipher list was accepted";
        } catch (const SystemError &e) {
            EXPECT_NE(e.code().value(), 0);
            EXPECT_EQ(e.code().category().name(), std::string("asio.ssl"));
        }
        EXPECT_TRUE(log.has(3, "setCipherList:"));
        EXPECT_TRUE(log.has(3, "SSL_set_cipher_list failed: error:"));

        // OpenSSL accepts host names of up to 255 bytes, so 300 characters are refused when the
        // name is set.
        EXPECT_THROW(tls.setTlsExtHostName(std::string(300, 'a')), SystemError);
        EXPECT_TRUE(log.has(3, "SSL_set_tlsext_host_name failed: "));
        // A socket never connected: close does nothing.
        EXPECT_NO_THROW(tls.close());
    });
}

TEST(TlsSocket, HandshakeFailsOnAClosedConnectionAndEndsOnCancel)
{
    runMain([] {
        coro::Acceptor acceptor({boost::asio::ip::address_v4::loopback(), 0});
        // The acceptor was bound to port 0, so the real port has to be asked for before a client
        // can connect.
        const unsigned short port = acceptor.native().local_endpoint().port();
        coro::CoroPool pool;
        bool cancelled = false;
        pool.exec([&] {
            TlsSocket tls(connectSocket(port), coro::ssl::context(Method::tls_client));
            try {
                tls.handshake();
            } catch (const coro::CancelError &) {
                // Noted and thrown on, so that the cancellation still ends the coroutine and is
                // not swallowed by the test.
                cancelled = true;
                throw;
            }
        });
        // Held without an answer until the handshake is cancelled.
        tcp::socket silent = acceptor.accept();
        // Gives the client time to send its hello and wait for the answer, so that the
        // cancellation lands inside handshake().
        testing_net::sleepFor(std::chrono::milliseconds(20));
        pool.cancelAll();
        // The coroutine sets cancelled through a reference, so the flag is read only after the
        // pool has finished.
        pool.waitAll();
        EXPECT_TRUE(cancelled);

        pool.exec([&] {
            TlsSocket tls(connectSocket(port), coro::ssl::context(Method::tls_client));
            EXPECT_THROW(tls.handshake(), SystemError);
        });
        tcp::socket closing = acceptor.accept();
        // The client loses its peer in the middle of the handshake and must report a SystemError,
        // unlike the CancelError of the first half.
        closing.close();
        pool.waitAll();
    });
}

// A server-side stream as the engine builds it over an accepted connection.
class ServerStream : public coro::StreamSocket<coro::ssl::socket> {
public:
    // The context comes by reference and stays with the caller, whereas the client tests give
    // theirs to TlsSocket. The tests declare it before the stream, so it is destroyed after it.
    ServerStream(tcp::socket &&socket, coro::ssl::context &ctx)
        : StreamSocket(std::make_unique<coro::ssl::socket>(std::move(socket), ctx))
    {
    }
};

TEST(SslSocket, ServerHandshakeOverBytesReadBefore)
{
    ASSERT_FALSE(fixtures().empty());
    runMain([] {
        coro::Acceptor acceptor({boost::asio::ip::address_v4::loopback(), 0});
        const unsigned short port = acceptor.native().local_endpoint().port();
        vrt::test::TempDir dir;
        auto client = vrt::test::startOpenssl(
            {"s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-servername", "vrt.test"},
            dir.file("client.out"));

        coro::TcpStream plain(acceptor.accept());
        // The record header and the start of the ClientHello, as a server
        // reads them to look at the hello before choosing its certificate.
        unsigned char head[9];
        // Nine bytes are the 5-byte record header (type, version, length) and the 4-byte handshake
        // header (type, length). That puts the record type at head[0] and the handshake type at
        // head[5].
        plain.read(head, sizeof head);
        EXPECT_EQ(head[0], 0x16); // a handshake record
        EXPECT_EQ(head[5], 0x01); // ClientHello

        coro::ssl::context ctx(Method::tls_server);
        Key key = loadKey(fixture("rsa.key"));
        ctx.use_credentials(loadCertificate(fixture("rsa.crt")), key.get());
        ServerStream tls(std::move(plain.socket()), ctx);
        // The nine bytes have already left the TCP socket, so they are handed over here; without
        // them the handshake would start in the middle of a record.
        tls.socket().serverHandshake(head, sizeof head);
        const char *name = SSL_get_servername(tls.socket().native_handle(), TLSEXT_NAMETYPE_host_name);
        // The name sits further on in the hello than the nine bytes, so finding it shows that they
        // were joined correctly with the rest from the socket.
        EXPECT_STREQ(name ? name : "", "vrt.test");
        const std::string line = "served after a pre-read hello\n";
        EXPECT_EQ(tls.write(line.data(), line.size()), line.size());
        EXPECT_TRUE(client->waitForOutput("served after a pre-read hello")) << client->output();
    });
}

} // namespace

namespace {

TEST(SslSocket, OurClientAndServerCarryDataBothWays)
{
    ASSERT_FALSE(fixtures().empty());
    runMain([] {
        coro::Acceptor acceptor({boost::asio::ip::address_v4::loopback(), 0});
        const unsigned short port = acceptor.native().local_endpoint().port();
        std::string big(100000, '\0');
        // The product alone repeats every 256 bytes, so the shift adds 1 for every 512 bytes to
        // make misplaced blocks visible. Bytes 0 and 256 are both 0, while byte 512 is 3584 + 1,
        // which leaves 1.
        for (std::size_t i = 0; i < big.size(); ++i)
            big[i] = static_cast<char>(i * 7 + (i >> 9));
        coro::CoroPool pool;
        // The client runs in the pool while this function acts as the server, because each
        // handshake needs the other side to make progress.
        pool.exec([&] {
            TlsSocket tls(connectSocket(port), coro::ssl::context(Method::tls_client));
            tls.handshake();
            // A TLS record carries at most 16384 bytes, so 100000 bytes need at least seven of
            // them.
            EXPECT_EQ(tls.write(big.data(), big.size()), big.size());
            char answer[16] = {};
            const std::size_t n = tls.readSome(answer, sizeof answer);
            EXPECT_EQ(std::string(answer, n), "got it");
        });
        coro::ssl::context ctx(Method::tls_server);
        Key key = loadKey(fixture("rsa.key"));
        ctx.use_credentials(loadCertificate(fixture("rsa.crt")), key.get());
        ServerStream tls(acceptor.accept(), ctx);
        // Null and 0 mean that nothing was read before the handshake.
        tls.socket().serverHandshake(nullptr, 0);
        std::string got(big.size(), '\0');
        // More than one TLS record: the exact read gathers them.
        EXPECT_EQ(tls.read(&got[0], got.size()), big.size());
        // Compared inside EXPECT_TRUE so that a mismatch does not print both 100000-byte strings.
        EXPECT_TRUE(got == big);
        tls.write("got it", 6);
        pool.waitAll();
    });
}

} // namespace

namespace {

// The client ends its sending direction while the server's data streams
// in: every byte the server sends, before and after it hears the
// close-notify, still reaches the client, which then sees the end.
TEST(SslSocket, HalfCloseWhileDataStreamsInLosesNothing)
{
    ASSERT_FALSE(fixtures().empty());
    runMain([] {
        coro::Acceptor acceptor({boost::asio::ip::address_v4::loopback(), 0});
        const unsigned short port = acceptor.native().local_endpoint().port();
        coro::CoroPool pool;
        std::size_t received = 0;
        std::string clientEnd;
        bool clientDone = false;
        pool.exec([&] {
            TlsSocket tls(connectSocket(port), coro::ssl::context(Method::tls_client));
            tls.handshake();
            // One coroutine reads while the other ends the sending direction, both on the same
            // stream. They hold it by reference, so waitAll() has to come before close().
            coro::CoroPool directions;
            directions.exec([&] {
                std::vector<char> buffer(16384);
                try {
                    // The loop has no exit of its own: the end of the stream arrives as an
                    // exception, whose text is kept for the failure messages.
                    for (;;)
                        received += tls.readSome(buffer.data(), buffer.size());
                } catch (const std::system_error &e) {
                    clientEnd = e.what();
                }
                clientDone = true;
            });
            // Half-closes once a good part has come in, the data still flowing.
            directions.exec([&] {
                // Waits for 262144 bytes, so the half-close falls in the middle of the transfer
                // and not before or after it.
                while (received < 256 * 1024)
                    testing_net::sleepFor(std::chrono::milliseconds(1));
                tls.shutdownSend();
            });
            directions.waitAll();
            tls.close();
        });
        coro::ssl::context ctx(Method::tls_server);
        Key key = loadKey(fixture("rsa.key"));
        ctx.use_credentials(loadCertificate(fixture("rsa.crt")), key.get());
        ServerStream tls(acceptor.accept(), ctx);
        tls.socket().serverHandshake(nullptr, 0);
        std::size_t sent = 0;
        bool heardEnd = false;
        coro::CoroPool server;
        // The client sends no application data, so this read stays pending until the close-notify
        // ends it. The exception is expected and serves just to set heardEnd.
        server.exec([&] {
            char byte;
            try {
                tls.readSome(&byte, 1);
            } catch (const std::system_error &) {
            }
            heardEnd = true;
        });
        const std::string chunk(4096, 'x');
        // Some more after the end was heard: the answer that follows a
        // request ended by a half-close.
        std::string serverEnd;
        try {
            // Counts only chunks whose write finished after the end was heard: 64 of 4096 bytes,
            // another 262144 on top of what was sent before.
            for (int after = 0; after < 64;) {
                sent += tls.write(chunk.data(), chunk.size());
                if (heardEnd)
                    ++after;
            }
        } catch (const std::system_error &e) {
            serverEnd = e.what();
        }
        // A failed write would mean that the client's half-close had broken the server's sending
        // direction too.
        EXPECT_EQ(serverEnd, "") << "the client ended with: " << clientEnd;
        server.waitAll();
        // The last chunks may still be on their way when the loop ends. Testing clientDone as well
        // stops the wait early if the reader has ended, since received could not grow any more.
        ASSERT_TRUE(testing_net::waitUntil([&] { return received == sent || clientDone; }));
        EXPECT_EQ(received, sent);
        // The server has not closed yet, so the client must still be reading despite its own
        // half-close.
        EXPECT_FALSE(clientDone) << clientEnd;
        // Ends the client's read loop, which its pool waits for, so it has to come before
        // pool.waitAll().
        tls.close();
        pool.waitAll();
        // Checked again now that the client has seen the end, to show that closing neither lost
        // nor added bytes.
        EXPECT_EQ(received, sent);
    });
}

} // namespace

} // namespace tls_socket_test
