// A real engine pass in transparent mode with the full check of the access
// server's certificate (no low-security mode; CRLs checked): the chains are
// rebuilt from the service's own stores, each certificate's CRLs must come
// from its issuer, and the server must name the resource's host. Four
// resources, each on an address of its own relayed to a GOST stand-in of
// the access server: one good, one whose certificate its issuer revoked,
// one whose issuer's only CRL in the store is a forgery in its name, and one
// whose name the certificate does not carry. The stores also hold a forged
// CRL that lists the good server: it must not count.
#include "backend_netns.h"
#include "cert_verify_fixture.h"
#include "log_capture.h"
#include "tls_pki.h"
#include "web_stand_in.h"

#include "certs/cert_storage.h"
#include "settings/general_settings.h"
#include "settings/global_settings.h"
#include "settings/user_settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace e2e_verification_test {

using namespace backend_test;

namespace {

constexpr char kGoodAddress[] = "10.78.0.1";
constexpr char kRevokedAddress[] = "10.78.0.2";
constexpr char kForgedAddress[] = "10.78.0.3";
constexpr char kOtherNameAddress[] = "10.78.0.4";

Resource resource(std::uint64_t id, const std::string &host)
{
    Resource r;
    r.id = id;
    r.name = host;
    r.host = host;
    r.remotePort = 443;
    r.hostForHandshake = host;
    return r;
}

void addToStore(CertStorage::CertType type, const std::string &name)
{
    std::unique_ptr<CertStorage> storage(CertStorage::Open("root", type));
    ASSERT_NE(storage, nullptr);
    const std::string der = vrt::test::readFileText(vrt::test::pkiFile(name, true));
    const auto *bytes = reinterpret_cast<const unsigned char *>(der.data());
    ASSERT_GE(storage->Add(SecContainer(bytes, bytes + der.size()), nullptr), 0) << name;
}

bool sent(const std::string &text)
{
    const auto texts = tlsErrorTexts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST(VerifyingEndToEnd, GoodServerReachedRevokedForgedAndMisnamedRefused)
{
    const vrt::test::TlsPki *pki = vrt::test::tlsPki();
    if (!pki || !vrt::test::pkiReady())
        GTEST_SKIP() << "openssl has no GOST support";
    inPrivateNetwork({{"res.test", kGoodAddress},
                      {"rev.test", kRevokedAddress},
                      {"forged.test", kForgedAddress},
                      {"other.test", kOtherNameAddress}},
                     [&] {
        ::mkdir("/etc/vrt/cert/crl", 0755);
        for (const char *name : {"root256", "inter256", "root512", "inter512"})
            addToStore(CertStorage::CT_CA, name);
        for (const char *name : {"inter256Crl", "inter256CrlForged", "root256Crl", "root512Crl", "inter512CrlForged"})
            addToStore(CertStorage::CT_CRL, name);

        vrt::test::WebServiceStandIn good(pki->pem("server256"), pki->key("server256"));
        vrt::test::WebServiceStandIn revoked(pki->pem("revoked256"), pki->key("revoked256"));
        vrt::test::WebServiceStandIn forged(pki->pem("server512"), pki->key("server512"));
        ASSERT_TRUE(good.started() && revoked.started() && forged.started());
        good.put("/page.html", "the resource's page\n");
        vrt::test::TempDir scratch;
        const auto toGood = relayFrom(kGoodAddress, good.tlsPort(), scratch.file("relay1.log"));
        const auto toRevoked = relayFrom(kRevokedAddress, revoked.tlsPort(), scratch.file("relay2.log"));
        const auto toForged = relayFrom(kForgedAddress, forged.tlsPort(), scratch.file("relay3.log"));
        const auto toOtherName = relayFrom(kOtherNameAddress, good.tlsPort(), scratch.file("relay4.log"));

        GlobalSettings global("root");
        global.data.use_nontransparent_proxy = false;
        global.data.simple_mode = false;
        ASSERT_TRUE(global.saveConfig());
        GeneralSettings general;
        general.data.cert_check_against_crl = true;
        general.data.crl_allowed_expiration_days = 0;
        // The stored CRLs are the whole truth: nothing is downloaded.
        general.data.crl_auto_update = false;
        ASSERT_TRUE(general.saveConfig());
        UserSettings user("root");
        user.data.resources = {resource(1, "res.test"), resource(2, "rev.test"), resource(3, "forged.test"),
                               resource(4, "other.test")};
        ASSERT_TRUE(user.saveConfig());

        testing_log::CaptureScope log;
        RunningEngine running(std::make_shared<ServicesWithoutStorageLibrary>());
        ASSERT_TRUE(eventually(
            [&] {
                for (const char *host : {"res.test:443", "rev.test:443", "forged.test:443", "other.test:443"})
                    if (!log.contains(std::string("to access ") + host))
                        return false;
                return true;
            },
            std::chrono::seconds(60)));
        const std::string root = localRootFile(scratch.file("root.pem"));
        auto fetch = [&](const std::string &host, const char *address) {
            return curlAsUser(
                {"--cacert", root, "--resolve", host + ":443:" + address, "https://" + host + "/page.html"});
        };

        const auto page = fetch("res.test", kGoodAddress);
        EXPECT_EQ(page.status, 0) << page.output;
        EXPECT_EQ(page.output, "the resource's page\n");
        EXPECT_NE(good.requestLog().find("GET /page.html"), std::string::npos) << good.requestLog();
        EXPECT_TRUE(tlsErrorTexts().empty());

        struct Refusal {
            const char *host;
            const char *address;
            const char *guiText;
            const char *logLine;
        };
        const Refusal refusals[] = {
            {"rev.test", kRevokedAddress, "Server certificate \"TLS Revoked 256\" has been revoked (serial number: 0BAD)",
             "Server certificate verification failed"},
            {"forged.test", kForgedAddress, "Server certificate CRL is not loaded or has been expired",
             "CRL of \"TLS Inter 512\" is not from the issuer of certificate \"res.test\""},
            {"other.test", kOtherNameAddress, "Server certificate verification failed",
             "Server certificate \"res.test\" does not name the host \"other.test\""},
        };
        for (const Refusal &r : refusals) {
            SCOPED_TRACE(r.host);
            const auto refused = fetch(r.host, r.address);
            EXPECT_NE(refused.status, 0);
            EXPECT_TRUE(eventually([&] { return sent(r.guiText); })) << ::testing::PrintToString(tlsErrorTexts());
            EXPECT_TRUE(log.contains(r.logLine));
        }
        EXPECT_TRUE(log.contains("Server certificate verification failed"));
        // The good server was asked once; the refused ones never.
        EXPECT_EQ(good.requestLog().find("GET /page.html"), good.requestLog().rfind("GET /page.html"));
        EXPECT_EQ(revoked.requestLog().find("GET"), std::string::npos);
        EXPECT_EQ(forged.requestLog().find("GET"), std::string::npos);
    });
}

} // namespace

} // namespace e2e_verification_test
