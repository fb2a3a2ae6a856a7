// The upstream connection against openssl s_server on ephemeral 127.0.0.1
// ports with the shared TLS PKI: the settings' suite names through OpenSSL's
// names, the TLS 1.0 second attempt and what does not cause it, the server
// verification callback (with a recording verification), client keys from
// containers under mutual authentication (also through a session's connect
// strategies, asking the GUI), and tinyproxy with Basic
// authentication in between.
#include "Coro/CoroPool.h"
#include "CryptoUtils/Certificate.h"
#include "CryptoUtils/CertificateUtils.h"
#include "CryptoUtils/CertificatesCache.h"
#include "CryptoUtils/OpenSslConnection.h"
#include "CryptoUtils/OpenSslHelpers.h"
#include "CryptoUtils/TlsCertificateVerification.h"
#include "Engine/Session.h"
#include "cmd_handler_double.h"
#include "key_container_fixtures.h"
#include "log/log.h"
#include "log_capture.h"
#include "proxies.h"
#include "proxy/scripted_proxy.h"
#include "run_main.h"
#include "tls_pki.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace upstream_connection_test {

namespace {

using crypto_utils::Certificate;
using crypto_utils::OpenSslConnection;
using testing_coro::runMain;

// openssl s_server on 127.0.0.1 with an ephemeral port.
struct Server {
    // Members are destroyed in reverse order, so the process goes first and the directory holding
    // its output file after it. Keep this one declared above the process.
    vrt::test::TempDir dir;
    std::unique_ptr<vrt::test::BackgroundProcess> process;
    // Stays 0 when the server did not start, which the tests check before they connect.
    unsigned short port = 0;

    // The extra arguments go after the listening address, so each test adds its certificates,
    // protocol version and suites. A server that does not start is recorded as a failure but does
    // not end the test, because a constructor cannot return early with a fatal assertion. The
    // caller therefore has to follow up with ASSERT_NE on the port.
    explicit Server(const std::vector<std::string> &extra)
    {
        std::vector<std::string> args{"s_server", "-accept", "127.0.0.1:0"};
        args.insert(args.end(), extra.begin(), extra.end());
        process = vrt::test::startOpenssl(args, dir.file("server.out"));
        // Port 0 in the arguments lets the kernel choose, so the real number has to be learned
        // from the running process before a client can be pointed at it.
        port = vrt::test::opensslAcceptPort(*process);
        if (port == 0)
            ADD_FAILURE() << "s_server did not start: " << process->output();
    }
};

// Gives the same leaf and key for the default context and for the one chosen by server name, so
// the certificate a client sees does not depend on whether the name matched. The name is the one
// connectionTo sends.
std::vector<std::string> serverCredentials(const vrt::test::TlsPki &pki, const std::string &leaf,
                                           const std::string &inter)
{
    // The second certificate makes s_server report the server name.
    return {"-cert",  pki.pem(leaf), "-key",  pki.key(leaf), "-cert_chain", pki.pem(inter),
            "-cert2", pki.pem(leaf), "-key2", pki.key(leaf), "-servername", "res.test"};
}

// Takes the left list by value, so it can be appended to and returned while the caller's list
// stays untouched. This lets tests write the credentials plus their own options as one expression.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::unique_ptr<OpenSslConnection> connectionTo(unsigned short port)
{
    auto connection = std::make_unique<OpenSslConnection>(nullptr);
    connection->setHost("127.0.0.1");
    connection->setPort(port);
    connection->setServerName("res.test");
    connection->setResourceName("resource");
    return connection;
}

// s_server prints what it receives, so finding the line in its output proves that the data went
// through the encrypted connection. The output accumulates over a server's lifetime, so a server
// used for several connections needs a different line for each, or an earlier one would satisfy
// the wait.
void expectDataReachesServer(OpenSslConnection &connection, Server &server, const std::string &line)
{
    const std::string text = line + "\n";
    connection.write(text.data(), text.size());
    EXPECT_TRUE(server.process->waitForOutput(line)) << server.process->output();
}

// Records what the callback hands over; refuses while `refuse` is set.
class RecordingVerification : public crypto_utils::TlsCertificateVerification {
public:
    RecordingVerification() : crypto_utils::TlsCertificateVerification(nullptr) {}
    // The chain is recorded before the refusal, so a refused handshake leaves an entry too. Tests
    // that look at a later handshake clear the list first.
    void verify(const crypto_utils::ReceivedChain &chain) override
    {
        chains.push_back(chain);
        if (refuse)
            throw crypto_utils::CertificateVerificationError(__FILE__, __func__, __LINE__, "refused by the test");
    }
    // Read at each call, so a test can switch between refusing and accepting on the same object
    // between two connects.
    bool refuse = false;
    std::vector<crypto_utils::ReceivedChain> chains;
};

// Installs a recording verification for the whole process before each test and removes it
// afterwards, so no test sees the chains or the refusal of another.
class UpstreamConnection : public ::testing::Test {
protected:
    // libcipherkit's line logger relays into the service's log.
    static void SetUpTestSuite() { vrt::log::reset_external_logger(); }

