// Initial entropy import (command 40) in a fresh home: the seed of an
// encrypted newer-format profile or of a PKCS#15 key container becomes the
// user's entropy seed, a fresh one derived from it; password prompts are
// scripted.
#include "hui/hui.h"
#include "hui_home.h"
#include "profile_writers.h"
#include "scripted_front_end.h"
#include "settings/entropy_seed_settings.h"
#include "test_util.h"

#include <crypto/crypto_helpers.h>
#include <crypto/pkey_container.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace hui_import_entropy_test {

using namespace UserInterface;
using vrt::test::bagOf;
using vrt::test::Bytes;
using vrt::test::kCancelled;

namespace {

constexpr char kPassword[] = "profile-pw";

// The temporary stream closes at the end of the statement, so the bytes are on disk before an
// import opens the path.
void writeBytes(const std::string &path, const Bytes &bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

// The path comes from the settings class itself, so the mode check below follows the file wherever
// that class keeps it.
std::string seedPath() { return EntropySeedSettings("root").getPath(); }

// The stored seed, or "" when there is none.
std::string storedSeed()
{
    EntropySeedSettings settings("root");
    return settings.loadConfig() ? settings.data.seed : std::string();
}

// The seed a given seed leads to.
std::string derivedFrom(const Bytes &seed)
{
    // The expected value is computed with the library's derivation instead of a fixed constant;
    // comparing it with the stored seed works because the same input leads to the same output.
    V4SecContainer in, out;
    in.assign(seed.data(), seed.size());
    if (!crypto::getAdditionalSeed(in, out))
        return {};
    return std::string(out.bytes.begin(), out.bytes.end());
}

// The bag is taken by value, so adding the path does not change the caller's bag.
int importSeed(vrt::test::ScriptedFrontEnd &engine, const std::string &path, HUI::ParameterBag bag = {})
{
    bag.strings.emplace_back(PT_PROFILE_PATH, path);
    return engine.SendCommand(40, bag);
}

// Holds the inputs of the tests. `profile` is built from `csp` and `seed`, and members are
// initialised in the order of their declaration, so it has to stay below both.
class InitialEntropy : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!huihome::canRun())
            GTEST_SKIP() << "needs root and namespaces";
    }
    const Bytes seed = vrt::test::randomBytes(40, 21);
    const std::string csp = v4test::cspContainer(vrt::test::randomBytes(32, 3), "k", 1650000000, u"seeded");
    const std::string profile = v4test::newerProfileJson("", csp, seed, "");
};

