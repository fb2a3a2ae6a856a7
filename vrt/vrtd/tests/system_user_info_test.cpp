// The logged-in user discovery against an account database and session
// records of the test's own: a passwd file mounted over /etc/passwd inside
// a mount namespace, and a utmp file written here.
#include "Daemon/system_user_info.h"

#include "datagram_peer.h"
#include "settings/personals.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace system_user_info_test {

namespace {

// Lies in /tmp because the tests pass that directory to runIsolated(); each SystemUserInfo is
// given this path in place of the system's own session file.
constexpr char kUtmp[] = "/tmp/utmp-fixture";
// An ordinary user's id for runAs(), apart from root and from the ids that passwd() hands out from
// 2000 on.
constexpr uid_t kOtherUid = 1000;

// Which process a session record names: the writing process itself, which is alive, one that has
// ended, or pid 1.
enum class Pid { Self, Dead, Init };

// The defaults describe a live user session, so a case spells out only what differs from that.
struct Session {
    std::string user;
    Pid pid = Pid::Self;
    short type = USER_PROCESS;
};

// A process id that no process has any more.
pid_t deadPid()
{
    // The child leaves through _exit(), which skips the exit handlers and buffered output it
    // inherited from the test process.
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    // Without this wait the ended child would remain a zombie that still holds its pid, and a
    // probe of the pid would find it.
    waitpid(child, nullptr, 0);
    return child;
}

// Returns void because ASSERT_NE needs that; a failure here ends only this function, and the
// caller goes on.
void writeUtmp(const std::vector<Session> &sessions)
{
    // Opening with "wb" empties the file, so no record of an earlier case survives. An empty list
    // leaves a file of zero records, which is not the same as no file.
    FILE *file = std::fopen(kUtmp, "wb");
    ASSERT_NE(file, nullptr);
    for (const Session &s : sessions) {
        utmp record{};
        record.ut_type = s.type;
        record.ut_pid = s.pid == Pid::Self ? getpid() : s.pid == Pid::Init ? 1 : deadPid();
        // A name of 32 bytes fills ut_user and gets no terminating zero, which is the case of the
        // full field in the table below. Shorter names are padded with zeros.
        std::strncpy(record.ut_user, s.user.c_str(), sizeof record.ut_user);
        std::strncpy(record.ut_line, "pts/0", sizeof record.ut_line);
        std::fwrite(&record, sizeof record, 1, file);
    }
    std::fclose(file);
    // The session file must be readable after runAs() has given up root, whatever the umask was.
    chmod(kUtmp, 0644);
}

// Root always comes first, so the database holds one account more than the names given. The ids
// count up from 2000: the second name gets uid 2001 and /home/u2001.
std::string passwd(const std::vector<std::string> &names)
{
    std::string text = "root:x:0:0:root:/root:/bin/sh\n";
    int uid = 2000;
    for (const std::string &name : names) {
        text += name + ":x:" + std::to_string(uid) + ":" + std::to_string(uid) + "::/home/u" + std::to_string(uid) +
                ":/bin/sh\n";
        ++uid;
    }
    return text;
}

// Limits the lookups to the local files, so that the accounts of the machine's other name services
// cannot mix in. Call it before building a SystemUserInfo, which reads the accounts at that point.
void useAccounts(const std::vector<std::string> &names)
{
    vrt::test::overlayFile("/etc/nsswitch.conf", "passwd: files\ngroup: files\nshadow: files\n");
    vrt::test::overlayFile("/etc/passwd", passwd(names));
}

class SystemUserInfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp() also keeps the test body from running, so the bodies need no check of
        // their own.
        if (!vrt::test::canIsolate())
            GTEST_SKIP() << "needs root and mount namespaces";
    }
};

