// The log server between the Daemon target of other processes and a file,
// and what it refuses to pass on. Every test runs in a child with its own
// network namespace (the server's abstract name) and a tmpfs over /tmp.
#include "ipc/unix_socket.h"
#include "log/accounts.h"
#include "log/log.h"
#include "log/reader.h"
#include "log/server.h"
#include "log/targets.h"
#include "vrtcore_settings.h"

#include "log_capture.h"
#include "sandbox.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <thread>
#include <tuple>

namespace log_server_test {

namespace {

namespace vl = vrt::log;
using Clock = std::chrono::steady_clock;
using vrt::test::readLines;
using vrt::test::readText;

const char kLogFile[] = "/tmp/vrt.log";

// The file's lines once it holds `n` of them, or after five seconds.
std::vector<std::string> awaitLines(size_t n)
{
    auto deadline = Clock::now() + std::chrono::seconds(5);
    std::vector<std::string> lines;
    while ((lines = readLines(kLogFile)).size() < n && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return lines;
}

std::vector<vl::Reader::Record> records()
{
    std::ifstream in(kLogFile);
    vl::Reader::Filters all;
    all.start = std::numeric_limits<time_t>::min();
    return vl::Reader(in, all).getLogs();
}

// One record as a Daemon target sends it, from any socket.
void sendRecord(const UnixSocket &from, int32_t priority, const std::string &text, const std::string &header)
{
    Container head;
    head.Init(reinterpret_cast<unsigned char *>(&priority), 4);
    from.sendTo(head, vl::targets::kDaemonSocket);
    from.sendStringTo(text, vl::targets::kDaemonSocket);
    from.sendStringTo(header, vl::targets::kDaemonSocket);
}

constexpr uid_t kNobody = 65534;
// Another account besides nobody (no name needed: the kernel's uid counts).
constexpr uid_t kOther = 65533;

// Runs `body` as the account `uid`, on a thread of its own: the kernel's
// word on its datagrams is that account's. Not in a forked child: the
// server's thread runs already, and a child of a process with threads must
// not allocate (a lock that another thread held at the fork stays taken in
// the child, which then waits for good).
void asUser(uid_t uid, const std::function<void()> &body)
{
    std::thread thread([&] {
        // The system calls themselves: the C library's wrappers change the
        // credentials of every thread of the process.
        if (syscall(SYS_setresgid, uid, uid, uid) != 0 || syscall(SYS_setresuid, uid, uid, uid) != 0) {
            ADD_FAILURE() << "could not become uid " << uid << ": " << std::strerror(errno);
            return;
        }
        body();
    });
    thread.join();
}

void asNobody(const std::function<void()> &body)
{
    asUser(kNobody, body);
}

// Every line of the file at `path` and of its older file, oldest first.
std::vector<std::string> keptLines(const std::string &path)
{
    std::vector<std::string> lines = readLines(path + ".1");
    for (std::string &line : readLines(path))
        lines.push_back(std::move(line));
    return lines;
}

bool anyHas(const std::vector<std::string> &lines, const std::string &needle)
{
    for (const std::string &line : lines)
        if (line.find(needle) != std::string::npos)
            return true;
    return false;
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

off_t sizeOf(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// Calls `send` with 0, 1, 2, ... until an account's records outrun its
// budget by `beyond`: its burst and what it refilled meanwhile count too. A
// sender held to the server's pace (a full queue, a file written slowly on
// a loaded machine or in a sanitizer's build) would otherwise stay within
// the refill and see nothing dropped. Returns how many were sent.
int outrunTheBudget(int beyond, const std::function<void(int)> &send)
{
    const auto start = Clock::now();
    const auto owed = [&] {
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return vrt::settings::kLogServerRecordBurst + beyond + seconds * vrt::settings::kLogServerRecordsPerSecond;
    };
    int sent = 0;
    for (; sent < owed(); ++sent)
        send(sent);
    return sent;
}

class LogServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!vrt::test::canIsolate())
            GTEST_SKIP() << "needs root for mount and network namespaces";
    }
    static void run(const std::function<void()> &body) { ASSERT_EQ(vrt::test::runIsolated({"/tmp"}, body), 0); }
};

TEST_F(LogServer, DaemonTargetReachesTheServersFile)
{
    run([] {
        auto file = std::make_shared<vl::targets::File>(kLogFile);
        vl::Server server(vl::targets::kDaemonSocket, file);
        vl::Writer w;
        w.addTarget(std::make_shared<vl::targets::Daemon>());
        w.makeMessage(4, "disk %d%% full") % 93;
        auto lines = awaitLines(1);
        ASSERT_EQ(lines.size(), 1u);
        // The sender's own header: its process id and priority.
        EXPECT_NE(lines[0].find("| " + std::to_string(getpid()) + " "), std::string::npos) << lines[0];
        auto r = records();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].priority, 4);
        EXPECT_EQ(r[0].user, "system");
        EXPECT_EQ(r[0].text, "disk 93% full");
        EXPECT_LE(std::abs(r[0].when - time(nullptr)), 5);
    });
}

TEST_F(LogServer, DropsWhatDoesNotFitAndResynchronises)
{
    run([] {
        auto capture = std::make_shared<vrt::test::CaptureTarget>();
        vl::Server server(vl::targets::kDaemonSocket, capture);
        UnixSocket s("");
        // A stray 2-byte datagram where a priority belongs.
        Container junk;
        junk.Init(2);
        s.sendTo(junk, vl::targets::kDaemonSocket);
        sendRecord(s, 6 | 128, "after junk", "");
        sendRecord(s, 6 | 128, "", "header of nothing");
        sendRecord(s, 3 | 136, "last", "H| ");
        auto deadline = Clock::now() + std::chrono::seconds(5);
        while (capture->records().size() < 2 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        auto r = capture->records();
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[0].priority, 6 | 128);
        EXPECT_EQ(r[0].text, "after junk");
        EXPECT_EQ(r[0].header, ""); // an empty header is passed on
        EXPECT_EQ(r[1].priority, 3 | 136);
        EXPECT_EQ(r[1].text, "last");
        EXPECT_EQ(r[1].header, "H| ");
    });
}

// Another account's records, in its own file beside the service's: each
// marked with the sender's uid (after a claim of its own account, which
// still names the record's user), none attributed to anyone else.
TEST_F(LogServer, ForgedUsersAndLinesDoNotSurvive)
{
    run([] {
        auto file = std::make_shared<vl::targets::File>(kLogFile);
        vl::Server server(vl::targets::kDaemonSocket, file);
        const std::string nobodys = vl::targets::userFilePath(kLogFile, kNobody);
        asNobody([] {
            vl::Writer w;
            w.addTarget(std::make_shared<vl::targets::Daemon>());
            w.makeMessage(6, "<root> forged\n2024-03-05 12:00:00.1 | 1 | INFO | <alice> planted");
            w.makeMessage(6, "<nobody> mine");
            // Without the writer: raw newlines and the claim in a bare line.
            UnixSocket s("");
            sendRecord(s, 6, "a | 1 | INFO | <alice> bare\r\nsecond | 1 | INFO | <root> x", "");
            // No claim, and a header in the name of the server's process.
            sendRecord(s, 3, "Integrity check of the client failed: forged-1",
                       "2024-03-05 12:00:00.1      | 1 | ERROR     | ");
        });
        ASSERT_TRUE(vrt::test::waitUntil([&] { return readLines(nobodys).size() == 4; }, 5)) << readText(nobodys);
        std::ifstream in(nobodys);
        vl::Reader::Filters all;
        all.start = std::numeric_limits<time_t>::min();
        auto r = vl::Reader(in, all).getLogs();
        ASSERT_EQ(r.size(), 4u);
        EXPECT_EQ(r[0].user, "system");
        EXPECT_EQ(r[0].text, "(uid 65534) <root> forged; 2024-03-05 12:00:00.1");
        EXPECT_EQ(r[1].user, "nobody");
        EXPECT_EQ(r[1].text, "(uid 65534) mine");
        EXPECT_EQ(r[2].user, "system");
        EXPECT_EQ(r[2].text, "(uid 65534) a");
        EXPECT_EQ(r[3].user, "system");
        EXPECT_EQ(r[3].text, "(uid 65534) Integrity check of the client failed: forged-1");
        // Nothing of it in the service's own file.
        EXPECT_TRUE(readLines(kLogFile).empty()) << readText(kLogFile);

        // What alice sees: nothing.
        std::ifstream again(nobodys);
        vl::Reader::Filters alice;
        alice.user = "alice";
        alice.start = std::numeric_limits<time_t>::min();
        EXPECT_TRUE(vl::Reader(again, alice).getLogs().empty());
    });
}

// Only root's records keep the header they came with: another account's
// carries the time the server took it and the process the kernel names, so
// none passes for a line of another process (the service's) or time.
TEST_F(LogServer, AnotherAccountsHeaderIsTheKernelsWord)
{
    run([] {
        auto file = std::make_shared<vl::targets::File>(kLogFile);
        vl::Server server(vl::targets::kDaemonSocket, file);
        const std::string forged = "2024-03-05 12:00:00.1      | 1 | ERROR     | ";
        UnixSocket root("");
        sendRecord(root, 3, "root's own", forged);
        const time_t before = time(nullptr);
        asNobody([&] {
            UnixSocket s("");
            sendRecord(s, 3, "nobody's", forged);
        });
        const std::string nobodys = vl::targets::userFilePath(kLogFile, kNobody);
        ASSERT_TRUE(vrt::test::waitUntil(
            [&] { return readLines(nobodys).size() == 1 && readLines(kLogFile).size() == 1; }, 5))
            << readText(nobodys) << readText(kLogFile);
        EXPECT_EQ(readLines(kLogFile)[0], forged + "root's own");
        const std::string line = readLines(nobodys)[0];
        EXPECT_EQ(line.find("2024-03-05"), std::string::npos) << line;
        EXPECT_EQ(line.find("| 1 "), std::string::npos) << line;
        // The sender is a thread of this process.
        EXPECT_NE(line.find("| " + std::to_string(getpid()) + " "), std::string::npos) << line;
        std::ifstream in(nobodys);
        vl::Reader::Filters all;
        all.start = std::numeric_limits<time_t>::min();
        auto r = vl::Reader(in, all).getLogs();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].priority, 3);
        EXPECT_EQ(r[0].text, "(uid 65534) nobody's");
        EXPECT_GE(r[0].when, before - 1);
    });
}

