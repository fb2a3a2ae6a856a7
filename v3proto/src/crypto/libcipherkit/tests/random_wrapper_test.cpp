// The provider random source over the process-wide generator: seeding and
// next seeds, generation, entropy collection and revocation.
#include "ck_test_util.h"
#include "random/random_wrapper.h"

#include <hlcrypt/hlc_random.h>

namespace random_wrapper_test {

namespace {

using cktest::Bytes;

std::string seedText(uint64_t s)
{
    Bytes b = vrt::test::randomBytes(40, s);
    return std::string(b.begin(), b.end());
}

// The generator's own seed limits (10 MiB of output, one day).
constexpr uint64_t defaultReseedBytes = 0xA00000, defaultReseedSeconds = 86400;

// Each test starts with the generator's own seed limits and leaves the
// process generator seeded again, as the test program starts it.
class RandomHLTest : public ::testing::Test {
protected:
    RandomHL rnd;
    void SetUp() override { random_set_seed_custom_expiration(nullptr, defaultReseedBytes, defaultReseedSeconds); }
    void TearDown() override
    {
        random_set_seed_custom_expiration(nullptr, defaultReseedBytes, defaultReseedSeconds);
        ASSERT_TRUE(rnd.setCustomSeed(seedText(1000).data(), nullptr));
    }
};

TEST_F(RandomHLTest, SeedingIsReproducible)
{
    std::string next1, next2, again;
    ASSERT_TRUE(rnd.setCustomSeed(seedText(1).data(), &next1));
    ASSERT_EQ(next1.size(), 40u);
    EXPECT_TRUE(rnd.isReady());
    EXPECT_EQ(rnd.getReadyPercent(), 100);
    char a[48], b[48];
    std::string renewed = "old";
    ASSERT_TRUE(rnd.generate(a, sizeof a, &renewed));
    EXPECT_TRUE(renewed.empty()) << "no renewal after one small request";

    ASSERT_TRUE(rnd.setCustomSeed(seedText(1).data(), &again));
    EXPECT_EQ(again, next1);
    ASSERT_TRUE(rnd.generate(b, sizeof b, nullptr));
    EXPECT_EQ(std::string(a, sizeof a), std::string(b, sizeof b));

    ASSERT_TRUE(rnd.setCustomSeed(seedText(2).data(), &next2));
    EXPECT_NE(next2, next1);
    EXPECT_FALSE(rnd.setCustomSeed(nullptr, &next2));
    EXPECT_EQ(rnd.getSeedSize(), 40u);
}

TEST_F(RandomHLTest, GenerateRefusesEmptyRequests)
{
    char out[4] = {1, 2, 3, 4};
    std::string next = "kept";
    EXPECT_FALSE(rnd.generate(out, 0, &next));
    EXPECT_EQ(next, "kept");
    EXPECT_FALSE(rnd.generate(nullptr, 4, &next));

    SecContainer bytes(Bytes(3, 9).size());
    MaskedSecContainer<40> seed;
    EXPECT_FALSE(CIPHERKIT::Random::generate(0, &bytes, &seed));
    EXPECT_EQ(bytes.size(), 3u);
    EXPECT_EQ(seed.buf.size(), 40u);
    ASSERT_TRUE(CIPHERKIT::Random::generate(20, &bytes, &seed));
    EXPECT_EQ(bytes.size(), 20u);
    EXPECT_EQ(seed.buf.size(), 0u) << "emptied: the seed was not renewed";
    ASSERT_TRUE(CIPHERKIT::Random::generate(20, &bytes, &seed));
    EXPECT_EQ(seed.buf.size(), 0u);
}

TEST_F(RandomHLTest, RenewedSeedIsHandedOut)
{
    // A seed that expires at once is renewed during the next request.
    random_set_seed_custom_expiration(nullptr, 16, 0);
    char out[32];
    std::string next;
    ASSERT_TRUE(rnd.generate(out, sizeof out, &next));
    EXPECT_EQ(next.size(), 40u);
    SecContainer bytes;
    MaskedSecContainer<40> seed;
    seed.buf.clear();
    ASSERT_TRUE(CIPHERKIT::Random::generate(32, &bytes, &seed));
    ASSERT_EQ(seed.buf.size(), 40u) << "an emptied container takes the seed again";
    SecContainer plainSeed;
    seed.body(plainSeed);
    EXPECT_NE(plainSeed, SecContainer(40));
}

TEST_F(RandomHLTest, EntropyFillsTheGeneratorAndHandsOutASeed)
{
    rnd.revokeAllEntropy();
    EXPECT_FALSE(rnd.isReady());
    EXPECT_EQ(rnd.getReadyPercent(), 0);

    std::string next = "old";
    EXPECT_EQ(rnd.addEntropy({}, &next), V3Proto::Random::AddEntropyOk);
    EXPECT_TRUE(next.empty());
    EXPECT_EQ(rnd.getReadyPercent(), 0);

    Bytes tooLong = vrt::test::randomBytes(129, 3);
    EXPECT_EQ(rnd.addEntropy({{0, tooLong.data(), tooLong.size()}}, &next), V3Proto::Random::AddEntropyFailed);

    // Timing samples of 8 bytes, as the entropy screens feed them.
    int last = 0;
    bool revokedOnce = false;
    for (uint64_t i = 0; i < 300 && !rnd.isReady(); ++i) {
        Bytes sample = vrt::test::randomBytes(8, 500 + i);
        std::vector<V3Proto::Random::Entropy> batch = {{1, sample.data(), sample.size()}};
        next = "old";
        ASSERT_EQ(rnd.addEntropy(batch, &next), V3Proto::Random::AddEntropyOk);
        int percent = rnd.getReadyPercent();
        if (percent < 100) {
            EXPECT_TRUE(next.empty());
            if (!revokedOnce && last > 0 && percent > last) {
                // Taking the batch back restores the readiness before it.
                EXPECT_EQ(rnd.revokeLastEntropy(), 0);
                EXPECT_EQ(rnd.getReadyPercent(), last);
                revokedOnce = true;
                ASSERT_EQ(rnd.addEntropy(batch, &next), V3Proto::Random::AddEntropyOk);
                percent = rnd.getReadyPercent();
            }
        } else {
            EXPECT_EQ(next.size(), 40u) << "the call that makes it ready hands out the seed";
        }
        last = percent;
    }
    EXPECT_TRUE(revokedOnce);
    ASSERT_TRUE(rnd.isReady());
    char out[16];
    EXPECT_TRUE(rnd.generate(out, sizeof out, nullptr));
}

// A batch the generator takes back (constant timing samples) hands out no
// seed.
TEST_F(RandomHLTest, TakenBackBatchGivesNoSeed)
{
    ASSERT_TRUE(rnd.setCustomSeed(seedText(3).data(), nullptr));
    Bytes zeros(24, 0);
    std::string next = "old";
    EXPECT_EQ(rnd.addEntropy({{1, zeros.data(), zeros.size()}}, &next), V3Proto::Random::AddEntropyOk);
    EXPECT_TRUE(next.empty());
    rnd.revokeAllEntropy();
}

// Breaks the process generator with constant timing samples (the third
// batch locks it) and probes it; 0 when everything is refused as it should.
int breakAndProbe(const RandomHL &rnd)
{
    Bytes zeros(24, 0);
    std::vector<V3Proto::Random::Entropy> batch = {{1, zeros.data(), zeros.size()}};
    rnd.addEntropy(batch, nullptr);
    rnd.addEntropy(batch, nullptr);
    bool broken = rnd.addEntropy(batch, nullptr) == V3Proto::Random::AddEntropyBroken;
    std::string next = "kept";
    bool seedRefused = !rnd.setCustomSeed(seedText(4).data(), &next) && next == "kept";
    char out[8];
    bool generateRefused = !rnd.generate(out, sizeof out, &next) && next == "kept";
    bool entropyRefused = rnd.addEntropy(batch, &next) == V3Proto::Random::AddEntropyBroken;
    return broken && seedRefused && generateRefused && entropyRefused ? 0 : 1;
}

// A generator in its failed state refuses everything. The state cannot be
// left, so a child process breaks it.
TEST_F(RandomHLTest, FailedGeneratorRefuses)
{
    EXPECT_EXIT(std::exit(breakAndProbe(rnd)), ::testing::ExitedWithCode(0), "");
}

TEST_F(RandomHLTest, UnknownEntropyTypeStopsTheProcess)
{
    uint8_t b = 0;
    EXPECT_DEATH(
        {
            cktest::logToStderr();
            rnd.addEntropy({{2, &b, 1}}, nullptr);
        },
        "ASSERT at .*: false");
}

TEST(GostSBox, ConstructorMarksTables)
{
    Crypto::Random::GostSBox box;
    (void)box;
    EXPECT_TRUE(Crypto::Random::GostSBox::initialized);
}

} // namespace

} // namespace random_wrapper_test
