#include "crypto/hlcrypt_random.h"
#include "pki_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace random_source_test {

namespace {

using crypto::AddEntropyResult;
using crypto::GenerateResult;
using crypto::hlcryptRandom;

V4SecContainer plainSeed(uint8_t start)
{
    V4SecContainer s;
    for (size_t i = 0; i < crypto::gost_seed_len; ++i)
        s.bytes.push_back(static_cast<uint8_t>(start + 7 * i));
    return s;
}

std::vector<uint8_t> plainOf(const V4PSeed &c)
{
    V4SecContainer out;
    c.body(out);
    return out.bytes;
}

// A source seeded with the given seed; the next seed it handed back in *next.
std::unique_ptr<hlcryptRandom> seeded(const V4SecContainer &seed, V4SecContainer *next = nullptr)
{
    auto r = std::make_unique<hlcryptRandom>();
    V4SecContainer n;
    EXPECT_TRUE(r->setCustomSeed(seed, n));
    if (next)
        *next = n;
    return r;
}

std::vector<uint8_t> draw(hlcryptRandom &r, size_t n)
{
    std::vector<uint8_t> out(n);
    EXPECT_EQ(r.generate(out.data(), n, [](std::shared_ptr<V4SecContainer>) {}), GenerateResult::Ok);
    return out;
}

// Locks a source in libhlcrypt's failed state: a timing source of constant
// bytes has a negative entropy estimate, and the third one locks it.
void breakSource(hlcryptRandom &r)
{
    std::vector<uint8_t> zeros(24, 0);
    V4PSeed seed(crypto::gost_seed_len);
    EXPECT_EQ(r.addEntropy({{1, zeros.data(), zeros.size()}}, seed), AddEntropyResult::Ok);
    EXPECT_EQ(r.addEntropy({{1, zeros.data(), zeros.size()}}, seed), AddEntropyResult::Ok);
    EXPECT_EQ(r.addEntropy({{1, zeros.data(), zeros.size()}}, seed), AddEntropyResult::Broken);
}

} // namespace

TEST(RandomSource, FreshSourceRefusesToGenerate)
{
    v4test::LogCapture capture;
    hlcryptRandom r;
    EXPECT_FALSE(r.isReady());
    EXPECT_EQ(r.getReadyPercent(), 0);
    EXPECT_EQ(r.getSeedSize(), 40u);

    V4SecContainer out, next;
    EXPECT_FALSE(r.generate(out, 16, next));
    EXPECT_TRUE(capture.contains("hlcryptRandom::generateImpl not ready"));
    EXPECT_TRUE(next.bytes.empty());

    V4PSeed masked(32), maskedNext;
    EXPECT_FALSE(r.generate(masked, maskedNext, nullptr));

    int calls = 0;
    auto count = [&](std::shared_ptr<V4SecContainer>) { ++calls; };
    uint8_t buf[16];
    EXPECT_EQ(r.generate(buf, sizeof buf, count), GenerateResult::Failed);
    EXPECT_EQ(r.generate(out, 16, count), GenerateResult::Failed);
    EXPECT_EQ(calls, 0);
}

TEST(RandomSource, CustomSeedMakesReadyAndHandsOutTheNextSeed)
{
    v4test::LogCapture capture;
    const V4SecContainer seed = plainSeed(1);

    // Masked form.
    hlcryptRandom a;
    V4PSeed maskedSeed(seed.bytes.data(), seed.bytes.size()), maskedNext;
    ASSERT_TRUE(a.setCustomSeed(maskedSeed, maskedNext));
    EXPECT_TRUE(a.isReady());
    EXPECT_EQ(a.getReadyPercent(), 100);
    EXPECT_TRUE(capture.contains("hlcryptRandom::generate new seed installed, next seed obtained"));
    std::vector<uint8_t> next = plainOf(maskedNext);
    ASSERT_EQ(next.size(), 40u);
    EXPECT_NE(next, seed.bytes);

    // The plain form with the same seed: the same next seed and the same output.
    V4SecContainer plainNext;
    plainNext.bytes.assign(3, 0xEE);
    auto b = seeded(seed, &plainNext);
    EXPECT_EQ(plainNext.bytes, next);
    EXPECT_EQ(draw(a, 100), draw(*b, 100));

    // Another seed gives another stream.
    auto c = seeded(plainSeed(2));
    auto d = seeded(seed);
    EXPECT_NE(draw(*c, 64), draw(*d, 64));

    // The next seed continues the chain: installing it gives a new next seed.
    V4SecContainer following;
    auto e = seeded(plainNext, &following);
    EXPECT_EQ(following.bytes.size(), 40u);
    EXPECT_NE(following.bytes, plainNext.bytes);
}