    // A skip here only returns from this function. A derived fixture that calls it has to ask
    // IsSkipped before it uses the PKI, which is null in that case.
    void SetUp() override
    {
        pki = vrt::test::tlsPki();
        if (!pki)
            GTEST_SKIP() << "openssl could not make the GOST PKI here";
        verification = std::make_shared<RecordingVerification>();
        crypto_utils::OpenSslHelpers::setCertificateVerification(verification);
        vrt::test::clearSentFrames();
    }
    void TearDown() override { crypto_utils::OpenSslHelpers::setCertificateVerification(nullptr); }

    // Borrowed from the shared PKI, not owned. It is null when the certificates could not be made.
    const vrt::test::TlsPki *pki = nullptr;
    std::shared_ptr<RecordingVerification> verification;
};

TEST_F(UpstreamConnection, FreshConnectionAndItsOptions)
{
    runMain([&] {
        OpenSslConnection connection(nullptr);
        EXPECT_EQ(connection.getPort(), 0);
        EXPECT_TRUE(connection.getHost().empty());
        EXPECT_TRUE(connection.getServerName().empty());
        EXPECT_TRUE(connection.getResourceName().empty());
        EXPECT_FALSE(connection.hasDefaultCertificate());
        EXPECT_TRUE(connection.getClientCertificateName().empty());
        EXPECT_FALSE(connection.getServerCertificate());
        EXPECT_FALSE(connection.isOpen());
        // A default certificate counts only when both parts of the pair are filled. Each half
        // alone leaves hasDefaultCertificate false, and the full pair further down turns it true.
        const std::vector<std::pair<std::string, std::string>> halves{{"TLS Client 256", ""}, {"", "0C00"}};
        for (const auto &half : halves) {
            connection.setDefaultCertificate(half);
            EXPECT_FALSE(connection.hasDefaultCertificate());
        }
        connection.setDefaultCertificate({"TLS Client 256", "0C00"});
        EXPECT_TRUE(connection.hasDefaultCertificate());
        EXPECT_EQ(connection.getDefaultCertificateSubject(), "TLS Client 256");
        // A null certificate is refused with an exception and does not turn into an anonymous
        // connect.
        EXPECT_THROW(connection.connectWithClientCertificate(nullptr), std::runtime_error);
        // Nothing connected: the stream refuses data.
        EXPECT_THROW(connection.write("x", 1), std::system_error);
        char byte = 0;
        EXPECT_THROW(connection.readSome(&byte, 1), std::system_error);
        EXPECT_FALSE(connection.isOpen());
    });
}

// One suite under three spellings: the settings' name, the name the connection reports after the
// handshake, and the cipher string given to s_server. The last two differ only for the legacy
// suite, where "@SECLEVEL=0" is an instruction in the cipher string and not part of the suite's
// name.
struct SuiteCase {
    const char *settingsName;
    const char *opensslName;
    const char *serverCipher;
};

TEST_F(UpstreamConnection, EachSettingsSuiteNegotiatesUnderItsOpensslName)
{
    const std::vector<SuiteCase> cases{
        {"GOST2012-KUZNYECHIK-OMAC", "GOST2012-KUZNYECHIK-KUZNYECHIKOMAC", "GOST2012-KUZNYECHIK-KUZNYECHIKOMAC"},
        {"GOST2012-MAGMA-OMAC", "GOST2012-MAGMA-MAGMAOMAC", "GOST2012-MAGMA-MAGMAOMAC"},
        {"GOST2012-GOST8912-GOST8912", "LEGACY-GOST2012-GOST8912-GOST8912",
         "LEGACY-GOST2012-GOST8912-GOST8912:@SECLEVEL=0"},
    };
    for (const SuiteCase &c : cases) {
        SCOPED_TRACE(c.settingsName);
        // The server accepts TLS 1.2 and this one suite only, so the handshake succeeds only if
        // the settings' name was translated to the right OpenSSL name.
        Server server(serverCredentials(*pki, "server256", "inter256") + std::vector<std::string>{"-tls1_2", "-cipher", c.serverCipher});
        ASSERT_NE(server.port, 0);
        runMain([&] {
            auto connection = connectionTo(server.port);
            connection->setCipherList(c.settingsName);
            connection->connectWithoutCertificate();
            EXPECT_TRUE(connection->isOpen());
            EXPECT_EQ(connection->protocolVersion(), "TLSv1.2");
            EXPECT_EQ(connection->cipherName(), c.opensslName);
            expectDataReachesServer(*connection, server, std::string("through ") + c.settingsName);
            EXPECT_EQ(connection->getServerCertificate()->getSubjectName(), "res.test");
            EXPECT_TRUE(connection->getClientCertificateName().empty());
        });
        // The name in the server's output shows that the client sent res.test as its server name,
        // although it connected to a bare address.
        EXPECT_NE(server.process->output().find("Hostname in TLS extension: \"res.test\""), std::string::npos);
    }
}

// The client's first handshake has no version in common with this server. The log has to show that
// failure, then the downgrade, and the connection has to end up as TLSv1 and carry data.
TEST_F(UpstreamConnection, ServerOfTls10AloneIsReachedByTheSecondAttempt)
{
    Server server(serverCredentials(*pki, "server256", "inter256") +
                  std::vector<std::string>{"-tls1", "-cipher", "LEGACY-GOST2012-GOST8912-GOST8912:@SECLEVEL=0"});
    ASSERT_NE(server.port, 0);
    testing_log::CaptureScope log;
    runMain([&] {
        auto connection = connectionTo(server.port);
        connection->connectWithoutCertificate();
        EXPECT_EQ(connection->protocolVersion(), "TLSv1");
        expectDataReachesServer(*connection, server, "over tls 1.0");
    });
    EXPECT_TRUE(log.contains("Failed to handshake"));
    EXPECT_TRUE(log.contains("Downgrade to TLSv1.0"));
    EXPECT_TRUE(log.contains("Connection established (TLSv1.0)"));
}

// Someone on the path: takes the first connection's first TLS record and
// closes it, then takes the second one's and either closes that too or
// passes it and the rest of the connection on to `upstream`.
class BreakingPath {
public:
    // With the default upstream of 0 both connections are closed after their first record. If the
    // socket cannot be set up, the port stays 0 and no thread is started, so the caller has to
    // check the port.
    explicit BreakingPath(unsigned short upstream = 0) : upstream(upstream)
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The address is bound with port 0, and getsockname then overwrites the same structure
        // with the port the kernel chose.
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(listener, 4) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            ADD_FAILURE() << "no listening socket";
            return;
        }
        port = ntohs(address.sin_port);
        worker = std::thread([this] { run(); });
    }
    // Shutting the listener down wakes a worker still waiting in accept, which would otherwise
    // hold the join for up to kWaitMs. The descriptor is closed only after the join, so its number
    // cannot be reused while the thread still polls it. A worker that is relaying ends when one
    // side closes, so the client's connection should be gone by now.
    ~BreakingPath()
    {
        ::shutdown(listener, SHUT_RDWR);
        if (worker.joinable())
            worker.join();
        ::close(listener);
    }
    // Returns a copy made under the lock, because the worker thread may still be adding records.
    std::vector<std::string> hellos() const
    {
        const std::lock_guard<std::mutex> guard(lock);
        return records;
    }

    unsigned short port = 0;

