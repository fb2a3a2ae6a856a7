// The optimised GOST R 34.10 signer (hlcSigner*) at 256 bits (CryptoPro A)
// and 512 bits (TC26 A): signing, verification and VKO with the precomputed
// tables, without them and through the portable signer, beside OpenSSL's
// GOST engine on the same curves and OpenSSL's own P-256 ECDSA
// (EVP_DigestSign, SHA-256 included) as the physical reference.
//
// Pairs BM_hlc_signer_<op> / BM_ossl_signer_<op> compare with the engine,
// the _p256 pairs with P-256 ECDSA; the _plain and _portable variants, the
// table builds and the second handle of a set (tables shared) stand alone.
#include <benchmark/benchmark.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <vector>

#include "hlcrypt/hlc_signer_flags.h"
#include "hlcrypt/hlcrypt.h"
#include "ossl_gost.h"

namespace {

// The constructor of HlcSigner turns this into flags: tables sets the build and both precomp
// flags, plain sets only the build flag, portable clears all three.
enum class Impl { tables, plain, portable };

// A signer handle of one implementation with a key, a digest, k, a UKM, a
// peer public key and a valid signature.
struct HlcSigner {
    // Stays null if the peer's set-up fails, because the chain in the constructor then stops
    // before this handle is created.
    SignerHandle *h = nullptr;
    // Bytes in one scalar or coordinate, 32 or 64. Signatures and public keys take 2n, so 64 or
    // 128.
    size_t n;
    std::vector<uint8_t> digest, k, ukm, peer, sig, out;
    // True only when every set-up step succeeded, including the check of a fresh signature; hlcOp
    // refuses to measure otherwise.
    bool ok = false;

    // The flags are global. They hold the chosen variant for the whole set-up, trial signature
    // included, and return to 1 before any timed loop starts, so what sets the variants apart in
    // the loop is what the handle took up during construction.
    HlcSigner(int parameter, Impl impl)
    {
        hlcInit();
        // Parameter numbers from 10 upwards are taken as 512-bit sets: 11 gives n = 64, 1 gives n
        // = 32.
        n = parameter >= 10 ? 64 : 32;
        hlc::flags::supported_build = impl != Impl::portable;
        hlc::flags::precomp_sign = hlc::flags::precomp_verify = impl == Impl::tables;
        std::vector<uint8_t> d(n), d2(n);
        digest.resize(n);
        k.resize(n);
        // The UKM buffer is n bytes long, but only its first 8 are set below (A5, A4, A7 and so
        // on); the rest stay zero.
        ukm.assign(n, 0);
        // Fixed patterns keep runs comparable. The products wrap at a byte: for i = 7, 7 * 37 + 11
        // = 270 is stored as 14. The two secret keys use different factors, so the peer's key
        // differs from the signer's own.
        for (size_t i = 0; i < n; ++i) {
            d[i] = static_cast<uint8_t>(i * 37 + 11);
            d2[i] = static_cast<uint8_t>(i * 53 + 3);
            k[i] = static_cast<uint8_t>(i * 91 + 5);
            digest[i] = static_cast<uint8_t>(i * 13 + 7);
        }
        // Well below every q of the sets.
        d[n - 1] = d2[n - 1] = k[n - 1] = 0x1F;
        for (size_t i = 0; i < 8; ++i)
            ukm[i] = static_cast<uint8_t>(0xA5 ^ i);
        peer.resize(2 * n);
        sig.resize(2 * n);
        out.resize(2 * n);
        // A second, short-lived handle makes the peer's key pair. Only the exported public key is
        // kept, for the VKO runs.
        SignerHandle *other = nullptr;
        // The && chain stops at the first failure, so no step works on a handle whose earlier step
        // failed.
        ok = hlcSignerInit(&other, parameter) == 0 && importKey(other, d2) && hlcSignerCreatePublicKey(other) == 0 &&
             hlcSignerExportPublicKey(other, peer.data()) == 0;
        hlcSignerRelease(other);
        // The signature made here is verified at once and then stays in sig, where the verify
        // benchmark needs a valid one. A variant that cannot verify its own signature leaves ok
        // false.
        ok = ok && hlcSignerInit(&h, parameter) == 0 && importKey(h, d) && hlcSignerCreatePublicKey(h) == 0 &&
             hlcSignerSign(h, digest.data(), k.data(), sig.data()) == 0 &&
             hlcSignerVerify(h, digest.data(), sig.data()) == 0;
        // Restored on failure too, since later benchmarks such as hlcTables do not set the flags
        // themselves.
        hlc::flags::supported_build = hlc::flags::precomp_sign = hlc::flags::precomp_verify = 1;
    }
    // The object owns the handle, so it must not be copied: two copies would release the same
    // handle.
    ~HlcSigner() { hlcSignerRelease(h); }

