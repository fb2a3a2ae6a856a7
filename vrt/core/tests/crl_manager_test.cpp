// The CRL manager: edits of the distribution-point list, the points of the
// stored certificates, downloads from python's http.server on 127.0.0.1,
// pruning and imports; each test on fresh /etc/vrt and /root folders. Then
// root reading other accounts' certificates (real accounts of the test's
// own, homes on a fresh /home): with their rights, nothing through a link
// or of another owner, one account's update deleting no CRL and the update
// of every account deleting what nothing names, only when it read all.
#include "cert_fixtures.h"
#include "cert_processor_fixture.h"
#include "log_capture.h"

#include "certs/crl_manager.h"
#include "log/server.h"
#include "pki_maker.h"
#include "proxies.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>

namespace crl_manager_test {

namespace {

using namespace cpfx;

const char kCdps[] = "/etc/vrt/cdps.conf";

std::string readText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeText(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

struct ListCase {
    const char *what;
    const char *before; // null: no file
    std::function<bool(const CrlManager &)> edit;
    bool result;
    const char *after; // null: no file
};

TEST(CrlManagerList, EditsRewriteTheWholeFile)
{
    using Urls = std::set<std::string>;
    using Positions = std::set<int>;
    using ByText = std::map<std::string, std::string>;
    using ByPosition = std::map<int, std::string>;
    const std::vector<ListCase> cases = {
        {"append drops repeats within the call", nullptr,
         [](const CrlManager &m) { return m.appendUserCdps({"x", "x"}); }, true, "x\n"},
        {"append keeps listed entries once", "a\nb\n",
         [](const CrlManager &m) { return m.appendUserCdps({"b", "c", "a"}); }, true, "a\nb\nc\n"},
        {"save writes each entry on a line", "old\n",
         [](const CrlManager &m) { return m.saveUserCdps({"p", "q"}); }, true, "p\nq\n"},
        {"load drops empty lines and neighbouring repeats on the next write", "a\na\nb\na\n\n",
         [](const CrlManager &m) { return m.appendUserCdps({}); }, true, "a\nb\na\n"},
        {"remove by text and by position", "a\nb\nc\n",
         [](const CrlManager &m) { return m.removeUserCdps(Urls{"b"}, Positions{1}); }, true, "c\n"},
        {"remove of an unlisted text leaves the file", "a\nb\n",
         [](const CrlManager &m) { return m.removeUserCdps(Urls{"x"}, Positions{}); }, false, "a\nb\n"},
        {"remove from a missing file", nullptr,
         [](const CrlManager &m) { return m.removeUserCdps(Urls{"x"}, Positions{}); }, false, nullptr},
        {"remove position 0", "a\n", [](const CrlManager &m) { return m.removeUserCdps(Urls{}, Positions{0}); },
         false, "a\n"},
        {"remove past the end", "a\nb\n",
         [](const CrlManager &m) { return m.removeUserCdps(Urls{"a"}, Positions{3}); }, false, "a\nb\n"},
        {"modify by text changes every equal entry, pairs in key order", "a\nb\na\n",
         [](const CrlManager &m) { return m.modifyUserCdps(ByText{{"a", "b"}, {"b", "c"}}); }, true, "c\nc\nc\n"},
        {"modify by text with no match still writes", nullptr,
         [](const CrlManager &m) { return m.modifyUserCdps(ByText{{"a", "b"}}); }, true, ""},
        {"modify by position", "a\nb\n", [](const CrlManager &m) { return m.modifyUserCdps(ByPosition{{2, "y"}}); },
         true, "a\ny\n"},
        {"modify past the end leaves the file", "a\nb\n",
         [](const CrlManager &m) { return m.modifyUserCdps(ByPosition{{1, "y"}, {3, "z"}}); }, false, "a\nb\n"},
    };
    isolated([&] {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            std::remove(kCdps);
            if (c.before)
                writeText(kCdps, c.before);
            CrlManager m("root");
            EXPECT_EQ(c.result, c.edit(m));
            struct stat st;
            const bool exists = ::stat(kCdps, &st) == 0;
            EXPECT_EQ(c.after != nullptr, exists);
            if (c.after && exists) {
                EXPECT_EQ(c.after, readText(kCdps));
            }
        }
    });
}

TEST(CrlManagerList, LoadReadsLinesAsTheyAre)
{
    isolated([] {
        CrlManager m("root");
        EXPECT_TRUE(m.loadUserCdps().empty());
        writeText(kCdps, "a\na\nb\na\n\n");
        EXPECT_EQ((std::list<std::string>{"a", "b", "a"}), m.loadUserCdps());
        // Only "\n" ends a line; a last line without it still counts.
        writeText(kCdps, "a\r\nb");
        EXPECT_EQ((std::list<std::string>{"a\r", "b"}), m.loadUserCdps());
    });
}

TEST(CrlManagerList, FailedWriteKeepsTheOldFile)
{
    isolated([] {
        writeText(kCdps, "a\n");
        ASSERT_EQ(0, mount("none", "/etc/vrt", nullptr, MS_REMOUNT | MS_RDONLY, nullptr));
        CrlManager m("root");
        EXPECT_FALSE(m.appendUserCdps({"b"}));
        EXPECT_EQ("a\n", readText(kCdps));
    });
}

TEST(CrlManagerList, CertificatePointsComeFromTheStorages)
{
    ASSERT_FALSE(certfx::dir().empty());
    isolated([] {
        ASSERT_GE(addRaw(CertStorage::CT_USER, certfx::bytes("user.der")), 0);
        CrlManager m("root");
        const std::list<std::string> fromCerts = m.loadCertCdps({"root"});
        EXPECT_EQ(1, std::count(fromCerts.begin(), fromCerts.end(), "http://cdp.test/a.crl"));
        writeText(kCdps, "http://list.test/x.crl\nhttp://cdp.test/a.crl\n");
        const std::set<std::string> all = m.loadAllCdps({"root"});
        EXPECT_EQ(1u, all.count("http://list.test/x.crl"));
        EXPECT_EQ(1u, all.count("http://cdp.test/a.crl"));
        EXPECT_EQ(std::set<std::string>(fromCerts.begin(), fromCerts.end()).size() + 1, all.size());
        // A user the system does not know has no storages of its own.
        EXPECT_TRUE(m.loadCertCdps({"no-such-user-x"}).empty());
    });
}

// Real accounts of the test's own: alice and bob, each with a home on a
// fresh /home that others may enter (0755), so that only the service's own
// checks keep one account from reading the other's certificates; root's home
// is root's alone, as on a real system.
constexpr uid_t kAlice = 1000;
constexpr uid_t kBob = 1001;
const char kAliceHome[] = "/home/alice";
const char kBobHome[] = "/home/bob";

// With `ownNetwork` false the body reaches the test's servers on
// 127.0.0.1.
void withAccounts(const std::function<void()> &body, bool ownNetwork = true)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root and mount namespaces";
    ASSERT_EQ(0, vrt::test::runIsolated(
                     {"/etc/vrt", "/root", "/home"},
                     [&] {
                         vrt::test::overlayFile("/etc/nsswitch.conf", "passwd: files\ngroup: files\n");
                         vrt::test::overlayFile("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"
                                                               "alice:x:1000:1000::/home/alice:/bin/sh\n"
                                                               "bob:x:1001:1001::/home/bob:/bin/sh\n");
                         vrt::test::overlayFile("/etc/group", "root:x:0:\nalice:x:1000:\nbob:x:1001:\n");
                         ASSERT_EQ(0, chmod("/root", 0700));
                         for (const auto &[home, uid] : {std::pair{kAliceHome, kAlice}, std::pair{kBobHome, kBob}}) {
                             ASSERT_EQ(0, mkdir(home, 0755));
                             ASSERT_EQ(0, chown(home, uid, uid));
                         }
                         makeStorageFolders();
                         body();
                     },
                     0755, ownNetwork));
}

// A point no server answers (the test's network has no interface up): a
// download from it fails at once, so the failures of an update are the
// points it read.
std::string point(const std::string &name) { return "http://127.0.0.1:1/" + name + ".crl"; }

const std::vector<char> &certNaming(const std::string &name)
{
    static std::map<std::string, std::vector<char>> made;
    auto it = made.find(name);
    if (it == made.end())
        it = made.emplace(name, vrt::test::certificateNaming({point(name)})).first;
    return it->second;
}

void putCert(const std::string &home, const std::string &folder, int slot, const std::vector<char> &der, uid_t owner)
{
    ASSERT_TRUE(vrt::test::putCertificate(home, folder, slot, der, owner)) << home << "/" << folder;
}

std::set<std::string> setOf(const std::list<std::string> &list) { return {list.begin(), list.end()}; }

// The service's log (a capture) with the intake of the lines about other
// accounts, as a service sets them up; in force while this lives.
struct ServiceLog {
    ServiceLog()
        : capture(std::make_shared<vrt::test::CaptureTarget>()), intake(std::make_shared<vrt::log::Intake>(capture))
    {
        vrt::log::drop_targets();
        vrt::log::add_target(capture);
        vrt::log::About::setIntake(intake);
    }
    ~ServiceLog()
    {
        vrt::log::About::dropIntake(intake.get());
        vrt::log::drop_targets();
    }
    // The lines of the account `uid`, without their mark; or the service's
    // own lines, with none.
    std::vector<std::string> linesOf(std::optional<uid_t> uid) const
    {
        const std::string mark = uid ? "(uid " + std::to_string(*uid) + ") " : std::string();
        std::vector<std::string> out;
        for (const auto &r : capture->records()) {
            const bool marked = r.text.rfind("(uid ", 0) == 0;
            if (uid ? r.text.rfind(mark, 0) == 0 : !marked)
                out.push_back(r.text.substr(mark.size()));
        }
        return out;
    }
    size_t mentions(const std::string &text) const
    {
        size_t n = 0;
        for (const auto &r : capture->records())
            n += r.text.find(text) != std::string::npos;
        return n;
    }

