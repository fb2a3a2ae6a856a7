// Downstream TLS handshakes per second, as a browser's HTTPS is terminated:
// `openssl s_time -new` against our server end (GetSNI reads the hello, a
// ServerContext finds the host key through the certificate's metadata and
// answers over the bytes read) beside the same s_time against `openssl
// s_server` with the same host certificate and key. Our side runs as root in
// a mount namespace of its own (empty /etc/vrt and home on tmpfs), since
// the stores live at fixed paths; it is skipped elsewhere.
#include "Coro/Acceptor.h"
#include "Coro/Application.h"
#include "CryptoUtils/CertificateCreator.h"
#include "CryptoUtils/CertificateStorage.h"
#include "Engine/DownstreamConnection.h"
#include "Engine/Sni.h"
#include "connection_random.h"
#include "test_util.h"

#include <benchmark/benchmark.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// The benchmarks' command-socket handler names this frontend user.
#include "cmd_handler_double.h"

namespace {

// Runs in the isolated child: the frontend user and empty stores.
void prepareStores(const std::string &user)
{
    for (const char *dir : {"/etc/vrt/cert", "/etc/vrt/cert/ca", "/etc/vrt/cert/tlsca"})
        mkdir(dir, 0755);
    vrt::test::setFrontendUserName(user);
}

// The process's account and its home, whose stores the child replaces.
struct Account {
    std::string user, home;
    Account()
    {
        if (const passwd *p = getpwuid(getuid())) {
            user = p->pw_name;
            home = p->pw_dir;
        }
    }
};

// A host certificate and key of the local CA for "res.test", made once in
// an isolated child and kept as PEM files for both sides.
struct HostFiles {
    vrt::test::TempDir dir;
    bool ready = false;

    std::string certificate() const { return dir.file("host.pem"); }
    std::string key() const { return dir.file("host.key"); }

    HostFiles()
    {
        const Account account;
        if (!vrt::test::seedConnectionRandom() || !vrt::test::canIsolate() || account.user.empty())
            return;
        const int status = vrt::test::runIsolated(
            {"/etc/vrt", account.home},
            [&] {
                prepareStores(account.user);
                crypto_utils::CertificateCreator creator;
                creator.refreshRootCertificate();
                creator.refreshUserCertificate("res.test");
                crypto_utils::Certificate host;
                CertificateStorage::findCertificate(CertificateStorage::open(crypto_utils::kHostStorageName), host,
                                                    "res.test", "", true);
                SecContainer key;
                crypto_utils::readCertificateKey(
                    CertificateStorage::getKeyParamsForCert(CertificateStorage::open(crypto_utils::kHostStorageName),
                                                            host),
                    key);
                const std::string pem = host.getPem();
                vrt::test::writeFile(certificate(), vrt::test::Bytes(pem.begin(), pem.end()));
                vrt::test::writeFile(this->key(), vrt::test::Bytes(key.begin(), key.end()));
                std::_Exit(key.empty() ? 1 : 0);
            },
            0755, false);
        ready = status == 0;
    }