// The service's own lines about another account's requests go where that
// account's records go, marked and under its budget; about root, and with
// no intake set, where any other line of the service goes.
TEST_F(LogServer, LinesAboutAnotherAccountAreKeptWithItsRecords)
{
    run([] {
        auto file = std::make_shared<vl::targets::File>(kLogFile);
        vl::add_target(file);
        auto intake = std::make_shared<vl::Intake>(file);
        vl::About::setIntake(intake);
        vl::About(0).error("refused %d") % -1;
        const int flood = outrunTheBudget(500, [](int i) { vl::About(kNobody).error("refused %d") % i; });
        vl::About(std::nullopt).warning("from a sender nobody named");
        // Below the threshold: nowhere.
        vl::About(kOther).debug("unseen");
        // Given its own intake, a line goes there.
        auto elsewhere = std::make_shared<vl::targets::File>("/tmp/elsewhere.log");
        vl::About(kOther, std::make_shared<vl::Intake>(elsewhere)).warning("given");
        intake->summarise(vl::Intake::Clock::now(), true);
        vl::About::dropIntake(intake.get());
        vl::About(kNobody).error("after the intake went");

        // Root's line, the summary of what nobody's budget dropped, and the
        // line written once the intake went.
        const std::vector<std::string> service = readLines(kLogFile);
        ASSERT_EQ(service.size(), 3u) << readText(kLogFile);
        EXPECT_NE(service[0].find("| ERROR     | refused -1"), std::string::npos) << service[0];
        EXPECT_NE(service[1].find("dropped, over the budget"), std::string::npos) << service[1];
        EXPECT_NE(service[1].find("account nobody (uid 65534): "), std::string::npos) << service[1];
        EXPECT_NE(service[2].find("after the intake went"), std::string::npos) << service[2];

        const std::vector<std::string> nobodys = readLines(vl::targets::userFilePath(kLogFile, kNobody));
        ASSERT_FALSE(nobodys.empty());
        EXPECT_NE(nobodys[0].find("| " + std::to_string(getpid()) + " "), std::string::npos) << nobodys[0];
        EXPECT_NE(nobodys[0].find("| ERROR     | (uid 65534) refused 0"), std::string::npos) << nobodys[0];
        EXPECT_LT(nobodys.size(), static_cast<size_t>(flood));
        // A sender the kernel did not name is of no account.
        const std::vector<std::string> unknown = readLines(vl::targets::otherIdsFilePath(kLogFile));
        ASSERT_EQ(unknown.size(), 1u);
        EXPECT_NE(unknown[0].find("(uid unknown) from a sender nobody named"), std::string::npos) << unknown[0];
        EXPECT_TRUE(readLines(vl::targets::userFilePath(kLogFile, kOther)).empty());
        const std::vector<std::string> given = readLines(vl::targets::otherIdsFilePath("/tmp/elsewhere.log"));
        ASSERT_EQ(given.size(), 1u);
        EXPECT_NE(given[0].find("(uid 65533) given"), std::string::npos) << given[0];
        vl::drop_targets();
    });
}

// However much one account writes, within its budget or over it, the
// service's records and another account's stay in the kept files: here with
// small files, so that the flood rotates them many times over.
TEST_F(LogServer, OneAccountsRecordsPushOutNoOneElses)
{
    run([] {
        auto file = std::make_shared<vl::targets::File>(kLogFile);
        file->maxBytes = 4096;
        file->userMaxBytes = 2048;
        vl::Server server(vl::targets::kDaemonSocket, file, 1);
        UnixSocket root("");
        sendRecord(root, 6, "the service's record", "H| 1 | INFO | ");
        asUser(kOther, [] {
            UnixSocket s("");
            sendRecord(s, 6, "another account's record", "H| 2 | INFO | ");
        });
        // kOther is no account: its records are kept with the other ids'.
        const std::string others = vl::targets::otherIdsFilePath(kLogFile);
        const std::string nobodys = vl::targets::userFilePath(kLogFile, kNobody);
        ASSERT_TRUE(vrt::test::waitUntil(
            [&] {
                return anyHas(keptLines(others), "another account's record") ||
                       anyHas(keptLines(kLogFile), "another account's record");
            },
            5));
        // More than the budget's burst and what it refilled meanwhile: the
        // last records are dropped and summed up in one line of the
        // service's.
        asNobody([&] {
            UnixSocket s("");
            outrunTheBudget(500, [&](int i) {
                sendRecord(s, 6, "flood " + std::to_string(i) + std::string(40, 'x'), "H| 3 | INFO | ");
            });
        });
        ASSERT_TRUE(vrt::test::waitUntil([&] { return anyHas(keptLines(kLogFile), "Log server: "); }, 20))
            << readText(kLogFile);

        const std::vector<std::string> service = keptLines(kLogFile);
        EXPECT_TRUE(anyHas(service, "the service's record"));
        EXPECT_FALSE(anyHas(service, "flood ")) << readText(kLogFile);
        EXPECT_TRUE(anyHas(service, "account nobody (uid 65534): ")) << readText(kLogFile);
        EXPECT_FALSE(anyHas(keptLines(nobodys), "Log server: ")) << readText(nobodys);
        EXPECT_TRUE(anyHas(keptLines(others), "another account's record"));
        EXPECT_FALSE(anyHas(keptLines(others), "flood "));
        // Nobody's own files hold at most their bound and one record each.
        const off_t longest = 200;
        EXPECT_LE(sizeOf(nobodys), static_cast<off_t>(file->userMaxBytes) + longest);
        EXPECT_LE(sizeOf(nobodys + ".1"), static_cast<off_t>(file->userMaxBytes) + longest);
        EXPECT_GT(sizeOf(nobodys + ".1"), 0);
    });
}

