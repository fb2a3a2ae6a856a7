// Fixed-width integers of the signer against GMP, with the processor kernels
// switched on (where the processor has BMI2) and off.
#include <gtest/gtest.h>

#include <vector>

#include "signer/int.h"
#include "signer_gmp.h"

namespace signer_int_itest {

namespace {

using hlc::math::Int;
using signer_test::AsmSwitch;
using signer_test::Gmp;
using signer_test::kRandomCount;
using signer_test::Operands;
using signer_test::switchPositions;
using Limbs = std::vector<uint64_t>;

// Gmp::get keeps the value mod 2^N, so the GMP results wrap as the fixed-width type should: a sum
// of 2^N + 5 becomes 5, and a difference of -1 becomes all ones. That lets the tests compare sums,
// differences and left shifts without handling overflow themselves.
template <unsigned N> Int<N> fromGmp(const Gmp &g)
{
    Int<N> r;
    g.get(r.limbs, Int<N>::limb_count);
    return r;
}
template <unsigned N> Gmp toGmp(const Int<N> &a) { return Gmp(a.limbs, Int<N>::limb_count); }
template <unsigned N> Int<N> fromHex(const char *hex) { return fromGmp<N>(Gmp(hex)); }
// The shaped operands come from Operands::fill, so zero, one, single bits and runs of ones turn up
// often. Callers have to cope with a zero wherever they divide or reduce by the value.
template <unsigned N> Int<N> randomInt(Operands &ops)
{
    Int<N> r;
    ops.fill(r.limbs, Int<N>::limb_count);
    return r;
}
template <unsigned N> Int<N> allOnes()
{
    Int<N> r;
    for (auto &l : r.limbs)
        l = ~uint64_t(0);
    return r;
}
template <unsigned N> std::string hex(const Int<N> &a) { return toGmp(a).hex(); }

// Typed tests take types and not numbers, so the bit width travels as a type and each test reads
// it back from TypeParam::bits.
template <unsigned N> struct Width {
    static constexpr unsigned bits = N;
};

template <typename T> class SignerInt : public ::testing::Test {};
using AllWidths = ::testing::Types<Width<256>, Width<512>, Width<1024>>;
TYPED_TEST_SUITE(SignerInt, AllWidths);

TYPED_TEST(SignerInt, AdditionSubtractionAndShiftsAgreeWithGmp)
{
    constexpr unsigned N = TypeParam::bits;
    for (bool on : switchPositions()) {
        AsmSwitch sw(on);
        // The seed mixes a number per test, the width and the switch position, so a failure
        // repeats on the next run and the two switch positions see different operands: 266 and 267
        // for 256 bits.
        Operands ops(10 + N + on);
        for (int i = 0; i < kRandomCount; ++i) {
            Int<N> a = randomInt<N>(ops), b = randomInt<N>(ops);
            Gmp ga = toGmp(a), gb = toGmp(b), sum, diff, left, right;
            mpz_add(sum.get(), ga.get(), gb.get());
            mpz_sub(diff.get(), ga.get(), gb.get());
            // Counts run from 0 to N + 69, so some shifts reach or pass the width; there both
            // directions have to give 0.
            uint64_t k = ops.below(N + 70);
            mpz_mul_2exp(left.get(), ga.get(), k);
            mpz_fdiv_q_2exp(right.get(), ga.get(), k);

            // The operators change their left side, so each check starts again from a copy of a,
            // and a itself stays intact for the failure message.
            Int<N> r = a;
            r += b;
            ASSERT_EQ(r, fromGmp<N>(sum)) << on << " " << hex(a) << " + " << hex(b);
            r = a;
            r -= b;
            ASSERT_EQ(r, fromGmp<N>(diff)) << on << " " << hex(a) << " - " << hex(b);
            r = a;
            r <<= k;
            ASSERT_EQ(r, fromGmp<N>(left)) << on << " " << hex(a) << " << " << k;
            r = a;
            r >>= k;
            ASSERT_EQ(r, fromGmp<N>(right)) << on << " " << hex(a) << " >> " << k;
            ASSERT_EQ(a < b, mpz_cmp(ga.get(), gb.get()) < 0);
        }
    }
}

TYPED_TEST(SignerInt, WrapAroundAndShiftEdges)
{
    constexpr unsigned N = TypeParam::bits;
    const Int<N> ones = allOnes<N>();
    for (bool on : switchPositions()) {
        AsmSwitch sw(on);
        Int<N> a = ones;
        // 2^N - 1 plus 1 is 2^N, whose carry out of the top limb is dropped, leaving 0. The
        // subtraction below borrows the other way, from 0 to all ones.
        a += Int<N>(1);
        EXPECT_EQ(a, Int<N>()) << on;
        Int<N> z;
        z -= Int<N>(1);
        EXPECT_EQ(z, ones) << on;

        struct Shift {
            uint64_t k;
            bool left;
        };
        // The counts sit on both sides of a limb boundary (63, 64, 65) and of the width (N - 1, N,
        // N + 1), with 3N far past it. All-ones input makes a bit that is lost or left behind
        // visible at any position.
        for (uint64_t k : {uint64_t(0), uint64_t(1), uint64_t(63), uint64_t(64), uint64_t(65), uint64_t(N - 1),
                           uint64_t(N), uint64_t(N + 1), uint64_t(3 * N)}) {
            Gmp g = toGmp(ones), left, right;
            mpz_mul_2exp(left.get(), g.get(), k);
            mpz_fdiv_q_2exp(right.get(), g.get(), k);
            Int<N> l = ones, r = ones;
            l <<= k;
            r >>= k;
            EXPECT_EQ(l, fromGmp<N>(left)) << on << " << " << k;
            EXPECT_EQ(r, fromGmp<N>(right)) << on << " >> " << k;
        }
        // Multiples of 64 move whole limbs.
        Int<N> one(0x0123456789abcdefull);
        // 128 is two limbs, so limb 0 lands in limb 2 unchanged and the two limbs below it are
        // filled with zeros.
        one <<= 128;
        EXPECT_EQ(one.limbs[2], 0x0123456789abcdefull) << on;
        EXPECT_EQ(one.limbs[0] | one.limbs[1], 0u) << on;
    }
}

// Products get their own suite because the result type is twice as wide as the operands: 512-bit
// factors already give an Int<1024>.
template <typename T> class SignerIntProduct : public ::testing::Test {};
using ProductWidths = ::testing::Types<Width<256>, Width<512>>;
TYPED_TEST_SUITE(SignerIntProduct, ProductWidths);

TYPED_TEST(SignerIntProduct, ProductAgreesWithGmp)
{
    constexpr unsigned N = TypeParam::bits;
    for (bool on : switchPositions()) {
        AsmSwitch sw(on);
        Operands ops(20 + N + on);
        for (int i = 0; i < kRandomCount; ++i) {
            Int<N> a = randomInt<N>(ops), b = randomInt<N>(ops);
            Gmp p;
            mpz_mul(p.get(), toGmp(a).get(), toGmp(b).get());
            // The comparison is made at 2N bits, which holds every product of two N-bit numbers,
            // so the upper half is checked and nothing wraps.
            ASSERT_EQ(a * b, fromGmp<2 * N>(p)) << on << " " << hex(a) << " * " << hex(b);
        }
    }
}

TEST(SignerIntProduct, AllOnes512)
{
    // (2^512 - 1)^2 = 2^1024 - 2^513 + 1, so the upper half is 2^512 - 2 and the lower half is 1.
    // The value is written out by hand and does not depend on GMP's multiplication.
    const Int<1024> want = fromHex<1024>(
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffe"
        "0000000000000000000000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000001");
    for (bool on : switchPositions()) {
        AsmSwitch sw(on);
        EXPECT_EQ(allOnes<512>() * allOnes<512>(), want) << on;
    }
}

template <typename T> class SignerIntDivision : public ::testing::Test {};
using DivisionWidths = ::testing::Types<Width<512>, Width<1024>>;
TYPED_TEST_SUITE(SignerIntDivision, DivisionWidths);

TYPED_TEST(SignerIntDivision, DivisionAgreesWithGmp)
{
    constexpr unsigned N = TypeParam::bits;
    for (bool on : switchPositions()) {
        AsmSwitch sw(on);
        Operands ops(30 + N + on);
        for (int i = 0; i < kRandomCount; ++i) {
            Int<N> x = randomInt<N>(ops), d = randomInt<N>(ops);
            // Every fourth pair is put in order so that x >= d and there is a real quotient. The
            // other pairs stay as drawn, which keeps x < d in the mix, with quotient 0 and
            // remainder x.
            if (i % 4 == 0 && x < d)
                std::swap(x, d);
            Gmp gx = toGmp(x), gd = toGmp(d), q, r;
            // GMP stops the program on a zero divisor, so this test has to come before
            // mpz_tdiv_qr.
            if (d.is_zero())
                continue; // covered by the case table
            mpz_tdiv_qr(q.get(), r.get(), gx.get(), gd.get());
            // div takes the dividend in the object and leaves the quotient there. The remainder
            // starts at 77 so that a path that forgets to write it is noticed.
            Int<N> quot = x, rem(77);
            quot.div(d, rem);
            ASSERT_EQ(quot, fromGmp<N>(q)) << on << " " << hex(x) << " / " << hex(d);
            ASSERT_EQ(rem, fromGmp<N>(r)) << on << " " << hex(x) << " % " << hex(d);
        }
    }
}

TYPED_TEST(SignerIntDivision, CasesInOrder)
{
    constexpr unsigned N = TypeParam::bits;
    const Int<N> ones = allOnes<N>(), x = fromHex<N>("123456789abcdef0123456789abcdef");
    Int<N> top;
    top.limbs[Int<N>::limb_count - 1] = uint64_t(1) << 63; // 2^(N-1)
    Int<N> third = ones;
    {
        Gmp g = toGmp(ones);
        // mpz_divexact_ui is correct only when the division leaves no remainder. 2^N - 1 is a
        // multiple of 3 for even N, and the quotient is the pattern 0x5555...
        mpz_divexact_ui(g.get(), g.get(), 3);
        third = fromGmp<N>(g);
    }
    // 2^N - 1 = 1 * 2^(N-1) + (2^(N-1) - 1), so this is the remainder expected for all-ones
    // divided by 2^(N-1).
    Int<N> topMinusOne = top;
    topMinusOne -= Int<N>(1);
    // remBefore is what rem holds before the call. The two rows with d = 0 expect that 55 to
    // survive beside a quotient of 0; the other rows expect it to be overwritten.
    struct Case {
        const char *what;
        Int<N> x, d, remBefore, q, rem;
    };
    const Case cases[] = {
        {"d = 0 leaves rem", x, Int<N>(), Int<N>(55), Int<N>(), Int<N>(55)},
        {"x = 0", Int<N>(), x, Int<N>(55), Int<N>(), Int<N>()},
        {"x = d", x, x, Int<N>(55), Int<N>(1), Int<N>()},
        {"x < d", x, ones, Int<N>(55), Int<N>(), x},
        {"d = 1", x, Int<N>(1), Int<N>(55), x, Int<N>()},
        {"0 / 0", Int<N>(), Int<N>(), Int<N>(55), Int<N>(), Int<N>(55)},
        {"all-ones by 2^(N-1)", ones, top, Int<N>(55), Int<N>(1), topMinusOne},
        {"all-ones by 3", ones, Int<N>(3), Int<N>(55), third, Int<N>()},
    };
    for (bool on : switchPositions()) {
        AsmSwitch sw(on);
        for (const Case &c : cases) {
            Int<N> q = c.x, rem = c.remBefore;
            q.div(c.d, rem);
            EXPECT_EQ(q, c.q) << on << " " << c.what;
            EXPECT_EQ(rem, c.rem) << on << " " << c.what;
        }
    }
}

TYPED_TEST(SignerIntDivision, NaiveDivisionAgreesWithGmp)
{
    constexpr unsigned N = TypeParam::bits;
    // The bitwise check of the plain routine runs with the kernels switched off, and with a tenth
    // of the usual rounds.
    AsmSwitch sw(false);
    Operands ops(40 + N);
    for (int i = 0; i < kRandomCount / 10; ++i) {
        Int<N> x = randomInt<N>(ops), d = randomInt<N>(ops);
        if (x < d)
            std::swap(x, d);
        // After the swap x >= d holds, and this leaves x > d > 1 for div_naive. It also keeps a
        // zero divisor away from GMP.
        if (d <= Int<N>(1) || x == d)
            continue;
        Gmp q, r;
        mpz_tdiv_qr(q.get(), r.get(), toGmp(x).get(), toGmp(d).get());
        Int<N> quot = x, rem;
        quot.div_naive(d, rem);
        ASSERT_EQ(quot, fromGmp<N>(q)) << hex(x) << " / " << hex(d);
        ASSERT_EQ(rem, fromGmp<N>(r)) << hex(x) << " % " << hex(d);
    }
}

TYPED_TEST(SignerIntProduct, ModularOperatorsAgreeWithGmp)
{
    constexpr unsigned N = TypeParam::bits;
    for (bool on : switchPositions()) {
        AsmSwitch sw(on);
        Operands ops(50 + N + on);
        for (int i = 0; i < kRandomCount; ++i) {
            Int<N> m = randomInt<N>(ops);
            // A modulus of 0 has no residues and modulo 1 every result is 0, so both are replaced
            // by 7.
            if (m <= Int<N>(1))
                m = Int<N>(7);
            Gmp gm = toGmp(m), ga, gt, want;
            Int<N> a = randomInt<N>(ops), t = randomInt<N>(ops);
            ga = toGmp(a);
            gt = toGmp(t);
            // *= takes any operands.
            mpz_mul(want.get(), gt.get(), ga.get());
            mpz_mod(want.get(), want.get(), gm.get());
            Int<N> r = t;
            // mod(m) ties the target to a modulus, and the operator applied to it writes the
            // result back into r. Here neither t nor a has been reduced first.
            r.mod(m) *= a;
            ASSERT_EQ(r, fromGmp<N>(want)) << on << " " << hex(t) << " * " << hex(a) << " mod " << hex(m);
            // += and -= take reduced operands.
            mpz_mod(ga.get(), ga.get(), gm.get());
            mpz_mod(gt.get(), gt.get(), gm.get());
            a = fromGmp<N>(ga);
            t = fromGmp<N>(gt);
            mpz_add(want.get(), gt.get(), ga.get());
            mpz_mod(want.get(), want.get(), gm.get());
            r = t;
            r.mod(m) += a;
            ASSERT_EQ(r, fromGmp<N>(want)) << on << " " << hex(t) << " + " << hex(a) << " mod " << hex(m);
            mpz_sub(want.get(), gt.get(), ga.get());
            // mpz_mod gives a result from 0 to m - 1 even for a negative difference, which matches
            // a subtraction that adds m back after a borrow.
            mpz_mod(want.get(), want.get(), gm.get());
            r = t;
            r.mod(m) -= a;
            ASSERT_EQ(r, fromGmp<N>(want)) << on << " " << hex(t) << " - " << hex(a) << " mod " << hex(m);
        }
    }
}

TEST(SignerIntModProxy, ModulusJustBelowTwoToTheN)
{
    const Int<256> m = fromHex<256>("fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffd97"); // 2^256 - 617
    Int<256> mMinus1 = m, mMinus2 = m, mMinus3 = m;
    mMinus1 -= Int<256>(1);
    mMinus2 -= Int<256>(2);
    mMinus3 -= Int<256>(3);
    for (bool on : switchPositions()) {
        AsmSwitch sw(on);
        Int<256> t = mMinus1;
        // (m - 1) + (m - 2) = 2m - 3, and taking m off once gives m - 3. The carry out of bit 256
        // has to count in that decision, or the wrapped sum would look smaller than m.
        t.mod(m) += mMinus2; // the plain sum would pass 2^256
        EXPECT_EQ(t, mMinus3) << on;

        // A smaller target wraps: target + m - a.
        Int<256> small(5), a = mMinus2;
        // 5 - (m - 2) borrows, and adding m gives 7.
        small.mod(m) -= a;
        EXPECT_EQ(small, Int<256>(7)) << on;

        // An unreduced target still multiplies to the reduced product.
        Int<256> big = allOnes<256>();
        // 2^256 - 1 is m + 616, so doubling it gives 1232 modulo m.
        big.mod(m) *= Int<256>(2);
        Gmp want;
        mpz_mul_ui(want.get(), toGmp(allOnes<256>()).get(), 2);
        mpz_mod(want.get(), want.get(), toGmp(m).get());
        EXPECT_EQ(big, fromGmp<256>(want)) << on;

        // Unreduced operands of += and -= give unreduced results: no hidden reduction.
        const Int<256> m2(1000003);
        // u is 1000003 + 999 = 1001002, which is above the modulus on purpose.
        Int<256> u = m2;
        u += Int<256>(999);
        Int<256> v = u;
        v.mod(m2) += Int<256>(1);
        EXPECT_EQ(v, Int<256>(1000)) << on; // u + 1 - m2: one subtraction
        Int<256> w = u;
        // 1001002 - 1 does not borrow, so m2 is not added and the result stays at 1001001, still
        // above the modulus.
        w.mod(m2) -= Int<256>(1);
        EXPECT_EQ(w, Int<256>(1000003 + 998)) << on;
    }
}

} // namespace

} // namespace signer_int_itest