private:
    // Generous: only a broken client makes these waits run out.
    static constexpr int kWaitMs = 60000;

    // A stream socket may deliver fewer bytes than asked for, so this loops until the full size
    // has arrived. It returns false on a timeout, on end of stream and on an error. The time limit
    // applies to each wait and not to the whole read.
    static bool readFully(int fd, char *data, size_t size)
    {
        while (size > 0) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, kWaitMs) <= 0)
                return false;
            const ssize_t n = ::read(fd, data, size);
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }
    // Reads the 5 byte TLS record header and then as many bytes as its last two announce, high
    // byte first. With 0x01 and 0x2C there the length is 300 and the returned record has 305
    // bytes, header included. A record that is cut short gives an empty string.
    static std::string readRecord(int fd)
    {
        std::string record(5, '\0');
        if (!readFully(fd, record.data(), 5))
            return {};
        // The casts matter where char is signed: a length byte of 0xC8 would otherwise widen to a
        // negative number and spoil the sum.
        const size_t length = (static_cast<unsigned char>(record[3]) << 8) | static_cast<unsigned char>(record[4]);
        record.resize(5 + length);
        return readFully(fd, record.data() + 5, length) ? record : std::string();
    }
    // Polls first so that a client that does not come back cannot block the thread for good. The
    // result is -1 on a timeout and also after the destructor has shut the listener down.
    int accept() const
    {
        pollfd p{listener, POLLIN, 0};
        return ::poll(&p, 1, kWaitMs) > 0 ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    }
    // Copies bytes both ways until one side closes, a read or write fails, or nothing arrives for
    // kWaitMs. The caller closes both sockets afterwards.
    static void relay(int a, int b)
    {
        std::array<char, 16384> buffer;
        for (;;) {
            pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            if (::poll(p, 2, kWaitMs) <= 0)
                return;
            for (int i = 0; i < 2; ++i) {
                // Hang-up and error events are let through as well, because the read that follows
                // then returns 0 or less and ends the relay. Ignoring them would make poll return
                // at once again and again.
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                // The other end of entry i is entry 1 - i, so what is read from 0 goes to 1 and
                // the reverse. A partial write counts as a failure, since the rest of the buffer
                // would be lost.
                const ssize_t n = ::read(p[i].fd, buffer.data(), buffer.size());
                if (n <= 0 || ::write(p[1 - i].fd, buffer.data(), static_cast<size_t>(n)) != n)
                    return;
            }
        }
    }
    // Serves at most two connections, one for each attempt of the client, and then lets the thread
    // end.
    void run()
    {
        for (int attempt = 0; attempt < 2; ++attempt) {
            const int client = accept();
            if (client < 0)
                return;
            // Even an empty record is stored, so the number of entries equals the number of
            // connections taken.
            const std::string record = readRecord(client);
            {
                // The lock is held only for the insertion. Holding it through the relay below
                // would block hellos() for as long as the connection lives.
                const std::lock_guard<std::mutex> guard(lock);
                records.push_back(record);
            }
            // Only the second connection is passed on, and only if there is an upstream and a
            // complete record. The first is dropped in either mode, which is what drives the
            // client to its fallback.
            if (attempt == 1 && upstream != 0 && !record.empty()) {
                const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                address.sin_port = htons(upstream);
                // The record was already taken from the client's socket, so it has to be sent to
                // the server first and unchanged. The handshake is computed over these bytes, and
                // the server could not start without them.
                if (::connect(server, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
                    ::write(server, record.data(), record.size()) == static_cast<ssize_t>(record.size()))
                    relay(client, server);
                ::close(server);
            }
            ::close(client);
        }
    }

    unsigned short upstream;
    int listener = -1;
    std::thread worker;
    mutable std::mutex lock;
    std::vector<std::string> records;
};

