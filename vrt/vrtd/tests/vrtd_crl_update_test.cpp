// The real VPN service's CRL updates beside other local accounts, as root in
// the daemons' sandbox (root's home on a tmpfs of the test's own): a third
// account's own update leaves root's and the GUI user's CRLs in place, reads
// nothing that links in its folder lead to, and its many failing points cost
// root's log one line; the update of every account at each start deletes
// the CRL nothing names any more, and none while an account's certificates
// cannot all be read or an account's home cannot be examined. An account
// whose points stall holds neither the others' points, nor the integrity
// check, nor the service's stop; one whose point drips eats none of another
// account's time.
#include "cert_stores.h"
#include "config/cfg_command.h"
#include "datagram_peer.h"
#include "fake_clock.h"
#include "hui/codes.h"
#include "pki_chains.h"
#include "pki_maker.h"
#include "proxies.h"
#include "sandbox.h"
#include "test_util.h"
#include "vrtcore_settings.h"
#include "vrtd_sandbox.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace vrtd_crl_update_test {

namespace {

using vrt::test::occurrences;
using vrt::test::PeerFrame;
using vrt::test::readText;
using vrt::test::VrtdSandbox;
using vrt::test::waitUntil;

constexpr char kConfigSocket[] = "/tmp/vrtcfgs.soc";
constexpr char kCrlFolder[] = "/etc/vrt/cert/crl";
constexpr char kWorkerHome[] = "/home/worker";
constexpr uid_t kWorker = VrtdSandbox::kUid;
// The third account: not logged in, a home of its own.
constexpr uid_t kThird = 1001;
constexpr char kThirdName[] = "third";
constexpr char kThirdHome[] = "/home/third";

std::string chainDir()
{
    static const std::string dir = vrt::test::chainFixtures("chains");
    return dir;
}

std::vector<char> chainFile(const std::string &name) { return vrt::test::readBytes(chainDir() + "/" + name); }

size_t slotsIn(const std::string &folder)
{
    std::error_code ec;
    size_t n = 0;
    for (const auto &entry : std::filesystem::directory_iterator(folder, ec))
        n += entry.is_directory();
    return n;
}

size_t countFrames(const std::vector<PeerFrame> &frames, int32_t code)
{
    return static_cast<size_t>(
        std::count_if(frames.begin(), frames.end(), [code](const PeerFrame &f) { return f.code == code; }));
}

// The third account's own update: its command, then the outcome that its
// task sends to it alone once it ran (21 or 22). The command's own finish
// (7) comes from another thread, before or after it.
int32_t updateOfThird(vrt::test::UserPeer &third)
{
    const auto outcomes = [&] {
        std::vector<int32_t> codes;
        for (const PeerFrame &f : third.frames())
            if (f.code == REPLY_UPDATE_CRLS_SUCCESS || f.code == REPLY_UPDATE_CRLS_FAILURE)
                codes.push_back(f.code);
        return codes;
    };
    const size_t before = outcomes().size();
    EXPECT_TRUE(third.send(kConfigSocket, CFG_UPDATE_CRLS,
                           CfgCommand(CFG_UPDATE_CRLS, kThirdName, nullptr).toJson().dump()));
    if (!waitUntil([&] { return outcomes().size() > before; }, 120))
        return -1;
    return outcomes().back();
}

void makeHome(const char *home, uid_t uid)
{
    ASSERT_EQ(mkdir(home, 0755), 0) << home;
    ASSERT_EQ(chown(home, uid, uid), 0) << home;
}

// The accounts of these tests before the service starts: the third account
// (and `moreAccounts` lines) in the database, the GUI user's and the third
// account's homes, root's home the test's own (root's alone, as on a real
// system), both CAs, and the user certificates of root and the GUI user.
void stageAccounts(VrtdSandbox &vrtd, const std::string &moreAccounts, const std::vector<char> &rootCert,
                   const std::vector<char> &workerCert)
{
    vrtd.writeAccounts(std::string(kThirdName) + ":x:1001:1001::" + kThirdHome + ":/bin/sh\n" + moreAccounts);
    ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
    ASSERT_EQ(mount("tmpfs", "/root", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700"), 0);
    ASSERT_NO_FATAL_FAILURE(makeHome(kWorkerHome, kWorker));
    ASSERT_NO_FATAL_FAILURE(makeHome(kThirdHome, kThird));
    vrt::test::makeStorageFolders();
    ASSERT_GE(vrt::test::importCa(chainFile("root.der")), 0);
    ASSERT_GE(vrt::test::importCa(chainFile("inter.der")), 0);
    ASSERT_TRUE(vrt::test::putCertificate("/root", ".vrt/cert/user", 0, rootCert, 0));
    ASSERT_TRUE(vrt::test::putCertificate(kWorkerHome, ".vrt/cert/user", 0, workerCert, kWorker));
}

struct Link {
    const char *what;
    const char *at;     // below the third account's home
    const char *target; // another account's folder
};

class VrtdCrlUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!vrt::test::canIsolate())
            GTEST_SKIP() << "needs root for the sandbox";
        if (chainDir().empty())
            GTEST_SKIP() << "openssl without GOST";
    }
};

