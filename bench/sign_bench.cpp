// GOST R 34.10 signing, verification and VKO at 256 bits (CryptoPro A) and
// 512 bits (TC26 A): the signature contexts (which run on the optimised
// signer's arithmetic, without its tables) beside OpenSSL's GOST engine on
// the same curves. VKO includes the GOST R 34.11-2012 hash of the point on
// both sides (KEK_VKO of RFC 7836 and the engine's derivation with a UKM).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <vector>

#include "hlcrypt/hlcrypt.h"
#include "ossl_gost.h"

namespace {

// Holds a ready signing context with a key pair, a digest and a valid signature, for the library
// side of every benchmark here. The constructor does all the preparation, so the timed loops
// contain only the signing, verification or VKO call. The OpenSSL side gets its keys from osslKey
// and does one trial operation before timing, which both proves the engine works and produces the
// signature to verify. Inputs differ between the sides, but the sizes match: 32 or 64 bytes for a
// digest, twice that for a signature.
struct HlcKey {
    // The context refers to kp and to the storage of k in this same object, so an HlcKey must not
    // be copied or moved. A copy would also free the pair twice.
    sign2012_ctx_t ctx{};
    genkey_pair_t kp{};
    std::vector<uint8_t> k, digest, sig;
    explicit HlcKey(const sign2012_par_t *par)
    {
        hlcInit();
        const size_t n = par->bits / 8;
        // The private part takes n bytes and the public part, a point with two coordinates, 2n: 32
        // and 64 for a 256-bit curve.
        genkey_pair_alloc(&kp, n, GENKEY_MASK_NONE, 2 * n);
        __sign2012_ctx_init(&ctx, par);
        // sign2012_generate_pair receives only the context, so the pair has to be attached before
        // that call.
        ctx.keys = &kp;
        std::vector<uint8_t> cand(n);
        // The bytes depend only on n, so two HlcKey objects with the same parameters start from
        // the same candidate.
        for (size_t i = 0; i < n; ++i)
            cand[i] = static_cast<uint8_t>(i * 37 + 11);
        cand[n - 1] = 0x1F;
        sign2012_generate_pair(&ctx, cand.data());
        k.resize(n);
        digest.resize(n);
        for (size_t i = 0; i < n; ++i) {
            k[i] = static_cast<uint8_t>(i * 91 + 5);
            digest[i] = static_cast<uint8_t>(i * 13 + 7);
        }
        k[n - 1] = 0x2A;
        // aux points into k without copying it, so k must not be resized from here on. It has to
        // be set before the first signature.
        __binstr_init(&ctx.aux, k.data(), n);
        sig.resize(2 * n);
        // Gives hlcVerify a genuine signature to check.
        sign2012_sign(&ctx, sig.data(), digest.data());
    }
    // The vectors free themselves; only the pair was allocated by the library.
    ~HlcKey() { genkey_pair_free(&kp); }
};

void hlcSign(benchmark::State &state, const sign2012_par_t *par)
{
    HlcKey key(par);
    for (auto _ : state) {
        benchmark::DoNotOptimize(sign2012_sign(&key.ctx, key.sig.data(), key.digest.data()));
        // Only the return code is passed to DoNotOptimize, so this makes the compiler treat the
        // written signature as used.
        benchmark::ClobberMemory();
    }
}

void hlcVerify(benchmark::State &state, const sign2012_par_t *par)
{
    HlcKey key(par);
    // Zero means a good signature. Checking once beforehand avoids timing the path of a rejected
    // one.
    if (sign2012_verify(&key.ctx, key.sig.data(), key.digest.data()) != 0)
        state.SkipWithError("verification failed");
    for (auto _ : state)
        benchmark::DoNotOptimize(sign2012_verify(&key.ctx, key.sig.data(), key.digest.data()));
}

void hlcVko(benchmark::State &state, const sign2012_par_t *par)
{
    HlcKey key(par), peer(par);
    const size_t n = par->bits / 8;
    std::vector<uint8_t> priv(n), ukm(8), kek(32);
    binstr_t out;
    // The VKO call takes the private key as plain bytes, so it is unmasked into priv once.
    // __binstr_init returns its first argument, which lets it stand inside the call.
    genkey_unmask_to(&key.kp.key, __binstr_init(&out, priv.data(), n));
    for (size_t i = 0; i < ukm.size(); ++i)
        ukm[i] = static_cast<uint8_t>(0xA5 ^ i);
    // A trial run before timing; 0 means success. The derived key has 32 bytes for both curve
    // sizes.
    if (sign2012_VKO_example(ukm.data(), ukm.size(), priv.data(), peer.kp.pub.data, 32, par, kek.data()) != 0)
        state.SkipWithError("VKO failed");
    for (auto _ : state)
        benchmark::DoNotOptimize(
            sign2012_VKO_example(ukm.data(), ukm.size(), priv.data(), peer.kp.pub.data, 32, par, kek.data()));
}

// A key of the engine, generated once per benchmark.
EVP_PKEY *osslKey(int nid)
{
    // The caller owns the returned key. Null means that the engine is missing or that a step of
    // the generation failed.
    if (!bench::opensslGostReady())
        return nullptr;
    EVP_PKEY *pkey = nullptr;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(nid, nullptr);
    // The parameter set can be chosen only after keygen_init and must be set before the key is
    // generated.
    if (ctx && EVP_PKEY_keygen_init(ctx) > 0 && EVP_PKEY_CTX_ctrl_str(ctx, "paramset", "A") > 0)
        EVP_PKEY_keygen(ctx, &pkey);
    EVP_PKEY_CTX_free(ctx);
    return pkey;
}

void osslVko(benchmark::State &state, int nid)
{
    // Two separately generated keys on the same curve, as a derivation needs a private key and a
    // peer's public key.
    EVP_PKEY *pkey = osslKey(nid), *peer = osslKey(nid);
    std::vector<uint8_t> ukm(8, 0xA5), kek(32);
    EVP_PKEY_CTX *ctx = pkey ? EVP_PKEY_CTX_new(pkey, nullptr) : nullptr;
    size_t len = kek.size();
    // The steps depend on each other and run left to right, stopping at the first failure:
    // initialise, set the peer, pass the UKM through the IV control, then derive once as a trial.
    if (!ctx || !peer || EVP_PKEY_derive_init(ctx) <= 0 || EVP_PKEY_derive_set_peer(ctx, peer) <= 0 ||
        EVP_PKEY_CTX_ctrl(ctx, -1, -1, EVP_PKEY_CTRL_SET_IV, static_cast<int>(ukm.size()), ukm.data()) <= 0 ||
        EVP_PKEY_derive(ctx, kek.data(), &len) <= 0) {
        state.SkipWithError("GOST engine unavailable");
    } else {
        for (auto _ : state) {
            // The call reads len as the buffer size and overwrites it with the length written, so
            // it is reset before each pass.
            len = kek.size();
            benchmark::DoNotOptimize(EVP_PKEY_derive(ctx, kek.data(), &len));
        }
    }
    // These functions accept null, so one cleanup serves both the failed and the successful path.
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    EVP_PKEY_free(peer);
}

void osslSignVerify(benchmark::State &state, int nid, size_t n, bool verify)
{
    EVP_PKEY *pkey = osslKey(nid);
    if (!pkey) {
        state.SkipWithError("GOST engine unavailable");
        return;
    }
    // A signature is two numbers of n bytes: 64 bytes for n = 32 and 128 for n = 64.
    std::vector<uint8_t> digest(n, 0x5A), sig(2 * n);
    size_t siglen = sig.size();
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    EVP_PKEY_sign_init(ctx);
    // This first signature is the one that the verify branch checks.
    if (EVP_PKEY_sign(ctx, sig.data(), &siglen, digest.data(), digest.size()) <= 0) {
        state.SkipWithError("sign failed");
    } else if (verify) {
        // Switches the same context from signing to verification; the signature made above stays
        // in sig.
        EVP_PKEY_verify_init(ctx);
        for (auto _ : state)
            benchmark::DoNotOptimize(EVP_PKEY_verify(ctx, sig.data(), siglen, digest.data(), digest.size()));
    } else {
        for (auto _ : state) {
            // siglen is both input and output, so it must again hold the full buffer size before
            // each signature.
            siglen = sig.size();
            benchmark::DoNotOptimize(EVP_PKEY_sign(ctx, sig.data(), &siglen, digest.data(), digest.size()));
        }
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pkey);
}

void BM_hlc_sign256(benchmark::State &s) { hlcSign(s, &gost3410_param_GostR3410_2001_CryptoPro_A_ParamSet); }
void BM_hlc_verify256(benchmark::State &s) { hlcVerify(s, &gost3410_param_GostR3410_2001_CryptoPro_A_ParamSet); }
void BM_hlc_sign512(benchmark::State &s) { hlcSign(s, &gost3410_param_tc26_gost_3410_12_512_paramSetA); }
void BM_hlc_verify512(benchmark::State &s) { hlcVerify(s, &gost3410_param_tc26_gost_3410_12_512_paramSetA); }
// The third argument is the digest length, which must match the key size of the algorithm: 32 for
// 256 bits and 64 for 512.
void BM_ossl_sign256(benchmark::State &s) { osslSignVerify(s, NID_id_GostR3410_2012_256, 32, false); }
void BM_ossl_verify256(benchmark::State &s) { osslSignVerify(s, NID_id_GostR3410_2012_256, 32, true); }
void BM_ossl_sign512(benchmark::State &s) { osslSignVerify(s, NID_id_GostR3410_2012_512, 64, false); }
void BM_ossl_verify512(benchmark::State &s) { osslSignVerify(s, NID_id_GostR3410_2012_512, 64, true); }
void BM_hlc_vko256(benchmark::State &s) { hlcVko(s, &gost3410_param_GostR3410_2001_CryptoPro_A_ParamSet); }
void BM_ossl_vko256(benchmark::State &s) { osslVko(s, NID_id_GostR3410_2012_256); }
void BM_hlc_vko512(benchmark::State &s) { hlcVko(s, &gost3410_param_tc26_gost_3410_12_512_paramSetA); }
void BM_ossl_vko512(benchmark::State &s) { osslVko(s, NID_id_GostR3410_2012_512); }

}  // namespace

// Each operation is registered as a library and OpenSSL pair, so that the two times appear one
// below the other.
BENCHMARK(BM_hlc_sign256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ossl_sign256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_hlc_verify256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ossl_verify256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_hlc_sign512)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ossl_sign512)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_hlc_verify512)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ossl_verify512)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_hlc_vko256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ossl_vko256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_hlc_vko512)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ossl_vko512)->Unit(benchmark::kMicrosecond);
