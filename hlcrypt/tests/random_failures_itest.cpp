// Output steps whose blocks keep failing the block test (white-box: the
// keystream step is replaced).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include "rng/random_internal.h"
}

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
    }
    void TearDown() override
    {
        random_keystream_hook = nullptr;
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
    std::vector<uint8_t> out(32, 0);
    // The forced reseed cannot finish its seeding: locked, everything revoked.
    EXPECT_EQ(random_generate(g.get(), out.data(), 32, nullptr, nullptr), HLC_STATUS_TEST_FAILED);
    EXPECT_EQ(g->failed, 1);
    EXPECT_EQ(g->ready_percent, 0);
    EXPECT_EQ(out, std::vector<uint8_t>(32, 0));
    EXPECT_EQ(random_generate(g.get(), out.data(), 32, nullptr, nullptr), HLC_STATUS_FAIL);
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
