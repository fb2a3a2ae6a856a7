// The certificate loaders, and every loading path of the certificate value
// fed with truncated and garbage input: an empty result or the loader's
// error, never a crash (run under AddressSanitizer by scripts/sanitize).
#include "CryptoUtils/Certificate.h"
#include "CryptoUtils/CertificateLoader.h"

#include "cert_model_test.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace cert_model_loader_test {

namespace {

using vrt::test::Bytes;

std::vector<char> chars(const Bytes &b) { return {b.begin(), b.end()}; }
using cert_model_test::fileChars;

long serialOf(const X509 *x) { return x ? ASN1_INTEGER_get(X509_get0_serialNumber(x)) : -1; }

// Both operations of the loader: the serial of the certificate they give,
// or -1 when they give none.
long loadedSerial(const verification::ICertificateLoader &loader)
{
    const auto shared = loader.load();
    X509 *raw = loader.loadRaw();
    const long serial = serialOf(raw);
    EXPECT_EQ(serialOf(shared.get()), serial);
    X509_free(raw);
    EXPECT_EQ(ERR_peek_error(), 0u) << "an error was left on the queue";
    return serial;
}

class CertificateLoaderTest : public cert_model_test::TlsPkiTest {
protected:
    void SetUp() override
    {
        TlsPkiTest::SetUp();
        ERR_clear_error();
    }
};

TEST_F(CertificateLoaderTest, Sources)
{
    vrt::test::TempDir tmp;
    Bytes two = vrt::test::readFile(pki->pem("server256"));
    const Bytes inter = vrt::test::readFile(pki->pem("inter256"));
    two.insert(two.end(), inter.begin(), inter.end());
    vrt::test::writeFile(tmp.file("two.pem"), two);
    const std::string missing = tmp.file("missing");

    struct Case {
        const char *what;
        std::shared_ptr<verification::ICertificateLoader> loader;
        long serial;
    };
    const std::vector<Case> cases = {
        {"DER bytes", verification::makeAsn1Loader(fileChars(pki->der("server256"))), 0x0AFF},
        {"DER bytes of an RSA certificate", verification::makeAsn1Loader(fileChars(pki->der("rsa"))),
         1},
        {"no bytes", verification::makeAsn1Loader({}), -1},
        {"PEM bytes", verification::makeAsn1Loader(fileChars(pki->pem("server256"))), -1},
        {"DER file", verification::makeAsn1FileLoader(pki->der("client2001")), 0x0C02},
        {"PEM file as DER", verification::makeAsn1FileLoader(pki->pem("client2001")), -1},
        {"missing DER file", verification::makeAsn1FileLoader(missing), -1},
        {"folder as DER", verification::makeAsn1FileLoader(tmp.path()), -1},
        {"PEM file", verification::makePemFileLoader(pki->pem("inter512")), 0x11},
        {"PEM file with two certificates", verification::makePemFileLoader(tmp.file("two.pem")), 0x0AFF},
        {"DER file as PEM", verification::makePemFileLoader(pki->der("inter512")), -1},
        {"missing PEM file", verification::makePemFileLoader(missing), -1},
        {"folder as PEM", verification::makePemFileLoader(tmp.path()), -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(loadedSerial(*c.loader), c.serial);
    }
}

TEST_F(CertificateLoaderTest, TruncatedAndGarbageInput)
{
    vrt::test::TempDir tmp;
    const std::string file = tmp.file("input");
    struct Source {
        const char *what;
        Bytes bytes;
    };
    std::vector<Source> sources = {{"DER", vrt::test::readFile(pki->der("server512"))},
                                   {"PEM", vrt::test::readFile(pki->pem("server2001"))},
                                   {"PKCS#7", vrt::test::readFile(pki->p7b("chain256"))}};
    for (const auto &source : sources) {
        SCOPED_TRACE(source.what);
        // The PKI library reads a PEM body without its end line: a PEM text
        // is cut short only once its base64 lacks a byte of the certificate.
        const std::string text(source.bytes.begin(), source.bytes.end());
        const size_t end = std::string(source.what) == "PEM" ? text.find("-----END") - 4 : text.size();
        ASSERT_LE(end, text.size());
        for (size_t length = 0; length < end; ++length) {
            const Bytes prefix(source.bytes.begin(), source.bytes.begin() + static_cast<long>(length));
            EXPECT_EQ(loadedSerial(verification::CertificateAsn1Loader(chars(prefix))), -1) << length;
            EXPECT_THROW(crypto_utils::Certificate{chars(prefix)}, std::runtime_error) << length;
            // Through files for a sample of the lengths: the file loaders
            // share the decoding above.
            if (length % 61 == 0) {
                vrt::test::writeFile(file, prefix);
                EXPECT_EQ(loadedSerial(verification::CertificateAsn1FileLoader(file)), -1) << length;
                EXPECT_EQ(loadedSerial(verification::CertificatePemFileLoader(file)), -1) << length;
                EXPECT_THROW(crypto_utils::Certificate::fromFile(file), std::runtime_error) << length;
            }
        }
    }
    for (uint64_t seed = 1; seed <= 64; ++seed) {
        Bytes garbage = vrt::test::randomBytes(static_cast<size_t>(seed * 37 % 2000), seed);
        // Half of them start like a DER sequence or a PEM block, to get past
        // the first check of each decoder.
        if (seed % 4 == 1 && garbage.size() > 4)
            garbage[0] = 0x30, garbage[1] = 0x82;
        if (seed % 4 == 2) {
            const std::string begin = "-----BEGIN CERTIFICATE-----\n";
            garbage.insert(garbage.begin(), begin.begin(), begin.end());
        }
        SCOPED_TRACE(seed);
        EXPECT_EQ(loadedSerial(verification::CertificateAsn1Loader(chars(garbage))), -1);
        EXPECT_THROW(crypto_utils::Certificate{chars(garbage)}, std::runtime_error);
        vrt::test::writeFile(file, garbage);
        EXPECT_EQ(loadedSerial(verification::CertificatePemFileLoader(file)), -1);
    }
}

} // namespace

} // namespace cert_model_loader_test
