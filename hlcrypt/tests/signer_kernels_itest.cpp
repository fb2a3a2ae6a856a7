// The signer's processor kernels against GMP: random operands at every width,
// then the boundary cases (carries out of the top limb, whole-limb shifts,
// the rare steps of long division, Montgomery products near 2^N), and the
// ADX form of the 512-bit product.
#include <gtest/gtest.h>

#include <vector>

#include "hlcrypt/hlc_signer_kernels.h"
#include "signer/kernel_ops.h"
#include "signer/mont.h"
#include "signer/pm256_ops.h"
#include "signer_gmp.h"

namespace signer_kernels_itest {

namespace {

using signer_test::Gmp;
using signer_test::hexOf;
using signer_test::kRandomCount;
using signer_test::Operands;
using Limbs = std::vector<uint64_t>;

// The general template is declared without a body, so a width that has no kernels fails to
// compile.
template <unsigned N> struct K;
// The kernels are separate functions with the width in their names. A template argument cannot be
// pasted into a name, so the macro builds one K per width, and the typed tests then reach add_256
// or div_1024 through the same static members.
#define HLC_TEST_KERNELS(W)                                                                         \
    template <> struct K<W> {                                                                      \
        static constexpr unsigned bits = W, n = W / 64;                                            \
        static uint64_t add(uint64_t *a, const uint64_t *b) { return add_##W(a, b); }              \
        static uint64_t sub(uint64_t *a, const uint64_t *b) { return sub_##W(a, b); }              \
        static void mul(uint64_t *r, const uint64_t *a, const uint64_t *b) { mul_##W(r, a, b); }   \
        static void sqr(uint64_t *r, const uint64_t *a) { sqr_##W(r, a); }                         \
        static void muls(uint64_t *r, const uint64_t *a, uint64_t w) { muls_##W(r, a, w); }        \
        static void shl(uint64_t *a, uint64_t k) { shl_##W(a, k); }                                \
        static void shr(uint64_t *a, uint64_t k) { shr_##W(a, k); }                                \
        static void div(uint64_t *x, const uint64_t *d, uint64_t *r) { div_##W(x, d, r); }         \
        static void inv(uint64_t *u, uint64_t *v, uint64_t *x1, uint64_t *x2, const uint64_t *m)   \
        {                                                                                          \
            inv_##W(u, v, x1, x2, m);                                                              \
        }                                                                                          \
    };
HLC_TEST_KERNELS(256)
HLC_TEST_KERNELS(512)
HLC_TEST_KERNELS(1024)

template <typename T> class SignerKernels : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, so no kernel is entered on a processor
    // that lacks its instructions.
    void SetUp() override
    {
        if (!signer_test::cpuHasBmi2())
            GTEST_SKIP() << "the processor has no BMI2";
    }
};
using Widths = ::testing::Types<K<256>, K<512>, K<1024>>;
TYPED_TEST_SUITE(SignerKernels, Widths);

// -p^-1 mod 2^64 for odd p (Newton's iteration).
uint64_t negInverse64(uint64_t p)
{
    // For odd p, p * p is 1 modulo 8, so p is its own inverse in the lowest 3 bits. Each step
    // below doubles the correct bits: 6, 12, 24, 48, then past 64.
    uint64_t x = p; // correct to 3 bits
    for (int i = 0; i < 6; ++i)
        x *= 2 - p * x;
    // The negated inverse makes p * result equal to -1 modulo 2^64. For p = 3 the inverse is
    // 0xaaaaaaaaaaaaaaab and the result 0x5555555555555555.
    return 0 - x;
}

TYPED_TEST(SignerKernels, AddAndSubtractAgreeWithGmp)
{
    using KW = TypeParam;
    constexpr unsigned n = KW::n;
    Operands ops(1 + KW::bits);
    Gmp two_n;
    // Setting bit N of a fresh zero gives 2^N, the bound at which a sum carries out of the top
    // limb.
    mpz_setbit(two_n.get(), KW::bits);
    for (int i = 0; i < kRandomCount; ++i) {
        Limbs a(n), b(n);
        ops.fill(a.data(), n);
        ops.fill(b.data(), n);
        // Every sixteenth round hands the kernel the same pointer for both operands, so the
        // expected values become a + a and a - a. A kernel that read a limb of b after storing
        // that limb of a would fail here.
        const bool alias = i % 16 == 0; // b the same limbs as a
        if (alias)
            b = a;
        Gmp ga(a.data(), n), gb(b.data(), n), sum, diff;
        mpz_add(sum.get(), ga.get(), gb.get());
        mpz_sub(diff.get(), ga.get(), gb.get());
        // The kernels report a carry or borrow as a mask, all ones or zero, and not as 1 or 0.
        const uint64_t carry = mpz_cmp(sum.get(), two_n.get()) >= 0 ? ~uint64_t(0) : 0;
        const uint64_t borrow = mpz_sgn(diff.get()) < 0 ? ~uint64_t(0) : 0;

        Limbs r = a;
        uint64_t c = KW::add(r.data(), alias ? r.data() : b.data());
        ASSERT_EQ(r, sum.limbs(n)) << hexOf(a.data(), n) << " + " << hexOf(b.data(), n);
        ASSERT_EQ(c, carry);
        r = a;
        c = KW::sub(r.data(), alias ? r.data() : b.data());
        // limbs(n) reduces modulo 2^N, so a negative difference appears as the wrapped value the
        // kernel leaves: 0 - 1 is all ones.
        ASSERT_EQ(r, diff.limbs(n)) << hexOf(a.data(), n) << " - " << hexOf(b.data(), n);
        ASSERT_EQ(c, borrow);
    }
}

TYPED_TEST(SignerKernels, ProductsAgreeWithGmp)
{
    using KW = TypeParam;
    constexpr unsigned n = KW::n;
    Operands ops(2 + KW::bits);
    for (int i = 0; i < kRandomCount; ++i) {
        Limbs a(n), b(n);
        ops.fill(a.data(), n);
        ops.fill(b.data(), n);
        uint64_t w;
        // The single-word factor is drawn by the same shaped fill, so 0, 1 and 2^64 - 1 come up
        // often.
        ops.fill(&w, 1);
        Gmp ga(a.data(), n), gb(b.data(), n), prod, square, scaled;
        mpz_mul(prod.get(), ga.get(), gb.get());
        mpz_mul(square.get(), ga.get(), ga.get());
        mpz_mul_ui(scaled.get(), ga.get(), w);

        Limbs r(2 * n, 0x5a5a5a5a5a5a5a5aull); // every limb must be written
        KW::mul(r.data(), a.data(), b.data());
        ASSERT_EQ(r, prod.limbs(2 * n)) << hexOf(a.data(), n) << " * " << hexOf(b.data(), n);

        // The square gets a zeroed buffer one limb longer than its 2n limbs, and that extra limb
        // has to be 0 afterwards.
        Limbs s(2 * n + 1, 0);
        KW::sqr(s.data(), a.data());
        ASSERT_EQ(Limbs(s.begin(), s.end() - 1), square.limbs(2 * n)) << hexOf(a.data(), n);
        ASSERT_EQ(s[2 * n], 0u);

        // An N-bit number times one word needs at most N + 64 bits, hence n + 1 limbs. The filler
        // pattern exposes a top limb that was left unwritten when the product is short.
        Limbs m(n + 1, 0x5a5a5a5a5a5a5a5aull);
        KW::muls(m.data(), a.data(), w);
        ASSERT_EQ(m, scaled.limbs(n + 1)) << hexOf(a.data(), n) << " * " << w;
    }
}

TYPED_TEST(SignerKernels, ShiftsAgreeWithGmp)
{
    using KW = TypeParam;
    constexpr unsigned n = KW::n, N = KW::bits;
    Operands ops(3 + KW::bits);
    // The first 18 rounds go through this list: both sides of the limb boundaries, both sides of
    // the width, and counts far past it up to 2^64 - 1, which must clear the number and not be cut
    // down to a small shift.
    std::vector<uint64_t> counts = {0, 1, 63, 64, 65, 127, 128, 129, N - 65, N - 64, N - 63,
                                    N - 1, N, N + 1, N + 64, 600, 5000, ~uint64_t(0)};
    for (int i = 0; i < kRandomCount; ++i) {
        Limbs a(n);
        ops.fill(a.data(), n);
        // After the list, about a quarter of the counts are whole limbs from 0 to N, where no bits
        // cross between limbs; the rest run from 0 to N + 69.
        uint64_t k = i < static_cast<int>(counts.size()) ? counts[i]
                     : ops.below(4) == 0                 ? 64 * ops.below(n + 1)
                                                         : ops.below(N + 70);
        Gmp ga(a.data(), n), left, right;
        // For larger counts left and right keep their initial 0, which is the right answer for
        // both shifts. GMP must not be asked for the left shift there, as 2^64 - 1 bits could not
        // be stored.
        if (k < 4 * N) {
            mpz_mul_2exp(left.get(), ga.get(), k);
            mpz_fdiv_q_2exp(right.get(), ga.get(), k);
        }
        Limbs r = a;
        KW::shl(r.data(), k);
        ASSERT_EQ(r, left.limbs(n)) << hexOf(a.data(), n) << " << " << k;
        r = a;
        KW::shr(r.data(), k);
        ASSERT_EQ(r, right.limbs(n)) << hexOf(a.data(), n) << " >> " << k;
    }
}

TYPED_TEST(SignerKernels, DivisionAgreesWithGmp)
{
    using KW = TypeParam;
    constexpr unsigned n = KW::n;
    Operands ops(4 + KW::bits);
    for (int i = 0; i < kRandomCount; ++i) {
        Limbs x(n), d(n);
        ops.fill(x.data(), n);
        // A zero divisor is drawn again here, but the swap below can bring in a new one: x may be
        // 0, and then it becomes the divisor. That is why zero is tested a second time after the
        // swap.
        do
            ops.fill(d.data(), n);
        while (Gmp(d.data(), n).hex() == "0");
        Gmp gx(x.data(), n), gd(d.data(), n);
        if (mpz_cmp(gx.get(), gd.get()) < 0) { // the kernel wants x >= d
            std::swap(x, d);
            std::swap(gx, gd);
            if (mpz_sgn(gd.get()) == 0)
                continue;
        }
        Gmp q, r;
        mpz_tdiv_qr(q.get(), r.get(), gx.get(), gd.get());
        // The dividend buffer is overwritten with the quotient. The remainder starts from a filler
        // pattern, so all n limbs have to be written even when the remainder is short.
        Limbs quot = x, rem(n, 0x5a5a5a5a5a5a5a5aull);
        KW::div(quot.data(), d.data(), rem.data());
        ASSERT_EQ(quot, q.limbs(n)) << hexOf(x.data(), n) << " / " << hexOf(d.data(), n);
        ASSERT_EQ(rem, r.limbs(n)) << hexOf(x.data(), n) << " % " << hexOf(d.data(), n);
    }
}

TYPED_TEST(SignerKernels, InversionLoopAgreesWithGmp)
{
    using KW = TypeParam;
    constexpr unsigned n = KW::n;
    Operands ops(5 + KW::bits);
    for (int i = 0; i < kRandomCount; ++i) {
        Limbs a(n), m(n);
        ops.fill(a.data(), n);
        ops.fill(m.data(), n);
        // The modulus is made odd, and 1 is replaced by 3 because modulo 1 every number is 0 and
        // an inverse says nothing. a is not reduced, so it may be 0 or larger than m.
        m[0] |= 1;
        if (Gmp(m.data(), n).hex() == "1")
            m[0] = 3;
        Gmp ga(a.data(), n), gm(m.data(), n), g, inv;
        mpz_gcd(g.get(), ga.get(), gm.get());
        // At the start x2 * a = u and x1 * a = v hold modulo m, with u = a, x2 = 1, v = m and x1 =
        // 0. When the loop ends with u = 0 and v = gcd(a, m), the same relation makes x1 the
        // inverse if v is 1.
        Limbs u = a, v = m, x1(n, 0), x2(n, 0);
        x2[0] = 1;
        KW::inv(u.data(), v.data(), x1.data(), x2.data(), m.data());
        ASSERT_EQ(u, Limbs(n, 0));
        ASSERT_EQ(v, g.limbs(n)) << "gcd of " << ga.hex() << ", " << gm.hex();
        // An inverse exists just for a gcd of 1. For other pairs, such as a = 0 where v stays m,
        // the gcd is checked and x1 is left out.
        if (mpz_cmp_ui(g.get(), 1) == 0) {
            ASSERT_NE(mpz_invert(inv.get(), ga.get(), gm.get()), 0);
            ASSERT_EQ(x1, inv.limbs(n)) << ga.hex() << "^-1 mod " << gm.hex();
        }
    }
}

// Declared without a body, then given one for 256 and 512 bits, so that checkMontMul can pick the
// kernel by its width and another width does not link.
template <unsigned N> void mont_mul(uint64_t *a, const uint64_t *b, uint64_t k, const uint64_t *p);
template <> void mont_mul<256>(uint64_t *a, const uint64_t *b, uint64_t k, const uint64_t *p) { mont_mul_256(a, b, k, p); }
template <> void mont_mul<512>(uint64_t *a, const uint64_t *b, uint64_t k, const uint64_t *p) { mont_mul_512(a, b, k, p); }

template <unsigned N> void checkMontMul(Operands &ops, const Limbs &p, int count)
{
    constexpr unsigned n = N / 64;
    // A Montgomery product is a * b * R^-1 mod p with R = 2^N. GMP computes R^-1 once per modulus;
    // it exists because the callers pass an odd p.
    Gmp gp(p.data(), n), rinv;
    mpz_setbit(rinv.get(), N);
    ASSERT_NE(mpz_invert(rinv.get(), rinv.get(), gp.get()), 0);
    // The lowest limb of p is enough: k * p[0] is -1 modulo 2^64, so adding the right multiple of
    // p clears one low limb at a time.
    const uint64_t k = negInverse64(p[0]);
    for (int i = 0; i < count; ++i) {
        Limbs a(n), b(n);
        ops.fill(a.data(), n);
        ops.fill(b.data(), n);
        Gmp ga(a.data(), n), gb(b.data(), n);
        // With a < 2^N and b < p the product is below 2^N * p, so the reduced value is below 2p
        // and one final subtraction brings it into range. Reducing b is what keeps this bound,
        // while a may stay unreduced.
        mpz_mod(gb.get(), gb.get(), gp.get()); // b < p, a any N-bit value
        if (i % 2)
            mpz_mod(ga.get(), ga.get(), gp.get());
        // These are odd rounds, in which a has just been reduced, so copying it to b keeps b below
        // p.
        const bool square = i % 8 == 1;
        if (square)
            gb = ga;
        a = ga.limbs(n);
        b = gb.limbs(n);
        Gmp want;
        mpz_mul(want.get(), ga.get(), gb.get());
        mpz_mul(want.get(), want.get(), rinv.get());
        mpz_mod(want.get(), want.get(), gp.get());
        Limbs r = a;
        // For a square the destination and both factors are one buffer, so the kernel must have
        // read what it needs before it stores the result.
        mont_mul<N>(r.data(), square ? r.data() : b.data(), k, p.data());
        ASSERT_EQ(r, want.limbs(n)) << ga.hex() << " * " << gb.hex() << " mod " << gp.hex();
    }
}

template <unsigned N> void checkMontMulRandomModuli()
{
    constexpr unsigned n = N / 64;
    Operands ops(6 + N);
    // Moduli near 2^N (where the accumulator passes N bits), of every length, and random.
    for (int j = 0; j < 100; ++j) {
        Limbs p(n);
        ops.fill(p.data(), n);
        // The first 20 moduli have all ones above the lowest limb, so they lie less than 2^64
        // below 2^N. Intermediate sums then pass 2^N often, and a dropped carry shows.
        if (j < 20)
            for (unsigned i = 1; i < n; ++i)
                p[i] = ~uint64_t(0);
        p[0] |= 1;
        if (Gmp(p.data(), n).hex() == "1")
            p[0] = 3;
        // 100 moduli with a hundredth of the rounds each add up to the same number of products as
        // the other tests.
        checkMontMul<N>(ops, p, kRandomCount / 100);
    }
}

TEST(SignerKernelsMont, Mul256AgreesWithGmp)
{
    if (!signer_test::cpuHasBmi2())
        GTEST_SKIP() << "the processor has no BMI2";
    checkMontMulRandomModuli<256>();
}

TEST(SignerKernelsMont, Mul512AgreesWithGmp)
{
    if (!signer_test::cpuHasBmi2())
        GTEST_SKIP() << "the processor has no BMI2";
    checkMontMulRandomModuli<512>();
}

// Holds the fixed cases with hand-picked operands, which call the kernels by name and not through
// K. They need the same processor check.
class SignerKernelEdges : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!signer_test::cpuHasBmi2())
            GTEST_SKIP() << "the processor has no BMI2";
    }
};

TEST_F(SignerKernelEdges, CarryAndBorrowOutOfTheTopLimb)
{
    // 2^256 - 1 plus 1 leaves zero limbs and a carry, and 0 - 1 leaves all ones and a borrow; both
    // are reported as a full mask. The small case, 5 + 1 and back, has to return 0 both times.
    Limbs a(4, ~uint64_t(0)), one{1, 0, 0, 0};
    EXPECT_EQ(add_256(a.data(), one.data()), ~uint64_t(0));
    EXPECT_EQ(a, Limbs(4, 0));
    Limbs z(4, 0);
    EXPECT_EQ(sub_256(z.data(), one.data()), ~uint64_t(0));
    EXPECT_EQ(z, Limbs(4, ~uint64_t(0)));
    Limbs small{5, 0, 0, 0};
    EXPECT_EQ(add_256(small.data(), one.data()), 0u);
    EXPECT_EQ(sub_256(small.data(), one.data()), 0u);
}

TEST_F(SignerKernelEdges, AllOnesProducts)
{
    Limbs a(8, ~uint64_t(0)), r(16);
    mul_512(r.data(), a.data(), a.data());
    // 2^1024 - 2^513 + 1
    Limbs want(16, 0);
    // The value is 2^512 * (2^512 - 2) + 1: limb 0 is 1, limbs 1 to 7 are 0, limb 8 is 2^64 - 2
    // and the limbs above it are all ones.
    want[0] = 1;
    want[8] = 0xfffffffffffffffeull;
    for (int i = 9; i < 16; ++i)
        want[i] = ~uint64_t(0);
    EXPECT_EQ(r, want);

    Limbs b(4, ~uint64_t(0)), s(5);
    muls_256(s.data(), b.data(), ~uint64_t(0));
    // 2^320 - 2^256 - 2^64 + 1
    EXPECT_EQ(s, (Limbs{1, ~uint64_t(0), ~uint64_t(0), ~uint64_t(0), 0xfffffffffffffffeull}));
}

// Cases of long division that random operands reach rarely, checked by GMP.
TEST_F(SignerKernelEdges, LongDivisionRareSteps)
{
    struct Case {
        const char *what, *x, *d;
    };
    // In the first case, with B = 2^64, the two top words of x divided by the top word of d
    // estimate the digit as B - 1 with nothing left over, and the second word of d is 0, so the
    // two-word test accepts it. The lowest 1 in d makes the product B - 1 too large, so d has to
    // be added back and the quotient is B - 2.
    const Case cases[] = {
        // Knuth's add-back: the estimate passes the two-word test and is
        // still one too large.
        {"add back", "7fffffffffffffff800000000000000000000000000000000000000000000000",
         "800000000000000000000000000000000000000000000001"},
        {"add back, higher up",
         "7fffffffffffffff8000000000000000000000000000000000000000000000000000000000000000",
         "8000000000000000000000000000000000000000000000010000000000000000"},
        // A quotient digit estimated as 2^64 - 1 (top words equal).
        {"digit 2^64-1", "800000000000000000000000000000000000000000000000", "80000000000000000000000000000001"},
        // Divisors whose top word needs a normalisation shift.
        {"shift 1", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", "7fffffffffffffffffffffffffffffff"},
        {"shift 63", "123456789abcdef0fedcba98765432100f1e2d3c4b5a69788796a5b4c3d2e1f0", "10000000000000003"},
        {"one-word divisor", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", "3"},
        {"x = d", "fedcba9876543210fedcba9876543210", "fedcba9876543210fedcba9876543210"},
    };
    for (const Case &c : cases) {
        Gmp gx(c.x), gd(c.d), q, r;
        mpz_tdiv_qr(q.get(), r.get(), gx.get(), gd.get());
        // Eight limbs are more than any of these numbers needs, so the 512-bit kernel also has to
        // deal with leading zero limbs in both operands.
        Limbs x = gx.limbs(8), d = gd.limbs(8), rem(8);
        div_512(x.data(), d.data(), rem.data());
        EXPECT_EQ(x, q.limbs(8)) << c.what;
        EXPECT_EQ(rem, r.limbs(8)) << c.what;
        // The same numbers at the top of a 1024-bit operand.
        Gmp gx2, gd2, q2, r2;
        // 640 bits are ten whole limbs, so the words of d stay the same and just move up. x moves
        // 60 bits further, which gives a quotient with different digits. The longest x has 256
        // bits and ends at bit 956, still inside 1024.
        mpz_mul_2exp(gx2.get(), gx.get(), 700);
        mpz_mul_2exp(gd2.get(), gd.get(), 640);
        mpz_tdiv_qr(q2.get(), r2.get(), gx2.get(), gd2.get());
        Limbs x2 = gx2.limbs(16), d2 = gd2.limbs(16), rem2(16);
        div_1024(x2.data(), d2.data(), rem2.data());
        EXPECT_EQ(x2, q2.limbs(16)) << c.what;
        EXPECT_EQ(rem2, r2.limbs(16)) << c.what;
    }
}

TEST_F(SignerKernelEdges, DivisionOutsideTheContractStaysInBounds)
{
    // d = 0 and x < d are the callers' business; the kernel must still not fault.
    Limbs x{7, 0, 0, 0}, zero(4, 0), rem{9, 9, 9, 9};
    div_256(x.data(), zero.data(), rem.data());
    EXPECT_EQ(rem, (Limbs{9, 9, 9, 9}));
    // 3 divided by 2^128 has quotient 0 and remainder 3. This call does overwrite the 9s left in
    // rem.
    Limbs small{3, 0, 0, 0}, big{0, 0, 1, 0};
    div_256(small.data(), big.data(), rem.data());
    EXPECT_EQ(small, Limbs(4, 0));
    EXPECT_EQ(rem, (Limbs{3, 0, 0, 0}));
}

TEST_F(SignerKernelEdges, MontgomerySquareNearTwoToTheN)
{
    // p = 2^256 - 617, a = b = p - 1: the accumulator passes 256 bits.
    Limbs p{0xfffffffffffffd97ull, ~uint64_t(0), ~uint64_t(0), ~uint64_t(0)};
    Limbs a = p;
    // p - 1 is -1 modulo p, so its square is 1 and the expected Montgomery product is simply
    // 2^-256 mod p.
    a[0] -= 1;
    Gmp gp(p.data(), 4), ga(a.data(), 4), rinv, want;
    mpz_setbit(rinv.get(), 256);
    mpz_invert(rinv.get(), rinv.get(), gp.get());
    mpz_mul(want.get(), ga.get(), ga.get());
    mpz_mul(want.get(), want.get(), rinv.get());
    mpz_mod(want.get(), want.get(), gp.get());
    const uint64_t k = negInverse64(p[0]);
    // b is a separate copy so that the first call has two distinct buffers; the second call then
    // repeats it with one buffer for everything.
    Limbs r = a, b = a;
    mont_mul_256(r.data(), b.data(), k, p.data());
    EXPECT_EQ(r, want.limbs(4));
    r = a;
    mont_mul_256(r.data(), r.data(), k, p.data()); // in place
    EXPECT_EQ(r, want.limbs(4));
}

TEST_F(SignerKernelEdges, InversionLoopModuloAPrime)
{
    Limbs m{0xfffffffffffffd97ull, ~uint64_t(0), ~uint64_t(0), ~uint64_t(0)}; // 2^256 - 617
    Limbs a{0x0123456789abcdefull, 0xfedcba9876543210ull, 42, 0x1000};
    // The starting values are those of the random test: u = a, v = m, x1 = 0, x2 = 1. a and m have
    // no common factor, so v must end at 1 and x1 at the inverse.
    Limbs u = a, v = m, x1(4, 0), x2{1, 0, 0, 0};
    inv_256(u.data(), v.data(), x1.data(), x2.data(), m.data());
    EXPECT_EQ(u, Limbs(4, 0));
    EXPECT_EQ(v, (Limbs{1, 0, 0, 0}));
    Gmp ga(a.data(), 4), gm(m.data(), 4), inv;
    mpz_invert(inv.get(), ga.get(), gm.get());
    EXPECT_EQ(x1, inv.limbs(4));
}

} // namespace

// The 512-bit product and square of processors with ADX, the field product of
// p = 2^512 - c built on it (against GMP and against the BMI2 form), and the
// field product of p = 2^256 - c.
TEST(SignerKernelsAdx, ProductsAgreeWithGmp)
{
    if (!hlc::processor_has_adx() || !signer_test::cpuHasBmi2())
        GTEST_SKIP() << "the processor has no ADX";
    // top and low fill just one end of the number. Together with all-ones and zero they make
    // either the longest carry runs or rows where most partial products are 0.
    const Limbs ones(8, ~uint64_t(0)), zero(8, 0), top{0, 0, 0, 0, 0, 0, 0, ~uint64_t(0)},
        low{~uint64_t(0), 0, 0, 0, 0, 0, 0, 0};
    std::vector<std::pair<Limbs, Limbs>> cases = {{ones, ones}, {ones, zero}, {zero, ones}, {top, ones},
                                                  {ones, low},  {top, top},   {low, low}};
    Operands ops(4242);
    for (int i = 0; i < kRandomCount; ++i) {
        Limbs a(8), b(8);
        ops.fill(a.data(), 8);
        ops.fill(b.data(), 8);
        cases.emplace_back(a, b);
    }
    for (const auto &[a, b] : cases) {
        Gmp ga(a.data(), 8), gb(b.data(), 8), prod;
        mpz_mul(prod.get(), ga.get(), gb.get());
        Limbs r(16, 0x5a5a5a5a5a5a5a5aull); // every limb must be written
        hlcp_mul_512_adx(r.data(), a.data(), b.data());
        ASSERT_EQ(r, prod.limbs(16)) << hexOf(a.data(), 8) << " * " << hexOf(b.data(), 8);
        Gmp square;
        mpz_mul(square.get(), ga.get(), ga.get());
        Limbs s(16, 0x5a5a5a5a5a5a5a5aull);
        hlcp_sqr_512_adx(s.data(), a.data());
        ASSERT_EQ(s, square.limbs(16)) << hexOf(a.data(), 8);
    }

    // p = 2^512 - 569: the field product with and without ADX, in place and
    // as a square, for random residues and those whose fold wraps or ends
    // at p or above.
    const uint64_t c = 569;
    // All ones minus c is 2^512 - 1 - 569, which is p - 1. The largest residue gives the largest
    // product to fold back.
    Limbs pm1(8, ~uint64_t(0));
    pm1[0] -= c; // p - 1
    Limbs pm2 = pm1, half(8, 0), halfM1(8, 0), halfP1(8, 0);
    pm2[0] -= 1;
    half[4] = 1; // 2^256: the square is 2^512, which reduces to c
    halfP1[4] = halfP1[0] = 1;
    for (int i = 0; i < 4; ++i)
        halfM1[i] = ~uint64_t(0);
    // (2^256 - 1)(2^256 + 1) = 2^512 - 1 lies between p and 2^512.
    std::vector<std::pair<Limbs, Limbs>> pairs = {
        {pm1, pm1}, {pm1, pm2}, {half, half}, {halfM1, halfP1}, {pm1, Limbs{1, 0, 0, 0, 0, 0, 0, 0}}};
    for (int i = 0; i < 200; ++i) {
        Limbs a(8), b(8);
        ops.fill(a.data(), 8);
        ops.fill(b.data(), 8);
        // Random words reach p only with all high words ~0: keep below p.
        a[7] &= ~uint64_t(1);
        // With its lowest bit cleared, the top limb is at most 2^64 - 2, so the number is below
        // 2^512 - 2^448 and therefore below p.
        b[7] &= ~uint64_t(1);
        pairs.emplace_back(a, b);
    }
    // The flag is shared by the whole process and picks the form of the 512-bit product. The loop
    // sets it both ways for every pair, so its first value is kept here.
    const uint8_t saved = hlc::flags::adx;
    for (const auto &[a, b] : pairs) {
        Limbs viaAdx = a, viaBmi2 = a, sqAdx = a, sqBmi2 = a;
        hlc::flags::adx = 1;
        // The first argument is both a factor and the destination. The next call passes the same
        // buffer as the second factor too, which makes it a square in place.
        hlc::math::hlcp_pseudo_mersenne_mul_512(viaAdx.data(), b.data(), c);
        hlc::math::hlcp_pseudo_mersenne_mul_512(sqAdx.data(), sqAdx.data(), c);
        hlc::flags::adx = 0;
        hlc::math::hlcp_pseudo_mersenne_mul_512(viaBmi2.data(), b.data(), c);
        hlc::math::hlcp_pseudo_mersenne_mul_512(sqBmi2.data(), sqBmi2.data(), c);
        ASSERT_EQ(viaAdx, viaBmi2) << hexOf(a.data(), 8) << " * " << hexOf(b.data(), 8);
        ASSERT_EQ(sqAdx, sqBmi2) << hexOf(a.data(), 8);
        Gmp ga(a.data(), 8), gb(b.data(), 8), gp(ones.data(), 8), want;
        // 2^512 - 1 less 568 is 2^512 - 569, the modulus p.
        mpz_sub_ui(gp.get(), gp.get(), c - 1);
        mpz_mul(want.get(), ga.get(), gb.get());
        mpz_mod(want.get(), want.get(), gp.get());
        ASSERT_EQ(viaAdx, want.limbs(8));
    }
    // The loop ends with the flag at 0, so without this line later tests in the same process would
    // run without the ADX form.
    hlc::flags::adx = saved;

    // p = 2^256 - 617: the fused product and fold, against GMP, also in place.
    const uint64_t c256 = 617;
    // The same edges at half the width. h * h is 2^256, which folds to 617, and (2^128 - 1)(2^128
    // + 1) = 2^256 - 1 folds to 616, since it lies between p and 2^256.
    Limbs q1(4, ~uint64_t(0)), q2, h(4, 0), hm1{~uint64_t(0), ~uint64_t(0), 0, 0}, hp1{1, 0, 1, 0};
    q1[0] -= c256; // p - 1
    q2 = q1;
    q2[0] -= 1;
    h[2] = 1; // 2^128
    std::vector<std::pair<Limbs, Limbs>> small = {{q1, q1}, {q1, q2}, {h, h}, {hm1, hp1}, {q1, Limbs{1, 0, 0, 0}}};
    for (int i = 0; i < kRandomCount; ++i) {
        Limbs a(4), b(4);
        ops.fill(a.data(), 4);
        ops.fill(b.data(), 4);
        a[3] &= ~uint64_t(1);
        b[3] &= ~uint64_t(1);
        small.emplace_back(a, b);
    }
    Limbs p256(4, ~uint64_t(0));
    p256[0] -= c256 - 1;
    const Gmp gp256(p256.data(), 4);
    for (const auto &[a, b] : small) {
        Gmp ga(a.data(), 4), gb(b.data(), 4), want;
        mpz_mul(want.get(), ga.get(), gb.get());
        mpz_mod(want.get(), want.get(), gp256.get());
        Limbs r(4, 0x5a5a5a5a5a5a5a5aull), inA = a, inB = b;
        hlcp_pseudo_mersenne_mul_256_adx(r.data(), a.data(), b.data(), c256);
        ASSERT_EQ(r, want.limbs(4)) << hexOf(a.data(), 4) << " * " << hexOf(b.data(), 4);
        // This kernel has a destination of its own, so it is also run with the result placed over
        // the first factor and then over the second. Storing a result limb before the last read of
        // that factor would change the outcome.
        hlcp_pseudo_mersenne_mul_256_adx(inA.data(), inA.data(), b.data(), c256);
        hlcp_pseudo_mersenne_mul_256_adx(inB.data(), a.data(), inB.data(), c256);
        ASSERT_EQ(inA, r);
        ASSERT_EQ(inB, r);
        // The squaring kernel: a^2 against GMP, apart and in place.
        Gmp square;
        mpz_mul(square.get(), ga.get(), ga.get());
        mpz_mod(square.get(), square.get(), gp256.get());
        Limbs sq(4, 0xa5a5a5a5a5a5a5a5ull), sqIn = a;
        hlcp_pseudo_mersenne_sqr_256_adx(sq.data(), a.data(), c256);
        ASSERT_EQ(sq, square.limbs(4)) << hexOf(a.data(), 4) << " ^ 2";
        hlcp_pseudo_mersenne_sqr_256_adx(sqIn.data(), sqIn.data(), c256);
        ASSERT_EQ(sqIn, sq);
    }
}

// The field operations that the 256-bit point kernels inline, through
// wrappers of the same target (inlining needs it).
enum class FieldOp { add, sub, mul, sqr, small, mulLoose, sqrLoose };

// One entry serves all operations, so some arguments are idle: b is not used by the squares and
// the small multiple, and k is used by the small multiple alone. The loose forms pass false to
// leave out the final subtraction, so their result may be p or more.
HLC_PM256_KERNEL void pm256Op(FieldOp op, uint64_t *r, const uint64_t *a, const uint64_t *b, uint64_t k, uint64_t c)
{
    using namespace hlc::kernel;
    switch (op) {
    case FieldOp::add: pm256::add(r, a, b, c); break;
    case FieldOp::sub: pm256::sub(r, a, b, c); break;
    case FieldOp::mul: pm256::mul(r, a, b, c); break;
    case FieldOp::sqr: pm256::sqr(r, a, c); break;
    case FieldOp::small: pm256::mul_small(r, a, k, c); break;
    case FieldOp::mulLoose: pm256::mul<false>(r, a, b, c); break;
    case FieldOp::sqrLoose: pm256::sqr<false>(r, a, c); break;
    }
}

// Sums, differences, products, squares, multiples by 2 .. 8 and (where
// 2^256 - c is prime) inverses modulo 2^256 - c against GMP, apart and in
// place: every pair of edge values (0,
// 1, 2, c - 1, c, c + 1, p - 1, p - 2, p - c, 2^255, runs of ones below p,
// whose sums and differences land on p, just above it and on 2^256 - 1)
// and shaped random ones below p. Products, squares and the small multiple
// also take numbers from p up to 2^256 - 1.
TEST(SignerKernelsAdx, PseudoMersenne256FieldAgreesWithGmp)
{
    if (!hlc::processor_has_adx() || !signer_test::cpuHasBmi2())
        GTEST_SKIP() << "the processor has no ADX";
    int primes = 0;
    // The same checks run for three moduli, with c from 189 up to just below 2^32. A larger c
    // makes the part folded back into the low limbs larger as well.
    for (uint64_t c : {uint64_t(617), uint64_t(189), uint64_t(0xfffffffdu)}) {
        SCOPED_TRACE(c);
        Limbs p(4, ~uint64_t(0));
        p[0] -= c - 1;
        const Gmp gp(p.data(), 4);
        // mpz_probab_prime_p gives 0 for a composite number, so a nonzero answer after 30 rounds
        // counts as prime.
        const bool prime = mpz_probab_prime_p(gp.get(), 30) != 0;
        primes += prime;
        auto below = [&](uint64_t k) {
            Limbs v = p;
            v[0] -= k; // every k here is below p[0]
            return v;
        };
        // Sums of these values reach the borders of the final subtraction: (p - 1) + 1 = p must
        // give 0, (p - 1) + 2 gives 1, and (p - 1) + c = 2^256 - 1 gives c - 1 without a carry out
        // of the top limb.
        std::vector<Limbs> values = {Limbs{0, 0, 0, 0},
                                     Limbs{1, 0, 0, 0},
                                     Limbs{2, 0, 0, 0},
                                     Limbs{c - 1, 0, 0, 0},
                                     Limbs{c, 0, 0, 0},
                                     Limbs{c + 1, 0, 0, 0},
                                     below(1),
                                     below(2),
                                     below(c),
                                     Limbs{0, 0, 0, uint64_t(1) << 63},
                                     Limbs{~uint64_t(0), ~uint64_t(0), ~uint64_t(0), 0},
                                     Limbs{0, ~uint64_t(0), ~uint64_t(0), ~uint64_t(0)}};
        // Taken before the random values are appended, so that the indexes below this count are
        // the edge values.
        const size_t edges = values.size();
        Operands ops(c);
        for (int i = 0; i < 200; ++i) {
            Limbs v(4);
            ops.fill(v.data(), 4);
            const Gmp g(v.data(), 4);
            Gmp red;
            // Sums and differences are tested on operands below p, so the shaped values are
            // reduced before they join the list.
            mpz_mod(red.get(), g.get(), gp.get());
            values.push_back(red.limbs(4));
        }
        // Runs one operation apart, over its first operand and, where there are two, over its
        // second, and compares all results with want. It returns an AssertionResult because a
        // fatal assertion inside the lambda could not end the test; ASSERT_TRUE at the call does
        // that and prints the message.
        auto check = [&](FieldOp op, const Limbs &a, const Limbs &b, uint64_t k, const Gmp &want,
                         const char *what) -> ::testing::AssertionResult {
            Limbs r(4, 0x5a5a5a5a5a5a5a5aull), inA = a, inB = b;
            pm256Op(op, r.data(), a.data(), b.data(), k, c);
            pm256Op(op, inA.data(), inA.data(), b.data(), k, c);
            // The other operations do not read b, so there is no second operand to overwrite and
            // inB just takes the result already computed.
            if (op == FieldOp::add || op == FieldOp::sub || op == FieldOp::mul)
                pm256Op(op, inB.data(), a.data(), inB.data(), k, c);
            else
                inB = r;
            const Limbs expect = want.limbs(4);
            if (r == expect && inA == expect && inB == expect)
                return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << what << " of " << hexOf(a.data(), 4) << ", " << hexOf(b.data(), 4)
                                                 << ", " << k << ": " << hexOf(r.data(), 4) << " (in place "
                                                 << hexOf(inA.data(), 4) << ", " << hexOf(inB.data(), 4)
                                                 << "), expected " << want.hex();
        };
        for (size_t i = 0; i < values.size(); ++i) {
            // Edge values against every value; random ones against a few.
            const size_t partners = i < edges ? values.size() : edges + 8;
            // values starts with the 12 edges, so a random value meets these and the first 8
            // random ones, 20 partners, while an edge value meets all 212.
            for (size_t j = 0; j < partners; ++j) {
                const Limbs &a = values[i], &b = values[j];
                const Gmp ga(a.data(), 4), gb(b.data(), 4);
                Gmp want;
                mpz_add(want.get(), ga.get(), gb.get());
                mpz_mod(want.get(), want.get(), gp.get());
                ASSERT_TRUE(check(FieldOp::add, a, b, 0, want, "sum"));
                mpz_sub(want.get(), ga.get(), gb.get());
                // Differences below 0 come back from mpz_mod as p plus the difference, so 0 - 1 is
                // expected as p - 1.
                mpz_mod(want.get(), want.get(), gp.get());
                ASSERT_TRUE(check(FieldOp::sub, a, b, 0, want, "difference"));
                mpz_mul(want.get(), ga.get(), gb.get());
                mpz_mod(want.get(), want.get(), gp.get());
                ASSERT_TRUE(check(FieldOp::mul, a, b, 0, want, "product"));
            }
            const Gmp ga(values[i].data(), 4);
            Gmp want;
            mpz_mul(want.get(), ga.get(), ga.get());
            mpz_mod(want.get(), want.get(), gp.get());
            ASSERT_TRUE(check(FieldOp::sqr, values[i], values[i], 0, want, "square"));
            // Fermat's inverse is a^(p-2), which equals 1 / a for a prime modulus but not in
            // general for a composite one, so such a modulus skips this part.
            if (prime) {
                // 1 / a by the Fermat kernel, 0 for 0; apart and in place.
                if (mpz_invert(want.get(), ga.get(), gp.get()) == 0)
                    mpz_set_ui(want.get(), 0);
                Limbs r(4, 0x5a5a5a5a5a5a5a5aull), in = values[i];
                hlcp_pm256_inv_adx(r.data(), values[i].data(), c);
                hlcp_pm256_inv_adx(in.data(), in.data(), c);
                ASSERT_EQ(r, want.limbs(4)) << "1 / " << hexOf(values[i].data(), 4);
                ASSERT_EQ(in, r);
            }
        }
        // The reduced values are followed by p, p + 1 and 2^256 - 1, which lie at or above the
        // modulus. They go last because the loop below picks them out by their distance from the
        // end.
        std::vector<Limbs> wide = values;
        wide.push_back(p);
        Limbs p1 = p;
        p1[0] += 1;
        wide.push_back(p1);
        wide.push_back(Limbs(4, ~uint64_t(0)));
        // Products and squares take any number below 2^256; without the
        // final subtraction they give one congruent to the result.
        for (size_t i = 0; i < wide.size(); ++i)
            for (size_t j = 0; j < wide.size(); j += (i < edges || i + 3 >= wide.size()) ? 1 : 9) {
                // Edge values and the three unreduced ones at the end meet every partner; a random
                // value meets every ninth, which keeps the number of products down.
                const Limbs &a = wide[i], &b = wide[j];
                const Gmp ga(a.data(), 4), gb(b.data(), 4);
                Gmp want;
                mpz_mul(want.get(), ga.get(), gb.get());
                mpz_mod(want.get(), want.get(), gp.get());
                ASSERT_TRUE(check(FieldOp::mul, a, b, 0, want, "product"));
                Limbs loose(4);
                pm256Op(FieldOp::mulLoose, loose.data(), a.data(), b.data(), 0, c);
                Gmp gl(loose.data(), 4);
                // The loose result is correct modulo p but may lie above it, so GMP reduces it
                // before the comparison.
                mpz_mod(gl.get(), gl.get(), gp.get());
                ASSERT_EQ(gl.limbs(4), want.limbs(4)) << "loose product of " << hexOf(a.data(), 4) << ", "
                                                      << hexOf(b.data(), 4);
                // On the diagonal want already holds a^2, so both squares are checked against it.
                // Random values get here when their index is a multiple of nine, because of the
                // step of the inner loop.
                if (i == j) {
                    ASSERT_TRUE(check(FieldOp::sqr, a, a, 0, want, "square"));
                    pm256Op(FieldOp::sqrLoose, loose.data(), a.data(), a.data(), 0, c);
                    Gmp gs(loose.data(), 4);
                    mpz_mod(gs.get(), gs.get(), gp.get());
                    ASSERT_EQ(gs.limbs(4), want.limbs(4)) << "loose square of " << hexOf(a.data(), 4);
                }
            }
        for (const Limbs &a : wide)
            for (uint64_t k = 2; k <= 8; ++k) {
                const Gmp ga(a.data(), 4);
                Gmp want;
                // For a = 2^256 - 1, which is p + c - 1, eight times a reduces to 8(c - 1): 4928
                // for c = 617.
                mpz_mul_ui(want.get(), ga.get(), k);
                mpz_mod(want.get(), want.get(), gp.get());
                ASSERT_TRUE(check(FieldOp::small, a, a, k, want, "small multiple"));
            }
    }
    // The inversion is skipped for a composite modulus without any failure, so this count keeps a
    // change of the constants from quietly removing that check.
    EXPECT_GE(primes, 2) << "the inversion needs prime moduli among the cases";
}

#undef HLC_TEST_KERNELS

} // namespace signer_kernels_itest
