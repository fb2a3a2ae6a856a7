// The frame's pure rules: which pid file texts name a process, and where
// the system's language comes from.
#include "Daemon/Frame.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

namespace frame_test {

namespace {

TEST(PidText, OnlyAProcessAboveOneInRangeCounts)
{
    const struct {
        const char *text;
        pid_t pid; // 0: names nobody
    } cases[] = {
        {"1234\n", 1234}, {"1234", 1234}, {"2", 2}, {"2147483647", 2147483647},
        {"", 0}, {"\n", 0}, {"0", 0}, {"1", 0}, {"-1", 0}, {"-1234", 0}, {"abc", 0}, {"12a", 0},
        {" 12", 0}, {"12 ", 0}, {"+12", 0}, {"12\n\n", 0}, {"2147483648", 0}, {"99999999999", 0},
    };
    for (const auto &c : cases) {
        auto pid = vrtdaemon::parsePid(c.text);
        if (c.pid)
            EXPECT_EQ(pid, std::optional<pid_t>(c.pid)) << '"' << c.text << '"';
        else
            EXPECT_FALSE(pid) << '"' << c.text << '"';
    }
}

// The language table: localectl first, then the i18n file, then the
// fallback; quotes and blanks around the value go.
class SystemLang : public ::testing::Test {
protected:
    vrt::test::TempDir dir;
    vrtdaemon::LocaleSources sources{dir.file("no-localectl"), dir.file("no-i18n")};

    void writeText(const std::string &path, const std::string &text)
    {
        std::ofstream(path) << text;
    }
    void fakeLocalectl(const std::string &output)
    {
        sources.localectl = dir.file("localectl");
        writeText(sources.localectl, "#!/bin/sh\nprintf '" + output + "'\n");
        chmod(sources.localectl.c_str(), 0755);
    }
    void i18n(const std::string &text)
    {
        sources.i18nFile = dir.file("i18n");
        writeText(sources.i18nFile, text);
    }
};

TEST_F(SystemLang, FallsBackWhenNoSourceSaysAnything)
{
    EXPECT_EQ(vrtdaemon::get_system_lang("ru_RU.UTF-8", sources), "ru_RU.UTF-8");
}

TEST_F(SystemLang, TheFileCounts)
{
    const struct {
        const char *file;
        const char *lang;
    } cases[] = {
        {"SYSFONT=latarcyrheb\nLANG=\"en_US.UTF-8\"\n", "en_US.UTF-8"},
        {"LANG='de_DE.UTF-8'  \n", "de_DE.UTF-8"},
        {"  LANG= \" fr_FR.UTF-8 \" \t\n", "fr_FR.UTF-8"},
        {"LANG=\n", "ru_RU.UTF-8"},
        {"LANG=\"\" \n", "ru_RU.UTF-8"},
        {"", "ru_RU.UTF-8"},
        {"LC_ALL=C\n", "ru_RU.UTF-8"},
        {"LANG=uk_UA.UTF-8\nLANG=pl_PL.UTF-8\n", "uk_UA.UTF-8"},
    };
    for (const auto &c : cases) {
        i18n(c.file);
        EXPECT_EQ(vrtdaemon::get_system_lang("ru_RU.UTF-8", sources), c.lang) << c.file;
    }
}

TEST_F(SystemLang, LocalectlComesFirst)
{
    fakeLocalectl("   System Locale: LANG=en_GB.UTF-8\\n       VC Keymap: us\\n");
    i18n("LANG=de_DE.UTF-8\n");
    EXPECT_EQ(vrtdaemon::get_system_lang("ru_RU.UTF-8", sources), "en_GB.UTF-8");
    // Output without LANG= leaves the word to the file.
    fakeLocalectl("System Locale: n/a\\n");
    EXPECT_EQ(vrtdaemon::get_system_lang("ru_RU.UTF-8", sources), "de_DE.UTF-8");
}

} // namespace

} // namespace frame_test
