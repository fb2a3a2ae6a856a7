/*
 * Checks the general helpers (address parsing, string handling, UTC time arithmetic, folder
 * creation) and how the account name of the person behind the process is chosen. The helpers are
 * called directly and compared with fixed values or the C library. The name tests change
 * environment variables and user ids, which belong to the whole process, so each such case runs in
 * a forked child and only an exit code comes back. The test that builds a whole account record
 * runs in isolation instead, because building it creates folders.
 */
#include "settings/personals.h"
#include "utils/utils.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace utils_test {

using namespace vrt;

TEST(Utils, String2IpAddr)
{
    // Nonzero starting values, so a result of 0 must have been written by the parser.
    unsigned address = 7;
    unsigned short port = 9;
    ASSERT_EQ(0, string2ipaddr("192.168.1.10:8080", &address, &port));
    EXPECT_EQ(0xC0A8010Au, address);
    EXPECT_EQ(8080, port);
    // Blanks around the parts are ignored, and a null port pointer is accepted when the text has
    // no port.
    ASSERT_EQ(0, string2ipaddr(" 10 . 1. 2 .3", &address, nullptr));
    EXPECT_EQ(0x0A010203u, address);
    ASSERT_EQ(0, string2ipaddr("10.1", &address, nullptr));
    EXPECT_EQ(0x0A010000u, address);
    ASSERT_EQ(0, string2ipaddr("", &address, nullptr));
    EXPECT_EQ(0u, address);

    // "1.2:80" fails although "10.1" passes: a short address is not accepted with a port. A failed
    // parse must leave both outputs alone, hence the reset to 7 and 9 before each call.
    for (const char *bad : {"1.2.3.4.5", "256.1.1.1", "1.2:80", "1.2.3.4:70000", "1.2.3.4:-1", "a.b.c.d"}) {
        address = 7;
        port = 9;
        EXPECT_EQ(-1, string2ipaddr(bad, &address, &port)) << bad;
        EXPECT_EQ(7u, address) << bad;
        EXPECT_EQ(9, port) << bad;
    }
}

TEST(Utils, Strings)
{
    EXPECT_EQ("0000", indexToString(0));
    // Lowercase hexadecimal padded to at least four digits; 65536 is 0x10000 and keeps its fifth
    // digit. A negative index gives an empty string.
    EXPECT_EQ("000a", indexToString(10));
    EXPECT_EQ("10000", indexToString(65536));
    EXPECT_EQ("", indexToString(-1));

    std::string text = "x[ab]y";
    EXPECT_EQ("ab", substr_between(text, "[", "]", false));
    EXPECT_EQ("[ab]", substr_between(text, "[", "]", true));
    EXPECT_EQ("", substr_between(text, "(", "]", false));
    // Both marks are present, but the closing one is only found before the opening one, so nothing
    // lies between them.
    std::string reversed = "]x[";
    EXPECT_EQ("", substr_between(reversed, "[", "]", false));

    EXPECT_EQ("a b", trim("  a b\t ", " \t"));
    EXPECT_EQ("", trim("   ", " "));

    const std::string pem = "junk-----BEGIN CERTIFICATE-----\n";
    EXPECT_TRUE(isInPemFormat(std::vector<char>(pem.begin(), pem.end())));
    // Without the last four characters the header line ends in two dashes instead of five, and an
    // incomplete header doesn't count. Text before the header does no harm, as the check above
    // shows.
    EXPECT_FALSE(isInPemFormat(std::vector<char>(pem.begin(), pem.end() - 4)));
}

