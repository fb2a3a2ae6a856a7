// GOST R 34.11 hashes and the integrity checksum over 16 KiB buffers, beside
// the same digests of OpenSSL's GOST provider.
#include <benchmark/benchmark.h>

#include <vector>

#include "hlcrypt/hlcrypt.h"
#include "ossl_gost.h"

namespace {

// Times whole digests of one 16 KiB buffer, so that the library and OpenSSL hash the same bytes.
// Two shared helpers take the digest size or name, and thin wrappers bind them to 256 and 512
// bits. The two integrity checksums follow the same pattern without an OpenSSL side. Setup of the
// library, the buffer and the lookups stays outside the timed loops.
constexpr size_t kLen = 16384;

std::vector<uint8_t> input()
{
    std::vector<uint8_t> buf(kLen);
    // The cast keeps the low byte: the buffer starts 7, 138, 13 (269 - 256). As 131 is odd, each
    // run of 256 bytes holds every byte value once.
    for (size_t i = 0; i < buf.size(); ++i)
        buf[i] = static_cast<uint8_t>(i * 131 + 7);
    return buf;
}

void hlcStreebog(benchmark::State &state, uint32_t bits)
{
    hlcInit();
    auto buf = input();
    // Sized for the 512-bit digest; the 256-bit one needs only 32 bytes of it.
    uint8_t digest[64];
    hlcGostHash2012Ctx ctx;
    for (auto _ : state) {
        // Each pass starts a new hash, so the cost of initialising and finalising is part of the
        // result.
        hlcGostHash2012Init(&ctx, bits);
        hlcGostHash2012Update(&ctx, buf.data(), buf.size());
        hlcGostHash2012Finalize(&ctx, digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLen));
}

void osslDigest(benchmark::State &state, const char *name)
{
    const EVP_MD *md = bench::gostDigest(name);
    // A missing digest skips this benchmark with a message and lets the others run.
    if (!md) {
        state.SkipWithError("no GOST digest in this OpenSSL");
        return;
    }
    auto buf = input();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int dlen = 0;
    // One context serves all passes, so its allocation is not timed; EVP_DigestInit_ex resets it
    // each time.
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    for (auto _ : state) {
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, buf.data(), buf.size());
        EVP_DigestFinal_ex(ctx, digest, &dlen);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLen));
}

void BM_hlc_streebog256_16k(benchmark::State &state) { hlcStreebog(state, 256); }
void BM_ossl_streebog256_16k(benchmark::State &state) { osslDigest(state, "md_gost12_256"); }
void BM_hlc_streebog512_16k(benchmark::State &state) { hlcStreebog(state, 512); }
void BM_ossl_streebog512_16k(benchmark::State &state) { osslDigest(state, "md_gost12_512"); }

// The streaming integrity checksum: one record of 16 KiB, the form a file
// checker uses. OpenSSL has no such operation.
void BM_hlc_checksum_fsb_16k(benchmark::State &state)
{
    hlcInit();
    auto buf = input();
    uint8_t out[32];
    hlcCheckSummFsbCtx ctx;
    for (auto _ : state) {
        hlcCheckSummFsbInit(&ctx);
        // The name is passed with its length, 4, so the terminating zero is not counted.
        hlcCheckSummFsbUpdate(&ctx, "file", 4, buf.data(), buf.size());
        hlcCheckSummFsbFinalize(&ctx, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLen));
}

// The one-shot 32-bit checksum with 1024-byte chunks.
void BM_hlc_checksum_oneshot_16k(benchmark::State &state)
{
    hlcInit();
    auto buf = input();
    // With chunks of 1024 bytes the buffer makes 16 of them.
    for (auto _ : state)
        benchmark::DoNotOptimize(hlcChecksumFsb(nullptr, 0, buf.data(), buf.size(), 1024));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLen));
}

} // namespace

// Each library benchmark is registered next to its OpenSSL peer, so the two stand together in the
// report.
BENCHMARK(BM_hlc_streebog256_16k);
BENCHMARK(BM_ossl_streebog256_16k);
BENCHMARK(BM_hlc_streebog512_16k);
BENCHMARK(BM_ossl_streebog512_16k);
BENCHMARK(BM_hlc_checksum_fsb_16k);
BENCHMARK(BM_hlc_checksum_oneshot_16k);
