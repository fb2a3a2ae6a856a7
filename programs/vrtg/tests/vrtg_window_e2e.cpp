// The client program's own windows reached by the user's clicks and saved
// as screenshots: in the daemons' sandbox (root, own mount and network
// namespaces, an X server of its own) the real VPN service with the
// access-server stand-in and the real TLS service run, and the client with
// a hook that clicks (window_shots_main.cpp) runs as the sandbox's user.
// Each grab is taken only once the page clicked to shows an item of its own.
#include "InstanceLock.h"

#include "datagram_peer.h"
#include "sandbox.h"
#include "test_util.h"
#include "tls_pki.h"
#include "vrtd_sandbox.h"
#include "vrttlsd_sandbox.h"
#include "xvfb_server.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using vrt::test::VrtdSandbox;

// As the user: the clicking client on the sandbox's display in `mode`, its
// exit status.
int runShots(const std::string &display, const std::string &mode)
{
    const std::string home = std::string("/home/") + VrtdSandbox::kUser;
    const std::string runtime = "/tmp/runtime-" + std::string(VrtdSandbox::kUser);
    mkdir(runtime.c_str(), 0700);
    std::vector<std::string> environment = {
        "HOME=" + home, std::string("USER=") + VrtdSandbox::kUser, std::string("LOGNAME=") + VrtdSandbox::kUser,
        "DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + runtime,
        "QML2_IMPORT_PATH=" VRT_QML_IMPORT_DIR, "LD_LIBRARY_PATH=" VRTG_STORAGE_DIR, "LANGUAGE=", "LC_ALL=C.UTF-8",
        "PATH=/usr/bin:/bin"};
    for (const std::string &variable : vrt::test::windowGlEnvironment())
        environment.push_back(variable);
    std::vector<char *> envp;
    for (auto &e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = VRTG_WINDOW_SHOTS;
    std::string shots = VRTG_SCREENSHOT_DIR;
    char *argv[] = {program.data(), shots.data(), const_cast<char *>(mode.c_str()), nullptr};
    if (chdir(home.c_str()) != 0)
        return 120;
    execve(program.c_str(), argv, envp.data());
    return 121;
}

std::string skipReason()
{
    if (!vrt::test::canIsolate())
        return "needs root: the services and the client run in namespaces of their own";
    if (access("/usr/bin/Xvfb", X_OK) != 0)
        return "no Xvfb (package xvfb)";
    return {};
}

bool shotSaved(const char *name)
{
    struct stat st;
    const std::string path = std::string(VRTG_SCREENSHOT_DIR) + "/" + name + ".png";
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

void freshShotFolder(std::initializer_list<const char *> names)
{
    std::filesystem::create_directories(VRTG_SCREENSHOT_DIR);
    chmod(VRTG_SCREENSHOT_DIR, 0777);
    for (const char *name : names)
        std::filesystem::remove(std::string(VRTG_SCREENSHOT_DIR) + "/" + name + ".png");
}

TEST(VrtgWindow, MainWindowPagesByClicks)
{
    if (const std::string why = skipReason(); !why.empty())
        GTEST_SKIP() << why;
    if (const std::string why = vrt::test::VrttlsdSandbox::unavailable(); !why.empty())
        GTEST_SKIP() << why;
    const auto names = {"vrtg-profiles", "vrtg-tls-resources", "vrtg-tls-settings", "vrtg-proxy-settings"};
    freshShotFolder(names);
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  VrtdSandbox vrtd;
                  ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
                  ASSERT_TRUE(vrtd.startStandIn()) << vrtd.standInOutput();
                  ASSERT_TRUE(vrtd.makeUser());
                  ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();
                  vrt::test::VrttlsdSandbox tls(*vrt::test::tlsPki());
                  ASSERT_NO_FATAL_FAILURE(tls.prepare());
                  // The sandbox plants a lock naming a front end for the
                  // service's own tests; here the client takes it itself.
                  ASSERT_EQ(unlink(vrtg::kLockFile), 0);
                  ASSERT_TRUE(tls.startVrttlsd()) << tls.vrttlsdOutput();
                  vrt::test::XvfbServer x;
                  ASSERT_TRUE(x.ready()) << x.output();
                  const std::string display = x.display();
                  EXPECT_EQ(vrt::test::runAs(VrtdSandbox::kUid, VrtdSandbox::kUid,
                                             [&display] { return runShots(display, "main"); }),
                            0)
                      << vrtd.log();
                  EXPECT_EQ(tls.stopVrttlsd(), 0) << tls.log();
                  EXPECT_EQ(vrtd.stopVrtd(), 0) << vrtd.log();
              }),
              0);
    for (const char *name : names)
        EXPECT_TRUE(shotSaved(name)) << name;
}

// An installation the service cannot vouch for (the client's files not
// registered with it): the attention window instead of the main window.
TEST(VrtgWindow, AttentionWindowOfAnInstallationTheServiceCannotVouchFor)
{
    if (const std::string why = skipReason(); !why.empty())
        GTEST_SKIP() << why;
    freshShotFolder({"vrtg-attention"});
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  VrtdSandbox vrtd;
                  ASSERT_TRUE(vrtd.startStandIn()) << vrtd.standInOutput();
                  ASSERT_TRUE(vrtd.makeUser());
                  ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput();
                  vrt::test::XvfbServer x;
                  ASSERT_TRUE(x.ready()) << x.output();
                  const std::string display = x.display();
                  EXPECT_EQ(vrt::test::runAs(VrtdSandbox::kUid, VrtdSandbox::kUid,
                                             [&display] { return runShots(display, "attention"); }),
                            0)
                      << vrtd.log();
                  EXPECT_EQ(vrtd.stopVrtd(), 0) << vrtd.log();
              }),
              0);
    EXPECT_TRUE(shotSaved("vrtg-attention"));
}

} // namespace