// The client_version and the cipher suites of a ClientHello record.
struct Hello {
    // Remains 0 when the record is not a ClientHello, so the version checks in the tests fail on
    // such input.
    unsigned version = 0;
    std::vector<unsigned> suites;
};

// The two checked bytes are the handshake record type and the ClientHello message type. The
// version then sits at 5 + 4 = 9 and the session id's length byte at 9 + 2 + 32 = 43. With a 32
// byte session id the suites' length is at 43 + 1 + 32 = 76 and the first suite at 78.
Hello parseHello(const std::string &record)
{
    Hello hello;
    // Reading past the end gives 0 instead of touching memory outside the record, so a short
    // record yields few or no suites.
    auto byte = [&](size_t i) { return i < record.size() ? static_cast<unsigned char>(record[i]) : 0u; };
    // Record header (5), handshake header (4), version (2), random (32).
    if (byte(0) != 0x16 || byte(5) != 0x01)
        return hello;
    hello.version = (byte(9) << 8) | byte(10);
    size_t at = 43;
    at += 1 + byte(at); // session id
    const size_t suitesLength = (byte(at) << 8) | byte(at + 1);
    at += 2;
    // Suites are two bytes each, high byte first. A length of 4 gives the offsets 0 and 2 and so
    // two suites. The loop stops at the announced length or at the end of the record, whichever
    // comes first, and skips a lone last byte.
    for (size_t i = 0; i + 1 < suitesLength && at + i + 1 < record.size(); i += 2)
        hello.suites.push_back((byte(at + i) << 8) | byte(at + i + 1));
    return hello;
}

bool offers(const Hello &hello, unsigned suite)
{
    for (unsigned s : hello.suites)
        if (s == suite)
            return true;
    return false;
}

// TLS_FALLBACK_SCSV, a marker sent in the suite list and not a real suite. It tells the server
// that the client is retrying with a lower version, so a server that supports a newer one can
// refuse.
constexpr unsigned kFallbackScsv = 0x5600;

// The path has no upstream, so both attempts fail and both first records can be compared. On the
// wire 0x0303 stands for TLS 1.2 and 0x0301 for TLS 1.0.
TEST_F(UpstreamConnection, SecondAttemptSignalsTheFallback)
{
    BreakingPath path;
    ASSERT_NE(path.port, 0);
    testing_log::CaptureScope log;
    runMain([&] {
        auto connection = connectionTo(path.port);
        EXPECT_THROW(connection->connectWithoutCertificate(), utils::NonfatalError);
    });
    EXPECT_TRUE(log.contains("Downgrade to TLSv1.0"));
    const std::vector<std::string> hellos = path.hellos();
    ASSERT_EQ(hellos.size(), 2u);
    const Hello first = parseHello(hellos[0]), second = parseHello(hellos[1]);
    EXPECT_EQ(first.version, 0x0303u);
    // The marker belongs to the retry alone. In a first attempt it would make a server that
    // supports a version above TLS 1.2 refuse an ordinary client.
    EXPECT_FALSE(offers(first, kFallbackScsv));
    EXPECT_EQ(second.version, 0x0301u);
    EXPECT_TRUE(offers(second, kFallbackScsv));
    EXPECT_FALSE(second.suites.empty());
}

// The path breaks the first attempt on purpose, so the server sees only the fallback hello. A
// server that has nothing above TLS 1.0 accepts it, while one that could do better recognises the
// marker and answers with an alert.
TEST_F(UpstreamConnection, ForcedFallbackReachesATls10ServerAndIsRefusedByANewerOne)
{
    const std::vector<std::string> legacy{"-cipher", "LEGACY-GOST2012-GOST8912-GOST8912:@SECLEVEL=0"};
    {
        SCOPED_TRACE("server of TLS 1.0 alone");
        Server server(serverCredentials(*pki, "server256", "inter256") + std::vector<std::string>{"-tls1"} + legacy);
        ASSERT_NE(server.port, 0);
        BreakingPath path(server.port);
        runMain([&] {
            auto connection = connectionTo(path.port);
            connection->connectWithoutCertificate();
            EXPECT_EQ(connection->protocolVersion(), "TLSv1");
            expectDataReachesServer(*connection, server, "fallback over tls 1.0");
        });
    }
    {
        SCOPED_TRACE("server of TLS 1.0 to 1.2");
        // No version option is given here, so the server also supports versions above the TLS 1.0
        // of the second attempt, and that is its ground for refusing.
        Server server(serverCredentials(*pki, "server256", "inter256") + legacy);
        ASSERT_NE(server.port, 0);
        BreakingPath path(server.port);
        testing_log::CaptureScope log;
        runMain([&] {
            auto connection = connectionTo(path.port);
            EXPECT_THROW(connection->connectWithoutCertificate(), utils::NonfatalError);
            EXPECT_FALSE(connection->isOpen());
        });
        EXPECT_TRUE(log.contains("Downgrade to TLSv1.0"));
        EXPECT_TRUE(log.contains("inappropriate fallback")) << "the server's alert";
    }
}

