// The VPN client base through a small client of the test's own: its
// parameter block and session record, the server-acceptance question with
// a user who answers or not, passwords and server lists written into the
// account, server texts from the access server, and the certificate checks
// against GOST chains with CRLs in the user's CRL store.
#include "VrtVpnClient.h"

#include "vpn_fixture.h"

#include "certs/cert_processor.h"
#include "certs/crl_manager.h"
#include "proxies.h"
#include "log/log.h"

#include <crypto/x509cert.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace vpn_client_test {

namespace {

using vpnfx::der;

// Supplies the hooks the base leaves to a concrete client, without any network: connect and stop
// report success at once. The inherited constructors let the tests run the base class logic on its
// own, steered through the base's m_ended and m_wasConnected.
class TestClient final : public VrtVpnClient {
public:
    using VrtVpnClient::VrtVpnClient;
    void onTick() override {}
    int32_t connect() override { return 0; }
    int32_t stop(const std::string &) override { return 0; }
    void updateParams(const _session_params &) override {}
    bool isActive() override { return !m_ended; }
    session_state state() override
    {
        session_state s{};
        // Depends on m_wasConnected so that a test can flip that field and see through getState
        // that the base asks this override: 1 before, 4 after.
        s.status = m_wasConnected ? 4 : 1;
        return s;
    }
};

// The account the tests share: named "work", owned by root. In authType, 0 stands for a
// certificate account and 1 for a login account; version 3 selects the older protocol, under which
// CRLs are not consulted.
_Account account(int authType, uint32_t version = 4)
{
    _Account a("work");
    a.user = "root";
    a.userLogin = "login";
    a.authType = authType;
    a.params.rasVersion = version;
    a.password.assign(reinterpret_cast<const uint8_t *>("stored"), 6);
    // The mask names the four fields user, authType, rasVersion and userLogin set above. A field
    // added here later needs its bit considered too.
    a.presenceMask = _Account::User | _Account::AuthType | _Account::RasVersion | _Account::UserLogin;
    return a;
}

// Uses a different number for nearly each field, so a value copied into the wrong place of the
// parameter block or session record shows up as a mismatch.
ConnectionConfigStruct entry()
{
    ConnectionConfigStruct c;
    c.extra = 3;
    // Two characters longer than the 128-byte serverAddress of the session record, to show that
    // the copy is cut off at the field's end.
    c.serverAddressText = std::string(130, 's');
    c.serverPort = 8443;
    c.localPort = 7600;
    c.tcp = true;
    c.connectTryCount = 7;
    c.connectTryInterval = 9;
    c.disconnectOnTimeout = 300;
    return c;
}

// Without a profile, one is made whose account equals the client's. A profile passed in is used as
// it stands, so its account may differ from the client's own; the password and server list tests
// depend on that.
std::shared_ptr<TestClient> client(int authType = 0, uint32_t version = 4,
                                   std::shared_ptr<vrt::ProfileData> profile = nullptr)
{
    if (!profile) {
        profile = std::make_shared<vrt::ProfileData>();
        profile->username = "root";
        profile->account = account(authType, version);
    }
    return std::make_shared<TestClient>(account(authType, version), entry(), profile);
}

// Lines the log writes, for the lines a check must leave.
class LogLines final : public vrt::log::Target {
public:
    std::string id() const override { return "vpn-client-test"; }
    void write(int, const std::string &text, const std::string &) override
    {
        // Log lines may come from another thread while a test searches them, so write and has take
        // the same lock.
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(text);
    }
    bool has(const std::string &part)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto &l : lines)
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

// The form is host:tcpPort:udpPort:protocol, where missing parts become 443, 4433 and TCP. Each
// port falls back alone: "h:x:2" keeps UDP port 2 beside the default 443. Values outside 1 to
// 65535 count as missing, trailing letters after digits are dropped, and just the exact lowercase
// "udp" turns tcp to 0.
TEST(VpnClientBase, ServerTexts)
{
    const struct {
        const char *text;
        std::string host;
        int32_t tcpPort, udpPort, tcp;
    } cases[] = {
        {"h", "h", 443, 4433, 1},
        {"as.example:8443", "as.example", 8443, 4433, 1},
        {"h:1:2:udp", "h", 1, 2, 0},
        {"h:443:5000:udp", "h", 443, 5000, 0},
        {"h:x:2", "h", 443, 2, 1},
        {"h::x", "h", 443, 4433, 1},
        {"h:1:2:UDP", "h", 1, 2, 1},
        {"h:1:2:tcp", "h", 1, 2, 1},
        {"h:70000", "h", 443, 4433, 1},
        {"h:0:99999999999999999999", "h", 443, 4433, 1},
        {"h:8443abc", "h", 8443, 4433, 1},
        {"h:-5", "h", 443, 4433, 1},
        {":", "", 443, 4433, 1},
        {"h:1:2:udp:more", "h", 1, 2, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const ServerAddress a = VrtVpnClient::parseServerAddress(c.text);
        EXPECT_EQ(c.host, a.host);
        EXPECT_EQ(c.tcpPort, a.tcpPort);
        EXPECT_EQ(c.udpPort, a.udpPort);
        EXPECT_EQ(c.tcp, a.tcp);
    }
    auto lines = std::make_shared<LogLines>();
    vrt::log::add_target(lines);
    // The default that replaces a rejected port hides the mistake from the caller, so the log has
    // to carry the rejected text.
    VrtVpnClient::parseServerAddress("h:70000");
    vrt::log::drop_targets();
    EXPECT_TRUE(lines->has("70000"));
}

TEST(VpnClientBase, ParametersAndSessionRecord)
{
    auto c = client(1);
    EXPECT_EQ("root", c->m_params.username);
    EXPECT_EQ(3, c->m_params.channel);
    EXPECT_EQ(1, c->m_params.authType);
    EXPECT_EQ("TCP", c->m_params.transport);
    EXPECT_EQ("login", c->m_params.userLogin);
    EXPECT_EQ("work", c->m_params.profileName);
    EXPECT_FALSE(c->m_params.persistentConnection);
    // -1 means that no answer has been given yet, which keeps it apart from the 0 that
    // askServerAnswer returns when the rounds run out.
    EXPECT_EQ(-1, c->m_serverAnswer);

    const _session_params p = c->getSessionParams();
    EXPECT_EQ(3u, p.extra);
    // Built with an explicit length because the cut-off address fills the whole field and leaves
    // no room for a terminating zero; reading it as a C string would run past its end.
    EXPECT_EQ(std::string(128, 's'), std::string(p.serverAddress, sizeof p.serverAddress));
    EXPECT_EQ(8443, p.serverPort);
    EXPECT_EQ(7600, p.localPort);
    // Neither entry() nor account() sets an MTU, so 1450 is the default the base fills in. The
    // same holds for reconnectOnLoss below.
    EXPECT_EQ(1450u, p.mtu);
    EXPECT_EQ(7u, p.connectTryCount);
    EXPECT_EQ(9u, p.connectTryInterval);
    EXPECT_EQ(1u, p.reconnectOnLoss);
    EXPECT_EQ(300u, p.disconnectOnTimeout);
    EXPECT_EQ(4u, p.rasVersion);

    session_state s{};
    EXPECT_EQ(0, c->getState(s));
    EXPECT_EQ(1, static_cast<int32_t>(s.status));
    c->m_wasConnected = true;
    EXPECT_EQ(0, c->getState(s));
    EXPECT_EQ(4, static_cast<int32_t>(s.status));
    EXPECT_EQ(0, c->quality());

    // The older protocol never consults CRLs.
    EXPECT_FALSE(client(0, 3)->m_params.generalSettings.cert_check_against_crl);
}

TEST(VpnClientBase, ServerAcceptanceQuestion)
{
    vpnfx::Notices notices;
    auto silent = client();
    // Shortens the wait between looks, so that running through all rounds without an answer takes
    // a fraction of a second.
    silent->answerPoll = std::chrono::milliseconds(1);
    EXPECT_EQ(0, silent->askServerAnswer("accept server.test?"));
    ASSERT_TRUE(notices.waitFor(1));
    EXPECT_EQ(std::vector<std::string>{"accept server.test?"}, notices.texts(REPLY_NEED_AS_CERT_ACT_TYPE));

    // The notices pile up over the whole test. The silent client's question is the first, so the
    // two answering rounds wait for a total of 2 and then 3.
    size_t asked = 1;
    for (int answer : {1, 2}) {
        auto c = client();
        // 40 rounds of 250 ms: the answer is taken at the first look after
        // it came, far inside the 10 s of all rounds even when a loaded
        // machine is ten times slower.
        c->answerPoll = std::chrono::milliseconds(250);
        ++asked;
        // The user answers the question once it is shown: an answer before
        // the question would be one to an earlier question.
        std::thread user([&] {
            // If the question does not show up in time, no answer is set; askServerAnswer then
            // runs out of rounds and the comparison fails instead of hanging.
            if (vrt::test::waitUntil([&] { return notices.texts(REPLY_NEED_AS_CERT_ACT_TYPE).size() >= asked; }))
                c->setServerAnswer(answer);
        });
        const auto start = std::chrono::steady_clock::now();
        // An EXPECT and not an ASSERT: an early return here would destroy a thread that is still
        // joinable, which ends the whole program. The thread also refers to c, answer and asked,
        // so it must be joined before they go.
        EXPECT_EQ(answer, c->askServerAnswer("accept?"));
        user.join();
        // Far fewer than the 40 rounds went by.
        EXPECT_LT(std::chrono::steady_clock::now() - start, c->answerPoll * VrtVpnClient::kAnswerRounds);
    }
}

// Reads root's configuration as raw text, so tests can look for tags and clear passwords without
// going through the account parser. A missing file gives an empty string.
std::string configText()
{
    std::ifstream in(Personals("root", "").cfgPath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(VpnClientBase, RememberedPasswordsGoIntoTheAccount)
{
    vpnfx::isolated([] {
        const struct {
            const char *what;
            int authType;
            bool storePassword, storePin;
            std::vector<std::string> stored, absent;
        } cases[] = {
            {"certificate account: key password and PIN", 0, true, true, {"<KEY_PASSWORD>", "<KEY_PIN>"},
             {"<USER_PASSWORD>"}},
            {"login account: login password; no PIN", 1, true, true, {"<USER_PASSWORD>"},
             {"<KEY_PASSWORD>", "<KEY_PIN>"}},
            {"login account, PIN alone: nothing", 1, false, true, {}, {"<USER_PASSWORD>", "<KEY_PASSWORD>", "<KEY_PIN>"}},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            // The checks search the whole file, so tags left by the preceding case would spoil the
            // "absent" list.
            std::filesystem::remove(Personals("root", "").cfgPath);
            _Account a = account(c.authType);
            // Drops the "stored" password that account() sets, so that a password tag found later
            // can come from savePasswords alone.
            a.password = VrtPasswd();
            ASSERT_EQ(0, vpnfx::addRootAccount(a));
            auto profile = std::make_shared<vrt::ProfileData>();
            profile->username = "root";
            profile->account = a;
            profile->keyPassword.assign(reinterpret_cast<const uint8_t *>("typed"), 5);
            profile->pin.assign(reinterpret_cast<const uint8_t *>("1234"), 4);
            profile->storeKeyPassword = c.storePassword;
            profile->storePin = c.storePin;
            EXPECT_EQ(0, client(c.authType, 4, profile)->savePasswords());
            const std::string text = configText();
            for (const auto &s : c.stored)
                EXPECT_NE(std::string::npos, text.find(s)) << s;
            for (const auto &s : c.absent)
                EXPECT_EQ(std::string::npos, text.find(s)) << s;
            // Never in the clear.
            EXPECT_EQ(std::string::npos, text.find("typed"));
            _Account stored = vpnfx::storedAccount("work");
            // Reads the password back in the clear to show that the written form can be recovered:
            // "typed" where it was to be remembered, empty in the PIN-only case.
            VrtSecContainer plain;
            stored.password.getPasswdContainer(plain);
            EXPECT_EQ(c.storePassword ? "typed" : "", std::string(plain.begin(), plain.end()));
            EXPECT_EQ("login", stored.userLogin);
        }
        // Nothing to remember: nothing written. An account that is gone: the error.
        auto profile = std::make_shared<vrt::ProfileData>();
        profile->username = "root";
        profile->account = account(0);
        EXPECT_EQ(0, client(0, 4, profile)->savePasswords());
        // The client's own account is still named "work"; just the profile's name changes, so
        // -1006 shows that the account is looked up by the profile. The store flag must be set as
        // well, or the call would return 0 as above with nothing to write.
        profile->account.name = "gone";
        profile->storeKeyPassword = true;
        EXPECT_EQ(-1006, client(0, 4, profile)->savePasswords());
    });
}

TEST(VpnClientBase, AnnouncedServersReplaceTheConnections)
{
    vpnfx::isolated([] {
        _Account a = account(0);
        ConnectionConfigStruct old;
        old.serverAddressText = "old.example";
        a.connections.push_back(old);
        ASSERT_EQ(0, vpnfx::addRootAccount(a));
        auto c = client(0);
        // The third text has a port out of range. It is still stored, with port 443, so one bad
        // port does not cost the user a server. Three entries afterwards, not four, show that
        // "old.example" was replaced and not added to.
        c->updateServerList({"one.example:8443", "two.example:1:2:udp", "bad.example:70000"});
        const _Account stored = vpnfx::storedAccount("work");
        ASSERT_EQ(3u, stored.connections.size());
        EXPECT_EQ("one.example", stored.connections[0].serverAddressText);
        EXPECT_EQ(8443, stored.connections[0].tcpPort);
        EXPECT_TRUE(stored.connections[0].tcp);
        EXPECT_EQ("two.example", stored.connections[1].serverAddressText);
        EXPECT_EQ(1, stored.connections[1].tcpPort);
        EXPECT_EQ(2, stored.connections[1].udpPort);
        EXPECT_FALSE(stored.connections[1].tcp);
        EXPECT_EQ(443, stored.connections[2].tcpPort);
        EXPECT_EQ("login", stored.userLogin);

        // A profile without a user writes nothing.
        auto nobody = std::make_shared<vrt::ProfileData>();
        nobody->account = account(0);
        // The list holds one server, so a write would have left one connection in the account; the
        // count of three shows it was untouched.
        client(0, 4, nobody)->updateServerList({"three.example"});
        EXPECT_EQ(3u, vpnfx::storedAccount("work").connections.size());
    });
}

// The CA certificates and CRLs named, stored as the product stores them.
void storePki(const std::vector<std::string> &cas, const std::vector<std::string> &crls)
{
    for (const auto &n : cas)
        ASSERT_GE(vpnfx::store(CertStorage::CT_CA, der(n)), 0) << n;
    for (const auto &n : crls)
        ASSERT_GE(vpnfx::store(CertStorage::CT_CRL, der(n)), 0) << n;
}

UserInterface::CertProcessor processorOf(VrtVpnClient &c, CertStorage::CertType type)
{
    UserInterface::CertProcessor p;
    // The context is taken from the client's own parameters, so that the processor works with the
    // same user and settings as the client under test.
    p.ctx = PContext(static_cast<Context &>(c.m_params));
    p.certType = type;
    return p;
}

// The chain is server, then inter, then root. The server is looked up in inter's CRL and inter in
// root's, so both CRLs are needed: -1210 reports a missing one at either step, -1030 a revoked
// server and -1222 a revoked CA. Where the store holds several CRLs of one issuer, the latest
// counts, even if an older one lists the certificate.
TEST(VpnClientCertificates, CrlWalkOverServerAndCas)
{
    VPNFX_NEED_PKI();
    const struct {
        const char *what;
        std::vector<std::string> crls;
        const char *cert;
        int result;
    } cases[] = {
        {"current CRLs, nothing revoked", {"rootCrl", "interCrlNew"}, "server", 0},
        {"no CRL of the issuer", {"rootCrl"}, "server", -1210},
        {"the later CRL decides: not revoked", {"rootCrl", "interCrlOld", "interCrlNew"}, "server", 0},
        {"the later CRL decides: revoked", {"rootCrl", "interCrlNew", "interCrlRevokes"}, "server", -1030},
        {"a revoked CA", {"rootCrlRevokesInter", "interCrlNew"}, "server", -1222},
        {"no CRL of the root for the CA", {"interCrlNew"}, "server", -1210},
        {"not a certificate", {"rootCrl", "interCrlNew"}, "", -22},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vpnfx::isolated([&] {
            storePki({"root", "inter"}, c.crls);
            auto cl = client();
            auto p = processorOf(*cl, CertStorage::CT_AS);
            // An empty name stands for input that is no certificate: the single byte 'x', which
            // must give -22 even though the needed CRLs are present.
            EXPECT_EQ(c.result, cl->verifyCertWithCrls(p, *c.cert ? der(c.cert) : vpnfx::sec({'x'})));
        });
    }
    // A certificate without distribution points passes without any CRL.
    vpnfx::isolated([&] {
        storePki({"root", "inter"}, {});
        auto cl = client();
        auto p = processorOf(*cl, CertStorage::CT_AS);
        crypto::x509Cert noCdp, withCdp;
        const SecContainer a = der("serverNoCdp"), b = der("server");
        ASSERT_TRUE(noCdp.load(std::vector<char>(a.begin(), a.end())));
        ASSERT_TRUE(withCdp.load(std::vector<char>(b.begin(), b.end())));
        // Both certificates meet the same store without CRLs, so the different results come from
        // the distribution points: with them a CRL is required, without them its absence is
        // accepted.
        EXPECT_EQ(0, cl->verifyCertCrl(p, noCdp));
        EXPECT_EQ(-1210, cl->verifyCertCrl(p, withCdp));
    });
}

// The kind is 0 for a user, 1 for a server and 2 for a root certificate. It decides how a
// revocation is reported: the -1030 of the CRL walk becomes -1025 for a user and -1015 for a
// server, while -1222 and -1210 come through unchanged.
TEST(VpnClientCertificates, ResultsAndExpiryNotices)
{
    VPNFX_NEED_PKI();
    const struct {
        const char *what;
        uint32_t version;
        std::vector<std::string> crls;
        const char *cert;
        int kind;
        int result;
        std::string notice;
    } cases[] = {
        {"server, current CRLs", 4, {"rootCrl", "interCrlNew"}, "server", 1, 0, ""},
        {"server on its CRL", 4, {"rootCrl", "interCrlRevokes"}, "server", 1, -1015, ""},
        {"server whose CA is revoked", 4, {"rootCrlRevokesInter", "interCrlNew"}, "server", 1, -1222, ""},
        {"server without a CRL of its issuer", 4, {"rootCrl"}, "server", 1, -1210, ""},
        {"older protocol: no CRL consulted", 3, {"rootCrl", "interCrlRevokes"}, "server", 1, 0, ""},
        {"server ending in 13 days", 4, {"rootCrl", "interCrlNew"}, "serverSoon", 1, 0,
         "Server certificate will expire in 13 days"},
        {"revoked user", 4, {"rootCrl", "interCrlRevokes"}, "user", 0, -1025, ""},
        {"user, current CRLs", 4, {"rootCrl", "interCrlNew"}, "user", 0, 0, ""},
        {"root, current", 4, {}, "rootBundle", 2, 0, ""},
        {"root past its end", 4, {}, "rootExpiredBundle", 2, -1220, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vpnfx::isolated([&] {
            // Must be written before the client is made, since the client holds the general
            // settings in its parameters from construction on. With a warning limit of 14 days,
            // the certificate with 13 days left falls inside it.
            vpnfx::writeGeneralSettings("{\"cert_warning_expiration_days\": 14, \"cert_check_against_crl\": true}");
            storePki({"root", "inter"}, c.crls);
            vpnfx::Notices notices;
            auto cl = client(0, c.version);
            EXPECT_EQ(c.result, cl->checkCertificate(der(c.cert), c.kind));
            if (c.kind == 1) {
                // The server variant returns the same code with the sign turned: -1015 becomes
                // 1015, and 0 stays 0.
                EXPECT_EQ(-c.result, cl->checkServerCertificate(der(c.cert)));
            }
            if (c.notice.empty()) {
                // There is no event to wait for when nothing should come, so a notice that arrives
                // late gets 50 ms to show itself.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                EXPECT_TRUE(notices.texts(REPLY_CONNECTION_INFO_TYPE).empty());
            } else {
                ASSERT_TRUE(notices.waitFor(1));
                // Looks at the first notice and not at their number, because the certificate has
                // been checked twice by now and each check may have sent one.
                EXPECT_EQ(c.notice, notices.texts(REPLY_CONNECTION_INFO_TYPE).front());
            }
        });
    }
}

// CRLs come to the store from their distribution point, as the scheduled
// update fetches them; the check follows what the point publishes.
TEST(VpnClientCertificates, CrlsFromTheirDistributionPoint)
{
    VPNFX_NEED_PKI();
    vrt::test::FileServer server;
    ASSERT_TRUE(server.ready()) << server.process->output();
    server.put("root.crl", vpnfx::readBytes(vpnfx::pki() + "/rootCrl.der"));
    // The old CRL of inter lists the server certificate, so the first check has to refuse it.
    server.put("inter.crl", vpnfx::readBytes(vpnfx::pki() + "/interCrlOld.der"));
    vpnfx::isolated([&] {
        storePki({"root", "inter"}, {});
        // One address per line. The temporary stream is closed at the end of this statement, so
        // the file is complete before the manager is asked to update.
        std::ofstream("/etc/vrt/cdps.conf") << server.url("root.crl") << "\n" << server.url("inter.crl") << "\n";
        CrlManager manager("root");
        // The CA certificate's own point (port 80) answers nothing.
        const std::list<std::string> unreachable = manager.updateCrls({"root"});
        EXPECT_EQ(1u, unreachable.size());
        auto cl = client();
        EXPECT_EQ(1015, cl->checkServerCertificate(der("server")));

        // Publishes the newer CRL under the same name, so the configured address stays valid and
        // just the content behind it changes.
        server.put("inter.crl", vpnfx::readBytes(vpnfx::pki() + "/interCrlNew.der"));
        // The same list as before means that no further point failed, so the new CRL was fetched.
        EXPECT_EQ(unreachable, manager.updateCrls({"root"}));
        // The same client object now accepts the certificate it refused with 1015, which shows
        // that the check consults the store afresh and keeps no earlier verdict.
        EXPECT_EQ(0, cl->checkServerCertificate(der("server")));
    });
}

} // namespace

} // namespace vpn_client_test
