// Full upstream handshakes per CPU second: a new OpenSslConnection and
// connectWithoutCertificate against one openssl s_server, with the server
// verification callback on, beside `openssl s_time -new -verify 1 -CAfile
// root` with the same suite (the user and system time of the s_time child).
// The verification behind our callback checks the chain against the same
// root with X509_verify_cert on a store built once, as s_time does; the
// service's own storages are not involved. The unlock of a PKCS#15 key
// container, which a client-authenticated handshake adds, is timed apart.
#include "Coro/Application.h"
#include "CryptoUtils/Certificate.h"
#include "CryptoUtils/KeyContainer.h"
#include "CryptoUtils/OpenSslConnection.h"
#include "CryptoUtils/OpenSslHelpers.h"
#include "CryptoUtils/TlsCertificateVerification.h"
#include "SocketHandler/CmdHandler.h"
#include "connection_random.h"
#include "log/log.h"
#include "test_util.h"
#include "tls_pki.h"

#include <crypto/pkey_container.h>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// No GUI here: the tests' command-handler double, linked with the
// benchmarks, answers nothing while anonymous clients connect.

namespace {

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The server chain checked against the root in a store made once.
class StoreVerification : public crypto_utils::TlsCertificateVerification {
public:
    explicit StoreVerification(const std::string &rootFile) : crypto_utils::TlsCertificateVerification(nullptr)
    {
        store = X509_STORE_new();
        X509_STORE_load_file(store, rootFile.c_str());
    }
    ~StoreVerification() override { X509_STORE_free(store); }

    void verify(const crypto_utils::ReceivedChain &chain) override
    {
        X509 *end = chain.end.getX509();
        STACK_OF(X509) *untrusted = sk_X509_new_null();
        for (const crypto_utils::Certificate &c : chain.intermediates)
            sk_X509_push(untrusted, c.getX509());
        X509_STORE_CTX *context = X509_STORE_CTX_new();
        const bool ok = X509_STORE_CTX_init(context, store, end, untrusted) == 1 && X509_verify_cert(context) == 1;
        X509_STORE_CTX_free(context);
        sk_X509_pop_free(untrusted, X509_free);
        X509_free(end);
        if (!ok)
            throw crypto_utils::CertificateVerificationError(__FILE__, __func__, __LINE__, "chain refused");
    }

private:
    X509_STORE *store = nullptr;
};

struct Suite {
    const char *settingsName;
    const char *opensslName;
};

const Suite Kuznyechik{"GOST2012-KUZNYECHIK-OMAC", "GOST2012-KUZNYECHIK-KUZNYECHIKOMAC"};
const Suite Magma{"GOST2012-MAGMA-OMAC", "GOST2012-MAGMA-MAGMAOMAC"};

// One s_server per suite with the 256-bit server leaf and its intermediate.
struct Server {
    vrt::test::TempDir dir;
    std::unique_ptr<vrt::test::BackgroundProcess> process;
    unsigned short port = 0;

    Server(const vrt::test::TlsPki &pki, const Suite &suite)
    {
        process = vrt::test::startOpenssl({"s_server", "-accept", "127.0.0.1:0", "-cert", pki.pem("server256"), "-key",
                                           pki.key("server256"), "-cert_chain", pki.pem("inter256"), "-tls1_2",
                                           "-cipher", suite.opensslName},
                                          dir.file("server.out"));
        port = vrt::test::opensslAcceptPort(*process);
    }

