// Stateless estimates and statistical tests of the random generator.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "hlcrypt/hlcrypt.h"
#include "test_util.h"

namespace random_stats_test {

namespace {

using vrt::test::Bytes;

random_bitbuf_t bufferOf(const Bytes &bytes, int32_t nbits)
{
    random_bitbuf_t b{};
    b.nbits = nbits;
    for (size_t i = 0; i < bytes.size(); ++i)
        b.bits[i] = bytes[i];
    return b;
}

TEST(EntropyPortion, KnownItems)
{
    // Ten 8-bit samples 00 FF 00 FF ...: every column holds 5 ones.
    Bytes alt8;
    for (int i = 0; i < 10; ++i)
        alt8.push_back(i % 2 ? 0xFF : 0x00);
    auto b8 = bufferOf(alt8, 80);
    EXPECT_EQ(calculate_entropy_portion(&b8, 8), 77);

    // Ten 4-bit samples 0 F 0 F ...
    auto b4 = bufferOf(Bytes(5, 0xF0), 40);
    EXPECT_EQ(calculate_entropy_portion(&b4, 4), 37);

    // Constant samples leave no entropy once the confidence margin is taken off.
    auto flat = bufferOf(Bytes(10, 0x00), 80);
    EXPECT_EQ(calculate_entropy_portion(&flat, 8), -1);
}

TEST(EntropyPortion, BadArguments)
{
    auto b = bufferOf(Bytes(10, 0x5A), 80);
    EXPECT_EQ(calculate_entropy_portion(nullptr, 8), -1);
    EXPECT_EQ(calculate_entropy_portion(&b, 0), -1);
    EXPECT_EQ(calculate_entropy_portion(&b, 17), -1);
    b.nbits = 1025;
    EXPECT_EQ(calculate_entropy_portion(&b, 8), -1);
}

TEST(CalcRandomness, ArgumentsAndEstimates)
{
    Bytes data = vrt::test::randomBytes(128, 7);
    EXPECT_EQ(random_calc_randomness(nullptr, 16, 8), -1);
    EXPECT_EQ(random_calc_randomness(data.data(), 0, 8), -1);
    EXPECT_EQ(random_calc_randomness(data.data(), 129, 8), -1);
    EXPECT_EQ(random_calc_randomness(data.data(), 128, 0), -1);
    EXPECT_EQ(random_calc_randomness(data.data(), 128, 17), -1);
    // Fewer than 22 samples earn nothing yet.
    EXPECT_EQ(random_calc_randomness(data.data(), 21, 8), 0);
    // 22 random bytes as samples of 8 bits (176 bits) earn a positive estimate below their size.
    int32_t e22 = random_calc_randomness(data.data(), 22, 8);
    EXPECT_GT(e22, 0);
    EXPECT_LT(e22, 176);
    int32_t e128 = random_calc_randomness(data.data(), 128, 8);
    EXPECT_GT(e128, 700);
    EXPECT_LE(e128, 1024);
    Bytes zeros(64, 0);
    EXPECT_EQ(random_calc_randomness(zeros.data(), 64, 8), -1);
}

TEST(BitStatistics, CountsAndArguments)
{
    int32_t count = -5;
    Bytes b = {0x55, 0xFF, 0x01};
    EXPECT_EQ(random_stat_unit_count(b.data(), 3, &count), HLC_STATUS_OK);
    EXPECT_EQ(count, 4 + 8 + 1);
    EXPECT_EQ(random_stat_unit_count(b.data(), 0, &count), HLC_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(random_stat_unit_count(b.data(), 3, nullptr), HLC_STATUS_BAD_ARGUMENT);

    // 0x55: bits 1 0 1 0 1 0 1 0 (least significant first), then 0xFF.
    EXPECT_EQ(random_stat_sign_changes(b.data(), 8, 1, &count), HLC_STATUS_OK);
    EXPECT_EQ(count, 7);
    // Bit 7 is 0 and bit 8 is 1: the change across the byte boundary counts.
    EXPECT_EQ(random_stat_sign_changes(b.data(), 9, 1, &count), HLC_STATUS_OK);
    EXPECT_EQ(count, 8);
    EXPECT_EQ(random_stat_sign_changes(b.data(), 16, 1, &count), HLC_STATUS_OK);
    EXPECT_EQ(count, 8);
    EXPECT_EQ(random_stat_sign_changes(b.data(), 16, 8, &count), HLC_STATUS_OK);
    EXPECT_EQ(count, 4); // bit i against bit i+8: the four zeros of 0x55 differ from 0xFF
    EXPECT_EQ(random_stat_sign_changes(b.data(), 4, 8, &count), HLC_STATUS_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(random_stat_sign_changes(b.data(), 0, 1, &count), HLC_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(random_stat_sign_changes(b.data(), 8, 1, nullptr), HLC_STATUS_BAD_ARGUMENT);
}

// Each column of the table follows from its byte by a rule.
TEST(ZeroUnitTable, EveryColumnFollowsItsRule)
{
    for (int v = 0; v < 256; ++v) {
        int bit[8];
        for (int i = 0; i < 8; ++i)
            bit[i] = (v >> i) & 1;
        auto runFrom = [&](int start, int step, int val) {
            int n = 0;
            for (int i = start; i >= 0 && i < 8 && bit[i] == val; i += step)
                ++n;
            return n;
        };
        auto longest = [&](int val) {
            int best = 0, cur = 0;
            for (int i = 0; i < 8; ++i) {
                cur = bit[i] == val ? cur + 1 : 0;
                best = std::max(best, cur);
            }
            return best;
        };
        int changes = 0;
        for (int i = 0; i < 7; ++i)
            changes += bit[i] != bit[i + 1];
        const uint8_t *row = ZERO_UNIT_TABLE[v];
        EXPECT_EQ(row[0], __builtin_popcount(v)) << v;
        EXPECT_EQ(row[1], changes) << v;
        EXPECT_EQ(row[2], runFrom(0, 1, 0)) << v;
        EXPECT_EQ(row[3], runFrom(7, -1, 0)) << v;
        EXPECT_EQ(row[4], runFrom(0, 1, 1)) << v;
        EXPECT_EQ(row[5], runFrom(7, -1, 1)) << v;
        EXPECT_EQ(row[6], longest(0) <= 4 ? 1 : 0) << v;
        EXPECT_EQ(row[7], longest(1) <= 4 ? 1 : 0) << v;
        EXPECT_EQ(row[8], bit[0] == 0 ? 1 : 0) << v;
        EXPECT_EQ(row[9], bit[7] == 0 ? 1 : 0) << v;
    }
}

// The block test written bit by bit, as the rules read.
hlcStatus_t referenceBlockTest(const uint8_t *block)
{
    int bits[256];
    for (int i = 0; i < 256; ++i)
        bits[i] = (block[i / 8] >> (i % 8)) & 1;
    int ones = 0, changes = 0, longest[2] = {0, 0}, cur = 0;
    for (int i = 0; i < 256; ++i) {
        ones += bits[i];
        if (i > 0)
            changes += bits[i] != bits[i - 1];
        cur = (i > 0 && bits[i] == bits[i - 1]) ? cur + 1 : 1;
        longest[bits[i]] = std::max(longest[bits[i]], cur);
    }
    bool fail = ones < 102 || ones > 154 || changes < 102 || changes > 153 || longest[1] <= 4 ||
                longest[0] <= 4 || std::max(longest[0], longest[1]) >= 25;
    return fail ? HLC_STATUS_TEST_FAILED : HLC_STATUS_OK;
}

// Sets bits start..start+len-1 to val and the bits just outside to the other
// value, so that the run is exactly len long.
Bytes withRun(Bytes block, int start, int len, int val)
{
    for (int i = start - 1; i <= start + len; ++i) {
        if (i < 0 || i >= 256)
            continue;
        int v = (i == start - 1 || i == start + len) ? !val : val;
        if (v)
            block[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
        else
            block[i / 8] &= static_cast<uint8_t>(~(1u << (i % 8)));
    }
    return block;
}

TEST(BlockTest, FixedBlocks)
{
    EXPECT_EQ(random_dynamic_test(nullptr), HLC_STATUS_BAD_ARGUMENT);
    Bytes b55(32, 0x55), bff(32, 0xFF), b00(32, 0x00);
    EXPECT_EQ(random_dynamic_test(b55.data()), HLC_STATUS_TEST_FAILED);
    EXPECT_EQ(random_dynamic_test(bff.data()), HLC_STATUS_TEST_FAILED);
    EXPECT_EQ(random_dynamic_test(b00.data()), HLC_STATUS_TEST_FAILED);
}

TEST(BlockTest, RunsOf24PassAnd25Fail)
{
    // 1100 repeated has balanced ones and changes but no run above 2: add one
    // run of five ones and one of five zeros to make it pass.
    Bytes base(32, 0x33);
    base = withRun(base, 200, 5, 1);
    base = withRun(base, 220, 5, 0);
    ASSERT_EQ(random_dynamic_test(base.data()), HLC_STATUS_OK);
    for (int start : {0, 3, 8, 13, 100, 231}) {
        for (int val : {0, 1}) {
            Bytes b24 = withRun(base, start, 24, val);
            Bytes b25 = withRun(base, start, 25, val);
            EXPECT_EQ(random_dynamic_test(b24.data()), HLC_STATUS_OK) << start << " " << val;
            EXPECT_EQ(random_dynamic_test(b25.data()), HLC_STATUS_TEST_FAILED) << start << " " << val;
        }
    }
}

TEST(BlockTest, AgreesWithTheBitwiseRules)
{
    std::mt19937_64 rng(12345);
    int failures = 0;
    const int n = 100000;
    for (int k = 0; k < n; ++k) {
        uint8_t block[32];
        for (auto &x : block)
            x = static_cast<uint8_t>(rng());
        // Every tenth block gets a long constant run to reach the rarer branches.
        if (k % 10 == 0) {
            int start = static_cast<int>(rng() % 220), len = 20 + static_cast<int>(rng() % 12);
            uint8_t val = rng() & 1;
            for (int i = start; i < start + len && i < 256; ++i) {
                uint8_t m = static_cast<uint8_t>(1u << (i % 8));
                block[i / 8] = static_cast<uint8_t>(val ? block[i / 8] | m : block[i / 8] & ~m);
            }
        } else {
            failures += random_dynamic_test(block) != HLC_STATUS_OK;
        }
        ASSERT_EQ(random_dynamic_test(block), referenceBlockTest(block)) << vrt::test::toHex(block, 32);
    }
    // About 27 in 1000 uniformly random blocks fail.
    double rate = static_cast<double>(failures) / (n * 9 / 10);
    EXPECT_GT(rate, 0.022);
    EXPECT_LT(rate, 0.032);
}

TEST(RegulationTest, FixedSamples)
{
    EXPECT_EQ(random_reglament_test(nullptr), HLC_STATUS_BAD_ARGUMENT);
    Bytes each16(4096);
    for (int i = 0; i < 4096; ++i)
        each16[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(random_reglament_test(each16.data()), HLC_STATUS_OK);
    // Right number of ones, but every byte the same.
    Bytes f0(4096, 0x0F);
    EXPECT_EQ(random_reglament_test(f0.data()), HLC_STATUS_FAIL);
    // Too many ones, even with a flat distribution elsewhere.
    Bytes heavy = each16;
    for (int i = 0; i < 300; ++i)
        heavy[i] = 0xFF;
    EXPECT_EQ(random_reglament_test(heavy.data()), HLC_STATUS_FAIL);
}

TEST(RegulationTest, RandomSamplesFailRarely)
{
    // Each of the two bounds rejects about 1 per cent of random samples.
    int failures = 0;
    for (uint64_t s = 0; s < 2000; ++s) {
        Bytes sample = vrt::test::randomBytes(4096, 1000 + s);
        failures += random_reglament_test(sample.data()) != HLC_STATUS_OK;
    }
    EXPECT_GT(failures, 10);
    EXPECT_LT(failures, 80);
}

} // namespace

} // namespace random_stats_test
