// Checks of user material without a connection: the key-password check and
// the bundle and user-certificate validation, as result-code tables over
// openssl-made certificates, bundles and CRLs.
#include "crypto/custom_validation.h"
#include "cred_fixtures.h"

#include <gtest/gtest.h>

namespace custom_validation_test {

namespace {

using Chars = std::vector<char>;

// Each test turns PEM files and bundles into character vectors and walks a table whose rows hold
// the inputs, the expected code and, for a failure, a text that must be in the log. The text
// matters because one code can cover several causes: 12 stands for too few CRLs as well as for a
// revoked bundle certificate. A new LogCapture per row keeps one row's message from satisfying
// another. Calls after the loops cover further input, mostly unreadable data. Without GOST in
// openssl the tests skip.
Chars chars(const std::string &s) { return Chars(s.begin(), s.end()); }

// A macro and not a function, because GTEST_SKIP has to return from the test itself and because C
// and P must be declared in the test's scope. The last line has no semicolon, so the caller writes
// it.
#define NEED_PKI()                                                                                                   \
    const v4test::CredPki *C = v4test::credPki();                                                                    \
    if (!C) {                                                                                                        \
        GTEST_SKIP() << "openssl has no GOST";                                                                       \
    }                                                                                                                \
    const v4test::Pki &P = *C->base

TEST(CheckPkeyPasswordNoMac, ResultCodes)
{
    NEED_PKI();
    Chars user = v4test::fileChars(P.userPem), ca = v4test::fileChars(P.caPem), ca512 = v4test::fileChars(P.ca512Pem);
    Chars container = v4test::containerOf(P.userKey, 32, "secret");
    Chars container512 = v4test::containerOf(P.ca512Key, 64, "secret", false, 7);
    Chars garbage = chars("not a container at all");
    // Code 8 covers both a password that does not open the container and a key that opens but
    // belongs to another certificate; the log text tells them apart. Code 1 means that the
    // container or the certificate could not be read. "Secret" differs from "secret" only in case
    // and must fail.
    struct {
        const char *what;
        Chars cert, container, password;
        int code;
        const char *log;
    } cases[] = {
        {"right password, its certificate", user, container, chars("secret"), 0, nullptr},
        {"wrong password", user, container, chars("Secret"), 8, "checkPkeyPassword: failed to extract Pkey"},
        {"key of another certificate", ca, container, chars("secret"), 8, "checkPkeyPassword wrong password"},
        // A 512-bit certificate key against a 256-bit private key and the
        // reverse: the lengths differ, nothing is read past either key.
        {"256-bit key, 512-bit certificate", ca512, container, chars("secret"), 8, "checkPkeyPassword wrong password"},
        {"512-bit key, 256-bit certificate", user, container512, chars("secret"), 8, "checkPkeyPassword wrong password"},
        {"not a container", user, garbage, chars("secret"), 1, "checkPkeyPassword: failed to load PKCS15"},
        {"empty container", user, Chars(), chars("secret"), 1, "checkPkeyPassword: failed to load PKCS15"},
        {"certificate unreadable", chars("junk"), container, chars("secret"), 1,
         "checkPkeyPassword user certificate wrong format"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        v4test::LogCapture log;
        EXPECT_EQ(crypto::checkPkeyPasswordNoMac(c.cert, c.container, c.password), c.code);
        // Rows that expect code 0 have a null log, so nothing is claimed about what a successful
        // check writes.
        if (c.log) {
            EXPECT_TRUE(log.contains(c.log)) << log.text();
        }
    }
    // A certificate in DER works as well as PEM.
    EXPECT_EQ(crypto::checkPkeyPasswordNoMac(v4test::derOf(P.userPem), container, chars("secret")), 0);
}

TEST(ValidateCustomP7B, ResultCodes)
{
    NEED_PKI();
    // The first list names user and user2, the second revokes neither of the certificates it is
    // used with here, so the same bundle can be tried with and without a revocation.
    Chars crl = v4test::fileChars(P.crlPem), empty = v4test::fileChars(P.emptyCrlPem);
    // Order in the bundle counts: "user,ca" passes, while "user,ca512" gives 10 because the
    // certificate that follows is not the parent. "user" alone gives 1, since a self-signed
    // certificate has to be present. An expired certificate gives 3 in either position.
    struct {
        std::string bundle;
        // With checking on, there must be a CRL for each certificate: two certificates with none
        // or one CRL give 12 before any revocation is reported. An unreadable or empty CRL gives
        // 1.
        std::vector<Chars> crls;
        // When false, the CRLs have no say: "user,ca" with two copies of the list that revokes
        // user still passes.
        bool checkCrl;
        int code;
        const char *log;
    } cases[] = {
        {"ca", {}, false, 0, nullptr},
        {"user,ca", {}, false, 0, nullptr},
        // The last certificate gets no parent check.
        {"ca,user", {}, false, 0, nullptr},
        {"user,ca512", {}, false, 10, "validateCustomP7B parrent mismatch for Тестовый УЦ"},
        {"user", {}, false, 1, "validateCustomP7B, no self signed certificate"},
        {"expired,ca", {}, false, 3, "validateCustomP7B CaCertificateTimeExpired"},
        {"future,ca", {}, false, 5, "validateCustomP7B CaCertificateNotActive"},
        {"ca,expired", {}, false, 3, "validateCustomP7B CaCertificateTimeExpired"},
        {"user,ca", {crl}, true, 12, "validateCustomP7B not enough CRL UserCertificateRevoke"},
        {"user,ca", {}, true, 12, "validateCustomP7B not enough CRL UserCertificateRevoke"},
        // user is listed with a past date, user2 with a future one.
        {"user,ca", {crl, crl}, true, 12, "validateCustomP7B RootCertificateRevoke"},
        {"user2,ca", {crl, crl}, true, 0, nullptr},
        {"user,ca", {empty, empty}, true, 0, nullptr},
        {"user,ca", {crl, crl}, false, 0, nullptr},
        {"user2,ca", {chars("bad crl"), crl}, true, 1, "validateCustomP7B failed to load CRL"},
        {"user2,ca", {crl, Chars()}, true, 1, "validateCustomP7B failed to load CRL"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bundle + (c.checkCrl ? " with CRLs" : ""));
        v4test::LogCapture log;
        EXPECT_EQ(crypto::validateCustomP7B(v4test::fileChars(C->bundle(c.bundle)), c.crls, c.checkCrl), c.code);
        if (c.log) {
            EXPECT_TRUE(log.contains(c.log)) << log.text();
        }
    }
    v4test::LogCapture log;
    // Garbage and an empty vector both give 1, the same code as a bundle without a self-signed
    // certificate, so the log line below is what names the load failure.
    EXPECT_EQ(crypto::validateCustomP7B(chars("not a bundle"), {}, false), 1);
    EXPECT_EQ(crypto::validateCustomP7B(Chars(), {}, false), 1);
    EXPECT_TRUE(log.contains("validateCustomP7B failed to load p7b"));
}

TEST(ValidateCustomX509, ResultCodes)
{
    NEED_PKI();
    Chars crl = v4test::fileChars(P.crlPem);
    // Here the certificate under test is separate and the bundle supplies its issuer. The codes
    // differ from those for bundle certificates: an expired user certificate gives 2 and not 3,
    // one that is not yet active 4 and not 5, a revoked one 11 and not 12.
    struct {
        std::string cert, bundle;
        // A single CRL, not a list. Left empty, it is a load failure with code 1 when checking is
        // on, and is ignored when checking is off.
        Chars crl;
        bool checkCrl;
        int code;
        const char *log;
    } cases[] = {
        {P.user2Pem, "ca", crl, true, 0, nullptr},
        {P.userPem, "ca", Chars(), false, 0, nullptr},
        {P.userPem, "ca", crl, true, 11, "validateCustomX509 UserCertificateRevoke"},
        {C->expiredPem, "ca", Chars(), false, 2, "validateCustomX509 UserCertificateTimeExpired"},
        {C->futurePem, "ca", Chars(), false, 4, "validateCustomX509 UserCertificateNotActive"},
        // Only the first bundle certificate counts as the issuer.
        {P.userPem, "ca512,ca", Chars(), false, 10, "validateCustomX509 NoRootCert"},
        {P.userPem, "ca512", Chars(), false, 10, "validateCustomX509 NoRootCert"},
        {P.userPem, "ca", Chars(), true, 1, "validateCustomX509 failed to load CRL"},
        {P.userPem, "ca", chars("junk"), true, 1, "validateCustomX509 failed to load CRL"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cert + " under " + c.bundle);
        v4test::LogCapture log;
        EXPECT_EQ(crypto::validateCustomX509(v4test::fileChars(c.cert), v4test::fileChars(C->bundle(c.bundle)), c.crl,
                                             c.checkCrl),
                  c.code);
        if (c.log) {
            EXPECT_TRUE(log.contains(c.log)) << log.text();
        }
    }
    v4test::LogCapture log;
    EXPECT_EQ(crypto::validateCustomX509(chars("junk"), v4test::fileChars(C->bundle("ca")), Chars(), false), 1);
    EXPECT_TRUE(log.contains("validateCustomX509 user certificate wrong format"));
    // The bundle is loaded before the time checks.
    EXPECT_EQ(crypto::validateCustomX509(v4test::fileChars(C->expiredPem), chars("junk"), Chars(), false), 10);
    EXPECT_TRUE(log.contains("validateCustomX509 failed to load p7b"));
}

TEST(ValidateCustomX509WithCRLChain, ResultCodes)
{
    NEED_PKI();
    Chars crl = v4test::fileChars(P.crlPem), empty = v4test::fileChars(P.emptyCrlPem);
    // Two stages can fail, and the prefix in the log shows which. The user certificate's own
    // checks log as validateCustomX509WithCRLChain and give 2, 4, 10 or 11; the bundle's checks
    // log as validateCustomP7B and give 3 or 12.
    struct {
        std::string cert, bundle;
        // An unreadable CRL gives 11 here, as if the user certificate were revoked, whereas
        // validateCustomX509 gives 1. An empty list gets past the user certificate's check and
        // fails in the bundle check with 12.
        std::vector<Chars> crls;
        bool checkCrl;
        int code;
        const char *log;
    } cases[] = {
        {P.user2Pem, "ca", {crl}, true, 0, nullptr},
        {P.userPem, "ca", {}, false, 0, nullptr},
        {P.userPem, "ca", {crl}, true, 11, "validateCustomX509WithCRLChain UserCertificateRevoke"},
        {P.user2Pem, "ca", {chars("junk")}, true, 11, "validateCustomX509WithCRLChain UserCertificateRevoke"},
        // No CRL for the user certificate; the bundle check wants one per certificate.
        {P.userPem, "ca", {}, true, 12, "validateCustomP7B not enough CRL UserCertificateRevoke"},
        {P.user2Pem, "ca,user2", {empty}, true, 12, "validateCustomP7B not enough CRL UserCertificateRevoke"},
        // The second CRL revokes the bundle's second certificate.
        {P.user2Pem, "ca,user", {empty, crl}, true, 12, "validateCustomP7B RootCertificateRevoke"},
        {C->expiredPem, "ca", {}, false, 2, "validateCustomX509WithCRLChain UserCertificateTimeExpired"},
        {C->futurePem, "ca", {}, false, 4, "validateCustomX509WithCRLChain UserCertificateNotActive"},
        {P.userPem, "ca512,ca", {}, false, 10, "validateCustomX509WithCRLChain NoRootCert"},
        {P.userPem, "ca,expired", {}, false, 3, "validateCustomP7B CaCertificateTimeExpired"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cert + " under " + c.bundle);
        v4test::LogCapture log;
        EXPECT_EQ(crypto::validateCustomX509WithCRLChain(v4test::fileChars(c.cert),
                                                         v4test::fileChars(C->bundle(c.bundle)), c.crls, c.checkCrl),
                  c.code);
        if (c.log) {
            EXPECT_TRUE(log.contains(c.log)) << log.text();
        }
    }
    v4test::LogCapture log;
    EXPECT_EQ(crypto::validateCustomX509WithCRLChain(chars("junk"), v4test::fileChars(C->bundle("ca")), {}, false), 1);
    // An unreadable bundle gives 10 here, as in validateCustomX509, while validateCustomP7B called
    // on its own gives 1.
    EXPECT_EQ(crypto::validateCustomX509WithCRLChain(v4test::fileChars(P.userPem), chars("junk"), {}, false), 10);
    EXPECT_TRUE(log.contains("validateCustomX509WithCRLChain failed to load p7b"));
}

} // namespace

#undef NEED_PKI

} // namespace custom_validation_test
