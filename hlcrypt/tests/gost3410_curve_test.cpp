// GOST R 34.10 curve arithmetic and the built-in parameter sets: the tables
// against the published values, group laws on every table, and modular
// arithmetic against known answers.
#include <gtest/gtest.h>

#include "gost3410_support.h"

namespace gost3410_curve_test {

using namespace gost3410test;
using vrt::test::readVectorFile;

namespace {

class Gost3410Curve : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, not before each one.
    static void SetUpTestSuite() { ASSERT_EQ(hlcInit(), 0u); }
};

// y^2 - (x^3 + a x) mod p: the curve's b when (x, y) lies on it.
Num curveB(const Arith &ar, const Num &x, const Num &y, const Num &a, const Num &p)
{
    // Uses x^3 + ax = x(x^2 + a), which saves a multiplication. With p = 7, a = 1 and the point
    // (2, 3): y^2 = 2, x^2 + a = 5, times x gives 3, and 2 - 3 = 6 mod 7, so b = 6.
    Num y2{}, x2{}, rhs{}, b{};
    ar.mulMod(y2, y, y, p);
    ar.mulMod(x2, x, x, p);
    ar.addMod(x2, x2, a, p);
    ar.mulMod(rhs, x2, x, p);
    ar.subMod(b, y2, rhs, p);
    return b;
}

TEST_F(Gost3410Curve, TablesMatchPublishedSetsAndGroupLawsHold)
{
    auto blocks = readVectorFile(std::string(HLC_VECTORS_DIR) + "/gost3410_curves.txt");
    ASSERT_EQ(blocks.size(), 14u);
    const Num zero{}, one{1};
    for (auto &v : blocks) {
        SCOPED_TRACE(v["Table"]);
        const sign2012_par_t *t = tableByName(v["Table"]);
        // Stops here on an unknown table name, since every line below reads through t.
        ASSERT_NE(t, nullptr);
        const unsigned bits = static_cast<unsigned>(std::stoul(v["Bits"]));
        ASSERT_EQ(t->bits, bits);
        // The flag selects the 512-bit routines; otherwise the 256-bit ones are used.
        const Arith ar{bits == 512};
        const Num p = fieldOf(t->p), a = fieldOf(t->a), q = fieldOf(t->q), m = fieldOf(t->m);
        const Num gx = fieldOf(t->x), gy = fieldOf(t->y);
        EXPECT_EQ(p, numFromHex(v["P"]));
        EXPECT_EQ(a, numFromHex(v["A"]));
        EXPECT_EQ(q, numFromHex(v["Q"]));
        EXPECT_EQ(gx, numFromHex(v["X"]));
        EXPECT_EQ(gy, numFromHex(v["Y"]));

        Num h{};
        // Here m is the order of the whole group and q that of the base point, so m / q must
        // divide without remainder and give the published cofactor.
        ASSERT_EQ(sign2012_div_complete_512_bit(h.data(), m.data(), q.data()), 0u);
        EXPECT_EQ(h, Num{std::stoull(v["Cofactor"])});

        // The base point is on the published curve.
        const Num b = numFromHex(v["B"]);
        EXPECT_EQ(curveB(ar, gx, gy, a, p), b);

        Num x{}, y{};
        // The pair (0, 0) stands for the point at infinity throughout these tests, so multiplying
        // G by its order has to clear both coordinates.
        ar.mulK(q, gx, gy, x, y, a, p);
        EXPECT_EQ(x, zero) << "q*G must be the point at infinity";
        EXPECT_EQ(y, zero);
        ar.mulK(one, gx, gy, x, y, a, p);
        EXPECT_EQ(x, gx);
        EXPECT_EQ(y, gy);
        ar.mulK(zero, gx, gy, x, y, a, p);
        EXPECT_EQ(x, zero);
        EXPECT_EQ(y, zero);

        // (q-1)G = -G; G + (-G) = O.
        Num qm1{};
        (bits == 512 ? sign2012_sub_512_bit : sign2001_sub_256_bit)(qm1.data(), q.data(), one.data());
        // Since qG = O, (q-1)G is -G: the same x as G, and y replaced by p - y.
        ar.mulK(qm1, gx, gy, x, y, a, p);
        Num negy{};
        ar.subMod(negy, zero, gy, p);
        EXPECT_EQ(x, gx);
        EXPECT_EQ(y, negy);
        // The arguments run x1, x2, y1, y2, and the sum replaces the first point. Here x and y
        // still hold -G from the multiplication above.
        ar.add(x, gx, y, gy, a, p);
        EXPECT_EQ(x, zero);
        EXPECT_EQ(y, zero);

        // A multiple of G stays on the curve, and adding a point to itself doubles it.
        Num k = numFromHex(bits == 512 ? "01D2C3B4A59687706F5E4D3C2B1A09F8E7D6C5B4A39281706F5E4D3C2B1A0918273645"
                                       : "0BADC0FFEE0DDF00D123456789ABCDEF0FEDCBA987654321");
        Num kx{}, ky{};
        ar.mulK(k, gx, gy, kx, ky, a, p);
        EXPECT_EQ(curveB(ar, kx, ky, a, p), b);
        // dbl and add both overwrite their first point, so each gets its own copy and kx, ky stay
        // intact as the second operand.
        Num dx = kx, dy = ky, sx = kx, sy = ky;
        ar.dbl(dx, dy, a, p);
        // For equal points the usual slope would divide by x2 - x1 = 0, so the addition has to
        // handle this case as a doubling.
        ar.add(sx, kx, sy, ky, a, p);
        EXPECT_EQ(sx, dx);
        EXPECT_EQ(sy, dy);
        EXPECT_EQ(curveB(ar, dx, dy, a, p), b);
    }
}

TEST_F(Gost3410Curve, PointAtInfinityIsNeutral)
{
    const sign2012_par_t &t = gost3410_param_GostR3410_2001_CryptoPro_A_ParamSet;
    const Arith ar{false};
    const Num p = fieldOf(t.p), a = fieldOf(t.a), gx = fieldOf(t.x), gy = fieldOf(t.y), zero{};
    // Both coordinates start at zero, which is the point at infinity, so doubling it must leave it
    // as it is.
    Num x{}, y{};
    ar.dbl(x, y, a, p);
    EXPECT_EQ(x, zero);
    EXPECT_EQ(y, zero);
    ar.add(x, gx, y, gy, a, p);  // O + G
    EXPECT_EQ(x, gx);
    EXPECT_EQ(y, gy);
    // Relies on the previous addition having left G in x and y.
    ar.add(x, zero, y, zero, a, p);  // G + O
    EXPECT_EQ(x, gx);
    EXPECT_EQ(y, gy);
    // A null output skips that coordinate; the output may share storage with k.
    Num k{2}, kx{}, ky{};
    ar.mulK(k, gx, gy, kx, ky, a, p);
    // The scalar 2 goes in and the x coordinate of 2G comes back in the same buffer. The whole
    // number is then compared with the result of the ordinary call.
    Num onlyx = k;
    sign2001_mul_k_EP(onlyx.data(), gx.data(), gy.data(), onlyx.data(), nullptr, a.data(), p.data());
    EXPECT_EQ(onlyx, kx);
}

TEST_F(Gost3410Curve, ScalarsAddUp)
{
    // (k1 + k2) G = k1 G + k2 G on a cofactor-4 curve of each size.
    for (const sign2012_par_t *t : {&gost3410_param_tc26_gost_3410_12_256_paramSetA,
                                    &gost3410_param_tc26_gost_3410_12_512_paramSetC}) {
        const Arith ar{t->bits == 512};
        const Num p = fieldOf(t->p), a = fieldOf(t->a), gx = fieldOf(t->x), gy = fieldOf(t->y);
        const size_t n = t->bits / 8;
        // Taking one byte less than the field size keeps the sum from overflowing: at 256 bits
        // both scalars are below 2^248, so k1 + k2 is below 2^249 and the carry returned by the
        // addition can be ignored.
        Num k1 = numFromLe(vrt::test::randomBytes(n, 1).data(), n - 1);
        Num k2 = numFromLe(vrt::test::randomBytes(n, 2).data(), n - 1);
        Num k3{};
        (t->bits == 512 ? sign2012_add_512_bit : sign2001_add_256_bit)(k3.data(), k1.data(), k2.data());
        Num x1{}, y1{}, x2{}, y2{}, x3{}, y3{};
        ar.mulK(k1, gx, gy, x1, y1, a, p);
        ar.mulK(k2, gx, gy, x2, y2, a, p);
        ar.mulK(k3, gx, gy, x3, y3, a, p);
        // The sum replaces x1 and y1, which are then compared with the direct multiple.
        ar.add(x1, x2, y1, y2, a, p);
        EXPECT_EQ(x1, x3);
        EXPECT_EQ(y1, y3);
    }
}

TEST_F(Gost3410Curve, ComparisonsAndShifts)
{
    // The comparisons return 0 for less, 2 for equal and 4 for greater, so a result must not be
    // used as a plain true or false. The variants ending in one and zero compare against that
    // constant.
    const uint64_t z4[4] = {0}, o4[4] = {1}, t4[4] = {2};
    EXPECT_EQ(sign2001_comparison_256_bit_one(z4), 0u);
    EXPECT_EQ(sign2001_comparison_256_bit_one(o4), 2u);
    EXPECT_EQ(sign2001_comparison_256_bit_one(t4), 4u);
    EXPECT_EQ(sign2001_comparison_256_bit_zero(z4), 2u);
    EXPECT_EQ(sign2001_comparison_256_bit_zero(o4), 4u);
    EXPECT_EQ(sign2001_comparison_256_bit(o4, t4), 0u);
    EXPECT_EQ(sign2001_comparison_256_bit(t4, t4), 2u);
    EXPECT_EQ(sign2001_comparison_256_bit(t4, o4), 4u);
    Num z{}, o{1}, big{};
    // Words are stored least significant first, so this is 2^511, the top bit of a 512-bit number.
    big[7] = 1ull << 63;
    EXPECT_EQ(sign2012_comparison_512_bit_zero(z.data()), 2u);
    EXPECT_EQ(sign2012_comparison_512_bit_one(z.data()), 0u);
    EXPECT_EQ(sign2012_comparison_512_bit_one(big.data()), 4u);
    EXPECT_EQ(sign2012_comparison_512_bit(big.data(), o.data()), 4u);

    // This is 2^192 + 3. Shifting right returns the lost low bit, 1, leaves 1 in word 0, and moves
    // the low bit of word 3 to the top of word 2.
    uint64_t x4[4] = {3, 0, 0, 1};
    EXPECT_EQ(sign2001_shr_256_bit(x4), 1u);
    EXPECT_EQ(x4[0], (1ull | (0ull << 1)));
    EXPECT_EQ(x4[2], 1ull << 63);
    Num x = big;
    // From 2^511 + 1, the left shift returns the top bit and leaves 2. The right shift then gives
    // 1 and returns 0: the bit that fell out does not come back.
    x[0] = 1;
    EXPECT_EQ(sign2012_shl_512_bit(x.data()), 1u);
    EXPECT_EQ(x[0], 2u);
    EXPECT_EQ(x[7], 0u);
    EXPECT_EQ(sign2012_shr_512_bit(x.data()), 0u);
    EXPECT_EQ(x[0], 1u);

    uint64_t ones[4] = {~0ull, ~0ull, ~0ull, ~0ull}, r[4];
    // Addition returns the carry and wraps: all ones plus 1 is 2^256, stored as zero with a carry
    // of 1. Subtraction returns the borrow in the same way, so 0 - 1 gives all ones and 1.
    EXPECT_EQ(sign2001_add_256_bit(r, ones, o4), 1u);
    EXPECT_EQ(sign2001_comparison_256_bit_zero(r), 2u);
    EXPECT_EQ(sign2001_sub_256_bit(r, z4, o4), 1u);
    EXPECT_EQ(sign2001_comparison_256_bit(r, ones), 2u);
    Num ones8;
    ones8.fill(~0ull);
    Num r8;
    EXPECT_EQ(sign2012_add_512_bit(r8.data(), ones8.data(), o.data()), 1u);
    EXPECT_EQ(r8, z);
    EXPECT_EQ(sign2012_sub_512_bit(r8.data(), z.data(), o.data()), 1u);
    EXPECT_EQ(r8, ones8);

    EXPECT_EQ(C256_256[0], 256u);
    EXPECT_EQ(C512_512[0], 512u);
    EXPECT_EQ(C256_1[0], 1u);
    EXPECT_EQ(C512_1[0], 1u);
}

TEST_F(Gost3410Curve, ModularArithmeticKnownAnswers)
{
    auto blocks = readVectorFile(std::string(HLC_VECTORS_DIR) + "/gost3410_arith.txt");
    ASSERT_FALSE(blocks.empty());
    for (auto &v : blocks) {
        SCOPED_TRACE(v["Op"] + " " + v["M"] + " " + v["A"]);
        // Each vector block carries its own width, so both sizes run through the same loop.
        const Arith ar{v["Bits"] == "512"};
        const Num m = numFromHex(v["M"]), a = numFromHex(v["A"]), expect = numFromHex(v["Expect"]);
        Num r{};
        if (v["Op"] == "mul") {
            const Num b = numFromHex(v["B"]);
            ar.mulMod(r, a, b, m);
            EXPECT_EQ(r, expect);
            Num alias = a;  // result in the first operand
            // The point formulas may write a product over one of its factors, so the result must
            // not depend on separate storage.
            ar.mulMod(alias, alias, b, m);
            EXPECT_EQ(alias, expect);
        } else if (v["Op"] == "div") {
            // The operand is copied because divMod replaces it with the result. Without a B field
            // a null pointer is passed, which asks for the inverse of r.
            r = a;
            if (v.count("B")) {
                const Num b = numFromHex(v["B"]);
                ar.divMod(r, &b, m);
            } else {
                ar.divMod(r, nullptr, m);
            }
            EXPECT_EQ(r, expect);
        } else {
            // Any operation name other than mul or div ends up here and is checked as a plain
            // reduction.
            r = a;
            ar.mod(r, m);
            EXPECT_EQ(r, expect);
        }
    }
}

TEST_F(Gost3410Curve, ReductionAndDivisionEdges)
{
    const Num q = fieldOf(gost3410_param_GostR3410_2001_CryptoPro_B_ParamSet.q), zero{};
    for (bool wide : {false, true}) {
        const Arith ar{wide};
        const Num m = wide ? fieldOf(gost3410_param_tc26_gost_3410_12_512_paramSetB.q) : q;
        Num x = m;
        ar.mod(x, m);
        EXPECT_EQ(x, zero) << "m mod m";
        Num below = m;
        // Only the lowest word is changed and no borrow is carried on, so this equals m - 5 only
        // as long as that word is at least 5.
        below[0] -= 5;
        x = below;
        ar.mod(x, m);
        EXPECT_EQ(x, below) << "a number below m stays";
        // Zero has no inverse; the expected answer is zero.
        x = zero;
        ar.divMod(x, nullptr, m);
        EXPECT_EQ(x, zero) << "division of u = 0";
    }
    // For a prime m, (1/u) * u = 1 for every u in 1..m-1.
    const Arith ar{false};
    // 257 is prime and small enough to try every nonzero residue. For u = 2 the inverse is 129, as
    // 2 * 129 = 258 = 1 mod 257.
    const Num m{257}, one{1};
    for (uint64_t u = 1; u < 257; ++u) {
        Num inv{u}, prod{};
        ar.divMod(inv, nullptr, m);
        ar.mulMod(prod, inv, Num{u}, m);
        ASSERT_EQ(prod, one) << u;
    }
    // Exact quotient: a non-multiple and a zero divisor are refused, out untouched.
    Num out{77}, seven{7}, fifty{50};
    EXPECT_EQ(sign2012_div_complete_512_bit(out.data(), fifty.data(), seven.data()), 1u);
    EXPECT_EQ(out, Num{77});
    EXPECT_EQ(sign2012_div_complete_512_bit(out.data(), fifty.data(), zero.data()), 1u);
    Num big{}, d{};
    big[7] = 0x8000000000000000ull;  // 2^511 / 2^200
    // Bit 8 of word 3 is 2^(3 * 64 + 8) = 2^200. The quotient is 2^311, and 311 = 4 * 64 + 55,
    // which puts it at bit 55 of word 4.
    d[3] = 1ull << 8;
    ASSERT_EQ(sign2012_div_complete_512_bit(out.data(), big.data(), d.data()), 0u);
    Num expect{};
    expect[4] = 1ull << 55;
    EXPECT_EQ(out, expect);
}

}  // namespace

} // namespace gost3410_curve_test
