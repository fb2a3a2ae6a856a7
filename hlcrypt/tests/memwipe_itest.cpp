// How the secure wipe draws its blocks (white-box: replaces the block source).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sys/random.h>
#include <vector>

extern "C" {
#include "base/internal.h"
#include "hash/hmac_internal.h"
#include "rng/random_internal.h"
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

// The wipe generator's seeding at start-up: its statistical tests reject
// about one good seed in 10^5, so a rejected seed is replaced by a fresh one
// a bounded number of times; a source that repeats itself, or a generator
// whose output is broken, still fails the start-up.

// Seeds from the kernel whose seedings fail all three regulation tries.
const uint8_t UNLUCKY[3][40] = {
    {0x53, 0x60, 0x32, 0x79, 0x9a, 0xb8, 0xa4, 0xb8, 0xf7, 0xf0, 0x98, 0x10, 0x2c, 0x7c, 0xbf, 0xb7, 0xa7, 0xb1, 0x2b, 0x85,
     0x60, 0x5b, 0x79, 0x9a, 0xec, 0x2b, 0x87, 0xcf, 0x98, 0xf4, 0x4c, 0x3d, 0xa5, 0x21, 0xd5, 0x25, 0xe3, 0x08, 0xdb, 0xc0},
    {0x5a, 0xd6, 0xa5, 0xcc, 0x07, 0xab, 0xaf, 0xd5, 0x3f, 0x46, 0xf6, 0x67, 0x1d, 0x9c, 0x4e, 0xe8, 0x1f, 0x69, 0x05, 0x64,
     0xd5, 0x6b, 0xc6, 0x12, 0x0a, 0xa2, 0x97, 0x4f, 0xda, 0x7e, 0x66, 0x90, 0xe4, 0x35, 0x6d, 0x45, 0xc0, 0xf3, 0x40, 0xe5},
    {0x69, 0x95, 0xf3, 0xda, 0x13, 0x21, 0xab, 0xc0, 0x36, 0x23, 0x6f, 0x79, 0x44, 0x42, 0xc3, 0x10, 0xa8, 0xd6, 0x08, 0x8a,
     0xc1, 0x7e, 0x6d, 0x9b, 0xfd, 0xca, 0x37, 0x61, 0x0f, 0x92, 0xf5, 0x2a, 0x88, 0xb0, 0x7e, 0xc5, 0x29, 0xc7, 0xa9, 0xa4},
};

// The seeds the source hands out, in order: indexes into UNLUCKY, -1 for a
// fresh kernel seed; past the end, the last entry again.
std::vector<int> script;
int seedsDrawn = 0;

void scriptedSource(random_seed_t *seed)
{
    const int pick = script[std::min<size_t>(static_cast<size_t>(seedsDrawn), script.size() - 1)];
    ++seedsDrawn;
    if (pick >= 0)
        std::memcpy(seed->bytes, UNLUCKY[pick], sizeof seed->bytes);
    else
        ASSERT_EQ(getrandom(seed->bytes, sizeof seed->bytes, 0), static_cast<ssize_t>(sizeof seed->bytes));
}

hlcStatus_t constantKeystream(random_ctx_t *, uint8_t block[32])
{
    std::memset(block, 0x55, 32);
    return HLC_STATUS_OK;
}

class WipeSeeding : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The first start-up of a process also runs the set-up before any
        // wipe, which seeds once more: it is done before the counting starts.
        ASSERT_EQ(hlcInit(), HLC_STATUS_OK);
        hlcp_wipe_seed_hook = scriptedSource;
    }
    void TearDown() override
    {
        hlcp_wipe_seed_hook = nullptr;
        random_keystream_hook = nullptr;
        EXPECT_EQ(hlcInit(), HLC_STATUS_OK);
        std::vector<uint8_t> buf(64, 0);
        EXPECT_EQ(hlc_memreset_s(buf.data(), 64), 0) << "the wipe works again after a good start-up";
        EXPECT_NE(buf, std::vector<uint8_t>(64, 0));
    }
};

