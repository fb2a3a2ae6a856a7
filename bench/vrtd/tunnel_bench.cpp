// One 1,400-byte UDP datagram to an address behind the tunnel and its answer
// back, per iteration: through VrtTunnel (reader thread, onData, write) and
// through a raw tun read/write loop of the same shape. The program moves
// itself into a network namespace of its own before the first benchmark.
#include "VrtTunnel.h"

#include "test_util.h"
#include "tun_net.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

namespace {

std::atomic<long> g_allocations{0};

} // namespace

// Every allocation of the process is counted: the packet path must make none.
// GCC takes the free() of the replaced delete, once inlined, for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void *operator new(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr size_t kPayload = 1400 - 28; // IPv4 and UDP headers make 1,400 bytes

// Why the benchmarks cannot run here, or empty.
const std::string &unavailable()
{
    static const std::string reason = [] {
        if (geteuid() != 0)
            return std::string("needs root");
        if (access("/dev/net/tun", R_OK | W_OK) != 0)
            return std::string("needs /dev/net/tun");
        if (unshare(CLONE_NEWNET) != 0)
            return std::string("cannot make a network namespace");
        if (vrt::test::runCommand({"ip", "link", "set", "lo", "up"}).status != 0)
            return std::string("cannot bring lo up");
        return std::string();
    }();
    return reason;
}

// A UDP socket on `local` that sends to `remote` and waits for the answer.
class Echo {
public:
    Echo(const char *local, const char *remote)
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, local, &a.sin_addr);
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        const timeval limit{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        to.sin_family = AF_INET;
        to.sin_port = htons(4000);
        inet_pton(AF_INET, remote, &to.sin_addr);
    }
    ~Echo() { close(fd); }
    bool roundTrip()
    {
        if (sendto(fd, out, sizeof out, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) != sizeof out)
            return false;
        return recv(fd, in, sizeof in, 0) == static_cast<ssize_t>(sizeof out);
    }

private:
    int fd = -1;
    sockaddr_in to{};
    char out[kPayload] = {};
    char in[kPayload + 64];
};

void BM_vrtd_tun_udp_echo_1400(benchmark::State &state)
{
    if (!unavailable().empty()) {
        state.SkipWithError(unavailable().c_str());
        return;
    }
    vrtd::VrtTunnel tunnel;
    tunnel.onData = [&tunnel](const unsigned char *p, size_t n) {
        // The answering side needs a copy it may change; the tunnel's own
        // path allocates nothing.
        thread_local unsigned char packet[vrtd::VrtTunnel::kPacketSize];
        std::memcpy(packet, p, n);
        if (vrt::test::reflectPacket(packet, n))
            tunnel.write(reinterpret_cast<const char *>(packet), n);
    };
    V3Proto::IpConfig config;
    config.clientAddress = "10.8.0.2";
    config.serverAddress = "10.8.0.1";
    config.tunnelNets = {{"10.20.0.0", 16}};
    if (!tunnel.open() || !tunnel.up(config, "")) {
        state.SkipWithError("the tunnel did not come up");
        return;
    }
    {
        Echo echo("10.8.0.2", "10.20.0.9");
        echo.roundTrip(); // the first packet sets up the neighbour and route caches
        const long before = g_allocations.load();
        for (auto _ : state) {
            if (!echo.roundTrip()) {
                state.SkipWithError("no answer");
                break;
            }
        }
        state.counters["allocations_per_packet"] =
            benchmark::Counter(static_cast<double>(g_allocations.load() - before) /
                               static_cast<double>(state.iterations() ? state.iterations() : 1));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * 1400);
    tunnel.down();
}
BENCHMARK(BM_vrtd_tun_udp_echo_1400)->UseRealTime();

// The same round trip over a tun descriptor read and written directly.
void BM_ref_tun_udp_echo_1400(benchmark::State &state)
{
    if (!unavailable().empty()) {
        state.SkipWithError(unavailable().c_str());
        return;
    }
    const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    ifreq ifr{};
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(ifr.ifr_name, "reftun%d", IFNAMSIZ - 1);
    if (fd < 0 || ioctl(fd, TUNSETIFF, &ifr) != 0) {
        state.SkipWithError("no tun device");
        return;
    }
    const std::string name = ifr.ifr_name;
    for (const auto &argv : {std::vector<std::string>{"ip", "addr", "add", "10.9.0.2", "peer", "10.9.0.1", "dev", name},
                             std::vector<std::string>{"ip", "link", "set", name, "up"},
                             std::vector<std::string>{"ip", "route", "add", "10.30.0.0/16", "dev", name}})
        vrt::test::runCommand(argv);
    std::atomic<bool> running{true};
    std::thread loop([fd, &running] {
        unsigned char packet[1500];
        while (running) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = read(fd, packet, sizeof packet);
            if (n > 0 && vrt::test::reflectPacket(packet, static_cast<size_t>(n)) &&
                write(fd, packet, static_cast<size_t>(n)) < 0)
                break;
        }
    });
    {
        Echo echo("10.9.0.2", "10.30.0.9");
        echo.roundTrip();
        for (auto _ : state) {
            if (!echo.roundTrip()) {
                state.SkipWithError("no answer");
                break;
            }
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * 1400);
    running = false;
    loop.join();
    close(fd);
}
BENCHMARK(BM_ref_tun_udp_echo_1400)->UseRealTime();

} // namespace
