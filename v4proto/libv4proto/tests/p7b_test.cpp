/*
 * Covers reading PKCS#7 certificate bundles from DER and building them from a list of
 * certificates. Loading bytes keeps them for getBinary and adds their certificates to getCerts;
 * loading a list encodes it into new bytes. What was built is checked by openssl's pkcs7 command
 * and by loading it into a second object. A refused load leaves the object invalid, even if an
 * earlier one had succeeded.
 */
#include "crypto/osslwrap.h"
#include "crypto/p7b.h"
#include "pki_fixtures.h"

#include <gtest/gtest.h>

#include <openssl/pkcs7.h>

namespace p7b_test {

using crypto::p7b;
using crypto::x509Cert;
using v4test::derOf;
using v4test::fileChars;
using v4test::pki;
using vrt::test::runOpenssl;

namespace {

#define NEED_PKI()                                          \
    const v4test::Pki *P = pki();                           \
    if (!P)                                                 \
        GTEST_SKIP() << "openssl has no GOST support here"; \
    (void)P

// A failed load is recorded by EXPECT_TRUE but does not stop the test; the pointer returned is not
// null even then.
std::shared_ptr<x509Cert> cert(const std::string &pem)
{
    auto c = std::make_shared<x509Cert>();
    EXPECT_TRUE(c->load(fileChars(pem)));
    return c;
}

// Subjects of the certificates that `openssl pkcs7 -print_certs` finds in a DER bundle.
std::vector<std::string> printedSubjects(const std::vector<char> &der)
{
    // Not in the fixture folder: other test processes share that one.
    vrt::test::TempDir tmp;
    const std::string path = tmp.file("printed.p7b");
    vrt::test::writeFile(path, vrt::test::Bytes(der.begin(), der.end()));
    auto r = runOpenssl({"pkcs7", "-inform", "DER", "-in", path, "-print_certs", "-noout"});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> subjects;
    // Each pass takes the text from one match to the end of its line, then steps one character on
    // so that find does not return the same match again.
    for (size_t at = 0; (at = r.output.find("subject=", at)) != std::string::npos; ++at)
        subjects.push_back(r.output.substr(at, r.output.find('\n', at) - at));
    return subjects;
}

} // namespace

TEST(P7b, ReadsABundleInOrder)
{
    NEED_PKI();
    std::vector<char> der = fileChars(P->bundleDer);
    p7b bundle;
    v4test::LogCapture log;
    ASSERT_TRUE(bundle.load(der));
    EXPECT_TRUE(bundle.isValid());
    EXPECT_EQ(bundle.getBinary(), der);
    ASSERT_EQ(bundle.getCerts().size(), 3u);
    // The ASSERT on the size just above keeps the loop below from moving this iterator past the
    // end.
    auto it = bundle.getCerts().begin();
    for (const std::string &pem : {P->caPem, P->userPem, P->ca512Pem})
        EXPECT_EQ((*it++)->getFingerPrint(), cert(pem)->getFingerPrint()) << pem;
    EXPECT_TRUE(log.contains("p7b::load\tIssuer commonName: Тестовый УЦ"));
    EXPECT_TRUE(bundle.validateCert(cert(P->userPem)));
    // Has to come before the second load below, which adds this very certificate to the bundle.
    EXPECT_FALSE(bundle.validateCert(cert(P->rsaPem)));

    // A second bundle appends its certificates and replaces the bytes.
    p7b two;
    std::list<std::shared_ptr<x509Cert>> one{cert(P->rsaPem)};
    ASSERT_TRUE(two.load(one));
    ASSERT_TRUE(bundle.load(two.getBinary()));
    EXPECT_EQ(bundle.getCerts().size(), 4u);
    EXPECT_EQ(bundle.getBinary(), two.getBinary());
}

TEST(P7b, RefusesWhatIsNotADerBundle)
{
    NEED_PKI();
    v4test::LogCapture log;
    auto pem = runOpenssl({"pkcs7", "-inform", "DER", "-in", P->bundleDer});
    ASSERT_EQ(pem.status, 0);
    p7b a, b, c;
    EXPECT_FALSE(a.load(std::vector<char>(pem.output.begin(), pem.output.end())));
    EXPECT_FALSE(a.isValid());
    EXPECT_TRUE(log.contains("p7b load "));
    EXPECT_FALSE(b.load(std::vector<char>{}));
    EXPECT_FALSE(c.load(nullptr, 10));
}

TEST(P7b, DataTypeBundleHasNoCertificates)
{
    // A PKCS#7 of type data has no place for certificates. Loading it still succeeds, so a true
    // from load does not mean that getCerts has entries.
    PKCS7 *p = PKCS7_new();
    ASSERT_TRUE(PKCS7_set_type(p, NID_pkcs7_data));
    // With a null pointer i2d_PKCS7 allocates the buffer itself, which is why it is released with
    // OPENSSL_free.
    unsigned char *out = nullptr;
    int len = i2d_PKCS7(p, &out);
    ASSERT_GT(len, 0);
    p7b bundle;
    EXPECT_TRUE(bundle.load(out, static_cast<size_t>(len)));
    EXPECT_TRUE(bundle.getCerts().empty());
    OPENSSL_free(out);
    PKCS7_free(p);
}

TEST(P7b, BuildsABundleThatOpensslReads)
{
    NEED_PKI();
    // User before CA, the reverse of the fixture bundle, so the subjects read back show that the
    // order of the list is kept.
    std::list<std::shared_ptr<x509Cert>> certs{cert(P->userPem), cert(P->caPem)};
    p7b bundle;
    ASSERT_TRUE(bundle.load(certs));
    EXPECT_TRUE(bundle.isValid());
    EXPECT_EQ(bundle.getCerts().size(), 2u);
    auto subjects = printedSubjects(bundle.getBinary());
    ASSERT_EQ(subjects.size(), 2u);
    EXPECT_NE(subjects[0].find("User One"), std::string::npos);
    EXPECT_NE(subjects[1].find("RU"), std::string::npos);

    // Read back by the object itself.
    p7b again;
    ASSERT_TRUE(again.load(bundle.getBinary()));
    ASSERT_EQ(again.getCerts().size(), 2u);
    EXPECT_EQ(again.getCerts().front()->getDer(), derOf(P->userPem));
}

TEST(P7b, EmptyListGivesAnEmptySignedData)
{
    NEED_PKI();
    std::list<std::shared_ptr<x509Cert>> none;
    p7b bundle;
    ASSERT_TRUE(bundle.load(none));
    EXPECT_TRUE(bundle.isValid());
    EXPECT_TRUE(printedSubjects(bundle.getBinary()).empty());
    p7b again;
    EXPECT_TRUE(again.load(bundle.getBinary()));
    EXPECT_TRUE(again.getCerts().empty());
}

TEST(P7b, CertificateWithoutPemTextIsRefused)
{
    NEED_PKI();
    std::list<std::shared_ptr<x509Cert>> certs{std::make_shared<x509Cert>()};
    p7b bundle;
    // Loaded successfully first, so that isValid is true beforehand and the refused load is seen
    // to turn it false.
    ASSERT_TRUE(bundle.load(fileChars(P->bundleDer)));
    v4test::LogCapture log;
    EXPECT_FALSE(bundle.load(certs));
    EXPECT_FALSE(bundle.isValid());
    EXPECT_TRUE(log.contains("p7b::load failed to load a cert ["));
}

#undef NEED_PKI

} // namespace p7b_test
