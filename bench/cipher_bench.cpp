// GOST R 34.12-2015 ciphers in the GOST R 34.13-2015 modes over 16 KiB
// buffers, beside the same operation in OpenSSL's GOST provider.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "hlcrypt/hlcrypt.h"
#include "ossl_gost.h"

namespace {

// Encrypts one fixed buffer over and over, through the hlcrypt context calls or through OpenSSL's
// EVP, so that a pair of rows compares the two libraries. Each runner prepares the key and context
// before the timed loop; inside it only the IV is set again and the buffer encrypted, so every
// pass starts from the same state. The wrappers pick cipher, mode and IV length, which must agree
// within a pair.
constexpr size_t kBuf = 16384;
const uint8_t kKey[32] = {0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00, 0x11, 0x22,
                          0x33, 0x44, 0x55, 0x66, 0x77, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54,
                          0x32, 0x10, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
const uint8_t kIv[16] = {0x12, 0x34, 0x56, 0x78, 0x90, 0xab, 0xce, 0xf0,
                         0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf0, 0x01, 0x12};

void runHlc(benchmark::State &state, uint64_t n, uint32_t mode, size_t ivLen)
{
    hlcInit();
    genkey_t key{};
    genkey_alloc(&key, 32, GENKEY_MASK_XOR);
    hlc_memreset_s(key.mask.data, 32);
    binstr_t s{32, const_cast<uint8_t *>(kKey)};
    genkey_load(&key, &s, nullptr);
    genkey_mask(&key);
    hlcGost15Ctx *ctx = nullptr;
    // n is the block size in bytes and so selects the cipher: 16 for Kuznyechik, 8 for Magma.
    hlcGost15CtxAllocInitialized(&ctx, 1, n);
    hlcGost15SetMode(ctx, mode, 0);
    std::vector<uint8_t> in(kBuf, 0x5A), out(kBuf);
    for (auto _ : state) {
        hlcGost15SetStateSimple(ctx, kIv, ivLen);
        if (hlcGost15EncryptSimple(ctx, &key, in.data(), out.data(), kBuf) != HLC_STATUS_OK) {
            state.SkipWithError("encryption failed");
            // Leaving by break, not return, still frees the context and the key below.
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBuf));
    hlcGost15CtxFree(ctx);
    genkey_free(&key);
}

void runOssl(benchmark::State &state, const char *name, size_t ivLen)
{
    const EVP_CIPHER *c = bench::gostCipher(name);
    if (!c) {
        state.SkipWithError("cipher not available in openssl");
        return;
    }
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    uint8_t iv[16] = {0};
    // In CTR mode the IV is half a block and the rest of the block is the counter, starting at
    // zero: for Kuznyechik 8 bytes of kIv, then 8 zero bytes. OpenSSL reads a whole block, hence
    // the zeroed array.
    std::memcpy(iv, kIv, ivLen);
    EVP_EncryptInit_ex(ctx, c, nullptr, kKey, iv);
    // 16384 is a multiple of both block sizes, so no padding is needed and the loop can do without
    // a final call.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::vector<uint8_t> in(kBuf, 0x5A), out(kBuf + 32);
    for (auto _ : state) {
        int len = 0;
        // Null cipher and key keep the ones set above; only the IV is rewound, so key setup is not
        // timed.
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, iv);
        if (!EVP_EncryptUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(kBuf))) {
            state.SkipWithError("openssl encryption failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBuf));
    EVP_CIPHER_CTX_free(ctx);
}

void BM_hlc_kuznyechik_ctr_16k(benchmark::State &s) { runHlc(s, 16, HLC_MODE_CTR, 8); }
void BM_ossl_kuznyechik_ctr_16k(benchmark::State &s) { runOssl(s, "kuznyechik-ctr", 8); }
void BM_hlc_kuznyechik_cbc_16k(benchmark::State &s) { runHlc(s, 16, HLC_MODE_CBC, 16); }
void BM_ossl_kuznyechik_cbc_16k(benchmark::State &s) { runOssl(s, "kuznyechik-cbc", 16); }
void BM_hlc_magma_ctr_16k(benchmark::State &s) { runHlc(s, 8, HLC_MODE_CTR, 4); }
void BM_ossl_magma_ctr_16k(benchmark::State &s) { runOssl(s, "magma-ctr", 4); }
void BM_hlc_magma_cbc_16k(benchmark::State &s) { runHlc(s, 8, HLC_MODE_CBC, 8); }
void BM_ossl_magma_cbc_16k(benchmark::State &s) { runOssl(s, "magma-cbc", 8); }

} // namespace

BENCHMARK(BM_hlc_kuznyechik_ctr_16k);
BENCHMARK(BM_ossl_kuznyechik_ctr_16k);
BENCHMARK(BM_hlc_kuznyechik_cbc_16k);
BENCHMARK(BM_ossl_kuznyechik_cbc_16k);
BENCHMARK(BM_hlc_magma_ctr_16k);
BENCHMARK(BM_ossl_magma_ctr_16k);
BENCHMARK(BM_hlc_magma_cbc_16k);
BENCHMARK(BM_ossl_magma_cbc_16k);
