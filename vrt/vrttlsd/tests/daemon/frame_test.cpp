// The frame's pure rules: which pid file texts name a process, and where
// the system's language comes from; the stop signals held for the frame's
// own thread.
#include "Daemon/Frame.h"

#include "sandbox.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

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

// Whether `signal` is blocked in the calling thread, as the kernel says.
bool blockedHere(int signal)
{
    std::ifstream status("/proc/thread-self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigBlk:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

// What a started service does with its stop signals, in a process of the
// test's own that starts with no thread (exit status: the first step that
// went wrong).
int heldStopSignalsSteps()
{
    vrtdaemon::hold_stop_signals();
    // A stop sent before the handlers are in place ends nothing: it waits.
    kill(getpid(), SIGINT);
    // Threads started now leave the signals to the frame's thread.
    bool blockedInAThread = false;
    std::thread([&] { blockedInAThread = blockedHere(SIGTERM) && blockedHere(SIGINT); }).join();
    if (!blockedInAThread)
        return 2;
    // A forked child, and so a program it runs, gets them back.
    const pid_t child = fork();
    if (child == 0)
        _exit(blockedHere(SIGTERM) || blockedHere(SIGINT) || blockedHere(SIGUSR2) ? 1 : 0);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 3;
    // The waiting stop reaches the frame's thread once it is there.
    static std::atomic<int> heard{0};
    vrtdaemon::SignalSetup setup;
    setup.onSignal = [](int signal) { heard = signal; };
    vrtdaemon::setup_signal_handlers(setup);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (heard.load() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool stopped = heard.load() == SIGINT && vrtdaemon::gStopRequested.load() == 1;
    vrtdaemon::teardown_signal_handlers();
    return stopped ? 0 : 4;
}

TEST(HeldStopSignals, AStopWaitsForTheHandlersAndChildrenGetTheSignalsBack)
{
    if (std::getenv("FRAME_TEST_HELD_SIGNALS"))
        std::_Exit(heldStopSignalsSteps());
    vrt::test::TempDir dir;
    const pid_t child = vrt::test::spawnThisTest({"FRAME_TEST_HELD_SIGNALS=1"}, dir.file("out"));
    ASSERT_GT(child, 0);
    EXPECT_EQ(vrt::test::childExitStatus(child), 0);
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
