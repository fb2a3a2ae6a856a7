// A 64 MB download from python's http.server on 127.0.0.1: the service's
// HTTP client (connect, GET, body into a new file) beside `curl -o` of the
// same file.
#include "HttpClient/HttpClient.h"

#include "net_bench.h"
#include "proxies.h"
#include "test_util.h"

#include <unistd.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

// Decimal megabytes: 64,000,000 bytes, not 67,108,864.
constexpr std::size_t kFileSize = 64ull * 1000 * 1000;

// The shared file server (proxies.h) with the file, on a port the system
// picks.
struct FileServer {
    FileServer()
    {
        // The file is written before readiness is read, so ready being true means there is already
        // something to fetch.
        vrt::test::writeFile(http.files.file("file.bin"), vrt::test::randomBytes(kFileSize, 64));
        ready = http.ready();
    }
    std::string url() const { return http.url("file.bin"); }

    vrt::test::FileServer http;
    vrt::test::TempDir out;
    bool ready = false;
};

FileServer &server()
{
    // Built on the first call and kept until exit, so both benchmarks fetch the same file and its
    // creation is not timed.
    static FileServer s;
    return s;
}

void BM_tlsrt_download(benchmark::State &state)
{
    FileServer &s = server();
    if (!s.ready) {
        state.SkipWithError("http.server did not start");
        return;
    }
    const std::string target = s.out.file("ours.bin");
    for (auto _ : state) {
        // Set only once downloadOneFile has returned, so a run that ends earlier is reported as
        // failed.
        bool done = false;
        coro::Application app([&] {
            auto tcp = std::make_unique<http::TcpClient>(proxy::ProxyConfig());
            // The basic client is built from *tcp before tcp is moved; the move hands over
            // ownership but leaves the object at its address, so the reference stays valid.
            auto basic = std::make_unique<http::HttpBasicClient<http::TcpClient>>(*tcp);
            http::HttpClient client(std::move(tcp), std::move(basic));
            client.downloadOneFile(s.url(), target);
            done = true;
        });
        app.run();
        ::unlink(target.c_str());
        // The target is unlinked before this check, so a failed run leaves no partial file either.
        if (!done) {
            state.SkipWithError("download failed");
            break;
        }
    }
    // Ten iterations, for example, count as 640,000,000 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
}
BENCHMARK(BM_tlsrt_download)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ref_download(benchmark::State &state)
{
    FileServer &s = server();
    if (!s.ready) {
        state.SkipWithError("http.server did not start");
        return;
    }
    const std::string target = s.out.file("curl.bin");
    for (auto _ : state) {
        // -f turns an HTTP error status into a nonzero exit, which the check below relies on. The
        // time includes starting the curl process.
        const vrt::test::CommandResult r = vrt::test::runCommand({"curl", "-s", "-f", "-o", target, s.url()});
        ::unlink(target.c_str());
        if (r.status != 0) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
}
// Wall time, since curl's work happens in a child process that this thread's CPU time would miss.
BENCHMARK(BM_ref_download)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
