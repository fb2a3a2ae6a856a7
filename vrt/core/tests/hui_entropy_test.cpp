// The entropy seed file and its age on a fake clock, gathering with the
// switch-off answer, and fresh seeds for a key container.
#include "config/secret_text.h"
#include "connection_random.h"
#include "hui/codes.h"
#include "hui_front_end.h"

#include <crypto/hlcrypt_random.h>
#include <crypto/pkey_container.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace hui_entropy_test {

using namespace hui_test;

namespace {

// Drives the engine's seed handling from both ends: the tests write or read the JSON seed file
// directly and let a scripted front end supply the gathered bytes. They cover the age verdict,
// storing, the command sent to the configuration service when gathering fails, the handover to a
// key container and the seeding of the connection generator. Engine and tests meet at the path
// that options() puts in entropySeedPath, so the file name used here must stay equal to that one.
constexpr long kDay = 86400;

// Builds the file as the engine expects it: the raw bytes go through base64 because a seed may
// hold bytes that JSON text cannot carry, and the timestamp is in whole seconds.
std::string seedJson(const std::string &seed, long timestamp)
{
    const std::string encoded =
        vrt::config::base64Encode(reinterpret_cast<const uint8_t *>(seed.data()), seed.size());
    return nlohmann::json{{"seed", encoded}, {"timestamp", timestamp}}.dump();
}

// A key container that records the seed it is given and answers `result`.
class SeedTaker : public crypto::pkeyContainer {
public:
    explicit SeedTaker(crypto::cryptoError result) : result(result) {}
    bool generate(V4MaskedSecContainer &, V4MaskedSecContainer &, const V4SecContainer &, const V4SecContainer &,
                  unsigned long, unsigned short, unsigned int) override
    {
        return false;
    }
    crypto::cryptoError changePassword(const V4SecContainer &, const V4SecContainer &, int) override
    {
        return crypto::GeneralFailure;
    }
    // Records what it was handed before answering, so a test can check the arguments even when
    // result is a failure. The seed arrives masked and is unmasked through body() first.
    crypto::cryptoError updateSeed(V4MaskedSecContainer &seed, const V4SecContainer &password) override
    {
        V4SecContainer plainSeed;
        seed.body(plainSeed);
        given.assign(plainSeed.bytes.begin(), plainSeed.bytes.end());
        givenPassword.assign(password.bytes.begin(), password.bytes.end());
        return result;
    }
    crypto::cryptoError extractPkey(V4MaskedSecContainer &, const V4SecContainer &) override
    {
        return crypto::GeneralFailure;
    }
    crypto::cryptoError extractSeed(V4MaskedSecContainer &, const V4SecContainer &) override
    {
        return crypto::GeneralFailure;
    }
    bool load(const std::vector<char> &) override { return false; }
    std::vector<char> &getBinary() override { return binary; }
    crypto::cryptoError passwordSetTime(const V4SecContainer &, long &, unsigned int &) override
    {
        return crypto::GeneralFailure;
    }
    bool checkPKCS15OldMac(V4SecContainer &, const V4SecContainer &) override { return false; }

    crypto::cryptoError result;
    std::string given;
    std::string givenPassword;
    std::vector<char> binary;
};

} // namespace

TEST_F(FrontEndTest, SeedAgeOnAFakeClock)
{
    FakeClock fake;
    FrontEnd engine(options(fake.clock()));
    const long now = fake.ms / 1000;
    const std::string seed(40, 's');
    // The rows fix a life of 365 days with a warning in the last 14. At 351 days, 365 - 351 = 14
    // is returned and logged; at 350 days 15 are left, which returns 0. At 364 days and 100
    // seconds the answer must still be 1, since rounding the rest down to 0 would read as valid.
    // Seeds that are expired or too short give -1, a file that cannot be loaded gives -2.
    struct Case {
        const char *what;
        std::string file; // empty: none
        int result;
        const char *logged; // null: no information line
    } cases[] = {
        {"351 days old: 14 left, warned", seedJson(seed, now - 351 * kDay), 14, "will expire in 14 days"},
        {"350 days old: valid, quiet", seedJson(seed, now - 350 * kDay), 0, nullptr},
        {"364 days and a bit: 1 left", seedJson(seed, now - 364 * kDay - 100), 1, "will expire in 1 days"},
        {"365 days old: expired", seedJson(seed, now - 365 * kDay), -1, "expired"},
        {"saved in the future: valid", seedJson(seed, now + 30 * kDay), 0, nullptr},
        {"39 bytes: missing", seedJson(std::string(39, 's'), now), -1, "Entropy seed is empty"},
        {"empty seed", seedJson("", now), -1, "Entropy seed is empty"},
        {"only the seed key", nlohmann::json{{"seed", "c2VlZA=="}}.dump(), -2, "Failed to load"},
        {"not JSON", "seed", -2, "Failed to load"},
        {"no file", "", -2, "Failed to load"},
    };
    const std::string path = dir.file("entropySeedConfig.json");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous row's file, so that the row without one really finds none.
        std::remove(path.c_str());
        if (!c.file.empty())
            writeText(path, c.file);
        LogLines log;
        EXPECT_EQ(engine.checkEntropySeedValidity(), c.result);
        if (c.logged)
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        else
            EXPECT_FALSE(log.contains("Entropy seed")) << log.text();
    }
}

