// The legacy frame cipher of the older protocol (a fresh key per frame, CFB
// and imit over each frame) beside OpenSSL's GOST provider encrypting the
// same bytes with gost89-cnt, re-keyed per frame.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "frame/frame_cipher.h"
#include "ossl_gost.h"

namespace {

const uint8_t kSbox[64] = {
    0x39, 0xEE, 0x3B, 0xB1, 0x76, 0x74, 0xA5, 0xAD, 0xE3, 0xA6, 0xD1, 0xF2, 0x92, 0xC2, 0xC9, 0x59,
    0x88, 0xDB, 0x18, 0x07, 0xAB, 0x13, 0x2D, 0xCA, 0xF1, 0x3D, 0x0F, 0xE6, 0x07, 0x98, 0xB0, 0x80,
    0x5A, 0x0C, 0x7E, 0x68, 0x24, 0x2F, 0x54, 0x2C, 0x6E, 0xB5, 0x92, 0x34, 0xCF, 0x4A, 0x43, 0x95,
    0xBC, 0xF0, 0x8C, 0x1F, 0x40, 0x87, 0xF7, 0x73, 0xDD, 0x51, 0xEA, 0xDB, 0x15, 0x69, 0x66, 0x4E,
};

void BM_hlc_frame_encrypt(benchmark::State &state)
{
    const size_t len = static_cast<size_t>(state.range(0));
    // The state lives on the heap in a one-element vector and is cleared before InitEncryptKey
    // fills it. It is set up once, outside the timed loop.
    std::vector<enc_info> st(1);
    std::memset(st.data(), 0, sizeof(enc_info));
    uint32_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8}, mask[8] = {};
    uint8_t iv[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    CRYPTO::InitEncryptKey(st.data(), key, mask, iv, kSbox);
    std::vector<uint8_t> buf(len + 16, 0x33);
    for (auto _ : state) {
        // The buffer is encrypted in place, so each pass takes the previous pass's output as its
        // input. It is 16 bytes longer than the length passed: 1516 bytes for a frame of 1500.
        CRYPTO::EncryptFrame(st.data(), buf.data(), len);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}

void BM_ossl_frame_encrypt(benchmark::State &state)
{
    const size_t len = static_cast<size_t>(state.range(0));
    // Set before the cipher is fetched, because the GOST provider takes its parameter set from the
    // environment. The final 1 replaces a value already there.
    setenv("CRYPT_PARAMS", "id-Gost28147-89-CryptoPro-A-ParamSet", 1);
    const EVP_CIPHER *c = bench::gostCipher("gost89-cnt");
    if (!c) {
        state.SkipWithError("no GOST cipher in OpenSSL");
        return;
    }
    std::vector<uint8_t> key(32, 0x5A), iv(8, 0x11), in(len, 0x33), out(len + 16);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int n = 0;
        // Initialising inside the loop charges the key setup to every frame and restarts the
        // counter from the same iv.
        EVP_EncryptInit_ex(ctx, c, nullptr, key.data(), iv.data());
        EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(len));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}

// The argument becomes state.range(0), the frame length in bytes: one small frame and one of full
// Ethernet payload size, so the cost per frame and the cost per byte can be told apart.
BENCHMARK(BM_hlc_frame_encrypt)->Arg(64)->Arg(1500);
BENCHMARK(BM_ossl_frame_encrypt)->Arg(64)->Arg(1500);

} // namespace
