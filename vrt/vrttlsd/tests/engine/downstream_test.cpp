// The TLS server end towards local applications, with the local CA's
// certificates in private stores: `openssl s_client -servername` and
// `curl --cacert --resolve` verify the host certificate and complete the
// handshake after GetSNI has read their first bytes; plain HTTP, a peer that
// goes away, certificates without a usable key, and closing a connection
// whose peer has gone.
#include "Engine/DownstreamConnection.h"
#include "Engine/Sni.h"

#include "Coro/Acceptor.h"
#include "Coro/CoroPool.h"
#include "local_ca_fixture.h"
#include "net_util.h"
#include "record_log.h"
#include "run_main.h"

#include <boost/asio/ssl/error.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace downstream_test {

namespace {

using crypto_utils::Certificate;
using crypto_utils::CertificateCreator;
using engine::ServerContext;
using testing_coro::runMain;
using SystemError = utils::LogException<std::system_error>;
using DownstreamTest = local_ca::LocalCaTest;

// The local root and a host certificate for `host`; the root's PEM file.
std::string issueFor(const std::string &host, const vrt::test::TempDir &dir)
{
    CertificateCreator creator;
    creator.refreshRootCertificate();
    creator.refreshUserCertificate(host);
    const std::string pem = local_ca::storedRoot().getPem();
    vrt::test::writeFile(dir.file("root.pem"), vrt::test::Bytes(pem.begin(), pem.end()));
    return dir.file("root.pem");
}

// Accepts one connection of `client`, reads its hello with GetSNI, serves
// TLS with the stored host certificate of the name found, answers its first
// read (when `readRequest`) with `answer`, and returns once the client has
// printed each of `expected`.
void serve(const std::function<std::unique_ptr<vrt::test::BackgroundProcess>(unsigned short)> &client,
           bool readRequest, const std::string &answer, const std::vector<std::string> &expected)
{
    runMain([&] {
        coro::Acceptor acceptor({boost::asio::ip::address_v4::loopback(), 0});
        auto process = client(acceptor.native().local_endpoint().port());
        coro::TcpStream plain(acceptor.accept());
        std::vector<uint8_t> received;
        const std::string name = engine::GetSNI(plain, received);
        EXPECT_EQ(name, "res.test");

        ServerContext downstream;
        downstream.initialize(plain, local_ca::storedHost(name));
        EXPECT_FALSE(plain.socket().is_open()); // taken over
        downstream.tryToHandshake(received);
        if (readRequest) {
            char request[4096];
            EXPECT_GT(downstream.readSome(request, sizeof request), 0u);
        }
        downstream.write(answer.data(), answer.size());
        for (const std::string &text : expected)
            EXPECT_TRUE(process->waitForOutput(text)) << process->output();
        downstream.close();
    });
}

TEST_F(DownstreamTest, RealClientsVerifyTheHostCertificateAfterTheHelloWasRead)
{
    isolated([] {
        vrt::test::TempDir dir;
        const std::string root = issueFor("res.test", dir);

        // s_client stops at a failed verification; it prints what comes back.
        serve(
            [&](unsigned short port) {
                auto p = vrt::test::startOpenssl({"s_client", "-connect", "127.0.0.1:" + std::to_string(port),
                                                  "-servername", "res.test", "-CAfile", root, "-verify_return_error",
                                                  "-verify_hostname", "res.test"},
                                                 dir.file("s_client.out"));
                return p;
            },
            false, "served over TLS\n", {"Verify return code: 0 (ok)", "served over TLS"});

        serve(
            [&](unsigned short port) {
                const std::string p = std::to_string(port);
                return std::make_unique<vrt::test::BackgroundProcess>(
                    std::vector<std::string>{"curl", "-sS", "--max-time", "20", "--cacert", root, "--resolve",
                                             "res.test:" + p + ":127.0.0.1", "https://res.test:" + p + "/"},
                    dir.file("curl.out"));
            },
            true, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\ncurl done", {"curl done"});
    });
}

// What tryToHandshake throws and logs when `peer` runs on the other end.
struct HandshakeFailure {
    bool thrown = false;
    std::string category;
    std::vector<std::string> errorLines;
};

HandshakeFailure handshakeAgainst(const std::function<void(coro::TcpStream &)> &peer, bool readFirst)
{
    HandshakeFailure result;
    vrt::test::RecordLog log;
    runMain([&] {
        coro::Acceptor acceptor({boost::asio::ip::address_v4::loopback(), 0});
        const unsigned short port = acceptor.native().local_endpoint().port();
        coro::CoroPool pool;
        pool.exec([&] {
            coro::TcpStream stream = testing_net::connectTo(port);
            peer(stream);
        });
        coro::TcpStream plain(acceptor.accept());
        std::vector<uint8_t> received;
        if (readFirst) {
            received.resize(64);
            received.resize(plain.readSome(received.data(), received.size()));
        }
        ServerContext downstream;
        downstream.initialize(plain, local_ca::storedHost("res.test"));
        try {
            downstream.tryToHandshake(received);
        } catch (const std::system_error &e) {
            result.thrown = true;
            result.category = e.code().category().name();
        }
        downstream.close();
        pool.waitAll();
    });
    for (const auto &record : log.records())
        if ((record.first & 7) == 3 && record.second.find("tryToHandshake") != std::string::npos)
            result.errorLines.push_back(record.second);
    return result;
}

TEST_F(DownstreamTest, HandshakeFailuresAreLoggedAndThrown)
{
    isolated([] {
        vrt::test::TempDir dir;
        issueFor("res.test", dir);

        // Plain HTTP where TLS is expected, as after a CONNECT request: the
        // TLS library's error, with its value in hexadecimal.
        const HandshakeFailure http = handshakeAgainst(
            [](coro::TcpStream &s) {
                const std::string request = "GET / HTTP/1.1\r\nHost: res.test\r\n\r\n";
                s.write(request.data(), request.size());
                testing_net::sleepFor(std::chrono::milliseconds(50));
            },
            true);
        EXPECT_TRUE(http.thrown);
        EXPECT_EQ(http.category, "asio.ssl");
        ASSERT_EQ(http.errorLines.size(), 1u);
        EXPECT_NE(http.errorLines[0].find("Failed to handshake: "), std::string::npos);
        EXPECT_NE(http.errorLines[0].find("http request ("), std::string::npos) << http.errorLines[0];

        // The peer goes away before its hello.
        const HandshakeFailure gone = handshakeAgainst([](coro::TcpStream &s) { s.close(); }, false);
        EXPECT_TRUE(gone.thrown);
        ASSERT_EQ(gone.errorLines.size(), 1u);
        EXPECT_NE(gone.errorLines[0].find("Failed to handshake: "), std::string::npos);
    });
}

// Stores `certificate` in the host store with metadata pointing at key slot
// `keyIndex` (no metadata when it is negative).
void storeHost(const Certificate &certificate, int keyIndex)
{
    const CertificateStorage::StorageHandle hosts = CertificateStorage::open(crypto_utils::kHostStorageName);
    const int index = CertificateStorage::addCertificate(hosts, certificate);
    ASSERT_GE(index, 0);
    if (keyIndex >= 0) {
        ASSERT_EQ(CertificateStorage::setKeyMetadata(hosts, index, TLS_RES, keyIndex, "", "k", ""), 0);
    }
}

int addKeyContainer(const std::string &bytes)
{
    Context context;
    PContext user(context);
    std::unique_ptr<KeyStorage, decltype(&KeyStorage::Close)> keys(KeyStorage::Open(user, "", "", TLS_RES),
                                                                   KeyStorage::Close);
    SecContainer key(reinterpret_cast<const unsigned char *>(bytes.data()),
                     reinterpret_cast<const unsigned char *>(bytes.data() + bytes.size()));
    return keys ? keys->Add(key) : -1;
}

// What initialize throws for `certificate`: {text, is a system error};
// an empty text when it succeeds.
std::pair<std::string, bool> initializeWith(const Certificate &certificate)
{
    std::pair<std::string, bool> out;
    runMain([&] {
        coro::Acceptor acceptor({boost::asio::ip::address_v4::loopback(), 0});
        const unsigned short port = acceptor.native().local_endpoint().port();
        coro::CoroPool pool;
        pool.exec([&] { coro::TcpStream stream = testing_net::connectTo(port); });
        coro::TcpStream plain(acceptor.accept());
        ServerContext downstream;
        try {
            downstream.initialize(plain, certificate);
        } catch (const SystemError &e) {
            out = {e.what(), true};
        } catch (const std::runtime_error &e) {
            out = {e.what(), false};
        }
        pool.waitAll();
    });
    return out;
}

std::pair<std::string, bool> initializeFailure(const Certificate &certificate)
{
    const auto out = initializeWith(certificate);
    EXPECT_FALSE(out.first.empty()) << "initialized";
    return out;
}

TEST_F(DownstreamTest, CertificatesWithoutAUsableKeyAreRefused)
{
    isolated([] {
        const crypto_utils::IssuedCertificate ca =
            crypto_utils::generateCa(crypto_utils::kLocalRootName, crypto_utils::drawSerialNumber());
        auto host = [&](const std::string &name) {
            return crypto_utils::issue(name, crypto_utils::drawSerialNumber(), ca.certificate, ca.privateKey);
        };
        const Certificate noMetadata = host("nometa.test").certificate;
        storeHost(noMetadata, -1);
        const Certificate missingKey = host("missing.test").certificate;
        storeHost(missingKey, 7);
        const Certificate notPem = host("notpem.test").certificate;
        storeHost(notPem, addKeyContainer("no PEM key in here"));
        const Certificate otherKey = host("other.test").certificate;
        storeHost(otherKey, addKeyContainer(std::string(ca.privateKey.begin(), ca.privateKey.end())));

        vrt::test::RecordLog log;
        EXPECT_EQ(initializeFailure(noMetadata), std::make_pair(std::string("Cannot get private key for certificate"),
                                                                false));
        const auto missing = initializeFailure(missingKey);
        EXPECT_FALSE(missing.second);
        EXPECT_TRUE(log.has(3, "Cannot load private key: " + missing.first)) << missing.first;
        const auto garbage = initializeFailure(notPem);
        EXPECT_TRUE(garbage.second);
        EXPECT_TRUE(log.has(3, "SSL_CTX_use_PrivateKey failed: "));
        const auto mismatch = initializeFailure(otherKey);
        EXPECT_TRUE(mismatch.second);
        // OpenSSL 3 compares the key with the certificate as it takes it.
        EXPECT_TRUE(log.has(3, "key values mismatch"));
    });
}

TEST_F(DownstreamTest, TheKeyIsReadOncePerCertificate)
{
    isolated([] {
        vrt::test::TempDir dir;
        issueFor("res.test", dir);
        const Certificate first = local_ca::storedHost("res.test");
        EXPECT_EQ(initializeWith(first).first, "");

        // Later connections with the same certificate no longer read the key.
        const KeyStorage::key_param params = CertificateStorage::getKeyParamsForCert(
            CertificateStorage::open(crypto_utils::kHostStorageName), first);
        Context context;
        PContext user(context);
        std::unique_ptr<KeyStorage, decltype(&KeyStorage::Close)> keys(KeyStorage::Open(user, "", "", TLS_RES),
                                                                       KeyStorage::Close);
        ASSERT_TRUE(keys);
        ASSERT_EQ(keys->Del(params.index), 0);
        EXPECT_EQ(initializeWith(first).first, "");

        // A certificate issued anew for the host is served with its own key.
        CertificateCreator creator;
        creator.deleteCertificate("res.test", false);
        creator.refreshUserCertificate("res.test");
        const Certificate second = local_ca::storedHost("res.test");
        ASSERT_NE(second.getSerialNumber(), first.getSerialNumber());
        EXPECT_EQ(initializeWith(second).first, "");
    });
}

TEST_F(DownstreamTest, ClosingNeverThrows)
{
    isolated([] {
        vrt::test::TempDir dir;
        issueFor("res.test", dir);
        runMain([] {
            ServerContext placeholder;
            EXPECT_NO_THROW(placeholder.close());

            coro::Acceptor acceptor({boost::asio::ip::address_v4::loopback(), 0});
            const unsigned short port = acceptor.native().local_endpoint().port();
            coro::CoroPool pool;
            pool.exec([&] { testing_net::connectTo(port).close(); });
            coro::TcpStream plain(acceptor.accept());
            pool.waitAll();
            // Over a connection whose peer has gone.
            ServerContext gone;
            gone.initialize(plain, local_ca::storedHost("res.test"));
            EXPECT_NO_THROW(gone.close());
            EXPECT_NO_THROW(gone.close());
        });
    });
}

} // namespace

} // namespace downstream_test
