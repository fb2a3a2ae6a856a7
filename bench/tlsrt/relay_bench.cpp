// Bytes and requests relayed over loopback.
//
// Runtime: our acceptor and coroutine streams copying between a client and
// a target, beside socat relaying the same bytes with the same block size.
//
// Engine: the engine's road for local connections run in-process in explicit
// mode (the proxy port and a tunnel port with their per-connection handlers,
// the session selector and session start), against peers on loopback:
// - a 64 MiB download through the tunnel port to `openssl s_server -WWW`
//   with the Kuznyechik suite, beside `openssl s_client` fetching the same
//   file from the same server;
// - a pass-through (CONNECT to a host that is no resource) carrying bytes
//   from a target to the client, beside a socat relay to the same target;
// - requests per second of wrk through the proxy port (absolute-URI
//   requests) beside wrk straight at the same origin, with the 99th
//   percentile of latency as a counter.
// One driver thread moves the bytes at both ends of a byte relay, so both
// relays see the same load.
#include "Coro/Acceptor.h"
#include "Coro/AsioTask.h"
#include "Coro/CoroPool.h"
#include "Coro/Stream.h"
#include "CryptoUtils/CertState.h"
#include "CryptoUtils/OpenSslHelpers.h"
#include "Engine/Acceptors.h"
#include "Engine/EngineState.h"
#include "Engine/ListeningPorts.h"
#include "Engine/RedirectionMap.h"
#include "Engine/SessionLoops.h"
#include "Engine/SessionSelector.h"
#include "Engine/SessionStart.h"
#include "connection_random.h"
#include "gost_www.h"
#include "net_bench.h"
#include "process_lines.h"
#include "test_util.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using boost::asio::ip::tcp;

constexpr std::size_t BlockSize = 65536;
constexpr std::size_t BytesPerIteration = 8 << 20;
// What socat -d -d says once it listens, before the port it was given 0
// for and the system picked.
constexpr char kSocatListening[] = "listening on AF=2 127.0.0.1:";

// Copies one direction until either side fails or the relay is cancelled.
void pump(coro::TcpStream &from, coro::TcpStream &to)
{
    std::vector<char> block(BlockSize);
    for (;;) {
        const std::size_t n = from.readSome(block.data(), block.size());
        to.write(block.data(), n);
    }
}

void relay(tcp::socket accepted, unsigned short target)
{
    try {
        coro::TcpStream client(std::move(accepted));
        tcp::socket out(IoService::current());
        coro::AsioTask1 task;
        out.async_connect({boost::asio::ip::address_v4::loopback(), target}, task.callback());
        task.doWait(out);
        task.wait();
        coro::TcpStream server(std::move(out));
        coro::waitFirst({[&] { pump(client, server); }, [&] { pump(server, client); }});
    } catch (const std::system_error &) {
        // A side went away: this relay is done, the acceptor goes on.
    }
}

// Pushes `n` bytes into `in` and takes them out of `out`, both non-blocking.
bool transfer(int in, int out, std::size_t n)
{
    static std::vector<char> source(BlockSize, 'r');
    static std::vector<char> sink(BlockSize);
    std::size_t sent = 0, received = 0;
    while (received < n) {
        pollfd fds[2] = {{in, static_cast<short>(sent < n ? POLLOUT : 0), 0}, {out, POLLIN, 0}};
        if (::poll(fds, 2, 5000) <= 0)
            return false;
        if (fds[0].revents & POLLOUT) {
            const ssize_t w = ::send(in, source.data(), std::min(BlockSize, n - sent), MSG_NOSIGNAL);
            if (w < 0 && errno != EAGAIN)
                return false;
            if (w > 0)
                sent += static_cast<std::size_t>(w);
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t r = ::recv(out, sink.data(), sink.size(), 0);
            if (r <= 0 && !(r < 0 && errno == EAGAIN))
                return false;
            if (r > 0)
                received += static_cast<std::size_t>(r);
        }
    }
    return true;
}

