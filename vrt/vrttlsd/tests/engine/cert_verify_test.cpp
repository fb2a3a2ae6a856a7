/*
 * Checks certificate verification piece by piece and then as a whole: algorithm pairs, validity
 * dates, chain building, CRLs, issuer names and the storage helpers built on them. Certificates
 * and CRLs are requested by short names, and withStores fills the storages with the named ones
 * before it runs the test's lambda. Results are mostly compared as the text of a state or of an
 * exception, so a changed wording fails here too. The chain table also asks openssl about the same
 * files and records where the two verdicts differ on purpose. Tests that need generated
 * certificates or isolated storages skip themselves when the machine cannot provide them.
 */
#include "CryptoUtils/CertState.h"
#include "CryptoUtils/Certificate.h"
#include "CryptoUtils/CertificateAlgid.h"
#include "CryptoUtils/CertificateChain.h"
#include "CryptoUtils/CertificateChainVerification.h"
#include "CryptoUtils/CertificateCrlVerification.h"
#include "CryptoUtils/CertificateDNVerification.h"
#include "CryptoUtils/CertificateUtils.h"
#include "CryptoUtils/CertificateVerification.h"
#include "CryptoUtils/CertificatesCache.h"
#include "CryptoUtils/CrlContext.h"
#include "Utils/Exceptions.h"

#include "cert_verify_fixture.h"
#include "pki_chains.h"
#include "record_log.h"
#include "test_util.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>

#include <string>
#include <vector>

