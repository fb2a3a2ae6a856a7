// Which accounts have a login session, against an account database and
// login records of the test's own: a passwd file mounted over /etc/passwd
// and the machine's /run (utmp, logind's records) on a tmpfs, inside a
// mount namespace.
#include "Daemon/LoginSessions.h"

#include "login_records.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace login_sessions_test {

namespace {

using vrt::test::LogindSession;

// The tests write login records into a /run of their own, let a LoginSessions look at them with
// refresh(), and compare the uids that accounts() then gives. changes() gives a descriptor to poll
// where logind runs and a negative number elsewhere. The first test goes through fixed states with
// a new object for each. The second keeps one object while the machine changes under it, from
// login records alone to logind and then to a further login.
constexpr uid_t kAlice = 2000;
// Both uids must agree with the passwd text in useAccounts(), through which the names in the login
// records become uids.
constexpr uid_t kBob = 2001;

// The first two differ only in the flag that clearLogind() gets, and in both the utmp records
// decide. With Logind they no longer count.
enum class Machine { WithoutSystemd, LogindStopped, Logind };

struct Case {
    const char *what;
    Machine machine;
    std::vector<std::string> utmp;
    // Written only when `machine` is Logind; the other cases leave it empty.
    vrt::test::Logind logind;
    std::set<uid_t> expected;
};

// The nsswitch file limits lookups to the local files, so no other name service of the machine can
// add or hide an account.
void useAccounts()
{
    vrt::test::overlayFile("/etc/nsswitch.conf", "passwd: files\ngroup: files\nshadow: files\n");
    vrt::test::overlayFile("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"
                                          "alice:x:2000:2000::/home/alice:/bin/sh\n"
                                          "bob:x:2001:2001::/home/bob:/bin/sh\n");
}

// Writes the utmp records even when the list is empty, and clears logind's where it is not to run,
// so that nothing of the case before is left.
void putMachine(const Case &c)
{
    vrt::test::writeSessions(c.utmp);
    if (c.machine == Machine::Logind)
        vrt::test::writeLogind(c.logind);
    else
        vrt::test::clearLogind(c.machine == Machine::LogindStopped);
}

TEST(LoginSessions, AccountsWithASessionOfAnyKind)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root and mount namespaces";
    // The logind part lists the sessions, then the active session of each seat, then the lingering
    // accounts. A session is its id, uid, name and seat, then two flags: the ssh case sets the
    // first, the closing case the second. In the take-over case seat0 names session 2, Bob's, yet
    // Alice's session 1 still counts, so both uids are expected. In the utmp cases Alice's two
    // records give one uid, and "mallory", who has no uid, gives none.
    const std::vector<Case> cases = {
        {"no session", Machine::WithoutSystemd, {}, {}, {}},
        {"login records without systemd", Machine::WithoutSystemd, {"alice", "bob", "alice"}, {}, {kAlice, kBob}},
        {"a record of a name no account has", Machine::WithoutSystemd, {"mallory", "bob"}, {}, {kBob}},
        {"login records where logind does not run", Machine::LogindStopped, {"alice"}, {}, {kAlice}},
        {"logind: a desktop session and an ssh one",
         Machine::Logind,
         {},
         {{{"1", kAlice, "alice", "seat0"}, {"2", kBob, "bob", "", true}}, {{"seat0", "1"}}, {}},
         {kAlice, kBob}},
        {"logind: a desktop session another account's took over",
         Machine::Logind,
         {},
         {{{"1", kAlice, "alice", "seat0"}, {"2", kBob, "bob", "seat0"}}, {{"seat0", "2"}}, {}},
         {kAlice, kBob}},
        {"logind: a session that closes while its processes run",
         Machine::Logind,
         {},
         {{{"3", kAlice, "alice", "", false, true}}, {}, {}},
         {kAlice}},
        {"logind: an account that lingers without a session", Machine::Logind, {}, {{}, {}, {{kBob, "bob"}}}, {}},
        // logind's word alone decides where it runs.
        {"logind: login records left by another program", Machine::Logind, {"alice"}, {}, {}},
    };
    EXPECT_EQ(vrt::test::runIsolated({"/run"},
                                     [&] {
                                         useAccounts();
                                         for (const Case &c : cases) {
                                             SCOPED_TRACE(c.what);
                                             putMachine(c);
                                             // A new object for each case, so no answer can come
                                             // from an earlier look.
                                             vrtdaemon::LoginSessions sessions;
                                             // A failure here leaves the whole lambda, so the
                                             // cases after it do not run either.
                                             ASSERT_TRUE(sessions.refresh());
                                             EXPECT_EQ(sessions.accounts(), c.expected);
                                             // A stopped logind counts as none: there too the
                                             // descriptor must be negative.
                                             EXPECT_EQ(sessions.changes() >= 0, c.machine == Machine::Logind);
                                         }
                                     }),
              0);
}

