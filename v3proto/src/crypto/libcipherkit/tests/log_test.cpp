// The line logger: line formats, the length cap, sink and file targets, and
// attaching to the shared instance.
#include "ck_test_util.h"
#include "system_log_listener.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace log_test {

namespace {

using cktest::capturedLines;
using cktest::LogCapture;

struct FormatCase {
    bool time, pid;
    const char *pattern; // for an error line "hello 42"
};

TEST(Log, LineFormatsByFlags)
{
    LogCapture capture;
    const FormatCase cases[] = {
        {true, true, R"(^ *\d+ \[ \d\d:\d\d:\d\d\.\d{6} \] ! hello 42$)"},
        {true, false, R"(^\[ \d\d:\d\d:\d\d\.\d{6} \] ! hello 42$)"},
        {false, true, R"(^ *\d+ ! hello 42$)"},
        {false, false, R"(^! hello 42$)"},
    };
    for (const FormatCase &c : cases) {
        Log::m_instance->m_sinkParams = Log::Params{c.time, c.pid};
        capturedLines().clear();
        Log::err("hello %d", 42);
        ASSERT_EQ(capturedLines().size(), 1u);
        EXPECT_TRUE(std::regex_match(capturedLines()[0], std::regex(c.pattern))) << capturedLines()[0];
    }
}

TEST(Log, KindMarksAndPidColumns)
{
    LogCapture capture;
    Log::m_instance->m_sinkParams = Log::Params{false, false};
    Log::inf("info");
    ASSERT_EQ(capturedLines().size(), 1u);
    EXPECT_EQ(capturedLines()[0], "  info");

    // The process id is right-aligned in five columns.
    Log::m_instance->m_sinkParams = Log::Params{false, true};
    capturedLines().clear();
    Log::inf("x");
    char expect[32];
    std::snprintf(expect, sizeof expect, "%5d   x", static_cast<int>(getpid()));
    EXPECT_EQ(capturedLines().at(0), expect);

    // Debug lines are never emitted.
    capturedLines().clear();
    Log::dbg("nothing");
    Log::ERR("nothing");
    EXPECT_TRUE(capturedLines().empty());
}

TEST(Log, LongMessagesAreCutAt1023)
{
    LogCapture capture;
    std::string big(2000, 'm');
    for (bool pid : {false, true}) {
        Log::m_instance->m_sinkParams = Log::Params{pid, pid};
        capturedLines().clear();
        Log::inf("%s", big.c_str());
        ASSERT_EQ(capturedLines().size(), 1u);
        EXPECT_EQ(capturedLines()[0].size(), 1023u);
    }
}

// A Log of its own for the fallback targets, so the shared one is untouched.
class LogFile : public ::testing::Test {
protected:
    vrt::test::TempDir dir;
    std::string path = dir.file("log.txt");
    Log log{path.c_str()};

    void emit(const char *msg, int targets = Log::TargetFile)
    {
        log.m_sinkParams = Log::Params{false, false};
        call(targets, "%s", msg);
    }
    void call(int targets, const char *fmt, ...)
    {
        va_list args;
        va_start(args, fmt);
        log.toLogTargets(Log::Error, fmt, args, targets);
        va_end(args);
    }
    std::string content(const std::string &p)
    {
        auto b = vrt::test::readFile(p);
        return std::string(b.begin(), b.end());
    }
};

TEST_F(LogFile, AppendsLines)
{
    emit("one");
    emit("two");
    EXPECT_EQ(content(path), "! one\n! two\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~static_cast<unsigned>(umask(umask(0))));
}

TEST_F(LogFile, SinkTakesEverything)
{
    log.m_sink = cktest::captureSink;
    capturedLines().clear();
    emit("to sink", Log::TargetFile | Log::TargetStderr);
    EXPECT_EQ(capturedLines().size(), 1u);
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "the file target must stay untouched";
}

TEST_F(LogFile, StderrTarget)
{
    log.m_stderrParams = Log::Params{false, false};
    testing::internal::CaptureStderr();
    call(Log::TargetStderr, "err %s", "line");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "! err line\n");
}

// The system-log target never waits on the log: it runs under the callers'
// locks.
TEST_F(LogFile, SystemLogLinesNeverWaitOnTheLog)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root for a private /dev";
    EXPECT_EQ(vrt::test::runIsolated({"/dev"}, [this] {
                  vrt::test::SystemLogListener log;
                  ASSERT_TRUE(log.ok());
                  this->log.m_syslogParams = Log::Params{false, false};
                  EXPECT_TRUE(vrt::test::dropsAndCountsWhileTheLogDoesNotRead(
                      log, [this](const std::string &line) { call(Log::TargetSyslog, "%s", line.c_str()); },
                      program_invocation_short_name, [](const std::string &text) { return "! " + text; }));
              }),
              0);
}

// A planted link, a hard link or a foreign file in place of the log is
// skipped: the line is not written through it.
TEST_F(LogFile, PlantedTargetsAreSkipped)
{
    std::string victim = dir.file("victim");
    vrt::test::writeFile(victim, {'v'});
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    emit("through symlink");
    EXPECT_EQ(content(victim), "v");

    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(link(victim.c_str(), path.c_str()), 0);
    emit("through hard link");
    EXPECT_EQ(content(victim), "v");

    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    emit("into a folder"); // open fails: skipped quietly
    ASSERT_EQ(rmdir(path.c_str()), 0);

    if (geteuid() == 0) {
        vrt::test::writeFile(path, {});
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        emit("foreign file");
        EXPECT_EQ(content(path), "");
    }
}

