// A 10 MB object over loopback TLS (openssl s_server -HTTP, a CA made at
// start), with a length and chunked, directly and through tinyproxy: the
// HTTP client beside libcurl fetching the same object in the same process.
#include "easy_net/http_client.h"
#include "settings/proxy_settings.h"

#include "connection_random.h"
#include "proxies.h"
#include "test_util.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace {

// Fetches the same body through easy_net::HttpClient and through libcurl, from local peers that
// are set up once. The first benchmark to run builds Peers: certificates, two ready-made answer
// files, the TLS server and the proxy; later ones share them and skip if ok is false. Each
// iteration then performs one whole request, connection included, and checks the size of the
// decoded body. The benchmark wrappers at the end choose the answer file and whether the proxy is
// used.
constexpr size_t kObjectSize = 10 * 1024 * 1024;

void writeText(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

bool run(const std::vector<std::string> &args) { return vrt::test::runCommand(args).status == 0; }

// The peers, made once for the program.
struct Peers {
    // Declared first, so destroyed last: the server's files and log live in this folder.
    vrt::test::TempDir dir;
    int tlsPort = 0;
    std::unique_ptr<vrt::test::BackgroundProcess> server;
    std::unique_ptr<vrt::test::HttpProxy> proxy;
    bool ok = false;

    Peers() {
        vrt::test::seedConnectionRandom();
        // Must come before any curl handle is made; done here, it runs once and outside the timed
        // loops.
        curl_global_init(CURL_GLOBAL_DEFAULT);
        const std::string d = dir.path();
        // The name must match the host in url(), since TLS clients check the certificate against
        // it.
        writeText(d + "/srv.ext", "subjectAltName=DNS:localhost\n");
        ok = run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                  "-keyout", d + "/ca.key", "-out", d + "/ca.pem", "-subj", "/CN=Bench CA", "-days", "2", "-addext",
                  "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=keyCertSign"}) &&
             run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                  d + "/srv.key", "-out", d + "/srv.csr", "-subj", "/CN=localhost"}) &&
             run({"openssl", "x509", "-req", "-in", d + "/srv.csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key",
                  "-CAcreateserial", "-out", d + "/srv.pem", "-days", "2", "-extfile", d + "/srv.ext"});
        // The same CA certificate is needed in two forms: the client under test takes a folder,
        // libcurl the file ca.pem.
        mkdir((d + "/ca").c_str(), 0755);
        run({"cp", d + "/ca.pem", d + "/ca/ca.pem"});
        std::string body(kObjectSize, 'x');
        // Changes one byte in every 4096, cycling through the alphabet: offset 0 gets 'a', 4096
        // gets 'b', and 26 * 4096 gets 'a' again.
        for (size_t i = 0; i < body.size(); i += 4096) body[i] = static_cast<char>('a' + (i / 4096) % 26);
        mkdir((d + "/www").c_str(), 0755);
        // s_server -HTTP sends the file as the whole answer, headers included.
        writeText(d + "/www/sized", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                        "\r\nConnection: close\r\n\r\n" + body);
        std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        // Each chunk is its size in hex, CRLF, the data, CRLF. 10 MB gives 640 chunks of 16384
        // bytes, each headed "4000"; the min covers a body size that does not divide evenly. The
        // zero-size chunk after the loop ends the body.
        for (size_t i = 0; i < body.size(); i += 16384) {
            size_t n = std::min<size_t>(16384, body.size() - i);
            char size[16];
            snprintf(size, sizeof size, "%zx\r\n", n);
            chunked += size;
            chunked.append(body, i, n);
            chunked += "\r\n";
        }
        chunked += "0\r\n\r\n";
        writeText(d + "/www/chunked", chunked);
        // s_server looks up requested names in its working directory, hence the cd into www and
        // the "../" paths. Port 0 lets the system choose a free port, which is read back below.
        // exec replaces the shell, so the process held here is openssl itself.
        server = std::make_unique<vrt::test::BackgroundProcess>(
            std::vector<std::string>{"sh", "-c",
                                     "cd '" + d + "/www' && exec openssl s_server -accept 127.0.0.1:0 -cert "
                                         "../srv.pem -key ../srv.key -HTTP"},
            d + "/server.log");
        tlsPort = vrt::test::opensslAcceptPort(*server);
        // Keeps an earlier certificate failure: ok only stays true if every step so far worked.
        ok = ok && tlsPort != 0;
        proxy = vrt::test::startTinyproxy();
        ok = ok && proxy != nullptr;
    }
    std::string url(const char *name) const {
        return "https://localhost:" + std::to_string(tlsPort) + "/" + name;
    }
};

