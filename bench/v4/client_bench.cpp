// The client's tunnel-to-server packet path: 1,400-byte IP packets written
// into a tun interface (one end of a packet socketpair), read by the tunnel's
// reader thread, checked and counted by the session driver, sent through the
// connector to the access-server stand-in's echo, and written back into the
// interface; beside the same path with the connector alone, the reader thread
// handing packets straight to it. Both run GOST TLS 1.2 over 127.0.0.1.
#include "client.h"
#include "connection/connector.h"
#include "crypto/cred_provider.h"
#include "ip_config.h"
#include "standin.h"
#include "v4proto_types.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// packet() writes this length into its IP header as the bytes 0x05 0x78 (5 * 256 + 120 = 1400), so
// change both together.
constexpr size_t packetLength = 1400;
// round() sends this many packets before it reads the first echo, so up to 64 * 1400 = 89,600
// bytes are under way at once.
constexpr size_t packetsPerRound = 64;

const char config[] = R"({"mask":24,"clientAddress":"10.77.0.2","serverAddress":"10.77.0.1",)"
                      R"("primaryDns":"10.77.0.1","secondaryDns":"0.0.0.0","thirdDns":"0.0.0.0",)"
                      R"("blockUnprotectedConnections":true,"routes":[{"ip":"10.0.0.0","mask":8}]})";

v4bench::StandIn &server()
{
    static v4bench::StandIn s(config);
    return s;
}

// A tun interface: the tunnel's end of a packet socketpair and its reader;
// the benchmark plays the network stack on the other end.
struct Interface {
    int fds[2] = {-1, -1};
    std::thread reader;

    // SOCK_SEQPACKET keeps message boundaries, so one recv yields exactly one IP packet, as a read
    // from a tun device does.
    Interface() { socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds); }
    ~Interface()
    {
        stop();
        ::close(fds[0]);
        ::close(fds[1]);
    }
    // deliver runs on the reader thread, so whatever it captures must stay alive until stop() has
    // joined. A second start() without a stop() between them would assign to a joinable
    // std::thread, which terminates the process.
    void start(std::function<void(const unsigned char *, size_t)> deliver)
    {
        reader = std::thread([this, deliver] {
            std::vector<unsigned char> b(65536);
            for (;;) {
                ssize_t n = ::recv(fds[0], b.data(), b.size(), 0);
                if (n <= 0)
                    return;
                deliver(b.data(), static_cast<size_t>(n));
            }
        });
    }
    void stop()
    {
        // Both down() and the destructor may come here; the joinable check makes the second call
        // do nothing. Shutting the read side makes a blocked recv return 0, which ends the
        // reader's loop so that join can return.
        if (reader.joinable()) {
            ::shutdown(fds[0], SHUT_RD);
            reader.join();
        }
    }
    // Sends from the tunnel's end, so the packet comes out at fds[1], where round() counts it as
    // an echo.
    int write(const void *p, size_t n) { return static_cast<int>(::send(fds[0], p, n, 0)); }

    // One round: packets in, their echoes out.
    bool round(const std::vector<unsigned char> &packet)
    {
        for (size_t i = 0; i < packetsPerRound; ++i)
            if (::send(fds[1], packet.data(), packet.size(), 0) != static_cast<ssize_t>(packet.size()))
                return false;
        // Larger than a packet, so an overlong echo shows up as a wrong length instead of being
        // cut to 1400. Only lengths are compared, not contents.
        unsigned char echo[2048];
        for (size_t i = 0; i < packetsPerRound; ++i)
            if (::recv(fds[1], echo, sizeof echo, 0) != static_cast<ssize_t>(packet.size()))
                return false;
        return true;
    }
};

class BenchTunnel : public v4proto::Tunnel {
public:
    bool open() override { return true; }
    bool up(const v4proto::IpConfig &, std::string) override
    {
        // iface belongs to the derived class, so its destructor joins the reader before the Tunnel
        // base that onData() comes from is destroyed.
        iface.start([this](const unsigned char *p, size_t n) { onData(p, n); });
        return true;
    }
    void down() override { iface.stop(); }
    void setFd(int) override {}
    int write(const char *p, size_t n) override { return iface.write(p, n); }
    bool protect(int, const std::string &) override { return true; }
    std::string getName() override { return "tun-bench"; }

    Interface iface;
};

// Keeps the tunnel the client asked for, so that the benchmark can reach its interface and play
// the network stack there.
struct BenchFactory : v4proto::TunnelFactory {
    std::shared_ptr<BenchTunnel> last;
    std::shared_ptr<v4proto::Tunnel> create() override { return last = std::make_shared<BenchTunnel>(); }
};

