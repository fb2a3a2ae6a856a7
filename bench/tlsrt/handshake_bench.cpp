// Full TLS 1.2 handshakes per second against one openssl s_server: our
// client (a new context, TCP connection and TlsSocket each time, as the
// service makes them) beside `openssl s_time -new` against the same server
// with the same suite. With GOST where openssl has it.
#include "Coro/AsioTask.h"
#include "Coro/TlsSocket.h"
#include "connection_random.h"
#include "net_bench.h"
#include "test_util.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using boost::asio::ip::tcp;

struct Suite {
    const char *keyAlgorithm;
    std::vector<std::string> keyOptions;
    std::vector<std::string> requestOptions;
    const char *cipher;
};

const Suite Rsa{"RSA", {"-pkeyopt", "rsa_keygen_bits:2048"}, {}, "ECDHE-RSA-AES128-GCM-SHA256"};
const Suite Gost{"gost2012_256", {"-pkeyopt", "paramset:A"}, {"-md_gost12_256"}, "GOST2012-KUZNYECHIK-KUZNYECHIKOMAC"};

// A certificate for `suite` and an s_server with it on an ephemeral port,
// kept for the whole program: both sides of a pair meet the same server.
struct Server {
    vrt::test::TempDir dir;
    std::unique_ptr<vrt::test::BackgroundProcess> process;
    unsigned short port = 0;

    explicit Server(const Suite &suite)
    {
        std::vector<std::string> key{"genpkey", "-quiet", "-algorithm", suite.keyAlgorithm, "-out", dir.file("k.pem")};
        key.insert(key.end(), suite.keyOptions.begin(), suite.keyOptions.end());
        std::vector<std::string> cert{"req", "-x509", "-new", "-key", dir.file("k.pem"), "-out", dir.file("c.pem"),
                                      "-subj", "/CN=localhost", "-days", "2"};
        cert.insert(cert.end(), suite.requestOptions.begin(), suite.requestOptions.end());
        if (vrt::test::runOpenssl(key).status != 0 || vrt::test::runOpenssl(cert).status != 0)
            return;
        process = vrt::test::startOpenssl({"s_server", "-accept", "127.0.0.1:0", "-cert", dir.file("c.pem"), "-key",
                                           dir.file("k.pem"), "-tls1_2", "-cipher", suite.cipher},
                                          dir.file("server.out"));
        port = vrt::test::opensslAcceptPort(*process);
    }

    static Server &of(const Suite &suite)
    {
        static std::unique_ptr<Server> rsa, gost;
        std::unique_ptr<Server> &slot = &suite == &Rsa ? rsa : gost;
        if (!slot)
            slot = std::make_unique<Server>(suite);
        return *slot;
    }
};

void ours(benchmark::State &state, const Suite &suite)
{
    // OpenSSL draws from libv4proto's GOST source here, as in the service,
    // which installs its seed before the first connection.
    static const bool seeded = vrt::test::seedConnectionRandom();
    if (!seeded) {
        state.SkipWithError("the connection random source refused its seed");
        return;
    }
    Server &server = Server::of(suite);
    if (server.port == 0) {
        state.SkipWithError("s_server did not start");
        return;
    }
    std::string failure;
    long count = 0;
    double seconds = 0;
    coro::Application app([&] {
        try {
            for (auto _ : state) {
                // As long as s_time measures its own.
                const auto start = std::chrono::steady_clock::now();
                const auto end = start + std::chrono::seconds(2);
                auto now = start;
                for (; now < end; now = std::chrono::steady_clock::now(), ++count) {
                    tcp::socket socket(IoService::current());
                    coro::AsioTask1 connect;
                    socket.async_connect({boost::asio::ip::address_v4::loopback(), server.port}, connect.callback());
                    connect.doWait(socket);
                    connect.wait();
                    coro::TlsSocket tls(std::move(socket), coro::ssl::context(boost::asio::ssl::context::tls_client));
                    tls.setCipherList(suite.cipher);
                    tls.handshake();
                    tls.close();
                }
                seconds = std::chrono::duration<double>(now - start).count();
                state.SetIterationTime(seconds / static_cast<double>(count));
            }
        } catch (const std::exception &e) {
            failure = e.what();
        }
    });
    app.run();
    if (!failure.empty())
        state.SkipWithError(failure.c_str());
    else
        state.counters["handshakes_per_second"] = static_cast<double>(count) / seconds;
}

// s_time counts its own handshakes over a fixed time. Both sides run one
// such period as their one iteration and report the time of one handshake.
void reference(benchmark::State &state, const Suite &suite)
{
    Server &server = Server::of(suite);
    if (server.port == 0) {
        state.SkipWithError("s_server did not start");
        return;
    }
    for (auto _ : state) {
        const auto r = vrt::test::runOpenssl({"s_time", "-connect", "127.0.0.1:" + std::to_string(server.port), "-new",
                                              "-cipher", suite.cipher, "-time", "2"});
        // "<n> connections in <t> real seconds, ..."
        const std::string marker = " real seconds";
        const std::size_t end = r.output.find(marker);
        const std::size_t line = end == std::string::npos ? end : r.output.rfind('\n', end);
        long connections = 0;
        double seconds = 0;
        if (end == std::string::npos ||
            std::sscanf(r.output.c_str() + (line == std::string::npos ? 0 : line + 1), "%ld connections in %lf",
                        &connections, &seconds) != 2 ||
            connections <= 0) {
            state.SkipWithError("s_time gave no count");
            return;
        }
        state.SetIterationTime(seconds / static_cast<double>(connections));
        state.counters["handshakes_per_second"] = static_cast<double>(connections) / seconds;
    }
}

void BM_tlsrt_tls12_handshake_rsa(benchmark::State &state) { ours(state, Rsa); }
void BM_ref_tls12_handshake_rsa(benchmark::State &state) { reference(state, Rsa); }
void BM_tlsrt_tls12_handshake_gost(benchmark::State &state)
{
    if (!vrt::test::opensslHasGost()) {
        state.SkipWithError("openssl has no GOST here");
        return;
    }
    ours(state, Gost);
}
void BM_ref_tls12_handshake_gost(benchmark::State &state)
{
    if (!vrt::test::opensslHasGost()) {
        state.SkipWithError("openssl has no GOST here");
        return;
    }
    reference(state, Gost);
}

BENCHMARK(BM_tlsrt_tls12_handshake_rsa)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_ref_tls12_handshake_rsa)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_tlsrt_tls12_handshake_gost)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_ref_tls12_handshake_gost)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace
