// The writer, its messages and the targets of the core library.
#include "ipc/unix_socket.h"
#include "log/log.h"
#include "log/targets.h"
#include "vrtcore_settings.h"

#include "log_capture.h"
#include "log_impl.h"
#include "system_log_listener.h"
#include "datagram_peer.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace log_test {

namespace {

using vrt::test::CaptureTarget;
using vrt::test::readLines;
namespace vl = vrt::log;

// The process writer, with one capture target while the test runs.
class AppWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        vl::drop_targets();
        vl::options().threshold = 6;
        vl::options().header = true;
        vl::add_target(capture);
    }
    void TearDown() override
    {
        vl::drop_targets();
        vl::options().threshold = 6;
    }
    std::shared_ptr<CaptureTarget> capture = std::make_shared<CaptureTarget>();
};

TEST_F(AppWriter, ThresholdDecidesWhenTheMessageIsMade)
{
    vl::debug("hidden %d") % 1;
    EXPECT_TRUE(capture->records().empty());
    vl::info("shown %d") % 2;
    auto r = capture->records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].text, "shown 2");
    EXPECT_EQ(r[0].priority, 6 | vl::kFacilityDefault);

    // Raising the priority afterwards does not re-select the sink.
    vl::debug("still hidden").priority(3);
    vl::info("lowered").priority(7).facility(vl::kFacilityMarked);
    r = capture->records();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].priority, 7 | vl::kFacilityMarked);

    vl::options().threshold = 7;
    vl::debug("now shown");
    EXPECT_EQ(capture->records().size(), 3u);
}

// Counts how often it is formatted.
struct Formatted {
    int *count;
};
std::ostream &operator<<(std::ostream &out, const Formatted &f)
{
    ++*f.count;
    return out << "f";
}

TEST_F(AppWriter, MessagesBelowTheThresholdCostNoFormatting)
{
    int count = 0;
    vl::debug("%s") % Formatted{&count};
    vl::debug(std::string("%s %s")) % Formatted{&count} % Formatted{&count};
    // Not even parsed: a malformed format below the threshold goes nowhere.
    EXPECT_NO_THROW(vl::debug("%"));
    vl::debug("x").except(std::runtime_error("lost"));
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(capture->records().empty());

    vl::info("%s") % Formatted{&count};
    EXPECT_EQ(count, 1);
    vl::options().threshold = 7;
    vl::debug("%s") % Formatted{&count};
    EXPECT_EQ(count, 2);
    ASSERT_EQ(capture->records().size(), 2u);
    EXPECT_EQ(capture->records()[1].text, "f");
}

TEST_F(AppWriter, RecordsAreOneLine)
{
    vl::info("one\r\ntwo");
    vl::info("\n");
    vl::warning("%s") % "a\nb\rc";
    auto r = capture->records();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].text, "one; two");
    EXPECT_EQ(r[1].text, "; ");
    EXPECT_EQ(r[2].text, "a; bc");
}

TEST_F(AppWriter, HeaderColumnsOfTheRunningProcess)
{
    vl::error("x");
    auto r = capture->records();
    ASSERT_EQ(r.size(), 1u);
    const std::string &h = r[0].header;
    ASSERT_GE(h.size(), 50u);
    EXPECT_EQ(h.substr(27, 2), "| ");
    EXPECT_EQ(h.substr(48, 2), "| ");
    EXPECT_EQ(h.substr(38, 6), "ERROR ");
    EXPECT_EQ(h[19], '.');
    EXPECT_NE(h.find("| " + std::to_string(getpid()) + " "), std::string::npos);

    vl::options().header = false;
    vl::error("y");
    vl::options().header = true;
    EXPECT_EQ(capture->records().back().header, "");
}

TEST_F(AppWriter, FormatFailuresAreReported)
{
    // Too many arguments: reported at ALERT, the message is still written.
    vl::info("a %s") % 1 % 2;
    auto r = capture->records();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].priority, 1 | vl::kFacilityDefault);
    EXPECT_EQ(r[0].text.rfind("Log exception: ", 0), 0u) << r[0].text;
    EXPECT_GT(r[0].text.size(), std::string("Log exception: ").size());
    EXPECT_EQ(r[1].text, "a 1");

    // Too few: only the report.
    vl::info("%s and %s") % 1;
    r = capture->records();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[2].text.rfind("Log exception: ", 0), 0u);

    // Above the threshold nothing is reported either.
    vl::debug("%s") % 1 % 2;
    EXPECT_EQ(capture->records().size(), 3u);

    // A malformed format leaves the call that makes the message.
    EXPECT_THROW(vl::info("%"), std::exception);
}

TEST_F(AppWriter, RelayedLinesOfTheLineLogger)
{
    vl::options().threshold = 7;
    vl::relay_external_line("D word");
    vl::relay_external_line("12345 [ 10:11:12.000001 ] ! word");
    vl::relay_external_line("ab");
    vl::relay_external_line("  info line");
    auto r = capture->records();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].text, "word");
    EXPECT_EQ(r[0].priority, 7 | vl::kFacilityExternal);
    EXPECT_EQ(r[0].priority, 7 | 152);
    EXPECT_EQ(r[1].text, "word");
    EXPECT_EQ(r[1].priority, 3 | 152);
    EXPECT_EQ(r[2].text, "info line");
    EXPECT_EQ(r[2].priority, 6 | 152);
}

TEST_F(AppWriter, LineLoggerIsRedirected)
{
    vl::reset_external_logger();
    ASSERT_NE(Log::m_instance, nullptr);
    EXPECT_EQ(Log::m_count, 1);
    EXPECT_STREQ(Log::m_instance->m_path, "/tmp/vrt.log");
    EXPECT_FALSE(Log::m_instance->m_sinkParams.time);
    Log::err("failed %d", 5);
    Log::inf("went %s", "fine");
    auto r = capture->records();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].text, "failed 5");
    EXPECT_EQ(r[0].priority, 3 | 152);
    EXPECT_EQ(r[1].text, "went fine");
    EXPECT_EQ(r[1].priority, 6 | 152);
    // Done twice, the one instance stays in place.
    vl::reset_external_logger();
    EXPECT_EQ(Log::m_count, 1);
    detachLog();
    EXPECT_EQ(Log::m_instance, nullptr);
    // Later tests of this process reach the older protocol's code, which
    // needs the shared instance: leave one in place, as the service has.
    vl::reset_external_logger();
}

TEST(Priorities, NamesAndCodes)
{
    const char *names[] = {"EMERGENCY", "ALERT", "CRITICAL", "ERROR", "WARNING", "NOTICE", "INFO", "DEBUG"};
    for (int i = 0; i < 8; ++i) {
        EXPECT_STREQ(vl::get_priority_name(i), names[i]);
        EXPECT_EQ(vl::get_priority_code(names[i]), i);
    }
    EXPECT_STREQ(vl::get_priority_name(9), "ALERT");
    EXPECT_STREQ(vl::get_priority_name(-1), "DEBUG");
    EXPECT_EQ(vl::get_priority_code("info"), -1);
    EXPECT_EQ(vl::get_priority_code(""), -1);
    EXPECT_EQ(vl::get_priority_code(nullptr), -1);
}

TEST(Writer, TargetsAreUniqueById)
{
    vrt::test::TempDir dir;
    vl::Writer w;
    w.addTarget(std::make_shared<vl::targets::File>(dir.file("a.log")));
    w.addTarget(std::make_shared<vl::targets::File>(dir.file("a.log")));
    w.addTarget(std::make_shared<vl::targets::File>(dir.file("b.log")));
    w.addTarget(std::make_shared<vl::targets::Daemon>());
    w.addTarget(std::make_shared<vl::targets::Daemon>());
    w.addTarget(std::make_shared<vl::targets::System>());
    ASSERT_EQ(w.targets.size(), 4u);
    EXPECT_EQ(w.targets[0]->id(), "file:" + dir.file("a.log"));
    EXPECT_EQ(w.targets[1]->id(), "file:" + dir.file("b.log"));
    EXPECT_EQ(w.targets[2]->id(), "daemon");
    EXPECT_EQ(w.targets[3]->id(), "syslog");
    w.dropTargets();
    EXPECT_TRUE(w.targets.empty());
}

TEST(FileTarget, AppendsHeaderTextAndNewline)
{
    vrt::test::TempDir dir;
    std::string path = dir.file("x.log");
    vl::targets::File f(path);
    EXPECT_EQ(f.mode, 0644);
    f.write(6, "first", "HEAD| ");
    f.write(6, "second", "");
    EXPECT_EQ(readLines(path), (std::vector<std::string>{"HEAD| first", "second"}));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // A file moved away is made again at the next record.
    ASSERT_EQ(rename(path.c_str(), dir.file("old").c_str()), 0);
    f.write(6, "third", "");
    EXPECT_EQ(readLines(path), (std::vector<std::string>{"third"}));
}

TEST(FileTarget, SetsTheModeAndNeverFollowsALink)
{
    vrt::test::TempDir dir;
    std::string path = dir.file("x.log");
    int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    close(fd);
    vl::targets::File f(path);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    std::string victim = dir.file("victim");
    fd = open(victim.c_str(), O_CREAT | O_WRONLY, 0600);
    close(fd);
    std::string link = dir.file("link.log");
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    vl::targets::File l(link);
    l.write(6, "through the link", "");
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A fifo where the log file should be: the record is dropped at once, not
// left waiting for a reader that never comes.
TEST(FileTarget, NeverWaitsOnAFifo)
{
    vrt::test::TempDir dir;
    const std::string path = dir.file("x.log");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A generous bound: a writer that waits dies of the alarm and fails
        // the test instead of hanging it.
        alarm(30);
        vl::targets::File f(path);
        f.write(6, "into the fifo", "");
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer waited on the fifo";
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(FileTarget, FourProcessesNeverTearALine)
{
    vrt::test::TempDir dir;
    std::string path = dir.file("shared.log");
    const int kProcesses = 4, kRecords = 300;
    std::vector<pid_t> children;
    std::fflush(nullptr);
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            vl::targets::File f(path);
            std::string text(3000 + p, static_cast<char>('a' + p));
            for (int i = 0; i < kRecords; ++i)
                f.write(6, text, "H" + std::to_string(p) + "| ");
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto lines = readLines(path);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kProcesses * kRecords));
    for (const std::string &l : lines) {
        ASSERT_GE(l.size(), 4u);
        int p = l[1] - '0';
        ASSERT_TRUE(p >= 0 && p < kProcesses) << l.substr(0, 20);
        ASSERT_EQ(l, "H" + std::to_string(p) + "| " + std::string(3000 + p, static_cast<char>('a' + p)));
    }
}

// Record `i` of a rotation test: 100 bytes with its newline.
std::string hundredBytes(int i)
{
    std::string number = std::to_string(100 + i);
    return number + std::string(99 - number.size(), 'a');
}

std::vector<std::string> hundredByteLines(int from, int to)
{
    std::vector<std::string> out;
    for (int i = from; i < to; ++i)
        out.push_back(hundredBytes(i));
    return out;
}