TEST_F(InitialEntropy, EncryptedProfileSeedIsSavedAfterAWrongPassword)
{
    huihome::inFreshHome([&](vrt::test::ScriptedFrontEnd &engine) {
        writeBytes("/root/p.ts4", v4test::sealedProfile(profile, kPassword));
        // One answer for each expected prompt; the changed text of the second prompt proves that
        // the first answer was refused.
        engine.passwords = {{0, "wrong"}, {0, kPassword}};
        EXPECT_EQ(importSeed(engine, "/root/p.ts4"), 0);
        EXPECT_EQ(engine.asked, (std::vector<std::string>{"password:Enter the configuration file password",
                                                          "password:Wrong password"}));
        // Two checks on one value: it equals the derived seed, and it is not the raw seed from the
        // profile.
        const std::string stored = storedSeed();
        EXPECT_EQ(stored, derivedFrom(seed));
        EXPECT_NE(stored, std::string(seed.begin(), seed.end()));
        struct stat st {};
        ASSERT_EQ(stat(seedPath().c_str(), &st), 0);
        // The mask drops the file type bits and leaves the permissions: read and write for the
        // owner, nothing for others.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    });
}

TEST_F(InitialEntropy, RefusedInputsSaveNothing)
{
    huihome::inFreshHome([&](vrt::test::ScriptedFrontEnd &engine) {
        writeBytes("/root/p.ts4", v4test::sealedProfile(profile, kPassword));
        // This profile and the next one open with the right password but have no seed to give: one
        // has no keys at all, the other a key whose "seed" member is erased. Both end in -1305.
        writeBytes("/root/empty.ts4", v4test::sealedProfile("{\"version\": 2, \"keys\": []}", kPassword));
        nlohmann::json noSeed = nlohmann::json::parse(profile);
        noSeed["keys"][0].erase("seed");
        writeBytes("/root/noseed.ts4", v4test::sealedProfile(noSeed.dump(), kPassword));
        writeBytes("/root/plain.ts4", Bytes(profile.begin(), profile.end()));
        mkfifo("/root/fifo", 0600);
        // An ASSERT inside the helper only leaves the helper; this macro ends the test body too,
        // so the table never runs on half-made files.
        ASSERT_NO_FATAL_FAILURE(huihome::makeHostileFiles());
        struct Case {
            const char *path;
            // A prompt that finds no answer left returns kCancelled, as the first row shows. The
            // rows without answers expect other codes, so they also prove that the refusal came
            // before any password prompt.
            std::vector<vrt::test::Answer> answers;
            int expected;
        } cases[] = {
            // A cancelled second prompt ends it with the prompt's result.
            {"/root/p.ts4", {{0, "wrong"}}, kCancelled},
            {"/root/empty.ts4", {{0, kPassword}}, -1305},
            {"/root/noseed.ts4", {{0, kPassword}}, -1305},
            // A plain profile is not a profile here, and no key container.
            {"/root/plain.ts4", {}, -1085},
            {"/root/missing", {}, -2},
            {"/root/fifo", {}, -1},
            {"/root/huge", {}, -27},
            {"/root/zero", {}, -1},
            {"/root/folder", {}, -1},
        };
        for (const auto &c : cases) {
            // Replaces the whole queue, so an answer that one case left unused cannot serve the
            // next.
            engine.passwords.assign(c.answers.begin(), c.answers.end());
            EXPECT_EQ(importSeed(engine, c.path), c.expected) << c.path;
        }
        HUI::ParameterBag none;
        EXPECT_EQ(engine.SendCommand(40, none), -22);
        // Checked once after all the refusals: a seed saved by any of them would still be there.
        EXPECT_EQ(storedSeed(), "");
    });
}

TEST_F(InitialEntropy, KeyContainerSeedWithItsPasswordInTheBagAsksNothing)
{
    huihome::inFreshHome([&](vrt::test::ScriptedFrontEnd &engine) {
        const Bytes key = vrt::test::randomBytes(32, 1), salt = vrt::test::randomBytes(24, 2);
        V4MaskedSecContainer privateKey(key.data(), key.size()), containerSeed(seed.data(), seed.size());
        V4SecContainer password = v4test::secretOf("key-pw"), saltBytes;
        saltBytes.assign(salt.data(), salt.size());
        auto container = crypto::createPcks15Container();
        ASSERT_TRUE(container->generate(privateKey, containerSeed, password, saltBytes, 0, 0, 0));
        const std::vector<char> bytes = container->getBinary();
        writeBytes("/root/key.p15", Bytes(bytes.begin(), bytes.end()));
        // The expected seed is read back from the finished container, not taken from `seed`, so
        // the test does not depend on how generate() treats the seed it is given.
        V4MaskedSecContainer inside;
        ASSERT_EQ(container->extractSeed(inside, password), crypto::Success);
        V4SecContainer insideBytes;
        inside.body(insideBytes);

        // The password travels in the bag, and the empty `asked` list shows that it was used
        // without a prompt.
        EXPECT_EQ(importSeed(engine, "/root/key.p15", bagOf({{PT_KEY_PASSWORD, "key-pw"}})), 0);
        EXPECT_TRUE(engine.asked.empty());
        EXPECT_EQ(storedSeed(), derivedFrom(Bytes(insideBytes.bytes.begin(), insideBytes.bytes.end())));

        // Asked when the bag has none; a wrong one is asked again.
        engine.passwords = {{0, "nope"}, {0, "key-pw"}};
        // A seed is already stored from the import above, so this also shows that a second import
        // succeeds over an existing one.
        EXPECT_EQ(importSeed(engine, "/root/key.p15"), 0);
        EXPECT_EQ(engine.asked, (std::vector<std::string>{"password:Enter the key container password",
                                                          "password:Wrong password"}));
    });
}

} // namespace

} // namespace hui_import_entropy_test