namespace cert_verify_test {

namespace {

using crypto_utils::Certificate;
using crypto_utils::CertificateAlgid;
using crypto_utils::CertificateUtils;
using crypto_utils::CertificateVerification;
using crypto_utils::CrlParams;
using vrt::test::pkiCertificate;
using vrt::test::Stores;

// GTEST_SKIP returns from the function it stands in, so this has to be a macro used directly in
// the test body. Inside a helper function or a withStores lambda it would leave only that
// function, and the test would carry on.
#define SKIP_WITHOUT_PKI()                                                                                            \
    do {                                                                                                              \
        if (!vrt::test::pkiReady()) {                                                                                 \
            GTEST_SKIP() << "openssl cannot make GOST certificates here";                                             \
        }                                                                                                             \
    } while (0)

// The uid is tested first, so canIsolate is not called at all for an ordinary user.
#define SKIP_WITHOUT_ISOLATION()                                                                                      \
    do {                                                                                                              \
        if (getuid() != 0 || !vrt::test::canIsolate()) {                                                              \
            GTEST_SKIP() << "needs root and namespaces";                                                              \
        }                                                                                                             \
    } while (0)

// The cache is reached through static calls and outlives a single test, so the test clears it
// before the first lookup as well as checking clear at the end.
TEST(CertificatesCacheTest, LaterChoiceReplacesEarlierAndClearForgetsAll)
{
    CertificatesCache::clear();
    // A key that was never added gives a default Entry instead of an exception.
    EXPECT_EQ(CertificatesCache::getCertificate("as.test/as.test"), CertificatesCache::Entry{});
    CertificatesCache::addCertificateToCache("as.test/as.test", {"User A", "0A"});
    // Same key as the line before: the second entry must replace the first, so the lookup below
    // gives User B and not User A.
    CertificatesCache::addCertificateToCache("as.test/as.test", {"User B", "0B"});
    CertificatesCache::addCertificateToCache("as.test/other", {"User C", "0C"});
    EXPECT_EQ(CertificatesCache::getCertificate("as.test/as.test"), (CertificatesCache::Entry{"User B", "0B"}));
    // Keys are compared with case: "AS.test" does not find what was stored under "as.test".
    EXPECT_EQ(CertificatesCache::getCertificate("AS.test/as.test"), CertificatesCache::Entry{});
    CertificatesCache::clear();
    EXPECT_EQ(CertificatesCache::getCertificate("as.test/as.test"), CertificatesCache::Entry{});
    EXPECT_EQ(CertificatesCache::getCertificate("as.test/other"), CertificatesCache::Entry{});
}

// One certificate with the answers expected from CertificateAlgid.
struct AlgidCase {
    const char *certificate;
    uint32_t code;
    bool rfc;
    // Not compared for rows whose code is kMixedGost.
    bool gost2001;
};

// Asks for the overall code first and for the key family only where signature and key agree.
TEST(CertificateAlgidTest, PairsOfSignatureAndKeyAlgorithm)
{
    SKIP_WITHOUT_PKI();
    // server2001 counts as supported at this level; the ban on GOST 2001 is a separate check, made
    // by checkCertificateForGost2001. The rsa and mixed rows show the two different ways to be
    // unsupported: no GOST at all, and two GOST algorithms that do not belong together.
    const AlgidCase cases[] = {
        {"server256", CertificateAlgid::kSupported, true, false},
        {"server512", CertificateAlgid::kSupported, true, false},
        {"server2001", CertificateAlgid::kSupported, true, true},
        {"root512", CertificateAlgid::kSupported, true, false},
        {"rsa", CertificateAlgid::kWrongAlgid, false, false},
        {"mixed", CertificateAlgid::kMixedGost, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.certificate);
        // Created before the algid, so a record written by either the constructor or the check is
        // seen.
        vrt::test::RecordLog log;
        CertificateAlgid algid(pkiCertificate(c.certificate));
        EXPECT_EQ(algid.checkSupportedAlgId(), c.code);
        EXPECT_EQ(algid.isRfcCertificate(), c.rfc);
        // An equality of two booleans, so it tests both directions: the record must appear for the
        // mixed certificate and must be absent for the others.
        EXPECT_EQ(log.has(7, "MIXED_GOST"), c.code == CertificateAlgid::kMixedGost);
        // Asking a mixed certificate for its key family can throw, as the next test shows for
        // isGost2012, so the question is left out for it.
        if (c.code != CertificateAlgid::kMixedGost) {
            EXPECT_EQ(algid.isGost2001(), c.gost2001);
        }
    }
}

// The constructor call stands outside the try block: building the object from a mismatched
// certificate must succeed, and the error comes only when isGost2012 is asked.
TEST(CertificateAlgidTest, MismatchIsReportedByTypeWithTheUserText)
{
    SKIP_WITHOUT_PKI();
    CertificateAlgid algid(pkiCertificate("mixed"));
    try {
        algid.isGost2012();
        FAIL() << "no exception";
    } catch (const crypto_utils::AlgorithmMismatchError &e) {
        // The expected algorithm follows from the signature. The certificate is signed by a
        // 512-bit CA, hence the OID ending in 1.2, while its own key is 256-bit, hence the one
        // ending in 1.1.
        EXPECT_EQ(std::string(e.what()), "Signature and public key algorithms do not match: Subject: res.test. "
                                         "Expected public key algorithm: 1.2.643.7.1.1.1.2, algorithm in "
                                         "certificate: 1.2.643.7.1.1.1.1");
    }
}

struct DateCase {
    const char *certificate;
    // Which dates count: 1 the end, 2 the start, 3 both, 0 neither. It is compared as a value and
    // not as bits: 7 contains the bits of 1 and 2, yet clientExpired with mode 7 is valid.
    uint8_t mode;
    // False passes a null algid, which turns the algorithm check off, so rsa becomes valid with
    // mode 3.
    bool algorithmCheck;
    const char *state;
};

// Verifies the certificate alone, without chain or storages, so no isolation is needed. An expired
// certificate passes with mode 2 and a future one with mode 1, because each mode looks at one end
// of the validity period only.
TEST(CertificateVerificationTest, DatesThenAlgorithms)
{
    SKIP_WITHOUT_PKI();
    const DateCase cases[] = {
        {"clientExpired", 0, true, "valid"},       {"clientExpired", 1, true, "expired"},
        {"clientExpired", 2, true, "valid"},       {"clientExpired", 3, true, "expired"},
        {"clientNotYet", 0, true, "valid"},        {"clientNotYet", 1, true, "valid"},
        {"clientNotYet", 2, true, "not_started"},  {"clientNotYet", 3, true, "not_started"},
        {"client256", 3, true, "valid"},           {"rsa", 3, true, "wrong_algid"},
        {"mixed", 3, true, "mixed_gost"},          {"rsa", 3, false, "valid"},
        {"mixed", 0, false, "valid"},              {"clientExpired", 7, true, "valid"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.certificate) + " mode " + std::to_string(c.mode));
        const Certificate certificate = pkiCertificate(c.certificate);
        // The algid is built from the same certificate that is verified; a null pointer stands for
        // no algorithm check.
        CertificateVerification verification(
            certificate, c.algorithmCheck ? std::make_shared<CertificateAlgid>(certificate) : nullptr, c.mode, 1);
        EXPECT_EQ(verification.verify().toString(), c.state);
    }
}

// An empty certificate is refused in the constructor with logic_error, so it never turns into a
// state that a caller could mistake for a verdict. No generated certificate is needed, hence no
// skip.
TEST(CertificateVerificationTest, EmptyCertificateIsAProgrammingError)
{
    EXPECT_THROW(CertificateVerification(Certificate(), nullptr, 3, 0), std::logic_error);
}

// One row: what the storages hold, which certificate is verified and how,
// the state, and whether openssl accepts the same files.
struct ChainCase {
    // Becomes the test's name through chainCaseName and its printed value through PrintTo, so two
    // rows must not share a text.
    const char *what;
    const char *leaf;
    // The first list holds roots and intermediates together, the second the local CA and the
    // fourth the CRLs.
    Stores stores;
    bool crlCheck;
    // Same values as in DateCase, but here they cannot hide a bad date: the chain is checked for
    // dates as well, so serverExpired is expired even with mode 0.
    uint8_t mode;
    int chainStores; // 0: "ROOT" only, 1: and "CaTLSCertStorage"
    // Empty means that names are not checked. Otherwise one match with any issuer in the chain is
    // enough, be it the direct one or the root.
    std::vector<std::string> acceptableCaNames;
    const char *state;
    // Kept apart from state because the two may differ: openssl accepts the RSA leaf, the mixed
    // one and the unknown DN, which are refused here for reasons openssl is not asked about.
    bool opensslAccepts;
};

// Must stay above kChainCases: both are initialised at start-up in order of definition, and the
// rows copy this vector.
const std::vector<std::string> kTrust256{"root256", "inter256"};

// The rows pin which state wins. A revoked leaf is "revoked", but a revoked intermediate makes the
// chain "untrusted". A CRL counts only if the issuer's own key signed it. With a stale real CRL
// and a fresh forged one the state is crl_need_update, as if the forgery were not there; with the
// forgery alone it is crl_not_downloaded. Issuers are likewise told apart by more than their name:
// rootTwin does no harm beside root256 and does not replace it.
const ChainCase kChainCases[] = {
    {"with intermediate", "server256", {kTrust256}, false, 3, 0, {}, "valid", true},
    {"512 chain", "server512", {{"root512", "inter512"}}, false, 3, 0, {}, "valid", true},
    {"2001 chain", "server2001", {{"root2001", "inter2001"}}, false, 3, 0, {}, "valid", true},
    {"without intermediate", "direct256", {{"root256"}}, false, 3, 0, {}, "valid", true},
    {"namesake root beside the real one", "server256", {{"rootTwin", "root256", "inter256"}}, false, 3, 0, {}, "valid",
     true},
    {"namesake root only", "server256", {{"rootTwin", "inter256"}}, false, 3, 0, {}, "no_root_certificate", false},
    {"missing intermediate", "server256", {{"root256"}}, false, 3, 0, {}, "no_root_certificate", false},
    {"missing root", "server256", {{"inter256"}}, false, 3, 0, {}, "no_root_certificate", false},
    {"CRLs current", "server256", {kTrust256, {}, {}, {"inter256Crl", "root256Crl"}}, true, 3, 0, {}, "valid", true},
    {"revoked leaf", "revoked256", {kTrust256, {}, {}, {"inter256Crl", "root256Crl"}}, true, 3, 0, {}, "revoked",
     false},
    {"revoked intermediate", "server256", {kTrust256, {}, {}, {"inter256Crl", "root256CrlRevokesInter"}}, true, 3,
     0, {}, "untrusted", false},
    {"no CRL of the issuer", "server256", {kTrust256, {}, {}, {"root256Crl"}}, true, 3, 0, {}, "crl_not_downloaded",
     false},
    {"stale CRL only", "server256", {kTrust256, {}, {}, {"inter256CrlStale", "root256Crl"}}, true, 3, 0, {},
     "crl_need_update", false},
    // CRLs in the issuer's name that its key did not sign, or in a name that
    // differs: ignored, as if absent.
    {"forged CRL listing the leaf beside the real one", "server256",
     {kTrust256, {}, {}, {"inter256Crl", "inter256CrlForged", "root256Crl"}}, true, 3, 0, {}, "valid", true},
    {"fresh GOST forgery, real CRL stale", "server256",
     {kTrust256, {}, {}, {"inter256CrlStale", "inter256CrlForged", "root256Crl"}}, true, 3, 0, {}, "crl_need_update",
     false},
    {"fresh RSA forgery, real CRL stale", "server256",
     {kTrust256, {}, {}, {"inter256CrlStale", "inter256CrlForgedRsa", "root256Crl"}}, true, 3, 0, {},
     "crl_need_update", false},
    {"forgery alone", "server256", {kTrust256, {}, {}, {"inter256CrlForgedRsa", "root256Crl"}}, true, 3, 0, {},
     "crl_not_downloaded", false},
    {"issuer name differing in one attribute", "server256",
     {kTrust256, {}, {}, {"inter256CrlStale", "inter256CrlRenamed", "root256Crl"}}, true, 3, 0, {}, "crl_need_update",
     false},
    {"other CA of the same common name lists the leaf", "server256",
     {kTrust256, {}, {}, {"inter256Crl", "interElsewhereCrl", "root256Crl"}}, true, 3, 0, {}, "valid", true},
    {"RSA leaf", "rsa", {{"rsa"}}, false, 3, 0, {}, "wrong_algid", true},
    {"256-bit key under 512-bit CA", "mixed", {{"root512"}}, false, 3, 0, {}, "mixed_gost", true},
    {"expired leaf both dates", "serverExpired", {kTrust256}, false, 3, 0, {}, "expired", false},
    {"expired leaf start only", "serverExpired", {kTrust256}, false, 2, 0, {}, "expired", false},
    {"expired leaf end only", "serverExpired", {kTrust256}, false, 1, 0, {}, "expired", false},
    {"expired leaf no dates", "serverExpired", {kTrust256}, false, 0, 0, {}, "expired", false},
    {"future leaf both dates", "serverNotYet", {kTrust256}, false, 3, 0, {}, "not_started", false},
    {"future leaf start only", "serverNotYet", {kTrust256}, false, 2, 0, {}, "not_started", false},
    {"future leaf end only", "serverNotYet", {kTrust256}, false, 1, 0, {}, "not_started", false},
    {"future leaf no dates", "serverNotYet", {kTrust256}, false, 0, 0, {}, "not_started", false},
    {"DN of the root through the intermediate", "server256", {kTrust256}, false, 3, 0, {"Other CA", "TLS Root 256"},
     "valid", true},
    {"DN of the direct issuer", "server256", {kTrust256}, false, 3, 0, {"TLS Inter 256"}, "valid", true},
    {"DN unknown", "server256", {kTrust256}, false, 3, 0, {"TLS Root 512"}, "not_in_dn_list", true},
    {"local CA ignored for server chains", "localServer", {{}, {"localCa"}}, false, 3, 0, {}, "no_root_certificate",
     false},
    {"local CA for its own certificates", "localServer", {{"localCa"}, {"localCa"}}, false, 3, 1, {}, "valid",
     true},
};

// Makes each row a test of its own, so a failure names its row and the other rows still run.
class ChainTable : public ::testing::TestWithParam<ChainCase> {};

// Gets openssl's verdict first, from the row's stores as written, then fills the storages and
// assembles the verification from its parts. For the ordinary stores it repeats the check through
// CertificateUtils, which must reach the same state.
TEST_P(ChainTable, StateAndOpensslAgree)
{
    SKIP_WITHOUT_PKI();
    SKIP_WITHOUT_ISOLATION();
    const ChainCase &c = GetParam();
    EXPECT_EQ(vrt::test::opensslVerifies(c.leaf, c.stores, c.crlCheck), c.opensslAccepts);
    const Certificate leaf = pkiCertificate(c.leaf);
    // The local-CA row keeps that CA out of the store openssl trusts:
    // stores.root lists it only for the openssl side.
    Stores stores = c.stores;
    // Without this the local CA would be found in ROOT and the row would pass even if
    // CaTLSCertStorage were never read.
    if (c.chainStores == 1)
        stores.root.clear();
    vrt::test::withStores(stores, [&] {
        auto utils = std::make_shared<CertificateUtils>();
        auto verification = utils->createCertificateVerification(leaf, c.mode, 0);
        auto chain = std::make_shared<crypto_utils::CertificateChain>(leaf, c.chainStores);
        std::shared_ptr<crypto_utils::ICertificateCrlVerification> crl;
        // Left null when the row wants no CRL check; the whole verification then skips that step.
        // The same holds for dn below.
        if (c.crlCheck)
            crl = std::make_shared<crypto_utils::CertificateCrlVerification>(utils, 0);
        std::shared_ptr<crypto_utils::ICertificateDNVerification> dn;
        // Receives the same chain object as the whole verification, so the names are matched
        // against the issuers of the chain being verified.
        if (!c.acceptableCaNames.empty())
            dn = std::make_shared<crypto_utils::CertificateDNVerification>(chain, leaf.getIssuerName(),
                                                                            c.acceptableCaNames);
        crypto_utils::CertificateChainVerification whole(verification, chain, crl, dn);
        EXPECT_EQ(whole.verify().toString(), c.state);
        // createCertChainVerification is not told which storages to use, so the row that adds
        // CaTLSCertStorage cannot be repeated through it.
        if (c.chainStores == 0) {
            // The utilities assemble the same verification.
            EXPECT_EQ(utils->createCertChainVerification(leaf, {c.crlCheck, 0}, c.mode, 0, c.acceptableCaNames)
                          ->verify()
                          .toString(),
                      c.state);
        }
    });
}

// gtest allows only letters, digits and underscores in a test name, while the row texts contain
// spaces and punctuation, so they go through caseTestName.
std::string chainCaseName(const ::testing::TestParamInfo<ChainCase> &info)
{
    return vrt::test::caseTestName(info.param.what);
}

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of ChainCase.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const ChainCase &c, std::ostream *os) { *os << c.what; }