TEST_F(VrtdCrlUpdate, AnAccountsUpdateKeepsOthersCrlsAndOnlyTheUpdateOfEveryAccountDeletes)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  vrt::test::UserPeer third(kThird, kThird);
                  ASSERT_TRUE(third.running());
                  vrt::test::FileServer server;
                  ASSERT_TRUE(server.ready()) << server.process->output();
                  server.put("root.crl", chainFile("rootCrl.der"));
                  server.put("inter.crl", chainFile("interCrl.der"));
                  VrtdSandbox vrtd;
                  const vrt::test::RefusingPort refusing;
                  ASSERT_NE(refusing.port(), 0);
                  const std::vector<char> rootCert = vrt::test::certificateNaming({server.url("root.crl")});
                  const std::vector<char> workerCert = vrt::test::certificateNaming({server.url("inter.crl")});
                  std::vector<std::string> many;
                  for (int i = 0; i < 3000; ++i)
                      many.push_back("http://127.0.0.1:" + std::to_string(refusing.port()) + "/many-" +
                                     std::to_string(i) + ".crl");
                  const std::vector<char> manyCert = vrt::test::certificateNaming(many);
                  ASSERT_FALSE(rootCert.empty() || workerCert.empty() || manyCert.empty());

                  // A fourth account, whose home is missing until the
                  // last part. Root's certificate names the root CA's
                  // point, the GUI user's the intermediate's: two CRLs, of
                  // no concern to the third account.
                  ASSERT_NO_FATAL_FAILURE(
                      stageAccounts(vrtd, "fourth:x:1002:1002::/home/fourth:/bin/sh\n", rootCert, workerCert));

                  // The update of every account at the start stores both.
                  ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();
                  ASSERT_TRUE(waitUntil([] { return slotsIn(kCrlFolder) == 2; }, 120)) << vrtd.log();
                  EXPECT_TRUE(vrtd.waitForLog("Download the CRL <" + server.url("root.crl") + ">")) << vrtd.log();
                  EXPECT_TRUE(vrtd.waitForUserLog(kWorker, "Download the CRL <" + server.url("inter.crl") + ">"))
                      << vrtd.userLog(kWorker);

                  // The third account's own updates: without certificates,
                  // and with links to root's and the GUI user's folders.
                  // Each keeps both CRLs and reads nothing of theirs.
                  const Link links[] = {
                      {"no link", nullptr, nullptr},
                      {"~/.vrt a link to root's", ".vrt", "/root/.vrt"},
                      {"~/.vrt a link to the GUI user's", ".vrt", "/home/worker/.vrt"},
                      {"~/.vrt/cert/user a link to the GUI user's", ".vrt/cert/user", "/home/worker/.vrt/cert/user"},
                  };
                  for (const Link &l : links) {
                      SCOPED_TRACE(l.what);
                      std::filesystem::remove_all(std::string(kThirdHome) + "/.vrt");
                      if (l.at) {
                          const std::string at = std::string(kThirdHome) + "/" + l.at;
                          std::filesystem::create_directories(std::filesystem::path(at).parent_path());
                          for (std::filesystem::path p = std::filesystem::path(at).parent_path();
                               p.string().size() > std::string(kThirdHome).size(); p = p.parent_path())
                              ASSERT_EQ(lchown(p.c_str(), kThird, kThird), 0);
                          ASSERT_EQ(symlink(l.target, at.c_str()), 0);
                          ASSERT_EQ(lchown(at.c_str(), kThird, kThird), 0);
                      }
                      EXPECT_EQ(updateOfThird(third), REPLY_UPDATE_CRLS_SUCCESS) << vrtd.userLog(kThird);
                      EXPECT_EQ(slotsIn(kCrlFolder), 2u) << vrtd.log();
                      for (const char *other : {"root.crl", "inter.crl"})
                          EXPECT_EQ(vrtd.userLog(kThird).find(server.url(other)), std::string::npos)
                              << other << "\n" << vrtd.userLog(kThird);
                      if (l.at) {
                          EXPECT_NE(vrtd.userLog(kThird).find("are not read for the CRLs: it is a link"),
                                    std::string::npos)
                              << vrtd.userLog(kThird);
                      }
                  }

                  // Thousands of points that refuse every download: a line
                  // each, with the third account's records and within its
                  // budget; root's log gets the one line of what its budget
                  // dropped, and none about the points.
                  std::filesystem::remove_all(std::string(kThirdHome) + "/.vrt");
                  ASSERT_TRUE(vrt::test::putCertificate(kThirdHome, ".vrt/cert/user", 0, manyCert, kThird));
                  const size_t rootBefore = vrtd.log().size();
                  EXPECT_EQ(updateOfThird(third), REPLY_UPDATE_CRLS_FAILURE) << vrtd.log();
                  EXPECT_EQ(countFrames(third.frames(), REPLY_UPDATE_CRLS_FAILURE), 1u);
                  EXPECT_TRUE(vrtd.waitForLog("Log server: ")) << vrtd.log().substr(rootBefore);
                  const std::string rootAfter = vrtd.log().substr(rootBefore);
                  EXPECT_LE(occurrences(rootAfter, "\n"), 3u) << rootAfter;
                  EXPECT_NE(rootAfter.find("account third (uid 1001)"), std::string::npos) << rootAfter;
                  EXPECT_EQ(rootAfter.find("many-"), std::string::npos) << rootAfter;
                  const std::string own = vrtd.userLog(kThird);
                  EXPECT_GE(occurrences(own, "(uid 1001) Failed to download the CRL <http://127.0.0.1:"), 1000u);
                  EXPECT_LE(own.size(), vrt::settings::kLogUserFileMaxBytes);
                  // Its requests' own lines are its too.
                  for (const char *line : {"User third started to download CRLs", "CRLs for user third"})
                      EXPECT_EQ(vrtd.log().find(line), std::string::npos) << line;
                  EXPECT_NE(own.find("(uid 1001) User third started to download CRLs from CDPs"), std::string::npos);
                  std::filesystem::remove_all(std::string(kThirdHome) + "/.vrt");

                  // The GUI user's certificate goes. While the third
                  // account's storage cannot be read, or the fourth
                  // account's home cannot be examined (it might hold
                  // certificates), the next start's update deletes nothing;
                  // once all is read, the GUI user's CRL goes, root's stays.
                  std::filesystem::remove_all(std::string(kWorkerHome) + "/.vrt/cert/user/0000");
                  ASSERT_EQ(mkdir((std::string(kThirdHome) + "/.vrt").c_str(), 0), 0);
                  ASSERT_EQ(chown((std::string(kThirdHome) + "/.vrt").c_str(), kThird, kThird), 0);
                  const std::string keptFor = "No CRL is deleted this time, for not all was read of ";
                  const std::string thirdsStorage = keptFor + "the certificates of \"third\"";
                  const std::string fourthsHome =
                      keptFor + "the home of \"fourth\" (Too many levels of symbolic links)";
                  const struct {
                      const char *what;
                      std::function<void()> lay;
                      bool deletes;
                  } starts[] = {
                      {"the third account's storage unreadable", [] {}, false},
                      {"the fourth account's home a link loop",
                       [] {
                           ASSERT_EQ(chmod((std::string(kThirdHome) + "/.vrt").c_str(), 0755), 0);
                           ASSERT_EQ(symlink("/home/fourth", "/home/fourth"), 0);
                       },
                       false},
                      {"all read", [] { ASSERT_EQ(unlink("/home/fourth"), 0); }, true},
                  };
                  for (const auto &next : starts) {
                      SCOPED_TRACE(next.what);
                      ASSERT_NO_FATAL_FAILURE(next.lay());
                      const bool readable = next.deletes;
                      EXPECT_EQ(vrtd.stopVrtd(), 0) << vrtd.log();
                      const std::string rootsDownload = "Download the CRL <" + server.url("root.crl") + ">";
                      const size_t downloads = occurrences(vrtd.log(), rootsDownload);
                      ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();
                      ASSERT_TRUE(waitUntil([&] { return occurrences(vrtd.log(), rootsDownload) > downloads; }, 120))
                          << vrtd.log();
                      EXPECT_EQ(slotsIn(kCrlFolder), readable ? 1u : 2u) << vrtd.log();
                      EXPECT_EQ(occurrences(vrtd.log(), thirdsStorage), 1u) << vrtd.log();
                      EXPECT_EQ(occurrences(vrtd.log(), fourthsHome), &next == &starts[0] ? 0u : 1u) << vrtd.log();
                  }
                  EXPECT_EQ(vrtd.stopVrtd(), 0) << vrtd.log();
              }),
              0);
}

// The local time `hour`:`minute` of tomorrow, and its day of the week.
std::time_t tomorrowAt(int hour, int minute, int &weekDay)
{
    const std::time_t next = std::time(nullptr) + 86400;
    std::tm day{};
    localtime_r(&next, &day);
    day.tm_hour = hour;
    day.tm_min = minute;
    day.tm_sec = 0;
    day.tm_isdst = -1;
    weekDay = day.tm_wday;
    return std::mktime(&day);
}

// The GUI user's certificate names a hundred points of a server that takes
// every connection and never answers, each download a silence of the
// client's whole read time-out. The update of every account at the start
// serves root's point first and the third account's after at most one of
// the GUI user's; the integrity check runs at its time on the service's
// clock (moved from outside) while that update still waits on the
// server; and the service stops at once, the update ended in the download
// it waits on.
TEST_F(VrtdCrlUpdate, AStallingAccountHoldsNeitherTheOthersPointsNorTheIntegrityCheckNorTheStop)
{
    ASSERT_TRUE(vrt::test::FakeClock::available()) << "libfaketime: ./scripts/install-deps installs faketime";
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  vrt::test::FileServer server;
                  ASSERT_TRUE(server.ready()) << server.process->output();
                  server.put("root.crl", chainFile("rootCrl.der"));
                  server.put("inter.crl", chainFile("interCrl.der"));
                  vrt::test::StallingServer stall;
                  ASSERT_NE(stall.port(), 0);
                  std::vector<std::string> stalling;
                  for (int i = 0; i < 100; ++i)
                      stalling.push_back(stall.url("stall-" + std::to_string(i) + ".crl"));
                  const std::vector<char> rootCert = vrt::test::certificateNaming({server.url("root.crl")});
                  const std::vector<char> workerCert = vrt::test::certificateNaming(stalling);
                  const std::vector<char> thirdCert = vrt::test::certificateNaming({server.url("inter.crl")});
                  ASSERT_FALSE(rootCert.empty() || workerCert.empty() || thirdCert.empty());

                  VrtdSandbox vrtd;
                  ASSERT_NO_FATAL_FAILURE(stageAccounts(vrtd, "", rootCert, workerCert));
                  ASSERT_TRUE(vrt::test::putCertificate(kThirdHome, ".vrt/cert/user", 0, thirdCert, kThird));
                  // The service's clock starts at 16:50 tomorrow; its
                  // integrity check is due at 17:00.
                  int weekDay = 0;
                  const vrt::test::FakeClock clock("/run/vrtd-clock");
                  ASSERT_TRUE(clock.set(tomorrowAt(16, 50, weekDay)));
                  std::ofstream("/etc/vrt/settings-integrity-control.json")
                      << R"({"enabled": true, "schedule": {"hour": 17, "minute": 0, "week_days": [)" << weekDay
                      << "]}}\n";
                  ASSERT_TRUE(vrtd.startVrtd({}, clock.environment())) << vrtd.vrtdOutput() << vrtd.log();

                  // The third account's point waits for one of the GUI
                  // user's, not for all they name.
                  EXPECT_TRUE(vrtd.waitForUserLog(kThird, "Download the CRL <" + server.url("inter.crl") + ">", 120))
                      << vrtd.userLog(kThird) << vrtd.userLog(kWorker);
                  EXPECT_LE(stall.connections(), 2);
                  EXPECT_NE(vrtd.log().find("Download the CRL <" + server.url("root.crl") + ">"), std::string::npos)
                      << vrtd.log();

                  // The check of 17:00 runs while the update still waits
                  // on the server.
                  const std::string passed = "Integrity check successful";
                  const size_t checks = occurrences(vrtd.log(), passed);
                  int ignored = 0;
                  ASSERT_TRUE(clock.set(tomorrowAt(17, 0, ignored)));
                  EXPECT_TRUE(waitUntil([&] { return occurrences(vrtd.log(), passed) > checks; }, 120))
                      << vrtd.log();
                  EXPECT_EQ(vrtd.userLog(kWorker).find("are left to the next update"), std::string::npos)
                      << vrtd.userLog(kWorker);
                  EXPECT_LT(stall.connections(), 30);

                  // The stop ends the download it waits on.
                  EXPECT_EQ(vrtd.stopVrtd(), 0) << vrtd.log();
                  EXPECT_EQ(vrtd.log().find("The stop did not end within"), std::string::npos) << vrtd.log();
                  EXPECT_NE(vrtd.log().find("The CRL update stopped: "), std::string::npos) << vrtd.log();
              }),
              0);
}