// A file at its bound becomes "<name>.1", the one before it goes: what any
// writer (the log server's senders among them) can take of the disk is two
// files of the bound.
TEST(FileTarget, KeepsOneOlderFileAtItsBound)
{
    vrt::test::TempDir dir;
    const std::string path = dir.file("r.log");
    vl::targets::File f(path);
    EXPECT_EQ(f.maxBytes, vrt::settings::kLogFileMaxBytes);
    EXPECT_EQ(f.userMaxBytes, vrt::settings::kLogUserFileMaxBytes);
    f.maxBytes = 1000;
    const auto lines = hundredByteLines;
    for (int i = 0; i < 25; ++i)
        f.write(6, hundredBytes(i), "");
    EXPECT_EQ(readLines(path + ".1"), lines(10, 20));
    EXPECT_EQ(readLines(path), lines(20, 25));
    struct stat st;
    EXPECT_NE(stat((path + ".2").c_str(), &st), 0);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// The log file is readable by all, and another account that opens it may
// hold its lock for good: the writer (and with it every thread that logs)
// does not wait for it, loses no record and still keeps to its bound.
TEST(FileTarget, ALockAnotherAccountHoldsStopsNoWriter)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a second account";
    constexpr uid_t kNobody = 65534;
    vrt::test::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string path = dir.file("x.log");
    close(open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    vrt::test::OtherAccountLock other(kNobody, kNobody, path);
    ASSERT_TRUE(other.held());

    std::fflush(nullptr);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // A generous bound: a writer that waits dies of the alarm and fails
        // the test instead of hanging it.
        alarm(30);
        vl::targets::File f(path);
        f.maxBytes = 1000;
        for (int i = 0; i < 25; ++i)
            f.write(6, hundredBytes(i), "");
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer waited for the other account's lock";
    EXPECT_EQ(readLines(path + ".1"), hundredByteLines(10, 20));
    EXPECT_EQ(readLines(path), hundredByteLines(20, 25));
}

// Between two records of one target, another process rotates the file,
// removes it or puts something else at its name: the second record goes
// where the name now leads, as a first record would (a link or a fifo
// takes none), and never into the file the first record went to.
TEST(FileTarget, FollowsItsNameBetweenTwoRecords)
{
    const struct {
        const char *name;
        std::function<void(const std::string &path, vrt::test::TempDir &dir)> change;
        // The lines at the name afterwards; none when no regular file is there.
        std::vector<std::string> named;
        mode_t kind;
    } cases[] = {
        {"rotated by another writer at its bound",
         [](const std::string &path, vrt::test::TempDir &) {
             vl::targets::File other(path);
             other.maxBytes = 1;
             other.write(6, "other", "");
         },
         {"other", "second"}, S_IFREG},
        {"removed", [](const std::string &path, vrt::test::TempDir &) { ASSERT_EQ(unlink(path.c_str()), 0); },
         {"second"}, S_IFREG},
        {"replaced by another file",
         [](const std::string &path, vrt::test::TempDir &dir) {
             std::ofstream(dir.file("theirs")) << "theirs\n";
             ASSERT_EQ(rename(dir.file("theirs").c_str(), path.c_str()), 0);
         },
         {"theirs", "second"}, S_IFREG},
        {"replaced by a link",
         [](const std::string &path, vrt::test::TempDir &dir) {
             std::ofstream(dir.file("victim")) << "";
             ASSERT_EQ(unlink(path.c_str()), 0);
             ASSERT_EQ(symlink(dir.file("victim").c_str(), path.c_str()), 0);
         },
         {}, S_IFLNK},
        {"replaced by a fifo",
         [](const std::string &path, vrt::test::TempDir &) {
             ASSERT_EQ(unlink(path.c_str()), 0);
             ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
         },
         {}, S_IFIFO},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        vrt::test::TempDir dir;
        const std::string path = dir.file("x.log");
        vl::targets::File f(path);
        f.write(6, "first", "");
        // The first file stays reachable whatever happens to its name.
        ASSERT_EQ(link(path.c_str(), dir.file("first").c_str()), 0);
        ASSERT_NO_FATAL_FAILURE(c.change(path, dir));
        f.write(6, "second", "");
        EXPECT_EQ(readLines(dir.file("first")), std::vector<std::string>{"first"});
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, c.kind);
        if (c.kind == S_IFREG) {
            EXPECT_EQ(readLines(path), c.named);
        }
        struct stat victim;
        if (stat(dir.file("victim").c_str(), &victim) == 0) {
            EXPECT_EQ(victim.st_size, 0);
        }
    }
}

// Threads of one process share the target: their lines stay whole across
// rotations.
TEST(FileTarget, FourThreadsNeverTearALine)
{
    vrt::test::TempDir dir;
    const std::string path = dir.file("threads.log");
    vl::targets::File f(path);
    f.maxBytes = 20000;
    const int kThreads = 4, kRecords = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&f, t] {
            const std::string text(200 + t, static_cast<char>('a' + t));
            for (int i = 0; i < kRecords; ++i)
                f.write(6, text, "T" + std::to_string(t) + "| ");
        });
    for (std::thread &t : threads)
        t.join();
    for (const std::string &name : {path, path + ".1"}) {
        const auto lines = readLines(name);
        EXPECT_FALSE(lines.empty()) << name;
        for (const std::string &l : lines) {
            ASSERT_GE(l.size(), 4u);
            const int t = l[1] - '0';
            ASSERT_TRUE(t >= 0 && t < kThreads) << l.substr(0, 20);
            ASSERT_EQ(l, "T" + std::to_string(t) + "| " + std::string(200 + t, static_cast<char>('a' + t)));
        }
    }
}