INSTANTIATE_TEST_SUITE_P(Chains, ChainTable, ::testing::ValuesIn(kChainCases), chainCaseName);

// Builds server256, inter256, root256 while a second root of the same name lies in the storage, so
// picking the root by name alone could give the wrong one.
TEST(ChainBuildTest, IntermediatesAndRootInOrder)
{
    SKIP_WITHOUT_PKI();
    SKIP_WITHOUT_ISOLATION();
    const Certificate leaf = pkiCertificate("server256");
    vrt::test::withStores({{"root256", "rootTwin", "inter256"}}, [&] {
        const auto chain = verification::buildChain(leaf);
        // An assertion and not an expectation, so that intermediate(0) is not read from a chain
        // that has none; it leaves the lambda only. The size is 1 for these three certificates and
        // also for the lone root below, so it must not be read as the number of certificates.
        ASSERT_EQ(chain->size(), 1u);
        EXPECT_TRUE(chain->intermediate(0) == pkiCertificate("inter256"));
        EXPECT_TRUE(chain->root() == pkiCertificate("root256"));
        EXPECT_TRUE(chain->end() == leaf);
        // A self-signed certificate is its own chain.
        const auto self = verification::buildChain(pkiCertificate("root256"));
        EXPECT_TRUE(self->root() == pkiCertificate("root256"));
        EXPECT_EQ(self->size(), 1u);
    });
}

