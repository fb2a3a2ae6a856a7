// Coroutine switches against the system call under them: one resume and
// yield of a coroutine beside a raw swapcontext ping-pong between two stacks,
// and what 10,000 coroutines suspended in a wait keep resident.
#include "Coro/Coro.h"

#include <benchmark/benchmark.h>

#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr std::size_t Token = 0x1000;

// Fiber state of the benchmark thread for the duration of one function.
struct ThreadFibers {
    ThreadFibers() { coro::Fiber::initialize(); }
    ~ThreadFibers() { coro::Fiber::deinitialize(); }
};

void BM_tlsrt_yield_resume(benchmark::State &state)
{
    ThreadFibers fibers;
    bool stop = false;
    coro::Coro c([&] {
        while (!stop)
            coro::Coro::current()->yield({Token});
    });
    c.start();
    for (auto _ : state)
        c.resume(Token);
    stop = true;
    c.resume(Token);
}
BENCHMARK(BM_tlsrt_yield_resume);

ucontext_t refMain;
ucontext_t refFiber;

void refLoop()
{
    for (;;)
        swapcontext(&refFiber, &refMain);
}

void BM_ref_yield_resume(benchmark::State &state)
{
    std::vector<char> stack(coro::Fiber::StackSize);
    getcontext(&refFiber);
    refFiber.uc_link = nullptr;
    refFiber.uc_stack.ss_sp = stack.data();
    refFiber.uc_stack.ss_size = stack.size();
    makecontext(&refFiber, &refLoop, 0);
    // The fiber is left suspended in its loop and dropped with its stack.
    for (auto _ : state)
        swapcontext(&refMain, &refFiber);
}
BENCHMARK(BM_ref_yield_resume);

std::size_t residentBytes()
{
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Made, started and suspended in a wait, as a server's idle connections are.
void BM_tlsrt_idle_coroutines(benchmark::State &state)
{
    constexpr int Count = 10000;
    ThreadFibers fibers;
    double resident = 0;
    for (auto _ : state) {
        const std::size_t before = residentBytes();
        std::vector<std::unique_ptr<coro::Coro>> coros;
        coros.reserve(Count);
        for (int i = 0; i < Count; ++i) {
            coros.push_back(std::make_unique<coro::Coro>([] { coro::Coro::current()->yield({Token}); }));
            coros.back()->start();
        }
        resident = static_cast<double>(residentBytes() - before);
        for (auto &c : coros)
            c->resume(Token);
    }
    state.counters["rss_bytes"] = benchmark::Counter(resident, benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
    state.counters["rss_per_coroutine"] = resident / Count;
}
BENCHMARK(BM_tlsrt_idle_coroutines)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
