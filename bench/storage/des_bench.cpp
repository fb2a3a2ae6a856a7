// Three-key triple DES in CBC mode over 16 KiB buffers (key set-up included
// on both sides), beside OpenSSL's des-ede3-cbc in a library context with its
// legacy provider loaded (OpenSSL 3 serves the three-key form from the
// default provider, the single and two-key forms from the legacy one).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <vector>

#include "DES.h"

namespace {

constexpr size_t kBuf = 16384;
const unsigned char kKey[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x23, 0x45, 0x67, 0x89,
                                0xab, 0xcd, 0xef, 0x01, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23};
const unsigned char kIv[8] = {0x12, 0x34, 0x56, 0x78, 0x90, 0xab, 0xcd, 0xef};

void BM_storage_des_ede3_cbc(benchmark::State &state)
{
    std::vector<unsigned char> in(kBuf, 0x5A), out(kBuf);
    for (auto _ : state) {
        if (!DESCryptCBC(kKey, sizeof kKey, in.data(), kBuf, kIv, out.data(), false)) {
            state.SkipWithError("encryption failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBuf);
}
BENCHMARK(BM_storage_des_ede3_cbc);

void BM_ossl_des_ede3_cbc(benchmark::State &state)
{
    OSSL_LIB_CTX *lib = OSSL_LIB_CTX_new();
    OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(lib, "legacy");
    OSSL_PROVIDER *deflt = OSSL_PROVIDER_load(lib, "default");
    EVP_CIPHER *cipher = legacy && deflt ? EVP_CIPHER_fetch(lib, "des-ede3-cbc", nullptr) : nullptr;
    if (!cipher) {
        state.SkipWithError("OpenSSL has no des-ede3-cbc here");
    } else {
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        std::vector<unsigned char> in(kBuf, 0x5A), out(kBuf + 8);
        for (auto _ : state) {
            int n = 0;
            if (EVP_CipherInit_ex2(ctx, cipher, kKey, kIv, 1, nullptr) != 1 || EVP_CIPHER_CTX_set_padding(ctx, 0) != 1 ||
                EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(kBuf)) != 1) {
                state.SkipWithError("encryption failed");
                break;
            }
            benchmark::DoNotOptimize(out.data());
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBuf);
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(cipher);
    }
    if (legacy)
        OSSL_PROVIDER_unload(legacy);
    if (deflt)
        OSSL_PROVIDER_unload(deflt);
    OSSL_LIB_CTX_free(lib);
}
BENCHMARK(BM_ossl_des_ede3_cbc);

} // namespace