    static Server *of(const Suite &suite)
    {
        const vrt::test::TlsPki *pki = vrt::test::tlsPki();
        if (!pki)
            return nullptr;
        static std::unique_ptr<Server> kuznyechik, magma;
        std::unique_ptr<Server> &slot = &suite == &Kuznyechik ? kuznyechik : magma;
        if (!slot)
            slot = std::make_unique<Server>(*pki, suite);
        return slot->port ? slot.get() : nullptr;
    }
};

void ours(benchmark::State &state, const Suite &suite)
{
    static const bool seeded = vrt::test::seedConnectionRandom();
    Server *server = Server::of(suite);
    if (!seeded || !server) {
        state.SkipWithError("no GOST server or no seed here");
        return;
    }
    vrt::log::options().threshold = 3;
    crypto_utils::OpenSslHelpers::setCertificateVerification(
        std::make_shared<StoreVerification>(vrt::test::tlsPki()->pem("root256")));
    std::string failure;
    long count = 0;
    double cpu = 0;
    coro::Application app([&] {
        try {
            for (auto _ : state) {
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
                const double startCpu = cpuSeconds(RUSAGE_SELF);
                for (; std::chrono::steady_clock::now() < end; ++count) {
                    crypto_utils::OpenSslConnection connection(nullptr);
                    connection.setHost("127.0.0.1");
                    connection.setPort(server->port);
                    connection.setServerName("res.test");
                    connection.setCipherList(suite.settingsName);
                    connection.connectWithoutCertificate();
                    // The server offers one suite over TLS 1.2 alone, to
                    // s_time as to us; that is what must have been spoken.
                    if (count == 0 && (connection.protocolVersion() != "TLSv1.2" ||
                                       connection.cipherName() != suite.opensslName))
                        throw std::runtime_error("negotiated " + connection.protocolVersion() + " " +
                                                 connection.cipherName());
                }
                cpu = cpuSeconds(RUSAGE_SELF) - startCpu;
                state.SetIterationTime(cpu / static_cast<double>(count));
            }
        } catch (const std::exception &e) {
            failure = e.what();
        }
    });
    app.run();
    crypto_utils::OpenSslHelpers::setCertificateVerification(nullptr);
    if (!failure.empty())
        state.SkipWithError(failure.c_str());
    else
        state.counters["handshakes_per_cpu_second"] = static_cast<double>(count) / cpu;
}

void reference(benchmark::State &state, const Suite &suite)
{
    Server *server = Server::of(suite);
    if (!server) {
        state.SkipWithError("no GOST server here");
        return;
    }
    for (auto _ : state) {
        const double startCpu = cpuSeconds(RUSAGE_CHILDREN);
        const auto r = vrt::test::runOpenssl({"s_time", "-connect", "127.0.0.1:" + std::to_string(server->port), "-new",
                                              "-verify", "1", "-CAfile", vrt::test::tlsPki()->pem("root256"),
                                              "-cipher", suite.opensslName, "-time", "2"});
        const double cpu = cpuSeconds(RUSAGE_CHILDREN) - startCpu;
        // "<n> connections in <t> real seconds, ..."
        const std::size_t end = r.output.find(" real seconds");
        const std::size_t line = end == std::string::npos ? end : r.output.rfind('\n', end);
        long connections = 0;
        double seconds = 0;
        if (end == std::string::npos ||
            std::sscanf(r.output.c_str() + (line == std::string::npos ? 0 : line + 1), "%ld connections in %lf",
                        &connections, &seconds) != 2 ||
            connections <= 0 || cpu <= 0) {
            state.SkipWithError("s_time gave no count");
            return;
        }
        state.SetIterationTime(cpu / static_cast<double>(connections));
        state.counters["handshakes_per_cpu_second"] = static_cast<double>(connections) / cpu;
    }
}

void BM_tls_upstream_handshake_kuznyechik(benchmark::State &state) { ours(state, Kuznyechik); }
void BM_ossl_upstream_handshake_kuznyechik(benchmark::State &state) { reference(state, Kuznyechik); }
void BM_tls_upstream_handshake_magma(benchmark::State &state) { ours(state, Magma); }
void BM_ossl_upstream_handshake_magma(benchmark::State &state) { reference(state, Magma); }

// What a client-authenticated handshake adds once per attempt: taking the
// 256-bit key out of its PKCS#15 container with the password.
void BM_tls_key_container_unlock(benchmark::State &state)
{
    const vrt::test::Bytes scalar = vrt::test::randomBytes(32, 5), seedBytes = vrt::test::randomBytes(40, 6),
                           salt = vrt::test::randomBytes(24, 7);
    V4MaskedSecContainer key(scalar.data(), scalar.size()), seed(seedBytes.data(), seedBytes.size());
    V4SecContainer saltC, password;
    saltC.assign(salt.data(), salt.size());
    password.assign(reinterpret_cast<const uint8_t *>("pw"), 2);
    auto container = crypto::createPcks15Container();
    if (!container->generate(key, seed, password, saltC, 0, 0, 0)) {
        state.SkipWithError("no container");
        return;
    }
    const std::vector<char> &binary = container->getBinary();
    const SecContainer bytes(reinterpret_cast<const unsigned char *>(binary.data()),
                             reinterpret_cast<const unsigned char *>(binary.data()) + binary.size());
    const SecContainer secret(password.bytes.data(), password.bytes.data() + password.bytes.size());
    for (auto _ : state) {
        SecContainer out;
        if (crypto_utils::decryptPrivateKey(bytes, secret, out) != 0) {
            state.SkipWithError("the container did not open");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
}

BENCHMARK(BM_tls_upstream_handshake_kuznyechik)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_ossl_upstream_handshake_kuznyechik)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_tls_upstream_handshake_magma)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_ossl_upstream_handshake_magma)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_tls_key_container_unlock)->Unit(benchmark::kMillisecond);

} // namespace