    static const HostFiles &get()
    {
        static const HostFiles files;
        return files;
    }
};

// "<n> connections in <t> real seconds" of s_time against the port; false
// when it gave no count.
bool sTime(unsigned short port, long &connections, double &seconds)
{
    const auto r = vrt::test::runOpenssl({"s_time", "-connect", "127.0.0.1:" + std::to_string(port), "-new", "-time", "2"});
    const std::string marker = " real seconds";
    const std::size_t end = r.output.find(marker);
    const std::size_t line = end == std::string::npos ? end : r.output.rfind('\n', end);
    return end != std::string::npos &&
           std::sscanf(r.output.c_str() + (line == std::string::npos ? 0 : line + 1), "%ld connections in %lf",
                       &connections, &seconds) == 2 &&
           connections > 0;
}

void report(benchmark::State &state, long connections, double seconds)
{
    state.SetIterationTime(seconds / static_cast<double>(connections));
    state.counters["handshakes_per_second"] = static_cast<double>(connections) / seconds;
}

void BM_tls_downstream_handshake(benchmark::State &state)
{
    const HostFiles &files = HostFiles::get();
    if (!files.ready) {
        state.SkipWithError("needs root for private mounts and a local CA");
        return;
    }
    const Account account;
    vrt::test::TempDir results;
    for (auto _ : state) {
        // Our server on a thread of the isolated child; s_time runs there too.
        const int status = vrt::test::runIsolated(
            {"/etc/vrt", account.home},
            [&] {
                prepareStores(account.user);
                const vrt::test::Bytes pem = vrt::test::readFile(files.certificate());
                const crypto_utils::Certificate host(std::vector<char>(pem.begin(), pem.end()));
                const vrt::test::Bytes keyBytes = vrt::test::readFile(files.key());
                SecContainer key(keyBytes.data(), keyBytes.data() + keyBytes.size());
                {
                    const CertificateStorage::StorageHandle hosts =
                        CertificateStorage::open(crypto_utils::kHostStorageName);
                    Context context;
                    PContext user(context);
                    std::unique_ptr<KeyStorage, decltype(&KeyStorage::Close)> keys(
                        KeyStorage::Open(user, "", "", TLS_RES), KeyStorage::Close);
                    const int keyIndex = keys ? keys->Add(key) : -1;
                    const int index = CertificateStorage::addCertificate(hosts, host);
                    if (keyIndex < 0 || index < 0 ||
                        CertificateStorage::setKeyMetadata(hosts, index, TLS_RES, keyIndex, "", "res.test", "") < 0)
                        std::_Exit(2);
                }
                std::atomic<unsigned short> port{0};
                coro::Application app([&] {
                    coro::Acceptor acceptor({boost::asio::ip::address_v4::loopback(), 0});
                    port = acceptor.native().local_endpoint().port();
                    // One connection after the other, as s_time makes them:
                    // what is measured is the hello and the server end, not
                    // the acceptor's coroutine per connection.
                    for (;;) {
                        try {
                            coro::TcpStream plain(acceptor.accept());
                            std::vector<uint8_t> received;
                            engine::GetSNI(plain, received);
                            engine::ServerContext downstream;
                            downstream.initialize(plain, host);
                            downstream.tryToHandshake(received);
                            downstream.close();
                        } catch (const coro::CancelError &) {
                            throw;
                        } catch (const std::exception &) {
                            // s_time resets the connection as soon as its
                            // side of the handshake is done.
                        }
                    }
                });
                app.runAsync(1);
                for (int i = 0; i < 1000 && port == 0; ++i)
                    usleep(1000);
                long connections = 0;
                double seconds = 0;
                const bool counted = sTime(port, connections, seconds);
                std::ofstream(results.file("ours")) << connections << " " << seconds << "\n";
                app.stop();
                std::_Exit(counted ? 0 : 3);
            },
            0755, false);
        long connections = 0;
        double seconds = 0;
        std::ifstream(results.file("ours")) >> connections >> seconds;
        if (status != 0 || connections <= 0) {
            state.SkipWithError("our server or s_time failed");
            return;
        }
        report(state, connections, seconds);
    }
}

void BM_ossl_downstream_handshake(benchmark::State &state)
{
    const HostFiles &files = HostFiles::get();
    if (!files.ready) {
        state.SkipWithError("needs root for private mounts and a local CA");
        return;
    }
    vrt::test::TempDir dir;
    auto server = vrt::test::startOpenssl(
        {"s_server", "-accept", "127.0.0.1:0", "-cert", files.certificate(), "-key", files.key()},
        dir.file("server.out"));
    const unsigned short port = vrt::test::opensslAcceptPort(*server);
    if (port == 0) {
        state.SkipWithError("s_server did not start");
        return;
    }
    for (auto _ : state) {
        long connections = 0;
        double seconds = 0;
        if (!sTime(port, connections, seconds)) {
            state.SkipWithError("s_time gave no count");
            return;
        }
        report(state, connections, seconds);
    }
}

BENCHMARK(BM_tls_downstream_handshake)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_ossl_downstream_handshake)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace
