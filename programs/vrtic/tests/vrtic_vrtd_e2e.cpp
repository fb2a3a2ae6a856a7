// vrtic against the real VPN service in the daemons' sandbox: the check of
// an intact installation and a schedule change that the service stores;
// another user's sockets of other types on the service's names.
#include "datagram_peer.h"
#include "sandbox.h"
#include "test_util.h"
#include "vrtd_sandbox.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <fstream>
#include <sstream>

namespace vrtic_vrtd_e2e {

namespace {

std::string readText(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(VrticWithService, ChecksAndSchedules)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "the service runs in namespaces of its own: needs root";
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  vrt::test::VrtdSandbox vrtd;
                  ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
                  ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();

                  const auto check = vrt::test::runCommand({VRTIC_PROGRAM, "check"});
                  std::cout << "$ vrtic check\n" << check.output;
                  EXPECT_EQ(check.status, 0) << vrtd.log();
                  EXPECT_EQ(check.output, "Start integrity check\nIntegrity check successful\n");

                  const auto change = vrt::test::runCommand({VRTIC_PROGRAM, "schedule", "-t", "3:30", "-d", "1,3,5"});
                  std::cout << "$ vrtic schedule -t 3:30 -d 1,3,5\n" << change.output;
                  EXPECT_EQ(change.status, 0) << vrtd.log();
                  EXPECT_EQ(change.output, "Integrity check will be run at 03:30 on Mon, Wed, Fri\n");
                  const std::string stored = readText("/etc/vrt/settings-integrity-control.json");
                  EXPECT_NE(stored.find("\"hour\": 3"), std::string::npos) << stored;

                  const auto shown = vrt::test::runCommand({VRTIC_PROGRAM, "schedule"});
                  std::cout << "$ vrtic schedule\n" << shown.output;
                  EXPECT_EQ(shown.status, 0);
                  EXPECT_EQ(shown.output, change.output);
                  EXPECT_EQ(vrtd.stopVrtd(), 0) << vrtd.log();
              }),
              0);
}

// The kernel lets a stream or seqpacket socket share a datagram socket's
// abstract name: another user's on both of the service's names take nothing
// from it, and the check goes to the service as before.
TEST(VrticWithService, OtherSocketTypesOnTheServiceNamesChangeNothing)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "the service runs in namespaces of its own: needs root";
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  vrt::test::VrtdSandbox vrtd;
                  ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
                  ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();
                  vrt::test::UserPeer other(65534, 65534);
                  for (const char *name : {"/tmp/vrtcmdm.soc", "/tmp/vrtcfgs.soc"})
                      for (const int type : {SOCK_STREAM, SOCK_SEQPACKET})
                          ASSERT_TRUE(other.holdName(type, name)) << name << " " << type;

                  const auto check = vrt::test::runCommand({VRTIC_PROGRAM, "check"});
                  EXPECT_EQ(check.status, 0) << check.output << vrtd.log();
                  EXPECT_EQ(check.output, "Start integrity check\nIntegrity check successful\n");
                  // The configuration socket's command.
                  const auto change = vrt::test::runCommand({VRTIC_PROGRAM, "schedule", "-t", "4:15", "-d", "2"});
                  EXPECT_EQ(change.status, 0) << change.output << vrtd.log();
                  EXPECT_EQ(change.output, "Integrity check will be run at 04:15 on Tue\n");
                  EXPECT_EQ(vrtd.stopVrtd(), 0) << vrtd.log();
              }),
              0);
}

} // namespace

} // namespace vrtic_vrtd_e2e