class LogIsolated : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!vrt::test::canIsolate())
            GTEST_SKIP() << "needs root for mount and network namespaces";
    }
};

// Datagram `n` of what arrived at a plain receiving socket, unmasked.
std::string unmasked(const unsigned char *buf, ssize_t n)
{
    Container c;
    c.Init(const_cast<unsigned char *>(buf), static_cast<unsigned>(n));
    c.mask();
    return std::string(static_cast<char *>(c), c.size());
}

TEST_F(LogIsolated, DaemonTargetSendsFiveDatagramsAndNoEmptyText)
{
    ASSERT_EQ(vrt::test::runIsolated({"/tmp"}, [] {
                  // The log server's name, held by a plain socket to see the wire.
                  UnixSocket names("/tmp/unused");
                  int raw = socket(AF_UNIX, SOCK_DGRAM, 0);
                  sockaddr_un addr;
                  names.setSockaddrPath(addr, vl::targets::kDaemonSocket);
                  ASSERT_EQ(bind(raw, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);

                  vl::targets::Daemon d;
                  d.write(6 | 128, "", "header");
                  vl::Writer w;
                  w.addTarget(std::make_shared<vl::targets::Daemon>());
                  w.makeMessage(3, "\n");
                  unsigned char buf[256];
                  std::vector<std::string> got;
                  for (ssize_t n; (n = recv(raw, buf, sizeof buf, MSG_DONTWAIT)) >= 0;)
                      got.push_back(unmasked(buf, n));
                  ASSERT_EQ(got.size(), 5u);
                  int32_t prio, len;
                  ASSERT_EQ(got[0].size(), 4u);
                  std::memcpy(&prio, got[0].data(), 4);
                  EXPECT_EQ(prio, 3 | 128);
                  std::memcpy(&len, got[1].data(), 4);
                  EXPECT_EQ(len, 2);
                  EXPECT_EQ(got[2], "; ");
                  std::memcpy(&len, got[3].data(), 4);
                  EXPECT_EQ(static_cast<size_t>(len), got[4].size());
                  EXPECT_EQ(got[4].substr(38, 6), "ERROR ");
                  close(raw);
              }),
              0);
}

// The wire form syslog(3) sends, which the system's readers parse: the
// priority with its facility (a priority alone is the user facility's),
// the time stamp of RFC 3164, the program's name; never the header.
TEST_F(LogIsolated, SystemTargetWritesToTheSystemLog)
{
    ASSERT_EQ(vrt::test::runIsolated({"/dev"}, [] {
                  vrt::test::SystemLogListener log;
                  ASSERT_TRUE(log.ok());
                  struct Case {
                      int priority;
                      const char *start;
                  };
                  const Case cases[] = {{4 | 136, "<140>"}, {6, "<14>"}, {3 | 152, "<155>"}, {7 | 160, "<167>"}};
                  vl::targets::System s;
                  for (const Case &c : cases) {
                      s.write(c.priority, "disk is full", "ignored header");
                      const std::string line = log.next();
                      const std::regex form(std::string("^") + c.start +
                                            "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] "
                                            "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] " +
                                            program_invocation_short_name + ": disk is full$");
                      EXPECT_TRUE(std::regex_match(line, form)) << line;
                  }
                  EXPECT_EQ(s.dropped(), 0u);
              }),
              0);
}

// A system log that does not read holds no thread that logs: what its
// queue cannot take is dropped and counted, and the count is the first
// line it gets once it reads again; a log that went and came back (a
// restart) is found again.
TEST_F(LogIsolated, SystemTargetCountsWhatAStalledLogCouldNotTake)
{
    ASSERT_EQ(vrt::test::runIsolated({"/dev"}, [] {
                  vrt::test::SystemLogListener log;
                  ASSERT_TRUE(log.ok());
                  vl::Writer w;
                  w.header = false;
                  auto s = std::make_shared<vl::targets::System>();
                  w.addTarget(s);
                  int sent = 0;
                  for (; s->dropped() < 5 && sent < 100000; ++sent)
                      w.makeMessage(6, "line %d") % sent;
                  ASSERT_EQ(s->dropped(), 5u) << "the queue never filled";
                  const std::vector<std::string> taken = log.drain();
                  ASSERT_EQ(taken.size() + 5, static_cast<size_t>(sent));
                  for (size_t i = 0; i < taken.size(); ++i)
                      EXPECT_EQ(log.text(taken[i]), "line " + std::to_string(i));

                  w.makeMessage(3, vl::kFacilityMarked, "after");
                  const std::string note = log.next();
                  EXPECT_EQ(note.rfind("<140>", 0), 0u) << note;
                  EXPECT_EQ(log.text(note), "5 log lines were dropped while the system log did not read");
                  const std::string after = log.next();
                  EXPECT_EQ(after.rfind("<139>", 0), 0u) << after;
                  EXPECT_EQ(log.text(after), "after");
                  EXPECT_EQ(s->dropped(), 0u);

                  // Gone: the line is counted; back under the same name: found.
                  log.closeName();
                  w.makeMessage(6, "while gone");
                  EXPECT_EQ(s->dropped(), 1u);
                  log.bindName();
                  ASSERT_TRUE(log.ok());
                  w.makeMessage(6, "back");
                  EXPECT_EQ(log.text(log.next()), "1 log lines were dropped while the system log did not read");
                  EXPECT_EQ(log.text(log.next()), "back");
              }),
              0);
}

// Some syslog daemons listen on a stream socket: each line goes whole or
// not at all (a line the stream took in part is finished before the next),
// what a stalled stream could not take is counted and told, and a log that
// comes back as the other kind of socket is found again.
TEST_F(LogIsolated, SystemTargetServesADatagramOrAStreamLog)
{
    ASSERT_EQ(vrt::test::runIsolated({"/dev"}, [] {
                  for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
                      SCOPED_TRACE(type == SOCK_STREAM ? "stream" : "datagram");
                      vrt::test::SystemLogListener log(type);
                      ASSERT_TRUE(log.ok());
                      vl::Writer w;
                      w.header = false;
                      auto s = std::make_shared<vl::targets::System>();
                      w.addTarget(s);
                      w.makeMessage(6, "first");
                      w.makeMessage(6, "second");
                      EXPECT_EQ(log.text(log.next()), "first");
                      EXPECT_EQ(log.text(log.next()), "second");
                      EXPECT_TRUE(vrt::test::dropsAndCountsWhileTheLogDoesNotRead(
                          log, [&w](const std::string &line) { w.makeMessage(6, "%s") % line; },
                          program_invocation_short_name));

                      // A line longer than a stalled log takes at once goes
                      // whole, before the lines after it.
                      const std::string longLine(400000, 'x');
                      w.makeMessage(6, "%s") % longLine;
                      w.makeMessage(6, "after the long line");
                      const std::vector<std::string> stalled = log.drain();
                      w.makeMessage(6, "then");
                      std::vector<std::string> lines = log.drain();
                      lines.insert(lines.begin(), stalled.begin(), stalled.end());
                      std::vector<std::string> texts;
                      for (const std::string &line : lines)
                          texts.push_back(log.text(line));
                      if (type == SOCK_STREAM)
                          EXPECT_EQ(texts, (std::vector<std::string>{
                                               longLine, "1 log lines were dropped while the system log did not read",
                                               "then"}));
                      else // too long for one datagram
                          EXPECT_EQ(texts, (std::vector<std::string>{
                                               "1 log lines were dropped while the system log did not read",
                                               "after the long line", "then"}));

                      // No log at all: counted, and told once it is back,
                      // whatever kind of socket it comes back as.
                      log.closeName();
                      for (int i = 0; i < 3; ++i)
                          w.makeMessage(6, "while gone");
                      EXPECT_EQ(s->dropped(), 3u);
                      vrt::test::SystemLogListener other(type == SOCK_STREAM ? SOCK_DGRAM : SOCK_STREAM);
                      ASSERT_TRUE(other.ok());
                      w.makeMessage(6, "back");
                      EXPECT_EQ(other.text(other.next()), "3 log lines were dropped while the system log did not read");
                      EXPECT_EQ(other.text(other.next()), "back");
                      EXPECT_EQ(s->dropped(), 0u);
                  }
              }),
              0);
}

} // namespace

} // namespace log_test
