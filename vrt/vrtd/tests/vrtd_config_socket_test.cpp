// The real VPN service's configuration socket and scheduler, as a process in
// the daemons' sandbox: each configuration command from root and from
// another local user (a real second uid, not logged in), the files the
// service writes and the answers; then the scheduled integrity check and
// CRL update run inside the service as the test moves its system clock
// from outside (libfaketime).
#include "config/cfg_command.h"
#include "config/secret_text.h"
#include "datagram_peer.h"
#include "fake_clock.h"
#include "hui/codes.h"
#include "login_records.h"
#include "pki_chains.h"
#include "proxies.h"
#include "sandbox.h"
#include "test_util.h"
#include "vrtcore_settings.h"
#include "vrtd_sandbox.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vrtd_config_socket_test {

namespace {

using nlohmann::json;
using vrt::test::DatagramPeer;
using vrt::test::PeerFrame;
using vrt::test::finishCode;
using vrt::test::textOf;
using vrt::test::readText;
using vrt::test::VrtdSandbox;
using vrt::test::waitUntil;

constexpr char kConfigSocket[] = "/tmp/vrtcfgs.soc";
constexpr char kGeneral[] = "/etc/vrt/settings-general.json";
constexpr char kCdps[] = "/etc/vrt/cdps.conf";
constexpr char kCaFolder[] = "/etc/vrt/cert/ca";
constexpr char kCrlFolder[] = "/etc/vrt/cert/crl";
// The other user: the sandbox's account that is not logged in.
constexpr uid_t kOther = VrtdSandbox::kUid;
constexpr char kOtherName[] = "worker";

std::string chainDir()
{
    static const std::string dir = vrt::test::chainFixtures("chains");
    return dir;
}

std::vector<char> chainFile(const std::string &name)
{
    std::ifstream in(chainDir() + "/" + name, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

std::string base64(const std::vector<char> &bytes)
{
    return vrt::config::base64Encode(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

// The store's slots: one folder each.
size_t slotsIn(const std::string &folder)
{
    std::error_code ec;
    size_t n = 0;
    for (const auto &entry : std::filesystem::directory_iterator(folder, ec))
        n += entry.is_directory();
    return n;
}


// What one command caused, up to its FINISH.
struct Answer {
    std::vector<PeerFrame> frames;

    int32_t finish() const
    {
        int32_t code = 9999;
        if (!frames.empty() && frames.back().code == REPLY_FINISH_TYPE && frames.back().payload.size() == sizeof code)
            std::memcpy(&code, frames.back().payload.data(), sizeof code);
        return code;
    }
    std::string text(int32_t code) const
    {
        for (const PeerFrame &f : frames)
            if (f.code == code)
                return textOf(f);
        return {};
    }
};

// Sends one command through `peer` (a DatagramPeer of root's, or a
// UserPeer of the other user's) and waits for its FINISH.
template <typename Peer> Answer send(Peer &peer, int type, const std::string &user, const json &data)
{
    const size_t before = peer.frames().size();
    EXPECT_TRUE(peer.send(kConfigSocket, type, CfgCommand(type, user, data).toJson().dump()));
    Answer out;
    EXPECT_TRUE(waitUntil(
        [&] {
            const std::vector<PeerFrame> all = peer.frames();
            for (size_t i = before; i < all.size(); ++i)
                if (all[i].code == REPLY_FINISH_TYPE) {
                    out.frames.assign(all.begin() + static_cast<long>(before), all.begin() + static_cast<long>(i) + 1);
                    return true;
                }
            return false;
        },
        120))
        << "no FINISH for command " << type;
    return out;
}

// Tomorrow's date, when the test's certificates and CRLs are valid.
std::tm tomorrow()
{
    const std::time_t next = std::time(nullptr) + 86400;
    std::tm day{};
    localtime_r(&next, &day);
    return day;
}

// The local time `hour`:`minute` of `day`.
std::time_t at(std::tm day, int hour, int minute)
{
    day.tm_hour = hour;
    day.tm_min = minute;
    day.tm_sec = 0;
    day.tm_isdst = -1;
    return std::mktime(&day);
}

class VrtdConfigSocket : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!vrt::test::canIsolate())
            GTEST_SKIP() << "needs root for the sandbox";
        if (chainDir().empty())
            GTEST_SKIP() << "openssl without GOST";
    }
};

TEST_F(VrtdConfigSocket, CommandsFromRootAndAnotherUserThenScheduledTasksOnAMovedSystemClock)
{
    ASSERT_TRUE(vrt::test::FakeClock::available()) << "libfaketime: ./scripts/install-deps installs faketime";
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  vrt::test::UserPeer other(kOther, kOther);
                  ASSERT_TRUE(other.running());
                  vrt::test::FileServer server;
                  ASSERT_TRUE(server.ready()) << server.process->output();
                  server.put("root.crl", chainFile("rootCrl.der"));
                  VrtdSandbox vrtd;
                  ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
                  vrtd.writeAccounts();
                  // The system stores, as the installation makes them.
                  for (const char *folder : {kCaFolder, kCrlFolder})
                      std::filesystem::create_directories(folder);
                  // The service's system clock, moved from outside: it
                  // starts at 16:50 tomorrow.
                  const std::tm day = tomorrow();
                  const vrt::test::FakeClock clock("/run/vrtd-clock");
                  ASSERT_TRUE(clock.set(at(day, 16, 50)));
                  // A file of root's that an earlier build of the service
                  // took the scheduler's time from, left stale: the service
                  // reads the system clock only.
                  std::ofstream("/etc/vrt/scheduler-clock") << at(day, 16, 50) << "\n";
                  ASSERT_EQ(chmod("/etc/vrt/scheduler-clock", 0644), 0);
                  ASSERT_TRUE(vrtd.startVrtd({}, clock.environment())) << vrtd.vrtdOutput() << vrtd.log();

                  DatagramPeer root;
                  const std::string rootCert = base64(chainFile("root.der"));

                  // Commands that change the whole workstation: refused to
                  // the other user, with nothing written; taken from root.
                  struct Case {
                      const char *what;
                      int type;
                      json data;
                  } systemWide[] = {
                      {"root certificate", CFG_ADD_ROOT_CERT, rootCert},
                      {"CRL import", CFG_IMPORT_CRL, "/tmp/root.crl"},
                      {"distribution points", CFG_APPEND_CDPS, {server.url("root.crl")}},
                      {"general settings", CFG_SET_GENERAL_SETTINGS,
                       {{"crl_auto_update", true}, {"crl_update_period", 1}}},
                      {"integrity schedule", CFG_SET_INTEGRITY_SETTINGS,
                       {{"schedule", {{"hour", 17}, {"minute", 0}, {"week_days", {day.tm_wday}}}}}},
                  };
                  {
                      std::ofstream("/tmp/root.crl", std::ios::binary)
                          .write(chainFile("rootCrl.der").data(), static_cast<long>(chainFile("rootCrl.der").size()));
                  }
                  for (const Case &c : systemWide) {
                      const Answer refused = send(other, c.type, kOtherName, c.data);
                      EXPECT_EQ(refused.finish(), -13) << c.what;
                      EXPECT_EQ(refused.text(REPLY_ERROR_TYPE),
                                "Only root or the logged-in user may change system-wide settings")
                          << c.what;
                  }
                  EXPECT_EQ(slotsIn(kCaFolder), 0u);
                  EXPECT_EQ(slotsIn(kCrlFolder), 0u);
                  EXPECT_FALSE(std::filesystem::exists(kCdps));
                  EXPECT_FALSE(std::filesystem::exists(kGeneral));

                  for (const Case &c : systemWide)
                      EXPECT_GE(send(root, c.type, "root", c.data).finish(), 0) << c.what << "\n" << vrtd.log();
                  EXPECT_EQ(slotsIn(kCaFolder), 1u);
                  EXPECT_EQ(slotsIn(kCrlFolder), 1u);
                  EXPECT_NE(readText(kCdps).find(server.url("root.crl")), std::string::npos);
                  const json general = json::parse(readText(kGeneral), nullptr, false);
                  EXPECT_EQ(general.value("crl_update_period", 0), 1) << readText(kGeneral);
                  EXPECT_TRUE(general.value("crl_auto_update", false));
                  EXPECT_NE(vrtd.log().find("Root certificate added"), std::string::npos);

                  // The other user may remove the CDP list of no one; the
                  // user field names the sender's own account only.
                  Answer e = send(other, CFG_REMOVE_CDPS, kOtherName, {0});
                  EXPECT_EQ(e.finish(), -13);
                  e = send(other, CFG_UPDATE_CRLS, "root", nullptr);
                  EXPECT_EQ(e.finish(), -13);
                  EXPECT_EQ(e.text(REPLY_ERROR_TYPE), "User \"worker\" may not send commands for user \"root\"");
                  // The allow-listed query is open to every user; anything
                  // else runs nothing, for root neither.
                  EXPECT_EQ(send(other, CFG_RUN_COMMAND, kOtherName, vrt::settings::kPasswordPolicyQuery).finish(), 61);
                  EXPECT_EQ(send(root, CFG_RUN_COMMAND, "root", "touch /tmp/ran").finish(), 61);
                  EXPECT_FALSE(std::filesystem::exists("/tmp/ran"));

                  // The scheduled tasks. The CRL update ran at the timer's
                  // first look (16:50); the integrity check runs at 17:00.
                  EXPECT_TRUE(vrtd.waitForLog("Start updating CRLs for all users")) << vrtd.log();
                  const auto count = [&](const std::string &line) {
                      const std::string text = vrtd.log();
                      size_t n = 0;
                      for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
                          ++n;
                      return n;
                  };
                  const size_t checks = count("Start integrity check"), passed = count("Integrity check successful");
                  // The timer sees the new time at its next look, at most
                  // its sleep of 30 seconds later.
                  ASSERT_TRUE(clock.set(at(day, 17, 0)));
                  EXPECT_TRUE(waitUntil([&] { return count("Integrity check successful") > passed; }, 120))
                      << vrtd.log();
                  EXPECT_EQ(count("Start integrity check"), checks + 1);
                  // An hour after the first update: the next, now with the
                  // distribution point; its outcome goes to root's client.
                  const size_t updates = count("Start updating CRLs for all users");
                  const auto heard = [&](int32_t code) {
                      for (const PeerFrame &f : root.frames())
                          if (f.code == code)
                              return true;
                      return false;
                  };
                  ASSERT_TRUE(clock.set(at(day, 18, 1)));
                  EXPECT_TRUE(waitUntil([&] { return heard(REPLY_UPDATE_CRLS_SUCCESS); }, 120)) << vrtd.log();
                  EXPECT_EQ(count("Start updating CRLs for all users"), updates + 1);
                  EXPECT_EQ(count("Download the CRL <" + server.url("root.crl") + ">: 'Chain Root'"), 1u)
                      << vrtd.log();
                  EXPECT_EQ(slotsIn(kCrlFolder), 1u) << "the same CRL, kept in its slot";
                  EXPECT_EQ(vrtd.stopVrtd(), 0) << vrtd.log();
              }),
              0);
}

