// Bytes relayed over loopback: our acceptor and coroutine streams copying
// between a client and a target, beside socat relaying the same bytes with
// the same block size. One driver thread writes into the relay and reads
// what comes out at the target, so both relays see the same load.
#include "Coro/Acceptor.h"
#include "Coro/AsioTask.h"
#include "Coro/CoroPool.h"
#include "Coro/Stream.h"
#include "net_bench.h"
#include "test_util.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using boost::asio::ip::tcp;

constexpr std::size_t BlockSize = 65536;
constexpr std::size_t BytesPerIteration = 8 << 20;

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

// Connects through the relay listening on `relayPort` to the target socket
// `listener`, and measures the bytes that pass.
void measure(benchmark::State &state, unsigned short relayPort, int listener)
{
    const int in = tlsrt_bench::connectLoopback(relayPort);
    const int out = in >= 0 ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    if (in < 0 || out < 0) {
        state.SkipWithError("the relay did not connect");
    } else {
        ::fcntl(in, F_SETFL, O_NONBLOCK);
        ::fcntl(out, F_SETFL, O_NONBLOCK);
        for (auto _ : state) {
            if (!transfer(in, out, BytesPerIteration)) {
                state.SkipWithError("the relay stopped");
                break;
            }
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BytesPerIteration));
    }
    if (in >= 0)
        ::close(in);
    if (out >= 0)
        ::close(out);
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
    const unsigned short relayPort = tlsrt_bench::freePort();
    vrt::test::TempDir dir;
    vrt::test::BackgroundProcess socat({"socat", "-b", std::to_string(BlockSize),
                                        "TCP-LISTEN:" + std::to_string(relayPort) + ",bind=127.0.0.1,reuseaddr",
                                        "TCP:127.0.0.1:" + std::to_string(target)},
                                       dir.file("socat.out"));
    if (!socat.started() || !tlsrt_bench::waitListening(relayPort))
        state.SkipWithError("socat did not start");
    else
        measure(state, relayPort, listener);
    ::close(listener);
}
BENCHMARK(BM_ref_loopback_relay)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