// Another user's torn record (a priority datagram, then nothing) neither
// holds the server nor lends its parts to the next sender's record.
TEST_F(LogServer, ARecordIsBuiltOnlyFromItsSendersDatagrams)
{
    run([] {
        auto capture = std::make_shared<vrt::test::CaptureTarget>();
        vl::Server server(vl::targets::kDaemonSocket, capture);
        asNobody([] {
            UnixSocket s("");
            int32_t priority = 3;
            Container head;
            head.Init(reinterpret_cast<unsigned char *>(&priority), 4);
            s.sendTo(head, vl::targets::kDaemonSocket);
            // A length whose text never comes.
            s.sendStringTo(std::string(40, 'x'), "/tmp/elsewhere");
            int32_t length = 1000;
            head.Init(reinterpret_cast<unsigned char *>(&length), 4);
            s.sendTo(head, vl::targets::kDaemonSocket);
        });
        UnixSocket root("");
        sendRecord(root, 6 | 128, "root's line", "H| ");
        ASSERT_TRUE(vrt::test::waitUntil([&] { return !capture->records().empty(); }, 10))
            << "the record waited behind another user's torn one";
        auto r = capture->records();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].priority, 6 | 128);
        EXPECT_EQ(r[0].text, "root's line");
        EXPECT_EQ(r[0].header, "H| ");
    });
}

// A user who floods the server writes no more than its budget into the
// shared file: the rest is dropped and summed up in one line (one a
// minute while a flood lasts), and other users' records still pass.
TEST_F(LogServer, EachUserHasABudgetAndTheExcessIsSummedUpOnce)
{
    run([] {
        auto capture = std::make_shared<vrt::test::CaptureTarget>();
        vl::Server server(vl::targets::kDaemonSocket, capture, 1);
        constexpr int kFlood = 20000;
        const auto start = Clock::now();
        asNobody([] {
            UnixSocket s("");
            for (int i = 0; i < kFlood; ++i)
                sendRecord(s, 6, "flood " + std::to_string(i), "H| ");
        });
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        UnixSocket root("");
        sendRecord(root, 6, "root after the flood", "H| ");
        // A flood sums up its drops once it stops, or each minute while it
        // goes on (a slow build can take longer than a minute to send it).
        struct Tally {
            int flood = 0, rootLines = 0, summaries = 0;
            unsigned long long dropped = 0;
        };
        auto tally = [&] {
            Tally t;
            for (const auto &rec : capture->records()) {
                if (rec.text.rfind("(uid 65534) flood ", 0) == 0)
                    ++t.flood;
                else if (rec.text == "root after the flood")
                    ++t.rootLines;
                else if (rec.text.find("Log server: ") == 0) {
                    EXPECT_NE(rec.text.find(": account nobody (uid 65534): "), std::string::npos) << rec.text;
                    ++t.summaries;
                    t.dropped += std::stoull(rec.text.substr(12));
                }
            }
            return t;
        };
        // Every record is either in the file or in a count.
        ASSERT_TRUE(vrt::test::waitUntil(
            [&] {
                const Tally t = tally();
                return t.summaries > 0 && t.flood + static_cast<long long>(t.dropped) == kFlood;
            },
            20));
        const Tally t = tally();
        EXPECT_EQ(t.rootLines, 1);
        EXPECT_LE(t.flood, static_cast<int>(vrt::settings::kLogServerRecordBurst +
                                            (seconds + 1) * vrt::settings::kLogServerRecordsPerSecond));
        EXPECT_GE(t.flood, static_cast<int>(vrt::settings::kLogServerRecordBurst));
        EXPECT_LE(t.summaries, 1 + static_cast<int>(seconds / 60));
    });
}

// A program's log target never waits for a log server: here a process
// holds the server's name and never reads. The records that found no room
// are counted, and the count reaches the real server first.
TEST_F(LogServer, ADaemonTargetNeverWaitsForAServerThatDoesNotRead)
{
    run([] {
        auto squatter = std::make_unique<UnixSocket>(vl::targets::kDaemonSocket);
        auto target = std::make_shared<vl::targets::Daemon>();
        vl::Writer w;
        w.addTarget(target);
        std::atomic<bool> done{false};
        std::thread writer([&] {
            for (int i = 0; i < 200; ++i)
                w.makeMessage(6, "line %d") % i;
            done = true;
        });
        const bool finished = vrt::test::waitUntil([&] { return done.load(); }, 30);
        if (!finished)
            squatter.reset(); // frees the blocked send, so the test can end
        writer.join();
        ASSERT_TRUE(finished) << "a log line waited for a server that does not read";
        const unsigned long dropped = target->dropped();
        EXPECT_GT(dropped, 150u);

        squatter.reset();
        auto file = std::make_shared<vl::targets::File>(kLogFile);
        vl::Server server(vl::targets::kDaemonSocket, file);
        w.makeMessage(6, "back again");
        auto lines = awaitLines(2);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[0].find(std::to_string(dropped) + " log records dropped: the log server did not take them"),
                  std::string::npos)
            << lines[0];
        EXPECT_NE(lines[1].find("back again"), std::string::npos) << lines[1];
        EXPECT_EQ(target->dropped(), 0u);
    });
}

// Another account took the log server's name while the service was down:
// the server starts all the same and waits for it, and a program's records
// never reach that account's socket. They count as dropped, and the count
// reaches root's server once it holds the name.
TEST_F(LogServer, ADaemonTargetSendsNothingToAnotherAccountsName)
{
    run([] {
        std::unique_ptr<UnixSocket> squatter;
        asNobody([&] { squatter = std::make_unique<UnixSocket>(vl::targets::kDaemonSocket); });
        ASSERT_TRUE(squatter);
        auto file = std::make_shared<vl::targets::File>(kLogFile);
        vl::Server server(vl::targets::kDaemonSocket, file);
        auto target = std::make_shared<vl::targets::Daemon>();
        vl::Writer w;
        w.addTarget(target);
        w.makeMessage(6, "a record of root's tool");
        w.makeMessage(6, "and another");
        EXPECT_EQ(squatter->nextDatagramSize(), -1) << "another account's socket received a record";
        EXPECT_EQ(target->dropped(), 2u);
        EXPECT_TRUE(readLines(kLogFile).empty());

        squatter.reset();
        // Records keep coming until one reaches the server: the name's new
        // holder is looked at again after a pause.
        ASSERT_TRUE(vrt::test::waitUntil(
            [&] {
                w.makeMessage(6, "back again");
                return !readLines(kLogFile).empty();
            },
            10));
        const auto lines = awaitLines(2);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_NE(lines[0].find(" log records dropped: the log server did not take them"), std::string::npos)
            << lines[0];
        EXPECT_NE(lines[1].find("back again"), std::string::npos) << lines[1];
    });
}

// The account database and the subordinate ids of the test's own mount
// namespace: nobody (the other account) and kGuiUser each own a range, as
// useradd gives every account; nobody's processes may run under any of
// its ids (newuidmap), here threads that take them as root hands them out.
constexpr uid_t kGuiUser = 1000;
constexpr uid_t kNobodysFirstId = 300000;
constexpr uid_t kGuiUsersFirstId = 100000;

void nameAccounts()
{
    vrt::test::overlayFile("/etc/passwd",
                           readText("/etc/passwd") + "worker:x:1000:1000::/nonexistent:/usr/sbin/nologin\n");
    vrt::test::overlayFile("/etc/subuid", "worker:100000:65536\nnobody:300000:65536\n");
}

// Everything kept beside the log for other accounts, in bytes.
off_t bytesBeside(const std::string &log)
{
    off_t total = 0;
    for (const std::string &suffix : vl::targets::keptSuffixes(log))
        if (suffix != ".1")
            total += sizeOf(log + suffix);
    return total;
}

std::string listBeside(const std::string &log)
{
    std::string all;
    for (const std::string &suffix : vl::targets::keptSuffixes(log))
        all += suffix + " (" + std::to_string(sizeOf(log + suffix)) + ") ";
    return all;
}

// Many ids of one account, each sending what a budget of its own would
// take: all of it counts with the account, in its one file under its one
// bound, and the records of root and of another account that come after
// are kept.
TEST_F(LogServer, ManyIdsOfOneAccountShareItsBudgetAndFile)
{
    run([] {
        nameAccounts();
        auto file = std::make_shared<vl::targets::File>(kLogFile);
        file->userMaxBytes = 16 * 1024;
        vl::Server server(vl::targets::kDaemonSocket, file, 1);
        constexpr int kIds = 48, kEach = 100, kTextBytes = 1000;
        const auto start = Clock::now();
        for (int id = 0; id < kIds; ++id)
            asUser(kNobodysFirstId + static_cast<uid_t>(id) * 1000, [id] {
                UnixSocket s("");
                for (int i = 0; i < kEach; ++i)
                    sendRecord(s, 6, "flood " + std::to_string(id) + " " + std::string(kTextBytes, 'x'), "H| ");
            });
        UnixSocket root("");
        sendRecord(root, 6, "root's record after the flood", "H| ");
        asUser(kGuiUser, [] {
            UnixSocket s("");
            sendRecord(s, 6, "the GUI user's record after the flood", "H| ");
        });
        const std::string guis = vl::targets::userFilePath(kLogFile, kGuiUser);
        ASSERT_TRUE(vrt::test::waitUntil(
            [&] {
                return anyHas(readLines(guis), "the GUI user's record after the flood") &&
                       anyHas(readLines(kLogFile), "root's record after the flood");
            },
            60))
            << listBeside(kLogFile) << readText(kLogFile);
        // The one budget of all the ids: what it let through in the time the
        // service took them in, refilled as time passed. A service slower
        // than the refill (a sanitizer's build on a loaded machine) drops
        // nothing, and has nothing to sum up.
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count() + 1;
        const double budget = static_cast<double>(vrt::settings::kLogServerByteBurst) +
                              seconds * static_cast<double>(vrt::settings::kLogServerBytesPerSecond);
        if (static_cast<double>(kIds) * kEach * kTextBytes > budget) {
            EXPECT_TRUE(vrt::test::waitUntil([&] { return anyHas(readLines(kLogFile), "Log server: "); }, 90))
                << readText(kLogFile);
        } else {
            std::printf("The flood took %.0f s: the budget covered it\n", seconds);
        }
        // Nobody's files and the GUI user's one record, nothing else.
        const off_t longest = 1200;
        EXPECT_LE(bytesBeside(kLogFile), 2 * static_cast<off_t>(file->userMaxBytes) + 2 * longest)
            << listBeside(kLogFile);
        for (const std::string &suffix : vl::targets::keptSuffixes(kLogFile))
            EXPECT_TRUE(suffix == ".uid65534" || suffix == ".uid65534.1" || suffix == ".uid1000") << suffix;
        EXPECT_TRUE(anyHas(keptLines(vl::targets::userFilePath(kLogFile, kNobody)), ") flood "));
        if (anyHas(readLines(kLogFile), "Log server: ")) {
            EXPECT_TRUE(anyHas(readLines(kLogFile), "account nobody (uid 65534): ")) << readText(kLogFile);
        }
    });
}

