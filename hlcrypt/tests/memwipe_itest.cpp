// How the secure wipe draws its blocks (white-box: replaces the block source).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

extern "C" {
#include "base/internal.h"
#include "hash/hmac_internal.h"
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

// An HMAC context done with: the key block's key bytes get wipe bytes (one
// draw per 32), the hash state derived from the key is cleared.
TEST_F(WipeDraws, HmacContextLosesItsKeyAndState)
{
    ASSERT_EQ(hlcInit(), HLC_STATUS_OK);
    struct Case {
        uint32_t alg;
        size_t key_len, wiped;
    } cases[] = {{HLC_HMAC_GOST2012_256, 32, 32}, {HLC_HMAC_GOST2012_512, 20, 20},
                 {HLC_HMAC_GOST2012_256, 100, 32}, {HLC_HMAC_GOST2012_512, 100, 64}};
    for (const auto &c : cases) {
        std::vector<uint8_t> key(c.key_len, 0xA5), msg(100, 0x5A), out(64);
        binstr_t k{key.size(), key.data()}, m{msg.size(), msg.data()};
        hlcHMACCtx ctx;
        ASSERT_EQ(hlcHMACInit(&ctx, &k, c.alg), HLC_STATUS_OK);
        ASSERT_EQ(hlcHMACUpdate(&ctx, &m), HLC_STATUS_OK);
        ASSERT_EQ(hlcHMACFinalize(&ctx, out.data()), HLC_STATUS_OK);
        draws = 0;
        hlcp_wipe_draw_hook = countingSource;
        hlcp_hmac_wipe(&ctx, c.key_len);
        hlcp_wipe_draw_hook = nullptr;
        const hlcGostHash2012Ctx &h = ctx.hash.h2012;
        EXPECT_EQ(draws, static_cast<int>((c.wiped + 31) / 32)) << c.key_len;
        EXPECT_EQ(h.hmac_key[0], 32) << c.key_len;  // the last byte of the first block drawn
        EXPECT_TRUE(std::all_of(h.hmac_key + c.wiped, h.hmac_key + 64, [](uint8_t b) { return b == 0; }));
        for (const void *field : {static_cast<const void *>(h.h), static_cast<const void *>(h.sigma),
                                  static_cast<const void *>(h.buffer)})
            EXPECT_TRUE(std::all_of(static_cast<const uint8_t *>(field), static_cast<const uint8_t *>(field) + 64,
                                    [](uint8_t b) { return b == 0; }))
                << c.key_len;
    }
}

} // namespace
