// Bit buffers, the column filter, the accumulated estimate and the combined
// test of the random generator (white-box).
#include <gtest/gtest.h>

#include <vector>

extern "C" {
#include "rng/random_internal.h"
}
#include "test_util.h"

namespace random_bits_itest {

namespace {

using vrt::test::Bytes;

// Bits are numbered from the least significant bit of each byte: bit 10 is bit 2 of byte 1.
int bitAt(const random_bitbuf_t &b, int i) { return (b.bits[i / 8] >> (i % 8)) & 1; }

// Checks that no stale bits remain past nbits, up to the buffer's capacity. A full buffer has no
// tail and passes.
bool tailIsZero(const random_bitbuf_t &b)
{
    for (int i = b.nbits; i < RANDOM_BITBUF_BITS; ++i)
        if (bitAt(b, i))
            return false;
    return true;
}

TEST(BitBuffer, AppendKeepsOrderAndRefusesOverflow)
{
    random_bitbuf_t b;
    // A local buffer starts with indeterminate contents, so it has to be cleared before the first
    // append reads its length.
    random_bitbuf_clear(&b);
    Bytes data = vrt::test::randomBytes(128, 3);
    // Uneven pieces land bit for bit after each other.
    std::vector<int> expect;
    int taken = 0;
    // The pieces start at bits 0, 3, 11, 24, 25 and 89 and end at 96, so most of them begin inside
    // a byte. Each is read again from bit 0 of data, which is why expect restarts there too.
    for (int piece : {3, 8, 13, 1, 64, 7}) {
        ASSERT_EQ(random_bitbuf_append(&b, data.data(), piece), HLC_STATUS_OK);
        for (int i = 0; i < piece; ++i)
            expect.push_back((data[i / 8] >> (i % 8)) & 1);
        taken += piece;
    }
    ASSERT_EQ(b.nbits, taken);
    for (int i = 0; i < taken; ++i)
        ASSERT_EQ(bitAt(b, i), expect[i]) << i;
    EXPECT_TRUE(tailIsZero(b));

    random_bitbuf_t full;
    random_bitbuf_clear(&full);
    ASSERT_EQ(random_bitbuf_append(&full, data.data(), 900), HLC_STATUS_OK);
    random_bitbuf_t before = full;
    // 900 + 200 exceeds the 1024 bits of room. The append must be refused whole rather than fill
    // the 124 free bits, and the comparison covers the entire structure.
    EXPECT_EQ(random_bitbuf_append(&full, data.data(), 200), HLC_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(memcmp(&before, &full, sizeof full), 0);
    // 900 + 124 is exactly 1024, so the limit itself is still accepted.
    EXPECT_EQ(random_bitbuf_append(&full, data.data(), 124), HLC_STATUS_OK);
    EXPECT_EQ(full.nbits, 1024);
}

TEST(BitBuffer, Truncate)
{
    Bytes data = vrt::test::randomBytes(20, 4);
    random_bitbuf_t b;
    random_bitbuf_clear(&b);
    random_bitbuf_append(&b, data.data(), 150);
    // The second argument is the number of bits to remove from the end, not the new length: 150 -
    // 13 leaves 137. That ends one bit into byte 17, so the rest of that byte has to be zeroed as
    // well.
    random_bitbuf_truncate(&b, 13);
    EXPECT_EQ(b.nbits, 137);
    EXPECT_TRUE(tailIsZero(b));
    for (int i = 0; i < 137; ++i)
        ASSERT_EQ(bitAt(b, i), (data[i / 8] >> (i % 8)) & 1);
    // Removing more bits than are held stops at empty instead of making the length negative.
    random_bitbuf_truncate(&b, 500);
    EXPECT_EQ(b.nbits, 0);
    for (uint8_t x : b.bits)
        ASSERT_EQ(x, 0);
}

TEST(BitBuffer, DropColumnCount)
{
    Bytes data = vrt::test::randomBytes(20, 5);
    // The lengths include an empty buffer, whole numbers of samples such as 60 bits at d = 6, and
    // ones that end inside a sample, such as 61.
    for (int n : {0, 1, 17, 60, 61, 64, 159}) {
        for (int d : {1, 3, 6, 8}) {
            for (int r = 0; r < d; ++r) {
                random_bitbuf_t b;
                random_bitbuf_clear(&b);
                random_bitbuf_append(&b, data.data(), n);
                random_bitbuf_drop_column(&b, r, d);
                // Each whole sample loses one bit, and a partial last sample loses one only if it
                // reaches column r. With n = 17 and d = 6 there are two whole samples and 5 bits
                // over: r = 2 leaves 14 bits, r = 5 leaves 15.
                int expectCount = n - n / d - (r < n % d ? 1 : 0);
                ASSERT_EQ(b.nbits, expectCount) << n << " " << d << " " << r;
                int out = 0;
                for (int j = 0; j < n; ++j) {
                    // The surviving bits close up in their old order, so out advances only when a
                    // bit is kept.
                    if (j % d != r) {
                        ASSERT_EQ(bitAt(b, out++), (data[j / 8] >> (j % 8)) & 1);
                    }
                }
                EXPECT_TRUE(tailIsZero(b));
            }
        }
    }
}

// Builds a buffer from the low d bits of each value, the first value lowest, so bit c of sample i
// sits at i * d + c.
random_bitbuf_t samples(const std::vector<unsigned> &values, int d)
{
    random_bitbuf_t b;
    random_bitbuf_clear(&b);
    for (unsigned v : values) {
        // The low byte goes first to match the buffer's bit order; two bytes allow samples of up
        // to 16 bits.
        uint8_t bytes[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
        random_bitbuf_t one;
        random_bitbuf_clear(&one);
        random_bitbuf_append(&one, bytes, d);
        // Re-append through a byte copy to pack the samples one after the other.
        random_bitbuf_append(&b, one.bits, d);
    }
    return b;
}

TEST(ColumnFilter, DropsUnbalancedColumns)
{
    // Ten samples whose column 0 is always 1 and column 3 always 0; columns 1, 2 carry 5 ones.
    std::vector<unsigned> v;
    // The values alternate between 5 for even i and 3 for odd i.
    for (int i = 0; i < 10; ++i)
        v.push_back(1u | (i % 2 ? 2u : 4u));
    random_bitbuf_t b = samples(v, 4);
    // The result is the number of columns kept, so 40 bits in four columns shrink to 20 in two.
    EXPECT_EQ(random_column_filter(&b, 4), 2);
    EXPECT_EQ(b.nbits, 20);
    // What is left is columns 1 and 2 of each sample.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(bitAt(b, 2 * i), (v[i] >> 1) & 1);
        EXPECT_EQ(bitAt(b, 2 * i + 1), (v[i] >> 2) & 1);
    }

    // Ten equal samples lose every column: the item is rejected.
    random_bitbuf_t flat = samples(std::vector<unsigned>(10, 0xA5), 8);
    // Every column of the repeated 0xA5 has either 0 or 10 ones, so none is balanced.
    EXPECT_LE(random_column_filter(&flat, 8), 1);

    // Counts 3 and 7 are kept, 2 and 8 are not.
    std::vector<unsigned> edge;
    // Columns 0 to 3 get 3, 7, 2 and 8 ones in that order, one on each side of both limits.
    for (int i = 0; i < 10; ++i)
        edge.push_back((i < 3 ? 1u : 0u) | (i < 7 ? 2u : 0u) | (i < 2 ? 4u : 0u) | (i < 8 ? 8u : 0u));
    random_bitbuf_t e = samples(edge, 4);
    EXPECT_EQ(random_column_filter(&e, 4), 2);
}

TEST(SourceEstimate, ShortConstantAndRandom)
{
    Bytes data = vrt::test::randomBytes(128, 9);
    random_bitbuf_t b;
    random_bitbuf_clear(&b);
    // 131 bits hold 21 whole samples of six and 5 bits over, one bit short of the 22 samples
    // needed for an estimate.
    random_bitbuf_append(&b, data.data(), 22 * 6 - 1);
    EXPECT_EQ(random_estimate_source(&b, 6), 0);
    // This single bit completes the 22nd sample, and the estimate turns positive.
    random_bitbuf_append(&b, data.data() + 20, 1);
    EXPECT_GT(random_estimate_source(&b, 6), 0);

    random_bitbuf_t flat;
    random_bitbuf_clear(&flat);
    Bytes zeros(64, 0);
    random_bitbuf_append(&flat, zeros.data(), 512);
    // 64 equal samples are enough to judge, so the answer is -1, distinct from the 0 given for too
    // little data.
    EXPECT_EQ(random_estimate_source(&flat, 8), -1);
}

TEST(BinomialBounds, KnownValues)
{
    int64_t lo, hi;
    random_binomial_bounds(480, 0, &lo, &hi);
    // Without a reduction the bounds lie evenly around half of 480: 240 - 36 and 240 + 36.
    EXPECT_EQ(lo, 204);
    EXPECT_EQ(hi, 276);
    random_binomial_bounds(480, 8, &lo, &hi);
    // 236 is half of 480 - 8, so the interval must lie around that lower centre.
    EXPECT_LT(lo, 236);
    EXPECT_GT(hi, 236);
    random_binomial_bounds(8, 8, &lo, &hi);
    // With both arguments equal the interval collapses to zero at both ends.
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 0);
}

TEST(CombinedTest, Outcomes)
{
    random_bitbuf_t b;
    random_bitbuf_clear(&b);
    // An empty buffer is reported as a bad argument, not as a failed test.
    EXPECT_EQ(random_combined_test(&b), HLC_STATUS_BAD_ARGUMENT);
    Bytes zeros(60, 0);
    random_bitbuf_append(&b, zeros.data(), 480);
    EXPECT_EQ(random_combined_test(&b), HLC_STATUS_TEST_FAILED);

    // 277 ones in 480 bits is not below the upper bound 276; 275 is.
    Bytes data = vrt::test::randomBytes(60, 77);
    // Returns 480 random bits adjusted to hold exactly target ones, for a target from 0 to 480.
    auto withOnes = [&](int target) {
        random_bitbuf_t r;
        random_bitbuf_clear(&r);
        random_bitbuf_append(&r, data.data(), 480);
        int ones = 0;
        for (int i = 0; i < 480; ++i)
            ones += bitAt(r, i);
        // Bits are flipped from the front, in one direction only, until the count fits. Starting
        // from 250 ones, a target of 277 sets the first 27 zero bits and leaves the rest random.
        for (int i = 0; i < 480 && ones != target; ++i) {
            int bit = bitAt(r, i);
            if (ones < target && !bit) {
                r.bits[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
                ++ones;
            } else if (ones > target && bit) {
                r.bits[i / 8] &= static_cast<uint8_t>(~(1u << (i % 8)));
                --ones;
            }
        }
        return r;
    };
    random_bitbuf_t r = withOnes(240);
    ASSERT_EQ(random_combined_test(&r), HLC_STATUS_OK);
    r = withOnes(277);
    int32_t c;
    // Recounting with the library's own routine confirms that the buffer really holds 277 ones
    // before the failure is expected.
    random_stat_unit_count(r.bits, 60, &c);
    ASSERT_EQ(c, 277);
    EXPECT_EQ(random_combined_test(&r), HLC_STATUS_TEST_FAILED);
}

} // namespace

} // namespace random_bits_itest