TEST(RandomSource, PlainSeedOfAnotherSizeIsRefused)
{
    hlcryptRandom r;
    for (size_t n : {0u, 39u, 41u}) {
        V4SecContainer seed, next;
        seed.bytes.assign(n, 5);
        EXPECT_FALSE(r.setCustomSeed(seed, next)) << n;
        EXPECT_TRUE(next.bytes.empty());
    }
    EXPECT_FALSE(r.isReady());
}

TEST(RandomSource, GenerateForms)
{
    const V4SecContainer seed = plainSeed(9);
    auto reference = seeded(seed);
    const std::vector<uint8_t> expected = draw(*reference, 16);

    // The container callback form replaces whatever the container held.
    {
        auto r = seeded(seed);
        V4SecContainer out;
        out.bytes.assign(100, 0xAB);
        EXPECT_EQ(r->generate(out, 16, [](std::shared_ptr<V4SecContainer>) {}), GenerateResult::Ok);
        EXPECT_EQ(out.bytes, expected);
    }
    // The plain form, growing an empty container.
    {
        auto r = seeded(seed);
        V4SecContainer out, next;
        EXPECT_TRUE(r->generate(out, 16, next));
        EXPECT_EQ(out.bytes, expected);
        EXPECT_TRUE(next.bytes.empty());  // no renewal
    }
    // The masked form fills as many bytes as the container holds.
    {
        auto r = seeded(seed);
        V4PSeed out(16), next;
        int updated = 0;
        EXPECT_TRUE(r->generate(out, next, &updated));
        EXPECT_EQ(plainOf(out), expected);
        EXPECT_EQ(updated, 0);
    }
}

TEST(RandomSource, ZeroLengthIsRefused)
{
    auto r = seeded(plainSeed(3));
    V4SecContainer out, next;
    EXPECT_FALSE(r->generate(out, 0, next));
    uint8_t b;
    EXPECT_EQ(r->generate(&b, 0, [](std::shared_ptr<V4SecContainer>) {}), GenerateResult::Failed);
    EXPECT_EQ(r->generate(out, 0, [](std::shared_ptr<V4SecContainer>) {}), GenerateResult::Failed);
    V4PSeed empty, maskedNext;
    EXPECT_FALSE(r->generate(empty, maskedNext, nullptr));
    // The source stays usable.
    EXPECT_TRUE(r->isReady());
    EXPECT_TRUE(r->generate(out, 8, next));
}

TEST(RandomSource, RenewedSeedIsHandedOut)
{
    // libhlcrypt renews its seed after about 10 MiB of output (its own
    // seeding tests count too).
    const V4SecContainer seed = plainSeed(4);
    const size_t chunk = 0x10000;
    std::vector<std::shared_ptr<V4SecContainer>> renewals;
    auto keep = [&](std::shared_ptr<V4SecContainer> s) { renewals.push_back(s); };
    auto noop = [](std::shared_ptr<V4SecContainer>) {};

    auto r = seeded(seed);
    std::vector<uint8_t> big(chunk);
    size_t before = 0;  // bytes drawn before the chunk that renews
    while (renewals.empty() && before < 0xB00000) {
        ASSERT_EQ(r->generate(big.data(), chunk, keep), GenerateResult::Ok);
        if (renewals.empty())
            before += chunk;
    }
    ASSERT_EQ(renewals.size(), 1u);
    ASSERT_EQ(renewals[0]->bytes.size(), 40u);
    EXPECT_GE(before, 0xA00000u - 2 * chunk);

    // The plain form reports the same renewal in the same chunk.
    auto p = seeded(seed);
    V4SecContainer out, next;
    ASSERT_TRUE(p->generate(out, before, next));
    EXPECT_TRUE(next.bytes.empty());
    ASSERT_TRUE(p->generate(out, chunk, next));
    EXPECT_EQ(next.bytes, renewals[0]->bytes);

    // So does the masked form, 64 bytes at a time.
    auto m = seeded(seed);
    big.resize(before);
    ASSERT_EQ(m->generate(big.data(), big.size(), noop), GenerateResult::Ok);
    V4PSeed masked(64), maskedNext;
    int updated = 0;
    for (size_t drawn = 0; !updated && drawn < chunk; drawn += 64)
        ASSERT_TRUE(m->generate(masked, maskedNext, &updated));
    EXPECT_EQ(updated, 1);
    EXPECT_EQ(plainOf(maskedNext), renewals[0]->bytes);
}