TEST_F(FrontEndTest, StoringASeed)
{
    FakeClock fake;
    FrontEnd engine(options(fake.clock()));
    const std::string path = dir.file("entropySeedConfig.json");
    engine.entropySeed = std::string(40, '\x5a');
    // Without an argument the engine asks the front end, which hands over entropySeed; with an
    // argument, as further down, the given bytes are stored.
    EXPECT_EQ(engine.updateEntropySeed(), 0);
    struct stat st;
    // lstat does not follow a link, so the type and mode checked are those of the name itself.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto stored = nlohmann::json::parse(readFile(path));
    EXPECT_EQ(stored["timestamp"].get<long>(), fake.ms / 1000);
    EXPECT_EQ(engine.checkEntropySeedValidity(), 0);

    // A link planted at the name is replaced, never written through.
    const std::string victim = dir.file("victim");
    writeText(victim, "keep");
    std::remove(path.c_str());
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    EXPECT_EQ(engine.updateEntropySeed(std::string(40, 'x')), 0);
    EXPECT_EQ(readFile(victim), "keep");

    EXPECT_EQ(engine.updateEntropySeed(std::string()), -1602);
    // A folder that cannot hold the file.
    HUI::Options o = options(fake.clock());
    // The folder is not created, so the file cannot be opened; the 40-byte seed below rules out a
    // short seed as the cause of -1602.
    o.entropySeedPath = dir.file("no-such-folder") + "/seed.json";
    FrontEnd nowhere(o);
    nowhere.entropySeed = std::string(40, 'y');
    EXPECT_EQ(nowhere.updateEntropySeed(), -1602);
}

TEST_F(FrontEndTest, GatheringThatSwitchesTheModuleOff)
{
    // The system clock: each switch-off waits for the service's real answer.
    // A fake clock runs the engine's wait out in a few thousand yields, and
    // on a loaded machine the answer then comes late, to the next command,
    // which takes it for its own.
    FrontEnd engine(options());
    configService.script(CFG_DISABLE_ENTROPY, {{REPLY_FINISH_TYPE, le32(0)}});
    // Both signs count as failed gathering, and the value comes back with its sign unchanged.
    for (int answer : {1602, -1602}) {
        SCOPED_TRACE(answer);
        const size_t before = configService.frames().size();
        engine.entropyResult = answer;
        LogLines log;
        EXPECT_EQ(engine.updateEntropySeed(), answer);
        EXPECT_TRUE(log.contains("Entropy seed generation failed"));
        // Stops the test on failure, because the next line would otherwise index past the end of
        // the frames. The count taken before the call is the index of the new frame.
        ASSERT_TRUE(configService.waitForFrames(before + 1));
        const auto frame = configService.frames()[before];
        EXPECT_EQ(frame.code, CFG_DISABLE_ENTROPY);
        const auto body = nlohmann::json::parse(frame.payload);
        EXPECT_EQ(body["type"], CFG_DISABLE_ENTROPY);
        EXPECT_TRUE(body["data"].is_null());
        EXPECT_EQ(body["user"], engine.username);
    }
    // A cancel is passed on and the service is left alone.
    const size_t before = configService.frames().size();
    engine.entropyResult = -3000;
    EXPECT_EQ(engine.updateEntropySeed(), -3000);
    EXPECT_EQ(configService.frames().size(), before);
    // The service's refusal.
    configService.script(CFG_DISABLE_ENTROPY, {{REPLY_FINISH_TYPE, le32(-13)}});
    EXPECT_FALSE(engine.disableEntropyVerbosely());
    EXPECT_EQ(engine.shown.back().first, 3);
}

TEST_F(FrontEndTest, FreshSeedForAKeyContainer)
{
    FakeClock fake;
    FrontEnd engine(options(fake.clock()));
    // 44 bytes are gathered, but the container must receive only the first 40.
    engine.entropySeed = std::string(40, 'a') + "tail";
    // The container's answer is translated into the engine's result code; seed and password are
    // handed over in each row, refused or not.
    struct Case {
        crypto::cryptoError answer;
        int result;
    } cases[] = {{crypto::Success, 0}, {crypto::WrongPassword, -1086}, {crypto::UpdateSeedFail, -1126}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.result);
        SeedTaker container(c.answer);
        EXPECT_EQ(engine.changeEntropy(&container, "key-password"), c.result);
        EXPECT_EQ(container.given, std::string(40, 'a'));
        EXPECT_EQ(container.givenPassword, "key-password");
    }
    // The front end's refusal, a short seed, the module switched off.
    SeedTaker container(crypto::Success);
    engine.entropyResult = -3000;
    EXPECT_EQ(engine.changeEntropy(&container, "pw"), -3000);
    engine.entropyResult = 0;
    engine.entropySeed = std::string(39, 'a');
    EXPECT_EQ(engine.changeEntropy(&container, "pw"), -14);
    // Still empty after two refusals, so neither of them reached updateSeed.
    EXPECT_TRUE(container.given.empty());
    // This is the marker named by entropyMarkerPath; while it exists the module counts as off.
    writeText(dir.file("rng0"), "");
    const int asked = engine.entropyAsked;
    EXPECT_EQ(engine.changeEntropy(&container, "pw"), -1608);
    // An unchanged count shows that the marker is looked at before the front end is asked.
    EXPECT_EQ(engine.entropyAsked, asked);
}

TEST_F(FrontEndTest, ConnectionRandomRefusesAMissingSeed)
{
    FrontEnd engine(options());
    const std::string path = dir.file("entropySeedConfig.json");
    LogLines log;
    EXPECT_FALSE(engine.setSeedIntoConnectionRandom());
    EXPECT_TRUE(log.contains("Entropy seed is empty"));
    writeText(path, seedJson("", 1));
    EXPECT_FALSE(engine.setSeedIntoConnectionRandom());
    // One byte short of the 40 needed, so a file that parses well is refused for its length.
    writeText(path, seedJson(std::string(39, 'q'), 1));
    EXPECT_FALSE(engine.setSeedIntoConnectionRandom());
    EXPECT_TRUE(log.contains("Operation failed"));
}

// A stored whole seed makes a fresh connection generator draw, and draw
// from that seed: the same seed gives the same bytes, another seed others.
TEST_F(FrontEndTest, ConnectionRandomDrawsFromTheStoredSeed)
{
    FrontEnd engine(options());
    const std::string path = dir.file("entropySeedConfig.json");
    // Replaces the process-wide generator with an unseeded one, stores the seed, has the engine
    // install it and draws 32 bytes. Starting from a new generator each time makes two draws
    // comparable, since one that had already drawn would be further along.
    auto drawAfterInstalling = [&](const std::string &seed) {
        auto random = crypto::getConnectionRandom(true);
        V4SecContainer out, next;
        EXPECT_FALSE(random->isReady());
        EXPECT_FALSE(random->generate(out, 32, next));
        // Timestamp 1 is decades old on the system clock, yet installing succeeds: age is no bar
        // here, unlike in checkEntropySeedValidity.
        writeText(path, seedJson(seed, 1));
        EXPECT_TRUE(engine.setSeedIntoConnectionRandom());
        // The engine seeds the process-wide source, not a copy of its own.
        EXPECT_EQ(crypto::getConnectionRandom(false), random);
        EXPECT_TRUE(random->isReady());
        out.bytes.clear();
        EXPECT_TRUE(random->generate(out, 32, next));
        EXPECT_EQ(out.bytes.size(), 32u);
        return std::string(out.bytes.begin(), out.bytes.end());
    };
    std::string seed(40, 0);
    // Gives 40 different bytes: 1, 8, 15 and so on, wrapping past 255, so that index 39 yields 274
    // - 256 = 18.
    for (size_t i = 0; i < seed.size(); ++i)
        seed[i] = static_cast<char>(i * 7 + 1);
    const std::string first = drawAfterInstalling(seed);
    EXPECT_EQ(drawAfterInstalling(seed), first);
    // Turns the first byte from 1 to 0; a single changed bit must be enough to alter the output.
    seed[0] ^= 1;
    EXPECT_NE(drawAfterInstalling(seed), first);
    EXPECT_NE(first, std::string(32, 0));
    // Later tests of this program draw from a seeded source again.
    crypto::getConnectionRandom(true);
    // The call above leaves an unseeded generator in place, so it must be seeded before a later
    // test draws.
    ASSERT_TRUE(vrt::test::seedConnectionRandom());
}

} // namespace hui_entropy_test
