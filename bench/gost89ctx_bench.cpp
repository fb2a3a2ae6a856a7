// GOST 28147-89 context: CTR and CFB (both directions) over 16 KiB, beside
// OpenSSL's GOST provider (gost89-cnt-12 and gost89, both set Z with key
// meshing).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "hlcrypt/hlcrypt.h"
#include "ossl_gost.h"

namespace {

// CryptoPro key meshing changes the key after every 1024 bytes, so one message of this length
// spans 16 sections and the cost of meshing shows in the result.
constexpr size_t kLen = 16384;

// Shared body of the hlc benchmarks: mode selects CTR or CFB, and decrypt selects the function
// called. The context is allocated once and reused, so allocation is not timed.
void runHlc(benchmark::State &state, uint32_t mode, bool decrypt = false)
{
    hlcInit();
    std::vector<uint8_t> keyBytes(32, 0x5A), iv(8, 0x11), in(kLen, 0x33), out(kLen);
    // Only the first part carries key material, 32 bytes that stay in keyBytes; the other two are
    // empty and no mask is used. The key holds a pointer, so keyBytes must outlive it.
    genkey_t key = {{32, keyBytes.data()}, {0, nullptr}, {0, nullptr}, GENKEY_MASK_NONE};
    hlcGost89Ctx *ctx = nullptr;
    if (hlcGost89CtxAllocInitialized(&ctx, 1, 0x01010108) != HLC_STATUS_OK) {
        state.SkipWithError("context");
        return;
    }
    for (auto _ : state) {
        // Mode, start value and meshing are set again for each message, so every pass starts from
        // the same iv rather than from where the last one ended. The OpenSSL side does the same
        // through its Init call.
        hlcGost89SetMode(ctx, mode, 0);
        hlcGost89SetStateSimple(ctx, iv.data());
        hlcGost89SetCryptoProKeyMeshing(ctx);
        (decrypt ? hlcGost89DecryptSimple : hlcGost89EncryptSimple)(ctx, &key, in.data(), out.data(), kLen);
        benchmark::DoNotOptimize(out.data());
    }
    hlcGost89CtxFree(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLen));
}

// The counterpart of runHlc, with the same key, iv and input bytes. The parameter set must be in
// the environment before the cipher is fetched.
void runOssl(benchmark::State &state, const char *name, bool decrypt = false)
{
    setenv("CRYPT_PARAMS", "id-tc26-gost-28147-param-Z", 1);
    const EVP_CIPHER *c = bench::gostCipher(name);
    if (!c) {
        state.SkipWithError("no GOST cipher in OpenSSL");
        return;
    }
    std::vector<uint8_t> key(32, 0x5A), iv(8, 0x11), in(kLen, 0x33), out(kLen + 16);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int n = 0;
        if (decrypt) {
            // No Final call follows: CTR and CFB work as stream modes, so Update already writes
            // all the bytes and holds back no padded block.
            EVP_DecryptInit_ex(ctx, c, nullptr, key.data(), iv.data());
            EVP_DecryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(kLen));
        } else {
            EVP_EncryptInit_ex(ctx, c, nullptr, key.data(), iv.data());
            EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(kLen));
        }
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLen));
}

void BM_hlc_gost89_ctr_16k(benchmark::State &state) { runHlc(state, hlcID_GOST89_MODE_CTR); }
void BM_ossl_gost89_ctr_16k(benchmark::State &state) { runOssl(state, "gost89-cnt-12"); }
void BM_hlc_gost89_cfb_16k(benchmark::State &state) { runHlc(state, hlcID_GOST89_MODE_CFB); }
void BM_ossl_gost89_cfb_16k(benchmark::State &state) { runOssl(state, "gost89"); }
// The input is the same constant fill as for encryption, not real ciphertext. CFB carries no
// integrity check, so any bytes decrypt at full cost.
void BM_hlc_gost89_cfb_decrypt_16k(benchmark::State &state) { runHlc(state, hlcID_GOST89_MODE_CFB, true); }
void BM_ossl_gost89_cfb_decrypt_16k(benchmark::State &state) { runOssl(state, "gost89", true); }

// Each hlc benchmark is registered just before its OpenSSL counterpart, so the two results stand
// next to each other in the report.
BENCHMARK(BM_hlc_gost89_ctr_16k);
BENCHMARK(BM_ossl_gost89_ctr_16k);
BENCHMARK(BM_hlc_gost89_cfb_16k);
BENCHMARK(BM_ossl_gost89_cfb_16k);
BENCHMARK(BM_hlc_gost89_cfb_decrypt_16k);
BENCHMARK(BM_ossl_gost89_cfb_decrypt_16k);

} // namespace
