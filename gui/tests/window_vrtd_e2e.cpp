// The client window end to end: in the daemons' sandbox (root, own mount and
// network namespaces) the real VPN service with the access-server stand-in
// and the real TLS service run, an X server of the sandbox's own starts (one
// outside is unreachable there), and the user's side (the driver program)
// imports a sealed profile through the profiles page, clicks "Connect",
// sees the state column connected and clicks "Disconnect"; then works the
// resources page (a server and a resource added, edited, marked favourite,
// removed), saves a proxy setting and resets the proxy password through
// the real configuration service, and sees a connect with a wrong key
// password fail with its text in the window.
#include "datagram_peer.h"
#include "gost_pki.h"
#include "key_records.h"
#include "sandbox.h"
#include "test_util.h"
#include "tls_pki.h"
#include "vrtd_sandbox.h"
#include "vrttlsd_sandbox.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <pwd.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

using vrt::test::VrtdSandbox;

constexpr char kDisplay[] = ":73";
constexpr char kDisplaySocket[] = "/tmp/.X11-unix/X73";

bool haveXvfb()
{
    return access("/usr/bin/Xvfb", X_OK) == 0;
}

// The user's key container on their folder key storage ("~/.vqr", which
// the service registers as it starts and the key container window lists):
// the container that a profile naming only its certificate is bound to.
void keyOnFolderStorage()
{
    const v4test::CredPki *pki = v4test::credPki();
    ASSERT_NE(pki, nullptr);
    const std::string folder = std::string("/home/") + VrtdSandbox::kUser + "/.vqr";
    std::filesystem::create_directories(folder);
    const std::vector<char> container = vrt::test::pkcs15ContainerOf(pki->base->userKey, VrtdSandbox::kKeyPassword);
    ASSERT_FALSE(container.empty());
    const std::string file = folder + "/worker.p15";
    std::ofstream(file, std::ios::binary).write(container.data(), static_cast<std::streamsize>(container.size()));
    for (const std::string &path : {folder, file})
        ASSERT_EQ(chown(path.c_str(), VrtdSandbox::kUid, VrtdSandbox::kUid), 0) << path;
    chmod(file.c_str(), 0600);
}

// As the user `user` (home `home`): the driver on the sandbox's display,
// in `mode` when one is given; its exit status.
int runDriver(uint16_t port, const std::string &mode = {}, const std::string &user = VrtdSandbox::kUser,
              const std::string &home = std::string("/home/") + VrtdSandbox::kUser)
{
    const std::string runtime = "/tmp/vrtgui-e2e-runtime-" + user;
    mkdir(runtime.c_str(), 0700);
    const std::string portText = std::to_string(port);
    std::vector<std::string> environment = {
        "HOME=" + home, "USER=" + user, "LOGNAME=" + user,
        std::string("DISPLAY=") + kDisplay, "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + runtime,
        "QML2_IMPORT_PATH=" VRTGUI_QML_IMPORT_DIR, "LD_LIBRARY_PATH=" VRTGUI_STORAGE_DIR, "PATH=/usr/bin:/bin"};
    for (const std::string &variable : vrt::test::windowGlEnvironment())
        environment.push_back(variable);
    std::vector<char *> envp;
    for (auto &e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = VRTGUI_WINDOW_DRIVER;
    std::string shots = VRTGUI_SCREENSHOT_DIR;
    std::string modeText = mode;
    std::vector<char *> argv{program.data(), const_cast<char *>(portText.c_str()), shots.data()};
    if (!modeText.empty())
        argv.push_back(modeText.data());
    argv.push_back(nullptr);
    if (chdir(home.c_str()) != 0)
        return 120;
    execve(program.c_str(), argv.data(), envp.data());
    return 121;
}

// The sandbox's X server on its display, for the drivers.
std::unique_ptr<vrt::test::BackgroundProcess> startXvfb()
{
    std::filesystem::create_directories("/tmp/.X11-unix");
    chmod("/tmp/.X11-unix", 01777);
    auto xvfb = std::make_unique<vrt::test::BackgroundProcess>(
        std::vector<std::string>{"/usr/bin/Xvfb", kDisplay, "-nolisten", "tcp", "-ac", "-screen", "0", "1366x800x24"},
        "/tmp/xvfb.out");
    EXPECT_TRUE(vrt::test::waitUntil([] { return access(kDisplaySocket, F_OK) == 0; }, 30))
        << vrt::test::readText("/tmp/xvfb.out");
    return xvfb;
}

std::string skipReason()
{
    if (!vrt::test::canIsolate())
        return "needs root: the services run in mount and network namespaces of the test's own";
    if (!haveXvfb())
        return "no Xvfb (package xvfb)";
    return {};
}

} // namespace

