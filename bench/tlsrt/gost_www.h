// The GOST download peer of the relay benchmarks: a 64 MiB file served by
// `openssl s_server -WWW` with the Kuznyechik suite, kept for the whole
// program so that our relays and `openssl s_client` meet the same server,
// and the s_client reference fetching it.
#pragma once

#include "CryptoUtils/TlsCertificateVerification.h"
#include "test_util.h"
#include "tls_pki.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <memory>
#include <string>

namespace tlsrt_bench {

constexpr std::size_t kWwwFileSize = 64u << 20;
inline constexpr char kWwwCipher[] = "GOST2012-KUZNYECHIK-KUZNYECHIKOMAC";
// The same suite under the name the service's settings give it.
inline constexpr char kWwwSettingsCipher[] = "GOST2012-KUZNYECHIK-OMAC";
inline constexpr char kWwwRequest[] = "GET /big.bin HTTP/1.0\r\n\r\n";

// The shared GOST PKI's server with its intermediate, the file, and
// s_server -WWW serving it.
struct WwwServer {
    vrt::test::TempDir dir;
    std::unique_ptr<vrt::test::BackgroundProcess> process;
    unsigned short port = 0;

    WwwServer()
    {
        const vrt::test::TlsPki *pki = vrt::test::tlsPki();
        if (!pki)
            return;
        {
            std::ofstream file(dir.file("big.bin"), std::ios::binary);
            std::string block(1 << 20, '\0');
            for (std::size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<char>(i * 7 + 3);
            for (std::size_t i = 0; i < kWwwFileSize / block.size(); ++i)
                file.write(block.data(), static_cast<std::streamsize>(block.size()));
            std::ofstream(dir.file("request.txt")) << kWwwRequest;
        }
        // -WWW serves files relative to its working folder.
        char cwd[4096];
        if (!::getcwd(cwd, sizeof cwd) || ::chdir(dir.path().c_str()) != 0)
            return;
        process = vrt::test::startOpenssl({"s_server", "-accept", "127.0.0.1:0", "-cert", pki->pem("server256"), "-key",
                                           pki->key("server256"), "-cert_chain", pki->pem("inter256"), "-tls1_2",
                                           "-cipher", kWwwCipher, "-WWW"},
                                          dir.file("server.out"));
        if (::chdir(cwd) != 0)
            return;
        port = vrt::test::opensslAcceptPort(*process);
    }

    // Null where openssl has no GOST or the server did not start.
    static WwwServer *get()
    {
        if (!vrt::test::opensslHasGost())
            return nullptr;
        static WwwServer server;
        return server.port ? &server : nullptr;
    }
};

// The relays are measured, not the verification of the server.
class AcceptAll : public crypto_utils::TlsCertificateVerification {
public:
    AcceptAll() : crypto_utils::TlsCertificateVerification(nullptr) {}
    void verify(const crypto_utils::ReceivedChain &) override {}
};

// The reference: `openssl s_client` fetching the file from the server,
// process start and handshake included, as our side's time includes its
// handshake.
inline void opensslDownload(benchmark::State &state)
{
    WwwServer *server = WwwServer::get();
    if (!server) {
        state.SkipWithError("no GOST s_server here");
        return;
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto r = vrt::test::runOpenssl({"s_client", "-connect", "127.0.0.1:" + std::to_string(server->port),
                                              "-cipher", kWwwCipher, "-tls1_2", "-quiet"},
                                             server->dir.file("request.txt"));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (r.output.size() < kWwwFileSize) {
            state.SkipWithError("s_client did not read the whole file");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kWwwFileSize));
}

} // namespace tlsrt_bench
