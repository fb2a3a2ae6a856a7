// The certificate value: loading from every form the service meets, the
// load errors, and the readings checked against the fixture's known values.
#include "CryptoUtils/Certificate.h"

#include "cert_model_test.h"

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <bounded_read.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

namespace cert_model_certificate_test {

namespace {

using crypto_utils::Certificate;

// Turns the outcome into a string, so success and each error message can be compared with the same
// EXPECT_EQ. Only runtime_error is caught; an exception of another type escapes and fails the
// test.
std::string loadError(const std::vector<char> &bytes)
{
    try {
        Certificate c(bytes);
        return "loaded";
    } catch (const std::runtime_error &e) {
        return e.what();
    }
}

// The same for loading by path, where opening and reading the file can fail before any parsing
// starts.
std::string fileError(const std::string &path)
{
    try {
        Certificate::fromFile(path);
        return "loaded";
    } catch (const std::runtime_error &e) {
        return e.what();
    }
}

using CertificateTest = cert_model_test::TlsPkiTest;

TEST_F(CertificateTest, LoadsEveryForm)
{
    struct Case {
        std::string file, subject, issuer, serial;
    };
    // Names are bare common names, and serials are upper-case hex in whole bytes, hence "01" and
    // "0AFF" with their leading zeros. Self-signed fixtures show the same name as subject and
    // issuer.
    const std::vector<Case> cases = {
        {pki->pem("server256"), "res.test", "TLS Inter 256", "0AFF"},
        {pki->der("server256"), "res.test", "TLS Inter 256", "0AFF"},
        {pki->p7b("chain256"), "res.test", "TLS Inter 256", "0AFF"},  // the bundle's first certificate
        {pki->der("server512"), "res.test", "TLS Inter 512", "0B00"},
        {pki->pem("client2001"), "TLS Client 2001", "TLS Inter 2001", "0C02"},
        {pki->der("root512"), "TLS Root 512", "TLS Root 512", "01"},
        {pki->pem("inter256"), "TLS Inter 256", "TLS Root 256", "10"},
        {pki->pem("revoked256"), "TLS Revoked 256", "TLS Inter 256", "0BAD"},
        {pki->pem("rsa"), "TLS RSA", "TLS RSA", "01"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const Certificate fromFile = Certificate::fromFile(c.file);
        // The same file again, this time as bytes, so that both ways of loading are held to one
        // result.
        const Certificate fromBytes(cert_model_test::fileChars(c.file));
        ASSERT_TRUE(fromFile.hasCertificate());
        EXPECT_EQ(fromFile.getSubjectName(), c.subject);
        EXPECT_EQ(fromFile.getIssuerName(), c.issuer);
        EXPECT_EQ(fromFile.getSerialNumber(), c.serial);
        // The free functions must give the same names as the members.
        EXPECT_EQ(crypto_utils::getSubjectName(fromFile.x509Cert()), c.subject);
        EXPECT_EQ(crypto_utils::getIssuerName(fromFile.x509Cert()), c.issuer);
        // Loaded twice, the same certificate; DER as openssl writes it.
        EXPECT_TRUE(fromFile == fromBytes);
        EXPECT_FALSE(fromFile != fromBytes);
        // Two separate X509 objects, which shows that the equality above compares contents and not
        // pointers.
        EXPECT_NE(fromFile.x509Cert().get(), fromBytes.x509Cert().get());
        const std::string pem = fromFile.getPem();
        // rfind with position 0 can match only at the start, so this checks the prefix.
        EXPECT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
        // Round trip: the PEM written out loads back as an equal certificate.
        EXPECT_EQ(Certificate(std::vector<char>(pem.begin(), pem.end())), fromFile);
    }
    const auto der = cert_model_test::fileChars(pki->der("server256"));
    // PEM and bundle both lead back to exactly the bytes of the DER file, so the form a
    // certificate came in leaves no trace.
    EXPECT_EQ(Certificate::fromFile(pki->pem("server256")).getDer(), der);
    EXPECT_EQ(Certificate::fromFile(pki->p7b("chain256")).getDer(), der);
    EXPECT_TRUE(Certificate::fromFile(pki->pem("server256")) != Certificate::fromFile(pki->pem("server512")));
}

TEST_F(CertificateTest, LoadErrors)
{
    vrt::test::TempDir tmp;
    const auto der = cert_model_test::fileChars(pki->der("server256"));
    const auto pem = cert_model_test::fileChars(pki->pem("server256"));
    const auto bundle = cert_model_test::fileChars(pki->p7b("chain256"));
    const std::string cannotLoad = "Cannot load certificate from data";
    // Every kind of unusable content must give the one same message. The list runs from no bytes
    // at all, through input cut short by as little as one byte, to well-formed objects that are
    // not certificates.
    const std::vector<std::pair<std::string, std::vector<char>>> bad = {
        {"empty", {}},
        {"garbage", std::vector<char>(300, '\x5a')},
        {"truncated DER", {der.begin(), der.begin() + static_cast<long>(der.size() / 2)}},
        {"DER without its last byte", {der.begin(), der.end() - 1}},
        {"truncated PEM", {pem.begin(), pem.begin() + static_cast<long>(pem.size() / 2)}},
        {"truncated bundle", {bundle.begin(), bundle.begin() + static_cast<long>(bundle.size() - 10)}},
        {"bundle without certificates", cert_model_test::fileChars(pki->p7b("noCerts"))},
        {"a CRL", cert_model_test::fileChars(pki->der("inter256Crl"))},
        {"a key", cert_model_test::fileChars(pki->key("server256"))},
    };
    // Each input is tried from memory and from disk, because a file that opens and reads well must
    // fail with the same text. The path is reused, so every round overwrites the last.
    for (const auto &[what, bytes] : bad) {
        SCOPED_TRACE(what);
        EXPECT_EQ(loadError(bytes), cannotLoad);
        const std::string path = tmp.file("bad");
        vrt::test::writeFile(path, vrt::test::Bytes(bytes.begin(), bytes.end()));
        EXPECT_EQ(fileError(path), cannotLoad);
    }
    const std::string missing = tmp.file("missing.pem");
    // The reason at the end is the system's own text for the failed open.
    EXPECT_EQ(fileError(missing),
              "Cannot open file \"" + missing + "\" with certificate for reading: No such file or directory");
    // Refused unread: a file over a certificate's bound (sparse), a FIFO, a
    // folder (it opens, but holds no bytes to read).
    const std::string huge = tmp.file("huge.pem"), fifo = tmp.file("fifo.pem");
    vrt::test::writeFile(huge, {});
    // Extends the empty file without writing data. One byte over the bound is the smallest size
    // that must be refused.
    ASSERT_EQ(::truncate(huge.c_str(), off_t(vrt::bounded::kCertificate) + 1), 0);
    // Nothing ever writes to this FIFO, so a loader that opened it in the ordinary blocking way
    // would hang here instead of failing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(fileError(huge), "Cannot read certificate from file \"" + huge + "\": it is larger than " +
                            std::to_string(vrt::bounded::kCertificate) + " bytes");
    for (const std::string &path : {fifo, tmp.path()}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(fileError(path), "Cannot read certificate from file \"" + path + "\": it is not a regular file");
    }
}

TEST_F(CertificateTest, CopiesShareAndMovesTransfer)
{
    Certificate original = Certificate::fromFile(pki->pem("client256"));
    Certificate copy = original;
    // A copy shares the X509 object instead of duplicating it, so the pointers are equal.
    EXPECT_EQ(copy.x509Cert().get(), original.x509Cert().get());
    EXPECT_TRUE(copy == original);
    Certificate assigned;
    EXPECT_FALSE(assigned.hasCertificate());
    // Two empty certificates are equal, and an empty one differs from a loaded one whichever side
    // it stands on; the comparison has to cope with a missing object.
    EXPECT_TRUE(assigned == Certificate());
    EXPECT_TRUE(assigned != original);
    EXPECT_TRUE(original != assigned);
    assigned = copy;
    EXPECT_EQ(assigned.x509Cert().get(), original.x509Cert().get());
    Certificate moved = std::move(copy);
    // Reading a moved-from object is intended: a move must leave its source empty, not merely in
    // some unspecified state.
    EXPECT_FALSE(copy.hasCertificate());
    EXPECT_EQ(moved.x509Cert().get(), original.x509Cert().get());
    // The target already holds a share here. Move assignment replaces it, and the original keeps
    // its own.
    assigned = std::move(moved);
    EXPECT_FALSE(moved.hasCertificate());
    EXPECT_TRUE(assigned == original);
}

TEST_F(CertificateTest, ValidityAndDates)
{
    struct Case {
        const char *name;
        bool expired, notYetValid;
    };
    // One certificate inside its validity period, one past it and one before it; the two flags are
    // never both set.
    for (const Case &c : {Case{"server256", false, false}, Case{"clientExpired", true, false},
                          Case{"clientNotYet", false, true}}) {
        SCOPED_TRACE(c.name);
        const auto cert = Certificate::fromFile(pki->pem(c.name));
        EXPECT_EQ(cert.isExpired(), c.expired);
        EXPECT_EQ(cert.isNotYetValid(), c.notYetValid);
    }
    const auto expired = Certificate::fromFile(pki->pem("clientExpired"));
    const auto later = Certificate::fromFile(pki->pem("clientNotYet"));
    EXPECT_EQ(expired.validNotAfter(), 1451606400);  // 2016-01-01 00:00:00 UTC
    EXPECT_EQ(later.validNotAfter(), 2240611200);    // 2041-01-01 00:00:00 UTC

    // The date is local: five hours west of UTC it is still the last day of 2015.
    const char *oldTz = std::getenv("TZ");
    // Copied into a string because the pointer from getenv may no longer hold the old value once
    // setenv runs.
    const std::string savedTz = oldTz ? oldTz : "";
    setenv("TZ", "UTC0", 1);
    // Makes the C library take up the new TZ; it is called again after each change.
    tzset();
    EXPECT_EQ(expired.getExpirationDate(), "01.01.2016");
    EXPECT_EQ(later.getExpirationDate(), "01.01.2041");
    // In POSIX notation a positive offset lies west of Greenwich, so midnight UTC becomes 19:00 on
    // the day before.
    setenv("TZ", "EST5", 1);
    tzset();
    EXPECT_EQ(expired.getExpirationDate(), "31.12.2015");
    // Put the zone back for the tests that follow in this process, removing the variable if it was
    // not set. The checks above are EXPECT and not ASSERT, so a failed one still gets here.
    if (oldTz)
        setenv("TZ", savedTz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(CertificateTest, UsagesAndConstraints)
{
    const auto root = Certificate::fromFile(pki->pem("root256"));
    const auto inter = Certificate::fromFile(pki->pem("inter256"));
    const auto server = Certificate::fromFile(pki->pem("server256"));
    const auto client = Certificate::fromFile(pki->pem("client256"));

    // Holds pointers to the certificates loaded above, which live until the end of the test.
    struct KeyUsageCase {
        const Certificate *cert;
        uint32_t mask;
        bool has;
    };
    // Every bit of the mask must be present. The client has only the signature bit, so asking for
    // signature and key encipherment together gives false, although one of them alone gives true.
    for (const KeyUsageCase &c : std::vector<KeyUsageCase>{
             {&server, KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT, true},
             {&client, KU_DIGITAL_SIGNATURE, true},
             {&client, KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT, false},  // one of the two bits only
             {&client, KU_KEY_ENCIPHERMENT, false},
             {&root, KU_KEY_CERT_SIGN | KU_CRL_SIGN, true},
             {&root, KU_KEY_CERT_SIGN | KU_DIGITAL_SIGNATURE, false}}) {
        SCOPED_TRACE(c.cert->getSubjectName() + " " + std::to_string(c.mask));
        EXPECT_EQ(c.cert->hasKeyUsage(c.mask), c.has);
    }
    const std::string serverAuth = "1.3.6.1.5.5.7.3.1", clientAuth = "1.3.6.1.5.5.7.3.2";
    EXPECT_TRUE(server.hasExtendedKeyUsage(serverAuth));
    EXPECT_FALSE(server.hasExtendedKeyUsage(clientAuth));
    EXPECT_TRUE(client.hasExtendedKeyUsage(clientAuth));
    EXPECT_FALSE(client.hasExtendedKeyUsage(serverAuth));
    EXPECT_FALSE(root.hasExtendedKeyUsage(serverAuth));

    // The points come in the order the certificate lists them.
    EXPECT_EQ(server.getCrlDistributionPoints(),
              (std::vector<std::string>{"http://crl.res.test/inter.crl", "http://127.0.0.1:1/inter.crl"}));
    // No distribution points means an empty vector, not an error.
    EXPECT_TRUE(client.getCrlDistributionPoints().empty());

    EXPECT_TRUE(root.isCA());
    EXPECT_TRUE(root.isSelfSigned());
    // Being a CA and being self-signed are separate readings: the intermediate is the first but
    // not the second.
    EXPECT_TRUE(inter.isCA());
    EXPECT_FALSE(inter.isSelfSigned());
    EXPECT_FALSE(server.isCA());
    EXPECT_FALSE(server.isSelfSigned());
    // The intermediate names the root's key as its authority.
    EXPECT_FALSE(root.getSubjectKeyId().empty());
    EXPECT_EQ(inter.getAuthorityKeyId(), root.getSubjectKeyId());
}

TEST_F(CertificateTest, OpensslObject)
{
    const auto server = Certificate::fromFile(pki->der("server256"));
    // The caller owns this pointer and releases it with X509_free at the end.
    X509 *x = server.getX509();
    ASSERT_NE(x, nullptr);
    // The same serial that getSerialNumber gives as "0AFF", here as the number 2815.
    EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(x)), 0x0AFF);
    unsigned char *der = nullptr;
    // With a null pointer passed in, i2d_X509 allocates the buffer itself and leaves der at its
    // start, so it has to be released with OPENSSL_free.
    const int length = i2d_X509(x, &der);
    // A failed encoding gives no usable length, so stop before building a vector from it.
    ASSERT_GT(length, 0);
    EXPECT_EQ(std::vector<char>(der, der + length), server.getDer());
    OPENSSL_free(der);
    X509_free(x);
}

} // namespace

} // namespace cert_model_certificate_test
