// MGM authenticated encryption over 16 KiB of text with 64 bytes of
// associated data. OpenSSL's GOST engine and provider of this platform offer
// no MGM cipher, so these run without an OpenSSL pair.
#include <benchmark/benchmark.h>

#include <vector>

#include "hlcrypt/hlcrypt.h"

namespace {

// Times MGM encryption and decryption with two ciphers through one function. The parameter n
// selects the cipher, 16 for Kuznyechik and 8 for Magma, and is also the tag length. One
// encryption before the loop makes the ciphertext and tag that the decryption passes consume. The
// same key and nonce are used throughout, so each pass does the same work.
constexpr size_t kBuf = 16384, kAd = 64;
const uint8_t kKey[32] = {0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00, 0x11, 0x22,
                          0x33, 0x44, 0x55, 0x66, 0x77, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54,
                          0x32, 0x10, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
const uint8_t kNonce[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x00,
                            0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa, 0x99, 0x88};

void run(benchmark::State &state, uint64_t n, bool decrypt)
{
    hlcInit();
    genkey_t key{};
    // The key is prepared in a fixed order: allocate it with room for a mask, set the mask bytes,
    // load the key, then mask it.
    genkey_alloc(&key, 32, GENKEY_MASK_XOR);
    hlc_memreset_s(key.mask.data, 32);
    binstr_t s{32, const_cast<uint8_t *>(kKey)};
    genkey_load(&key, &s, nullptr);
    genkey_mask(&key);
    // The tag buffer fits the longer tag; with n = 8 only half of it is used.
    std::vector<uint8_t> ad(kAd, 0x0A), in(kBuf, 0x5A), ct(kBuf), out(kBuf), tag(16);
    hlcAEADCtx *ctx = nullptr;
    hlcAEADCtxAllocInitialized(&ctx, 1, n);
    hlcAEADSetNonce(ctx, kNonce);
    // This runs in the encryption case too, where its results are not needed; it is outside the
    // timed loop.
    hlcAEADEncryptSimple(ctx, &key, in.data(), ct.data(), kBuf, ad.data(), kAd);
    hlcAEADImitGetValue(ctx, tag.data(), n);
    for (auto _ : state) {
        // The context still holds the state of the previous message, so it is initialised and
        // given the nonce again before each call.
        hlcAEADCtxInit(ctx, 1);
        hlcAEADSetNonce(ctx, kNonce);
        hlcStatus_t st;
        if (decrypt) {
            // The expected tag has to be in the context before the decryption starts.
            hlcAEADImitSetValue(ctx, tag.data(), n);
            st = hlcAEADDecryptSimple(ctx, &key, ct.data(), out.data(), kBuf, ad.data(), kAd);
        } else {
            st = hlcAEADEncryptSimple(ctx, &key, in.data(), out.data(), kBuf, ad.data(), kAd);
        }
        if (st != HLC_STATUS_OK) {
            state.SkipWithError("MGM call failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Counts the text only; the 64 bytes of associated data add to the time but not to the bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBuf));
    hlcAEADCtxFree(ctx);
    genkey_free(&key);
}

void BM_hlc_kuznyechik_mgm_encrypt_16k(benchmark::State &s) { run(s, 16, false); }
void BM_hlc_kuznyechik_mgm_decrypt_16k(benchmark::State &s) { run(s, 16, true); }
void BM_hlc_magma_mgm_encrypt_16k(benchmark::State &s) { run(s, 8, false); }
void BM_hlc_magma_mgm_decrypt_16k(benchmark::State &s) { run(s, 8, true); }

} // namespace

BENCHMARK(BM_hlc_kuznyechik_mgm_encrypt_16k);
BENCHMARK(BM_hlc_kuznyechik_mgm_decrypt_16k);
BENCHMARK(BM_hlc_magma_mgm_encrypt_16k);
BENCHMARK(BM_hlc_magma_mgm_decrypt_16k);
