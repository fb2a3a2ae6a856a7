// The client against the real VPN service in the daemons' sandbox (root,
// own mount and network namespaces): the service answers the integrity
// check and the statistics the controller polls. The program is the one
// with stand-in windows; an X server runs inside the sandbox.
#include "GuiClient.h"
#include "client_runner.h"

#include "sandbox.h"
#include "vrtd_sandbox.h"
#include "xvfb_server.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

namespace {

using vrtg::test::Client;
using vrtg::test::start;

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void withService(bool intact, const std::function<void(vrt::test::VrtdSandbox &)> &body)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "the service runs in namespaces of its own, which need root";
    const int status = vrt::test::runSandboxed([&](vrt::test::Sandbox &) {
        vrt::test::VrtdSandbox vrtd;
        if (intact)
            vrtd.installClient();
        ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput();
        vrt::test::XvfbServer x;
        ASSERT_TRUE(x.ready()) << x.output();
        body(vrtd);
        EXPECT_EQ(vrtd.stopVrtd(), 0) << vrtd.log();
    });
    EXPECT_EQ(status, 0);
}

TEST(VrtgWithService, AnIntactInstallationOpensTheMainWindow)
{
    withService(true, [](vrt::test::VrtdSandbox &) {
        Client client = start({"debug"});
        ASSERT_TRUE(client.waitFor("stand-in: event loop running")) << client.output();
        // The check's answer comes beside the window, not before it.
        EXPECT_TRUE(client.waitFor("Integrity check has been done (No error)")) << client.output();
        EXPECT_TRUE(exists(vrtg::kLockFile));
        kill(client.pid, SIGTERM);
        EXPECT_EQ(client.finish(), 15) << client.output();
        EXPECT_NE(client.output().find("Varmonde VQR GUI Client terminated on signal 15"), std::string::npos);
        EXPECT_FALSE(exists(vrtg::kLockFile));
    });
}

TEST(VrtgWithService, AnInstallationTheServiceCannotVouchForOpensTheAttentionWindow)
{
    withService(false, [](vrt::test::VrtdSandbox &) {
        Client client = start({"debug"});
        ASSERT_TRUE(client.waitFor("stand-in: attention view up, tray undefined")) << client.output();
        EXPECT_EQ(client.finish(), 0) << client.output();
        EXPECT_NE(client.output().find("Varmonde VQR GUI Client terminated\n"), std::string::npos);
        EXPECT_FALSE(exists(vrtg::kLockFile));
    });
}

} // namespace
