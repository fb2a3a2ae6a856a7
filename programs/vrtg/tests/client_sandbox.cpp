#include "client_sandbox.h"

#include "InstanceLock.h"

#include "sandbox.h"
#include "test_util.h"
#include "tls_pki.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace vrtg::test {

using vrt::test::VrtdSandbox;
using vrt::test::VrttlsdSandbox;

std::string ClientSandbox::unavailable(const Options &options)
{
    if (!vrt::test::canIsolate())
        return "needs root: the services and the client run in mount and network namespaces of the test's own";
    if (access("/usr/bin/Xvfb", X_OK) != 0)
        return "no Xvfb (package xvfb)";
    if (options.tlsService)
        return VrttlsdSandbox::unavailable();
    return {};
}

ClientSandbox::ClientSandbox() = default;

ClientSandbox::~ClientSandbox() = default;

void ClientSandbox::open(const Options &options)
{
    if (options.registered) {
        ASSERT_NO_FATAL_FAILURE(vpn.installClient());
    }
    ASSERT_TRUE(vpn.startStandIn()) << vpn.standInOutput();
    ASSERT_TRUE(vpn.makeUser());
    ASSERT_TRUE(vpn.startVrtd()) << vpn.vrtdOutput() << vpn.log();
    if (options.tlsService) {
        tlsd = std::make_unique<VrttlsdSandbox>(*vrt::test::tlsPki());
        VrttlsdSandbox::Options tlsOptions;
        tlsOptions.guiUser = VrtdSandbox::kUser;
        ASSERT_NO_FATAL_FAILURE(tlsd->prepare(tlsOptions));
        // The sandbox plants a lock naming a front end for the service's
        // own tests; here the client takes the lock itself.
        ASSERT_EQ(unlink(vrtg::kLockFile), 0);
        ASSERT_TRUE(tlsd->startVrttlsd()) << tlsd->vrttlsdOutput();
    }
    x = std::make_unique<vrt::test::XvfbServer>();
    ASSERT_TRUE(x->ready()) << x->output();
}

void ClientSandbox::close()
{
    if (tlsd && tlsd->vrttlsdPid() > 0) {
        EXPECT_EQ(tlsd->stopVrttlsd(), 0) << tlsd->log();
    }
    if (vpn.vrtdPid() > 0) {
        EXPECT_EQ(vpn.stopVrtd(), 0) << vpn.log();
    }
}

std::string ClientSandbox::display() const
{
    return x ? x->display() : std::string();
}

std::vector<std::string> ClientSandbox::userEnvironment(const std::string &user, uid_t uid)
{
    const std::string home = "/home/" + user;
    // The user's own runtime folder, as a desktop session gives it.
    const std::string runtime = "/tmp/runtime-" + user;
    mkdir(runtime.c_str(), 0700);
    EXPECT_EQ(chown(runtime.c_str(), uid, uid), 0);
    // The storage library where the build keeps it (an installation has it
    // on the loader's path); nothing else of the build tree is named: the
    // program finds the component kit beside itself.
    std::vector<std::string> environment = {"HOME=" + home,
                                            "USER=" + user,
                                            "LOGNAME=" + user,
                                            "XDG_RUNTIME_DIR=" + runtime,
                                            "QT_QPA_PLATFORM=xcb",
                                            "LD_LIBRARY_PATH=" VRTG_STORAGE_DIR,
                                            "LANGUAGE=",
                                            "LC_ALL=C.UTF-8"};
    for (const std::string &variable : vrt::test::windowGlEnvironment())
        environment.push_back(variable);
    return environment;
}

} // namespace vrtg::test