// Over the real service's shares of time, 5 minutes an account, at its
// start: the GUI user's certificate names a point of her own that drips its
// body for most of her time, and then a point that the third account names
// too, after one of his own. Her turn reaches his point with seconds of her
// time left, and his server answers late: her time cuts it short, and his
// turn tries it again in his own time, where it is stored. (The service's
// own shares make this test take over 5 minutes: its tests run with a limit
// of their own.)
using VrtdCrlShare = VrtdCrlUpdate;

TEST_F(VrtdCrlShare, APointOneAccountsTimeCutShortIsStoredInTheNextAccountsTurn)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  vrt::test::FileServer server;
                  ASSERT_TRUE(server.ready()) << server.process->output();
                  server.put("root.crl", chainFile("rootCrl.der"));
                  // Her body, a byte every 5 s, ends 295 s after her
                  // request: a failure of its own (not a CRL), with about
                  // 5 s of her time left.
                  vrt::test::StallingServer drip(std::chrono::seconds(5),
                                                 "HTTP/1.1 200 OK\r\nContent-Length: 60\r\n\r\n");
                  ASSERT_NE(drip.port(), 0);
                  const std::vector<char> interCrl = chainFile("interCrl.der");
                  const std::string late = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(interCrl.size()) +
                                           "\r\nConnection: close\r\n\r\n" +
                                           std::string(interCrl.begin(), interCrl.end());
                  // His answer comes 7 s after the request: after the rest
                  // of her time, within a client's 9 s of silence. On
                  // 127.0.0.2: after the points of 127.0.0.1 in each
                  // account's order.
                  vrt::test::StallingServer slow(std::chrono::seconds(7), late, "127.0.0.2");
                  ASSERT_NE(slow.port(), 0);
                  const std::string dripping = drip.url("hers.crl");
                  const std::string his = server.url("root.crl");
                  const std::string lateOne = slow.url("his.crl");
                  // Root's point (the system's, before every account's
                  // turn) is none of theirs.
                  const std::vector<char> rootCert = vrt::test::certificateNaming({server.url("none.crl")});
                  const std::vector<char> workerCert = vrt::test::certificateNaming({dripping, lateOne});
                  const std::vector<char> thirdCert = vrt::test::certificateNaming({his, lateOne});
                  ASSERT_FALSE(rootCert.empty() || workerCert.empty() || thirdCert.empty());

                  VrtdSandbox vrtd;
                  ASSERT_NO_FATAL_FAILURE(stageAccounts(vrtd, "", rootCert, workerCert));
                  ASSERT_TRUE(vrt::test::putCertificate(kThirdHome, ".vrt/cert/user", 0, thirdCert, kThird));
                  ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();

                  // Both of his points stored.
                  EXPECT_TRUE(waitUntil([] { return slotsIn(kCrlFolder) == 2; }, 480))
                      << vrtd.log() << vrtd.userLog(kWorker) << vrtd.userLog(kThird);
                  EXPECT_EQ(drip.connections(), 1);
                  EXPECT_EQ(slow.connections(), 2);
                  const std::string failed = "Failed to download the CRL <";
                  const std::string hers = vrtd.userLog(kWorker);
                  EXPECT_EQ(occurrences(hers, failed + dripping + ">"), 1u) << hers;
                  EXPECT_EQ(occurrences(hers, failed + lateOne + ">: Response not received in time"), 1u) << hers;
                  const std::string bobs = vrtd.userLog(kThird);
                  EXPECT_EQ(bobs.find(failed), std::string::npos) << bobs;
                  for (const std::string &log : {vrtd.log(), hers, bobs})
                      EXPECT_EQ(log.find("are left to the next update"), std::string::npos) << log;
                  EXPECT_EQ(vrtd.stopVrtd(), 0) << vrtd.log();
              }),
              0);
}

} // namespace

} // namespace vrtd_crl_update_test
