// The stored entropy seed: Base64 both ways (the examples of RFC 4648
// section 10, with and without padding, and the lenient reading), and the
// time stamp.
#include "settings/entropy_seed_settings.h"
#include "settings/personals.h"

#include "log_capture.h"
#include "settings_files.h"
#include "test_util.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>

namespace entropy_seed_settings_test {

namespace {

using vrt::test::readText;
using vrt::test::SettingsAt;
using vrt::test::TempDir;
using SeedAt = SettingsAt<EntropySeedSettings>;

TEST(EntropySeedSettings, Rfc4648ExamplesBothWays)
{
    // The lengths 0 to 6 cover each possible remainder by three twice or more, and so no padding,
    // one "=" and two.
    const std::pair<const char *, const char *> examples[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto &[bytes, text] : examples) {
        EntropySeedSettings settings("someone");
        settings.data.seed = bytes;
        settings.data.timestamp = 1700000000;
        // Parsed values are compared, so neither spacing nor member order matters here.
        EXPECT_EQ(settings.toJson(), nlohmann::json::parse(std::string(R"({"seed": ")") + text +
                                                           R"(", "timestamp": 1700000000})"));

        // Read back with the padding and without it.
        std::string unpadded = text;
        // For "Zg==" the last other character is at index 1, so erasing from 2 leaves "Zg". For an
        // empty text the search returns npos, and adding 1 wraps to 0, which is a valid position
        // to erase from.
        unpadded.erase(unpadded.find_last_not_of('=') + 1);
        for (const std::string &form : {std::string(text), unpadded}) {
            EntropySeedSettings reader("someone");
            ASSERT_TRUE(reader.fromJson({{"seed", form}, {"timestamp", 5}})) << form;
            EXPECT_EQ(reader.data.seed, bytes) << form;
            EXPECT_EQ(reader.data.timestamp, 5) << form;
        }
    }
}

TEST(EntropySeedSettings, DecodingStopsAtPaddingOrForeignCharacters)
{
    // Each character carries six bits. Two left over make 12, enough for one byte, and three make
    // 18, enough for two; the bits beyond whole bytes are dropped.
    const std::pair<const char *, const char *> cases[] = {
        {"Zm9v*mFy", "foo"},      // a foreign character ends the text
        {"Zm9vYmFy=Zm9v", "foobar"}, // so does padding in the middle
        {"Zm9vY", "foo"},         // a lone final character gives nothing
        {"Zm9vYm", "foob"},       // two give one byte
        {"Zm9vYmF", "fooba"},     // three give two
        {"Z", ""},
        {"=Zm9v", ""},
        {"Zm9v\nYmFy", "foo"},
    };
    for (const auto &[text, bytes] : cases) {
        EntropySeedSettings reader("someone");
        // Text that stops early is no error: fromJson() still succeeds, and the seed is what was
        // decoded up to there.
        ASSERT_TRUE(reader.fromJson({{"seed", text}, {"timestamp", 1}})) << text;
        EXPECT_EQ(reader.data.seed, bytes) << text;
    }
}

TEST(EntropySeedSettings, BinarySeedAndTimestampRoundTripThroughTheFile)
{
    TempDir dir;
    std::string seed;
    // Every byte value occurs once, from 255 down, so even the short prefixes hold bytes above 127
    // and the full length includes a zero.
    for (int i = 0; i < 256; ++i)
        seed += static_cast<char>(255 - i);
    // The extremes show that the stamp stays an integer: a double would round the largest value up
    // to 2^63.
    for (const int64_t timestamp :
         {int64_t{0}, int64_t{1700000000}, int64_t{-1}, std::numeric_limits<int64_t>::max(),
          std::numeric_limits<int64_t>::min()}) {
        for (size_t length : {size_t{0}, size_t{1}, size_t{2}, size_t{32}, size_t{256}}) {
            // The same file is written again each time, and a seed of 256 bytes is followed by an
            // empty one. A save that left the old tail behind would spoil the JSON. The separate
            // reader makes sure the values come from the file.
            SeedAt writer(dir.file("seed.json"), "");
            writer.data.seed = seed.substr(0, length);
            writer.data.timestamp = timestamp;
            ASSERT_TRUE(writer.saveConfig());
            SeedAt reader(dir.file("seed.json"), "");
            ASSERT_TRUE(reader.loadConfig());
            EXPECT_EQ(reader.data.seed, writer.data.seed) << length;
            EXPECT_EQ(reader.data.timestamp, timestamp);
        }
    }
    SeedAt writer(dir.file("exact.json"), "");
    writer.data.seed = "foob";
    writer.data.timestamp = 1700000000;
    ASSERT_TRUE(writer.saveConfig());
    // This fixes the layout on disk: four spaces of indentation, seed first, no newline at the
    // end.
    EXPECT_EQ(readText(dir.file("exact.json")), "{\n    \"seed\": \"Zm9vYg==\",\n    \"timestamp\": 1700000000\n}");
}

TEST(EntropySeedSettings, MissingOrWrongMembers)
{
    // The text, what fromText() returns for it, and what the object holds afterwards.
    struct Case {
        const char *json;
        bool result;
        const char *seed;
        int64_t timestamp;
    };
    // A missing or null member gives false and clears the old values. Without a seed the stamp is
    // not taken either: {"timestamp": 7} leaves 0. A fraction is cut off, 7.9 to 7.
    const Case cases[] = {
        {R"({"seed": "Zm9v"})", false, "foo", 0},
        {R"({"timestamp": 7})", false, "", 0},
        {R"({"seed": null, "timestamp": 7})", false, "", 0},
        {R"({})", false, "", 0},
        {R"([])", false, "", 0},
        {R"({"seed": "Zm9v", "timestamp": 7.9})", true, "foo", 7},
        // A member of the wrong kind replaces nothing.
        {R"({"seed": 5, "timestamp": 7})", false, "old", 42},
        {R"({"seed": "Zm9v", "timestamp": "7"})", false, "old", 42},
        {R"({"seed": "Zm9v", "timestamp": true})", false, "old", 42},
    };
    for (const Case &c : cases) {
        EntropySeedSettings settings("someone");
        // Starting values unlike the defaults tell a cleared field from an untouched one.
        settings.data.seed = "old";
        settings.data.timestamp = 42;
        EXPECT_EQ(settings.fromText(c.json), c.result) << c.json;
        EXPECT_EQ(settings.data.seed, c.seed) << c.json;
        EXPECT_EQ(settings.data.timestamp, c.timestamp) << c.json;
    }
}

TEST(EntropySeedSettings, OwnerIsTakenAsGiven)
{
    EXPECT_EQ(EntropySeedSettings().user, Personals::getGUIUsername());
    EXPECT_EQ(EntropySeedSettings("someone").user, "someone");

    // No owner, or one the password database does not know: no path.
    namespace vl = vrt::log;
    // The log targets and the threshold are shared by the whole process, so they are replaced for
    // this test and set again after the loop.
    vl::drop_targets();
    vl::options().threshold = 7;
    auto capture = std::make_shared<vrt::test::CaptureTarget>();
    vl::add_target(capture);
    for (const char *owner : {"", "no-such-account-x"}) {
        EntropySeedSettings settings(owner);
        EXPECT_EQ(settings.user, owner);
        // With an empty path, loadConfig() still tries to open the file and logs the failure,
        // which gives one record for each owner.
        EXPECT_EQ(settings.getPath(), "");
        EXPECT_FALSE(settings.loadConfig());
    }
    vl::drop_targets();
    vl::options().threshold = 6;
    const auto records = capture->records();
    // The loop below would pass on an empty list, so the count is checked first.
    ASSERT_EQ(records.size(), 2u);
    for (const auto &r : records)
        EXPECT_EQ(r.text, "Cannot open file \"\" for reading");
}

} // namespace

} // namespace entropy_seed_settings_test
