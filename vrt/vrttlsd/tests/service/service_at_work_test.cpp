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
#include "Engine/ConfigUpdater.h"
#include "Engine/SessionStart.h"
#include "hui/codes.h"
#include "settings/user_settings.h"

#include "sandbox.h"
#include "service_peers.h"
#include "tls_pki.h"
#include "vrttlsd_sandbox.h"
#include "web_stand_in.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include <unistd.h>

namespace service_at_work_test {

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

    // No session failed in a way the GUI heard of (the notice of the
    // account's new local root is no failure).
    for (const vrt::test::PeerFrame &frame : peers.gui.frames())
        if (frame.payload.find("was made for your account") == std::string::npos) {
            EXPECT_NE(frame.code, engine::kTlsErrorMessageCode) << frame.payload;
        }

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

    const int status =
        vrt::test::runWithVrttlsd(pki, [&](VrttlsdSandbox &tls) { serviceAtWork(tls, pki); });
    EXPECT_EQ(status, 0) << "the part in the sandbox failed (its messages are above)";
}

// What the access server has new for the user: one web resource, one
// tunnel; and the hash the service keeps for them.
const char kProxies[] = R"([{"frontendname": "https://portal.srv.test", "with_startpage": true}])";
const char kTunnels[] = R"([{"name": "ssh.srv.test", "serverport": 22}])";

std::string upperHex(const std::string &bytes)
{
    std::string out;
    char two[3];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02X", c);
        out += two;
    }
    return out;
}

void acceptedUpdate(VrttlsdSandbox &tls)
{
    ASSERT_NO_FATAL_FAILURE(tls.prepare());
    tls.standIn().put("/websrv/proxy/proxies/", kProxies);
    tls.standIn().put("/websrv/tunnel/client_tunnels/", kTunnels);
    tls.standIn().setCheckStatus(200);
    service_test::Peers peers;
    peers.gui.script(REPLY___ASK_USER_TO_ACCEPT_CONFIG_UPDATE, {{REPLY___ASK_USER_TO_ACCEPT_CONFIG_UPDATE_RESULT, "accepted"}});
    ASSERT_TRUE(tls.startVrttlsd()) << tls.vrttlsdOutput();

    // The first check finds something new; the GUI accepts; the service
    // downloads it and tells the GUI.
    const auto guiHeard = [&](std::int32_t code) {
        std::vector<std::string> out;
        for (const vrt::test::PeerFrame &frame : peers.gui.frames())
            if (frame.code == code)
                out.push_back(frame.payload.substr(0, frame.payload.find('\0')));
        return out;
    };
    ASSERT_TRUE(vrt::test::waitUntil([&] { return !guiHeard(REPLY_RESOURCES_DOWNLOAD_SUCCESS).empty(); }, 180))
        << tls.log();
    EXPECT_EQ(guiHeard(REPLY_RESOURCES_DOWNLOAD_SUCCESS).front(), "Resource list updated");
    EXPECT_EQ(guiHeard(REPLY___ASK_USER_TO_ACCEPT_CONFIG_UPDATE).size(), 1u);
    EXPECT_NE(tls.log().find("Configuration update: accepted"), std::string::npos) << tls.log();
    say("the GUI accepted an update and the service downloaded it");

    // settings-tlsUser.json holds the new lists and their hash.
    const std::string expectedHash = ConfigUpdater::sha1(
        R"({"proxies": [{"frontendname": "https://portal.srv.test", "with_startpage": true}], )"
        R"("tunnels": [{"name": "ssh.srv.test", "serverport": 22}]})");
    UserSettings user(VrttlsdSandbox::kUser);
    ASSERT_TRUE(user.loadConfig());
    bool portal = false;
    for (const auto &resource : user.data.resources)
        portal = portal || (resource.host == "portal.srv.test" && resource.tlsServerId == VrttlsdSandbox::kServerId);
    EXPECT_TRUE(portal);
    ASSERT_EQ(user.data.tunnels.size(), 1u);
    ASSERT_EQ(user.data.updateUserInfo.size(), 1u);
    EXPECT_EQ(user.data.updateUserInfo[0].hashConfig, expectedHash);
    EXPECT_EQ(user.data.updateUserInfo[0].updateCertName, VrttlsdSandbox::kUserCertificate);

    // The next check carries that hash and is told nothing changed. Each
    // save of the settings restarts the service's pass, which drops a
    // request that came meanwhile: the GUI asks again until it is answered.
    tls.standIn().setCheckStatus(304);
    bool answered = false;
    for (int attempt = 0; attempt < 6 && !answered; ++attempt) {
        ASSERT_TRUE(peers.gui.send(service_test::kSelf, REPLY_CHECK_RESOURCES_DOWNLOAD));
        answered = tls.waitForLog(VrttlsdSandbox::kNotModified, 30);
    }
    ASSERT_TRUE(answered) << tls.log();
    const std::string requests = tls.standIn().requestLog();
    EXPECT_GE(occurrences(requests, "\"POST /websrv/resources/ HTTP/1.1\" 304"), 1u) << requests;
    EXPECT_NE(requests.find("\"hash\":\"" + upperHex(expectedHash) + "\""), std::string::npos) << requests;
    EXPECT_EQ(guiHeard(REPLY___ASK_USER_TO_ACCEPT_CONFIG_UPDATE).size(), 1u) << "nothing new to accept";
    say("the next check sent the new hash and was told \"NotModified\"");

    EXPECT_EQ(tls.stopVrttlsd(), 0) << tls.log();
}

TEST(TlsServiceAtWork, AnUpdateTheGuiAcceptedIsMergedAndTheNextCheckIsNotModified)
{
    const std::string unavailable = VrttlsdSandbox::unavailable();
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    const vrt::test::TlsPki &pki = *vrt::test::tlsPki();
    const int status = vrt::test::runWithVrttlsd(pki, acceptedUpdate);
    EXPECT_EQ(status, 0) << "the part in the sandbox failed (its messages are above)";
}

} // namespace

} // namespace service_at_work_test