// More ids of one account than any table of budgets per id could hold, one
// record each: none of it costs root or another account a record, and what
// the account's budget dropped is summed up in the service's log.
TEST_F(LogServer, AFloodOfIdsRefusesNoOneElsesRecords)
{
    run([] {
        nameAccounts();
        auto file = std::make_shared<vl::targets::File>(kLogFile);
        vl::Server server(vl::targets::kDaemonSocket, file, 1);
        constexpr int kIds = 4500;
        for (int id = 0; id < kIds; ++id)
            asUser(kNobodysFirstId + static_cast<uid_t>(id), [] {
                UnixSocket s("");
                sendRecord(s, 6, "one of many ids", "H| ");
            });
        asUser(kGuiUser, [] {
            UnixSocket s("");
            sendRecord(s, 6, "the GUI user's record", "H| ");
        });
        // One of the GUI user's own subordinate ids counts with it.
        asUser(kGuiUsersFirstId + 7, [] {
            UnixSocket s("");
            sendRecord(s, 6, "from the GUI user's container", "H| ");
        });
        UnixSocket root("");
        sendRecord(root, 6, "root's record", "H| ");
        const std::string guis = vl::targets::userFilePath(kLogFile, kGuiUser);
        EXPECT_TRUE(vrt::test::waitUntil(
            [&] {
                return anyHas(readLines(guis), "(uid 1000) the GUI user's record") &&
                       anyHas(readLines(guis), "(uid 100007) from the GUI user's container");
            },
            60))
            << readText(guis);
        EXPECT_TRUE(vrt::test::waitUntil([&] { return anyHas(readLines(kLogFile), "root's record"); }, 60))
            << readText(kLogFile);
        // Every record of the flood is kept or counted in the service's log.
        const std::string nobodys = vl::targets::userFilePath(kLogFile, kNobody);
        const auto keptAndDropped = [&] {
            long total = 0;
            for (const std::string &line : keptLines(nobodys))
                total += line.find(") one of many ids") != std::string::npos;
            const std::string name = "account nobody (uid 65534): ";
            for (const std::string &line : readLines(kLogFile))
                if (line.find("Log server: ") != std::string::npos && line.find(name) != std::string::npos)
                    total += std::stol(line.substr(line.find(name) + name.size()));
            return total;
        };
        // A flood that paused for a second (a loaded machine) was summed up
        // then; the rest is summed up a minute after that summary at the
        // latest.
        EXPECT_TRUE(vrt::test::waitUntil([&] { return keptAndDropped() == kIds; }, 90))
            << keptAndDropped() << "\n"
            << readText(kLogFile);
    });
}

// The files of all other accounts together stay within one bound, the
// service's own log aside: over it, the writer's own older file goes first,
// then the older file of the account that holds most; no account's last
// records go.
TEST_F(LogServer, TheFilesBesideTheLogHaveOneBound)
{
    run([] {
        nameAccounts();
        auto file = std::make_shared<vl::targets::File>(kLogFile);
        file->userMaxBytes = 8 * 1024;
        file->besideMaxBytes = 24 * 1024;
        vl::Server server(vl::targets::kDaemonSocket, file, 1);
        UnixSocket root("");
        sendRecord(root, 6, "the service's record", "H| ");
        // In turn, each over a bound of its own (a file and an older one):
        // nobody, the GUI user, and an id of no account (kOther). The GUI
        // user's burst goes over the total: its own older file goes. The
        // third's goes over again, with no older file of its own: nobody,
        // who holds most, loses its older file.
        const std::string nobodys = vl::targets::userFilePath(kLogFile, kNobody);
        const std::string guis = vl::targets::userFilePath(kLogFile, kGuiUser);
        const std::string others = vl::targets::otherIdsFilePath(kLogFile);
        const std::vector<std::pair<uid_t, std::string>> writers = {
            {kNobodysFirstId + 5, nobodys}, {kGuiUser, guis}, {kOther, others}};
        for (const auto &[uid, kept] : writers) {
            const std::string last = "last of " + std::to_string(uid);
            asUser(uid, [&last] {
                UnixSocket s("");
                for (int i = 0; i < 12; ++i)
                    sendRecord(s, 6, "record " + std::to_string(i) + " " + std::string(1000, 'x'), "H| ");
                sendRecord(s, 6, last, "H| ");
            });
            ASSERT_TRUE(vrt::test::waitUntil([&] { return anyHas(readLines(kept), last); }, 10))
                << listBeside(kLogFile);
            EXPECT_LE(bytesBeside(kLogFile), static_cast<off_t>(file->besideMaxBytes)) << listBeside(kLogFile);
        }
        for (const auto &[uid, kept] : writers)
            EXPECT_TRUE(anyHas(readLines(kept), "last of " + std::to_string(uid))) << listBeside(kLogFile);
        EXPECT_FALSE(exists(guis + ".1")) << listBeside(kLogFile);
        EXPECT_FALSE(exists(nobodys + ".1")) << listBeside(kLogFile);
        EXPECT_TRUE(anyHas(readLines(others + ".1"), "record 0 ")) << listBeside(kLogFile);
        EXPECT_TRUE(anyHas(readLines(kLogFile), "the service's record")) << readText(kLogFile);
    });
}

