// CRL and revocation checks of a stored certificate and its root chain, over
// real stores with GOST certificates and CRLs made by openssl.
#include "cert_model_session.h"
#include "models/CrlCheck.h"

#include <crypto/x509cert.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

namespace certificate_model_crl_test {

namespace {

using namespace certtest;
using UserInterface::CertProcessor;

CertProcessor rootProcessor()
{
    CertProcessor p;
    p.ctx = PContext(rootContext());
    p.certType = CertStorage::CT_USER;
    return p;
}

std::shared_ptr<crypto::x509Cert> certOf(const std::string &name)
{
    auto cert = std::make_shared<crypto::x509Cert>();
    EXPECT_TRUE(cert->load(pki(name + ".der"))) << name;
    return cert;
}

TEST(CrlCheck, LatestCrlIsTheFirstOfTheNewest)
{
    if (vrt::test::certModelPki().empty())
        GTEST_SKIP() << "openssl without GOST";
    const SecContainer c5 = sec(pki("interCrl5.der")), c9a = sec(pki("interCrl9a.der")),
                       c9b = sec(pki("interCrl9b.der"));
    EXPECT_EQ(crlcheck::latestCrl({c5, c9a, c9b}), c9a);
    EXPECT_EQ(crlcheck::latestCrl({c9b, c5, c9a}), c9b);
    EXPECT_EQ(crlcheck::latestCrl({sec(std::string("not a CRL"))}), SecContainer());
    EXPECT_EQ(crlcheck::latestCrl({}), SecContainer());
}

TEST(CrlCheck, StatusTable)
{
    inSession([] {
        installChainCas();
        const SecContainer user = sec(pki("user.der"));
        const SecContainer userBundle = sec(pki("userNoRoot.p7b"));
        const struct {
            const char *what;
            std::vector<std::string> crls;
            int userCrl, userRevocation; // the user certificate alone
            int storedCrl, storedRevocation; // the stored certificate with its chain
        } cases[] = {
            {"no CRL at all", {}, -1210, -1210, -1210, -1210},
            {"root's CRL only", {"rootCrl"}, -1210, -1210, -1210, -1210},
            {"a current CRL that lists nobody", {"rootCrl", "interCrl"}, 0, 0, 0, 0},
            {"revoked intermediate", {"rootCrlRevokesInter", "interCrl"}, 0, 0, 0, -1030},
            {"corrupt CRL counts as none", {"rootCrl", "interCrlCorrupt"}, -1210, -1210, -1210, -1210},
            {"CRL of another key counts as none", {"rootCrl", "interCrlForeign"}, -1210, -1210, -1210, -1210},
        };
        CertProcessor processor = rootProcessor();
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            crlsAre(c.crls);
            EXPECT_EQ(crlcheck::crlStatusForCert(processor, *certOf("user")), c.userCrl);
            EXPECT_EQ(crlcheck::revocationStatusForCert(processor, certOf("user")), c.userRevocation);
            EXPECT_EQ(crlcheck::verifyCrlStatus(processor, user), c.storedCrl);
            EXPECT_EQ(crlcheck::verifyCert_crl_check_fix(processor, user), c.storedRevocation);
            // A bundle is checked through its first certificate.
            EXPECT_EQ(crlcheck::verifyCrlStatus(processor, userBundle), c.storedCrl);
            EXPECT_EQ(crlcheck::verifyCert_crl_check_fix(processor, userBundle), c.storedRevocation);
            // Nothing to check: no distribution point, or self-signed.
            EXPECT_EQ(crlcheck::crlStatusForCert(processor, *certOf("plain")), 0);
            EXPECT_EQ(crlcheck::revocationStatusForCert(processor, certOf("self")), 0);
        }
    });
}

// Times 5, 9 and 9: the first CRL of time 9 in the order the store hands
// them out decides. Only 9a revokes the user, so each storing order gives
// the verdict of whichever of the two the lookup returns first.
TEST(CrlCheck, NewestCrlDecidesAndTheFirstOfEqualOnesWins)
{
    inSession([] {
        installChainCas();
        const SecContainer nineA = sec(pki("interCrl9a.der"));
        const SecContainer nineB = sec(pki("interCrl9b.der"));
        std::set<int> verdicts;
        for (const auto &order : std::vector<std::vector<std::string>>{
                 {"rootCrl", "interCrl5", "interCrl9a", "interCrl9b"},
                 {"rootCrl", "interCrl9b", "interCrl5", "interCrl9a"}}) {
            crlsAre(order);
            CertProcessor processor = rootProcessor();
            crypto::Description subject, issuer;
            certOf("user")->info(subject, issuer);
            const std::vector<SecContainer> lookup =
                CertProcessor::getCrlsWithIssuer(processor.ctx, UserInterface::VrtDn(issuer), true);
            ASSERT_EQ(lookup.size(), 3u);
            const auto a = std::find(lookup.begin(), lookup.end(), nineA);
            const auto b = std::find(lookup.begin(), lookup.end(), nineB);
            ASSERT_TRUE(a != lookup.end() && b != lookup.end());
            const int expected = a < b ? -1030 : 0;
            verdicts.insert(expected);
            EXPECT_EQ(crlcheck::crlStatusForCert(processor, *certOf("user")), 0);
            EXPECT_EQ(crlcheck::revocationStatusForCert(processor, certOf("user")), expected);
            EXPECT_EQ(crlcheck::verifyCert_crl_check_fix(processor, sec(pki("user.der"))), expected);
        }
        // The two orders reached both CRLs of time 9.
        EXPECT_EQ(verdicts.size(), 2u);
    });
}

// The checks remember what they learnt of each CRL by its exact bytes: a
// CRL file rewritten in place (same slot, same file) is read and judged
// afresh, and a CRL replaced by a forged one (the issuer's name, another
// key) no longer counts.
TEST(CrlCheck, ACrlRewrittenInPlaceGivesTheNewAnswer)
{
    inSession([] {
        installChainCas();
        emptyStore(CertStorage::CT_CRL);
        ASSERT_GE(addRaw(CertStorage::CT_CRL, pki("rootCrl.der")), 0);
        const int slot = addRaw(CertStorage::CT_CRL, pki("interCrl.der"));
        ASSERT_GE(slot, 0);
        PContext ctx(rootContext());
        std::unique_ptr<CertStorage> crls(CertStorage::Open(ctx, CertStorage::CT_CRL));
        char folder[16];
        std::snprintf(folder, sizeof folder, "%04x", slot);
        const std::string file = crls->baseFolder() + "/" + folder + "/cert";
        ASSERT_TRUE(std::filesystem::is_regular_file(file));
        const auto rewrite = [&](const std::string &name) {
            const std::vector<char> bytes = pki(name + ".der");
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        };
        const SecContainer user = sec(pki("user.der"));
        CertProcessor processor = rootProcessor();
        const struct {
            const char *crl;
            int crlStatus, revocation;
        } steps[] = {
            {"interCrl", 0, 0},
            {"interCrl9a", 0, -1030},       // lists the user certificate
            {"interCrlForeign", -1210, -1210}, // not signed by the stored CA
            {"interCrl", 0, 0},
        };
        for (const auto &step : steps) {
            SCOPED_TRACE(step.crl);
            rewrite(step.crl);
            EXPECT_EQ(crlcheck::verifyCrlStatus(processor, user), step.crlStatus);
            EXPECT_EQ(crlcheck::verifyCert_crl_check_fix(processor, user), step.revocation);
        }
    });
}

TEST(CrlCheck, UnreadableStoredBytes)
{
    inSession([] {
        installChainCas();
        crlsAre({"rootCrl", "interCrl"});
        CertProcessor processor = rootProcessor();
        for (const SecContainer &bytes : {sec(std::string("neither certificate nor bundle")), SecContainer()}) {
            EXPECT_EQ(crlcheck::verifyCrlStatus(processor, bytes), -1210);
            EXPECT_EQ(crlcheck::verifyCert_crl_check_fix(processor, bytes), -22);
        }
        // A certificate whose root is not installed has no chain to read.
        emptyStore(CertStorage::CT_CA);
        EXPECT_EQ(crlcheck::verifyCrlStatus(processor, sec(pki("plain.der"))), -1210);
        EXPECT_EQ(crlcheck::verifyCert_crl_check_fix(processor, sec(pki("plain.der"))), -22);
    });
}

} // namespace

} // namespace certificate_model_crl_test