// A null chain is refused at construction with logic_error, like the empty certificate above, and
// not at the first verification.
TEST(CertificateDNVerificationTest, EmptyChainIsAProgrammingError)
{
    EXPECT_THROW(crypto_utils::CertificateDNVerification(nullptr, "x", {"x"}), std::logic_error);
}

// Covers the ban by itself; the install test below shows the same text reaching the user.
TEST(CertificateUtilsTest, Gost2001IsRefusedSince2020)
{
    SKIP_WITHOUT_PKI();
    try {
        crypto_utils::checkCertificateForGost2001(pkiCertificate("server2001"));
        FAIL() << "accepted";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()), "Since january 1 of 2020 it is not allowed to use certificates with\n"
                                         "electronic digital signature conforming GOST R 34.10-2001");
    }
    // Guards against a check that refuses GOST certificates in general.
    EXPECT_NO_THROW(crypto_utils::checkCertificateForGost2001(pkiCertificate("server256")));
}

// Tries four unsuitable certificates against the same storages, then a good one. The final count
// of 1 proves that none of the refused ones was left behind.
TEST(CertificateUtilsTest, InstallServerCertificateRefusals)
{
    SKIP_WITHOUT_PKI();
    SKIP_WITHOUT_ISOLATION();
    struct Refusal {
        const char *certificate;
        const char *text;
    };
    // client256 has a supported algorithm and fails on its purpose. server2001 gets past the
    // algorithm check of the first two rows and is stopped by the GOST 2001 ban, with that check's
    // own text.
    const Refusal refusals[] = {
        {"rsa", "Certificate \"TLS RSA\" contains unsupported encryption algorithm"},
        {"mixed", "Certificate \"res.test\" contains unsupported encryption algorithm"},
        {"client256", "Certificate \"TLS Client 256\" does not contain field \"Server authentication "
                      "(1.3.6.1.5.5.7.3.1)\""},
        {"server2001", "Since january 1 of 2020 it is not allowed to use certificates with\nelectronic digital "
                       "signature conforming GOST R 34.10-2001"},
    };
    vrt::test::withStores({}, [&] {
        for (const auto &r : refusals) {
            SCOPED_TRACE(r.certificate);
            try {
                crypto_utils::installServerCertificate(pkiCertificate(r.certificate));
                // ADD_FAILURE and not FAIL, so the remaining certificates are still tried.
                ADD_FAILURE() << "installed";
            } catch (const std::runtime_error &e) {
                EXPECT_EQ(std::string(e.what()), r.text);
            }
        }
        CertificateUtils utils;
        EXPECT_FALSE(utils.isServerCertificateInstalled(pkiCertificate("rsa")));
        crypto_utils::installServerCertificate(pkiCertificate("server256"));
        EXPECT_TRUE(utils.isServerCertificateInstalled(pkiCertificate("server256")));
        EXPECT_EQ(crypto_utils::getServerCertificates().size(), 1u);
    });
}

