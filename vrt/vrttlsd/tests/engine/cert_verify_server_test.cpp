/*
 * Tests the check of a TLS server's certificate against real certificate storages. A table of
 * handshakes is run one by one, each compared with an expected result and with openssl's verdict
 * on the same files; the tests after it cover what outlasts a single call: installed and declined
 * certificates and storage changes, as well as empty input. Verification runs inside withStores,
 * in a child process whose storages hold just what the case lists. Outside that child the tests
 * only prepare certificates and ask openssl, and they skip without root, namespaces or GOST
 * support.
 */
#include "CryptoUtils/Certificate.h"
#include "CryptoUtils/CertificateStorage.h"
#include "CryptoUtils/CertificateUtils.h"
#include "CryptoUtils/TlsCertificateVerification.h"

#include "cert_verify_fixture.h"
#include "certs/cert_storage.h"
#include "pki_chains.h"
#include "record_log.h"
#include "test_util.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>

#include <list>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace cert_verify_server_test {

namespace {

using crypto_utils::Certificate;
using crypto_utils::CertificateUtils;
using crypto_utils::CertificateVerificationError;
using crypto_utils::ReceivedChain;
using crypto_utils::TlsCertificateVerification;
using vrt::test::pkiCertificate;
using vrt::test::Stores;

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would leave the helper and the test would go on. pkiReady comes first and makes the fixtures in
// the parent process, before withStores starts a child. Root is needed since the storages lie
// under /etc/vrt and /root.
#define SKIP_UNLESS_READY()                                                                                           \
    do {                                                                                                              \
        if (!vrt::test::pkiReady()) {                                                                                 \
            GTEST_SKIP() << "openssl cannot make GOST certificates here";                                             \
        }                                                                                                             \
        if (getuid() != 0 || !vrt::test::canIsolate()) {                                                              \
            GTEST_SKIP() << "needs root and namespaces";                                                              \
        }                                                                                                             \
    } while (0)

// Refused means a CertificateVerificationError, Failed any other std::exception. The difference
// matters because the two kinds of error are caught and compared separately.
enum class Outcome { Accepted, Refused, Failed };

// One handshake: what the storages hold, what the server sends, the
// connection's settings, and how it ends.
struct ServerCase {
    // Serves as the test's name and as its printed form, so it must be unique in the table: gtest
    // rejects duplicate parameter names.
    const char *what;
    Stores stores;
    const char *end;
    std::vector<std::string> sent; // the other certificates the server sends
    std::string host;
    // Handed to setServerHost together with the host. When set, openssl is asked about the chain
    // without a host.
    bool pinInstalled;
    bool crlCheck;
    bool simpleMode;
    Outcome outcome;
    // Compared in full with what() when an exception arrives; "" for accepted cases, where it is
    // not looked at.
    const char *text;      // the refusal's text
    // Checked after refusals too, which shows that a refused certificate is not installed.
    // Acceptance alone does not imply true: a self-signed certificate among the roots is accepted
    // and not added here.
    bool installedAfter;   // the server certificate is in "VarmondeTLSClientServer" afterwards
    // Independent of `outcome`. With no host the verifier refuses, while openssl, given no name to
    // check, accepts the same chain.
    bool opensslAccepts;   // openssl verify of the same files, with the host
};

// root256 becomes openssl's trust anchor and inter256 its untrusted intermediate, though both sit
// in one storage. These two vectors must stay above kServerCases: they are initialised in order of
// definition and the table copies them.
const std::vector<std::string> kTrust256{"root256", "inter256"};
// One CRL per issuer in the chain: inter256Crl covers the server certificate, root256Crl covers
// inter256.
const std::vector<std::string> kCrls256{"inter256Crl", "root256Crl"};

// Most rows change one condition of a working handshake, so the expected text shows which check
// stopped it. In "revoked intermediate" the root's CRL lists serial 10, hence the message names
// "TLS Inter 256" and not the server. In "fresh GOST forgery, real CRL stale" the forged list
// holds 0AFF, yet the expected text is the expired one: the forgery counts neither as a revocation
// nor as a fresh CRL. With "intermediate only sent by the server" the chain is refused although
// inter256 arrives in the handshake, since the storage lacks it.
const ServerCase kServerCases[] = {
    {"chain under a trusted root", {kTrust256}, "server256", {"inter256"}, "res.test", false, false, false,
     Outcome::Accepted, "", true, true},
    {"address literal", {kTrust256}, "server256", {}, "127.0.0.1", false, false, false, Outcome::Accepted, "", true,
     true},
    {"other name in the certificate", {kTrust256}, "server256", {}, "localhost", false, false, false,
     Outcome::Accepted, "", true, true},
    {"wrong host", {kTrust256}, "server256", {"inter256"}, "other.test", false, false, false, Outcome::Refused,
     "Server certificate verification failed", false, false},
    {"wrong address", {kTrust256}, "server256", {}, "127.0.0.2", false, false, false, Outcome::Refused,
     "Server certificate verification failed", false, false},
    {"no host", {kTrust256}, "server256", {}, "", false, false, false, Outcome::Refused,
     "Server certificate verification failed", false, true},
    {"CA only in the local CA store", {{}, {"localCa"}}, "localServer", {}, "res.test", false, false, false,
     Outcome::Refused, "Failed to build chain for certificate \"res.test\" (serial number: 0E02)", false, false},
    {"intermediate only sent by the server", {{"root256"}}, "server256", {"inter256"}, "res.test", false, false,
     false, Outcome::Refused, "Failed to build chain for certificate \"res.test\" (serial number: 0AFF)", false,
     false},
    {"expired server certificate", {kTrust256}, "serverExpired", {}, "res.test", false, false, false,
     Outcome::Refused, "Server certificate verification failed", false, false},
    {"unknown self-signed", {}, "selfServer", {}, "res.test", false, false, false, Outcome::Refused,
     "User refused to use self signed certificate", false, false},
    {"self-signed installed for the servers", {{}, {}, {"selfServer"}}, "selfServer", {}, "res.test", false, false,
     false, Outcome::Accepted, "", true, false},
    {"self-signed among the roots", {{"selfServer"}}, "selfServer", {}, "res.test", false, false, false,
     Outcome::Accepted, "", false, true},
    {"CRLs current", {kTrust256, {}, {}, kCrls256}, "server256", {}, "res.test", false, true, false,
     Outcome::Accepted, "", true, true},
    {"revoked server certificate", {kTrust256, {}, {}, kCrls256}, "revoked256", {}, "", true, true, false,
     Outcome::Refused, "Server certificate \"TLS Revoked 256\" has been revoked (serial number: 0BAD)", false,
     false},
    {"revoked intermediate", {kTrust256, {}, {}, {"inter256Crl", "root256CrlRevokesInter"}}, "server256", {},
     "res.test", false, true, false, Outcome::Refused,
     "Server certificate \"TLS Inter 256\" has been revoked (serial number: 10)", false, false},
    {"no CRL", {kTrust256}, "server256", {}, "res.test", false, true, false, Outcome::Refused,
     "Server certificate CRL is not loaded or has been expired", false, false},
    {"stale CRL", {kTrust256, {}, {}, {"inter256CrlStale", "root256Crl"}}, "server256", {}, "res.test", false, true,
     false, Outcome::Refused, "Server certificate CRL is not loaded or has been expired", false, false},
    // CRLs in the issuer's name that its key did not sign, or in a name that
    // differs: ignored, as if absent.
    {"forged CRL listing the server beside the real one", {kTrust256, {}, {}, {"inter256Crl", "inter256CrlForged", "root256Crl"}},
     "server256", {}, "res.test", false, true, false, Outcome::Accepted, "", true, true},
    {"fresh GOST forgery, real CRL stale", {kTrust256, {}, {}, {"inter256CrlStale", "inter256CrlForged", "root256Crl"}},
     "server256", {}, "res.test", false, true, false, Outcome::Refused,
     "Server certificate CRL is not loaded or has been expired", false, false},
    {"fresh RSA forgery, real CRL stale", {kTrust256, {}, {}, {"inter256CrlStale", "inter256CrlForgedRsa", "root256Crl"}},
     "server256", {}, "res.test", false, true, false, Outcome::Refused,
     "Server certificate CRL is not loaded or has been expired", false, false},
    {"issuer name differing in one attribute", {kTrust256, {}, {}, {"inter256CrlStale", "inter256CrlRenamed", "root256Crl"}},
     "server256", {}, "res.test", false, true, false, Outcome::Refused,
     "Server certificate CRL is not loaded or has been expired", false, false},
    {"other CA of the same common name lists the server", {kTrust256, {}, {}, {"inter256Crl", "interElsewhereCrl", "root256Crl"}},
     "server256", {}, "res.test", false, true, false, Outcome::Accepted, "", true, true},
    {"pinned and installed", {kTrust256, {}, {"server256"}}, "server256", {}, "as.test-noverify", false, false,
     false, Outcome::Accepted, "", true, true},
    {"pinned but another certificate installed", {kTrust256, {}, {"server512"}}, "server256", {}, "update.test",
     true, false, false, Outcome::Refused, "Server certificate verification failed", false, true},
    {"simple mode without issuer", {}, "server256", {}, "anything", false, false, true, Outcome::Accepted, "", true,
     false},
};

class ServerTable : public ::testing::TestWithParam<ServerCase> {};

// openssl is asked first, in the parent; the verifier then runs in the child on the same fixture
// names. Both verdicts are checked against the table and not against each other, because they may
// rightly differ, as for certificates installed for the servers.
TEST_P(ServerTable, OutcomeAndOpensslAgree)
{
    SKIP_UNLESS_READY();
    const ServerCase &c = GetParam();
    // A pinned certificate is not expected to name its host.
    const bool pinned = c.pinInstalled || c.host.find("-noverify") != std::string::npos;
    // Recorded without ending the test, so the verifier is still exercised when openssl disagrees.
    // For "as.test-noverify" the host passed is "", because server256 names res.test and a host
    // check would fail.
    if (c.opensslAccepts != vrt::test::opensslVerifies(c.end, c.stores, c.crlCheck, pinned ? "" : c.host))
        ADD_FAILURE() << "openssl's verdict differs";
    ReceivedChain chain;
    chain.end = pkiCertificate(c.end);
    // These certificates go to the verifier alone; opensslVerifies sees just the storages. That is
    // why the row with an intermediate only sent by the server expects openssl to refuse as well.
    for (const auto &name : c.sent)
        chain.intermediates.push_back(pkiCertificate(name));
    vrt::test::withStores(c.stores, [&] {
        // Shared with the verifier, and used again after the attempt to ask whether the
        // certificate was installed.
        auto utils = std::make_shared<CertificateUtils>();
        TlsCertificateVerification verification(utils);
        verification.setCrlParams({c.crlCheck, 0});
        verification.setValidateCertificate(true);
        verification.setSimpleMode(c.simpleMode);
        verification.setServerHost(c.host, c.pinInstalled);
        try {
            verification.verify(chain);
            EXPECT_EQ(c.outcome, Outcome::Accepted);
        } catch (const CertificateVerificationError &e) {
            // This handler has to stand before the one for std::exception, or a refusal could be
            // taken for a plain failure. If acceptance was expected, the comparison fails here and
            // prints the refusal's text.
            EXPECT_EQ(c.outcome, Outcome::Refused) << e.what();
            EXPECT_EQ(std::string(e.what()), c.text);
        } catch (const std::exception &e) {
            EXPECT_EQ(c.outcome, Outcome::Failed) << typeid(e).name() << ": " << e.what();
            EXPECT_EQ(std::string(e.what()), c.text);
        }
        // Placed after the try block so that it runs whichever way the attempt ended, while the
        // child's storages still exist.
        EXPECT_EQ(utils->isServerCertificateInstalled(chain.end), c.installedAfter);
    });
}

// gtest allows only letters, digits and underscores in a parameter's name, so a text such as "CA
// only in the local CA store" passes through caseTestName first.
std::string serverCaseName(const ::testing::TestParamInfo<ServerCase> &info)
{
    return vrt::test::caseTestName(info.param.what);
}

// gtest finds this by argument-dependent lookup, so it must stay in ServerCase's namespace.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const ServerCase &c, std::ostream *os) { *os << c.what; }

// Test names come out as Handshakes/ServerTable.OutcomeAndOpensslAgree/ followed by the case's
// name, which is the form to use in a gtest filter.
INSTANTIATE_TEST_SUITE_P(Handshakes, ServerTable, ::testing::ValuesIn(kServerCases), serverCaseName);

// Verifies one chain twice with the same verifier. The first call must report the certificate and
// store it; the second must find it stored, stay silent and add no duplicate.
TEST(TlsCertificateVerificationTest, NewServerCertificateIsInstalledOnce)
{
    SKIP_UNLESS_READY();
    vrt::test::withStores({kTrust256}, [&] {
        auto utils = std::make_shared<CertificateUtils>();
        TlsCertificateVerification verification(utils);
        verification.setServerHost("res.test");
        ReceivedChain chain{{}, pkiCertificate("server256"), {pkiCertificate("inter256")}};
        {
            vrt::test::RecordLog log;
            verification.verify(chain);
            // The record is matched in two pieces, before and after the expiry date, because the
            // date depends on when the fixture was made.
            EXPECT_TRUE(log.has(6, "Server certificate \"res.test\" has been received (serial number: 0AFF, valid "
                                   "until: "));
            EXPECT_TRUE(log.has(6, "issuer: TLS Inter 256)"));
        }
        {
            // A second log in its own scope, so that the record of the first call is not mistaken
            // for one of this call.
            vrt::test::RecordLog log;
            verification.verify(chain);
            EXPECT_FALSE(log.has(6, "has been received"));
        }
        // Exactly one entry after two accepted handshakes: the first installed the certificate and
        // the second did not repeat it.
        EXPECT_EQ(crypto_utils::getServerCertificates().size(), 1u);
    });
}

// Covers two ways of being accepted: server256 through its chain, selfServer because it is
// installed for the servers. Declining must outrank both. The declined list is reached through
// static functions and so does not belong to one verifier; the test clears it after each
// certificate.
TEST(TlsCertificateVerificationTest, DeclinedCertificatesAreRefusedByBothChecks)
{
    SKIP_UNLESS_READY();
    vrt::test::withStores({kTrust256, {}, {"selfServer"}}, [&] {
        TlsCertificateVerification verification(std::make_shared<CertificateUtils>());
        verification.setServerHost("res.test");
        for (const char *name : {"server256", "selfServer"}) {
            SCOPED_TRACE(name);
            const Certificate certificate = pkiCertificate(name);
            // Shows that the certificate is acceptable beforehand, so the refusal that follows can
            // come only from declining it.
            EXPECT_NO_THROW(verification.verify(certificate));
            TlsCertificateVerification::declineCertificate(certificate);
            const std::string text = "Received certificate that was declined by user before: res.test";
            // 0 calls the check of a single certificate, 1 the check of a received chain; both
            // must refuse with the same text.
            for (int overload = 0; overload < 2; ++overload) {
                try {
                    if (overload == 0)
                        verification.verify(certificate);
                    else
                        verification.verify(ReceivedChain{{}, certificate, {}});
                    ADD_FAILURE() << "accepted";
                } catch (const CertificateVerificationError &e) {
                    EXPECT_EQ(std::string(e.what()), text);
                }
            }
            // After clearing, the same certificate must pass again, which shows that declining
            // left no trace in the storages.
            TlsCertificateVerification::clearDeclinedCertificates();
            EXPECT_NO_THROW(verification.verify(ReceivedChain{{}, certificate, {}}));
        }
    });
}

// With empty storages the type of the error is the point, not just its text: callers can tell a
// verification error from a plain runtime error, and the two overloads differ in which they throw.
TEST(TlsCertificateVerificationTest, EmptyChainAndRootlessSingleCertificate)
{
    SKIP_UNLESS_READY();
    vrt::test::withStores({}, [&] {
        TlsCertificateVerification verification(std::make_shared<CertificateUtils>());
        verification.setServerHost("res.test");
        try {
            verification.verify(ReceivedChain{});
            ADD_FAILURE() << "accepted";
        } catch (const CertificateVerificationError &) {
            // Caught ahead of std::runtime_error to make the wrong type a failure of the test,
            // even if its text were the expected one.
            ADD_FAILURE() << "a verification error";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), "Certificate chain is empty");
        }
        // The single-certificate check reports a missing root as a plain
        // failure, the handshake check as a verification error.
        try {
            verification.verify(pkiCertificate("server256"));
            ADD_FAILURE() << "accepted";
        } catch (const CertificateVerificationError &) {
            ADD_FAILURE() << "a verification error";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), "Failed to build chain for certificate \"res.test\" (serial number: 0AFF)");
        }
        // Same certificate and same missing root as above, but through the chain overload, where
        // the error must be a CertificateVerificationError.
        EXPECT_THROW(verification.verify(ReceivedChain{{}, pkiCertificate("server256"), {}}),
                     CertificateVerificationError);
    });
}

} // namespace

