// The real vrttlsd program at work, as root in the daemons' sandbox
// (vrttlsd_sandbox.h): the resource "res.test" and the access server
// "srv.test" are the GOST web-service stand-in, root is the GUI's user with a
// client certificate and its key container in its own key folder. Scripted
// peers play the GUI and the VPN service. The program becomes a daemon, curl
// fetches the resource's page through its proxy port (GOST TLS to the
// stand-in), its first check asks the access server and is told nothing
// changed, and "vrttlsd stop" ends it.
//
// The test says what it saw on lines of its own ("vrttlsd: ..."): the setup
// script shows them.
#include "Engine/SessionStart.h"

#include "sandbox.h"
#include "service_peers.h"
#include "tls_pki.h"
#include "vrttlsd_sandbox.h"
#include "web_stand_in.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <string>

#include <unistd.h>

namespace {

using vrt::test::VrttlsdSandbox;

// What the test saw, for whoever runs it by hand.
void say(const std::string &line)
{
    std::cout << "vrttlsd: " << line << std::endl;
}

// The first line of a PEM file's Base64 text.
std::string firstBase64Line(const std::string &pemFile)
{
    std::ifstream in(pemFile);
    std::string armor, line;
    std::getline(in, armor);
    std::getline(in, line);
    return line.empty() ? "no certificate" : line;
}

std::size_t occurrences(const std::string &text, const std::string &part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Inside the sandbox: the service next to scripted peers of the GUI and the
// VPN service.
void serviceAtWork(VrttlsdSandbox &tls, const vrt::test::TlsPki &pki)
{
    ASSERT_NO_FATAL_FAILURE(tls.prepare());
    service_test::Peers peers;
    ASSERT_TRUE(tls.startVrttlsd()) << tls.vrttlsdOutput();
    say("started as a daemon (pid " + std::to_string(tls.vrttlsdPid()) + ")");

    // The pass's first check goes out once the GUI named its user, through
    // the update port and a check session.
    ASSERT_TRUE(tls.waitForLog(VrttlsdSandbox::kNotModified, 120)) << tls.log();
    say("the check pass logged \"NotModified\"");
    const std::string requests = tls.standIn().requestLog();
    EXPECT_EQ(occurrences(requests, "\"POST /websrv/resources/ HTTP/1.1\" 304"), 1u) << requests;
    // The user's certificate and the stored hash ("current") went with it.
    EXPECT_NE(requests.find(firstBase64Line(pki.pem("client256"))), std::string::npos) << requests;
    EXPECT_NE(requests.find("\"hash\":\"63757272656E74\""), std::string::npos) << requests;

    const vrt::test::CommandResult fetched = vrt::test::runCommand(
        {"curl", "-sS", "--max-time", "30", "-x", VrttlsdSandbox::kProxy, "http://res.test/"});
    EXPECT_EQ(fetched.status, 0);
    EXPECT_EQ(fetched.output, VrttlsdSandbox::kPage) << tls.log();
    say("curl -x " + std::string(VrttlsdSandbox::kProxy) + " http://res.test/ printed: " +
        fetched.output.substr(0, fetched.output.find('\n')));
    EXPECT_NE(tls.log().find("Connection with res.test:443 established"), std::string::npos) << tls.log();

    // No session failed in a way the GUI heard of.
    for (const vrt::test::PeerFrame &frame : peers.gui.frames())
        EXPECT_NE(frame.code, engine::kTlsErrorMessageCode) << frame.payload;

    EXPECT_EQ(tls.stopVrttlsd(), 0) << tls.log();
    EXPECT_TRUE(tls.waitForLog(VrttlsdSandbox::kStopLine));
    const std::string log = tls.log();
    EXPECT_EQ(log.find("Exception"), std::string::npos) << log;
    say("\"vrttlsd stop\" ended it");
}

TEST(TlsServiceAtWork, ProxiesAResourceChecksForUpdatesAndStops)
{
    const std::string unavailable = VrttlsdSandbox::unavailable();
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    if (::access("/usr/bin/curl", X_OK) != 0)
        GTEST_SKIP() << "/usr/bin/curl is not installed";
    const vrt::test::TlsPki &pki = *vrt::test::tlsPki();

    // An exception of the set-up is a failure with its text, not a crash
    // of the sandbox.
    const int status = vrt::test::runSandboxed([&](vrt::test::Sandbox &) {
        VrttlsdSandbox tls(pki);
        try {
            serviceAtWork(tls, pki);
        } catch (const std::exception &e) {
            ADD_FAILURE() << "exception: " << e.what();
        }
        // Also when a failure above cut the run short.
        EXPECT_EQ(tls.sanitizerReports(), "");
    });
    EXPECT_EQ(status, 0) << "the part in the sandbox failed (its messages are above)";
}

} // namespace
