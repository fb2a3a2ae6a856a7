// The real vrttlsd program when another local user took one of its fixed
// socket names first, as root in the daemons' sandbox: a taken command name
// fails the start, and the starter says why with status 1; a taken log name
// costs only the log server, and the service runs.
#include "datagram_peer.h"
#include "sandbox.h"
#include "service_peers.h"
#include "tls_pki.h"
#include "vrttlsd_sandbox.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace taken_names_test {

namespace {

using vrt::test::VrttlsdSandbox;

constexpr uid_t kNobody = 65534;

struct TakenName {
    const char *name;
    const char *socket;
    bool starts;
    const char *line; // in the starter's output, or in the log when it starts
};

class TlsServiceTakenNames : public ::testing::TestWithParam<TakenName> {};

TEST_P(TlsServiceTakenNames, NeitherFatalNorSilent)
{
    const std::string unavailable = VrttlsdSandbox::unavailable();
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    const vrt::test::TlsPki &pki = *vrt::test::tlsPki();
    const TakenName c = GetParam();
    const int status = vrt::test::runSandboxed([&](vrt::test::Sandbox &) {
        vrt::test::UserPeer squatter(kNobody, kNobody, c.socket);
        squatter.frames(); // binds the name
        ASSERT_TRUE(squatter.running());
        VrttlsdSandbox tls(pki);
        try {
            ASSERT_NO_FATAL_FAILURE(tls.prepare());
            service_test::Peers peers;
            if (c.starts) {
                ASSERT_TRUE(tls.startVrttlsd()) << tls.vrttlsdOutput();
                EXPECT_TRUE(tls.waitForLog(c.line)) << tls.log();
                EXPECT_EQ(tls.stopVrttlsd(), 0) << tls.log();
            } else {
                EXPECT_FALSE(tls.startVrttlsd());
                EXPECT_NE(tls.vrttlsdOutput().find(c.line), std::string::npos) << tls.vrttlsdOutput();
                EXPECT_NE(::access(VrttlsdSandbox::kPidFile, F_OK), 0);
            }
        } catch (const std::exception &e) {
            ADD_FAILURE() << "exception: " << e.what();
        }
        EXPECT_EQ(tls.sanitizerReports(), "");
    });
    EXPECT_EQ(status, 0) << "the part in the sandbox failed (its messages are above)";
}

INSTANTIATE_TEST_SUITE_P(
    Names, TlsServiceTakenNames,
    ::testing::Values(TakenName{"Command", "/tmp/vrttlscmdm.soc", false,
                                "The service failed to start: failed to bind socket to /tmp/vrttlscmdm.soc\n"},
                      TakenName{"Log", "/tmp/vrttlslogm.soc", true,
                                "The log server did not start, other programs' records are not kept: failed to "
                                "bind socket to /tmp/vrttlslogm.soc"}),
    [](const ::testing::TestParamInfo<TakenName> &info) { return std::string(info.param.name); });

} // namespace

} // namespace taken_names_test
