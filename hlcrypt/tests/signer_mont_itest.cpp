// Modular inversion and Montgomery arithmetic of the signer against GMP,
// with the processor kernels switched on (where the processor has BMI2) and off.
#include <gtest/gtest.h>

#include "signer/mont.h"
#include "signer_gmp.h"

namespace signer_mont_itest {

namespace {

using hlc::math::create_mont_inverse;
using hlc::math::Int;
using hlc::math::MontContext;
using hlc::math::MontInt;
using signer_test::AsmSwitch;
using signer_test::Gmp;
using signer_test::kRandomCount;
using signer_test::Operands;
using signer_test::switchPositions;

// Int and GMP values are exchanged as arrays of limb_count limbs. The callers in this file pass
// values that fit N bits: constants, residues and inverses.
template <unsigned N> Int<N> fromGmp(const Gmp &g)
{
    Int<N> r;
    g.get(r.limbs, Int<N>::limb_count);
    return r;
}
template <unsigned N> Gmp toGmp(const Int<N> &a) { return Gmp(a.limbs, Int<N>::limb_count); }
template <unsigned N> Int<N> fromHex(const char *hex) { return fromGmp<N>(Gmp(hex)); }
template <unsigned N> std::string hex(const Int<N> &a) { return toGmp(a).hex(); }
// All limbs are filled, so the result can be anything below 2^N, zero and values above the modulus
// included. Callers reduce it, replace it or leave it unreduced on purpose.
template <unsigned N> Int<N> randomInt(Operands &ops)
{
    Int<N> r;
    ops.fill(r.limbs, Int<N>::limb_count);
    return r;
}

// The field primes the signer works with (RFC 4357, RFC 7836).
const char *const kP256[] = {
    "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffd97", // 2^256 - 617
    "8000000000000000000000000000000000000000000000000000000000000431", // 2^255 + 0x431
    "9b9f605f5a858107ab1ec85e6b41c8aacf846e86789051d37998f7b9022d759b", // CryptoPro C
};
// Two adjacent literals join into one 128-digit number; the comma after the second one ends the
// entry. A comma lost or added would change the primes without a compile error.
const char *const kP512[] = {
    "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
    "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffdc7", // 2^512 - 569
    "8000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000006f", // 2^511 + 111
};

// The value inverse() must give: GMP's inverse, or 0 where there is none.
template <unsigned N> Int<N> expectedInverse(const Int<N> &a, const Int<N> &m)
{
    // Decided before the modulus is looked at, so 1 mod 0 and 1 mod 1 both give 1, as the table of
    // special cases demands.
    if (a == Int<N>(1))
        return Int<N>(1);
    Gmp r;
    // The test of m comes first because GMP must not be given a zero modulus. mpz_invert returns 0
    // when no inverse exists, and r then holds nothing usable.
    if (m <= Int<N>(1) || mpz_invert(r.get(), toGmp(a).get(), toGmp(m).get()) == 0)
        return Int<N>();
    return fromGmp<N>(r);
}

// Typed tests are parameterised by types only, so the width travels as a constant inside one.
template <unsigned N> struct Width {
    static constexpr unsigned bits = N;
};
template <typename T> class SignerInverse : public ::testing::Test {};
using Widths = ::testing::Types<Width<256>, Width<512>>;
TYPED_TEST_SUITE(SignerInverse, Widths);

TYPED_TEST(SignerInverse, SpecialCases)
{
    constexpr unsigned N = TypeParam::bits;
    using I = Int<N>;
    const I prime = fromHex<N>(N == 256 ? kP256[0] : kP512[0]);
    // p + 5 still fits N bits: for 2^256 - 617 it is 2^256 - 612, for 2^512 - 569 it is 2^512 -
    // 564. The sum does not wrap, and the operand really is above the modulus.
    I fivePlus = prime;
    fivePlus += I(5);
    struct Case {
        const char *what;
        I a, m, want;
    };
    // Zero stands for "no inverse". The 2^64 row has an even modulus but an odd a: 3 *
    // 0xaaaaaaaaaaaaaaab = 2^65 + 1, which is 1 mod 2^64.
    const Case cases[] = {
        {"1 mod 0", I(1), I(0), I(1)},
        {"1 mod 1", I(1), I(1), I(1)},
        {"0 mod odd", I(0), I(9), I(0)},
        {"5 mod 1", I(5), I(1), I(0)},
        {"5 mod 0", I(5), I(0), I(0)},
        {"m mod m", I(9), I(9), I(0)},
        {"both even", I(6), I(10), I(0)},
        {"gcd 3", I(3), I(9), I(0)},
        {"3 mod 2^64", I(3), fromHex<N>("10000000000000000"), fromHex<N>("aaaaaaaaaaaaaaab")},
        {"unreduced", fivePlus, prime, expectedInverse<N>(I(5), prime)},
    };
    for (bool on : switchPositions()) {
        AsmSwitch sw(on);
        for (const Case &c : cases) {
            EXPECT_EQ(c.a.inverse(c.m), c.want) << on << " " << c.what;
            EXPECT_EQ(c.a.inverse_generic(c.m), c.want) << on << " " << c.what;
            // The kernel is called by name only in the pass with the switch on; inverse() itself
            // runs in both passes.
            if (on) {
                EXPECT_EQ(c.a.inverse_asm(c.m), c.want) << c.what;
            }
        }
    }
}

TYPED_TEST(SignerInverse, FieldPrimes)
{
    constexpr unsigned N = TypeParam::bits;
    const Int<N> m = fromHex<N>(N == 256 ? kP256[0] : kP512[0]);
    const Gmp gm = toGmp(m);
    Operands ops(60 + N);
    const bool kernels = signer_test::cpuHasBmi2();
    // One pass is enough here, because both implementations are called by name and do not depend
    // on which one inverse() would pick.
    AsmSwitch sw(kernels);
    for (int i = 0; i < kRandomCount / 10; ++i) {
        Int<N> a = randomInt<N>(ops);
        // The modulus is prime, so every a from 1 to m - 1 has an inverse. The substitute i + 2 is
        // small, non-zero and never the shortcut value 1.
        if (a >= m || a.is_zero())
            a = Int<N>(i + 2);
        Int<N> x = a.inverse_generic(m);
        Gmp check;
        // Multiplying back checks the inverse by its definition, a x = 1 mod m, without relying on
        // GMP's own inversion. The kernel's result then only has to equal x.
        mpz_mul(check.get(), toGmp(a).get(), toGmp(x).get());
        mpz_mod(check.get(), check.get(), gm.get());
        ASSERT_EQ(mpz_cmp_ui(check.get(), 1), 0) << hex(a);
        if (kernels) {
            ASSERT_EQ(a.inverse_asm(m), x) << hex(a);
        }
    }
}

TYPED_TEST(SignerInverse, RandomOperandsAgreeWithGmp)
{
    constexpr unsigned N = TypeParam::bits;
    for (bool on : switchPositions()) {
        AsmSwitch sw(on);
        Operands ops(70 + N + on);
        for (int i = 0; i < kRandomCount; ++i) {
            Int<N> a = randomInt<N>(ops), m = randomInt<N>(ops);
            // Half of the rounds get an odd modulus and a quarter an odd a with an even m. The
            // last quarter stays as drawn, so it can have both even, where the expected value is
            // 0. Nothing reduces a, which may exceed m.
            switch (i % 4) {
            case 0: // odd modulus (normal mode)
            case 1:
                m.limbs[0] |= 1;
                break;
            case 2: // odd a, even m (swapped mode)
                a.limbs[0] |= 1;
                m.limbs[0] &= ~uint64_t(1);
                break;
            default: // anything
                break;
            }
            ASSERT_EQ(a.inverse(m), expectedInverse<N>(a, m)) << on << " " << hex(a) << " mod " << hex(m);
        }
    }
}

// -p^-1 mod 2^64 by GMP.
template <unsigned N> uint64_t gmpMontInverse(const Int<N> &p)
{
    // With 2^64 as modulus only the lowest limb of p matters. p must be odd for the inverse to
    // exist; the inverse is then between 1 and 2^64 - 1, so its negation 2^64 - r also fits the
    // single limb read into v. For p = 1 the inverse is 1 and the result 2^64 - 1.
    Gmp two64, r;
    mpz_setbit(two64.get(), 64);
    mpz_invert(r.get(), toGmp(p).get(), two64.get());
    mpz_sub(r.get(), two64.get(), r.get());
    uint64_t v;
    r.get(&v, 1);
    return v;
}

// The constant is computed under whatever switch position holds at the call: inside the loop in
// ConversionsAndUnity, before it in ProductsAgreeWithGmp and Division.
template <unsigned N> MontContext<N> contextFor(const Int<N> &p)
{
    MontContext<N> ctx;
    ctx.p = p;
    ctx.mont_inverse = create_mont_inverse<N>(p);
    return ctx;
}

TEST(SignerMont, MontInverseOfTheFieldPrimes)
{
    for (bool on : switchPositions()) {
        AsmSwitch sw(on);
        for (const char *h : kP256) {
            Int<256> p = fromHex<256>(h);
            uint64_t v = create_mont_inverse<256>(p);
            // Unsigned multiplication wraps, which is the reduction mod 2^64. For an odd p this
            // congruence has exactly one solution, so it alone pins down v.
            EXPECT_EQ(p.limbs[0] * v, ~uint64_t(0)) << on << " " << h; // p v = -1 mod 2^64
            EXPECT_EQ(v, gmpMontInverse(p));
        }
        for (const char *h : kP512) {
            Int<512> p = fromHex<512>(h);
            uint64_t v = create_mont_inverse<512>(p);
            EXPECT_EQ(p.limbs[0] * v, ~uint64_t(0)) << on << " " << h;
        }
        EXPECT_EQ(create_mont_inverse<256>(Int<256>(1)), ~uint64_t(0)) << on;
        // An even number has no inverse mod 2^64, and 0 reports that.
        EXPECT_EQ(create_mont_inverse<256>(Int<256>(10)), 0u) << on; // even: no value
    }
}

template <typename T> class SignerMontField : public ::testing::Test {};
TYPED_TEST_SUITE(SignerMontField, Widths);

TYPED_TEST(SignerMontField, ConversionsAndUnity)
{
    constexpr unsigned N = TypeParam::bits;
    for (bool on : switchPositions()) {
        AsmSwitch sw(on);
        // The two arrays differ in length and so in type; copying either into a vector gives both
        // branches one type.
        for (const char *h : (N == 256 ? std::vector<const char *>(std::begin(kP256), std::end(kP256))
                                       : std::vector<const char *>(std::begin(kP512), std::end(kP512)))) {
            const MontContext<N> ctx = contextFor<N>(fromHex<N>(h));
            const Gmp gp = toGmp(ctx.p);
            // R = 2^N, and R mod p is 1 in Montgomery form. For p = 2^256 - 617 that is 617.
            Gmp R;
            mpz_setbit(R.get(), N);
            mpz_mod(R.get(), R.get(), gp.get());

            MontInt<N> one(Int<N>(), ctx);
            one = 1;
            EXPECT_EQ(one.value, fromGmp<N>(R)) << on << " R mod p";
            EXPECT_EQ(static_cast<Int<N>>(one), Int<N>(1)) << on;
            // Starts from 7, so that the zero seen below can only come from the assignment.
            MontInt<N> zero(Int<N>(7), ctx);
            zero = 0;
            EXPECT_TRUE(zero.value.is_zero()) << on;

            Operands ops(80 + N + on);
            for (int i = 0; i < 2000; ++i) {
                // For the primes just above 2^(N-1) about half of the full-width values are at
                // least p, so the conversion has to reduce.
                Int<N> a = randomInt<N>(ops); // reduced or not
                MontInt<N> x(a, ctx);
                Gmp want;
                mpz_mod(want.get(), toGmp(a).get(), gp.get());
                ASSERT_EQ(static_cast<Int<N>>(x), fromGmp<N>(want)) << on << " " << hex(a);
                ASSERT_LT(x.value, ctx.p);
                MontInt<N> y = x;
                // (x R)(1 R) R^-1 = x R, so the stored representative must come back unchanged,
                // not merely a congruent one.
                y *= one;
                ASSERT_EQ(y.value, x.value) << on;
                MontInt<N> z(Int<N>(), ctx);
                // Assignment from a plain integer must convert exactly as the constructor does.
                z = a;
                ASSERT_EQ(z.value, x.value) << on;
            }
        }
    }
}

TYPED_TEST(SignerMontField, ProductsAgreeWithGmp)
{
    constexpr unsigned N = TypeParam::bits;
    const MontContext<N> ctx = contextFor<N>(fromHex<N>(N == 256 ? kP256[0] : kP512[0]));
    const Gmp gp = toGmp(ctx.p);
    for (bool on : switchPositions()) {
        AsmSwitch sw(on);
        Operands ops(90 + N + on);
        for (int i = 0; i < kRandomCount; ++i) {
            // Random reduced representatives, set directly.
            Gmp ga = toGmp(randomInt<N>(ops)), gb = toGmp(randomInt<N>(ops)), Rinv, want;
            mpz_mod(ga.get(), ga.get(), gp.get());
            mpz_mod(gb.get(), gb.get(), gp.get());
            MontInt<N> a(Int<N>(), ctx), b(Int<N>(), ctx);
            // Writing value directly bypasses the conversion, so a failure here points to the
            // multiplication.
            a.value = fromGmp<N>(ga);
            b.value = fromGmp<N>(gb);
            mpz_setbit(Rinv.get(), N);
            // Rinv holds 2^N until this call inverts it in place. A Montgomery product of
            // representatives is a b R^-1 mod p, which is what want becomes.
            mpz_invert(Rinv.get(), Rinv.get(), gp.get());
            mpz_mul(want.get(), ga.get(), gb.get());
            mpz_mul(want.get(), want.get(), Rinv.get());
            mpz_mod(want.get(), want.get(), gp.get());

            MontInt<N> g = a, k = a;
            g.mul_generic(b);
            k *= b;
            ASSERT_EQ(g.value, fromGmp<N>(want)) << on << " " << ga.hex() << " * " << gb.hex();
            ASSERT_EQ(k.value, g.value) << on;
            // Squaring in place makes the operand and the destination one object. A multiplication
            // that wrote its result before it had read all limbs would differ from t, whose
            // operand is a separate object.
            if (i % 8 == 0) {
                MontInt<N> s = a, t = a;
                s *= s; // in place
                t *= a;
                ASSERT_EQ(s.value, t.value) << on;
                MontInt<N> sg = a;
                sg.mul_generic(sg);
                ASSERT_EQ(sg.value, t.value) << on;
            }
        }
    }
}

TYPED_TEST(SignerMontField, Division)
{
    constexpr unsigned N = TypeParam::bits;
    // Uses the second prime of each list, just above a power of two, where the product test uses
    // one just below.
    const MontContext<N> ctx = contextFor<N>(fromHex<N>(N == 256 ? kP256[1] : kP512[1]));
    for (bool on : switchPositions()) {
        AsmSwitch sw(on);
        Operands ops(100 + N + on);
        for (int i = 0; i < 500; ++i) {
            MontInt<N> a(randomInt<N>(ops), ctx), b(randomInt<N>(ops), ctx);
            // With b = 0 the round trip (a / b) b would end at 0 instead of a.
            if (b.value.is_zero())
                continue;
            MontInt<N> q = a;
            q /= b;
            q *= b;
            // Comparing stored values is enough, since each residue has a single representative
            // below p.
            ASSERT_EQ(q.value, a.value) << on;
        }
        // The dividend is non-zero, so the zero result comes from the division: zero has no
        // inverse, and inverse() answers 0 for it.
        MontInt<N> a(Int<N>(12345), ctx), zero(Int<N>(), ctx);
        a /= zero;
        EXPECT_TRUE(a.value.is_zero()) << on;
    }
}

} // namespace

} // namespace signer_mont_itest