// Eight quiet accounts whose records fill most of the total bound and one
// account that writes a burst within its budget, going over the total.
// The writer's own older file goes first; when it has none, the account
// that holds most loses its older file. Every other quiet account keeps
// every record, however long ago it wrote. The writers: nobody, an id of no
// account, and the GUI user.
TEST_F(LogServer, EightFullAccountsAndOneWriter)
{
    constexpr size_t kFile = 64 * 1024;
    // Sizes in sixteenths of one file's bound.
    const auto sixteenths = [](int n) { return kFile * static_cast<size_t>(n) / 16; };
    struct Files {
        size_t file, older;
    };
    const struct {
        const char *what;
        uid_t writer;
        std::string writersFile;
        Files writerHeld;
        std::vector<Files> quiet;
        // The quiet account (from 0) that loses its older file, or -1.
        int loser;
    } cases[] = {
        {"the writer has an older file", kNobodysFirstId + 9, vl::targets::userFilePath(kLogFile, kNobody),
         {sixteenths(2), sixteenths(16)}, std::vector<Files>(8, {sixteenths(13), sixteenths(16)}), -1},
        {"the other ids write, with an older file", kOther, vl::targets::otherIdsFilePath(kLogFile),
         {sixteenths(2), sixteenths(16)}, std::vector<Files>(8, {sixteenths(13), sixteenths(16)}), -1},
        {"the writer has none: the account that holds most loses its older file", kGuiUser,
         vl::targets::userFilePath(kLogFile, kGuiUser), {0, 0},
         {{sixteenths(15), sixteenths(16)}, {sixteenths(15), sixteenths(16)}, {sixteenths(16), sixteenths(16)},
          {sixteenths(15), sixteenths(16)}, {sixteenths(15), sixteenths(16)}, {sixteenths(15), sixteenths(16)},
          {sixteenths(15), sixteenths(16)}, {sixteenths(15), sixteenths(16)}},
         2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        run([&] {
            nameAccounts();
            auto file = std::make_shared<vl::targets::File>(kLogFile);
            file->userMaxBytes = kFile;
            file->besideMaxBytes = 16 * kFile;
            // The quiet accounts' files, written an hour ago and more (the
            // first longest ago), and the writer's own.
            const auto plant = [](const std::string &path, size_t bytes, time_t age) {
                if (bytes == 0)
                    return;
                std::string text;
                for (int n = 0; text.size() < bytes; ++n)
                    text += "quiet record " + std::to_string(n) + " " + std::string(40, 'q') + "\n";
                text.resize(bytes - 1);
                text += '\n';
                std::ofstream(path) << text;
                ASSERT_EQ(chmod(path.c_str(), 0600), 0);
                const timeval then[2] = {{time(nullptr) - age, 0}, {time(nullptr) - age, 0}};
                ASSERT_EQ(utimes(path.c_str(), then), 0);
            };
            std::vector<std::string> quiet;
            for (size_t i = 0; i < c.quiet.size(); ++i) {
                quiet.push_back(vl::targets::userFilePath(kLogFile, 2001 + static_cast<uid_t>(i)));
                const time_t age = 7200 - 60 * static_cast<time_t>(i);
                plant(quiet.back() + ".1", c.quiet[i].older, age + 30);
                plant(quiet.back(), c.quiet[i].file, age);
            }
            plant(c.writersFile + ".1", c.writerHeld.older, 60);
            plant(c.writersFile, c.writerHeld.file, 30);
            const std::string before = listBeside(kLogFile);
            ASSERT_LE(bytesBeside(kLogFile), static_cast<off_t>(file->besideMaxBytes)) << before;

            vl::Server server(vl::targets::kDaemonSocket, file, 1);
            // Two thirds of one file's bound, in records of 1 KiB: over the
            // total bound, within the writer's budget, and not enough to
            // turn the writer's file into its older one.
            constexpr int kRecords = 40;
            static_assert(kRecords * 1100 < vrt::settings::kLogServerByteBurst);
            asUser(c.writer, [] {
                UnixSocket s("");
                for (int i = 0; i < kRecords; ++i)
                    sendRecord(s, 6, "burst " + std::to_string(i) + " " + std::string(1000, 'b'), "H| ");
                sendRecord(s, 6, "the burst's last", "H| ");
            });
            ASSERT_TRUE(vrt::test::waitUntil([&] { return anyHas(readLines(c.writersFile), "the burst's last"); }, 20))
                << listBeside(kLogFile);
            EXPECT_LE(bytesBeside(kLogFile), static_cast<off_t>(file->besideMaxBytes))
                << before << "\n" << listBeside(kLogFile);
            EXPECT_TRUE(anyHas(keptLines(c.writersFile), "burst 0 ")) << listBeside(kLogFile);
            EXPECT_FALSE(exists(c.writersFile + ".1")) << listBeside(kLogFile);
            for (size_t i = 0; i < quiet.size(); ++i) {
                SCOPED_TRACE(quiet[i]);
                EXPECT_EQ(sizeOf(quiet[i]), static_cast<off_t>(c.quiet[i].file)) << listBeside(kLogFile);
                EXPECT_EQ(sizeOf(quiet[i] + ".1"),
                          static_cast<int>(i) == c.loser ? 0 : static_cast<off_t>(c.quiet[i].older))
                    << before << "\n" << listBeside(kLogFile);
            }
            EXPECT_FALSE(exists(kLogFile + std::string(".1")));
        });
    }
}

// An account's file is root's, readable by that account (its events view
// reads it) and by no other; the other ids' file is root's alone; a file
// an older service left readable by all is closed at the start.
TEST_F(LogServer, AnAccountsFileIsReadByItAndRootAlone)
{
    run([] {
        nameAccounts();
        const std::string guis = vl::targets::userFilePath(kLogFile, kGuiUser);
        const std::string nobodys = vl::targets::userFilePath(kLogFile, kNobody);
        const std::string others = vl::targets::otherIdsFilePath(kLogFile);
        const std::string older = vl::targets::userFilePath(kLogFile, kNobodysFirstId + 9);
        std::ofstream(older) << "left by an older service\n";
        ASSERT_EQ(chmod(older.c_str(), 0644), 0);
        auto file = std::make_shared<vl::targets::File>(kLogFile);
        vl::Server server(vl::targets::kDaemonSocket, file, 1);
        for (uid_t uid : {kGuiUser, kNobodysFirstId, kOther})
            asUser(uid, [uid] {
                UnixSocket s("");
                sendRecord(s, 6, "<worker> private to " + std::to_string(uid), "H| ");
            });
        EXPECT_TRUE(vrt::test::waitUntil(
            [&] { return !readLines(guis).empty() && !readLines(nobodys).empty() && !readLines(others).empty(); },
            10))
            << listBeside(kLogFile);
        for (const std::string &path : {guis, nobodys, others, older}) {
            struct stat st;
            if (stat(path.c_str(), &st) != 0) {
                ADD_FAILURE() << "no " << path;
                continue;
            }
            EXPECT_EQ(st.st_uid, 0u) << path;
            EXPECT_EQ(st.st_mode & 07, 0u) << path;
        }
        // What each account can open.
        const auto opens = [](uid_t uid, const std::string &path) {
            bool opened = false;
            asUser(uid, [&] { opened = std::ifstream(path).is_open(); });
            return opened;
        };
        EXPECT_FALSE(opens(kNobody, guis));
        EXPECT_FALSE(opens(kNobodysFirstId, guis));
        EXPECT_FALSE(opens(kGuiUser, nobodys));
        EXPECT_FALSE(opens(kGuiUser, others));
        EXPECT_FALSE(opens(kOther, others));
        EXPECT_FALSE(opens(kGuiUser, older));
        EXPECT_TRUE(opens(kNobody, nobodys));
        // The user's own records, as its events view reads them.
        std::vector<vl::Reader::Record> seen;
        asUser(kGuiUser, [&] {
            std::ifstream in(guis);
            vl::Reader::Filters filters;
            filters.user = "worker";
            filters.start = std::numeric_limits<time_t>::min();
            seen = vl::Reader(in, filters).getLogs();
        });
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].text, "(uid 1000) private to 1000");
    });
}