    std::shared_ptr<vrt::test::CaptureTarget> capture;
    std::shared_ptr<vrt::log::Intake> intake;
};

struct Layout {
    const char *what;
    std::function<void()> lay; // alice's folders, on an empty home
    std::set<std::string> read;
    const char *refusal; // in the warning with alice's records; null: none
};

// Root reads alice's certificates with her rights and takes nothing of root's
// or bob's that her folders lead to; what it could not read it says, with
// her records, and her update neither downloads nor names it.
TEST(CrlManagerAccounts, AnAccountsCertificatesAreReadWithItsRightsAndNothingElse)
{
    for (const char *name : {"alice", "bob", "root", "root-only"})
        ASSERT_FALSE(certNaming(name).empty()) << name;
    const std::string bobCert = std::string(kBobHome) + "/.vrt/cert/user/0000/cert";
    const std::string rootCert = "/root/.vrt/cert/user/0000/cert";
    const std::string rootOnly = "/home/root-only/0000/cert";
    const std::string aliceUser = std::string(kAliceHome) + "/.vrt/cert/user";
    const auto aliceFolders = [&] {
        std::filesystem::create_directories(std::string(kAliceHome) + "/.vrt/cert");
        for (const char *p : {"/.vrt", "/.vrt/cert"})
            ASSERT_EQ(0, chown((std::string(kAliceHome) + p).c_str(), kAlice, kAlice));
    };
    const std::vector<Layout> layouts = {
        {"her user storage", [&] { putCert(kAliceHome, ".vrt/cert/user", 0, certNaming("alice"), kAlice); },
         {point("alice")}, nullptr},
        {"her access-server storage",
         [&] { putCert(kAliceHome, ".vrt/cert/as", 3, certNaming("alice"), kAlice); }, {point("alice")}, nullptr},
        {"~/.vrt a link to root's", [&] { ASSERT_EQ(0, symlink("/root/.vrt", "/home/alice/.vrt")); }, {},
         "it is a link"},
        {"~/.vrt a link to bob's", [&] { ASSERT_EQ(0, symlink("/home/bob/.vrt", "/home/alice/.vrt")); }, {},
         "it is a link"},
        {"~/.vrt/cert/user a link to bob's",
         [&] {
             aliceFolders();
             ASSERT_EQ(0, symlink("/home/bob/.vrt/cert/user", aliceUser.c_str()));
         },
         {}, "it is a link"},
        {"a folder of bob's as her storage",
         [&] {
             putCert(kAliceHome, ".vrt/cert/user", 0, certNaming("bob"), kBob);
             for (const char *p : {"/.vrt", "/.vrt/cert"})
                 ASSERT_EQ(0, chown((std::string(kAliceHome) + p).c_str(), kAlice, kAlice));
         },
         {}, "another account owns it"},
        {"bob's certificate file beside hers",
         [&] {
             putCert(kAliceHome, ".vrt/cert/user", 0, certNaming("alice"), kAlice);
             putCert(kAliceHome, ".vrt/cert/user", 1, certNaming("bob"), kAlice);
             ASSERT_EQ(0, chown((aliceUser + "/0001/cert").c_str(), kBob, kBob));
         },
         {point("alice")}, "another account owns its certificate"},
        {"a hard link to bob's certificate",
         [&] {
             putCert(kAliceHome, ".vrt/cert/user", 0, certNaming("alice"), kAlice);
             ASSERT_EQ(0, unlink((aliceUser + "/0000/cert").c_str()));
             ASSERT_EQ(0, link(bobCert.c_str(), (aliceUser + "/0000/cert").c_str()));
         },
         {}, "another account owns its certificate"},
        // A root-only file of the same file system: through the link,
        // alice could read it.
        {"a hard link to a certificate of root's",
         [&] {
             putCert(kAliceHome, ".vrt/cert/user", 0, certNaming("alice"), kAlice);
             ASSERT_EQ(0, unlink((aliceUser + "/0000/cert").c_str()));
             ASSERT_EQ(0, link(rootOnly.c_str(), (aliceUser + "/0000/cert").c_str()));
         },
         {}, "its certificate has other links"},
        {"a link at her certificate",
         [&] {
             putCert(kAliceHome, ".vrt/cert/user", 0, certNaming("alice"), kAlice);
             ASSERT_EQ(0, unlink((aliceUser + "/0000/cert").c_str()));
             ASSERT_EQ(0, symlink(bobCert.c_str(), (aliceUser + "/0000/cert").c_str()));
         },
         {}, "its certificate is a link"},
        // Root's folder in her tree passes the owner's rule: only her
        // rights keep root from reading what she may not.
        {"a slot only root may enter",
         [&] {
             putCert(kAliceHome, ".vrt/cert/user", 0, certNaming("root-only"), kAlice);
             ASSERT_EQ(0, chown((aliceUser + "/0000").c_str(), 0, 0));
             ASSERT_EQ(0, chmod((aliceUser + "/0000").c_str(), 0700));
         },
         {}, "Permission denied"},
    };
    withAccounts([&] {
        putCert("/root", ".vrt/cert/user", 0, certNaming("root"), 0);
        putCert(kBobHome, ".vrt/cert/user", 0, certNaming("bob"), kBob);
        putCert("/home", "root-only", 0, certNaming("root-only"), 0);
        ASSERT_EQ(0, chmod("/home/root-only", 0700));
        for (const Layout &c : layouts) {
            SCOPED_TRACE(c.what);
            std::filesystem::remove_all(std::string(kAliceHome) + "/.vrt");
            c.lay();
            const ServiceLog log;
            CrlManager m("root");
            EXPECT_EQ(c.read, setOf(m.loadCertCdps({"alice"})));
            EXPECT_EQ(c.read, setOf(m.updateCrls({"alice"})));
            // Each refusal is said, with her records, for what it is.
            const std::vector<std::string> hers = log.linesOf(kAlice);
            size_t warnings = 0;
            for (const std::string &line : hers) {
                if (line.rfind("The certificates of \"alice\" in \"", 0) != 0)
                    continue;
                ++warnings;
                EXPECT_NE(nullptr, c.refusal) << line;
                if (c.refusal) {
                    EXPECT_NE(std::string::npos, line.find(std::string(" are not read for the CRLs: ") + c.refusal))
                        << line;
                }
            }
            EXPECT_EQ(c.refusal != nullptr, warnings > 0) << ::testing::PrintToString(hers);
            for (const char *other : {"bob", "root", "root-only"})
                EXPECT_EQ(0u, log.mentions(point(other))) << other;
            // Her own certificates' lines are hers: none in the service's.
            EXPECT_TRUE(log.linesOf(std::nullopt).empty()) << ::testing::PrintToString(log.linesOf(std::nullopt));
        }
        // Nothing of hers, root's or bob's was made or given away.
        struct stat st;
        ASSERT_EQ(0, stat(bobCert.c_str(), &st));
        EXPECT_EQ(kBob, st.st_uid);
        ASSERT_EQ(0, stat(rootCert.c_str(), &st));
        EXPECT_EQ(0u, st.st_uid);
    });
}

// The downloaded CRLs in the store: the points they came from, "imported"
// for one without.
std::multiset<std::string> storedPoints()
{
    std::multiset<std::string> out;
    PContext ctx(rootContext());
    std::unique_ptr<CertStorage> store(CertStorage::Open(ctx, CertStorage::CT_CRL));
    std::list<int> indexes;
    if (!store || store->List(indexes) < 0)
        return out;
    for (int index : indexes) {
        CertMetadata meta{std::vector<CertMetadata::Record>{}};
        std::string from = "imported";
        if (store->GetMeta(meta, index) == 0)
            for (const auto &r : meta.records)
                if (r.type == 1) {
                    from = std::string(r.value.begin(), r.value.end());
                    break;
                }
        out.insert(from);
    }
    return out;
}

// A CRL slot downloaded from `from` (its bytes do not matter here).
void seedCrl(const std::string &from)
{
    PContext ctx(rootContext());
    std::unique_ptr<CertStorage> store(CertStorage::Open(ctx, CertStorage::CT_CRL));
    ASSERT_TRUE(store);
    const std::string text = "a CRL of " + from;
    const int index = store->Add(sec(std::vector<char>(text.begin(), text.end())), &ctx);
    ASSERT_GE(index, 0);
    if (from == "imported")
        return;
    const auto value = [](const std::string &t) { return sec(std::vector<char>(t.begin(), t.end())); };
    CertMetadata meta{std::vector<CertMetadata::Record>{{3, value("cdp")}, {1, value(from)}}};
    ASSERT_EQ(0, store->SetMeta(meta, index, &ctx));
}

struct UpdateRun {
    const char *what;
    std::function<void()> twist; // on the whole layout, before the run
    const char *asker;           // one account's update; null: every account's
    bool deletes;                // the CRL of the point nothing names
    // What of the accounts the caller could not look at.
    std::list<std::string> unknown = {};
};

// Every source of points names one CRL, and one CRL is named by nothing: one
// account's update (root's too) deletes no CRL; the update of every account
// deletes that one, and only when it read every account's certificates and
// the system's.
TEST(CrlManagerAccounts, OnlyTheUpdateOfEveryAccountDeletesAndOnlyWhenItReadAll)
{
    const std::vector<std::string> named = {"list", "ca", "tlsca", "root", "alice", "bob-as", "bob-res"};
    for (const std::string &n : named)
        ASSERT_FALSE(certNaming(n).empty()) << n;
    const std::vector<UpdateRun> runs = {
        {"alice's update", [] {}, "alice", false},
        {"bob's update", [] {}, "bob", false},
        {"root's update", [] {}, "root", false},
        {"every account's, all read", [] {}, nullptr, true},
        {"every account's, bob's storage a link",
         [] {
             std::filesystem::rename("/home/bob/.vrt/cert/as", "/home/bob/user");
             ASSERT_EQ(0, symlink("/home/bob/user", "/home/bob/.vrt/cert/as"));
         },
         nullptr, false},
        {"every account's, a folder of alice's she may not read",
         [] { ASSERT_EQ(0, chmod("/home/alice/.vrt/cert/user", 0)); }, nullptr, false},
        {"every account's, a CA slot a link",
         [] {
             std::filesystem::create_directories("/etc/vrt/cert/ca/0001");
             ASSERT_EQ(0, symlink("/etc/vrt/cert/ca/0000/cert", "/etc/vrt/cert/ca/0001/cert"));
         },
         nullptr, false},
        {"every account's, the list a link",
         [] {
             std::filesystem::rename(kCdps, "/etc/vrt/list");
             ASSERT_EQ(0, symlink("/etc/vrt/list", kCdps));
         },
         nullptr, false},
        {"every account's, an account's home not examined", [] {}, nullptr, false,
         {"the home of \"carol\" (Too many levels of symbolic links)"}},
    };
    withAccounts([&] {
        for (const UpdateRun &r : runs) {
            SCOPED_TRACE(r.what);
            std::filesystem::remove_all("/etc/vrt/cert/crl");
            std::filesystem::create_directories("/etc/vrt/cert/crl");
            for (const char *folder : {"/etc/vrt/cert/ca", "/etc/vrt/cert/tlsca", "/root/.vrt", "/home/alice/.vrt",
                                       "/home/bob/.vrt", "/home/bob/user", "/etc/vrt/list"})
                std::filesystem::remove_all(folder);
            std::remove(kCdps);
            writeText(kCdps, point("list") + "\n");
            putCert("/etc/vrt", "cert/ca", 0, certNaming("ca"), 0);
            putCert("/etc/vrt", "cert/tlsca", 0, certNaming("tlsca"), 0);
            putCert("/root", ".vrt/cert/user", 0, certNaming("root"), 0);
            putCert(kAliceHome, ".vrt/cert/user", 0, certNaming("alice"), kAlice);
            putCert(kBobHome, ".vrt/cert/as", 0, certNaming("bob-as"), kBob);
            putCert(kBobHome, ".vrt/cert/res", 0, certNaming("bob-res"), kBob);
            std::multiset<std::string> before = {"imported", point("nothing")};
            for (const std::string &n : named)
                before.insert(point(n));
            for (const std::string &from : before)
                seedCrl(from);
            ASSERT_EQ(before, storedPoints());
            r.twist();

            const ServiceLog log;
            CrlManager m("root");
            if (r.asker)
                m.updateCrls({r.asker});
            else
                m.updateAllCrls({"root", "alice", "bob"}, r.unknown);
            std::multiset<std::string> after = before;
            if (r.deletes)
                after.erase(point("nothing"));
            EXPECT_EQ(after, storedPoints());
            const std::string kept = "No CRL is deleted this time, for not all was read of ";
            EXPECT_EQ(!r.asker && !r.deletes ? 1u : 0u, log.mentions(kept))
                << ::testing::PrintToString(log.linesOf(std::nullopt));
            for (const std::string &what : r.unknown)
                EXPECT_EQ(1u, log.mentions(kept + what)) << ::testing::PrintToString(log.linesOf(std::nullopt));
        }
    });
}

// Whose records the lines about a point go with: in one account's update,
// all of them are that account's (it may ask again at once); in the update
// of every account, a point of the system's or root's is the service's, one
// that only an account's certificates name is that account's.
TEST(CrlManagerAccounts, LinesAboutThePointsGoWithTheAccountsRecords)
{
    for (const char *n : {"list", "alice", "bob", "root"})
        ASSERT_FALSE(certNaming(n).empty()) << n;
    const std::string failed = "Failed to download the CRL <";
    withAccounts([&] {
        writeText(kCdps, point("list") + "\n");
        putCert("/root", ".vrt/cert/user", 0, certNaming("root"), 0);
        putCert(kAliceHome, ".vrt/cert/user", 0, certNaming("alice"), kAlice);
        putCert(kBobHome, ".vrt/cert/user", 0, certNaming("bob"), kBob);
        putCert(kBobHome, ".vrt/cert/user", 1, certNaming("alice"), kBob);
        const auto with = [&](const ServiceLog &log, std::optional<uid_t> whose) {
            std::set<std::string> points;
            for (const std::string &line : log.linesOf(whose))
                if (line.rfind(failed, 0) == 0)
                    points.insert(line.substr(failed.size(), line.find('>') - failed.size()));
            return points;
        };
        {
            const ServiceLog log;
            CrlManager m("root");
            EXPECT_EQ(2u, m.updateCrls({"alice"}).size());
            EXPECT_EQ((std::set<std::string>{point("list"), point("alice")}), with(log, kAlice));
            EXPECT_TRUE(with(log, std::nullopt).empty());
        }
        {
            const ServiceLog log;
            CrlManager m("root");
            EXPECT_EQ(4u, m.updateAllCrls({"root", "alice", "bob"}).size());
            EXPECT_EQ((std::set<std::string>{point("list"), point("root")}), with(log, std::nullopt));
            EXPECT_EQ((std::set<std::string>{point("alice")}), with(log, kAlice));
            EXPECT_EQ((std::set<std::string>{point("bob")}), with(log, kBob));
        }
    });
}

// python3 -m http.server over a folder of CRLs and other files.
using CrlServer = vrt::test::FileServer;

std::vector<std::pair<int, std::string>> metaOf(int index)
{
    CertProcessor p = processor(CertStorage::CT_CRL);
    CertMetadata meta{std::vector<CertMetadata::Record>{}};
    std::vector<std::pair<int, std::string>> out;
    if (p.getMetadataForCert(index, meta) == 0)
        for (const auto &r : meta.records)
            out.emplace_back(r.type, std::string(r.value.begin(), r.value.end()));
    return out;
}

// The CRL slot whose bytes equal `bytes`, -1 if none.
std::vector<std::pair<int, SecContainer>> storedCrls()
{
    PContext ctx(rootContext());
    return CertProcessor::CRLList(ctx, false);
}

int slotHolding(const std::vector<char> &bytes)
{
    for (const auto &entry : storedCrls())
        if (chars(entry.second) == bytes)
            return entry.first;
    return -1;
}

// The index of the first line holding `text`; the number of lines if none.
size_t lineOf(const std::vector<std::string> &lines, const std::string &text)
{
    size_t i = 0;
    while (i < lines.size() && lines[i].find(text) == std::string::npos)
        ++i;
    return i;
}

// Alice's certificate names three points that refuse at once and two that
// drip their answer for ever; bob's names one that serves his CRL, the
// list one that serves the system's. The system's point comes first; then
// the accounts take turns, so bob's download waits for one of alice's
// points, not for all of them; her time ends the dripping download it
// reaches, and the points it did not reach come first in her next update,
// one account's update too. A stop ends the update in the download it
// waits on.
TEST(CrlManagerAccounts, AnAccountsTimeBoundsItsDownloadsAndWhatItLeftComesNext)
{
    CPFX_NEED_CHAINS();
    CrlServer server;
    ASSERT_TRUE(server.ready()) << server.process->output();
    server.put("root.crl", chainFile("rootCrl.der"));
    server.put("inter.crl", chainFile("interCrl.der"));
    vrt::test::StallingServer drip(std::chrono::milliseconds(20),
                                   "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n");
    ASSERT_NE(drip.port(), 0);
    // Sorted as the update takes them: port 1 before any port the system
    // picks.
    const std::vector<std::string> refused = {"http://127.0.0.1:1/a.crl", "http://127.0.0.1:1/b.crl",
                                              "http://127.0.0.1:1/c.crl"};
    const std::vector<std::string> dripping = {drip.url("d1.crl"), drip.url("d2.crl")};
    std::vector<std::string> hers = refused;
    hers.insert(hers.end(), dripping.begin(), dripping.end());
    const std::vector<char> aliceCert = vrt::test::certificateNaming(hers);
    const std::vector<char> bobCert = vrt::test::certificateNaming({server.url("inter.crl")});
    ASSERT_FALSE(aliceCert.empty() || bobCert.empty());
    const std::string failed = "Failed to download the CRL <";
    const std::string left = "The CRLs of ";
    withAccounts(
        [&] {
            ASSERT_GE(importCa(chainFile("root.der")), 0);
            ASSERT_GE(importCa(chainFile("inter.der")), 0);
            writeText(kCdps, server.url("root.crl") + "\n");
            putCert(kAliceHome, ".vrt/cert/user", 0, aliceCert, kAlice);
            putCert(kBobHome, ".vrt/cert/user", 0, bobCert, kBob);
            CrlManager::Limits limits;
            limits.accountTime = std::chrono::milliseconds(500);
            {
                SCOPED_TRACE("the first update of every account");
                const ServiceLog log;
                CrlManager m("root");
                m.setLimits(limits);
                const std::set<std::string> all(hers.begin(), hers.end());
                EXPECT_EQ(all, setOf(m.updateAllCrls({"root", "alice", "bob"})));
                EXPECT_EQ(1, drip.connections());
                EXPECT_GE(slotHolding(chainFile("rootCrl.der")), 0);
                EXPECT_GE(slotHolding(chainFile("interCrl.der")), 0);
                // The system's download before any account's line; bob's
                // after her first point, before her second.
                const std::vector<std::string> lines = [&] {
                    std::vector<std::string> out;
                    for (const auto &r : log.capture->records())
                        out.push_back(r.text);
                    return out;
                }();
                const size_t system = lineOf(lines, "Download the CRL <" + server.url("root.crl"));
                const size_t bobs = lineOf(lines, "Download the CRL <" + server.url("inter.crl"));
                EXPECT_LT(system, lineOf(lines, failed + refused[0]));
                EXPECT_LT(lineOf(lines, failed + refused[0]), bobs);
                EXPECT_LT(bobs, lineOf(lines, failed + refused[1]));
                EXPECT_LT(bobs, lines.size());
                // Her time ended the dripping download; one line with her
                // records says what waits.
                const std::vector<std::string> alices = log.linesOf(kAlice);
                EXPECT_LT(lineOf(alices, failed + dripping[0] + ">: Response not received in time"), alices.size());
                EXPECT_EQ(alices.size(), lineOf(alices, failed + dripping[1]));
                EXPECT_EQ(1u, log.mentions(left));
                EXPECT_LT(lineOf(alices, left + "1 distribution points of \"alice\" are left to the next update"),
                          alices.size())
                    << ::testing::PrintToString(alices);
            }
            {
                SCOPED_TRACE("the next update of every account");
                const ServiceLog log;
                CrlManager m("root");
                m.setLimits(limits);
                m.updateAllCrls({"root", "alice", "bob"});
                EXPECT_EQ(2, drip.connections());
                const std::vector<std::string> alices = log.linesOf(kAlice);
                EXPECT_EQ(0u, lineOf(alices, failed + dripping[1] + ">: Response not received in time"))
                    << ::testing::PrintToString(alices);
                EXPECT_LT(lineOf(alices, left + "4 distribution points of \"alice\""), alices.size());
                EXPECT_LT(lineOf(log.linesOf(kBob), "Download the CRL <" + server.url("inter.crl")),
                          log.linesOf(kBob).size());
            }
            {
                SCOPED_TRACE("her own update");
                const ServiceLog log;
                CrlManager m("root");
                m.setLimits(limits);
                m.updateCrls({"alice"});
                EXPECT_EQ(3, drip.connections());
                const std::vector<std::string> alices = log.linesOf(kAlice);
                EXPECT_LT(lineOf(alices, failed + refused[0]), lineOf(alices, failed + dripping[0]));
                EXPECT_LT(lineOf(alices, left + "1 distribution points of \"alice\""), alices.size());
                EXPECT_TRUE(log.linesOf(kBob).empty());
            }
            {
                SCOPED_TRACE("stopped");
                const ServiceLog log;
                CrlManager m("root");
                limits.accountTime = std::chrono::minutes(10);
                limits.stop = [&] { return drip.connections() > 3; };
                m.setLimits(limits);
                EXPECT_EQ(5u, m.updateCrls({"alice"}).size());
                EXPECT_EQ(4, drip.connections());
                const std::vector<std::string> alices = log.linesOf(kAlice);
                EXPECT_LT(lineOf(alices, failed + dripping[1] + ">: The exchange was stopped"), alices.size())
                    << ::testing::PrintToString(alices);
                EXPECT_EQ(0u, log.mentions(left));
                EXPECT_EQ(1u, log.mentions("The CRL update stopped: 4 distribution points were not tried"));
            }
        },
        false);
}

// Alice's certificate names a point of hers and then one of bob's; bob's
// names one of his own and then that one. Her point takes most of her
// time, so her turn reaches his point with little of it left, and his
// server answers late: her time cuts it short, and his turn tries it again
// in his own time, where it is stored. A point that failed of itself (its
// own time ended, or it refused) is tried once, whoever else names it.
TEST(CrlManagerAccounts, APointOneAccountsTimeCutShortIsTriedInTheNextAccountsTurn)
{
    CPFX_NEED_CHAINS();
    CrlServer server;
    ASSERT_TRUE(server.ready()) << server.process->output();
    server.put("root.crl", chainFile("rootCrl.der"));
    vrt::test::StallingServer drip(std::chrono::milliseconds(20),
                                   "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n");
    ASSERT_NE(drip.port(), 0);
    const std::vector<char> interCrl = chainFile("interCrl.der");
    const std::string late = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(interCrl.size()) +
                             "\r\nConnection: close\r\n\r\n" + std::string(interCrl.begin(), interCrl.end());
    // On 127.0.0.2: after every point of 127.0.0.1 in the order the turns
    // take them.
    vrt::test::StallingServer slow(std::chrono::milliseconds(1500), late, "127.0.0.2");
    ASSERT_NE(slow.port(), 0);
    const std::string dripping = drip.url("hers.crl");
    const std::string refused = "http://127.0.0.1:1/hers.crl";
    const std::string his = server.url("root.crl");
    const std::string lateOne = slow.url("his.crl");
    const struct {
        const char *what;
        std::vector<std::string> hers, bobs;
        std::set<std::string> failed;
        int dripped, answered; // connections to the servers
    } cases[] = {
        {"his point after her dripping one", {dripping, lateOne}, {his, lateOne}, {dripping}, 1, 2},
        {"a dripping point both name", {dripping}, {his, dripping}, {dripping}, 1, 0},
        {"a refusing point both name", {refused}, {his, refused}, {refused}, 0, 0},
    };
    const std::string failed = "Failed to download the CRL <";
    withAccounts(
        [&] {
            ASSERT_GE(importCa(chainFile("root.der")), 0);
            ASSERT_GE(importCa(chainFile("inter.der")), 0);
            CrlManager::Limits limits;
            limits.pointTime = std::chrono::milliseconds(3000);
            limits.accountTime = std::chrono::milliseconds(4000);
            for (const auto &c : cases) {
                SCOPED_TRACE(c.what);
                for (const char *home : {kAliceHome, kBobHome})
                    std::filesystem::remove_all(std::string(home) + "/.vrt");
                std::filesystem::remove_all("/etc/vrt/cert/crl");
                std::filesystem::create_directories("/etc/vrt/cert/crl");
                putCert(kAliceHome, ".vrt/cert/user", 0, vrt::test::certificateNaming(c.hers), kAlice);
                putCert(kBobHome, ".vrt/cert/user", 0, vrt::test::certificateNaming(c.bobs), kBob);
                const int dripped = drip.connections();
                const int answered = slow.connections();
                const ServiceLog log;
                CrlManager m("root");
                m.setLimits(limits);
                EXPECT_EQ(c.failed, setOf(m.updateAllCrls({"root", "alice", "bob"})));
                EXPECT_EQ(c.dripped, drip.connections() - dripped);
                EXPECT_EQ(c.answered, slow.connections() - answered)
                    << ::testing::PrintToString(log.linesOf(kAlice)) << ::testing::PrintToString(log.linesOf(kBob))
                    << ::testing::PrintToString(log.linesOf(std::nullopt));
                // Every point of his stored.
                EXPECT_GE(slotHolding(chainFile("rootCrl.der")), 0);
                EXPECT_EQ(c.answered > 0, slotHolding(interCrl) >= 0);
                for (const std::string &point : c.failed)
                    EXPECT_EQ(1u, log.mentions(failed + point)) << ::testing::PrintToString(log.linesOf(kAlice));
                // Her time cut his point short once.
                EXPECT_EQ(c.answered == 2 ? 1u : 0u,
                          log.mentions(failed + lateOne + ">: Response not received in time"));
                EXPECT_EQ(0u, log.mentions("are left to the next update"));
            }
        },
        false);
}

TEST(CrlManagerUpdate, DownloadsStoreOnlySignedNewerCrls)
{
    CPFX_NEED_CHAINS();
    CrlServer server;
    ASSERT_TRUE(server.ready()) << server.process->output();
    server.put("inter.crl", chainFile("interCrl.der"));
    server.put("inter-copy.crl", chainFile("interCrl.pem"));
    server.put("inter-old.crl", chainFile("interCrlLapsed.der"));
    server.put("forged.crl", chainFile("interCrlForeignKey.der"));
    server.put("root.crl", chainFile("rootCrl.der"));
    server.put("junk.crl", {'n', 'o', 't', ' ', 'a', ' ', 'c', 'r', 'l'});
    const vrt::test::RefusingPort refusing;
    const std::string closed = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/x.crl";
    const std::vector<std::string> urls = {server.url("inter-copy.crl"), server.url("inter-old.crl"),
                                           server.url("inter.crl"),      server.url("forged.crl"),
                                           server.url("root.crl"),       server.url("junk.crl"),
                                           server.url("missing.crl"),    closed,
                                           "not a url"};
    isolated([&] {
        ASSERT_GE(importCa(chainFile("root.der")), 0);
        ASSERT_GE(importCa(chainFile("inter.der")), 0);
        std::string list;
        for (const auto &u : urls)
            list += u + "\n";
        writeText(kCdps, list);

        CrlManager m("root");
        auto capture = std::make_shared<vrt::test::CaptureTarget>();
        vrt::log::drop_targets();
        vrt::log::add_target(capture);
        const std::list<std::string> failures = m.updateCrls({"root"});
        vrt::log::drop_targets();
        EXPECT_EQ((std::set<std::string>{server.url("inter-old.crl"), server.url("forged.crl"),
                                         server.url("junk.crl"), server.url("missing.crl"), closed, "not a url"}),
                  std::set<std::string>(failures.begin(), failures.end()));
        EXPECT_EQ(6u, failures.size());
        std::string log;
        for (const auto &r : capture->records())
            log += r.text + "\n";
        for (const char *expected : {"File not found", "invalid url format", "the downloaded file is not a CRL",
                                     "the CRL is not signed by a stored CA certificate",
                                     "the CRL is older than the stored CRL of its issuer"})
            EXPECT_NE(log.find(std::string(">: ") + expected), std::string::npos) << expected << "\n" << log;

        // Two points of one issuer share its slot; the slot holds the last
        // download, which is as new as the first.
        const int inter = slotHolding(chainFile("interCrl.der"));
        const int root = slotHolding(chainFile("rootCrl.der"));
        ASSERT_GE(inter, 0);
        ASSERT_GE(root, 0);
        EXPECT_EQ(2u, storedCrls().size());
        using Meta = std::vector<std::pair<int, std::string>>;
        EXPECT_EQ((Meta{{3, "cdp"}, {1, server.url("inter-copy.crl")}, {1, server.url("inter.crl")}}),
                  metaOf(inter));
        EXPECT_EQ((Meta{{3, "cdp"}, {1, server.url("root.crl")}}), metaOf(root));

        // The points disappear: in the update of every account their CRLs
        // go before any download, an imported CRL (no point) stays.
        ASSERT_GE(importCa(chainFile("root512.der")), 0);
        ASSERT_TRUE(m.importUserCrl(chains() + "/root512Crl.pem", "root"));
        writeText(kCdps, server.url("root.crl") + "\n" + server.url("missing.crl") + "\n");
        EXPECT_EQ((std::list<std::string>{server.url("missing.crl")}), m.updateAllCrls({"root"}));
        EXPECT_LT(slotHolding(chainFile("interCrl.der")), 0);
        EXPECT_GE(slotHolding(chainFile("rootCrl.der")), 0);
        EXPECT_GE(slotHolding(chainFile("root512Crl.pem")), 0);
    });
}

TEST(CrlManagerUpdate, FailuresAreLoggedWithTheirPoint)
{
    CPFX_NEED_CHAINS();
    CrlServer server;
    ASSERT_TRUE(server.ready()) << server.process->output();
    isolated([&] {
        writeText(kCdps, server.url("missing.crl") + "\n");
        namespace vl = vrt::log;
        vl::drop_targets();
        auto capture = std::make_shared<vrt::test::CaptureTarget>();
        vl::add_target(capture);
        CrlManager m("root");
        EXPECT_EQ((std::list<std::string>{server.url("missing.crl")}), m.updateCrls({"root"}));
        vl::drop_targets();
        bool logged = false;
        for (const auto &r : capture->records())
            logged |= r.text == "Failed to download the CRL <" + server.url("missing.crl") + ">: File not found";
        EXPECT_TRUE(logged);
    });
}

TEST(CrlManagerStore, SystemCrlFilesStayRootsForAnyUser)
{
    CPFX_NEED_CHAINS();
    isolated([] {
        ASSERT_GE(importCa(chainFile("inter.der")), 0);
        CrlManager m("nobody");
        const std::vector<char> crl = chainFile("interCrl.der");
        m.storeCrl("http://cdp.test/i.crl", std::string(crl.begin(), crl.end()));
        const int slot = slotHolding(crl);
        ASSERT_GE(slot, 0);
        char path[64];
        std::snprintf(path, sizeof path, "/etc/vrt/cert/crl/%04x/", slot);
        for (const char *file : {"cert", "meta"}) {
            struct stat st;
            ASSERT_EQ(0, ::stat((std::string(path) + file).c_str(), &st)) << file;
            EXPECT_EQ(0u, st.st_uid) << file;
            EXPECT_EQ(0u, st.st_mode & 022) << file;
        }
    });
}

// An import passes the checks of a download: only a CRL that a stored CA
// signed and that is not older than the one stored for its issuer.
TEST(CrlManagerImport, ImportsReplaceByIssuerAndRefuseWhatADownloadWould)
{
    CPFX_NEED_CHAINS();
    vrt::test::TempDir tmp;
    writeText(tmp.file("junk.crl"), "-----BEGIN X509 CRL-----\nAAAA\n-----END X509 CRL-----\n");
    ASSERT_EQ(0, mkfifo(tmp.file("fifo.crl").c_str(), 0600));
    isolated([&] {
        ASSERT_GE(importCa(chainFile("inter.der")), 0);
        namespace vl = vrt::log;
        vl::drop_targets();
        auto capture = std::make_shared<vrt::test::CaptureTarget>();
        vl::add_target(capture);
        CrlManager m("root");
        const std::string lapsed = chains() + "/interCrlLapsed.pem";
        EXPECT_TRUE(m.importUserCrl(lapsed, "alice"));
        const int first = slotHolding(chainFile("interCrlLapsed.pem"));
        ASSERT_GE(first, 0);
        EXPECT_TRUE(metaOf(first).empty());
        EXPECT_TRUE(m.importUserCrl(chains() + "/interCrl.pem", "alice"));
        EXPECT_EQ(first, slotHolding(chainFile("interCrl.pem")));

        const struct {
            std::string path, reason;
        } refused[] = {
            {chains() + "/interCrlForeignKey.pem", "the CRL is not signed by a stored CA certificate"},
            {chains() + "/root512Crl.pem", "the CRL is not signed by a stored CA certificate"},
            {lapsed, "the CRL is older than the stored CRL of its issuer"},
            {tmp.file("junk.crl"), "File content is not valid"},
            {tmp.file("absent.crl"), "Cannot open file"},
            {tmp.file("fifo.crl"), "Cannot open file"},
        };
        for (const auto &r : refused)
            EXPECT_FALSE(m.importUserCrl(r.path, "alice")) << r.path;
        EXPECT_EQ(1u, storedCrls().size());
        EXPECT_EQ(first, slotHolding(chainFile("interCrl.pem"))) << "the newer CRL stays";
        vl::drop_targets();
        std::vector<std::string> lines;
        for (const auto &r : capture->records())
            lines.push_back(r.text);
        auto has = [&](const std::string &line) { return std::count(lines.begin(), lines.end(), line) == 1; };
        EXPECT_TRUE(has("User \"alice\" imported CRL (issuer: \"Chain Inter\") from file \"" + lapsed + "\""));
        for (const auto &r : refused)
            EXPECT_TRUE(has("Cannot import CRL from file \"" + r.path + "\": " + r.reason)) << r.path;
    });
}

} // namespace

} // namespace crl_manager_test
