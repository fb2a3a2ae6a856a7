// The custom validators over openssl-made GOST chains: each case's verdict
// is openssl's. The whole chain (validateCustomX509WithCRLChain) is judged
// as `openssl verify -crl_check_all` judges it; the certificate against its
// issuer's CRL (validateCustomX509) as `openssl verify -partial_chain
// -crl_check` with that issuer as the trust anchor judges it, and the CA
// rules of the whole path as `openssl verify` without CRLs.
#include "cred_fixtures.h"
#include "crypto/cred_provider.h"
#include "crypto/crl.h"
#include "crypto/custom_validation.h"
#include "crypto/p7b.h"
#include "crypto/pkey_container.h"
#include "crypto/x509cert.h"
#include "pki_chains.h"
#include "pki_fixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace chain_table_test {

namespace {

using vrt::test::ChainCase;
using Chars = std::vector<char>;

const std::string &dir()
{
    static const std::string d = vrt::test::chainFixtures("v4proto-chains");
    return d;
}

Chars fileOf(const std::string &name, const char *ext)
{
    return name.empty() ? Chars() : v4test::fileChars(dir() + "/" + name + ext);
}

// The CAs as a DER PKCS#7 bundle, each before its issuer.
Chars bundleOf(const ChainCase &c)
{
    vrt::test::TempDir scratch;
    std::vector<std::string> args = {"crl2pkcs7", "-nocrl", "-outform", "DER", "-out", scratch.file("b.p7b")};
    for (const auto &n : c.cas)
        args.insert(args.end(), {"-certfile", dir() + "/" + n + ".pem"});
    EXPECT_EQ(vrt::test::runOpenssl(args).status, 0);
    return v4test::fileChars(scratch.file("b.p7b"));
}

// crls[i]: the CRL of bundle certificate i, empty when missing.
std::vector<Chars> crlsOf(const ChainCase &c)
{
    std::vector<Chars> out;
    for (const auto &n : c.crls)
        out.push_back(fileOf(n, ".der"));
    return out;
}

class ChainTable : public ::testing::TestWithParam<ChainCase> {
protected:
    void SetUp() override
    {
        if (!vrt::test::opensslHasGost())
            GTEST_SKIP() << "openssl has no GOST";
        ASSERT_FALSE(dir().empty()) << "openssl could not make the chains";
    }
};

TEST_P(ChainTable, WholeChainAsOpensslJudges)
{
    const ChainCase &c = GetParam();
    const Chars leaf = fileOf(c.leaf, ".pem"), bundle = bundleOf(c);
    const bool withCrls = vrt::test::opensslVerifies(dir(), c, true);
    EXPECT_EQ(withCrls, c.valid) << "the table's own verdict";
    int code = crypto::validateCustomX509WithCRLChain(leaf, bundle, crlsOf(c), true);
    EXPECT_EQ(code == 0, withCrls) << "code " << code;
    const int withoutCrls = crypto::validateCustomX509WithCRLChain(leaf, bundle, {}, false);
    EXPECT_EQ(withoutCrls == 0, vrt::test::opensslVerifies(dir(), c, false)) << "without CRLs, code " << withoutCrls;
    // One decoded bundle serving both checks, twice each, judges as the bytes.
    crypto::p7b decoded;
    if (decoded.load(bundle)) {
        for (int pass = 0; pass < 2; ++pass) {
            EXPECT_EQ(crypto::validateCustomX509WithCRLChain(leaf, decoded, crlsOf(c), true, 0), code);
            EXPECT_EQ(crypto::validateCustomX509WithCRLChain(leaf, decoded, {}, false, 0), withoutCrls);
        }
    }
}

TEST_P(ChainTable, AgainstTheIssuerAsOpensslJudges)
{
    const ChainCase &c = GetParam();
    const Chars leaf = fileOf(c.leaf, ".pem"), bundle = bundleOf(c);
    const bool path = vrt::test::opensslVerifies(dir(), c, false);
    int code = crypto::validateCustomX509(leaf, bundle, fileOf(c.crls.front(), ".der"), true);
    EXPECT_EQ(code == 0, path && vrt::test::opensslVerifiesAgainstIssuer(dir(), c, true)) << "code " << code;
    code = crypto::validateCustomX509(leaf, bundle, {}, false);
    EXPECT_EQ(code == 0, path && vrt::test::opensslVerifiesAgainstIssuer(dir(), c, false))
        << "without CRL, code " << code;
}

// A CRL decides only for its issuer's certificates, while it is current.
TEST_F(ChainTable, CrlAppliesOnlyFromTheIssuerWhileCurrent)
{
    crypto::x509Cert leaf, inter, root;
    ASSERT_TRUE(leaf.load(fileOf("leaf", ".pem")) && inter.load(fileOf("inter", ".pem")) &&
                root.load(fileOf("root", ".pem")));
    auto appliesTo = [](const char *name, crypto::x509Cert &cert, crypto::x509Cert &issuer) {
        Chars der = fileOf(name, ".der");
        crypto::crl list(der.data(), der.size());
        return list.appliesTo(cert, issuer);
    };
    EXPECT_TRUE(appliesTo("interCrl", leaf, inter));
    EXPECT_TRUE(appliesTo("rootCrl", inter, root));
    EXPECT_TRUE(appliesTo("rootCrl", root, root));
    EXPECT_FALSE(appliesTo("interCrl", leaf, root)) << "another issuer's key";
    EXPECT_FALSE(appliesTo("rootCrl", leaf, root)) << "another issuer's name";
    EXPECT_FALSE(appliesTo("interCrlForeignKey", leaf, inter));
    EXPECT_FALSE(appliesTo("interCrlOtherName", leaf, inter));
    EXPECT_FALSE(appliesTo("interCrlExpired", leaf, inter));
    EXPECT_FALSE(appliesTo("interCrlNotYet", leaf, inter));
    crypto::crl junk("junk", 4);
    EXPECT_FALSE(junk.appliesTo(leaf, inter));

    // One object asked again: a signature verified with the issuer's key
    // says nothing about another key under the same name.
    crypto::x509Cert impostor;
    ASSERT_TRUE(impostor.load(fileOf("interForeignKey", ".pem")));
    Chars der = fileOf("interCrl", ".der");
    crypto::crl list(der.data(), der.size());
    EXPECT_TRUE(list.appliesTo(leaf, inter));
    EXPECT_FALSE(list.appliesTo(leaf, impostor));
    EXPECT_TRUE(list.appliesTo(leaf, inter));
    Chars foreign = fileOf("interCrlForeignKey", ".der");
    crypto::crl other(foreign.data(), foreign.size());
    EXPECT_TRUE(other.appliesTo(leaf, impostor));
    EXPECT_FALSE(other.appliesTo(leaf, inter));
}

// A tolerance lets a CRL decide for a while after its nextUpdate, in each
// validator; its issuer, signature and thisUpdate are checked as before.
TEST_F(ChainTable, LapsedCrlWithinTolerance)
{
    constexpr int64_t day = 86400;
    struct {
        const char *crl;
        int64_t tolerance;
        int chain;  // validateCustomX509WithCRLChain
        int issuer; // validateCustomX509
        int bundle; // validateCustomP7B over inter2, inter, root with this CRL as inter's
    } cases[] = {
        {"interCrlLapsed", 0, crypto::UserCertificateRevoke, crypto::GeneralFailure, crypto::RootCertificateRevoke},
        {"interCrlLapsed", -3 * day, crypto::UserCertificateRevoke, crypto::GeneralFailure,
         crypto::RootCertificateRevoke},
        {"interCrlLapsed", day / 2, crypto::UserCertificateRevoke, crypto::GeneralFailure,
         crypto::RootCertificateRevoke},
        {"interCrlLapsed", 2 * day, 0, 0, 0},
        {"interCrlLapsed", 3 * day, 0, 0, 0},
        {"interCrlLapsed4", 3 * day, crypto::UserCertificateRevoke, crypto::GeneralFailure,
         crypto::RootCertificateRevoke},
        {"interCrlLapsed4", 5 * day, 0, 0, 0},
        {"interCrlLapsedLong", 3 * day, crypto::UserCertificateRevoke, crypto::GeneralFailure,
         crypto::RootCertificateRevoke},
        {"interCrlLapsedLong", 30 * day, 0, 0, 0},
        {"interCrl", 3 * day, 0, 0, 0},
        // Never a reason to take a CRL from the future, another key or
        // another name.
        {"interCrlNotYet", 30 * day, crypto::UserCertificateRevoke, crypto::GeneralFailure,
         crypto::RootCertificateRevoke},
        {"interCrlForeignKey", 30 * day, crypto::UserCertificateRevoke, crypto::GeneralFailure,
         crypto::RootCertificateRevoke},
        {"interCrlOtherName", 30 * day, crypto::UserCertificateRevoke, crypto::GeneralFailure,
         crypto::RootCertificateRevoke},
        {"interCrlExpired", 30 * day, crypto::UserCertificateRevoke, crypto::GeneralFailure,
         crypto::RootCertificateRevoke},
    };
    const Chars leaf = fileOf("leaf", ".pem");
    const Chars bundle = bundleOf(ChainCase{"", "", {"inter", "root"}, {}, true});
    const Chars deep = bundleOf(ChainCase{"", "", {"inter2", "inter", "root"}, {}, true});
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.crl) + " tolerance " + std::to_string(c.tolerance));
        const Chars list = fileOf(c.crl, ".der");
        EXPECT_EQ(crypto::validateCustomX509WithCRLChain(leaf, bundle, {list, fileOf("rootCrl", ".der")}, true,
                                                         c.tolerance),
                  c.chain);
        EXPECT_EQ(crypto::validateCustomX509(leaf, bundle, list, true, c.tolerance), c.issuer);
        EXPECT_EQ(crypto::validateCustomP7B(deep, {fileOf("inter2Crl", ".der"), list, fileOf("rootCrl", ".der")},
                                            true, c.tolerance),
                  c.bundle);
    }
    // A revoked entry still revokes inside the tolerance.
    EXPECT_EQ(crypto::validateCustomX509WithCRLChain(
                  leaf, bundle, {fileOf("interCrlRevokesLeaf", ".der"), fileOf("rootCrl", ".der")}, true, 3 * day),
              crypto::UserCertificateRevoke);
}