// Who may change the whole workstation, as logind places the accounts:
// the account whose session its seat shows; not the account of an ssh
// session, although logind calls that active, nor an account whose session
// on the seat another account's covers. Without logind, the session
// records: the one account logged in. The service reads the records at
// each command.
TEST_F(VrtdConfigSocket, SystemWideCommandsComeFromTheUserAtTheSeat)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  constexpr uid_t kAdmin = 1001;
                  constexpr char kAdminName[] = "admin";
                  vrt::test::UserPeer desk(kOther, kOther), admin(kAdmin, kAdmin);
                  ASSERT_TRUE(desk.running() && admin.running());
                  VrtdSandbox vrtd;
                  ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
                  vrtd.writeAccounts(std::string(kAdminName) + ":x:1001:1001::/home/admin:/bin/sh\n");
                  for (const char *folder : {kCaFolder, kCrlFolder})
                      std::filesystem::create_directories(folder);
                  constexpr char kCrl[] = "/tmp/root.crl";
                  {
                      const std::vector<char> crl = chainFile("rootCrl.der");
                      std::ofstream(kCrl, std::ios::binary).write(crl.data(), static_cast<long>(crl.size()));
                  }
                  ASSERT_EQ(chmod(kCrl, 0644), 0);
                  ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();
                  DatagramPeer root;
                  // The CRL's issuer, so that a served import succeeds.
                  ASSERT_EQ(send(root, CFG_ADD_ROOT_CERT, "root", base64(chainFile("root.der"))).finish(), 0)
                      << vrtd.log();

                  using Session = vrt::test::LogindSession;
                  using Logind = vrt::test::Logind;
                  const Session deskOnSeat{"2", kOther, kOtherName, "seat0"};
                  const Session adminOnSeat{"3", kAdmin, kAdminName, "seat0"};
                  const Session adminOverSsh{"5", kAdmin, kAdminName, "", true};
                  const Session deskRemoteOnSeat{"2", kOther, kOtherName, "seat0", true};
                  enum Machine { WithLogind, BootedWithoutLogind, WithoutSystemd };
                  struct Row {
                      const char *what;
                      Machine machine;
                      Logind logind;
                      std::vector<std::string> loggedIn; // utmp
                      bool deskServed;
                      bool adminServed;
                  } rows[] = {
                      {"the seat shows the desktop user's session, admin over ssh", WithLogind,
                       Logind{{deskOnSeat, adminOverSsh}, {{"seat0", "2"}}}, {kOtherName, kAdminName}, true, false},
                      {"admin's session on the seat covers the desktop user's", WithLogind,
                       Logind{{deskOnSeat, adminOnSeat}, {{"seat0", "3"}}}, {kOtherName, kAdminName}, false, true},
                      {"the seat shows its greeter, admin over ssh alone", WithLogind,
                       Logind{{adminOverSsh}, {{"seat0", ""}}}, {kAdminName}, false, false},
                      {"the session the seat shows is a remote one", WithLogind,
                       Logind{{deskRemoteOnSeat, adminOverSsh}, {{"seat0", "2"}}}, {kOtherName, kAdminName}, false,
                       false},
                      {"booted with systemd, logind not running: the one logged-in account", BootedWithoutLogind, {},
                       {kOtherName}, true, false},
                      {"without systemd: the one logged-in account", WithoutSystemd, {}, {kAdminName}, false, true},
                      {"without systemd: two accounts logged in", WithoutSystemd, {}, {kOtherName, kAdminName}, false,
                       false},
                  };
                  int period = 100;
                  int stored = 0;
                  for (const Row &row : rows) {
                      if (row.machine == WithLogind)
                          vrt::test::writeLogind(row.logind);
                      else
                          vrt::test::clearLogind(row.machine == BootedWithoutLogind);
                      vrt::test::writeSessions(row.loggedIn);
                      struct Sender {
                          vrt::test::UserPeer &peer;
                          const char *name;
                          bool served;
                      } senders[] = {{desk, kOtherName, row.deskServed}, {admin, kAdminName, row.adminServed}};
                      for (const Sender &sender : senders) {
                          const std::string who = std::string(row.what) + ", from " + sender.name;
                          ++period;
                          const Answer general =
                              send(sender.peer, CFG_SET_GENERAL_SETTINGS, sender.name, {{"crl_update_period", period}});
                          const Answer import = send(sender.peer, CFG_IMPORT_CRL, sender.name, kCrl);
                          if (sender.served) {
                              stored = period;
                              EXPECT_EQ(general.finish(), 0) << who << "\n" << vrtd.log();
                              EXPECT_EQ(import.finish(), 0) << who << "\n" << vrtd.log();
                          } else {
                              for (const Answer *refused : {&general, &import}) {
                                  EXPECT_EQ(refused->finish(), -13) << who;
                                  EXPECT_EQ(refused->text(REPLY_ERROR_TYPE),
                                            "Only root or the logged-in user may change system-wide settings")
                                      << who;
                              }
                          }
                          const json settings = json::parse(readText(kGeneral), nullptr, false);
                          EXPECT_EQ(settings.is_object() ? settings.value("crl_update_period", 0) : 0, stored) << who;
                      }
                  }
                  EXPECT_EQ(slotsIn(kCrlFolder), 1u) << "the imports replaced one CRL";
                  EXPECT_EQ(vrtd.stopVrtd(), 0) << vrtd.log();
              }),
              0);
}

} // namespace

} // namespace vrtd_config_socket_test