TEST(RandomSource, EntropyFillsTheGeneratorAndHandsOutItsSeed)
{
    v4test::LogCapture capture;
    hlcryptRandom r;
    V4PSeed seed(crypto::gost_seed_len);

    // An empty list changes nothing, on a fresh and on a seeded source.
    EXPECT_EQ(r.addEntropy({}, seed), AddEntropyResult::Ok);
    EXPECT_EQ(r.getReadyPercent(), 0);

    // Timing samples of 8 bytes, as the entropy screens feed them, until the
    // generator reports 100 per cent.
    std::vector<uint8_t> sample(8);
    int steps = 0, lastPercent = 0;
    while (!r.isReady() && steps < 200) {
        vrt::test::Bytes b = vrt::test::randomBytes(sample.size(), 1000 + steps);
        sample.assign(b.begin(), b.end());
        ASSERT_EQ(r.addEntropy({{1, sample.data(), sample.size()}}, seed), AddEntropyResult::Ok);
        ++steps;
        if (!r.isReady()) {
            lastPercent = r.getReadyPercent();
            EXPECT_LT(lastPercent, 100);
        }
    }
    ASSERT_TRUE(r.isReady()) << "after " << steps << " samples";
    EXPECT_TRUE(capture.contains("hlcryptRandom::addEntropy added entropy portion of\tpart(s) 1"));
    EXPECT_TRUE(capture.contains("hlcryptRandom::addEntropy (seed updated!)"));
    std::vector<uint8_t> handed = plainOf(seed);
    ASSERT_EQ(handed.size(), 40u);
    EXPECT_NE(handed, std::vector<uint8_t>(40, 0));

    // The seed handed out is a working next seed.
    V4SecContainer plainHanded;
    plainHanded.assign(handed.data(), handed.size());
    auto successor = seeded(plainHanded);
    EXPECT_TRUE(successor->isReady());

    // Taking back everything makes the source unready again.
    EXPECT_EQ(r.revokeAllEntropy(), 0);
    EXPECT_EQ(r.getReadyPercent(), 0);
    EXPECT_FALSE(r.isReady());
}

TEST(RandomSource, EmptyEntropyListLeavesASeededSourceAsItWas)
{
    const V4SecContainer seed = plainSeed(5);
    auto r = seeded(seed);
    auto twin = seeded(seed);
    V4PSeed handed(crypto::gost_seed_len);
    EXPECT_EQ(r->addEntropy({}, handed), AddEntropyResult::Ok);
    EXPECT_EQ(r->getReadyPercent(), 100);
    EXPECT_EQ(draw(*r, 48), draw(*twin, 48));
}

TEST(RandomSource, RevokeLastTakesBackTheLastAddition)
{
    hlcryptRandom r;
    V4PSeed seed(crypto::gost_seed_len);
    EXPECT_EQ(r.revokeLastEntropy(), 0);  // nothing to take back
    // Enough samples for an estimate, not for readiness.
    vrt::test::Bytes first = vrt::test::randomBytes(22, 1), second = vrt::test::randomBytes(6, 2);
    ASSERT_EQ(r.addEntropy({{1, first.data(), first.size()}}, seed), AddEntropyResult::Ok);
    int afterFirst = r.getReadyPercent();
    EXPECT_GT(afterFirst, 0);
    ASSERT_EQ(r.addEntropy({{1, second.data(), second.size()}}, seed), AddEntropyResult::Ok);
    ASSERT_FALSE(r.isReady());
    ASSERT_NE(r.getReadyPercent(), afterFirst);
    EXPECT_EQ(r.revokeLastEntropy(), 0);
    EXPECT_EQ(r.getReadyPercent(), afterFirst);
}