// A failed TCP connect is not a failed handshake, so an older protocol version could not help. The
// error is reported at once with the host in its text, and the log must not mention a downgrade.
TEST_F(UpstreamConnection, RefusedPortEndsAtTheFirstAttempt)
{
    const vrt::test::RefusingPort refusing;
    const int port = refusing.port();
    ASSERT_NE(port, 0);
    testing_log::CaptureScope log;
    runMain([&] {
        auto connection = connectionTo(static_cast<unsigned short>(port));
        try {
            connection->connectWithoutCertificate();
            ADD_FAILURE() << "connected to a closed port";
        } catch (const std::runtime_error &e) {
            EXPECT_NE(std::string(e.what()).find("Failed to establish connection with 127.0.0.1"), std::string::npos)
                << e.what();
        }
        EXPECT_FALSE(connection->isOpen());
    });
    EXPECT_FALSE(log.contains("Downgrade to TLSv1.0"));
}

TEST_F(UpstreamConnection, BothAttemptsFailing)
{
    // The server speaks RSA suites only; the client offers GOST ones.
    Server server({"-cert", pki->pem("rsa"), "-key", pki->key("rsa"), "-cipher", "AES128-SHA:@SECLEVEL=0"});
    ASSERT_NE(server.port, 0);
    testing_log::CaptureScope log;
    runMain([&] {
        auto connection = connectionTo(server.port);
        // The inner handler checks the message and throws the exception on, so that the outer
        // macro can check its type as well.
        EXPECT_THROW(
            {
                try {
                    connection->connectWithoutCertificate();
                } catch (const utils::NonfatalError &e) {
                    EXPECT_STREQ(e.what(), "Cannot connect to the server");
                    throw;
                }
            },
            utils::NonfatalError);
        EXPECT_FALSE(connection->isOpen());
    });
    // Each attempt logs its own handshake failure, so exactly two show that the fallback was tried
    // once and not repeated.
    int failures = 0;
    for (const std::string &text : log.texts())
        failures += text.find("Failed to handshake") != std::string::npos;
    EXPECT_EQ(failures, 2);
    EXPECT_TRUE(log.contains("Downgrade to TLSv1.0"));
}

// One server takes all the connects in turn: refused, accepted, unchecked, and without a
// verification in the process. The verdict is the only thing that changes, so the absence of a
// downgrade in the log holds for all of them.
TEST_F(UpstreamConnection, VerificationCallbackReportsThroughTheConnection)
{
    Server server(serverCredentials(*pki, "server256", "inter256") + std::vector<std::string>{"-tls1_2"});
    ASSERT_NE(server.port, 0);
    testing_log::CaptureScope log;
    runMain([&] {
        auto connection = connectionTo(server.port);
        // Refused: the verification's own error, and no second attempt.
        verification->refuse = true;
        EXPECT_THROW(connection->connectWithoutCertificate(), crypto_utils::CertificateVerificationError);
        EXPECT_FALSE(connection->getServerCertificate());
        // The same connection accepted afterwards: the earlier error is gone.
        verification->refuse = false;
        // Drops the chain recorded by the refused attempt, so that the last entry below can only
        // come from the accepted one.
        verification->chains.clear();
        EXPECT_NO_THROW(connection->connectWithoutCertificate());
        ASSERT_FALSE(verification->chains.empty());
        const crypto_utils::ReceivedChain &chain = verification->chains.back();
        // The callback hands over what the server sent, sorted into the end certificate and the
        // intermediates, and leaves the root unset.
        EXPECT_FALSE(chain.root.hasCertificate());
        EXPECT_EQ(chain.end.getSubjectName(), "res.test");
        for (const Certificate &other : chain.intermediates)
            EXPECT_NE(other.getSubjectName(), "res.test");
        ASSERT_TRUE(connection->getServerCertificate());
        EXPECT_TRUE(*connection->getServerCertificate() == Certificate::fromFile(pki->pem("server256")));
        // s_server serves one connection at a time.
        connection.reset();

        // Without verification nothing is checked and nothing recorded.
        verification->chains.clear();
        auto unchecked = connectionTo(server.port);
        unchecked->setVerifyServerCertificate(false);
        unchecked->connectWithoutCertificate();
        EXPECT_TRUE(verification->chains.empty());
        EXPECT_FALSE(unchecked->getServerCertificate());
        unchecked.reset();

        // No verification set up in the process: refused.
        crypto_utils::OpenSslHelpers::setCertificateVerification(nullptr);
        auto orphan = connectionTo(server.port);
        EXPECT_THROW(orphan->connectWithoutCertificate(), std::logic_error);
    });
    EXPECT_FALSE(log.contains("Downgrade to TLSv1.0"));
    EXPECT_TRUE(log.contains("Server certificate verification failed"));
}

// The server presents a self-signed CA as its own certificate. The connect fails while looking for
// an end certificate, before the verification is called, which is why no chain is recorded.
TEST_F(UpstreamConnection, ChainOfCasOnlyHasNoServerCertificate)
{
    Server server({"-cert", pki->pem("root256"), "-key", pki->key("root256"), "-tls1_2"});
    ASSERT_NE(server.port, 0);
    runMain([&] {
        auto connection = connectionTo(server.port);
        try {
            connection->connectWithoutCertificate();
            ADD_FAILURE() << "a CA certificate was taken for the server's";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "Server certificate has not been found");
        }
        EXPECT_TRUE(verification->chains.empty());
    });
}

