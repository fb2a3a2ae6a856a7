// The ordinary user-id range read from login definitions files.
#include "settings/uid_limits.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace uid_limits_itest {

namespace {

// Each case writes one text to a temporary file and reads it back with defaults 500 and 60000, so
// either number in a result shows that no line replaced that limit.
TEST(UidLimits, LoginDefsLines)
{
    struct Case {
        const char *file;
        unsigned min, max;
    };
    // A key counts only at the very start of its line, and the last valid line for it wins: 1000
    // then 2000 gives 2000. Blanks inside a number are dropped, so "1 0 0 0" reads as 1000.
    // 4294967295 still fits, while 99999999999 is skipped. The two limits aren't checked against
    // each other: 1000 and 9 come back as they are.
    const Case cases[] = {
        {"", 500, 60000},
        {"MAIL_DIR /var/mail\nUMASK 022\n", 500, 60000},
        {"UID_MIN\t 1000\nUID_MAX 60000\n", 1000, 60000},
        {"#UID_MIN 1000\n# UID_MAX 7\n", 500, 60000},
        {" UID_MIN 1000\n\tUID_MAX 7\n", 500, 60000},
        {"UID_MAX 65000 # the largest\n", 500, 65000},
        {"SYS_UID_MIN 100\nSYS_UID_MAX 999\n", 500, 60000},
        {"UID_MIN 1000\nUID_MIN 2000\n", 2000, 60000},
        {"UID_MIN 1 0 0 0\r\nUID_MAX 9\r\n", 1000, 9},
        {"UID_MAX 70000", 500, 70000},
        // Values that are no number are skipped, the rest of the file counts.
        {"UID_MINIMUM 5\nUID_MAX 7000\n", 500, 7000},
        {"UID_MIN abc\nUID_MIN_SYS 5\nUID_MAX 99999999999\nUID_MIN 1000\n", 1000, 60000},
        {"UID_MIN -5\nUID_MAX 4294967295\n", 500, 4294967295u},
        {"UID_MIN\n", 500, 60000},
    };
    vrt::test::TempDir dir;
    for (const Case &c : cases) {
        const std::string text = c.file;
        vrt::test::writeFile(dir.file("login.defs"), vrt::test::Bytes(text.begin(), text.end()));
        // Starts at a value the reader doesn't give on success, so 0 below proves it was set.
        int error = -1;
        const auto limits = vrt::settings::readUidLimits(dir.file("login.defs"), {500, 60000}, error);
        EXPECT_EQ(error, 0) << c.file;
        EXPECT_EQ(limits.first, c.min) << c.file;
        EXPECT_EQ(limits.second, c.max) << c.file;
    }
}

TEST(UidLimits, MissingOrUnreadableFile)
{
    vrt::test::TempDir dir;
    int error = -1;
    auto limits = vrt::settings::readUidLimits(dir.file("none"), {500, 60000}, error);
    // 2 is ENOENT on Linux.
    EXPECT_EQ(error, 2);
    EXPECT_EQ(limits, std::make_pair(500u, 60000u));
    limits = vrt::settings::readUidLimits(dir.file("none/login.defs"), {500, 60000}, error);
    EXPECT_EQ(error, 2);
    // A folder where the file should be cannot be read as one.
    limits = vrt::settings::readUidLimits(dir.path(), {500, 60000}, error);
    // 13 is EACCES, not the EISDIR that reading a folder gives on Linux; the defaults still come
    // back.
    EXPECT_EQ(error, 13);
    EXPECT_EQ(limits, std::make_pair(500u, 60000u));
}

} // namespace

} // namespace uid_limits_itest