// Moves the bytes of each iteration from `from` into the relay and out of
// it at `to`; both sockets are made non-blocking. Closes both.
void measureTransfer(benchmark::State &state, int from, int to)
{
    if (from < 0 || to < 0) {
        state.SkipWithError("the relay did not connect");
    } else {
        ::fcntl(from, F_SETFL, O_NONBLOCK);
        ::fcntl(to, F_SETFL, O_NONBLOCK);
        for (auto _ : state) {
            if (!transfer(from, to, BytesPerIteration)) {
                state.SkipWithError("the relay stopped");
                break;
            }
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BytesPerIteration));
    }
    if (from >= 0)
        ::close(from);
    if (to >= 0)
        ::close(to);
}

// Connects through the relay listening on `relayPort` to the target socket
// `listener`, and measures the bytes that pass from the client to the
// target.
void measure(benchmark::State &state, unsigned short relayPort, int listener)
{
    const int in = tlsrt_bench::connectLoopback(relayPort);
    const int out = in >= 0 ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    measureTransfer(state, in, out);
}

void BM_tlsrt_loopback_relay(benchmark::State &state)
{
    unsigned short target = 0;
    const int listener = tlsrt_bench::listenLoopback(target);
    unsigned short relayPort = 0;
    {
        std::atomic<unsigned short> port{0};
        tlsrt_bench::AppThread app([&] {
            coro::Acceptor acceptor({boost::asio::ip::address_v4::loopback(), 0});
            port = acceptor.native().local_endpoint().port();
            acceptor.run([target](tcp::socket s) { relay(std::move(s), target); });
        });
        while (port == 0)
            std::this_thread::yield();
        relayPort = port;
        measure(state, relayPort, listener);
    }
    ::close(listener);
}
BENCHMARK(BM_tlsrt_loopback_relay)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ref_loopback_relay(benchmark::State &state)
{
    unsigned short target = 0;
    const int listener = tlsrt_bench::listenLoopback(target);
    vrt::test::TempDir dir;
    vrt::test::BackgroundProcess socat({"socat", "-d", "-d", "-b", std::to_string(BlockSize),
                                        "TCP-LISTEN:0,bind=127.0.0.1", "TCP:127.0.0.1:" + std::to_string(target)},
                                       dir.file("socat.out"));
    const auto relayPort = static_cast<unsigned short>(vrt::test::waitForPortAfter(socat, kSocatListening));
    if (!relayPort)
        state.SkipWithError("socat did not start");
    else
        measure(state, relayPort, listener);
    ::close(listener);
}
BENCHMARK(BM_ref_loopback_relay)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------- engine

// What session start asks of the engine backend: the snapshot, intact
// files, no stored user certificates, and the GUI, whose messages are kept
// to tell why a benchmark failed.
class StartServices : public engine::SessionStartServices {
public:
    explicit StartServices(const engine::EngineState &state) : state(state) {}

    const engine::EngineState &engineState() const override { return state; }
    UserSettingsData &userSettings() override { return user; }
    void checkIntegrity() override {}
    void sendErrorMessage(const std::string &text, std::int32_t) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        messages += text + "\n";
    }
    crypto_utils::CertState storedCertState(const std::string &, const std::string &) override
    {
        return crypto_utils::CertState(crypto_utils::CertState::kUnknown);
    }
    // No default certificate is configured, so nothing looks one up.
    crypto_utils::CertificateUtils &certificateUtils() override { throw std::logic_error("no certificate store here"); }

    std::string guiMessages() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return messages;
    }

private:
    const engine::EngineState &state;
    UserSettingsData user;
    mutable std::mutex mutex;
    std::string messages;
};