TEST_F(UpstreamConnection, ThroughTinyproxyWithBasicAuthentication)
{
    if (auto why = vrt::test::tinyproxyMissing(); !why.empty())
        GTEST_SKIP() << why;
    auto proxy = vrt::test::startTinyproxy("alice", "s3cret");
    ASSERT_TRUE(proxy);
    Server server(serverCredentials(*pki, "server256", "inter256") + std::vector<std::string>{"-tls1_2"});
    ASSERT_NE(server.port, 0);
    // The proxy's name and password come from the GUI double, so the answer has to be in place
    // before the connect that asks for it.
    vrt::test::setProxyCredentials(true, proxytest::guiAnswer("alice", "s3cret"));
    runMain([&] {
        auto connection = connectionTo(server.port);
        connection->setProxyConfig(proxytest::proxyConfig(static_cast<unsigned short>(proxy->port()), proxy::AuthBasic));
        connection->connectWithoutCertificate();
        expectDataReachesServer(*connection, server, "through the proxy");
    });
    // The server can also be reached directly on the loopback, so data arriving there proves
    // nothing about the route. The request in the proxy's own log does.
    EXPECT_NE(proxy->log().find("CONNECT"), std::string::npos) << proxy->log();
}

// Mutual authentication: the client's key comes from its container through
// the user's storages, inside a private /root and /etc/vrt.
class MutualAuthentication : public UpstreamConnection {
protected:
    // The skip in the base only ends the base's SetUp, so it is checked again before the PKI
    // pointer is used.
    void SetUp() override
    {
        UpstreamConnection::SetUp();
        if (IsSkipped())
            return;
        if (!vrt::test::canIsolate())
            GTEST_SKIP() << "needs root for a private /root";
        // The server trusts both client chains.
        vrt::test::Bytes cas;
        // PEM files can be joined end to end, so one file holds the intermediates and roots of
        // both key sizes, and s_server can build the chain of either client certificate.
        for (const char *name : {"inter256", "root256", "inter512", "root512"}) {
            const vrt::test::Bytes pem = vrt::test::readFile(pki->pem(name));
            cas.insert(cas.end(), pem.begin(), pem.end());
        }
        vrt::test::writeFile(caFile.file("cas.pem"), cas);
    }
    // The s_server arguments of a TLS 1.2 server that demands a client
    // certificate of either chain.
    std::vector<std::string> demandingServer() const
    {
        // The capital -Verify makes the client certificate mandatory, while the lower case option
        // would only ask for one. The CA file belongs to the fixture and so outlives a server
        // started inside a test.
        return serverCredentials(*pki, "server256", "inter256") +
               std::vector<std::string>{"-tls1_2", "-Verify", "1", "-CAfile", caFile.file("cas.pem")};
    }
    vrt::test::TempDir caFile;
};

// The key length is the size of the private scalar in bytes, 32 for a 256 bit key and 64 for a 512
// bit one. The subject is both the name the key is installed under and the text looked for in the
// server's output.
struct ClientCase {
    const char *certificate;
    size_t keyLength;
    bool pkcs15;
    const char *subject;
};

TEST_F(MutualAuthentication, ClientKeysOfBothSizesAndFormats)
{
    const std::vector<ClientCase> cases{
        {"client256", 32, false, "TLS Client 256"},
        {"client256", 32, true, "TLS Client 256"},
        {"client512", 64, true, "TLS Client 512"},
    };
    // Each case in a fresh home: one certificate, one container.
    for (const ClientCase &c : cases) {
        SCOPED_TRACE(std::string(c.certificate) + (c.pkcs15 ? " in PKCS#15" : " in a record"));
        const int status = vrt::test::runIsolated(
            {"/root", "/etc/vrt"},
            [&] {
                keytest::seedGenerator();
                vrt::test::setFrontendUserName("root");
                // The raw key from the PKI is packed into a container under the password "pw" and
                // installed for the user. The GUI double then answers with the same password,
                // which the connect needs to open the container.
                const keytest::Bytes scalar = keytest::scalarOf(pki->key(c.certificate), c.keyLength);
                const keytest::Bytes container =
                    c.pkcs15 ? keytest::pkcs15Container(scalar, "pw") : keytest::recordContainer(scalar, "pw");
                keytest::installUserKey("root", pki->der(c.certificate), container, c.subject);
                vrt::test::GuiAnswers answers;
                answers.secret = "pw";
                vrt::test::setGuiAnswers(answers);
                // Started anew for each case, so the subject found in the output cannot be left
                // over from the case before.
                Server server(demandingServer());
                ASSERT_NE(server.port, 0);
                runMain([&] {
                    auto connection = connectionTo(server.port);
                    connection->connectWithClientCertificate(
                        std::make_shared<Certificate>(Certificate::fromFile(pki->pem(c.certificate))));
                    expectDataReachesServer(*connection, server, std::string("from ") + c.subject);
                    // The names come from the server's certificate request, so a list that is not
                    // empty shows that the server really asked for a certificate.
                    EXPECT_NE(connection->getAcceptableCaNames().size(), 0u);
                });
                EXPECT_NE(server.process->output().find(c.subject), std::string::npos) << server.process->output();
                // s_server may print a verification error and still carry on with the handshake,
                // so a working connection alone would not show that it accepted the chain.
                EXPECT_EQ(server.process->output().find("verify error"), std::string::npos)
                    << server.process->output();
            },
            0700, false);
        EXPECT_EQ(status, 0);
    }
}