TEST(Utils, UtcTimeToSeconds)
{
    tm t{};
    t.tm_year = 70;
    t.tm_mday = 1;
    EXPECT_EQ(0, utc_time_to_seconds(&t));

    // 29 February 2000, noon: 10957 days up to 2000 plus 59 within the year make 11016 days, times
    // 86400, plus 43200 seconds.
    t = tm{};
    t.tm_year = 100;
    t.tm_mon = 1;
    t.tm_mday = 29;
    t.tm_hour = 12;
    EXPECT_EQ(951825600, utc_time_to_seconds(&t));

    // Months outside 0 to 11 carry into the neighbouring year: month 12 of 1999 is January 2000,
    // and month -1 of 2001 is December 2000.
    tm dec{};
    dec.tm_year = 99;
    dec.tm_mon = 12;
    dec.tm_mday = 1;
    tm jan{};
    jan.tm_year = 100;
    jan.tm_mday = 1;
    EXPECT_EQ(utc_time_to_seconds(&jan), utc_time_to_seconds(&dec));
    tm back{};
    back.tm_year = 101;
    back.tm_mon = -1;
    back.tm_mday = 1;
    tm dec2000{};
    dec2000.tm_year = 100;
    dec2000.tm_mon = 11;
    dec2000.tm_mday = 1;
    EXPECT_EQ(utc_time_to_seconds(&dec2000), utc_time_to_seconds(&back));

    // Agrees with the C library over leap and century years.
    for (int year : {1900, 1999, 2000, 2024, 2100, 2400}) {
        // Day 28 in February and in March lies on either side of a possible leap day, so a wrong
        // leap rule shows up in the March result.
        for (int month : {0, 1, 2, 11}) {
            tm a{};
            a.tm_year = year - 1900;
            a.tm_mon = month;
            a.tm_mday = 28;
            a.tm_hour = 23;
            a.tm_min = 59;
            a.tm_sec = 58;
            // timegm may normalize the structure it is given, so it works on a copy.
            tm b = a;
            EXPECT_EQ(static_cast<long>(timegm(&b)), utc_time_to_seconds(&a)) << year << "-" << month;
        }
    }
    EXPECT_EQ(1, is_leap_year(2000));
    EXPECT_EQ(0, is_leap_year(1900));
    EXPECT_EQ(1, is_leap_year(2024));
}

