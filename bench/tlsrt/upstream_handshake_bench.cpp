// Full upstream handshakes per CPU second: a new OpenSslConnection and
// connectWithoutCertificate against one openssl s_server, with the server
// verification callback on, beside `openssl s_time -new -verify 1 -CAfile
// root` with the same suite. The verification behind our callback is the
// service's own chain verification step against the same root, parsed once;
// the service's storages, from which it rebuilds the chain, are not
// involved. Not like for like on one point: s_time checks the two
// signatures of the server's chain on every handshake, the service
// remembers a successful check of identical certificate and key bytes, so
// after the warm-up handshake it finds them remembered. The unlock of a
// PKCS#15 key container, which a client-authenticated handshake adds, is
// timed apart.
//
// What each side counts, so that both measure the same thing:
// - ours: the user and system time of this whole process (every thread)
//   over the handshakes of one second of wall time, divided by their number;
//   the shared context and the cached server certificates are made by one
//   warm-up handshake outside the clock.
// - s_time: the user and system time of the child over a one-second run,
//   less what the same command costs when its first connection is refused
//   (start-up, context and CA file, exit: everything but the handshakes),
//   divided by the connections it reports.
// The machine is shared, so one short run of each, one after the other, saw
// different loads and single ratios swung by a fifth. The two sides now run
// in fifteen alternating rounds (ours, s_time, s_time refused) and each
// reports the median of its rounds; the first of the pair to run measures
// both, the second reports what was measured. Single rounds of either side
// still differ by a tenth on this shared machine, whichever side it is, so
// repeated ratios agree to about five percent, not closer.
#include "Coro/Application.h"
#include "CryptoUtils/Certificate.h"
#include "CryptoUtils/CertificateChainVerificationCommon.h"
#include "CryptoUtils/CertificateLoader.h"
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
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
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

// The service's own chain verification step (CertificateChainVerificationCommon,
// which TlsCertificateVerification runs after rebuilding the chain from its
// storages) against the root, parsed once.
class StoreVerification : public crypto_utils::TlsCertificateVerification {
public:
    explicit StoreVerification(const std::string &rootFile) : crypto_utils::TlsCertificateVerification(nullptr)
    {
        trusted.add(verification::makeX509Handle(crypto_utils::Certificate::fromFile(rootFile).getX509()));
    }