// The bundle check: each issuer must be a CA, and each certificate's
// revocation is looked up in the CRLs its issuer published, wherever they
// stand in the list.
TEST_F(ChainTable, BundleIssuersAndTheirCrls)
{
    struct {
        std::vector<std::string> cas, crls;
        bool checkCrl;
        int code;
    } cases[] = {
        {{"inter", "root"}, {"interCrl", "rootCrl"}, true, 0},
        {{"inter", "root"}, {"rootCrl", "interCrl"}, true, 0},
        {{"inter", "root"}, {"interCrl", "rootCrlRevokesInter"}, true, 12},
        {{"inter", "root"}, {"interCrl", "interCrl"}, true, 12},
        {{"inter", "root"}, {"interCrl", "rootCrl", "rootCrl"}, true, 12},
        {{"inter", "root"}, {"interCrl", ""}, true, 12}, // inter's own issuer has no CRL
        {{"inter", "root"}, {"", "rootCrl"}, true, 1},   // crls[i] must parse
        {{"inter2", "inter", "root"}, {"inter2Crl", "interCrl", "rootCrl"}, true, 0},
        {{"interNotCA", "root"}, {}, false, 0}, // the first certificate issues nothing here
        {{"inter2", "interNotCA", "root"}, {}, false, 10},
        {{"inter2", "interNoBC", "root"}, {}, false, 10},
        {{"inter2", "interNoKCS", "root"}, {}, false, 10},
        {{"inter2", "interPathLen0", "root"}, {}, false, 10},
        {{"interPathLen0", "root"}, {}, false, 0},
        {{"leafCritical", "inter", "root"}, {}, false, 1},
    };
    for (const auto &c : cases) {
        ChainCase shape{"", "", c.cas, {}, true};
        std::string what;
        for (const auto &n : c.cas)
            what += n + " ";
        SCOPED_TRACE(what);
        std::vector<Chars> crls;
        for (const auto &n : c.crls)
            crls.push_back(fileOf(n, ".der"));
        EXPECT_EQ(crypto::validateCustomP7B(bundleOf(shape), crls, c.checkCrl), c.code);
    }
}