    // Wraps raw key bytes in a genkey_t, the form the import call takes. It is static so that it
    // also serves handles that have no HlcSigner around them, such as those of hlcTables.
    static bool importKey(SignerHandle *h, const std::vector<uint8_t> &d)
    {
        genkey_t g;
        if (genkey_alloc(&g, d.size(), GENKEY_MASK_XOR) != 0)
            return false;
        binstr_t s;
        __binstr_init(&s, d.data(), d.size());
        genkey_load(&g, &s, nullptr);
        // The key is loaded first and masked afterwards, so the import receives it in masked form.
        genkey_mask(&g);
        // The result is saved so that genkey_free runs on success and failure alike. The handle
        // has to work without g from here on.
        bool ok = hlcSignerImportSecretKey(h, &g) == 0;
        genkey_free(&g);
        return ok;
    }
};

enum class Op { sign, verify, vko };

// Key generation, table builds and the trial signature all happen in the constructor, outside the
// timed loop.
void hlcOp(benchmark::State &state, int parameter, Impl impl, Op op)
{
    HlcSigner s(parameter, impl);
    if (!s.ok) {
        state.SkipWithError("signer set-up failed");
        return;
    }
    for (auto _ : state) {
        // The operation does not change during a run, so the switch adds only a well-predicted
        // branch to each call.
        switch (op) {
        case Op::sign:
            // The digest and k are the same on every pass, so each call repeats the same work; sig
            // is simply overwritten.
            benchmark::DoNotOptimize(hlcSignerSign(s.h, s.digest.data(), s.k.data(), s.sig.data()));
            break;
        case Op::verify:
            benchmark::DoNotOptimize(hlcSignerVerify(s.h, s.digest.data(), s.sig.data()));
            break;
        case Op::vko:
            // Combines the handle's own secret key with the peer's public key and the UKM; out has
            // room for 2n bytes.
            benchmark::DoNotOptimize(hlcSignerGenerateVKO(s.h, s.ukm.data(), s.peer.data(), s.out.data()));
            break;
        }
        benchmark::ClobberMemory();
    }
}

// hlcSignerInit with the signing table, then the public key with the
// verification table: the table build time and the memory of one handle.
void hlcTables(benchmark::State &state, int parameter)
{
    // This function leaves the precomp flags alone and relies on them being on.
    hlcInit();
    size_t bytes = 0;
    for (auto _ : state) {
        SignerHandle *h = nullptr;
        hlcSignerInit(&h, parameter);
        // The key import is kept out of the timing, so the result covers only the handle's
        // creation and the public key.
        state.PauseTiming();
        std::vector<uint8_t> d(parameter >= 10 ? 64 : 32, 0x11);
        HlcSigner::importKey(h, d);
        state.ResumeTiming();
        hlcSignerCreatePublicKey(h);
        state.PauseTiming();
        // Releasing before the next pass matters: a handle still alive would share its tables, and
        // the next pass would build nothing.
        hlcSignerRelease(h);
        state.ResumeTiming();
    }
    // Two tables (base point and public key) of the geometry's block size.
    bytes = parameter >= 10 ? 2u * 0x240000u : 2u * 0x5000000u;
    // This figure is computed from the block sizes and not measured: 2 * 0x5000000 bytes are 160
    // MiB at 256 bits, and 2 * 0x240000 bytes are 4.5 MiB at 512 bits.
    state.counters["MiB_per_handle"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// The same while another handle of the set with the same key is alive: both
// tables are shared, so nothing is built and nothing is allocated.
void hlcSecondHandle(benchmark::State &state, int parameter)
{
    hlcInit();
    // Both handles import this same key. With another key the public key's table could not be
    // shared.
    const std::vector<uint8_t> d(parameter >= 10 ? 64 : 32, 0x11);
    SignerHandle *first = nullptr;
    hlcSignerInit(&first, parameter);
    HlcSigner::importKey(first, d);
    hlcSignerCreatePublicKey(first);
    // Unlike hlcTables, nothing is paused here: the key import and the release count as part of
    // opening a second handle.
    for (auto _ : state) {
        SignerHandle *h = nullptr;
        hlcSignerInit(&h, parameter);
        HlcSigner::importKey(h, d);
        hlcSignerCreatePublicKey(h);
        hlcSignerRelease(h);
    }
    // The first handle must outlive the loop, as it keeps the shared tables in existence.
    hlcSignerRelease(first);
}

// ---- OpenSSL ----

EVP_PKEY *gostKey(int nid)
{
    if (!bench::opensslGostReady())
        return nullptr;
    // Stays null if any step below fails, so callers have a single value to test.
    EVP_PKEY *pkey = nullptr;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(nid, nullptr);
    // The parameter set has to be chosen between keygen_init and keygen. The key itself is random
    // and differs from run to run.
    if (ctx && EVP_PKEY_keygen_init(ctx) > 0 && EVP_PKEY_CTX_ctrl_str(ctx, "paramset", "A") > 0)
        EVP_PKEY_keygen(ctx, &pkey);
    EVP_PKEY_CTX_free(ctx);
    return pkey;
}

void osslGost(benchmark::State &state, int nid, size_t n, Op op)
{
    // Only the VKO branch uses the peer, but both keys are made for every operation, outside the
    // timing.
    EVP_PKEY *pkey = gostKey(nid), *peer = gostKey(nid);
    if (!pkey || !peer) {
        state.SkipWithError("GOST engine unavailable");
        // One of the two may exist while the other does not; EVP_PKEY_free ignores a null pointer.
        EVP_PKEY_free(pkey);
        EVP_PKEY_free(peer);
        return;
    }
    std::vector<uint8_t> digest(n, 0x5A), sig(2 * n), ukm(8, 0xA5), key(64);
    size_t siglen = sig.size();
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    EVP_PKEY_sign_init(ctx);
    // One untimed signature serves every operation: it shows that the engine works, and it
    // supplies the input for the verify loop.
    if (EVP_PKEY_sign(ctx, sig.data(), &siglen, digest.data(), digest.size()) <= 0) {
        state.SkipWithError("sign failed");
    } else if (op == Op::verify) {
        // The context was set up for signing, so it is initialised again for the new operation.
        EVP_PKEY_verify_init(ctx);
        for (auto _ : state)
            benchmark::DoNotOptimize(EVP_PKEY_verify(ctx, sig.data(), siglen, digest.data(), digest.size()));
    } else if (op == Op::sign) {
        for (auto _ : state) {
            // The length is both input and output: it must hold the buffer size before each call,
            // which then replaces it with the bytes written.
            siglen = sig.size();
            benchmark::DoNotOptimize(EVP_PKEY_sign(ctx, sig.data(), &siglen, digest.data(), digest.size()));
        }
    } else {
        // Derivation with a UKM includes the engine's GOST R 34.11-2012 of the point.
        EVP_PKEY_derive_init(ctx);
        // The peer comes from the same nid and parameter set, since derivation needs both keys on
        // one curve.
        EVP_PKEY_derive_set_peer(ctx, peer);
        // The engine takes the UKM through the generic IV control. The two -1 values accept any
        // key type and operation, and the next argument is the length, 8.
        EVP_PKEY_CTX_ctrl(ctx, -1, -1, EVP_PKEY_CTRL_SET_IV, static_cast<int>(ukm.size()), ukm.data());
        // A trial derivation runs first, so a failure is reported instead of being timed. As with
        // signatures, the length is reset before each call.
        size_t keylen = key.size();
        if (EVP_PKEY_derive(ctx, key.data(), &keylen) <= 0)
            state.SkipWithError("derive failed");
        else
            for (auto _ : state) {
                keylen = key.size();
                benchmark::DoNotOptimize(EVP_PKEY_derive(ctx, key.data(), &keylen));
            }
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    EVP_PKEY_free(peer);
}

void osslP256(benchmark::State &state, bool verify)
{
    EVP_PKEY *pkey = EVP_EC_gen("P-256");
    if (!pkey) {
        state.SkipWithError("no P-256");
        return;
    }
    // The message is 32 bytes, as long as a 256-bit digest. A DER-encoded P-256 signature takes at
    // most 72 bytes, so 80 are enough.
    std::vector<uint8_t> msg(32, 0x5A), sig(80);
    size_t siglen = sig.size();
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, pkey);
    // Makes the signature that the verify loop checks; the signing loop overwrites it.
    EVP_DigestSign(md, sig.data(), &siglen, msg.data(), msg.size());
    if (verify) {
        for (auto _ : state) {
            // A one-shot verify finishes the context, so each pass initialises it again, and that
            // cost is part of the result.
            EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, pkey);
            benchmark::DoNotOptimize(EVP_DigestVerify(md, sig.data(), siglen, msg.data(), msg.size()));
        }
    } else {
        for (auto _ : state) {
            EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, pkey);
            // DER signatures vary by a few bytes, so the length left by the last call may be too
            // small for the next one.
            siglen = sig.size();
            benchmark::DoNotOptimize(EVP_DigestSign(md, sig.data(), &siglen, msg.data(), msg.size()));
        }
    }
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(pkey);
}

// Both values go to hlcSignerInit and also decide the key size: 1 is below 10 and gives 32 bytes,
// 11 gives 64.
constexpr int P256 = 1;  // CryptoPro A
constexpr int P512 = 11; // TC26 512 A

// BENCHMARK takes a function with only a State argument and reports its name, so each combination
// gets a thin wrapper.
void BM_hlc_signer_sign_256(benchmark::State &s) { hlcOp(s, P256, Impl::tables, Op::sign); }
void BM_hlc_signer_verify_256(benchmark::State &s) { hlcOp(s, P256, Impl::tables, Op::verify); }
void BM_hlc_signer_vko_256(benchmark::State &s) { hlcOp(s, P256, Impl::tables, Op::vko); }
void BM_hlc_signer_sign_512(benchmark::State &s) { hlcOp(s, P512, Impl::tables, Op::sign); }
void BM_hlc_signer_verify_512(benchmark::State &s) { hlcOp(s, P512, Impl::tables, Op::verify); }
void BM_hlc_signer_vko_512(benchmark::State &s) { hlcOp(s, P512, Impl::tables, Op::vko); }

void BM_hlc_signer_sign_256_plain(benchmark::State &s) { hlcOp(s, P256, Impl::plain, Op::sign); }
void BM_hlc_signer_verify_256_plain(benchmark::State &s) { hlcOp(s, P256, Impl::plain, Op::verify); }
void BM_hlc_signer_sign_512_plain(benchmark::State &s) { hlcOp(s, P512, Impl::plain, Op::sign); }
void BM_hlc_signer_verify_512_plain(benchmark::State &s) { hlcOp(s, P512, Impl::plain, Op::verify); }

void BM_hlc_signer_sign_256_portable(benchmark::State &s) { hlcOp(s, P256, Impl::portable, Op::sign); }
void BM_hlc_signer_verify_256_portable(benchmark::State &s) { hlcOp(s, P256, Impl::portable, Op::verify); }
void BM_hlc_signer_vko_256_portable(benchmark::State &s) { hlcOp(s, P256, Impl::portable, Op::vko); }
void BM_hlc_signer_sign_512_portable(benchmark::State &s) { hlcOp(s, P512, Impl::portable, Op::sign); }
void BM_hlc_signer_verify_512_portable(benchmark::State &s) { hlcOp(s, P512, Impl::portable, Op::verify); }
void BM_hlc_signer_vko_512_portable(benchmark::State &s) { hlcOp(s, P512, Impl::portable, Op::vko); }

void BM_hlc_signer_tables_256(benchmark::State &s) { hlcTables(s, P256); }
void BM_hlc_signer_tables_512(benchmark::State &s) { hlcTables(s, P512); }
void BM_hlc_signer_second_handle_256(benchmark::State &s) { hlcSecondHandle(s, P256); }
void BM_hlc_signer_second_handle_512(benchmark::State &s) { hlcSecondHandle(s, P512); }
// GOST signing and verification at 256 bits beside P-256 ECDSA.
void BM_hlc_signer_sign_256_p256(benchmark::State &s) { hlcOp(s, P256, Impl::tables, Op::sign); }
// The same work as BM_hlc_signer_verify_256, under a second name that pairs with the OpenSSL P-256
// run.
void BM_hlc_signer_verify_256_p256(benchmark::State &s) { hlcOp(s, P256, Impl::tables, Op::verify); }

// The digest length must match the key type: 32 bytes for the 256-bit nid, 64 for the 512-bit one.
void BM_ossl_signer_sign_256(benchmark::State &s) { osslGost(s, NID_id_GostR3410_2012_256, 32, Op::sign); }
void BM_ossl_signer_verify_256(benchmark::State &s) { osslGost(s, NID_id_GostR3410_2012_256, 32, Op::verify); }
void BM_ossl_signer_vko_256(benchmark::State &s) { osslGost(s, NID_id_GostR3410_2012_256, 32, Op::vko); }
void BM_ossl_signer_sign_512(benchmark::State &s) { osslGost(s, NID_id_GostR3410_2012_512, 64, Op::sign); }
void BM_ossl_signer_verify_512(benchmark::State &s) { osslGost(s, NID_id_GostR3410_2012_512, 64, Op::verify); }
void BM_ossl_signer_vko_512(benchmark::State &s) { osslGost(s, NID_id_GostR3410_2012_512, 64, Op::vko); }
void BM_ossl_signer_sign_256_p256(benchmark::State &s) { osslP256(s, false); }
void BM_ossl_signer_verify_256_p256(benchmark::State &s) { osslP256(s, true); }

} // namespace