// The engine's road for local connections in explicit mode, composed as the
// engine composes it for a pass: the proxy port and one port per tunnel,
// the per-connection handlers, the selector and session start, on an
// application thread of their own until destroyed. The settings are the
// defaults but for the ports and the tunnels.
class ExplicitModeEngine {
public:
    explicit ExplicitModeEngine(std::vector<Resource> tunnels = {}) : services(state)
    {
        // The settings name the ports: each held for the acceptors while
        // the engine lives (test_util.h).
        state.globalSettings.use_nontransparent_proxy = true;
        state.globalSettings.port = reservedPort();
        for (Resource &tunnel : tunnels)
            tunnel.localPort = reservedPort();
        state.userSettings.tunnels = std::move(tunnels);
        app = std::make_unique<tlsrt_bench::AppThread>([this] {
            engine::RedirectionMap redirections;
            engine::SessionSelector selector(state, nullptr);
            engine::SessionStarter starter(services);
            engine::SessionHandlers handlers(state, selector, starter, nullptr, {});
            engine::ListeningPorts ports;
            engine::Acceptors acceptors(state, redirections, ports, handlers);
            coro::CoroPool pool;
            pool.exec([&] { acceptors.nonTransparentHttp(); });
            for (const Resource &tunnel : state.userSettings.tunnels)
                pool.exec([&acceptors, &tunnel] { acceptors.nonTransparentTunnel(tunnel); });
            pool.waitAll();
        });
        ready = tlsrt_bench::waitListening(proxyPort());
        for (const Resource &tunnel : state.userSettings.tunnels)
            ready = ready && tlsrt_bench::waitListening(tunnel.localPort);
    }

    bool started() const { return ready; }
    unsigned short proxyPort() const { return state.globalSettings.port; }
    unsigned short tunnelPort(std::size_t i) const { return state.userSettings.tunnels.at(i).localPort; }
    std::string guiMessages() const { return services.guiMessages(); }

private:
    unsigned short reservedPort()
    {
        reserved.push_back(std::make_unique<vrt::test::ReservedPort>());
        return static_cast<unsigned short>(reserved.back()->port());
    }

    std::vector<std::unique_ptr<vrt::test::ReservedPort>> reserved;
    engine::EngineState state;
    StartServices services;
    bool ready = false;
    // Last: stopped before what it reads goes.
    std::unique_ptr<tlsrt_bench::AppThread> app;
};

// A blocking client socket on 127.0.0.1:`port` whose receives give up after
// 30 s, so that a relay that stalls fails the benchmark instead of hanging it.
int connectWithTimeout(unsigned short port)
{
    const int fd = tlsrt_bench::connectLoopback(port);
    const timeval limit{30, 0};
    if (fd >= 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

// Reads a blocking socket to its end; the byte count, or -1 on an error.
long long drain(int fd)
{
    static std::vector<char> sink(1 << 18);
    long long count = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, sink.data(), sink.size(), 0);
        if (n == 0)
            return count;
        if (n < 0)
            return errno == EINTR ? count : -1;
        count += n;
    }
}

bool sendAll(int fd, const std::string &bytes)
{
    for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// The 64 MiB file through the tunnel port: the request goes up as the
// tunnel's first bytes, the answer comes back until the server closes.
void BM_tls_tunnel_kuznyechik_download(benchmark::State &state)
{
    static const bool seeded = vrt::test::seedConnectionRandom();
    tlsrt_bench::WwwServer *server = tlsrt_bench::WwwServer::get();
    if (!seeded || !server) {
        state.SkipWithError(seeded ? "no GOST s_server here" : "the connection random source refused its seed");
        return;
    }
    crypto_utils::OpenSslHelpers::setCertificateVerification(std::make_shared<tlsrt_bench::AcceptAll>());
    Resource tunnel;
    tunnel.name = "download";
    tunnel.host = "127.0.0.1";
    tunnel.hostForHandshake = "localhost";
    tunnel.remotePort = server->port;
    {
        ExplicitModeEngine engine({tunnel});
        long long received = 0;
        if (!engine.started())
            state.SkipWithError("the engine did not listen");
        for (auto _ : state) {
            if (!engine.started())
                break;
            const auto start = std::chrono::steady_clock::now();
            const int fd = connectWithTimeout(engine.tunnelPort(0));
            received = fd >= 0 && sendAll(fd, tlsrt_bench::kWwwRequest) ? drain(fd) : -1;
            if (fd >= 0)
                ::close(fd);
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            if (received < static_cast<long long>(tlsrt_bench::kWwwFileSize)) {
                state.SkipWithError(("the file did not arrive whole: " + engine.guiMessages()).c_str());
                break;
            }
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tlsrt_bench::kWwwFileSize));
    }
    crypto_utils::OpenSslHelpers::setCertificateVerification(nullptr);
}
BENCHMARK(BM_tls_tunnel_kuznyechik_download)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

