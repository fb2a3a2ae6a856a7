// The real vrttlsd program in the daemons' sandbox (vrttlsd_sandbox.h),
// with root as the GUI's user and a resource that asks for the user's
// certificate. Another account, nobody (65534), sends a request to the
// proxy port and closes the connection at once, while the service is
// behind with its accepts: by the time the service judges the connection,
// its closed socket waits out its time-wait and the kernel says uid 0 of
// it. The service must not take that for root's: the connection is
// refused as one whose owner is unknown, the GUI is asked nothing and
// nothing reaches the resource.
//
// The service is held back from outside (SIGSTOP, SIGCONT) while the
// request comes and goes, so the late judgement happens every time.
#include "service_peers.h"
#include "tls_pki.h"
#include "vrttlsd_sandbox.h"
#include "web_stand_in.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace service_closed_connection_test {

namespace {

using vrt::test::VrttlsdSandbox;

// nobody's own process: connects to the proxy port, sends one request for
// the resource and closes at once; "sent" when it did.
std::vector<std::string> requestAndCloseAsNobody()
{
    const std::string program = "import socket\n"
                                "c = socket.create_connection(('127.0.0.1', " +
                                std::to_string(VrttlsdSandbox::kProxyPort) +
                                "))\n"
                                "c.sendall(b'GET http://" +
                                VrttlsdSandbox::kResource +
                                "/ HTTP/1.1\\r\\nHost: " + VrttlsdSandbox::kResource +
                                "\\r\\n\\r\\n')\n"
                                "c.close()\n"
                                "print('sent', flush=True)\n";
    return {"setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups", "/usr/bin/python3", "-c", program};
}

void closedAtOnce(VrttlsdSandbox &tls)
{
    VrttlsdSandbox::Options options;
    options.resourceAsksForCertificate = true;
    ASSERT_NO_FATAL_FAILURE(tls.prepare(options));
    service_test::Peers peers;
    ASSERT_TRUE(tls.startVrttlsd()) << tls.vrttlsdOutput();
    ASSERT_TRUE(tls.waitForLog(VrttlsdSandbox::kNotModified, 120)) << tls.log();
    const auto questions = [&peers] {
        std::size_t n = 0;
        for (const vrt::test::PeerFrame &frame : peers.gui.frames())
            n += frame.code == 26 || frame.code == 28;
        return n;
    };

    // The kernel completes the connection and queues it while the service
    // stands still; the request is sent and the socket closed, and the
    // closed socket passes into its time-wait, before the service accepts
    // the connection.
    ASSERT_EQ(::kill(tls.vrttlsdPid(), SIGSTOP), 0);
    const vrt::test::CommandResult sent = vrt::test::runCommand(requestAndCloseAsNobody());
    const bool waiting = vrt::test::waitUntil(
        [] {
            const std::string port = std::to_string(VrttlsdSandbox::kProxyPort);
            return vrt::test::runCommand({"ss", "-tanoH", "dport = :" + port}).output.find("timewait") !=
                   std::string::npos;
        },
        30);
    ASSERT_EQ(::kill(tls.vrttlsdPid(), SIGCONT), 0);
    ASSERT_EQ(sent.output, "sent\n") << sent.output;
    ASSERT_TRUE(waiting) << vrt::test::runCommand({"ss", "-tanoe"}).output;

    // A refusal of a connection whose owner is unknown is kept apart from
    // the service's records, with those of the ids of no account.
    const std::string unknownsLog = std::string(VrttlsdSandbox::kLogFile) + ".others";
    EXPECT_TRUE(vrt::test::waitForFileText(unknownsLog,
                                           "refused: its owner is unknown (sock_diag: the connection is closed"))
        << vrt::test::readText(unknownsLog) << tls.log();
    const std::string log = tls.log();
    EXPECT_EQ(log.find("(uid 0)"), std::string::npos) << log;
    EXPECT_EQ(log.find(std::string("Initiate session with ") + VrttlsdSandbox::kResource), std::string::npos) << log;
    EXPECT_EQ(questions(), 0u);
    EXPECT_EQ(tls.standIn().requestLog().find("GET / HTTP"), std::string::npos) << tls.standIn().requestLog();
    EXPECT_TRUE(tls.vrttlsdRunning());
}

TEST(TlsServiceAndClosedConnections, AConnectionClosedAtOnceIsNobodysNotRoots)
{
    const std::string unavailable = VrttlsdSandbox::unavailable();
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    for (const char *program : {"/usr/bin/setpriv", "/usr/bin/python3", "/usr/bin/ss"})
        if (::access(program, X_OK) != 0)
            GTEST_SKIP() << program << " is not installed";
    const int status = vrt::test::runWithVrttlsd(*vrt::test::tlsPki(), closedAtOnce);
    EXPECT_EQ(status, 0) << "the part in the sandbox failed (its messages are above)";
}

} // namespace

} // namespace service_closed_connection_test