// Root, who may change the system-wide settings, changes a field on the
// certificates tab and one on the TLS tab by clicks and saves each: the
// real service writes them to its files, and a window started afresh shows
// the saved values.
TEST(WindowWithServices, SettingsSavedAsRootReachTheFilesAndSurviveARestart)
{
    if (const std::string why = skipReason(); !why.empty())
        GTEST_SKIP() << why;
    std::filesystem::create_directories(VRTGUI_SCREENSHOT_DIR);
    chmod(VRTGUI_SCREENSHOT_DIR, 0777);
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  VrtdSandbox vrtd;
                  ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
                  ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();
                  const auto xvfb = startXvfb();
                  const std::string home = getpwuid(0) ? getpwuid(0)->pw_dir : "/root";
                  const auto asRoot = [&](const char *mode) {
                      return vrt::test::runAs(0, 0, [&] { return runDriver(0, mode, "root", home); });
                  };
                  EXPECT_EQ(asRoot("settings-save"), 0) << vrtd.log();
                  const auto saved = [](const std::string &file, const char *key) {
                      const auto json = nlohmann::json::parse(vrt::test::readText(file), nullptr, false);
                      return json.is_object() ? json.value(key, -1) : -1;
                  };
                  EXPECT_EQ(saved("/etc/vrt/settings-general.json", "crl_update_period"), 24);
                  EXPECT_EQ(saved("/etc/vrt/settings-tlsGlobal.json", "timeout_connection"), 45);
                  // The window started again reads the files the service wrote.
                  EXPECT_EQ(asRoot("settings-show"), 0) << vrtd.log();
                  EXPECT_EQ(vrtd.stopVrtd(), 0) << vrtd.log();
              }),
              0);
}

TEST(WindowWithServices, ImportedProfileConnectsAndDisconnectsFromTheProfilesPage)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root: the services run in mount and network namespaces of the test's own";
    if (!haveXvfb())
        GTEST_SKIP() << "no Xvfb (package xvfb)";
    if (const std::string why = vrt::test::VrttlsdSandbox::unavailable(); !why.empty())
        GTEST_SKIP() << why;
    std::filesystem::create_directories(VRTGUI_SCREENSHOT_DIR);
    chmod(VRTGUI_SCREENSHOT_DIR, 0777);
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  VrtdSandbox vrtd;
                  ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
                  ASSERT_TRUE(vrtd.startStandIn()) << vrtd.standInOutput();
                  ASSERT_TRUE(vrtd.makeUser());
                  ASSERT_NO_FATAL_FAILURE(keyOnFolderStorage());
                  ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();
                  vrt::test::VrttlsdSandbox tls(*vrt::test::tlsPki());
                  ASSERT_NO_FATAL_FAILURE(tls.prepare());
                  ASSERT_TRUE(tls.startVrttlsd());
                  // The TLS sandbox binds a resolver file of its own over
                  // /etc/resolv.conf; the tunnel keeps the resolver file by a
                  // hard link, which a mount point refuses (EXDEV). The same
                  // text as a plain file of the sandbox's /etc.
                  const std::string resolver = vrt::test::readText("/etc/resolv.conf");
                  ASSERT_EQ(umount2("/etc/resolv.conf", MNT_DETACH), 0);
                  std::ofstream("/etc/resolv.conf") << resolver;

                  std::filesystem::create_directories("/tmp/.X11-unix");
                  chmod("/tmp/.X11-unix", 01777);
                  vrt::test::BackgroundProcess xvfb({"/usr/bin/Xvfb", kDisplay, "-nolisten", "tcp", "-ac", "-screen",
                                                     "0", "1366x800x24"},
                                                    "/tmp/xvfb.out");
                  ASSERT_TRUE(vrt::test::waitUntil([] { return access(kDisplaySocket, F_OK) == 0; }, 30))
                      << vrt::test::readText("/tmp/xvfb.out");

                  const uint16_t port = vrtd.standInPort();
                  const int user = vrt::test::runAs(VrtdSandbox::kUid, VrtdSandbox::kUid, [port] { return runDriver(port); });
                  EXPECT_EQ(user, 0) << vrtd.log();
                  tls.stopVrttlsd();
                  EXPECT_EQ(vrtd.stopVrtd(), 0) << vrtd.log();
              }),
              0);
}