void BM_ossl_tunnel_kuznyechik_download(benchmark::State &state) { tlsrt_bench::opensslDownload(state); }
BENCHMARK(BM_ossl_tunnel_kuznyechik_download)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

// Reads up to the end of a reply head on a blocking socket.
std::string readHead(int fd)
{
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1)
        head += c;
    return head;
}

// Bytes from the target to the client through a CONNECT pass-through of
// the proxy port: the target is no resource, so no TLS is involved.
void BM_tls_proxy_pass_through(benchmark::State &state)
{
    unsigned short target = 0;
    const int listener = tlsrt_bench::listenLoopback(target);
    {
        ExplicitModeEngine engine;
        const std::string authority = "127.0.0.1:" + std::to_string(target);
        const int client = engine.started() ? connectWithTimeout(engine.proxyPort()) : -1;
        int origin = -1;
        if (client >= 0 && sendAll(client, "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n") &&
            readHead(client).rfind("HTTP/1.1 200", 0) == 0)
            origin = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        else if (client >= 0)
            ::close(client);
        measureTransfer(state, origin, origin >= 0 ? client : -1);
    }
    ::close(listener);
}
BENCHMARK(BM_tls_proxy_pass_through)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ref_proxy_pass_through(benchmark::State &state)
{
    unsigned short target = 0;
    const int listener = tlsrt_bench::listenLoopback(target);
    vrt::test::TempDir dir;
    vrt::test::BackgroundProcess socat({"socat", "-d", "-d", "-b", std::to_string(engine::kPassThroughBufferSize),
                                        "TCP-LISTEN:0,bind=127.0.0.1", "TCP:127.0.0.1:" + std::to_string(target)},
                                       dir.file("socat.out"));
    const auto relayPort = static_cast<unsigned short>(vrt::test::waitForPortAfter(socat, kSocatListening));
    if (!relayPort) {
        state.SkipWithError("socat did not start");
    } else {
        const int client = tlsrt_bench::connectLoopback(relayPort);
        const int origin = client >= 0 ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
        measureTransfer(state, origin, client);
    }
    ::close(listener);
}
BENCHMARK(BM_ref_proxy_pass_through)->Unit(benchmark::kMillisecond)->UseRealTime();

// A keep-alive HTTP origin: one thread per connection answers every request
// head (GET, no body) with the same small page, and counts the answers.
class HttpOrigin {
public:
    HttpOrigin() : listener(tlsrt_bench::listenLoopback(port))
    {
        if (listener >= 0)
            acceptor = std::thread([this] { acceptAll(); });
    }
    ~HttpOrigin()
    {
        if (listener >= 0)
            ::shutdown(listener, SHUT_RDWR);
        if (acceptor.joinable())
            acceptor.join();
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (const int fd : connections)
                ::shutdown(fd, SHUT_RDWR);
        }
        for (std::thread &t : threads)
            t.join();
        for (const int fd : connections)
            ::close(fd);
        if (listener >= 0)
            ::close(listener);
    }

    unsigned short port = 0;
    std::atomic<long long> answered{0};

private:
    void acceptAll()
    {
        for (;;) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            std::lock_guard<std::mutex> lock(mutex);
            connections.push_back(fd);
            threads.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd)
    {
        static const std::string page = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 128\r\n\r\n" +
                                        std::string(128, 'p');
        static const char end[] = "\r\n\r\n";
        char buffer[16384];
        // How much of the end of a head the bytes so far end with.
        std::size_t matched = 0;
        std::string answers;
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            answers.clear();
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] == end[matched])
                    ++matched;
                else
                    matched = buffer[i] == '\r' ? 1 : 0;
                if (matched == 4) {
                    answers += page;
                    matched = 0;
                }
            }
            if (!answers.empty() && !sendAll(fd, answers))
                return;
            answered += static_cast<long long>(answers.size() / page.size());
        }
    }

    int listener;
    std::thread acceptor;
    std::mutex mutex;
    std::vector<int> connections;
    std::list<std::thread> threads;
};

