// The local CA's certificates as openssl reads them: the root's fields and
// extensions, host certificates that `openssl verify` accepts under it with
// exactly the host as subjectAltName, SHA-256 signatures, PKCS#1 PEM keys
// that match their certificates, hosts refused before anything is issued,
// and the serial numbers. The keys and serial numbers are not the seed's
// alone: a seed installed again does not make the same root again. Roots
// of one subject are told apart by key: the root's subject key identifier
// and its hosts' authority key identifier are the SHA-1 of the root key's
// bits (as openssl's own commands compute it, and in the DER of the
// extensions), a root without one still gets hosts that name its key, and
// with two roots of one subject a client takes the one that signed and
// refuses the other's hosts as of an unknown issuer.
#include "CryptoUtils/CertificateCreator.h"

#include "connection_random.h"
#include "older_local_root.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace cert_creator_test {

namespace {

using crypto_utils::IssuedCertificate;

struct Files {
    vrt::test::TempDir dir;

    std::string write(const std::string &name, const std::string &text)
    {
        const std::string path = dir.file(name);
        vrt::test::writeFile(path, vrt::test::Bytes(text.begin(), text.end()));
        return path;
    }
};

std::string text(const SecContainer &c)
{
    return std::string(c.begin(), c.end());
}

// `openssl x509 -noout -text` of a certificate.
std::string describe(Files &files, const crypto_utils::Certificate &certificate)
{
    const std::string path = files.write("described.pem", certificate.getPem());
    return vrt::test::runOpenssl({"x509", "-in", path, "-noout", "-text"}).output;
}

bool keyMatches(const IssuedCertificate &issued)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(issued.privateKey.data(), static_cast<int>(issued.privateKey.size())), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> x509(issued.certificate.getX509(), X509_free);
    return key && x509 && X509_check_private_key(x509.get(), key.get()) == 1;
}

const IssuedCertificate &root()
{
    static const IssuedCertificate ca = crypto_utils::generateCa(crypto_utils::kLocalRootName, 0x1234567890abcdefULL);
    return ca;
}

TEST(CertificateIssuing, TheRootIsASelfSignedSha256CaOfFiftyYears)
{
    const IssuedCertificate &ca = root();
    ASSERT_TRUE(ca.certificate.hasCertificate());
    EXPECT_EQ(ca.certificate.getSubjectName(), "VarmondeTLSClientRoot");
    EXPECT_EQ(ca.certificate.getIssuerName(), "VarmondeTLSClientRoot");
    EXPECT_EQ(ca.certificate.getSerialNumber(), "1234567890ABCDEF");
    EXPECT_TRUE(ca.certificate.isSelfSigned());
    EXPECT_NE(text(ca.privateKey).find("-----BEGIN RSA PRIVATE KEY-----"), std::string::npos);
    EXPECT_TRUE(keyMatches(ca));

    Files files;
    const std::string x = describe(files, ca.certificate);
    for (const char *expected : {"Version: 3 (0x2)", "Signature Algorithm: sha256WithRSAEncryption",
                                 "Issuer: C = RU, CN = VarmondeTLSClientRoot",
                                 "Subject: C = RU, CN = VarmondeTLSClientRoot", "Public-Key: (2048 bit)",
                                 "Exponent: 65537", "X509v3 Basic Constraints: critical\n                CA:TRUE",
                                 "X509v3 Key Usage: critical\n                Digital Signature, Non Repudiation, "
                                 "Certificate Sign, CRL Sign",
                                 "Netscape Cert Type: \n                SSL CA", "X509v3 Subject Key Identifier",
                                 "Automatic generated certificate to interact with web-browser"})
        EXPECT_NE(x.find(expected), std::string::npos) << expected << "\n" << x;

    std::unique_ptr<X509, decltype(&X509_free)> x509(ca.certificate.getX509(), X509_free);
    int days = 0, seconds = 0;
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(x509.get()), X509_get0_notAfter(x509.get())), 1);
    EXPECT_EQ(days, 18250);
    EXPECT_EQ(seconds, 0);
    EXPECT_FALSE(ca.certificate.isExpired());
    EXPECT_FALSE(ca.certificate.isNotYetValid());

    // A root issued with a validity already over reads as expired.
    const IssuedCertificate old = crypto_utils::generateCa("Old root", 7, -1);
    EXPECT_TRUE(old.certificate.isExpired());
}