// Where logind runs its changes wake the watcher; a look after them sees
// the new sessions. Without logind the records are looked at again.
TEST(LoginSessions, ChangesAreSeenAtTheNextLook)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root and mount namespaces";
    EXPECT_EQ(vrt::test::runIsolated({"/run"},
                                     [] {
                                         useAccounts();
                                         // One object for the whole test: each refresh() must
                                         // replace what the one before it found.
                                         vrtdaemon::LoginSessions sessions;
                                         vrt::test::writeSessions({"alice"});
                                         vrt::test::clearLogind(false);
                                         ASSERT_TRUE(sessions.refresh());
                                         EXPECT_EQ(sessions.accounts(), std::set<uid_t>{kAlice});
                                         vrt::test::writeSessions({});
                                         // The records are empty now, so Alice must go; a refresh
                                         // that only added accounts would fail here.
                                         ASSERT_TRUE(sessions.refresh());
                                         EXPECT_EQ(sessions.accounts(), std::set<uid_t>{});

                                         // logind comes.
                                         vrt::test::writeLogind({{{"1", kAlice, "alice", ""}}, {}, {}});
                                         // The utmp records are still empty, so Alice can come
                                         // only from logind's record. The same object has to
                                         // notice that logind is there now.
                                         ASSERT_TRUE(sessions.refresh());
                                         EXPECT_EQ(sessions.accounts(), std::set<uid_t>{kAlice});
                                         ASSERT_GE(sessions.changes(), 0);
                                         pollfd watch{sessions.changes(), POLLIN, 0};
                                         // A timeout of 0 asks without waiting. The records
                                         // written before the refresh must not count as a change.
                                         EXPECT_EQ(::poll(&watch, 1, 0), 0) << "nothing changed yet";
                                         // Bob logs in: logind renames his session's record into place.
                                         {
                                             // The stream is a temporary, closed at the end of the
                                             // statement, so the rename moves a complete file. The
                                             // leading dot sets the unfinished file apart from the
                                             // record named 2.
                                             std::ofstream("/run/systemd/sessions/.2") << "UID=2001\nUSER=bob\n";
                                             std::filesystem::rename("/run/systemd/sessions/.2",
                                                                     "/run/systemd/sessions/2");
                                             // The user's record names session 2, so that it
                                             // agrees with the session's record above.
                                             std::ofstream("/run/systemd/users/.2001")
                                                 << "NAME=bob\nSTATE=online\nSESSIONS=2\n";
                                             std::filesystem::rename("/run/systemd/users/.2001",
                                                                     "/run/systemd/users/2001");
                                         }
                                         // Waits up to five seconds; 1 means that the one
                                         // descriptor polled is ready.
                                         EXPECT_EQ(::poll(&watch, 1, 5000), 1);
                                         ASSERT_TRUE(sessions.refresh());
                                         EXPECT_EQ(sessions.accounts(), (std::set<uid_t>{kAlice, kBob}));
                                         // Polls the descriptor fetched before the change, so it
                                         // has to stay valid across refresh(). Were the events
                                         // left unread, a watcher would be woken again and again
                                         // with nothing new to see.
                                         EXPECT_EQ(::poll(&watch, 1, 0), 0) << "the look took the change in";
                                     }),
              0);
}

} // namespace

} // namespace login_sessions_test