// Built on the first call, which core() and ref() make before their timed loops, so the setup is
// not measured.
Peers &peers() {
    static Peers p;
    return p;
}

void core(benchmark::State &state, const char *name, bool viaProxy) {
    Peers &p = peers();
    if (!p.ok) return state.SkipWithError("peers did not start");
    ProxySettingsData settings;
    if (viaProxy) {
        settings.enabled = true;
        settings.address = "127.0.0.1";
        settings.port = static_cast<uint16_t>(p.proxy->port());
    }
    easy_net::HttpClient client(settings);
    client.setCaFolder(p.dir.path() + "/ca");
    easy_net::http::Request request("GET", easy_net::http::Url(p.url(name)), "");
    for (auto _ : state) {
        easy_net::http::Response response;
        // Tries up to 21 times without pausing; the time of failed tries counts towards the
        // iteration.
        for (int attempt = 0;; ++attempt) {
            try {
                response = client.perform(request);
                break;
            } catch (const std::exception &e) {
                // s_server takes one connection at a time; the last one may
                // still be closing.
                if (attempt == 20) return state.SkipWithError(e.what());
            }
        }
        // Compares the body without headers or chunk framing, so both answer files must give
        // exactly kObjectSize.
        if (response.getContent().size() != kObjectSize) return state.SkipWithError("short body");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kObjectSize));
}

// libcurl may deliver the body in many pieces; returning anything but the full byte count would
// make it abort the transfer.
size_t collect(char *data, size_t size, size_t n, void *out) {
    static_cast<std::string *>(out)->append(data, size * n);
    return size * n;
}

void ref(benchmark::State &state, const char *name, bool viaProxy) {
    Peers &p = peers();
    if (!p.ok) return state.SkipWithError("peers did not start");
    const std::string url = p.url(name), ca = p.dir.path() + "/ca.pem";
    const std::string proxy = viaProxy ? "http://127.0.0.1:" + std::to_string(p.proxy->port()) : "";
    for (auto _ : state) {
        std::string body;
        CURLcode rc = CURLE_OK;
        for (int attempt = 0; attempt <= 20; ++attempt) {
            // A failed try may have left part of a body, which would spoil the size check.
            body.clear();
            // A new handle each time: one connection per request, as ours.
            CURL *curl = curl_easy_init();
            curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
            curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
            // The prepared answers are HTTP/1.1, and chunked coding does not exist in HTTP/2.
            curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
            if (viaProxy) {
                curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
                // Asks the proxy for a CONNECT tunnel, so TLS still runs end to end with the
                // server.
                curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, 1L);
            }
            rc = curl_easy_perform(curl);
            curl_easy_cleanup(curl);
            if (rc == CURLE_OK) break;
        }
        // rc is that of the last try, so this is reached with an error only when all of them
        // failed.
        if (rc != CURLE_OK) return state.SkipWithError(curl_easy_strerror(rc));
        if (body.size() != kObjectSize) return state.SkipWithError("short body");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kObjectSize));
}

// The names "sized" and "chunked" must match the files Peers writes under www, as they become the
// URL path.
void BM_core_http_tls_sized(benchmark::State &s) { core(s, "sized", false); }
void BM_ref_http_tls_sized(benchmark::State &s) { ref(s, "sized", false); }
void BM_core_http_tls_chunked(benchmark::State &s) { core(s, "chunked", false); }
void BM_ref_http_tls_chunked(benchmark::State &s) { ref(s, "chunked", false); }
void BM_core_http_proxy_sized(benchmark::State &s) { core(s, "sized", true); }
void BM_ref_http_proxy_sized(benchmark::State &s) { ref(s, "sized", true); }
void BM_core_http_proxy_chunked(benchmark::State &s) { core(s, "chunked", true); }
void BM_ref_http_proxy_chunked(benchmark::State &s) { ref(s, "chunked", true); }

BENCHMARK(BM_core_http_tls_sized)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ref_http_tls_sized)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_core_http_tls_chunked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ref_http_tls_chunked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_core_http_proxy_sized)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ref_http_proxy_sized)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_core_http_proxy_chunked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ref_http_proxy_chunked)->Unit(benchmark::kMillisecond);

} // namespace
