// Library frame: the secure wipe and the carry-chain word routines.
#include <benchmark/benchmark.h>

#include <vector>

#include "hlcrypt/hlcrypt.h"

// Times two library calls on fixed in-memory data after hlcInit(), with compiler barriers so that
// results nobody reads are not optimised away.
static void BM_hlc_memreset_16k(benchmark::State &state)
{
    hlcInit();
    std::vector<uint8_t> buf(16384);
    for (auto _ : state) {
        hlc_memreset_s(buf.data(), static_cast<int64_t>(buf.size()));
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
}
BENCHMARK(BM_hlc_memreset_16k);

static void BM_hlc_add512(benchmark::State &state)
{
    hlcInit();
    // The first pair of words sums to 2^64, so it wraps to 0 and gives a carry; no other pair
    // overflows.
    uint64_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8] = {~0ull, 2, 3, 4, 5, 6, 7, 8}, r[8];
    for (auto _ : state) {
        benchmark::DoNotOptimize(hlcpInstance.words.add512(r, a, b, 0));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_hlc_add512);