TEST_F(SystemUserInfoTest, LoggedUsersFromSessionsAndAccounts)
{
    struct Case {
        const char *what;
        std::vector<std::string> accounts;
        std::vector<Session> sessions;
        // Names as SystemUserInfo reports them, which can differ from the session's spelling: a
        // session of "alice@corp" with the account "CORP\alice" is expected as "CORP\alice".
        std::set<std::string> logged;
    };
    const std::vector<Case> cases = {
        {"no user process", {"alice"}, {{"alice", Pid::Self, LOGIN_PROCESS}, {"alice", Pid::Self, DEAD_PROCESS}}, {}},
        {"two sessions of one user", {"alice"}, {{"alice"}, {"alice"}}, {"alice"}},
        {"a session whose process ended", {"alice", "bob"}, {{"alice", Pid::Dead}, {"bob"}}, {"bob"}},
        {"an account the database lacks", {"alice"}, {{"mallory"}, {"alice"}}, {"alice"}},
        {"two users", {"alice", "bob"}, {{"alice"}, {"bob"}}, {"alice", "bob"}},
        {"upper-case domain", {"CORP\\alice"}, {{"alice@corp"}}, {"CORP\\alice"}},
        {"lower-case domain", {"corp\\alice"}, {{"alice@CORP"}}, {"corp\\alice"}},
        {"both cases: upper wins", {"corp\\bob", "CORP\\alice"}, {{"alice@Corp"}}, {"CORP\\alice"}},
        {"mixed-case domains leave the case", {"Corp\\alice"}, {{"alice@Corp"}}, {"Corp\\alice"}},
        {"a domain without letters counts as upper", {"2024\\alice", "corp\\x"}, {{"alice@2024"}}, {"2024\\alice"}},
        {"the at-sign form listed as it is", {"alice@corp"}, {{"alice@corp"}}, {"corp\\alice"}},
        {"two at-signs keep two pieces", {"CORP\\alice"}, {{"alice@corp@extra"}}, {"CORP\\alice"}},
        {"a trailing at-sign is kept", {"alice@"}, {{"alice@"}}, {"alice@"}},
        {"a name of the field's full 32 bytes", {std::string(32, 'n')}, {{std::string(32, 'n')}}, {std::string(32, 'n')}},
    };
    ASSERT_EQ(vrt::test::runIsolated({"/tmp"},
                                     [&] {
                                         for (const Case &c : cases) {
                                             // Both files have to be in place before the
                                             // constructor runs, since it already reads them; the
                                             // refresh afterwards is a second reading that must
                                             // give the same set.
                                             useAccounts(c.accounts);
                                             writeUtmp(c.sessions);
                                             SystemUserInfo info(kUtmp);
                                             EXPECT_TRUE(info.RefreshLoggedInUsers()) << c.what;
                                             EXPECT_EQ(info.logged_users, c.logged) << c.what;
                                         }
                                     }),
              0);
}

TEST_F(SystemUserInfoTest, DomainCaseFlagsAndConversion)
{
    ASSERT_EQ(vrt::test::runIsolated({"/tmp"},
                                     [] {
                                         // Holds an upper-case and a lower-case domain, a name
                                         // without a domain, one with two backslashes and one that
                                         // ends in a backslash.
                                         useAccounts({"CORP\\alice", "corp\\bob", "plain", "x\\\\y", "NODOM\\"});
                                         writeUtmp({});
                                         SystemUserInfo info(kUtmp);
                                         EXPECT_TRUE(info.domainUpper());
                                         EXPECT_TRUE(info.domainLower());
                                         // Five names and root make 6: the oddly formed names are
                                         // listed as well.
                                         EXPECT_EQ(info.passwd_db_users.size(), 6u);
                                         // With both flags set the upper case wins, so "dom"
                                         // becomes "DOM".
                                         EXPECT_EQ(info.slashedDomainName("u@dom"), "DOM\\u");
                                         EXPECT_EQ(info.slashedDomainName("plain"), "plain");
                                         EXPECT_EQ(info.slashedDomainName("@dom"), "DOM\\");
                                         // Split at the at-signs this is "u", an empty piece and
                                         // "dom". Only the first two count, so the domain is empty
                                         // and the backslash comes first.
                                         EXPECT_EQ(info.slashedDomainName("u@@dom"), "\\u");
                                     }),
              0);
}