// A wrk run's requests per second and 99th percentile of latency (ms).
struct WrkResult {
    double requestsPerSecond = 0;
    double p99Milliseconds = 0;
    std::string failure;
};

// wrk with 16 connections for two seconds against `url`, with `script` (Lua)
// when given. One thread of load, as the engine relays on its one thread:
// each request costs the relay a receive and a send on either side, the
// client one of each.
WrkResult runWrk(const std::string &url, const std::string &script, const HttpOrigin &origin)
{
    vrt::test::TempDir dir;
    std::vector<std::string> argv = {"wrk", "-t", "1", "-c", "16", "-d", "2s", "--latency"};
    if (!script.empty()) {
        std::ofstream(dir.file("proxy.lua")) << script;
        argv.push_back("-s");
        argv.push_back(dir.file("proxy.lua"));
    }
    argv.push_back(url);
    const long long answeredBefore = origin.answered;
    const vrt::test::CommandResult r = vrt::test::runCommand(argv);
    WrkResult result;
    const std::string &out = r.output;
    const std::size_t rate = out.find("Requests/sec:");
    const std::size_t total = out.find(" requests in ");
    // The latency distribution's "     99%    1.23ms" line.
    const std::size_t p99 = out.find(" 99% ");
    double value = 0;
    char unit[8] = {};
    if (r.status != 0 || rate == std::string::npos || total == std::string::npos || p99 == std::string::npos ||
        std::sscanf(out.c_str() + rate, "Requests/sec: %lf", &result.requestsPerSecond) != 1 ||
        std::sscanf(out.c_str() + p99, " 99%% %lf%7s", &value, unit) != 2) {
        result.failure = "wrk gave no figures: " + out;
        return result;
    }
    const double scale = std::strcmp(unit, "us") == 0 ? 1e-3 : std::strcmp(unit, "ms") == 0 ? 1 : std::strcmp(unit, "s") == 0 ? 1e3 : 0;
    result.p99Milliseconds = value * scale;
    const std::size_t line = out.rfind('\n', total);
    const long long requests = std::atoll(out.c_str() + (line == std::string::npos ? 0 : line + 1));
    // Every answer wrk counted came from the origin, and none was an error.
    if (scale == 0 || requests <= 0 || origin.answered - answeredBefore < requests ||
        out.find("Non-2xx") != std::string::npos || out.find("Socket errors") != std::string::npos)
        result.failure = "wrk's requests did not all reach the origin and come back: " + out;
    return result;
}

void report(benchmark::State &state, const WrkResult &result)
{
    for (auto _ : state) {
        if (!result.failure.empty()) {
            state.SkipWithError(result.failure.c_str());
            return;
        }
        // The time of one request, so that the ratio compares rates.
        state.SetIterationTime(1 / result.requestsPerSecond);
    }
    state.counters["requests_per_second"] = result.requestsPerSecond;
    state.counters["p99_latency_ms"] = result.p99Milliseconds;
}

// wrk through the proxy port: every request in absolute form names the
// origin, which is no resource, so each connection becomes a plain HTTP
// session that relays its requests in origin form.
void BM_tls_proxy_requests(benchmark::State &state)
{
    HttpOrigin origin;
    ExplicitModeEngine engine;
    if (!engine.started() || origin.port == 0) {
        state.SkipWithError("the engine or the origin did not listen");
        return;
    }
    const std::string authority = "127.0.0.1:" + std::to_string(origin.port);
    report(state, runWrk("http://127.0.0.1:" + std::to_string(engine.proxyPort()) + "/",
                         "wrk.path = \"http://" + authority + "/\"\nwrk.headers[\"Host\"] = \"" + authority + "\"\n",
                         origin));
}
BENCHMARK(BM_tls_proxy_requests)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(1);

void BM_ref_proxy_requests(benchmark::State &state)
{
    HttpOrigin origin;
    if (origin.port == 0) {
        state.SkipWithError("the origin did not listen");
        return;
    }
    report(state, runWrk("http://127.0.0.1:" + std::to_string(origin.port) + "/", "", origin));
}
BENCHMARK(BM_ref_proxy_requests)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(1);

} // namespace
