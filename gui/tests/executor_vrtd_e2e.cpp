// The GUI engine against the real VPN service and the access-server
// stand-in, in the daemons' sandbox (vrtd_sandbox.h): the user connects,
// the window sees connecting, connected, disconnecting and free.
#include "Executor.h"

#include "datagram_peer.h"
#include "sandbox.h"
#include "test_util.h"
#include "vrtd_sandbox.h"

#include <QObject>

#include <gtest/gtest.h>

#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using vrt::test::VrtdSandbox;

// As the user, in a child of the sandbox: the window's part is played by
// direct connections (the child has no event loop of its own). 0 when the
// states came in order; the step that failed else.
int connectAndDisconnect()
{
    Executor::Options options;
    options.engine.loadCrypto = false;
    options.engine.semaphore = "/vrt_sem_gui_e2e_" + std::to_string(getpid());
    options.tlsOwn = "";
    struct Unlink {
        std::string name;
        ~Unlink() { sem_unlink(name.c_str()); }
    } unlink{options.engine.semaphore};
    Executor engine(options);
    std::mutex lock;
    std::vector<int> states;
    QObject::connect(&engine, &Executor::changeConnectState, &engine, [&](int state) {
        std::lock_guard<std::mutex> guard(lock);
        states.push_back(state);
        std::printf("  state: %d\n", state);
        std::fflush(stdout);
    }, Qt::DirectConnection);
    // A server question is accepted, a message closed.
    QObject::connect(&engine, &Executor::changeConnectMessage, &engine, [&](QString text, int code) {
        std::printf("  message %d: %s\n", code, text.toStdString().c_str());
        std::fflush(stdout);
        if (code == 16 || code == 19) {
            engine.setConnectionAccepted(true);
            engine.resetWaitUserAction();
        }
    }, Qt::DirectConnection);
    QObject::connect(&engine, &Executor::showMessage, &engine, [&](QString, int) { engine.resetWaitUserAction(); },
                     Qt::DirectConnection);
    const auto reached = [&](int state) {
        return vrt::test::waitUntil([&] {
            std::lock_guard<std::mutex> guard(lock);
            return !states.empty() && states.back() == state;
        }, 180);
    };
    engine.ExecuteConnect(VrtdSandbox::kAccount, VrtdSandbox::kKeyPassword, "", false, false, -1);
    if (!reached(Enums::STATE_CONNECTED))
        return 1;
    engine.ExecuteDisconnect();
    if (!reached(Enums::STATE_FREE))
        return 2;
    std::lock_guard<std::mutex> guard(lock);
    return states == std::vector<int>{Enums::STATE_CONNECTING, Enums::STATE_CONNECTED, Enums::STATE_DISCONNECTING,
                                      Enums::STATE_FREE}
               ? 0
               : 3;
}

} // namespace

TEST(ExecutorWithService, ConnectsThroughTheRealServiceAndDisconnects)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root: the service runs in mount and network namespaces of the test's own";
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  VrtdSandbox vrtd;
                  ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
                  ASSERT_TRUE(vrtd.startStandIn()) << vrtd.standInOutput();
                  ASSERT_TRUE(vrtd.makeUser());
                  ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();
                  const int user = vrt::test::runAs(VrtdSandbox::kUid, VrtdSandbox::kUid, connectAndDisconnect);
                  EXPECT_EQ(user, 0) << vrtd.log();
                  EXPECT_EQ(vrtd.stopVrtd(), 0) << vrtd.log();
              }),
              0);
}