// The order is anonymous, authenticated, anonymous, authenticated against the same server. The
// third step is the decisive one: a key left behind by the second would let it connect.
TEST_F(MutualAuthentication, ClientKeyGoesWithItsConnectionOnly)
{
    // The server demands a client certificate.
    Server server(demandingServer());
    ASSERT_NE(server.port, 0);
    const int status = vrt::test::runIsolated(
        {"/root", "/etc/vrt"},
        [&] {
            keytest::seedGenerator();
            vrt::test::setFrontendUserName("root");
            const keytest::Bytes scalar = keytest::scalarOf(pki->key("client256"), 32);
            keytest::installUserKey("root", pki->der("client256"), keytest::recordContainer(scalar, "pw"), "c");
            vrt::test::GuiAnswers answers;
            answers.secret = "pw";
            vrt::test::setGuiAnswers(answers);
            runMain([&] {
                // Anonymous before and after a client-authenticated
                // connection: the key of one never reaches the next.
                for (const char *round : {"first", "second"}) {
                    SCOPED_TRACE(round);
                    {
                        // Its own block destroys this connection before the next one starts,
                        // because s_server serves one at a time.
                        auto anonymous = connectionTo(server.port);
                        EXPECT_THROW(anonymous->connectWithoutCertificate(), utils::NonfatalError);
                        EXPECT_FALSE(anonymous->isOpen());
                    }
                    auto mutual = connectionTo(server.port);
                    mutual->connectWithClientCertificate(
                        std::make_shared<Certificate>(Certificate::fromFile(pki->pem("client256"))));
                    // The round is part of the text because both rounds share one server, and the
                    // first round's line is still in the output during the second.
                    expectDataReachesServer(*mutual, server, std::string("authenticated, ") + round);
                }
            });
        },
        0700, false);
    EXPECT_EQ(status, 0);
}

// The certificate is valid but no key was installed for it, so loading the key fails. That is no
// handshake problem, so there must be no attempt with TLS 1.0, which would only fail and report to
// the user again.
TEST_F(MutualAuthentication, KeyThatCannotBeLoadedEndsTheConnectOnce)
{
    Server server(demandingServer());
    ASSERT_NE(server.port, 0);
    const int status = vrt::test::runIsolated(
        {"/root", "/etc/vrt"},
        [&] {
            vrt::test::setFrontendUserName("root");
            vrt::test::clearSentFrames();
            testing_log::CaptureScope log;
            runMain([&] {
                auto connection = connectionTo(server.port);
                // Not in the user's storage.
                EXPECT_THROW(connection->connectWithClientCertificate(
                                 std::make_shared<Certificate>(Certificate::fromFile(pki->pem("client256")))),
                             std::runtime_error);
            });
            int messages = 0;
            // Other frames may be sent as well, so only those with the code that carries the error
            // text are counted. More than one would mean that the user was told twice about the
            // same connect.
            for (const auto &frame : vrt::test::sentFrames())
                if (frame.code == 33) {
                    ++messages;
                    EXPECT_EQ(frame.payload, "Certificate storage error");
                }
            EXPECT_EQ(messages, 1);
            EXPECT_FALSE(log.contains("Downgrade to TLSv1.0"));
        },
        0700, false);
    EXPECT_EQ(status, 0);
}

TEST_F(MutualAuthentication, CertificateChosenByTheUserIsRemembered)
{
    Server server(demandingServer());
    ASSERT_NE(server.port, 0);
    const int status = vrt::test::runIsolated(
        {"/root", "/etc/vrt"},
        [&] {
            keytest::seedGenerator();
            vrt::test::setFrontendUserName("root");
            // A remembered certificate from earlier would be found under the same host and server
            // name and would spoil the checks on the cache below.
            CertificatesCache::clear();
            const keytest::Bytes scalar = keytest::scalarOf(pki->key("client256"), 32);
            // The index identifies the installed certificate in the GUI double's answer, where -1
            // stands for choosing none.
            const int index =
                keytest::installUserKey("root", pki->der("client256"), keytest::recordContainer(scalar, "pw"), "c");
            auto utils = std::make_shared<crypto_utils::CertificateUtils>();
            testing_log::CaptureScope log;
            runMain([&] {
                // The user chooses none: refused before the handshake.
                vrt::test::GuiAnswers answers;
                answers.secret = "pw";
                answers.certificateIndex = -1;
                vrt::test::setGuiAnswers(answers);
                {
                    // Destroyed at once: s_server serves one connection at a time.
                    OpenSslConnection refused(utils);
                    refused.setHost("127.0.0.1");
                    refused.setPort(server.port);
                    refused.setServerName("res.test");
                    try {
                        refused.connectAskingForCertificate();
                        ADD_FAILURE() << "connected without a certificate";
                    } catch (const std::runtime_error &e) {
                        EXPECT_STREQ(
                            e.what(),
                            "User refused to select client certificate needed to establish connection with server");
                    }
                }
                // The key is the host and the server name joined by a slash. An empty first part
                // of the entry means that nothing is remembered, so a refusal must leave no trace.
                EXPECT_TRUE(CertificatesCache::getCertificate("127.0.0.1/res.test").first.empty());

                // The user chooses the stored certificate: used, remembered
                // for this host and server name, and reported.
                answers.certificateIndex = index;
                vrt::test::setGuiAnswers(answers);
                auto connection = std::make_unique<OpenSslConnection>(utils);
                connection->setHost("127.0.0.1");
                connection->setPort(server.port);
                connection->setServerName("res.test");
                connection->connectAskingForCertificate();
                expectDataReachesServer(*connection, server, "chosen by the user");
                EXPECT_EQ(connection->getClientCertificateName(), "TLS Client 256");
                EXPECT_EQ(CertificatesCache::getCertificate("127.0.0.1/res.test"),
                          (CertificatesCache::Entry{"TLS Client 256", "0C00"}));
                // The same host under another server name has no entry, so a choice made for one
                // site does not spread to others on the same address.
                EXPECT_TRUE(CertificatesCache::getCertificate("127.0.0.1/other.test").first.empty());
                connection.reset();
                EXPECT_NE(server.process->output().find("TLS Client 256"), std::string::npos);
            });
        },
        0700, false);
    EXPECT_EQ(status, 0);
}

