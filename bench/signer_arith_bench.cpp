// The optimised signer's arithmetic beside GMP: Montgomery products, the
// 512-bit product, 1024-bit division and modular inversion. The BM_ref_*
// twin of each BM_hlc_* does the same work with GMP's low-level functions.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <random>

#include "hlcrypt/hlcrypt.h"
#include "signer/mont.h"

namespace {

using hlc::math::Int;

// Field primes: 2^256 - 617 and 2^512 - 569.
template <unsigned N> Int<N> fieldPrime()
{
    // Limbs run from least to most significant. With every bit set the value is 2^N - 1, and the
    // next step lowers only limb 0: 0x...fd97 is 2^64 - 617, which makes the whole number 2^256 -
    // 617, and 0x...fdc7 gives 2^512 - 569 in the same way.
    Int<N> p;
    for (auto &l : p.limbs)
        l = ~uint64_t(0);
    p.limbs[0] = N == 256 ? 0xfffffffffffffd97ull : 0xfffffffffffffdc7ull;
    return p;
}

template <unsigned N> Int<N> randomBelow(const Int<N> &p, std::mt19937_64 &rng)
{
    Int<N> a;
    for (auto &l : a.limbs)
        l = rng();
    // Both primes lie just under 2^N, so N random bits are less than 2p and the loop subtracts at
    // most once.
    while (a >= p)
        a -= p;
    return a;
}

void useKernels(benchmark::State &state)
{
    // The flag is read after hlcInit. A helper cannot return from its caller, so after
    // SkipWithError the caller's set-up still runs, but its timed loop is not entered.
    hlcInit();
    if (!hlc::flags::supported_asm)
        state.SkipWithError("the processor has no BMI2");
}

template <unsigned N> void montMul(uint64_t *a, const uint64_t *b, uint64_t k, const uint64_t *p)
{
    // The width is chosen at compile time, so the timed loop has no branch for it. The operand a
    // is also the destination.
    if constexpr (N == 256)
        mont_mul_256(a, b, k, p);
    else
        mont_mul_512(a, b, k, p);
}

template <unsigned N> void BM_hlc_mont_mul(benchmark::State &state)
{
    useKernels(state);
    std::mt19937_64 rng(N);
    const Int<N> p = fieldPrime<N>();
    // The constant depends on p alone, so it is computed once and stays out of the timing.
    const uint64_t k = hlc::math::create_mont_inverse<N>(p);
    // The seed is N here and in the GMP twin, and both draw a before b, so they start from the
    // same operands.
    Int<N> a = randomBelow(p, rng), b = randomBelow(p, rng);
    for (auto _ : state) {
        // The product lands in a and feeds the next pass, so the calls form a dependent chain and
        // cannot overlap freely.
        montMul<N>(a.limbs, b.limbs, k, p.limbs);
        benchmark::DoNotOptimize(a);
    }
}

// GMP's modular product: the full product, then the remainder by p.
template <unsigned N> void BM_ref_mont_mul(benchmark::State &state)
{
    constexpr int n = N / 64;
    std::mt19937_64 rng(N);
    const Int<N> p = fieldPrime<N>();
    Int<N> a = randomBelow(p, rng), b = randomBelow(p, rng);
    // Dividing 2n limbs by n limbs yields n + 1 quotient limbs: 5 for N = 256, where the product
    // has 8.
    mp_limb_t prod[2 * n], q[n + 1];
    for (auto _ : state) {
        mpn_mul_n(prod, reinterpret_cast<mp_limb_t *>(a.limbs), reinterpret_cast<mp_limb_t *>(b.limbs), n);
        // The remainder goes straight into a, which chains the passes as in the Montgomery loop.
        // GMP needs a non-zero top limb in the divisor, and that of p is all ones.
        mpn_tdiv_qr(q, reinterpret_cast<mp_limb_t *>(a.limbs), 0, prod, 2 * n,
                    reinterpret_cast<const mp_limb_t *>(p.limbs), n);
        benchmark::DoNotOptimize(a);
    }
}

void BM_hlc_mul_512(benchmark::State &state)
{
    useKernels(state);
    std::mt19937_64 rng(1);
    uint64_t a[8], b[8], r[16];
    // The twin uses the same seed and the same alternating draws, so both multiply equal numbers.
    for (int i = 0; i < 8; ++i) {
        a[i] = rng();
        b[i] = rng();
    }
    for (auto _ : state) {
        mul_512(r, a, b);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
}

void BM_ref_mul_512(benchmark::State &state)
{
    std::mt19937_64 rng(1);
    mp_limb_t a[8], b[8], r[16];
    for (int i = 0; i < 8; ++i) {
        a[i] = rng();
        b[i] = rng();
    }
    for (auto _ : state) {
        mpn_mul_n(r, a, b, 8);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
}

// A 1024-bit product reduced by a 512-bit modulus, the signer's typical division.
void BM_hlc_div_1024(benchmark::State &state)
{
    useKernels(state);
    std::mt19937_64 rng(2);
    // The divisor has the full 16 limbs, but only the low 8 are filled; the zero upper half makes
    // it a 512-bit modulus.
    uint64_t x[16], d[16] = {}, q[16], r[16];
    for (int i = 0; i < 16; ++i)
        x[i] = rng();
    for (int i = 0; i < 8; ++i)
        d[i] = rng();
    for (auto _ : state) {
        // The dividend enters through q, so it is refilled from x before each call. This copy is
        // part of the measured time.
        for (int i = 0; i < 16; ++i)
            q[i] = x[i];
        div_1024(q, d, r);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
}

void BM_ref_div_1024(benchmark::State &state)
{
    std::mt19937_64 rng(2);
    // Sixteen limbs divided by eight give 9 quotient limbs and 8 remainder limbs. GMP leaves x
    // untouched, so this loop needs no copy.
    mp_limb_t x[16], d[8], q[9], r[8];
    for (int i = 0; i < 16; ++i)
        x[i] = rng();
    for (int i = 0; i < 8; ++i)
        d[i] = rng();
    for (auto _ : state) {
        mpn_tdiv_qr(q, r, 0, x, 16, d, 8);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
}

template <unsigned N> void BM_hlc_inverse(benchmark::State &state)
{
    useKernels(state);
    std::mt19937_64 rng(3);
    const Int<N> p = fieldPrime<N>();
    Int<N> a = randomBelow(p, rng);
    for (auto _ : state) {
        Int<N> x = a.inverse_asm(p);
        benchmark::DoNotOptimize(x);
        a.limbs[0] ^= x.limbs[1]; // a different operand each time
    }
}

template <unsigned N> void BM_hlc_inverse_portable(benchmark::State &state)
{
    // No BMI2 check here: the generic inverse is measured whether or not the flag is set.
    hlcInit();
    std::mt19937_64 rng(3);
    const Int<N> p = fieldPrime<N>();
    Int<N> a = randomBelow(p, rng);
    for (auto _ : state) {
        Int<N> x = a.inverse_generic(p);
        benchmark::DoNotOptimize(x);
        a.limbs[0] ^= x.limbs[1];
    }
}

template <unsigned N> void BM_ref_inverse(benchmark::State &state)
{
    std::mt19937_64 rng(3);
    const Int<N> p = fieldPrime<N>();
    Int<N> a = randomBelow(p, rng);
    mpz_t za, zp, zx;
    mpz_inits(za, zp, zx, nullptr);
    // Order -1 means least significant word first, and the words are 8 bytes in native byte order,
    // which matches the limbs of Int.
    mpz_import(zp, N / 64, -1, 8, 0, 0, p.limbs);
    for (auto _ : state) {
        // The import is repeated because a changes on every pass, so its cost is counted together
        // with the inversion.
        mpz_import(za, N / 64, -1, 8, 0, 0, a.limbs);
        mpz_invert(zx, za, zp);
        benchmark::DoNotOptimize(zx);
        // Limb 1 of the inverse is mixed into a, the same rule as in the hlc loops. mpz_getlimbn
        // returns 0 when the number is too short to have that limb.
        a.limbs[0] ^= mpz_getlimbn(zx, 1);
    }
    mpz_clears(za, zp, zx, nullptr);
}

} // namespace

// Name replaces the template spelling, so reports show a plain _256 or _512 suffix that pairs with
// the twin.
BENCHMARK(BM_hlc_mont_mul<256>)->Name("BM_hlc_mont_mul_256");
BENCHMARK(BM_ref_mont_mul<256>)->Name("BM_ref_mont_mul_256");
BENCHMARK(BM_hlc_mont_mul<512>)->Name("BM_hlc_mont_mul_512");
BENCHMARK(BM_ref_mont_mul<512>)->Name("BM_ref_mont_mul_512");
BENCHMARK(BM_hlc_mul_512);
BENCHMARK(BM_ref_mul_512);
BENCHMARK(BM_hlc_div_1024);
BENCHMARK(BM_ref_div_1024);
BENCHMARK(BM_hlc_inverse<256>)->Name("BM_hlc_inverse_256");
BENCHMARK(BM_hlc_inverse_portable<256>)->Name("BM_hlc_inverse_portable_256");
BENCHMARK(BM_ref_inverse<256>)->Name("BM_ref_inverse_256");
BENCHMARK(BM_hlc_inverse<512>)->Name("BM_hlc_inverse_512");
BENCHMARK(BM_hlc_inverse_portable<512>)->Name("BM_hlc_inverse_portable_512");
BENCHMARK(BM_ref_inverse<512>)->Name("BM_ref_inverse_512");