TEST(LogAttach, CountsUsers)
{
    // main() attached once; take the shared instance down first.
    detachLog();
    ASSERT_EQ(Log::m_instance, nullptr);
    ASSERT_EQ(Log::m_count, 0);

    attachLog("first.txt", [](Log &l) { l.m_syslogParams.time = false; });
    Log *first = Log::m_instance;
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->m_path, "/tmp/first.txt");
    EXPECT_FALSE(first->m_syslogParams.time);
    EXPECT_TRUE(first->m_sinkParams.time && first->m_sinkParams.pid && first->m_stderrParams.pid);
    EXPECT_EQ(first->m_sink, nullptr);

    attachLog("second.txt");
    EXPECT_EQ(Log::m_instance, first) << "a second attach keeps the instance";
    EXPECT_STREQ(first->m_path, "/tmp/first.txt");
    EXPECT_EQ(Log::m_count, 2);

    detachLog();
    EXPECT_EQ(Log::m_instance, first);
    EXPECT_EQ(Log::m_count, 1);
    detachLog();
    EXPECT_EQ(Log::m_instance, nullptr);
    EXPECT_EQ(Log::m_count, 0);

    // A detach without an instance only lowers the counter.
    detachLog();
    EXPECT_EQ(Log::m_count, -1);
    attachLog("again.txt");
    EXPECT_NE(Log::m_instance, nullptr);
    EXPECT_EQ(Log::m_count, 0);
    detachLog();
    attachLog("libcipherkit-tests.txt"); // as main() left it
}

TEST(LogAttach, LongFileNameIsCut)
{
    detachLog();
    std::string name(5000, 'n');
    attachLog(name.c_str());
    EXPECT_EQ(std::strlen(Log::m_instance->m_path), 4095u);
    detachLog();
    attachLog("libcipherkit-tests.txt");
}

using LogDeathTest = ::testing::Test;

TEST_F(LogDeathTest, LoggingWithoutInstanceAborts)
{
    // The message goes to standard output; route it where the death test reads.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            detachLog();
            Log::dbg("x");
        },
        "\\*\\*\\* Assert in .*static void Log::dbg\\(const char\\*, ...\\): 'm_instance' failed: instance not "
        "created");
    EXPECT_DEATH(
        {
            dup2(2, 1);
            detachLog();
            Log::err("x");
        },
        "static void Log::err.*instance not created");
}

} // namespace

namespace {

void emitTo(Log &log, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    log.toLogTargets(Log::Error, fmt, args, Log::TargetFile);
    va_end(args);
}

} // namespace

// A FIFO planted at the fixed log paths, in a /tmp of the test's own: the
// line is refused at once, whoever owns the FIFO and whether or not someone
// reads it, and nothing reaches a reader.
TEST(LogFixedPath, PlantedFifoIsRefusedWithoutWaiting)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root and namespaces";
    int status = vrt::test::runIsolated({"/tmp"}, [] {
        // A writer that waits must fail the test, not hold it.
        alarm(60);
        for (const char *path : {"/tmp/v3proto.txt", "/tmp/libcipherkit.txt"})
            for (unsigned owner : {0u, 65534u})
                for (bool reader : {false, true}) {
                    SCOPED_TRACE(std::string(path) + " owner " + std::to_string(owner) +
                                 (reader ? " with a reader" : " without a reader"));
                    unlink(path);
                    ASSERT_EQ(mkfifo(path, 0666), 0);
                    ASSERT_EQ(chown(path, owner, owner), 0);
                    const int r = reader ? open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
                    Log log(path);
                    log.m_sinkParams = Log::Params{false, false};
                    emitTo(log, "%s", "into a fifo");
                    if (r >= 0) {
                        char buf[64];
                        EXPECT_LE(read(r, buf, sizeof buf), 0);
                        close(r);
                    }
                }
    });
    EXPECT_EQ(status, 0);
}

// Another account (nobody) opens the service's log file, which all may
// read, and holds its lock: the next line is written all the same, without
// waiting for that account.
TEST(LogFixedPath, AnotherAccountsLockHoldsNoWriter)
{
    if (!vrt::test::canIsolate() || ::access("/usr/bin/setpriv", X_OK) != 0 || ::access("/usr/bin/flock", X_OK) != 0)
        GTEST_SKIP() << "needs root, namespaces, setpriv and flock";
    int status = vrt::test::runIsolated({"/tmp"}, [] {
        // A writer that waits must fail the test, not hold it.
        alarm(30);
        const char *path = "/tmp/v3proto.txt";
        Log log(path);
        log.m_sinkParams = Log::Params{false, false};
        emitTo(log, "%s", "first");
        vrt::test::TempDir scratch;
        auto holder = std::make_unique<vrt::test::BackgroundProcess>(
            std::vector<std::string>{"setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups", "flock", "-s",
                                     "-o", path, "sh", "-c", "echo held; exec sleep 120"},
            scratch.file("holder.out"));
        ASSERT_TRUE(holder->waitForOutput("held", 20)) << holder->output();
        emitTo(log, "%s", "second");
        const vrt::test::Bytes text = vrt::test::readFile(path);
        EXPECT_EQ(std::string(text.begin(), text.end()), "! first\n! second\n");
        holder.reset();
    });
    EXPECT_EQ(status, 0);
}

} // namespace log_test