std::vector<unsigned char> packet()
{
    std::vector<unsigned char> p(packetLength);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<unsigned char>(i * 13);
    const unsigned char header[20] = {0x45, 0, 0x05, 0x78, 0, 0, 0, 0, 64, 17, 0, 0, 10, 77, 0, 2, 10, 1, 2, 3};
    std::memcpy(p.data(), header, sizeof header);
    return p;
}

// Waits for a condition that callbacks of other threads set.
struct Flag {
    std::mutex mutex;
    std::condition_variable cv;
    int count = 0;
    bool failed = false;
    void add(bool failure = false)
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++count;
        failed |= failure;
        cv.notify_all();
    }
    // Counts from the Flag's creation, so reports made before the call are included. A failure is
    // permanent and ends the wait early: waitFor(2) returns true after two plain reports, false
    // after a single add(true).
    bool waitFor(int n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return count >= n || failed; });
        return !failed;
    }
};

void BM_v4_client_tunnel_echo(benchmark::State &state)
{
    v4bench::StandIn &s = server();
    if (!s.server) {
        state.SkipWithError("openssl has no GOST");
        return;
    }
    auto factory = std::make_shared<BenchFactory>();
    V4SecContainer login, password;
    login.assign(reinterpret_cast<const uint8_t *>("user"), 4);
    password.assign(reinterpret_cast<const uint8_t *>("secret"), 6);
    v4proto::client c(s.params(), v4bench::fileChars(s.pki->bundle("ca")), {}, login, password, factory);
    Flag up, idle;
    c.setOnVpnConnectionUp([&] { up.add(); });
    // An error releases the waiting thread at once instead of leaving it waiting for a second
    // report.
    c.setOnDisconnected([&](v4proto::Errors e) { up.add(e != v4proto::NoError); });
    c.setOnIdle([&] { idle.add(); });
    c.setGetSeedOnly([] {
        auto b = std::make_shared<v4proto::CryptoBundle_t>();
        b->seed.bytes.assign(40, 7);
        return b;
    });
    c.startConnect();
    // The second report comes once the tunnel is up.
    if (!up.waitFor(2)) {
        state.SkipWithError("the session did not come up");
        return;
    }
    const std::vector<unsigned char> p = packet();
    // factory->last is empty until the client has called create(), so it is used only after the
    // wait above has succeeded.
    for (auto _ : state)
        if (!factory->last->iface.round(p)) {
            state.SkipWithError("a packet was lost");
            break;
        }
    c.disconnect();
    // The callbacks refer to up and idle, which are locals, so the function waits for the idle
    // report before it lets them go.
    idle.waitFor(1);
    // Each packet is counted once, though it crosses the path in both directions.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * packetsPerRound * packetLength));
}
// The work is spread over several threads, so wall time is used; the benchmark thread's CPU time
// would miss most of it.
BENCHMARK(BM_v4_client_tunnel_echo)->UseRealTime();

void BM_ref_client_tunnel_echo(benchmark::State &state)
{
    v4bench::StandIn &s = server();
    if (!s.server) {
        state.SkipWithError("openssl has no GOST");
        return;
    }
    Interface iface;
    Flag configured;
    auto c = v4proto::connection::connector::createWssConnectror(s.params(), V4SecContainer(), V4SecContainer());
    c->onBinaryData = [&](const uint8_t *p, size_t n) { iface.write(p, n); };
    // The first text message is taken as the sign that the connection is ready for packets.
    c->onTextData = [&](const std::string &) { configured.add(); };
    c->onDisconnecting = [&](v4proto::Errors) { configured.add(true); };
    // Accepts the server only when no approval is asked for, since nobody is there to give it.
    c->onStartVerifyServer = [](crypto::x509Cert &, bool needApprove) { return !needApprove; };
    c->onFinishVerifyServer = [](crypto::x509Cert &) { return true; };
    auto provider = crypto::credProvider::createOneSide(v4bench::fileChars(s.pki->bundle("ca")), {}, false);
    auto bundle = std::make_shared<v4proto::CryptoBundle_t>();
    bundle->seed.bytes.assign(40, 7);
    provider->extract(bundle);
    c->startConnect(provider);
    if (!configured.waitFor(1)) {
        state.SkipWithError("the connection did not open");
        c->doDisconnect();
        return;
    }
    iface.start([&](const unsigned char *p, size_t n) { c->sendBinary(p, n); });
    const std::vector<unsigned char> p = packet();
    for (auto _ : state)
        if (!iface.round(p)) {
            state.SkipWithError("a packet was lost");
            break;
        }
    // The reader calls into c, and c, declared after iface, is destroyed before it. Joining here
    // keeps sendBinary() from running during the disconnect or after c is gone.
    iface.stop();
    c->doDisconnect();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * packetsPerRound * packetLength));
}
BENCHMARK(BM_ref_client_tunnel_echo)->UseRealTime();

} // namespace
