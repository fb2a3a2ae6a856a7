// Output steps whose blocks keep failing the block test (white-box: the
// keystream step is replaced).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include "rng/random_internal.h"
}

#include "rejected_seeds.h"

#include <algorithm>
#include <sys/random.h>

namespace random_failures_itest {

namespace {

int failuresLeft = 0;

// Hands out blocks of 0x55 (too many bit changes) while failures are left,
// then the real keystream; a negative count fails for ever.
hlcStatus_t failingKeystream(random_ctx_t *ctx, uint8_t block[32])
{
    if (failuresLeft != 0) {
        if (failuresLeft > 0)
            --failuresLeft;
        std::memset(block, 0x55, 32);
        return HLC_STATUS_OK;
    }
    random_keystream_hook = nullptr;
    hlcStatus_t st = random_cipher_xor_keystream(ctx, block);
    random_keystream_hook = failingKeystream;
    return st;
}

uint64_t now = 0;
uint64_t fakeClock() { return now; }

// What the recovery mixes into the generator's state, in order: an index
// into kRejectedSeeds to make the mixed seed that one, -1 for kernel bytes;
// past the end, the last entry again.
std::vector<int> script;
int sourceCalls = 0;
random_ctx_t *current = nullptr;

int scriptedSource(uint8_t bytes[RANDOM_SEED_LEN])
{
    const int pick = script[std::min<size_t>(static_cast<size_t>(sourceCalls), script.size() - 1)];
    ++sourceCalls;
    if (pick < 0)
        return getrandom(bytes, RANDOM_SEED_LEN, 0) == RANDOM_SEED_LEN;
    // Mixed with the state (key, then initial vector), these give the seed.
    uint8_t state[RANDOM_SEED_LEN];
    std::memcpy(state, current->key, 32);
    std::memcpy(state + 32, current->iv, 8);
    for (int i = 0; i < RANDOM_SEED_LEN; ++i)
        bytes[i] = kRejectedSeeds[pick][i] ^ state[i];
    return 1;
}

class RandomFailures : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(hlcInit(), HLC_STATUS_OK);
        ASSERT_EQ(random_init(g.get()), HLC_STATUS_OK);
        random_seed_t seed;
        for (int i = 0; i < 40; ++i)
            seed.bytes[i] = static_cast<uint8_t>(3 * i + 5);
        ASSERT_EQ(random_set_custom_seed(g.get(), &seed, nullptr), HLC_STATUS_OK);
        current = g.get();
        now = 1000000;
        sourceCalls = 0;
    }
    void TearDown() override
    {
        random_keystream_hook = nullptr;
        random_clock_hook = nullptr;
        random_recovery_source_hook = nullptr;
        random_cleanup(g.get());
    }
    std::unique_ptr<random_ctx_t> g = std::make_unique<random_ctx_t>();
};

TEST_F(RandomFailures, ForcedReseedThenAFreshTestedBlock)
{
    failuresLeft = 5;
    random_keystream_hook = failingKeystream;
    std::vector<uint8_t> out(32);
    random_seed_t next;
    int32_t reseeded = 0;
    ASSERT_EQ(random_generate(g.get(), out.data(), 32, &reseeded, &next), HLC_STATUS_OK);
    EXPECT_EQ(reseeded, 1);
    EXPECT_EQ(random_dynamic_test(out.data()), HLC_STATUS_OK);
    EXPECT_NE(out, std::vector<uint8_t>(32, 0x55));
    EXPECT_EQ(g->failed, 0);
}

TEST_F(RandomFailures, BrokenKeystreamLocksTheGenerator)
{
    failuresLeft = -1;
    random_keystream_hook = failingKeystream;
    random_clock_hook = fakeClock;
    random_recovery_source_hook = scriptedSource;
    script = {-1};
    std::vector<uint8_t> out(32, 0);
    // The forced reseed cannot finish its seeding: locked, everything revoked.
    EXPECT_EQ(random_generate(g.get(), out.data(), 32, nullptr, nullptr), HLC_STATUS_TEST_FAILED);
    EXPECT_EQ(g->failed, 1);
    EXPECT_EQ(g->points, 0);
    EXPECT_EQ(out, std::vector<uint8_t>(32, 0));
    // Kernel seeds cannot mend a broken keystream: each recovery gives up
    // after three, and the next waits.
    EXPECT_EQ(random_generate(g.get(), out.data(), 32, nullptr, nullptr), HLC_STATUS_FAIL);
    EXPECT_EQ(sourceCalls, 3);
    EXPECT_EQ(random_generate(g.get(), out.data(), 32, nullptr, nullptr), HLC_STATUS_FAIL);
    EXPECT_EQ(sourceCalls, 3);
    EXPECT_EQ(out, std::vector<uint8_t>(32, 0));
    EXPECT_EQ(g->failed, 1);
}