namespace {

// The verification keeps what it read of the storages between handshakes;
// a change to a storage must count from the next handshake on.
TEST(TlsCertificateVerificationTest, StorageChangesCountAtTheNextHandshake)
{
    // One verifier lives through the whole test on purpose, since a new one would have nothing
    // kept from earlier handshakes. Four handshakes follow, each after a storage change except the
    // first: no root, then no CRLs, then a revoked intermediate, then acceptance. A stale view of
    // the storages would repeat the previous result.
    SKIP_UNLESS_READY();
    vrt::test::withStores({{"inter256"}}, [&] {
        TlsCertificateVerification verification(std::make_shared<CertificateUtils>());
        verification.setServerHost("res.test");
        // On from the start, so that once the root is added the refusal moves on to the missing
        // CRLs.
        verification.setCrlParams({true, 0});
        const ReceivedChain chain{{}, pkiCertificate("server256"), {}};
        EXPECT_THROW(verification.verify(chain), CertificateVerificationError); // no root
        auto roots = CertificateStorage::open("ROOT");
        ASSERT_GE(CertificateStorage::addCertificate(roots, pkiCertificate("root256")), 0);
        try {
            verification.verify(chain);
            ADD_FAILURE() << "accepted without CRLs";
        } catch (const CertificateVerificationError &e) {
            EXPECT_EQ(std::string(e.what()), "Server certificate CRL is not loaded or has been expired");
        }
        std::unique_ptr<CertStorage> crls(CertStorage::Open("", CertStorage::CT_CRL));
        ASSERT_NE(crls, nullptr);
        // inter256Crl is needed as well: with the list for the server certificate present, the
        // revoked intermediate is the one remaining reason to refuse.
        for (const char *name : {"inter256Crl", "root256CrlRevokesInter"}) {
            const std::string der = vrt::test::readFileText(vrt::test::pkiFile(name, true));
            const auto *bytes = reinterpret_cast<const unsigned char *>(der.data());
            ASSERT_GE(crls->Add(SecContainer(bytes, bytes + der.size()), nullptr), 0);
        }
        try {
            verification.verify(chain);
            ADD_FAILURE() << "accepted under a revoked intermediate";
        } catch (const CertificateVerificationError &e) {
            EXPECT_EQ(std::string(e.what()), "Server certificate \"TLS Inter 256\" has been revoked (serial number: 10)");
        }
        // The revoking CRL replaced by a clean one of the same issuer.
        std::list<int> slots;
        // The slot of the revoking CRL is not known, so it is found by comparing each stored file
        // with the fixture's DER bytes. If nothing matched, nothing would be replaced and the last
        // handshake would be refused.
        crls->List(slots);
        for (int slot : slots) {
            std::string path;
            crls->getCertFilePath(slot, path);
            const std::string der = vrt::test::readFileText(path);
            if (der == vrt::test::readFileText(vrt::test::pkiFile("root256CrlRevokesInter", true))) {
                const std::string clean = vrt::test::readFileText(vrt::test::pkiFile("root256Crl", true));
                const auto *bytes = reinterpret_cast<const unsigned char *>(clean.data());
                // Replace must return the slot it was given, so the new CRL takes the old one's
                // place and the revoking list does not remain beside it.
                ASSERT_EQ(crls->Replace(slot, SecContainer(bytes, bytes + clean.size()), nullptr), slot);
            }
        }
        EXPECT_NO_THROW(verification.verify(chain));
        // Asked through a new CertificateUtils, so the answer does not come from the object the
        // verifier has been using.
        EXPECT_TRUE(CertificateUtils().isServerCertificateInstalled(chain.end));
    });
}

} // namespace

#undef SKIP_UNLESS_READY

} // namespace cert_verify_server_test
