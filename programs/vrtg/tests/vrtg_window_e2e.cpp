// The client program's own windows reached by the user's clicks and saved
// as screenshots: in the daemons' sandbox (root, own mount and network
// namespaces, an X server of its own) the real VPN service with the
// access-server stand-in and the real TLS service run, and the client with
// a hook that clicks (window_shots_main.cpp) runs as the sandbox's user.
// Each grab is taken only once the page clicked to shows an item of its own.
#include "client_sandbox.h"

#include "datagram_peer.h"
#include "sandbox.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using vrt::test::VrtdSandbox;
using vrt::test::VrttlsdSandbox;
using vrtg::test::ClientSandbox;

// As the user: the clicking client on the sandbox's display in `mode`, its
// exit status; `names` must be shown on the resources page.
int runShots(std::vector<std::string> environment, const std::string &display, const std::string &mode,
             const std::vector<std::string> &names = {})
{
    const std::string home = std::string("/home/") + VrtdSandbox::kUser;
    environment.insert(environment.end(),
                       {"DISPLAY=" + display, "QML2_IMPORT_PATH=" VRT_QML_IMPORT_DIR, "PATH=/usr/bin:/bin"});
    std::vector<char *> envp;
    for (auto &e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = VRTG_WINDOW_SHOTS;
    std::string shots = VRTG_SCREENSHOT_DIR;
    std::vector<std::string> args{mode};
    args.insert(args.end(), names.begin(), names.end());
    std::vector<char *> argv{program.data(), shots.data()};
    for (auto &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (chdir(home.c_str()) != 0)
        return 120;
    execve(program.c_str(), argv.data(), envp.data());
    return 121;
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

// The resources page shows the fixture's server with its resource, both
// named by the TLS service when the page is refreshed.
TEST(VrtgWindow, MainWindowPagesByClicks)
{
    if (const std::string why = ClientSandbox::unavailable(); !why.empty())
        GTEST_SKIP() << why;
    const auto names = {"vrtg-profiles", "vrtg-tls-resources", "vrtg-tls-settings", "vrtg-proxy-settings",
                        "vrtg-request-wizard"};
    freshShotFolder(names);
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  ClientSandbox sandbox;
                  ASSERT_NO_FATAL_FAILURE(sandbox.open());
                  const std::string display = sandbox.display();
                  const auto environment = ClientSandbox::userEnvironment();
                  EXPECT_EQ(vrt::test::runAs(VrtdSandbox::kUid, VrtdSandbox::kUid,
                                             [&] {
                                                 return runShots(environment, display, "main",
                                                                 {VrttlsdSandbox::kServer, VrttlsdSandbox::kResource});
                                             }),
                            0)
                      << sandbox.tls().log();
                  sandbox.close();
              }),
              0);
    for (const char *name : names)
        EXPECT_TRUE(shotSaved(name)) << name;
}

// An installation the service cannot vouch for (the client's files not
// registered with it): the attention window instead of the main window.
TEST(VrtgWindow, AttentionWindowOfAnInstallationTheServiceCannotVouchFor)
{
    ClientSandbox::Options unregistered;
    unregistered.registered = false;
    unregistered.tlsService = false;
    if (const std::string why = ClientSandbox::unavailable(unregistered); !why.empty())
        GTEST_SKIP() << why;
    freshShotFolder({"vrtg-attention"});
    ASSERT_EQ(vrt::test::runSandboxed([&unregistered](vrt::test::Sandbox &) {
                  ClientSandbox sandbox;
                  ASSERT_NO_FATAL_FAILURE(sandbox.open(unregistered));
                  const std::string display = sandbox.display();
                  const auto environment = ClientSandbox::userEnvironment();
                  EXPECT_EQ(vrt::test::runAs(VrtdSandbox::kUid, VrtdSandbox::kUid,
                                             [&] { return runShots(environment, display, "attention"); }),
                            0)
                      << sandbox.vrtd().log();
                  sandbox.close();
              }),
              0);
    EXPECT_TRUE(shotSaved("vrtg-attention"));
}

} // namespace