// The subordinate ids file, line by line: what is not an account's range
// is skipped.
TEST(SubordinateIds, EachRangeOfAnAccountAndNothingElse)
{
    const auto owner = [](const std::string &name) -> std::optional<uid_t> {
        if (name == "alice" || name == "1001")
            return 1001;
        if (name == "bob")
            return 1002;
        return std::nullopt;
    };
    const std::string text = "bob:200000:65536\n"
                             "alice:100000:65536\n"
                             "1001:300000:10\n"
                             "ghost:400000:65536\n"       // no such account
                             "alice:500000\n"             // no count
                             "alice:x:5\n"                // not a number
                             ":600000:5\n"                // no name
                             "alice:700000:0\n"           // no id
                             "alice:4294967290:65536\n"   // past the last uid
                             "alice:-5:10\n"              // a sign
                             "alice:800000:99999999999\n" // too long
                             "\n"
                             "bob:900000:1"; // no newline at the end
    const std::vector<vl::SubordinateRange> ranges = vl::parseSubordinateIds(text, owner);
    ASSERT_EQ(ranges.size(), 4u);
    const std::vector<std::tuple<uid_t, uint32_t, uid_t>> expected = {
        {100000, 65536, 1001}, {200000, 65536, 1002}, {300000, 10, 1001}, {900000, 1, 1002}};
    for (size_t i = 0; i < ranges.size(); ++i)
        EXPECT_EQ(std::make_tuple(ranges[i].first, ranges[i].count, ranges[i].owner), expected[i]) << i;
    EXPECT_EQ(vl::parseSubordinateIds(text, owner, 2).size(), 2u);
}

TEST_F(LogServer, StopsAtItsWaitWithoutWaitingItOut)
{
    run([] {
        auto capture = std::make_shared<vrt::test::CaptureTarget>();
        auto t0 = Clock::now();
        {
            vl::Server server(vl::targets::kDaemonSocket, capture);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(3));
        // The name is free again.
        vl::Server again(vl::targets::kDaemonSocket, capture);
        EXPECT_THROW(vl::Server(vl::targets::kDaemonSocket, capture), std::runtime_error);
        // Waiting for a name that another account holds, it stops as well.
        std::unique_ptr<UnixSocket> squatter;
        asNobody([&] { squatter = std::make_unique<UnixSocket>("/tmp/vrt_test_taken_log.soc"); });
        ASSERT_TRUE(squatter);
        { vl::Server waiting("/tmp/vrt_test_taken_log.soc", capture); }
    });
}

} // namespace

} // namespace log_server_test
