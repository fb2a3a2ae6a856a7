// A real engine pass with the service's own updater, as root in network and
// mount namespaces of the test's own: the access server "srv.test" is the
// GOST web-service stand-in behind a relay on port 443 of its address, its
// certificate chains to a stored root and is the one stored for it. The
// GUI accepts every update. The check goes to the server through the
// engine's own update port and a check session, the download through a
// download session; what came is merged into the user's settings file with
// its hash, also when the lists did not change, so that the next check is
// answered "not modified". The check carries the user's certificate found
// by name in the user's store; a name the store does not hold sends no
// check. A server presenting another certificate than the stored one gets
// no request at all.
#include "Engine/ConfigUpdater.h"
#include "Engine/Updater.h"
#include "backend_netns.h"
#include "cert_verify_fixture.h"
#include "log_capture.h"
#include "tls_pki.h"
#include "web_stand_in.h"

#include "CryptoUtils/CertificateStorage.h"
#include "settings/general_settings.h"
#include "settings/global_settings.h"
#include "settings/public_settings.h"
#include "settings/user_settings.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace e2e_update_test {

using namespace backend_test;

namespace {

constexpr char kServerAddress[] = "10.79.0.1";
constexpr char kChangedAddress[] = "10.79.0.2";
constexpr char kUserCertificate[] = "TLS Client 256";

const char kProxies[] = R"([{"frontendname": "https://portal.srv.test", "with_startpage": true}])";
const char kTunnels[] = R"([{"name": "ssh.srv.test", "serverport": 22}])";

void store(const char *storage, const std::string &name)
{
    auto handle = CertificateStorage::open(storage);
    ASSERT_GE(CertificateStorage::addCertificate(handle, vrt::test::pkiCertificate(name)), 0) << name;
}

std::vector<std::string> payloads(std::int32_t code)
{
    std::vector<std::string> out;
    for (const auto &frame : vrt::test::sentFrames())
        if (frame.code == code)
            out.push_back(frame.payload);
    return out;
}

std::size_t occurrences(const std::string &text, const std::string &part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

std::size_t logCount(const testing_log::CaptureScope &log, const std::string &part)
{
    std::size_t n = 0;
    for (const std::string &line : log.texts())
        n += line.find(part) != std::string::npos;
    return n;
}

std::string fileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The base64 text of a PEM certificate: no armour, no line breaks (nor the
// escaped ones that the web service's log shows as a backslash and "n").
std::string bareBase64(std::string pem)
{
    for (const char *piece : {"-----BEGIN CERTIFICATE-----", "-----END CERTIFICATE-----", "\\n"})
        for (std::size_t at; (at = pem.find(piece)) != std::string::npos;)
            pem.erase(at, std::strlen(piece));
    pem.erase(std::remove_if(pem.begin(), pem.end(), [](unsigned char c) { return std::isspace(c); }), pem.end());
    return pem;
}

// The JSON body of the first POST in the web service's log (only a POST
// logs a body, ahead of its request line).
nlohmann::json firstPostBody(const std::string &requests)
{
    const std::string marker = "Body: ";
    const std::size_t at = requests.find(marker);
    if (at == std::string::npos)
        return nullptr;
    const std::size_t from = at + marker.size();
    const std::string line = requests.substr(from, requests.find('\n', from) - from);
    return nlohmann::json::parse(line, nullptr, false);
}

UserSettingsData savedUser()
{
    UserSettings user("root");
    EXPECT_TRUE(user.loadConfig());
    return user.data;
}

void saveServers(const std::vector<TlsServer> &servers)
{
    PublicSettings pub("root");
    pub.data.servers = servers;
    ASSERT_TRUE(pub.saveConfig());
}

TlsServer server(std::uint64_t id, const std::string &host)
{
    TlsServer s;
    s.tlsServerId = id;
    s.name = host;
    s.host = host;
    return s;
}

TEST(UpdateEndToEnd, AcceptedUpdatesAreMergedAndRecorded)
{
    const vrt::test::TlsPki *pki = vrt::test::tlsPki();
    if (!pki || !vrt::test::pkiReady())
        GTEST_SKIP() << "openssl has no GOST support";
    inPrivateNetwork({{"srv.test", kServerAddress}, {"changed.test", kChangedAddress}}, [&] {
        ::mkdir("/etc/vrt/cert/crl", 0755);
        store("ROOT", "root256");
        store("ROOT", "inter256");
        store("VARMONDETLSCLIENTSERVER", "server256");
        store("MY", "client256");

        vrt::test::WebServiceStandIn stand(pki->pem("server256"), pki->key("server256"));
        // The same name and a chain to the same root, but not the
        // certificate stored for the server.
        vrt::test::WebServiceStandIn changed(vrt::test::pkiFile("direct256"), pki->key("server256"));
        ASSERT_TRUE(stand.started() && changed.started());
        for (const auto *s : {&stand, &changed}) {
            s->put("/websrv/proxy/proxies/", kProxies);
            s->put("/websrv/tunnel/client_tunnels/", kTunnels);
            s->setCheckStatus(200);
        }
        vrt::test::TempDir scratch;
        const auto relay = relayFrom(kServerAddress, stand.tlsPort(), scratch.file("relay.log"));
        const auto relayChanged = relayFrom(kChangedAddress, changed.tlsPort(), scratch.file("relay2.log"));

        GlobalSettings global("root");
        global.data.use_nontransparent_proxy = true;
        global.data.simple_mode = false;
        ASSERT_TRUE(global.saveConfig());
        GeneralSettings general;
        general.data.cert_check_against_crl = false;
        general.data.crl_auto_update = false;
        ASSERT_TRUE(general.saveConfig());
        UserSettings user("root");
        user.data.updateUserInfo = {{7, kUserCertificate, "stale"}};
        ASSERT_TRUE(user.saveConfig());
        saveServers({server(7, "srv.test")});
        vrt::test::GuiAnswers answers;
        answers.acceptConfigUpdate = true;
        vrt::test::setGuiAnswers(answers);

        engine::UpdateSchedulerTiming schedulerTiming;
        schedulerTiming.requestPoll = std::chrono::milliseconds(20);
        auto services = std::make_shared<ServicesWithoutStorageLibrary>(
            engine::Updater::factory({std::chrono::milliseconds(50)}), schedulerTiming);
        testing_log::CaptureScope log;
        RunningEngine running(services);
        const auto logText = [&] {
            std::string all;
            for (const std::string &line : log.texts())
                all += line + "\n";
            return all;
        };

        // The frontend's start asks; the server has something new.
        ASSERT_TRUE(eventually([] { return payloads(39).size() == 1; }, std::chrono::seconds(120))) << logText();
        EXPECT_EQ(payloads(39)[0], "Resource list updated");
        const std::string expectedHash = ConfigUpdater::sha1(
            R"({"proxies": [{"frontendname": "https://portal.srv.test", "with_startpage": true}], )"
            R"("tunnels": [{"name": "ssh.srv.test", "serverport": 22}]})");
        UserSettingsData saved = savedUser();
        ASSERT_EQ(saved.resources.size(), 1u);
        EXPECT_EQ(saved.resources[0].host, "portal.srv.test");
        EXPECT_EQ(saved.resources[0].tlsServerId, 7u);
        ASSERT_EQ(saved.tunnels.size(), 1u);
        ASSERT_EQ(saved.updateUserInfo.size(), 1u);
        EXPECT_EQ(saved.updateUserInfo[0].hashConfig, expectedHash);
        EXPECT_EQ(saved.updateUserInfo[0].updateCertName, kUserCertificate);
        const std::string requests = stand.requestLog();
        EXPECT_EQ(occurrences(requests, "\"POST /websrv/resources/ HTTP/1.1\" 200"), 1u) << requests;
        EXPECT_EQ(occurrences(requests, "\"GET /websrv/proxy/proxies/ HTTP/1.1\" 200"), 1u) << requests;
        EXPECT_EQ(occurrences(requests, "Host: vqr-update.tls-server-noverify"), 1u) << requests;
        EXPECT_EQ(occurrences(requests, "Host: vqr-update.tls-server\n"), 2u) << requests;
        EXPECT_TRUE(tlsErrorTexts().empty());
        // The check carried the user's certificate found by its name in the
        // user's store, without its armour, and the stored hash in hex.
        const nlohmann::json checkBody = firstPostBody(requests);
        ASSERT_TRUE(checkBody.is_object()) << requests;
        ASSERT_EQ(checkBody.size(), 2u) << requests;
        EXPECT_EQ(bareBase64(checkBody.value("cert", "")), bareBase64(fileText(pki->pem("client256"))));
        EXPECT_EQ(checkBody.value("hash", ""), "7374616C65");

        // Each save restarts the engine's pass, which drops a request that
        // came meanwhile: the user asks again until the answer comes.
        const auto askUntil = [&](const std::function<bool()> &answered) {
            for (int attempt = 0; attempt < 6; ++attempt) {
                running.backend().updateRequests().updateRequest = engine::kRequestedByUser;
                if (eventually(answered, std::chrono::seconds(30)))
                    return true;
            }
            return false;
        };

        // Unchanged lists under a stale hash (asked for once the engine holds
        // it): the hash alone is saved.
        ASSERT_TRUE(eventually([&] { return logCount(log, "Engine state reload") >= 1; }, std::chrono::seconds(60)));
        const std::size_t reloads = logCount(log, "Engine state reload");
        {
            UserSettings stale("root");
            stale.data = saved;
            stale.data.updateUserInfo[0].hashConfig = "stale again";
            ASSERT_TRUE(stale.saveConfig());
        }
        ASSERT_TRUE(eventually([&] { return logCount(log, "Engine state reload") > reloads; },
                               std::chrono::seconds(60)));
        ASSERT_TRUE(askUntil([] { return payloads(39).size() == 2; })) << logText();
        EXPECT_EQ(payloads(39)[1], "Resource list has not been updated");
        saved = savedUser();
        ASSERT_EQ(saved.updateUserInfo.size(), 1u);
        EXPECT_EQ(saved.updateUserInfo[0].hashConfig, expectedHash);
        EXPECT_EQ(saved.resources.size(), 1u);

        // Nothing new now.
        stand.setCheckStatus(304);
        const std::size_t notModified = logCount(log, "Finished with status \"NotModified\"");
        ASSERT_TRUE(askUntil([&] { return logCount(log, "Finished with status \"NotModified\"") > notModified; }))
            << logText();
        EXPECT_EQ(payloads(39).size(), 2u);

        // Another certificate than the stored one: refused before any
        // request, the failure reported to the GUI.
        saveServers({server(8, "changed.test")});
        ASSERT_TRUE(askUntil([] {
            for (const std::string &text : tlsErrorTexts())
                if (text.find("changed.test") != std::string::npos)
                    return true;
            return false;
        })) << logText();
        EXPECT_EQ(changed.requestLog().find("\"GET "), std::string::npos) << changed.requestLog();
        EXPECT_EQ(changed.requestLog().find("\"POST "), std::string::npos) << changed.requestLog();
        EXPECT_TRUE(log.contains("is not the one installed for")) << logText();

        // A certificate name the user's store does not hold: no check goes
        // out for that server.
        const std::size_t posts = occurrences(stand.requestLog(), "\"POST ");
        {
            UserSettings renamed("root");
            ASSERT_TRUE(renamed.loadConfig());
            renamed.data.updateUserInfo = {{7, "Nobody Here", "stale"}};
            ASSERT_TRUE(renamed.saveConfig());
        }
        saveServers({server(7, "srv.test")});
        ASSERT_TRUE(askUntil([&] { return log.contains("Certificate Nobody Here not found"); })) << logText();
        EXPECT_EQ(occurrences(stand.requestLog(), "\"POST "), posts) << stand.requestLog();
    });
}

} // namespace

} // namespace e2e_update_test