// The credential providers hold one CRL: it decides only about certificates
// of the root certificate that published it, while it is current; a CRL that
// is nobody's here, or out of date, fails the check instead of passing.
TEST_F(ChainTable, CredProviderUsesOnlyTheIssuersCurrentCrl)
{
    const Chars container = v4test::containerOf(dir() + "/leaf.key", 32, "pw");
    struct {
        const char *what;
        std::string user; // "" for a one-sided provider
        std::vector<std::string> cas;
        std::string crl;
        bool checkCrl;
        int userCode, rootsCode;
    } cases[] = {
        {"good CRL", "leaf", {"inter", "root"}, "interCrl", true, 0, 0},
        {"revoked leaf", "leaf", {"inter", "root"}, "interCrlRevokesLeaf", true, 11, 0},
        {"CRL by another key", "leaf", {"inter", "root"}, "interCrlForeignKey", true, 11, 12},
        {"CRL under another name", "leaf", {"inter", "root"}, "interCrlOtherName", true, 11, 12},
        {"expired CRL", "leaf", {"inter", "root"}, "interCrlExpired", true, 11, 12},
        {"not yet valid CRL", "leaf", {"inter", "root"}, "interCrlNotYet", true, 11, 12},
        {"missing CRL", "leaf", {"inter", "root"}, "", true, 11, 12},
        {"CRL of another issuer", "leaf", {"inter", "root"}, "rootCrl", true, 11, 0},
        {"CRL not checked", "leaf", {"inter", "root"}, "interCrlForeignKey", false, 0, 0},
        {"user under the root", "inter", {"root"}, "rootCrl", true, 0, 0},
        {"user revoked by the root", "inter", {"root"}, "rootCrlRevokesInter", true, 11, 0},
        {"signing root is no CA", "inter2", {"interNotCA", "root"}, "", false, 10, 0},
        {"login mode, root CRL", "", {"inter", "root"}, "rootCrl", true, 0, 0},
        {"login mode, intermediate revoked", "", {"inter", "root"}, "rootCrlRevokesInter", true, 0, 12},
        {"login mode, CRL of no root certificate", "", {"inter", "root"}, "interCrl", true, 0, 12},
        {"login mode, expired CRL", "", {"root"}, "interCrlExpired", true, 0, 12},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Chars bundle = bundleOf(ChainCase{"", "", c.cas, {}, true}), crl = fileOf(c.crl, ".der");
        auto p = c.user.empty()
                     ? crypto::credProvider::createOneSide(bundle, crl, c.checkCrl)
                     : crypto::credProvider::createTwoSide(container, fileOf(c.user, ".pem"), bundle, crl, c.checkCrl);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->valid, !(c.checkCrl && c.crl.empty())) << "an unreadable CRL leaves the provider unusable";
        if (!c.user.empty()) {
            EXPECT_EQ(p->validateCertificate(p->userCert), c.userCode);
        }
        EXPECT_EQ(p->validateUserP7B(), c.rootsCode);
    }
}

INSTANTIATE_TEST_SUITE_P(Validation, ChainTable, ::testing::ValuesIn(vrt::test::chainCases()),
                         vrt::test::chainCaseName);

} // namespace

} // namespace chain_table_test
