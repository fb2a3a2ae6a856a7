// Fixed-point arithmetic of the entropy estimates.
#include <gtest/gtest.h>

#include <cmath>

#include "hlcrypt/hlcrypt.h"

namespace fixed_point_test {

namespace {

// Checks the fixed-point helpers on raw int64_t values, where ONE (2^20) stands for 1.0. Expected
// values are exact raw integers where the rounding direction matters, and a tolerance is used
// where the logarithm is approximate.
constexpr int64_t ONE = 0x100000;

TEST(FixedPoint, RoundsHalvesUp)
{
    // The result is floor(x + 0.5): 2.5 becomes 3, -0.5 becomes 0 and -0.75 becomes -1.
    struct { int64_t raw; int64_t expect; } cases[] = {
        {fixed_point_create(2) + ONE / 2, 3}, {-ONE / 2, 0}, {-3 * ONE / 4, -1},
        {fixed_point_create(7), 7}, {ONE / 2 - 1, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fixed_point_get(c.raw), c.expect) << c.raw;
}

TEST(FixedPoint, ArithmeticEdges)
{
    EXPECT_EQ(fixed_point_div(ONE, 3 * ONE), 349525);
    // Division cuts toward zero: a third is 349525.33 raw units, so both signs give 349525 in
    // size.
    EXPECT_EQ(fixed_point_div(-ONE, 3 * ONE), -349525);
    // Multiplication rounds down instead: the product is half a raw unit below zero and becomes
    // -1.
    EXPECT_EQ(fixed_point_mul(-ONE / 2, 1), -1);
    EXPECT_EQ(fixed_point_mul(3 * ONE, ONE / 2), 3 * ONE / 2);
    EXPECT_EQ(fixed_point_add(ONE, ONE), 2 * ONE);
    EXPECT_EQ(fixed_point_sub(ONE, 2 * ONE), -ONE);
    EXPECT_EQ(fixed_point_neg(ONE), -ONE);
    EXPECT_EQ(fixed_point_less(ONE, 2 * ONE), 1);
    EXPECT_EQ(fixed_point_less(ONE, ONE), 0);
    EXPECT_EQ(fixed_point_less_num(ONE - 1, 1), 1);
    EXPECT_EQ(fixed_point_equals_num(5 * ONE, 5), 1);
    EXPECT_EQ(fixed_point_equals_num(5 * ONE + 1, 5), 0);
}

TEST(FixedPoint, SquareRoot)
{
    EXPECT_EQ(fixed_point_sqrt(4 * ONE), 2 * ONE);
    EXPECT_EQ(fixed_point_sqrt(ONE / 4), ONE / 2);
    int64_t r2 = fixed_point_sqrt(2 * ONE);
    // The root is rounded down, so r2 squares to at most 2 while r2 + 1 goes past it.
    EXPECT_LE(fixed_point_mul(r2, r2), 2 * ONE);
    EXPECT_GT(fixed_point_mul(r2 + 1, r2 + 1), 2 * ONE);
    EXPECT_EQ(r2, static_cast<int64_t>(std::floor(std::sqrt(2.0) * ONE)));
}

TEST(FixedPoint, Log2)
{
    EXPECT_EQ(fixed_point_log2(ONE), 0);
    // The series stops just short of ln 2.
    EXPECT_EQ(fixed_point_log2(2 * ONE), ONE - 9);
    // Still 9 units short, as for 2, so the error does not grow with the exponent.
    EXPECT_EQ(fixed_point_log2(8 * ONE), 3 * ONE - 9);
    int64_t half = fixed_point_log2(ONE / 2);
    EXPECT_GT(half, -ONE);
    EXPECT_LT(half, -ONE + ONE / 100);
    for (double x : {0.6, 0.75, 1.3, 1.9, 3.0, 100.0, 12345.0}) {
        double got = static_cast<double>(fixed_point_log2(static_cast<int64_t>(x * ONE))) / ONE;
        EXPECT_NEAR(got, std::log2(x), 1e-4) << x;
    }
}

} // namespace

} // namespace fixed_point_test
