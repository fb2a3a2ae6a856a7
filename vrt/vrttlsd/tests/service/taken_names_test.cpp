// The real vrttlsd program when another local account took one of its fixed
// socket names first, as root in the daemons' sandbox: the service starts
// all the same, its starter and its log say which name it waits for and
// whose socket holds it, and it serves the name once it is free. A taken
// command name holds back the integrity question and the engine, which
// need it; the GUI's channel sends that socket nothing meanwhile, and
// nothing it sends reaches the GUI. A stop while the name is awaited is a
// stop in order.
#include "datagram_peer.h"
#include "hui/cmd_issuer.h"
#include "log_senders.h"
#include "messages/error_codes.h"
#include "sandbox.h"
#include "service_peers.h"
#include "tls_pki.h"
#include "vrttlsd_sandbox.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace taken_names_test {

namespace {

using UserInterface::CmdIssuer;
using UserInterface::Message;
using vrt::test::VrttlsdSandbox;

constexpr uid_t kNobody = 65534;
const std::string kHolder = "the socket of uid 65534 (account nobody)";
constexpr int32_t kUserNameQuestion = 34;
constexpr int32_t kUserNameAnswer = 35;
constexpr int32_t kIntegrityQuestion = 72;

bool hasFrame(const vrt::test::DatagramPeer &peer, int32_t code)
{
    for (const vrt::test::PeerFrame &f : peer.frames())
        if (f.code == code)
            return true;
    return false;
}

struct TakenName {
    const char *name;
    const char *socket;
};

class TlsServiceTakenNames : public ::testing::TestWithParam<TakenName> {};

TEST_P(TlsServiceTakenNames, AreAwaitedAndServedOnceFree)
{
    const std::string unavailable = VrttlsdSandbox::unavailable();
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    const vrt::test::TlsPki &pki = *vrt::test::tlsPki();
    const TakenName c = GetParam();
    const std::string socket = c.socket;
    const bool command = socket == service_test::kSelf;
    const int status = vrt::test::runSandboxed([&](vrt::test::Sandbox &) {
        auto squatter = std::make_unique<vrt::test::UserPeer>(kNobody, kNobody, c.socket);
        squatter->frames(); // binds the name
        ASSERT_TRUE(squatter->running());
        VrttlsdSandbox tls(pki);
        try {
            ASSERT_NO_FATAL_FAILURE(tls.prepare());
            service_test::Peers peers;
            ASSERT_TRUE(tls.startVrttlsd()) << tls.vrttlsdOutput();
            EXPECT_NE(tls.vrttlsdOutput().find("The service waits for its socket name " + socket + ", which " +
                                               kHolder + " holds; it serves it once it is free\n"),
                      std::string::npos)
                << tls.vrttlsdOutput();
            EXPECT_TRUE(tls.waitForLog("The socket name " + socket + " is held by " + kHolder +
                                       ": the service waits for it"))
                << tls.log();

            std::unique_ptr<CmdIssuer> gui;
            if (command) {
                // The GUI's channel to the service sends the holder nothing,
                // and takes nothing of its.
                gui = std::make_unique<CmdIssuer>(nullptr, socket, std::string(), CmdIssuer::Clock::system(),
                                                  CmdIssuer::Sender{socket, 0});
                EXPECT_EQ(gui->Transmit(Message(kUserNameAnswer, "root", 4)), -1);
                // The user is told whose socket holds the name, as the
                // service's own line says.
                EXPECT_EQ(vrt::messages::error_string(-1080),
                          "vrt service is not available: its socket name " + socket + " is held by " + kHolder);
                ASSERT_TRUE(squatter->send(gui->ownPath(), kUserNameQuestion));
                EXPECT_EQ(gui->WaitFor({kUserNameQuestion}, 1), -1022);
                // Nor does the integrity question go out before the name
                // is the service's: its answer could not come back.
                EXPECT_FALSE(hasFrame(peers.vpn, kIntegrityQuestion));
            }
            EXPECT_TRUE(squatter->frames().empty()) << "the holder got a frame";

            squatter.reset();
            EXPECT_TRUE(tls.waitForLog("The socket name " + socket + " is free again")) << tls.log();
            if (command) {
                // The integrity question, then the engine, which asks the
                // GUI for its user.
                EXPECT_TRUE(vrt::test::waitUntil([&] { return hasFrame(peers.vpn, kIntegrityQuestion); }, 60))
                    << tls.log();
                EXPECT_TRUE(vrt::test::waitUntil([&] { return hasFrame(peers.gui, kUserNameQuestion); }, 60))
                    << tls.log();
            } else {
                // Root's record reaches the service's log.
                vrt::test::DatagramPeer program;
                for (const std::string &datagram :
                     vrt::test::logRecordDatagrams(6, "a record once the name is free", "header | "))
                    ASSERT_TRUE(program.sendDatagram(socket, datagram));
                EXPECT_TRUE(tls.waitForLog("a record once the name is free")) << tls.log();
            }
            EXPECT_EQ(tls.stopVrttlsd(), 0) << tls.log();
        } catch (const std::exception &e) {
            ADD_FAILURE() << "exception: " << e.what();
        }
        EXPECT_EQ(tls.sanitizerReports(), "");
    });
    EXPECT_EQ(status, 0) << "the part in the sandbox failed (its messages are above)";
}

INSTANTIATE_TEST_SUITE_P(Names, TlsServiceTakenNames,
                         ::testing::Values(TakenName{"Command", service_test::kSelf},
                                           TakenName{"Log", "/tmp/vrttlslogm.soc"}),
                         [](const ::testing::TestParamInfo<TakenName> &info) { return std::string(info.param.name); });

// SIGTERM while the command name is still awaited stops the service in
// order: it ends, logs its stop and takes its pid file with it.
TEST(TlsServiceTakenName, ASigtermWhileTheNameIsAwaitedStopsInOrder)
{
    const std::string unavailable = VrttlsdSandbox::unavailable();
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    const vrt::test::TlsPki &pki = *vrt::test::tlsPki();
    const int status = vrt::test::runSandboxed([&](vrt::test::Sandbox &) {
        vrt::test::UserPeer squatter(kNobody, kNobody, service_test::kSelf);
        squatter.frames(); // binds the name
        ASSERT_TRUE(squatter.running());
        VrttlsdSandbox tls(pki);
        try {
            ASSERT_NO_FATAL_FAILURE(tls.prepare());
            service_test::Peers peers;
            ASSERT_TRUE(tls.startVrttlsd()) << tls.vrttlsdOutput();
            ASSERT_TRUE(tls.waitForLog("is held by " + kHolder)) << tls.log();
            EXPECT_EQ(tls.terminateVrttlsd(SIGTERM), 0) << tls.log();
            EXPECT_NE(tls.log().find(VrttlsdSandbox::kStopLine), std::string::npos) << tls.log();
            EXPECT_FALSE(hasFrame(peers.vpn, kIntegrityQuestion));
        } catch (const std::exception &e) {
            ADD_FAILURE() << "exception: " << e.what();
        }
        EXPECT_EQ(tls.sanitizerReports(), "");
    });
    EXPECT_EQ(status, 0) << "the part in the sandbox failed (its messages are above)";
}

} // namespace

} // namespace taken_names_test
