// A password object: its construction draws 4226 random bytes (the value,
// a 4096-byte random area and the mask), beside the one getrandom call that
// draws as many.
#include "secrets/sec_container.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <sys/random.h>

namespace {

constexpr size_t kDrawn = 4096 + 2 * VrtPasswd::kCapacity;

void BM_core_passwd_construct(benchmark::State &state)
{
    for (auto _ : state) {
        VrtPasswd password;
        benchmark::DoNotOptimize(&password);
    }
}
BENCHMARK(BM_core_passwd_construct);

void BM_ref_passwd_construct(benchmark::State &state)
{
    uint8_t bytes[kDrawn];
    for (auto _ : state) {
        size_t got = 0;
        while (got < sizeof bytes) {
            const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
            if (n > 0)
                got += static_cast<size_t>(n);
        }
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_ref_passwd_construct);

} // namespace
