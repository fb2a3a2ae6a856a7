// Random generator output (Magma counter mode, block test per 32 bytes) over
// 16 KiB, beside the GOST provider's gost89-cnt keystream over as many bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "hlcrypt/hlcrypt.h"
#include "ossl_gost.h"

namespace {

// Times the library's random generator and, as a yardstick, a GOST cipher producing as many bytes.
// Both are set up once before the loop and then keep running, so each pass continues from the
// state the last one left.
constexpr size_t kLen = 16384;

void BM_hlc_random_generate_16k(benchmark::State &state)
{
    hlcInit();
    auto g = std::make_unique<random_ctx_t>();
    random_init(g.get());
    random_seed_t seed;
    // A fixed seed makes the runs repeatable: bytes 0 and 1 are 1 and 8, and byte 37 is 4 (260 -
    // 256).
    for (int i = 0; i < 40; ++i)
        seed.bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    random_set_custom_seed(g.get(), &seed, &seed);
    std::vector<uint8_t> out(kLen);
    int32_t reseeded = 0;
    for (auto _ : state) {
        random_generate(g.get(), out.data(), kLen, &reseeded, &seed);
        benchmark::DoNotOptimize(out.data());
    }
    random_cleanup(g.get());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLen));
}

void BM_ossl_random_generate_16k(benchmark::State &state)
{
    const EVP_CIPHER *c = bench::gostCipher("gost89-cnt");
    if (!c) {
        state.SkipWithError("no GOST cipher in OpenSSL");
        return;
    }
    // Encrypting zeros in counter mode yields the bare keystream. The 16 spare output bytes leave
    // room for a block beyond the input length.
    std::vector<uint8_t> key(32, 0x5A), iv(8, 0x11), zeros(kLen, 0), out(kLen + 16);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // Key setup happens once and is not timed.
    EVP_EncryptInit_ex(ctx, c, nullptr, key.data(), iv.data());
    for (auto _ : state) {
        int n = 0;
        EVP_EncryptUpdate(ctx, out.data(), &n, zeros.data(), static_cast<int>(kLen));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLen));
}

BENCHMARK(BM_hlc_random_generate_16k);
BENCHMARK(BM_ossl_random_generate_16k);

} // namespace