// A generator whose automatic reseed was rejected (the statistical tests
// reject about one good seed in 10^5, so a process that runs for months
// meets it) is not locked for good: a later draw mixes kernel bytes into its
// state and seeds it anew, at most three seeds per try, with a wait between
// tries that doubles; the draws in between fail as a failed generator does.
TEST_F(RandomFailures, RejectedReseedIsRecoveredFromTheKernel)
{
    random_clock_hook = fakeClock;
    random_recovery_source_hook = scriptedSource;
    // Seven rejected seeds, then good ones.
    script = {0, 1, 2, 0, 1, 2, 0, -1};
    pthread_mutex_lock(&g->lock);
    std::memcpy(g->next_seed.bytes, kRejectedSeeds[0], sizeof g->next_seed.bytes);
    g->bytes_since_seed = g->reseed_bytes + 1;
    pthread_mutex_unlock(&g->lock);

    const struct {
        const char *what;
        uint64_t advance_ms;
        hlcStatus_t status;
        int sources; // kernel seeds drawn so far
    } steps[] = {
        {"the automatic reseed is rejected", 0, HLC_STATUS_FAIL, 0},
        {"the next draw tries three kernel seeds, all rejected", 0, HLC_STATUS_FAIL, 3},
        {"within the first wait: no try", 999, HLC_STATUS_FAIL, 3},
        {"after it: three more, rejected", 1, HLC_STATUS_FAIL, 6},
        {"the wait has doubled", 1999, HLC_STATUS_FAIL, 6},
        {"after it: one rejected, then an accepted seed", 1, HLC_STATUS_OK, 8},
        {"and the generator goes on serving", 0, HLC_STATUS_OK, 8},
    };
    const random_seed_t none{};
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        now += step.advance_ms;
        std::vector<uint8_t> out(32, 0);
        random_seed_t next{};
        int32_t reseeded = -1;
        EXPECT_EQ(random_generate(g.get(), out.data(), 32, &reseeded, &next), step.status);
        EXPECT_EQ(sourceCalls, step.sources);
        // Callers keep drawing: the generator says it is ready throughout.
        EXPECT_EQ(random_get_ready_percent(g.get()), 100);
        if (step.status == HLC_STATUS_OK) {
            EXPECT_EQ(g->failed, 0);
            EXPECT_EQ(random_dynamic_test(out.data()), HLC_STATUS_OK);
        } else {
            EXPECT_EQ(g->failed, 1);
            EXPECT_EQ(out, std::vector<uint8_t>(32, 0));
        }
        if (step.sources == 8 && step.advance_ms == 1) {
            // The recovered generator's new next seed goes to the caller to store.
            EXPECT_EQ(reseeded, 1);
            EXPECT_NE(std::memcmp(next.bytes, none.bytes, sizeof next.bytes), 0);
        }
    }
    // A recovered generator takes entropy and seeds again as before.
    random_seed_t seed{};
    seed.bytes[0] = 1;
    EXPECT_EQ(random_set_custom_seed(g.get(), &seed, nullptr), HLC_STATUS_OK);
}

TEST_F(RandomFailures, SeedingGivesUpAfterFiveFailures)
{
    failuresLeft = -1;
    random_keystream_hook = failingKeystream;
    random_seed_t seed{};
    EXPECT_EQ(random_set_custom_seed(g.get(), &seed, nullptr), HLC_STATUS_TEST_FAILED);
    EXPECT_EQ(g->seeding, 0);
    EXPECT_EQ(g->failed, 0);
}

} // namespace

} // namespace random_failures_itest