// Installs from a whole storage: unsuitable certificates are passed over quietly, but finding none
// to install is an error.
TEST(CertificateUtilsTest, InstallFromStorageTakesOnlyServerCertificates)
{
    SKIP_WITHOUT_PKI();
    SKIP_WITHOUT_ISOLATION();
    vrt::test::withStores({{"root256", "inter256", "selfServer"}}, [&] {
        CertificateUtils utils;
        auto roots = CertificateStorage::open("ROOT");
        try {
            // Nothing in ROOT qualifies, so the call throws instead of returning with nothing
            // done.
            utils.installServerCertificatesFromStorage(roots);
            ADD_FAILURE() << "installed";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), "Server certificates are not found");
        }
        // The failed call must not have installed part of the storage before it threw.
        EXPECT_TRUE(crypto_utils::getServerCertificates().empty());
        auto ca = CertificateStorage::open("CA");
        CertificateStorage::addCertificate(ca, pkiCertificate("server512"));
        CertificateStorage::addCertificate(ca, pkiCertificate("server256"));
        utils.installServerCertificatesFromStorage(ca);
        EXPECT_EQ(crypto_utils::getServerCertificates().size(), 2u);
        // inter256 appears in both listings, while the two servers just added to CA appear in
        // neither.
        EXPECT_EQ(crypto_utils::getRootCertificates().size(), 2u); // root256 and inter256
        EXPECT_EQ(crypto_utils::getCACertificates().size(), 1u);   // inter256
    });
}