TEST_F(SystemUserInfoTest, AProcessOfAnotherUserCountsAlive)
{
    // As an ordinary user, the probe of init's pid fails with EPERM.
    ASSERT_EQ(vrt::test::runIsolated({"/tmp"},
                                     [] {
                                         useAccounts({"alice", "bob"});
                                         // Bob is the counterpart: his probe fails because the
                                         // process is gone, and that failure must not be taken for
                                         // the refusal met on init's pid.
                                         writeUtmp({{"alice", Pid::Init}, {"bob", Pid::Dead}});
                                         int status = vrt::test::runAs(kOtherUid, kOtherUid, [] {
                                             // Built inside the lambda so that the probes run
                                             // under the other user's id; the comparison goes back
                                             // as a status, 0 for a match.
                                             SystemUserInfo info(kUtmp);
                                             return info.logged_users == std::set<std::string>{"alice"} ? 0 : 1;
                                         });
                                         EXPECT_EQ(status, 0);
                                     }),
              0);
}

TEST_F(SystemUserInfoTest, NoSessionFileReadsAsNobody)
{
    ASSERT_EQ(vrt::test::runIsolated({"/tmp"},
                                     [] {
                                         useAccounts({"alice"});
                                         writeUtmp({{"alice"}});
                                         SystemUserInfo info(kUtmp);
                                         // Shows that alice was found first, so the empty set
                                         // after the unlink is a real change and not a fixture
                                         // that never worked.
                                         EXPECT_EQ(info.logged_users, std::set<std::string>{"alice"});
                                         unlink(kUtmp);
                                         // A missing session file counts as a successful reading
                                         // with nobody logged in, and the refresh must drop the
                                         // old names rather than keep them.
                                         EXPECT_TRUE(info.RefreshLoggedInUsers());
                                         EXPECT_TRUE(info.logged_users.empty());
                                         // The account list stays filled while the sessions become
                                         // empty.
                                         EXPECT_EQ(info.passwd_db_users.count("alice"), 1u);
                                     }),
              0);
}

// The service reads who is logged in from several threads at once (the
// connection control's supervision, the configuration socket's commands)
// while its CRL task lists the accounts. The system library's cursors over
// the account database and the session records are process-wide: walks
// that crossed would each see part of the file, and a logged-in user read
// as gone closes that user's connections.
TEST_F(SystemUserInfoTest, WalksFromSeveralThreadsEachSeeTheWholeDatabase)
{
    ASSERT_EQ(vrt::test::runIsolated({"/tmp"},
                                     [] {
                                         std::vector<std::string> names;
                                         for (int i = 0; i < 300; ++i)
                                             names.push_back("user" + std::to_string(i));
                                         useAccounts(names);
                                         // The session belongs to the last account, user299, so a
                                         // walk that loses its place or stops early is likely to
                                         // miss it.
                                         writeUtmp({{names.back()}});
                                         std::atomic<bool> done{false};
                                         std::atomic<int> wrong{0};
                                         std::vector<std::thread> threads;
                                         for (int t = 0; t < 2; ++t)
                                             threads.emplace_back([&] {
                                                 for (int i = 0; i < 300; ++i) {
                                                     SystemUserInfo info(kUtmp);
                                                     // Each walk must see all 300 names and root, 301
                                                     // accounts. Misses are added to an atomic counter
                                                     // and judged once, after the threads have ended.
                                                     if (info.logged_users != std::set<std::string>{names.back()} ||
                                                         info.passwd_db_users.size() != names.size() + 1)
                                                         ++wrong;
                                                 }
                                             });
                                         // Keeps a walk through the other class going for as long
                                         // as the two checking threads work.
                                         std::thread lister([&] {
                                             while (!done)
                                                 Personals::Users();
                                         });
                                         for (std::thread &thread : threads)
                                             thread.join();
                                         // Set only after the checking threads are joined, so they
                                         // have company to the end, and before the lister is
                                         // joined, which would otherwise never return.
                                         done = true;
                                         lister.join();
                                         EXPECT_EQ(wrong, 0);
                                     }),
              0);
}

} // namespace

} // namespace system_user_info_test