TEST(CertificateIssuing, HostCertificatesVerifyUnderTheRootWithTheHostAsTheirOnlyName)
{
    const IssuedCertificate &ca = root();
    ASSERT_TRUE(ca.certificate.hasCertificate());
    Files files;
    const std::string rootFile = files.write("root.pem", ca.certificate.getPem());
    struct Case {
        std::string host;
        std::string altName;
    };
    const Case cases[] = {
        {"res.test", "DNS:res.test"},
        {"intranet_portal.corp.example", "DNS:intranet_portal.corp.example"},
        {"10.1.2.3", "IP Address:10.1.2.3"},
        {"fd00::1", "IP Address:FD00:0:0:0:0:0:0:1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        const IssuedCertificate host = crypto_utils::issue(c.host, 0x42, ca.certificate, ca.privateKey);
        ASSERT_TRUE(host.certificate.hasCertificate());
        EXPECT_EQ(host.certificate.getSubjectName(), c.host);
        EXPECT_EQ(host.certificate.getIssuerName(), "VarmondeTLSClientRoot");
        EXPECT_EQ(host.certificate.getSerialNumber(), "42");
        EXPECT_NE(text(host.privateKey).find("-----BEGIN RSA PRIVATE KEY-----"), std::string::npos);
        EXPECT_TRUE(keyMatches(host));

        const std::string hostFile = files.write("host.pem", host.certificate.getPem());
        const auto verified = vrt::test::runOpenssl({"verify", "-CAfile", rootFile, hostFile});
        EXPECT_EQ(verified.status, 0) << verified.output;
        const std::string name = c.host.find(':') == std::string::npos && c.host.find_first_not_of("0123456789.") !=
                                                                              std::string::npos
                                     ? "-verify_hostname"
                                     : "-verify_ip";
        EXPECT_EQ(vrt::test::runOpenssl({"verify", "-CAfile", rootFile, name, c.host, hostFile}).status, 0);

        const std::string x = describe(files, host.certificate);
        EXPECT_NE(x.find("Signature Algorithm: sha256WithRSAEncryption"), std::string::npos) << x;
        EXPECT_NE(x.find("Subject: C = RU, CN = " + c.host), std::string::npos) << x;
        EXPECT_NE(x.find("X509v3 Subject Alternative Name: \n                " + c.altName + "\n"), std::string::npos)
            << x;
    }
}

// The SHA-1 of the certificate's subjectPublicKey bits (for RSA, the DER of
// its PKCS#1 public key) as openssl's commands compute it, in the "AB:CD"
// form of `openssl x509 -text`.
std::string keyBitsSha1(Files &files, const crypto_utils::Certificate &certificate)
{
    const std::string pem = files.write("key-of.pem", certificate.getPem());
    const std::string publicKey = files.dir.file("public.pem"), bits = files.dir.file("bits.der");
    EXPECT_EQ(vrt::test::runOpenssl({"x509", "-in", pem, "-noout", "-pubkey", "-out", publicKey}).status, 0);
    EXPECT_EQ(vrt::test::runOpenssl({"rsa", "-pubin", "-in", publicKey, "-RSAPublicKey_out", "-outform", "DER",
                                     "-out", bits})
                  .status,
              0);
    const std::string digest = vrt::test::runOpenssl({"dgst", "-sha1", "-r", bits}).output;
    std::string hex;
    for (std::size_t i = 0; i + 1 < digest.size() && digest[i] != ' '; i += 2)
        hex += (hex.empty() ? "" : ":") + std::string{char(std::toupper(digest[i])), char(std::toupper(digest[i + 1]))};
    return hex;
}

std::vector<unsigned char> bytesOfHex(const std::string &hex)
{
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 3)
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The DER value of the certificate's extension `nid` and whether it is
// critical; empty when it has none.
std::vector<unsigned char> extensionValue(const crypto_utils::Certificate &certificate, int nid, bool &critical)
{
    std::unique_ptr<X509, decltype(&X509_free)> x509(certificate.getX509(), X509_free);
    const int at = x509 ? X509_get_ext_by_NID(x509.get(), nid, -1) : -1;
    if (at < 0)
        return {};
    X509_EXTENSION *extension = X509_get_ext(x509.get(), at);
    critical = X509_EXTENSION_get_critical(extension) != 0;
    const ASN1_OCTET_STRING *value = X509_EXTENSION_get_data(extension);
    return std::vector<unsigned char>(ASN1_STRING_get0_data(value),
                                      ASN1_STRING_get0_data(value) + ASN1_STRING_length(value));
}

// A root as one made without a subject key identifier would be.
IssuedCertificate rootWithoutKeyIdentifier()
{
    IssuedCertificate ca = crypto_utils::generateCa(crypto_utils::kLocalRootName, 0x77);
    ca.certificate = local_ca::withoutExtension(ca.certificate, NID_subject_key_identifier, ca.privateKey);
    return ca;
}

TEST(CertificateIssuing, HostCertificatesNameTheirRootsKey)
{
    struct Case {
        const char *name;
        IssuedCertificate root;
        bool hasKeyIdentifier;
    };
    const Case cases[] = {
        {"a root made here", root(), true},
        {"a root without a subject key identifier", rootWithoutKeyIdentifier(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.root.certificate.hasCertificate());
        Files files;
        const std::string id = keyBitsSha1(files, c.root.certificate);
        ASSERT_EQ(id.size(), 59u) << id;
        const std::vector<unsigned char> idBytes = bytesOfHex(id);

        const std::string rootText = describe(files, c.root.certificate);
        bool critical = true;
        const std::vector<unsigned char> ski = extensionValue(c.root.certificate, NID_subject_key_identifier, critical);
        if (c.hasKeyIdentifier) {
            EXPECT_EQ(vrt::test::opensslTextField(rootText, "X509v3 Subject Key Identifier:"), id) << rootText;
            // OCTET STRING of 20 bytes.
            std::vector<unsigned char> expected = {0x04, 0x14};
            expected.insert(expected.end(), idBytes.begin(), idBytes.end());
            EXPECT_EQ(ski, expected);
            EXPECT_FALSE(critical);
        } else {
            EXPECT_TRUE(ski.empty());
        }

        const IssuedCertificate host = crypto_utils::issue("res.test", 0x43, c.root.certificate, c.root.privateKey);
        ASSERT_TRUE(host.certificate.hasCertificate());
        const std::string hostText = describe(files, host.certificate);
        EXPECT_EQ(vrt::test::opensslTextField(hostText, "X509v3 Authority Key Identifier:"), id) << hostText;
        // SEQUENCE { [0] keyIdentifier of 20 bytes }, nothing else: no
        // issuer name and serial, which would tie the host to one root
        // certificate rather than to its key.
        critical = true;
        std::vector<unsigned char> expected = {0x30, 0x16, 0x80, 0x14};
        expected.insert(expected.end(), idBytes.begin(), idBytes.end());
        EXPECT_EQ(extensionValue(host.certificate, NID_authority_key_identifier, critical), expected);
        EXPECT_FALSE(critical);

        const auto verified = vrt::test::runOpenssl(
            {"verify", "-CAfile", files.write("root.pem", c.root.certificate.getPem()),
             files.write("host.pem", host.certificate.getPem())});
        EXPECT_EQ(verified.status, 0) << verified.output;
    }
}

// Two accounts' roots, both "VarmondeTLSClientRoot", in one store (an old
// root not yet removed, a store two accounts share): each host certificate
// verifies by the root that signed it, whichever comes first; under the
// other root alone it is one of an unknown issuer, not a certificate whose
// signature failed.
TEST(CertificateIssuing, TwoRootsOfOneSubjectAreToldApartByKey)
{
    const IssuedCertificate &first = root();
    const IssuedCertificate second = crypto_utils::generateCa(crypto_utils::kLocalRootName, 0x42);
    ASSERT_TRUE(first.certificate.hasCertificate());
    ASSERT_TRUE(second.certificate.hasCertificate());
    Files files;
    const std::string firstText = describe(files, first.certificate);
    const std::string secondText = describe(files, second.certificate);
    for (const std::string *text : {&firstText, &secondText})
        EXPECT_NE(text->find("Subject: C = RU, CN = VarmondeTLSClientRoot\n"), std::string::npos) << *text;
    const std::string firstId = vrt::test::opensslTextField(firstText, "X509v3 Subject Key Identifier:");
    const std::string secondId = vrt::test::opensslTextField(secondText, "X509v3 Subject Key Identifier:");
    EXPECT_FALSE(firstId.empty());
    EXPECT_NE(firstId, secondId);

    const std::string firstRoot = files.write("first.pem", first.certificate.getPem());
    const std::string secondRoot = files.write("second.pem", second.certificate.getPem());
    const std::string both = files.write("both.pem", first.certificate.getPem() + second.certificate.getPem());
    const std::string bothReversed =
        files.write("both-reversed.pem", second.certificate.getPem() + first.certificate.getPem());
    const std::string firstHost = files.write(
        "first-host.pem", crypto_utils::issue("res.test", 1, first.certificate, first.privateKey).certificate.getPem());
    const std::string secondHost =
        files.write("second-host.pem",
                    crypto_utils::issue("res.test", 2, second.certificate, second.privateKey).certificate.getPem());
    struct Case {
        const char *name;
        std::string roots, host;
        bool accepted;
    };
    const Case cases[] = {
        {"the first's host under both", both, firstHost, true},
        {"the first's host under both, the second first", bothReversed, firstHost, true},
        {"the second's host under both", both, secondHost, true},
        {"the second's host under both, the second first", bothReversed, secondHost, true},
        {"the first's host under the first alone", firstRoot, firstHost, true},
        {"the second's host under the first alone", firstRoot, secondHost, false},
        {"the first's host under the second alone", secondRoot, firstHost, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto verified =
            vrt::test::runOpenssl({"verify", "-CAfile", c.roots, "-verify_hostname", "res.test", c.host});
        EXPECT_EQ(verified.status == 0, c.accepted) << verified.output;
        if (!c.accepted) {
            const std::string said = verified.output + verified.errors;
            EXPECT_NE(said.find("unable to get local issuer certificate"), std::string::npos) << said;
            EXPECT_EQ(said.find("signature failure"), std::string::npos) << said;
        }
    }
}

TEST(CertificateIssuing, RefusesHostsThatAreNoNameAndBadCaKeys)
{
    const IssuedCertificate &ca = root();
    ASSERT_TRUE(ca.certificate.hasCertificate());
    // Configuration syntax in a host would have added names of its own.
    const std::string refusedHosts[] = {"",
                                        "res.test,DNS:evil.test",
                                        "res.test, IP:1.2.3.4",
                                        "two words.test",
                                        "-lead.test",
                                        "trail-.test",
                                        "a..test",
                                        ".test",
                                        "test.",
                                        "*.res.test",
                                        "res.test\n",
                                        std::string(64, 'a') + ".test",
                                        std::string("res\0evil", 8),
                                        "@section"};
    for (const std::string &host : refusedHosts) {
        SCOPED_TRACE(host);
        EXPECT_FALSE(crypto_utils::isCertifiableHost(host));
        const IssuedCertificate refused = crypto_utils::issue(host, 1, ca.certificate, ca.privateKey);
        EXPECT_FALSE(refused.certificate.hasCertificate());
        EXPECT_TRUE(refused.privateKey.empty());
    }
    EXPECT_TRUE(crypto_utils::isCertifiableHost(std::string(63, 'a') + ".test"));

    // Objects handed in are taken over also on a refusal (the leak checker
    // of the sanitizer build sees any left behind).
    X509 *x509 = X509_new();
    EVP_PKEY *key = EVP_PKEY_new();
    std::unique_ptr<X509, decltype(&X509_free)> ca509(ca.certificate.getX509(), X509_free);
    EXPECT_FALSE(crypto_utils::issueHostCertificate(x509, key, "a,b", ca509.get(), nullptr, 2048, 1, 1));
    EXPECT_EQ(x509, nullptr);
    EXPECT_EQ(key, nullptr);

    const std::string garbage = "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n";
    SecContainer badKey(reinterpret_cast<const unsigned char *>(garbage.data()),
                        reinterpret_cast<const unsigned char *>(garbage.data() + garbage.size()));
    EXPECT_FALSE(crypto_utils::issue("res.test", 1, ca.certificate, badKey).certificate.hasCertificate());
    EXPECT_FALSE(crypto_utils::issue("res.test", 1, ca.certificate, SecContainer()).certificate.hasCertificate());
}

TEST(CertificateIssuing, SerialNumbersArePositiveNonZeroAndFresh)
{
    std::set<uint64_t> seen;
    for (int i = 0; i < 64; ++i) {
        const uint64_t serial = crypto_utils::drawSerialNumber();
        EXPECT_NE(serial, 0u);
        EXPECT_EQ(serial >> 63, 0u);
        seen.insert(serial);
    }
    EXPECT_EQ(seen.size(), 64u);
}

// A user's seed file is installed in the connection random source at each
// GUI turn. What the source gives after the same seed replays (TLS
// handshakes draw it as they always did), but a root, a host key or a
// serial number made after it is new each time: the kernel's randomness is
// mixed into them.
TEST(CertificateIssuing, TheSameSeedDoesNotMakeTheSameKeysTwice)
{
    const std::vector<uint8_t> seed(40, 0x5a);
    // The issuing root is made first, outside the replays.
    ASSERT_TRUE(root().certificate.hasCertificate());
    struct Case {
        const char *name;
        std::function<std::string()> make;
        bool replays;
    };
    const Case cases[] = {
        {"bytes OpenSSL draws for a handshake",
         [] {
             std::string bytes(64, '\0');
             EXPECT_EQ(RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), 64), 1);
             return bytes;
         },
         true},
        {"a local root's key", [] { return text(crypto_utils::generateCa(crypto_utils::kLocalRootName, 1).privateKey); },
         false},
        {"a host key",
         [] { return text(crypto_utils::issue("bank.test", 2, root().certificate, root().privateKey).privateKey); },
         false},
        {"a serial number", [] { return std::to_string(crypto_utils::drawSerialNumber()); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(vrt::test::seedConnectionRandom(seed));
        const std::string first = c.make();
        ASSERT_TRUE(vrt::test::seedConnectionRandom(seed));
        const std::string second = c.make();
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(first == second, c.replays);
    }
    // The tests after this one draw from a seed of their own.
    ASSERT_TRUE(vrt::test::seedConnectionRandom());
}

} // namespace

} // namespace cert_creator_test