// The storages hold one client and one server certificate, so each refusal below comes from its
// arguments and not from a damaged certificate.
TEST(CertificateUtilsTest, CheckInstalledClientCertificate)
{
    SKIP_WITHOUT_PKI();
    SKIP_WITHOUT_ISOLATION();
    vrt::test::withStores({kTrust256}, [&] {
        CertificateUtils utils;
        auto my = CertificateStorage::open("MY");
        CertificateStorage::addCertificate(my, pkiCertificate("client256"));
        CertificateStorage::addCertificate(my, pkiCertificate("server256"));
        const CrlParams noCrl{false, 0};
        // The storage name is matched without regard to case: "My" here and "MY" below both work.
        // An empty serial number means that the subject alone decides.
        EXPECT_NO_THROW(utils.checkInstalledCertificate(false, "TLS Client 256", "0C00", "My", noCrl));
        EXPECT_NO_THROW(utils.checkInstalledCertificate(false, "TLS Client 256", "", "MY", noCrl));
        struct Refusal {
            bool notInUserStorage;
            const char *subject, *serial, *storage;
            CrlParams crl;
            const char *text;
        };
        // Each row changes one thing in a call that would succeed. The serial number is quoted in
        // the message only if one was given, as the "0D00" and "Nobody" rows show. The last row
        // fails because no CRL was put into the storages, so a required one cannot be found.
        const Refusal refusals[] = {
            {true, "TLS Client 256", "", "MY", noCrl,
             "Please import certificate \"TLS Client 256\" into user certificate storage"},
            {false, "TLS Client 256", "", "ROOT", noCrl,
             "Please import certificate \"TLS Client 256\" into certificate storage \"Personal\""},
            {false, "res.test", "", "MY", noCrl,
             "Certificate \"res.test\" does not contain field \"Client authentication (1.3.6.1.5.5.7.3.2)\""},
            {false, "TLS Client 256", "0D00", "MY", noCrl,
             "Cannot find certificate \"TLS Client 256\" (serial number: \"0D00\")"},
            {false, "Nobody", "", "MY", noCrl, "Cannot find certificate \"Nobody\""},
            {false, "", "", "MY", noCrl, "Certificate subject is empty"},
            {false, "TLS Client 256", "", "MY", {true, 0}, "Certificate TLS Client 256 requires CRL"},
        };
        for (const auto &r : refusals) {
            SCOPED_TRACE(r.text);
            try {
                utils.checkInstalledCertificate(r.notInUserStorage, r.subject, r.serial, r.storage, r.crl);
                ADD_FAILURE() << "accepted";
            } catch (const std::runtime_error &e) {
                EXPECT_EQ(std::string(e.what()), r.text);
            }
        }
    });
}

