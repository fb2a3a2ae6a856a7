// A local connection's whole road in transparent mode, through a real
// engine pass with the service's own services, real iptables diversions and
// programs that know nothing of the engine: curl, run as the GUI's user,
// asks for the resource by its name and address and gets the access
// server's page under the local CA; a host that is no resource but shares
// the resource's address reaches its own plain server untouched; the
// updater's request on the update port goes over TLS to the access server
// it names; a tunnel's bytes go over TLS to its far end; of two failing resources only the one whose failure the user can
// act on sends the GUI a message.
#include "backend_netns.h"
#include "gost_pki.h"
#include "log_capture.h"
#include "web_stand_in.h"

#include "settings/global_settings.h"
#include "settings/public_settings.h"
#include "settings/user_settings.h"

#include <gtest/gtest.h>

#include <sstream>

namespace e2e_transparent_test {

using namespace backend_test;

namespace {

constexpr char kResourceAddress[] = "10.77.0.1";
constexpr char kServerAddress[] = "10.77.0.2";
constexpr char kSelfSignedAddress[] = "10.77.0.3";
constexpr char kDownAddress[] = "10.77.0.4";
constexpr char kTunnelAddress[] = "10.77.0.5";
constexpr std::uint16_t kTunnelPort = 5555;

Resource resource(std::uint64_t id, const std::string &host)
{
    Resource r;
    r.id = id;
    r.name = host;
    r.host = host;
    r.remotePort = 443;
    r.hostForHandshake = "as.test";
    return r;
}

// The engine's DNAT rules for `port`, as iptables lists them.
int diversions(int port)
{
    const auto listed = vrt::test::runCommand({"iptables", "-t", "nat", "-S", "VQR-REDIRECTOR"});
    std::istringstream in(listed.output);
    int n = 0;
    for (std::string line; std::getline(in, line);)
        n += line.find("--dport " + std::to_string(port) + " -j DNAT") != std::string::npos;
    return n;
}

// A self-signed server certificate that is no CA: the access server nobody
// vouches for.
bool selfSignedLeaf(const std::string &dir)
{
    const std::string config = dir + "/req.cnf";
    const std::string text = "[req]\ndistinguished_name = dn\n[dn]\n";
    vrt::test::writeFile(config, vrt::test::Bytes(text.begin(), text.end()));
    return vrt::test::runOpenssl({"req", "-config", config, "-x509", "-newkey", "gost2012_256", "-pkeyopt",
                                  "paramset:A", "-nodes", "-days", "30", "-subj", "/CN=self.test", "-addext",
                                  "basicConstraints=critical,CA:FALSE", "-keyout", dir + "/self.key", "-out",
                                  dir + "/self.pem"})
               .status == 0;
}

TEST(TransparentEndToEnd, ResourcesPassThroughUpdatesAndGuiMessages)
{
    const v4test::CredPki *pki = v4test::credPki();
    if (!pki)
        GTEST_SKIP() << "openssl has no GOST support";
    inPrivateNetwork({{"res.test", kResourceAddress},
                      {"plain.test", kResourceAddress},
                      {"srv.test", kServerAddress},
                      {"self.test", kSelfSignedAddress},
                      {"down.test", kDownAddress},
                      {"tun.test", kTunnelAddress}},
                     [&] {
        vrt::test::WebServiceStandIn server(pki->serverPem, pki->serverKey);
        ASSERT_TRUE(server.started());
        server.put("/page.html", "the resource's page\n");
        server.put("/websrv/check/", "no news\n");
        vrt::test::TempDir scratch;
        ASSERT_TRUE(selfSignedLeaf(scratch.path()));
        vrt::test::WebServiceStandIn untrusted(scratch.file("self.pem"), scratch.file("self.key"));
        ASSERT_TRUE(untrusted.started());
        const auto toServer = relayFrom(kResourceAddress, server.tlsPort(), scratch.file("relay1.log"));
        const auto toUpdates = relayFrom(kServerAddress, server.tlsPort(), scratch.file("relay2.log"));
        const auto toUntrusted = relayFrom(kSelfSignedAddress, untrusted.tlsPort(), scratch.file("relay3.log"));
        vrt::test::TempDir site;
        const std::string plainPage = "plain origin\r\n\x01\xff";
        vrt::test::writeFile(site.file("plain.html"), vrt::test::Bytes(plainPage.begin(), plainPage.end()));
        // On every address: the resource's and the access server's.
        const auto origin = plainOrigin("0.0.0.0", 80, site.path(), scratch.file("origin.log"));
        // The tunnel's far end: the plain server behind a TLS front of the
        // access server.
        const int front = server.startTlsFront(80);
        ASSERT_NE(front, 0);
        const auto toTunnel = relayFrom(kTunnelAddress, front, scratch.file("relay4.log"), kTunnelPort);

        GlobalSettings global("root");
        global.data.use_nontransparent_proxy = false;
        // The stand-in's chain is not in the stores: the certificate alone
        // is judged.
        global.data.simple_mode = true;
        ASSERT_TRUE(global.saveConfig());
        UserSettings user("root");
        user.data.resources = {resource(1, "res.test"), resource(2, "self.test"), resource(3, "down.test")};
        Resource tunnel = resource(4, "tun.test");
        tunnel.remotePort = kTunnelPort;
        user.data.tunnels = {tunnel};
        ASSERT_TRUE(user.saveConfig());
        ASSERT_TRUE(saveUpdateServer(7, "srv.test"));

        testing_log::CaptureScope log;
        RunningEngine running(std::make_shared<ServicesWithoutStorageLibrary>());
        // Each acceptor says so once its diversions are in place; listing the
        // rules meanwhile would only hold up the engine's own iptables calls.
        ASSERT_TRUE(eventually(
            [&] {
                for (const char *host : {"res.test:443", "self.test:443", "down.test:443", "tun.test:5555"})
                    if (!log.contains(std::string("to access ") + host))
                        return false;
                return running.updatePort() != 0;
            },
            std::chrono::seconds(60)));
        // Every resource's port 443 and the plain HTTP port diverted.
        EXPECT_EQ(diversions(443), 3) << vrt::test::runCommand({"iptables", "-t", "nat", "-S"}).output;
        EXPECT_GE(diversions(80), 2) << vrt::test::runCommand({"iptables", "-t", "nat", "-S"}).output;
        EXPECT_EQ(diversions(kTunnelPort), 1) << vrt::test::runCommand({"iptables", "-t", "nat", "-S"}).output;
        const std::uint16_t updatePort = running.updatePort();
        ASSERT_NE(updatePort, 0);
        const std::string root = localRootFile(scratch.file("root.pem"));

        // The resource by its name: the access server's page under the local
        // CA's certificate for that name.
        const auto page = curlAsUser({"--cacert", root, "--resolve", std::string("res.test:443:") + kResourceAddress,
                                      "https://res.test/page.html"});
        EXPECT_EQ(page.status, 0);
        EXPECT_EQ(page.output, "the resource's page\n");
        EXPECT_NE(server.requestLog().find("GET /page.html"), std::string::npos) << server.requestLog();

        // Another name on the resource's address: through the engine, without
        // TLS, to the plain server there.
        const auto plain = curlAsUser({"http://plain.test/plain.html"});
        EXPECT_EQ(plain.status, 0);
        EXPECT_TRUE(plain.output == plainPage) << plain.output;
        EXPECT_TRUE(log.contains("Initiate session with plain.test:80"));
        EXPECT_TRUE(origin->waitForOutput("\"GET /plain.html HTTP/1.1\" 200", 5)) << origin->output();

        // The updater's request names the access server; it leaves over TLS.
        // Without the header it is an ordinary request for a host that is no
        // resource, passed on to the plain server on port 80 of that host.
        const auto onUpdatePort = [&](const std::vector<std::string> &headers) {
            std::vector<std::string> argv{"curl", "-sS", "--max-time", "30", "-H", "Host: srv.test"};
            argv.insert(argv.end(), headers.begin(), headers.end());
            argv.push_back("http://127.0.0.1:" + std::to_string(updatePort) + "/websrv/check/");
            return vrt::test::runCommand(argv);
        };
        const auto plainCheck = onUpdatePort({});
        EXPECT_EQ(plainCheck.status, 0);
        EXPECT_TRUE(origin->waitForOutput("\"GET /websrv/check/ HTTP/1.1\" 404", 5)) << origin->output();
        EXPECT_EQ(server.requestLog().find("GET /websrv/check/"), std::string::npos) << server.requestLog();
        const auto check = onUpdatePort({"-H", "tls-server-check-update-header: true"});
        EXPECT_EQ(check.status, 0);
        EXPECT_EQ(check.output, "no news\n");
        EXPECT_NE(server.requestLog().find("GET /websrv/check/"), std::string::npos) << server.requestLog();
        // Another account that finds the port is refused: the packet filter
        // diverts the GUI user's connections alone, and the port serves no
        // one else.
        const auto stranger = vrt::test::runCommand(
            {"setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups", "curl", "-sS", "--max-time", "30",
             "-o", "/dev/null", "-w", "%{http_code}", "-H", "Host: srv.test", "-H",
             "tls-server-check-update-header: true", "http://127.0.0.1:" + std::to_string(updatePort) + "/websrv/check/"});
        EXPECT_EQ(stranger.output, "403");
        EXPECT_TRUE(log.contains("(uid 65534) refused"));

        // The tunnel's bytes, whatever they are, go over TLS to its far end.
        const auto tunnelled = curlAsUser({"http://tun.test:" + std::to_string(kTunnelPort) + "/plain.html"});
        EXPECT_EQ(tunnelled.status, 0);
        EXPECT_TRUE(tunnelled.output == plainPage) << tunnelled.output;
        EXPECT_TRUE(log.contains("Initiate session with tun.test:5555"));

        // A self-signed access server is the user's to know about; a refused
        // connection is not.
        vrt::test::clearSentFrames();
        const auto selfSigned = curlAsUser({"--cacert", root, "--resolve",
                                            std::string("self.test:443:") + kSelfSignedAddress,
                                            "https://self.test/page.html"});
        EXPECT_NE(selfSigned.status, 0);
        const auto down = curlAsUser(
            {"--cacert", root, "--resolve", std::string("down.test:443:") + kDownAddress, "https://down.test/"});
        EXPECT_NE(down.status, 0);
        EXPECT_TRUE(eventually([&] { return log.contains("Failed to establish connection with down.test:443"); }));
        EXPECT_EQ(tlsErrorTexts(), std::vector<std::string>{"User refused to use self signed certificate"});
    });
}

} // namespace

} // namespace e2e_transparent_test
