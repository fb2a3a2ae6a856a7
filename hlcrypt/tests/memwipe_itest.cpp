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

#include "rejected_seeds.h"

namespace memwipe_itest {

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

// The seeds the source hands out, in order: indexes into kRejectedSeeds, -1
// for a fresh kernel seed; past the end, the last entry again.
std::vector<int> script;
int seedsDrawn = 0;

void scriptedSource(random_seed_t *seed)
{
    const int pick = script[std::min<size_t>(static_cast<size_t>(seedsDrawn), script.size() - 1)];
    ++seedsDrawn;
    if (pick >= 0)
        std::memcpy(seed->bytes, kRejectedSeeds[pick], sizeof seed->bytes);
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
        int next_seed; // index into kRejectedSeeds, -1 for a good one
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
            std::memcpy(ctx->next_seed.bytes, kRejectedSeeds[c.next_seed], sizeof ctx->next_seed.bytes);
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
            // A generator that ran out of seeds fails at once, drawing no
            // more, until its retry time.
            EXPECT_EQ(hlc_memreset_s(buf.data(), 64), HLC_STATUS_FAIL);
            EXPECT_EQ(seedsDrawn, c.drawn);
        }
    }
    hlcCleanup();
}

uint64_t fakeNow = 0;
uint64_t fakeClock() { return fakeNow; }

// A process that runs for months outlives a bad spell of its seed source:
// after a failed recovery the wipe retries the kernel on the first draw past
// a back-off that doubles per failed retry, fails at once in between, and
// wipes again once a seeding succeeds.
TEST_F(WipeSeeding, FailedRecoveryIsRetriedAfterABackOff)
{
    random_ctx_t *ctx = hlcp_wipe_source_ctx();
    hlcp_wipe_seed_hook = nullptr;
    hlcCleanup();
    ASSERT_EQ(hlcInit(), HLC_STATUS_OK);
    fakeNow = 1000000;
    random_clock_hook = fakeClock;
    hlcp_wipe_seed_hook = scriptedSource;
    // Two recoveries of three rejected seeds each, then good seeds.
    script = {0, 1, 2, 0, 1, 2, -1};
    seedsDrawn = 0;
    pthread_mutex_lock(&ctx->lock);
    std::memcpy(ctx->next_seed.bytes, kRejectedSeeds[0], sizeof ctx->next_seed.bytes);
    ctx->bytes_since_seed = ctx->reseed_bytes + 1;
    pthread_mutex_unlock(&ctx->lock);

    std::vector<uint8_t> buf(64, 0xAA);
    const struct {
        const char *what;
        uint64_t advance_ms;
        int status;
        int drawn;
    } steps[] = {
        {"the rejected reseed's recovery runs out of seeds", 0, HLC_STATUS_FAIL, 3},
        {"inside the first back-off: no seed drawn", 999, HLC_STATUS_FAIL, 3},
        {"past it: the kernel is tried again, and fails", 1, HLC_STATUS_FAIL, 6},
        {"the back-off has doubled", 1999, HLC_STATUS_FAIL, 6},
        {"past it: a good seed, the wipe serves again", 1, 0, 7},
        {"and goes on serving", 0, 0, 7},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.what);
        fakeNow += s.advance_ms;
        std::fill(buf.begin(), buf.end(), 0xAA);
        EXPECT_EQ(hlc_memreset_s(buf.data(), 64), s.status);
        EXPECT_EQ(seedsDrawn, s.drawn);
        if (s.status == 0)
            EXPECT_NE(buf, std::vector<uint8_t>(64, 0));
        else
            EXPECT_EQ(buf, std::vector<uint8_t>(64, 0)) << "no secret stays behind";
    }
    random_clock_hook = nullptr;
    hlcCleanup();
}

} // namespace

} // namespace memwipe_itest