// A TLS session whose run is the server handshake alone, over a real
// connection: the connect strategies in the engine's order.
class HandshakeOnlySession : public engine::TlsSession<Resource> {
public:
    // The client side gets a default TcpStream, since only the connection to the server is
    // exercised. The base takes ownership of the real connection.
    HandshakeOnlySession(const Resource &resource, std::shared_ptr<crypto_utils::CertificateUtils> utils)
        : engine::TlsSession<Resource>(coro::TcpStream(), resource, std::make_unique<OpenSslConnection>(utils))
    {
    }
    // The initial bytes are dropped, because nothing is relayed after the handshake. A failed
    // connect reaches the caller as an exception.
    void run(http::Bytes) override { handshakeWithServer(); }
    // The cast is valid because the constructor puts an OpenSslConnection there.
    OpenSslConnection &real() { return static_cast<OpenSslConnection &>(*connection); }
};

TEST_F(MutualAuthentication, SessionAsksTheUserWhenTheServerRefusesNoCertificate)
{
    struct Case {
        bool chooses;
        const char *failure; // "" when the session connects
    };
    // Declining has to come first. After a successful choice the cache holds the certificate, and
    // the check that nothing is remembered would fail.
    const Case cases[] = {
        {false, "Failed to get certificate from user"},
        {true, ""},
    };
    Server server(demandingServer());
    ASSERT_NE(server.port, 0);
    const int status = vrt::test::runIsolated(
        {"/root", "/etc/vrt"},
        [&] {
            keytest::seedGenerator();
            vrt::test::setFrontendUserName("root");
            CertificatesCache::clear();
            const keytest::Bytes scalar = keytest::scalarOf(pki->key("client256"), 32);
            const int index =
                keytest::installUserKey("root", pki->der("client256"), keytest::recordContainer(scalar, "pw"), "c");
            auto utils = std::make_shared<crypto_utils::CertificateUtils>();
            Resource resource;
            resource.name = "Portal";
            resource.host = "127.0.0.1";
            resource.hostForHandshake = "res.test";
            resource.remotePort = server.port;
            for (const Case &c : cases) {
                SCOPED_TRACE(c.chooses ? "the user chooses" : "the user declines");
                // The frames are cleared for each case, so that the count of questions below
                // covers this session alone.
                vrt::test::clearSentFrames();
                vrt::test::GuiAnswers answers;
                answers.secret = "pw";
                answers.certificateIndex = c.chooses ? index : -1;
                vrt::test::setGuiAnswers(answers);
                runMain([&] {
                    auto session = std::make_unique<HandshakeOnlySession>(resource, utils);
                    std::string failure;
                    try {
                        session->run({});
                    } catch (const std::exception &e) {
                        failure = e.what();
                    }
                    // One comparison serves both outcomes: the text stays empty when run returns
                    // normally and otherwise holds the message of the exception.
                    EXPECT_EQ(failure, c.failure);
                    // The mark of a running connect has to be gone after a success and after an
                    // exception alike, or the engine would go on believing that a connect is under
                    // way.
                    EXPECT_FALSE(engine::isConnectInProgress());
                    // The user was asked once, after the anonymous attempt.
                    int questions = 0;
                    for (const auto &frame : vrt::test::sentFrames())
                        questions += frame.code == 26;
                    // None would mean that the refusal of the anonymous attempt did not lead to
                    // asking, and two that a declined or answered question was put again.
                    EXPECT_EQ(questions, 1);
                    if (c.chooses) {
                        // The session has to be alive here, because it owns the connection that
                        // the data goes through.
                        expectDataReachesServer(session->real(), server, "chosen in a session");
                        EXPECT_EQ(CertificatesCache::getCertificate("127.0.0.1/res.test"),
                                  (CertificatesCache::Entry{"TLS Client 256", "0C00"}));
                    } else {
                        EXPECT_TRUE(CertificatesCache::getCertificate("127.0.0.1/res.test").first.empty());
                    }
                });
            }
            // Only the chosen certificate's handshake reached the server with one.
            const std::string seen = server.process->output();
            EXPECT_NE(seen.find("TLS Client 256"), std::string::npos) << seen;
        },
        0700, false);
    EXPECT_EQ(status, 0);
}

} // namespace

} // namespace upstream_connection_test
