// HMAC-Streebog, KDF_256 and PBKDF2 beside the same operations in OpenSSL
// with the GOST provider/engine digests.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <vector>

#include "hlcrypt/hlcrypt.h"
#include "ossl_gost.h"

namespace {

// Times three keyed derivations, each on the library and then on OpenSSL with equal inputs, so
// that the numbers can be compared directly. This key serves both sides of the HMAC and KDF_256
// pairs, while the PBKDF2 pair shares its password, salt and iteration count. An OpenSSL benchmark
// first checks that the GOST digest is there and skips itself if not.
const uint8_t kKey[32] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                          16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

void BM_hlc_hmac256_1k(benchmark::State &state)
{
    hlcInit();
    std::vector<uint8_t> msg(1024, 0x5A);
    uint8_t out[32];
    // binstr_t holds a length and a non-const pointer, hence the const_cast. It refers to the
    // bytes without owning them, so msg must outlive m.
    binstr_t k{32, const_cast<uint8_t *>(kKey)}, m{msg.size(), msg.data()};
    for (auto _ : state) {
        hlcGostHmac2012_256(out, &k, &m);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * msg.size()));
}
BENCHMARK(BM_hlc_hmac256_1k);

void BM_ossl_hmac256_1k(benchmark::State &state)
{
    if (!bench::opensslGostReady() || !bench::gostDigest("md_gost12_256")) {
        state.SkipWithError("GOST digest not available in openssl");
        return;
    }
    std::vector<uint8_t> msg(1024, 0x5A);
    uint8_t out[64];
    size_t outLen = 0;
    for (auto _ : state) {
        // This one-shot call looks up the MAC and sets up its context each time, so that overhead
        // is part of the OpenSSL figure.
        EVP_Q_mac(nullptr, "HMAC", nullptr, "md_gost12_256", nullptr, kKey, sizeof kKey, msg.data(), msg.size(), out,
                  sizeof out, &outLen);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * msg.size()));
}
BENCHMARK(BM_ossl_hmac256_1k);

void BM_hlc_kdf256(benchmark::State &state)
{
    hlcInit();
    genkey_t key{};
    // The key is allocated before it is loaded, with the same 32 bytes that s carries.
    genkey_alloc(&key, 32, GENKEY_MASK_NONE);
    binstr_t s{32, const_cast<uint8_t *>(kKey)};
    genkey_load(&key, &s, nullptr);
    // These are the label and seed bytes laid out by hand in the OpenSSL message below; change
    // both together.
    const uint8_t label[4] = {0x26, 0xbd, 0xb8, 0x78}, seed[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t out[32];
    for (auto _ : state) {
        hlcKDF256(&key, label, 4, seed, 8, out);
        benchmark::DoNotOptimize(out);
    }
    genkey_free(&key);
}
BENCHMARK(BM_hlc_kdf256);

// KDF_256 is one HMAC over the 16-byte message [1] | label | 0 | seed | [256].
void BM_ossl_kdf256(benchmark::State &state)
{
    if (!bench::opensslGostReady() || !bench::gostDigest("md_gost12_256")) {
        state.SkipWithError("GOST digest not available in openssl");
        return;
    }
    // Byte 0 is the counter, bytes 1 to 4 the label, byte 5 the zero, bytes 6 to 13 the seed. The
    // last two, 1 and 0, are the output length 256 in big-endian order.
    const uint8_t msg[16] = {1, 0x26, 0xbd, 0xb8, 0x78, 0, 1, 2, 3, 4, 5, 6, 7, 8, 1, 0};
    uint8_t out[32];
    size_t outLen = 0;
    for (auto _ : state) {
        EVP_Q_mac(nullptr, "HMAC", nullptr, "md_gost12_256", nullptr, kKey, sizeof kKey, msg, sizeof msg, out,
                  sizeof out, &outLen);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_ossl_kdf256);

// Shared by both PBKDF2 benchmarks, whose names carry the same number.
constexpr int kIterations = 2000;

void BM_hlc_pbkdf2_2000(benchmark::State &state)
{
    hlcInit();
    // The password array has no terminating zero, so sizeof gives exactly 8. The salt's other 13
    // bytes are zero.
    const uint8_t pw[8] = {'p', 'a', 's', 's', 'w', 'o', 'r', 'd'}, salt[16] = {1, 2, 3};
    binstr_t p{sizeof pw, const_cast<uint8_t *>(pw)}, s{sizeof salt, const_cast<uint8_t *>(salt)};
    hlcPKCS5Request_t req{};
    req.kdf_id = HLC_PKCS5_KDF_PBKDF2;
    req.prf_id = HLC_HMAC_GOST2012_512;
    req.iterations = kIterations;
    // The request keeps pointers to p and s, so both must live until the last derivation.
    req.password = &p;
    req.salt = &s;
    genkey_t dk{};
    // 32 bytes fit in one 64-byte block of the 512-bit HMAC, so one derivation runs a single chain
    // of 2000 iterations. The OpenSSL side asks for the same length.
    genkey_alloc(&dk, 32, GENKEY_MASK_NONE);
    for (auto _ : state) {
        hlcPKCS5DeriveKey(&req, &dk);
        benchmark::DoNotOptimize(dk.secret.data);
    }
    genkey_free(&dk);
}
BENCHMARK(BM_hlc_pbkdf2_2000)->Unit(benchmark::kMillisecond);

void BM_ossl_pbkdf2_2000(benchmark::State &state)
{
    const EVP_MD *md = bench::opensslGostReady() ? bench::gostDigest("md_gost12_512") : nullptr;
    if (!md) {
        state.SkipWithError("GOST digest not available in openssl");
        return;
    }
    const char pw[] = "password";
    const uint8_t salt[16] = {1, 2, 3};
    uint8_t out[32];
    for (auto _ : state) {
        // The length is given as 8 because sizeof pw would be 9, with the terminating zero.
        PKCS5_PBKDF2_HMAC(pw, 8, salt, sizeof salt, kIterations, md, sizeof out, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_ossl_pbkdf2_2000)->Unit(benchmark::kMillisecond);

} // namespace
