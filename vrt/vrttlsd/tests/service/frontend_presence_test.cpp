// The real vrttlsd program tells that the GUI went by the GUI's socket when
// the GUI's marker in /tmp is another account's (vrttlsd_sandbox.h). That
// account, nobody (65534), keeps closing and binding datagram names in the
// kernel's hash chain of the GUI's name, which makes listings of the socket
// table leave the GUI's socket out now and then: the GUI user's session
// stays. The GUI that really quits is seen gone at the service's next look.
// While the service waits for a GUI, one that comes is served at once,
// whenever in the wait it comes; and one that goes without a word while its
// marker stays (as a GUI killed leaves it) is seen gone by its socket.
#include "name_churn.h"
#include "sandbox.h"
#include "service_peers.h"
#include "test_util.h"
#include "tls_pki.h"
#include "vrttlsd_sandbox.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace frontend_presence_test {

namespace {

using vrt::test::VrttlsdSandbox;

constexpr char kFrontendPidFile[] = "/tmp/vrtg.pid";
constexpr char kOffline[] = "Frontend is offline";
// How long nobody churns beside the GUI's name, and with how many
// processes: the service looks once a second, and when one listing decided,
// this churn made it lose the GUI after about a minute (66 and 73 s in two
// runs).
constexpr auto kChurnTime = std::chrono::seconds(150);
constexpr int kChurners = 24;

void churnBesideTheGui(VrttlsdSandbox &tls)
{
    // Nobody's marker, made before the GUI's user has one: not watched.
    ASSERT_EQ(vrt::test::runCommand({"setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups", "touch",
                                     kFrontendPidFile})
                  .status,
              0);
    ASSERT_NO_FATAL_FAILURE(tls.prepare());
    service_test::Peers peers;
    // From before the service's start: its first look for the GUI's
    // socket meets the churn too.
    auto churn = std::make_unique<vrt::test::NameChurn>(
        65534, 65534, vrt::test::namesInChainOf(service_test::kGui, 4096, "/tmp/vrt_churn_"), kChurners);
    ASSERT_TRUE(churn->running());
    ASSERT_TRUE(tls.startVrttlsd()) << tls.vrttlsdOutput();
    ASSERT_TRUE(tls.waitForLog("Frontend is online (username: \"root\")", 120)) << tls.log();
    ASSERT_TRUE(tls.waitForLog("\"/tmp/vrtg.pid\" is not a file of the frontend user's: not watched", 30))
        << tls.log();
    const auto end = std::chrono::steady_clock::now() + kChurnTime;
    while (std::chrono::steady_clock::now() < end && tls.log().find(kOffline) == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(churn->running());
    churn.reset();
    const std::string during = tls.log();
    EXPECT_EQ(during.find(kOffline), std::string::npos) << during;
    EXPECT_EQ(vrt::test::occurrences(during, "Frontend is online"), 1u) << during;

    // The GUI quits: its socket is gone, and so is the frontend.
    peers.gui.close();
    EXPECT_TRUE(tls.waitForLog(kOffline, 10)) << tls.log();
    EXPECT_EQ(tls.stopVrttlsd(), 0) << tls.log();
}

// How long after the service's "Waiting for frontend to start" a GUI comes.
// The service asks for its user every 15 s when a question goes out
// unanswered; these moments fall early, late and past one such wait.
constexpr int kMomentsMs[] = {0, 300, 1200, 4000, 9000, 14500, 16000};
constexpr auto kServedWithin = std::chrono::seconds(2);

// Root's GUI comes and quits again, at each moment of the service's wait;
// its marker (root's, planted by the sandbox) stays all along.
void aGuiComesAtEachMomentOfTheWait(VrttlsdSandbox &tls)
{
    ASSERT_NO_FATAL_FAILURE(tls.prepare());
    vrt::test::DatagramPeer vpn(service_test::kVpn);
    vpn.script(72, {{66, "0"}});
    vpn.script(73, {{74, "0"}});
    ASSERT_TRUE(tls.startVrttlsd()) << tls.vrttlsdOutput();
    constexpr char kWaiting[] = "Waiting for frontend to start";
    constexpr char kOnline[] = "Frontend is online (username: \"root\")";
    std::size_t waits = 0;
    for (const int moment : kMomentsMs) {
        SCOPED_TRACE("the GUI comes " + std::to_string(moment) + " ms into the wait");
        ASSERT_TRUE(vrt::test::waitUntil([&] { return vrt::test::occurrences(tls.log(), kWaiting) > waits; }, 60))
            << tls.log();
        waits = vrt::test::occurrences(tls.log(), kWaiting);
        const std::size_t online = vrt::test::occurrences(tls.log(), kOnline);
        std::this_thread::sleep_for(std::chrono::milliseconds(moment));
        const auto came = std::chrono::steady_clock::now();
        // Its answer is in force from the bind on: the service asks the
        // moment it sees the name.
        auto gui = std::make_unique<vrt::test::DatagramPeer>(service_test::kGui, service_test::rootsGuiScript());
        while (vrt::test::occurrences(tls.log(), kOnline) == online &&
               std::chrono::steady_clock::now() - came < std::chrono::seconds(30))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto served = std::chrono::steady_clock::now() - came;
        ASSERT_GT(vrt::test::occurrences(tls.log(), kOnline), online) << tls.log();
        EXPECT_LT(served, kServedWithin)
            << std::chrono::duration_cast<std::chrono::milliseconds>(served).count() << " ms\n"
            << tls.log();

        // Its socket goes, its marker stays.
        const std::size_t offline = vrt::test::occurrences(tls.log(), kOffline);
        gui.reset();
        EXPECT_TRUE(
            vrt::test::waitUntil([&] { return vrt::test::occurrences(tls.log(), kOffline) > offline; }, 10))
            << tls.log();
    }
    EXPECT_EQ(tls.stopVrttlsd(), 0) << tls.log();
}

TEST(TlsServiceAndTheGui, AGuiIsServedAsSoonAsItComes)
{
    const std::string unavailable = VrttlsdSandbox::unavailable();
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    const vrt::test::TlsPki &pki = *vrt::test::tlsPki();
    EXPECT_EQ(vrt::test::runWithVrttlsd(pki, aGuiComesAtEachMomentOfTheWait), 0)
        << "the part in the sandbox failed (its messages are above)";
}

TEST(TlsServiceAndOtherAccounts, ChurnBesideTheGuisNameLeavesItsSessionAlone)
{
    const std::string unavailable = VrttlsdSandbox::unavailable();
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    if (::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "setpriv is not installed";
    const vrt::test::TlsPki &pki = *vrt::test::tlsPki();
    EXPECT_EQ(vrt::test::runWithVrttlsd(pki, churnBesideTheGui), 0)
        << "the part in the sandbox failed (its messages are above)";
}

} // namespace

} // namespace frontend_presence_test