    void verify(const crypto_utils::ReceivedChain &chain) override
    {
        verification::X509Stack untrusted;
        for (const crypto_utils::Certificate &c : chain.intermediates)
            untrusted.add(verification::makeX509Handle(c.getX509()));
        const auto loader = verification::makeAsn1Loader(chain.end.getDer());
        if (verification::CertificateChainVerificationCommon(trusted, untrusted).verify(*loader) != 0)
            throw crypto_utils::CertificateVerificationError(__FILE__, __func__, __LINE__, "chain refused");
    }

private:
    verification::X509Stack trusted;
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

// A port nothing listens on: bound, never listening, so connections to it
// are refused and no other program takes it meanwhile.
class RefusedPort {
public:
    RefusedPort()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~RefusedPort()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    RefusedPort(const RefusedPort &) = delete;
    RefusedPort &operator=(const RefusedPort &) = delete;
    unsigned short port() const { return port_; }

private:
    int fd_ = -1;
    unsigned short port_ = 0;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// CPU seconds per handshake of both sides, measured in alternating rounds so
// that both see the same load of the machine.
struct Measurement {
    double ours = 0;
    double reference = 0;
    double startUp = 0;
    std::string failure;
};

constexpr int Rounds = 15;
constexpr int RoundSeconds = 1;

// One round of ours: new connections for RoundSeconds of wall time; the CPU
// time of this process (all its threads) per handshake.
double oursRound(const Suite &suite, unsigned short port, bool warmUp)
{
    double perHandshake = 0;
    std::string failure;
    coro::Application app([&] {
        try {
            auto handshake = [&] {
                crypto_utils::OpenSslConnection connection(nullptr);
                connection.setHost("127.0.0.1");
                connection.setPort(port);
                connection.setServerName("res.test");
                connection.setCipherList(suite.settingsName);
                connection.connectWithoutCertificate();
                return std::make_pair(connection.protocolVersion(), connection.cipherName());
            };
            if (warmUp) {
                // The shared context and the parsed server certificates are
                // made once per process, as s_time makes its context before
                // it starts its clock. The server offers one suite over TLS
                // 1.2 alone, to s_time as to us; that is what must be spoken.
                const auto spoken = handshake();
                if (spoken.first != "TLSv1.2" || spoken.second != suite.opensslName)
                    throw std::runtime_error("negotiated " + spoken.first + " " + spoken.second);
            }
            long count = 0;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(RoundSeconds);
            const double startCpu = cpuSeconds(RUSAGE_SELF);
            for (; std::chrono::steady_clock::now() < end; ++count)
                handshake();
            perHandshake = (cpuSeconds(RUSAGE_SELF) - startCpu) / static_cast<double>(count);
        } catch (const std::exception &e) {
            failure = e.what();
        }
    });
    app.run();
    if (!failure.empty())
        throw std::runtime_error(failure);
    return perHandshake;
}

struct ReferenceRun {
    double cpu = 0;
    long connections = 0;
};

// One s_time child: its user and system time, and the connections it made.
ReferenceRun sTime(const Suite &suite, unsigned short port, int seconds)
{
    const double startCpu = cpuSeconds(RUSAGE_CHILDREN);
    const auto r = vrt::test::runOpenssl({"s_time", "-connect", "127.0.0.1:" + std::to_string(port), "-new", "-verify",
                                          "1", "-CAfile", vrt::test::tlsPki()->pem("root256"), "-cipher",
                                          suite.opensslName, "-time", std::to_string(seconds)});
    ReferenceRun run;
    run.cpu = cpuSeconds(RUSAGE_CHILDREN) - startCpu;
    // "<n> connections in <t> real seconds, ..."
    const std::size_t end = r.output.find(" real seconds");
    const std::size_t line = end == std::string::npos ? end : r.output.rfind('\n', end);
    double realSeconds = 0;
    if (end == std::string::npos ||
        std::sscanf(r.output.c_str() + (line == std::string::npos ? 0 : line + 1), "%ld connections in %lf",
                    &run.connections, &realSeconds) != 2)
        run.connections = 0;
    return run;
}

const Measurement &measure(const Suite &suite)
{
    static std::map<const Suite *, Measurement> done;
    auto found = done.find(&suite);
    if (found != done.end())
        return found->second;
    Measurement &m = done[&suite];
    static const bool seeded = vrt::test::seedConnectionRandom();
    Server *server = Server::of(suite);
    const RefusedPort refused;
    if (!seeded || !server || !refused.port()) {
        m.failure = "no GOST server or no seed here";
        return m;
    }
    vrt::log::options().threshold = 3;
    crypto_utils::OpenSslHelpers::setCertificateVerification(
        std::make_shared<StoreVerification>(vrt::test::tlsPki()->pem("root256")));
    std::vector<double> ours, startUps;
    std::vector<ReferenceRun> references;
    try {
        for (int round = 0; round < Rounds; ++round) {
            ours.push_back(oursRound(suite, server->port, round == 0));
            references.push_back(sTime(suite, server->port, RoundSeconds));
            // The same s_time against a refused port stops at its first
            // connection: what it spends before and after its handshakes.
            startUps.push_back(sTime(suite, refused.port(), RoundSeconds).cpu);
            if (references.back().connections <= 0)
                throw std::runtime_error("s_time gave no count");
        }
    } catch (const std::exception &e) {
        m.failure = e.what();
    }
    crypto_utils::OpenSslHelpers::setCertificateVerification(nullptr);
    if (!m.failure.empty())
        return m;
    m.startUp = median(startUps);
    std::vector<double> perHandshake;
    for (const ReferenceRun &run : references)
        perHandshake.push_back((run.cpu - m.startUp) / static_cast<double>(run.connections));
    m.ours = median(ours);
    m.reference = median(perHandshake);
    return m;
}

void report(benchmark::State &state, const Measurement &m, double perHandshake)
{
    if (!m.failure.empty()) {
        state.SkipWithError(m.failure.c_str());
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(perHandshake);
    state.counters["handshakes_per_cpu_second"] = 1 / perHandshake;
}

void ours(benchmark::State &state, const Suite &suite)
{
    const Measurement &m = measure(suite);
    report(state, m, m.ours);
}

void reference(benchmark::State &state, const Suite &suite)
{
    const Measurement &m = measure(suite);
    report(state, m, m.reference);
    if (m.failure.empty())
        state.counters["start_up_cpu_ms"] = m.startUp * 1e3;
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