// Proper means more than present: the certificate must be current, meant for clients and have a
// complete chain, which leaves one of the four.
TEST(CertificateUtilsTest, ProperUserCertificatesAreThoseFitForClientAuthentication)
{
    SKIP_WITHOUT_PKI();
    SKIP_WITHOUT_ISOLATION();
    vrt::test::withStores({kTrust256}, [&] {
        auto my = CertificateStorage::open("MY");
        for (const char *name : {"clientExpired", "client256", "server256", "client512"})
            CertificateStorage::addCertificate(my, pkiCertificate(name));
        CertificateUtils utils;
        // client512's chain has no root here; server256 is no client
        // certificate; clientExpired is out of date.
        const auto proper = utils.getProperUserCertificates({false, 0}, {});
        ASSERT_EQ(proper.size(), 1u);
        EXPECT_TRUE(proper[0] == pkiCertificate("client256"));
        // The chain of client256 ends in TLS Root 256, so a list naming only TLS Root 512 leaves
        // nothing. The empty list in the call above sets no such condition.
        EXPECT_TRUE(utils.getProperUserCertificates({false, 0}, {"TLS Root 512"}).empty());
        // This listing filters less strictly than getProperUserCertificates: 3 of the 4 stored
        // certificates remain, against 1.
        EXPECT_EQ(crypto_utils::getUserCertificates().size(), 3u);
    });
}

// The issuer is looked up among the storages, which hold only the 256-bit root and intermediate.
TEST(CertificateUtilsTest, IssuerInfo)
{
    SKIP_WITHOUT_PKI();
    SKIP_WITHOUT_ISOLATION();
    vrt::test::withStores({kTrust256}, [&] {
        CertificateUtils utils;
        using Info = std::pair<std::string, std::string>;
        EXPECT_EQ(utils.getIssuerInfo(pkiCertificate("server256")), (Info{"TLS Inter 256", "10"}));
        EXPECT_EQ(utils.getIssuerInfo(pkiCertificate("direct256")), (Info{"TLS Root 256", "01"}));
        // Not in the storages, yet answered: a self-signed certificate is its own issuer.
        EXPECT_EQ(utils.getIssuerInfo(pkiCertificate("selfServer")), (Info{"res.test", "0E03"}));
        try {
            // Its issuer is inter512, which is not in the storages. The serial number in the
            // message belongs to the certificate asked about, since there is no issuer to
            // describe.
            utils.getIssuerInfo(pkiCertificate("server512"));
            ADD_FAILURE() << "found";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), "Issuer of the certificate \"res.test\" (serial number: 0B00) is not found");
        }
    });
}