// Benchmarks run and print in the order they are registered, so the variants of one operation stay
// together in the report.
BENCHMARK(BM_hlc_signer_sign_256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_hlc_signer_sign_256_plain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_hlc_signer_sign_256_portable)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ossl_signer_sign_256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_hlc_signer_sign_256_p256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ossl_signer_sign_256_p256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_hlc_signer_verify_256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_hlc_signer_verify_256_plain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_hlc_signer_verify_256_portable)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ossl_signer_verify_256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_hlc_signer_verify_256_p256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ossl_signer_verify_256_p256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_hlc_signer_vko_256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_hlc_signer_vko_256_portable)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ossl_signer_vko_256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_hlc_signer_sign_512)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_hlc_signer_sign_512_plain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_hlc_signer_sign_512_portable)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ossl_signer_sign_512)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_hlc_signer_verify_512)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_hlc_signer_verify_512_plain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_hlc_signer_verify_512_portable)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ossl_signer_verify_512)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_hlc_signer_vko_512)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_hlc_signer_vko_512_portable)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ossl_signer_vko_512)->Unit(benchmark::kMicrosecond);
// The iteration count is fixed because each pass builds whole tables; otherwise the library would
// repeat them until its minimum time was reached.
BENCHMARK(BM_hlc_signer_tables_256)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_hlc_signer_tables_512)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_hlc_signer_second_handle_256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_hlc_signer_second_handle_512)->Unit(benchmark::kMicrosecond);
