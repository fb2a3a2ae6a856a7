// How the secure wipe draws its blocks (white-box: replaces the block source).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

extern "C" {
#include "base/internal.h"
}

namespace {

int draws = 0;

hlcStatus_t countingSource(uint8_t block[32])
{
    for (int i = 0; i < 32; ++i)
        block[i] = static_cast<uint8_t>(draws * 32 + i + 1);
    ++draws;
    return HLC_STATUS_OK;
}

int failAfter = -1;
hlcStatus_t failingSource(uint8_t block[32])
{
    if (draws == failAfter)
        return HLC_STATUS_TEST_FAILED;
    return countingSource(block);
}

class WipeDraws : public ::testing::Test {
protected:
    void SetUp() override { draws = 0; }
    void TearDown() override { hlcp_wipe_draw_hook = nullptr; }
};

TEST_F(WipeDraws, EachBlockIsUsedFromItsLastByte)
{
    hlcp_wipe_draw_hook = countingSource;
    std::vector<uint8_t> buf(33, 0);
    ASSERT_EQ(hlc_memreset_s(buf.data(), 33), 0);
    EXPECT_EQ(draws, 2);
    EXPECT_EQ(buf[0], 32);  // last byte of the first block
    EXPECT_EQ(buf[31], 1);  // its first byte
    EXPECT_EQ(buf[32], 64); // last byte of the second block

    draws = 0;
    ASSERT_EQ(hlc_memreset_s(buf.data(), 0), 0);
    EXPECT_EQ(draws, 0);
}

TEST_F(WipeDraws, FailedRefillReportsAndStillClearsTheRest)
{
    hlcp_wipe_draw_hook = failingSource;
    failAfter = 1;
    std::vector<uint8_t> buf(40, 0xEE);
    EXPECT_EQ(hlc_memreset_s(buf.data(), 40), HLC_STATUS_TEST_FAILED);
    EXPECT_EQ(buf[31], 1);
    for (size_t i = 32; i < buf.size(); ++i)
        EXPECT_EQ(buf[i], 0) << i;

    draws = 0;
    failAfter = 0; // the very first draw fails
    std::fill(buf.begin(), buf.end(), 0xEE);
    EXPECT_EQ(hlc_memreset_s(buf.data(), 40), HLC_STATUS_TEST_FAILED);
    EXPECT_EQ(buf, std::vector<uint8_t>(40, 0));
}

} // namespace