// Separates three questions: which CRLs are stored, which of them count for a given issuer and
// grace period, and whether a certificate is listed in those that count.
TEST(CertificateUtilsTest, CrlsOfTheIssuerWhileCurrent)
{
    SKIP_WITHOUT_PKI();
    SKIP_WITHOUT_ISOLATION();
    const Stores stores{{}, {}, {}, {"root256Crl", "inter256CrlStale", "inter256Crl", "inter512Crl"}};
    vrt::test::withStores(stores, [&] {
        CertificateUtils utils;
        // Counts what is stored, so the stale CRL and those of other issuers are included.
        EXPECT_EQ(utils.getCrls().size(), 4u);
        const Certificate server = pkiCertificate("server256");
        // The stale CRL ended in February 2020: only a grace period reaching
        // past today keeps it.
        const Certificate inter = pkiCertificate("inter256");
        // Of the four stored CRLs two are from inter256, and with no grace only the current one
        // remains.
        EXPECT_EQ(utils.getCrlsForCertificate(server, inter, 0).size(), 1u);
        EXPECT_EQ(utils.getCrlsForCertificate(server, inter, 30).size(), 1u);
        EXPECT_EQ(utils.getCrlsForCertificate(server, inter, 20000).size(), 2u);
        const auto crls = utils.getCrlsForCertificate(server, inter, 0);
        EXPECT_FALSE(utils.isCertificateRevoked(server, crls));
        // Uses the same CRLs as the line before, so the different answers come from the entries
        // and not from the selection.
        EXPECT_TRUE(utils.isCertificateRevoked(pkiCertificate("revoked256"), crls));
        EXPECT_TRUE(utils.getCrlsForCertificate(pkiCertificate("server2001"), pkiCertificate("inter2001"), 0).empty());
        // Only the issuer's key makes a CRL count: not a namesake's, not
        // another level's, not none.
        for (const char *signer : {"root256", "forgerInter"})
            EXPECT_TRUE(utils.getCrlsForCertificate(server, pkiCertificate(signer), 20000).empty()) << signer;
        // An empty issuer gives an empty list and no exception, even with a grace period that
        // would let the stale CRL in.
        EXPECT_TRUE(utils.getCrlsForCertificate(server, Certificate(), 20000).empty());
        crypto_utils::CertificateCrlVerification withGrace(std::make_shared<CertificateUtils>(), 20000);
        EXPECT_EQ(withGrace.verify(pkiCertificate("revoked256"), inter).toString(), "revoked");
        // With the wrong issuer the CRL that lists revoked256 does not count. The state is then
        // crl_not_downloaded and not valid, so a missing CRL cannot pass for a clean one.
        EXPECT_EQ(withGrace.verify(pkiCertificate("revoked256"), pkiCertificate("forgerInter")).toString(),
                  "crl_not_downloaded");
    });
    // With no CRL stored the result is an empty list and not an error.
    vrt::test::withStores({}, [&] {
        EXPECT_TRUE(
            CertificateUtils().getCrlsForCertificate(pkiCertificate("server256"), pkiCertificate("inter256"), 0).empty());
    });
}

// Both client certificates have the subject "TLS Client 256", so validity, serial number or
// position has to tell them apart.
TEST(CertificateUtilsTest, FindCertificates)
{
    SKIP_WITHOUT_PKI();
    SKIP_WITHOUT_ISOLATION();
    vrt::test::withStores({}, [&] {
        CertificateUtils utils;
        auto my = CertificateStorage::open("MY");
        CertificateStorage::addCertificate(my, pkiCertificate("clientExpired"));
        CertificateStorage::addCertificate(my, pkiCertificate("client256"));
        // clientExpired was added first, so taking the first certificate with a matching subject
        // would return the wrong one.
        EXPECT_TRUE(utils.findUserCertificate("My", "TLS Client 256", "", false) == pkiCertificate("client256"));
        // Outside its validity it is found only when validity does not count.
        EXPECT_TRUE(utils.findUserCertificate("My", "TLS Client 256", "0D00", true) == pkiCertificate("clientExpired"));
        // Positions start at 0: 1 gives the certificate that was added second.
        EXPECT_TRUE(utils.findUserCertificate("My", 1) == pkiCertificate("client256"));
        // The serial number matches but the certificate has expired, so this throws instead of
        // returning an empty certificate. Before :: the name utils means the namespace, although a
        // variable of that name is in scope, because lookup there passes over variables.
        EXPECT_THROW(utils.findUserCertificate("My", "TLS Client 256", "0D00", false), utils::NotificationException);
        auto resources = CertificateStorage::open("ResourceTLSCertStorage");
        CertificateStorage::addCertificate(resources, pkiCertificate("localServer"));
        // Found by its subject name. Its CA is not in the storages, so this lookup does not depend
        // on a complete chain.
        EXPECT_TRUE(utils.findDownstreamCertificate("res.test") == pkiCertificate("localServer"));
    });
}

} // namespace

#undef SKIP_WITHOUT_PKI
#undef SKIP_WITHOUT_ISOLATION

} // namespace cert_verify_test
