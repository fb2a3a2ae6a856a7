// The spdlog bridge and the daemons' log wiring: levels to priorities, the
// library's facility, raw texts, debug mode, and the log server's records
// that go to the file alone.
#include "Daemon/LogSink.h"
#include "Daemon/Logging.h"

#include "log/targets.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <logger.h>

#include <mutex>
#include <string>
#include <vector>

namespace log_sink_test {

namespace {

// The tests log through both the library's spdlog logger and the program's own vrt::log, then
// compare the level and text that arrive at a target. The fixture puts a Capture in place of the
// log's targets and resets the threshold before and after its tests, because both outlive a single
// test. The level table is checked by direct calls. The last test sets up the daemons' real
// targets inside the sandbox and reads back the file and the system log.
struct Record {
    int level; // priority | facility
    std::string text;
};

class Capture final : public vrt::log::Target {
public:
    std::string id() const override { return "daemon-test-capture"; }
    // The third argument is ignored, so the tests judge level and text alone.
    void write(int level, const std::string &text, const std::string &) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        records.push_back({level, text});
    }
    // Empties the list as it hands it over, so a second call would give only what was written in
    // between.
    std::vector<Record> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(records, {});
    }

private:
    std::mutex mutex;
    std::vector<Record> records;
};

class LibraryLogger : public ::testing::Test {
protected:
    LibraryLogger()
    {
        vrt::log::drop_targets();
        vrt::log::add_target(capture);
        // Lets priorities up to 6 (info) through and holds back 7 (debug).
        vrt::log::options().threshold = 6;
    }
    ~LibraryLogger() override
    {
        vrt::log::drop_targets();
        // The debug mode test expects priority 7 to pass, so the threshold goes back to 6 for
        // whatever runs next.
        vrt::log::options().threshold = 6;
    }
    // Initialised before the constructor's body runs, so it is there to be added as a target. The
    // fixture's own reference keeps it readable whatever the log drops.
    std::shared_ptr<Capture> capture = std::make_shared<Capture>();
};

TEST_F(LibraryLogger, LevelsBecomePrioritiesUnderLocal4)
{
    vrtdaemon::setupLibraryLogger("vrt_tls_cli", false);
    EXPECT_EQ(v4proto::logger()->name(), "vrt_tls_cli");
    v4proto::logger()->info("session {} up", 3);
    v4proto::logger()->warn("disk is full");
    v4proto::logger()->error("handshake failed");
    v4proto::logger()->critical("out of memory");
    v4proto::logger()->debug("not in normal mode");
    vrt::log::debug("nor this");
    auto got = capture->take();
    // Must end the test on a mismatch: the loop below indexes the four entries of `expected` by
    // the size of `got`.
    ASSERT_EQ(got.size(), 4u);
    const int expected[] = {6, 4, 3, 2};
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i].level, expected[i] | vrt::log::kFacilityLibrary) << got[i].text;
    // The raw text: no pattern fields (time, level, logger name).
    EXPECT_EQ(got[0].text, "session 3 up");
}

TEST_F(LibraryLogger, DebugModeLetsDebugButNotTraceThrough)
{
    vrtdaemon::setupLibraryLogger("vrt_cli", true);
    v4proto::logger()->trace("too fine");
    v4proto::logger()->debug("fsm::onEvent {}", "Connect");
    vrt::log::debug("own debug record");
    auto got = capture->take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].level, 7 | vrt::log::kFacilityLibrary);
    EXPECT_EQ(got[0].text, "fsm::onEvent Connect");
    // The program's own record has the same priority as the library's but the default facility:
    // the source decides the facility.
    EXPECT_EQ(got[1].level, 7 | vrt::log::kFacilityDefault);
}

TEST_F(LibraryLogger, APercentSignIsWrittenLiterally)
{
    vrtdaemon::setupLibraryLogger("vrt_tls_cli", false);
    // Passed without arguments, so nothing is to be formatted. A printf-style call further down
    // would act on %n and turn %% into one sign.
    v4proto::logger()->warn("100%n done %s %d %%");
    auto got = capture->take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "100%n done %s %d %%");
}

TEST(LevelTable, OffAndUnknownLevelsAreDebug)
{
    EXPECT_EQ(vrt::log::priorityOf(spdlog::level::trace), 7);
    EXPECT_EQ(vrt::log::priorityOf(spdlog::level::debug), 7);
    EXPECT_EQ(vrt::log::priorityOf(spdlog::level::off), 7);
    // 42 is none of spdlog's levels, so it checks the answer for a value outside the table.
    EXPECT_EQ(vrt::log::priorityOf(static_cast<spdlog::level::level_enum>(42)), 7);
}

// The wiring as the daemons make it: a warning of the library reaches the
// file and the system log; a record another process sends to the log
// server reaches the file only.
TEST(LogTargets, TheLogServerWritesToTheFileAlone)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root for the sandbox";
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &sandbox) {
                  vrt::log::drop_targets();
                  // Held in a variable so that what the setup returns lives until the end of the
                  // block, while records are still being sent.
                  auto kept = vrtdaemon::setupLogTargets({"/var/log/vrt.log", "/tmp/vrtlogm.soc", "vrt_cli"});
                  vrtdaemon::setupLibraryLogger("vrt_cli", false);
                  v4proto::logger()->warn("library %n warning");
                  EXPECT_TRUE(sandbox.waitForSyslog("library %n warning"));
                  // 164 is 20 * 8 + 4: syslog's facility local4 with priority 4, warning. The wait
                  // above ensures that the line has arrived before the list is searched.
                  bool local4 = false;
                  for (const std::string &line : sandbox.syslogLines())
                      local4 = local4 || line.rfind("<164>", 0) == 0;
                  EXPECT_TRUE(local4);

                  vrt::log::targets::Daemon remote;
                  remote.write(3 | 128, "from another process", "HEADER ");
                  EXPECT_TRUE(vrt::test::waitForFileText("/var/log/vrt.log", "from another process"));
                  EXPECT_TRUE(vrt::test::waitForFileText("/var/log/vrt.log", "library %n warning"));
                  // Looked at only after the file has the record: before that, its absence from
                  // the system log would prove nothing.
                  for (const std::string &line : sandbox.syslogLines())
                      EXPECT_EQ(line.find("from another process"), std::string::npos) << line;
                  vrt::log::drop_targets();
              }),
              0);
}

} // namespace

} // namespace log_sink_test