TEST(RandomSource, OversizedOrEmptySamples)
{
    hlcryptRandom r;
    V4PSeed seed(crypto::gost_seed_len);
    std::vector<uint8_t> big(129, 0x5A);
    EXPECT_EQ(r.addEntropy({{0, big.data(), big.size()}}, seed), AddEntropyResult::Failed);
    EXPECT_EQ(r.addEntropy({{1, nullptr, 8}}, seed), AddEntropyResult::Failed);
    // 128 bytes (1024 bits) is the most one sample may carry.
    EXPECT_EQ(r.addEntropy({{0, big.data(), 128}}, seed), AddEntropyResult::Ok);
    EXPECT_EQ(r.addEntropy({{0, nullptr, 0}}, seed), AddEntropyResult::Ok);
}

TEST(RandomSource, BrokenSourceReportsBroken)
{
    v4test::LogCapture capture;
    auto r = seeded(plainSeed(6));
    breakSource(*r);
    EXPECT_TRUE(capture.contains("hlcryptRandom::addEntropy random add entropy failed"));
    EXPECT_FALSE(r->isReady());

    uint8_t buf[16];
    EXPECT_EQ(r->generate(buf, sizeof buf, [](std::shared_ptr<V4SecContainer>) {}), GenerateResult::Broken);
    V4SecContainer out, next;
    EXPECT_FALSE(r->generate(out, 16, next));
    V4PSeed seed(crypto::gost_seed_len);
    EXPECT_EQ(r->addEntropy({}, seed), AddEntropyResult::Broken);
    // Nothing brings it back.
    EXPECT_FALSE(r->setCustomSeed(plainSeed(7), next));
    EXPECT_TRUE(capture.contains("hlcryptRandom::generate set custom seed failed"));
    EXPECT_EQ(r->generate(buf, sizeof buf, [](std::shared_ptr<V4SecContainer>) {}), GenerateResult::Broken);
}

TEST(RandomSourceDeathTest, ContractViolationsStopTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    hlcryptRandom r;
    auto installShortSeed = [&r] {
        V4PSeed shortSeed(32), next;
        r.setCustomSeed(shortSeed, next);
    };
    auto addUnknownType = [&r] {
        uint8_t b[4] = {};
        V4PSeed seed(crypto::gost_seed_len);
        std::vector<crypto::Entropy> samples(1, crypto::Entropy{2, b, sizeof b});
        r.addEntropy(samples, seed);
    };
    EXPECT_DEATH(installShortSeed(), "");
    EXPECT_DEATH(addUnknownType(), "");
}

TEST(ConnectionRandom, OneSharedSourceUntilRenewed)
{
    auto first = crypto::getConnectionRandom(false);
    ASSERT_TRUE(first);
    EXPECT_EQ(crypto::getConnectionRandom(false), first);

    auto renewed = crypto::getConnectionRandom(true);
    ASSERT_TRUE(renewed);
    EXPECT_NE(renewed, first);
    EXPECT_FALSE(renewed->isReady());  // a fresh generator
    EXPECT_EQ(crypto::getConnectionRandom(false), renewed);
    // The previous source lives on for those who hold it.
    EXPECT_TRUE(first->isReady());

    // Leave a seeded connection source behind for the tests that follow.
    V4SecContainer seed = plainSeed(11), next;
    EXPECT_TRUE(renewed->setCustomSeed(seed, next));
}

TEST(ConnectionRandom, RenewalsRaceWithUsers)
{
    std::atomic<bool> allHeld{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &allHeld] {
            for (int i = 0; i < 50; ++i) {
                auto source = crypto::getConnectionRandom(t == 0);
                if (!source) {
                    allHeld = false;
                    continue;
                }
                source->getReadyPercent();
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_TRUE(allHeld);
    V4SecContainer seed = plainSeed(12), next;
    EXPECT_TRUE(crypto::getConnectionRandom(false)->setCustomSeed(seed, next));
}

} // namespace random_source_test