TEST_F(WipeSeeding, RejectedSeedsAreReplacedABoundedNumberOfTimes)
{
    const struct {
        const char *what;
        std::vector<int> seeds;
        hlcStatus_t status;
        int drawn;
    } cases[] = {
        {"good seed", {-1}, HLC_STATUS_OK, 1},
        {"one unlucky seed", {0, -1}, HLC_STATUS_OK, 2},
        {"two unlucky seeds", {0, 1, -1}, HLC_STATUS_OK, 3},
        {"three unlucky seeds", {0, 1, 2, -1}, HLC_STATUS_FAIL, 3},
        {"a source stuck on one seed", {0}, HLC_STATUS_FAIL, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        hlcCleanup();
        script = c.seeds;
        seedsDrawn = 0;
        EXPECT_EQ(hlcInit(), c.status);
        EXPECT_EQ(hlcStatus(), c.status == HLC_STATUS_OK ? HLC_STATUS_OK : HLC_STATUS_NOT_INITIALIZED);
        EXPECT_EQ(seedsDrawn, c.drawn);
    }
}

TEST_F(WipeSeeding, BrokenOutputFailsStartUp)
{
    hlcCleanup();
    script = {-1};
    seedsDrawn = 0;
    random_keystream_hook = constantKeystream;
    EXPECT_NE(hlcInit(), HLC_STATUS_OK);
    EXPECT_EQ(hlcStatus(), HLC_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(seedsDrawn, 3);
}

// The automatic reseed of a long-running process runs the same tests on the
// generator's own next seed: a rejected one is replaced from the kernel in
// the same bounded way, and the wipe goes on.
TEST_F(WipeSeeding, RejectedReseedIsRecoveredFromTheKernel)
{
    const struct {
        const char *what;
        int next_seed; // index into UNLUCKY, -1 for a good one
        std::vector<int> seeds;
        bool wipes;
        int drawn;
    } cases[] = {
        {"accepted reseed", -1, {-1}, true, 0},
        {"rejected reseed", 0, {-1}, true, 1},
        {"rejected reseed, then an unlucky kernel seed", 0, {1, -1}, true, 2},
        {"rejected reseed, then three unlucky kernel seeds", 0, {0, 1, 2}, false, 3},
        {"rejected reseed, then a source stuck on one seed", 0, {1}, false, 2},
    };
    random_ctx_t *ctx = hlcp_wipe_source_ctx();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        hlcp_wipe_seed_hook = nullptr;
        hlcCleanup();
        ASSERT_EQ(hlcInit(), HLC_STATUS_OK);
        hlcp_wipe_seed_hook = scriptedSource;
        script = c.seeds;
        seedsDrawn = 0;
        pthread_mutex_lock(&ctx->lock);
        if (c.next_seed >= 0)
            std::memcpy(ctx->next_seed.bytes, UNLUCKY[c.next_seed], sizeof ctx->next_seed.bytes);
        else
            ASSERT_EQ(getrandom(ctx->next_seed.bytes, sizeof ctx->next_seed.bytes, 0), 40);
        ctx->bytes_since_seed = ctx->reseed_bytes + 1;
        pthread_mutex_unlock(&ctx->lock);

        std::vector<uint8_t> buf(64, 0xAA);
        const int status = hlc_memreset_s(buf.data(), 64);
        EXPECT_EQ(seedsDrawn, c.drawn);
        if (c.wipes) {
            EXPECT_EQ(status, 0);
            EXPECT_NE(buf, std::vector<uint8_t>(64, 0xAA));
            EXPECT_NE(buf, std::vector<uint8_t>(64, 0));
        } else {
            EXPECT_EQ(status, HLC_STATUS_FAIL);
            EXPECT_EQ(buf, std::vector<uint8_t>(64, 0)) << "no secret stays behind";
            // A generator that ran out of seeds stays failed without drawing
            // more until the next start-up.
            EXPECT_EQ(hlc_memreset_s(buf.data(), 64), HLC_STATUS_FAIL);
            EXPECT_EQ(seedsDrawn, c.drawn);
        }
    }
    hlcCleanup();
}

} // namespace