TEST(Utils, MkdirP)
{
    vrt::test::TempDir dir;
    const std::string base = dir.path();
    ASSERT_EQ(0, mkdir_p(base + "/a/b/c/", 0700));
    struct stat st{};
    ASSERT_EQ(0, stat((base + "/a/b/c").c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    // A folder that already exists is a success, so callers may repeat the call.
    EXPECT_EQ(0, mkdir_p(base + "/a/b/c", 0700));

    FILE *f = fopen((base + "/file").c_str(), "w");
    ASSERT_TRUE(f);
    fclose(f);
    EXPECT_EQ(-1, mkdir_p(base + "/file", 0700));
    EXPECT_EQ(-1, mkdir_p(base + "/file/x", 0700));
    EXPECT_EQ(-1, mkdir_p("", 0700));
    // The path has 256 characters with its slash and is refused, though the single name in it is
    // within the usual Linux limit of 255 bytes.
    EXPECT_EQ(-1, mkdir_p("/" + std::string(255, 'x'), 0700));
}

namespace {

// Runs `body` in a child process and gives its exit code.
int inChild(const std::function<int()> &body)
{
    // The body must report through its return value, since a failed expectation in the child
    // wouldn't reach the parent's results. _exit skips the exit handlers inherited from the test
    // program. A child ended by a signal gives -1.
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Variables inherited from the shell, such as those sudo sets, would otherwise decide a case that
// leaves them unset.
void clearUserVariables()
{
    for (const char *name : {"USERHELPER_UID", "PKEXEC_UID", "USER", "SUDO_USER"})
        unsetenv(name);
}

} // namespace

TEST(Personals, OwnAccount)
{
    const passwd *own = getpwuid(getuid());
    ASSERT_TRUE(own);
    // Copied at once, because later account lookups may overwrite the record getpwuid points to.
    const std::string name = own->pw_name, home = own->pw_dir;
    // The record makes the account's folders: keep them off the real home.
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root and mount namespaces";
    ASSERT_EQ(0, vrt::test::runIsolated({home, "/etc/vrt"}, [&] {
        Personals personals;
        EXPECT_EQ(name, personals.login);
        EXPECT_EQ(getuid(), personals.uid);
    }));
}

TEST(Personals, GuiUsername)
{
    const passwd *nobody = getpwnam("nobody");
    if (!nobody)
        GTEST_SKIP() << "no account nobody";
    const uid_t nobodyUid = nobody->pw_uid;
    const passwd *ownEntry = getpwuid(getuid());
    ASSERT_TRUE(ownEntry);
    const std::string own = ownEntry->pw_name;

    // The caller's variables, tried in order; with effective id 0 the first
    // that names an existing account wins.
    struct Case {
        const char *userhelper, *pkexec, *user, *sudo;
        const char *expected; // nullptr: the process's own account
    };
    const std::string nobodyId = std::to_string(nobodyUid);
    // An id without an account (4294967000) or one that isn't a number ("12x") is passed over and
    // the next variable is tried, as is an unknown name.
    const Case cases[] = {
        {nobodyId.c_str(), "0", "root", "root", "nobody"},
        {"4294967000", nobodyId.c_str(), nullptr, nullptr, "nobody"},
        {"12x", nullptr, nullptr, "nobody", "nobody"},
        {nullptr, nullptr, "nobody", "root", "nobody"},
        {nullptr, nullptr, "no-such-account-x", "nobody", "nobody"},
        {nullptr, nullptr, nullptr, "no-such-account-x", nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    for (bool privileged : {true, false}) {
        if (privileged && geteuid() != 0)
            continue;
        for (const Case &c : cases) {
            const int rc = inChild([&] {
                clearUserVariables();
                if (c.userhelper) setenv("USERHELPER_UID", c.userhelper, 1);
                if (c.pkexec) setenv("PKEXEC_UID", c.pkexec, 1);
                if (c.user) setenv("USER", c.user, 1);
                if (c.sudo) setenv("SUDO_USER", c.sudo, 1);
                std::string expected = c.expected ? c.expected : own;
                if (!privileged && geteuid() == 0) {
                    // The group goes first: after setuid the process no longer has the right to
                    // change it. Exit code 2 tells a failed switch from a wrong name.
                    if (setgid(nobody->pw_gid) != 0 || setuid(nobodyUid) != 0)
                        return 2;
                }
                // An unprivileged process never trusts the variables.
                if (!privileged) {
                    const passwd *entry = getpwuid(getuid());
                    expected = entry ? entry->pw_name : std::to_string(getuid());
                }
                return Personals::getGUIUsername() == expected ? 0 : 1;
            });
            EXPECT_EQ(0, rc) << (privileged ? "euid 0, " : "unprivileged, ") << "case "
                             << (c.userhelper ? c.userhelper : "-") << " " << (c.pkexec ? c.pkexec : "-") << " "
                             << (c.user ? c.user : "-") << " " << (c.sudo ? c.sudo : "-");
        }
    }
}

// Here the process is nobody and all four variables point at root, so trusting even one of them
// would change the answer.
TEST(Personals, UnprivilegedIgnoresVariables)
{
    const passwd *nobody = getpwnam("nobody");
    if (!nobody || geteuid() != 0)
        GTEST_SKIP() << "needs root and the account nobody";
    const uid_t nobodyUid = nobody->pw_uid;
    const gid_t nobodyGid = nobody->pw_gid;
    const int rc = inChild([&] {
        if (setgid(nobodyGid) != 0 || setuid(nobodyUid) != 0)
            return 2;
        setenv("USERHELPER_UID", "0", 1);
        setenv("PKEXEC_UID", "0", 1);
        setenv("USER", "root", 1);
        setenv("SUDO_USER", "root", 1);
        return Personals::getGUIUsername() == "nobody" ? 0 : 1;
    });
    EXPECT_EQ(0, rc);
}

} // namespace utils_test
