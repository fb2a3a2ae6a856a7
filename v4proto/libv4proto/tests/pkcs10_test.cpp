// PKCS#10 generation of the newer protocol: requests checked by openssl with
// the GOST engine, the new key container opened again, the printable form.
#include "crypto/crypto_helpers.h"
#include "crypto/pkcs10.h"
#include "crypto/pkey_container.h"
#include "pki_fixtures.h"
#include "ras_profile/secure_container.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace pkcs10_test {

namespace {

using crypto::Pkcs10Result;
using vrt::test::Bytes;
using vrt::test::randomBytes;

V4SecContainer secret(const std::string &s)
{
    V4SecContainer c;
    c.assign(reinterpret_cast<const uint8_t *>(s.data()), s.size());
    return c;
}

// The least that these tests give a request: a password, a 40-byte seed and a common name.
// Everything else keeps its default.
crypto::pcks10Info baseInfo(uint64_t seedNo)
{
    crypto::pcks10Info info;
    info.password = secret("request password");
    V4SecContainer seed;
    seed.bytes = randomBytes(40, seedNo);
    info.setNextSeed(seed);
    info.commonName = "Иван Петров";
    info.key512 = 0;
    return info;
}

struct Made {
    Pkcs10Result result;
    std::vector<char> der, container, pem, publicKey;
};

// Returns the result code instead of asserting on it, because refusals are tested through this
// helper too.
Made make(const crypto::pcks10Info &info)
{
    Made m;
    m.result = crypto::generatePKCS10(info, m.der, m.container, m.pem, m.publicKey, true);
    return m;
}

// openssl's verified text form of the PEM request; empty when it fails.
std::string opensslText(const std::vector<char> &pem, const std::string &inform = "PEM")
{
    vrt::test::TempDir dir;
    vrt::test::writeFile(dir.file("req"), Bytes(pem.begin(), pem.end()));
    // -verify makes openssl check the request's own signature. Callers must test for an empty text
    // before they look for missing words, as an empty text lacks them too.
    auto r = vrt::test::runOpenssl({"req", "-inform", inform, "-in", dir.file("req"), "-verify", "-text", "-noout"});
    return r.status == 0 ? r.output : std::string();
}

// The search goes on one character after the start of a match, so overlapping matches count: "aa"
// occurs twice in "aaa".
size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

class Pkcs10 : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so the tests need no check of their
        // own.
        if (!vrt::test::opensslHasGost())
            GTEST_SKIP() << "openssl without GOST";
    }
};

// Fills the optional fields and follows one key through the outputs for both key sizes. openssl
// must verify the request and print each field, and the private key taken from the container must
// lead to the same public key as the request.
TEST_F(Pkcs10, FullRequestsOfBothKeySizesVerifyAndTheirContainersOpen)
{
    for (uint16_t key512 : {0, 1}) {
        SCOPED_TRACE(key512);
        crypto::pcks10Info info = baseInfo(10 + key512);
        info.key512 = key512;
        info.surname = "Петров";
        info.givenName = "Иван";
        info.title = "Engineer";
        info.emailUser = "ivan@example.ru";
        info.streetAddress = "Main st 1";
        info.localityName = "Moscow";
        info.stateOrProvinceName = "77";
        info.countryName = "RU";
        info.organizationName = "Org";
        info.organizationUnitName = "Unit";
        info.SNILS = "12345678901";
        info.OGRN = "1234567890123";
        info.INN = "123456789012";
        info.INNLE = "1234567890";
        info.OGRNIP = "123456789012345";
        info.DNSName = "host.example.ru";
        info.URILink = "https://example.ru/x";
        info.emailAlt = "alt@example.ru";
        info.ipAddres = "10.1.2.3";
        // Key usage bits count from the highest: 0x80 is digital signature and 0x20 key
        // encipherment, the two names expected in the text below.
        info.keyUsage = 0x80 | 0x20;
        info.extendedKeyUsage = {"clientAuth", "1.2.643.2.2.34.6"};
        info.signToolClasses = 2;
        Made m = make(info);
        ASSERT_EQ(m.result, Pkcs10Result::Success);
        // A public key is two coordinates: 2 * 32 = 64 bytes for the 256-bit curve, 2 * 64 = 128
        // for the 512-bit one.
        EXPECT_EQ(m.publicKey.size(), key512 ? 128u : 64u);
        std::string pemText(m.pem.begin(), m.pem.end());
        EXPECT_EQ(pemText.rfind("-----BEGIN NEW CERTIFICATE REQUEST-----", 0), 0u);

        std::string text = opensslText(m.pem);
        ASSERT_FALSE(text.empty()) << "openssl req -verify refused the request";
        EXPECT_NE(text.find(key512 ? "GOST R 34.10-2012 with 512 bit modulus" : "GOST R 34.10-2012 with 256 bit modulus"),
                  std::string::npos)
            << text;
        for (const char *want : {"SNILS", "OGRN", "INN", "OGRNIP", "1.2.643.100.4 = 1234567890", "C = RU", "O = Org",
                                 "DNS:host.example.ru", "URI:https://example.ru/x", "email:alt@example.ru",
                                 "IP Address:10.1.2.3", "CA:FALSE", "Digital Signature, Key Encipherment",
                                 "TLS Web Client Authentication", "1.2.643.2.2.34.6", "Policy: Class of Signing Tool KC1",
                                 "Policy: Class of Signing Tool KC2", "Private Key Usage Period", "Halderin CSP"})
            EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
        // signToolClasses is 2, which gives the lowest two classes, KC1 and KC2, and no further
        // policy.
        EXPECT_EQ(count(text, "Policy: "), 2u);

        // The DER output is the same request.
        EXPECT_EQ(opensslText(m.der, "DER"), text);

        // The container opens with the password and holds the request's key.
        auto c = crypto::createPcks15Container();
        ASSERT_TRUE(c->load(m.container));
        V4MaskedSecContainer key;
        ASSERT_EQ(c->extractPkey(key, info.password), crypto::Success);
        V4SecContainer pub;
        // Derives the public key again from the private key in the container. Comparing it with
        // the separate output and with the one parsed from the request shows that the three belong
        // together.
        ASSERT_TRUE(crypto::generateKeyPair(key, pub));
        EXPECT_EQ(Bytes(m.publicKey.begin(), m.publicKey.end()), pub.bytes);
        crypto::pcks10Info back;
        ASSERT_TRUE(crypto::getPcks10Info(Bytes(m.der.begin(), m.der.end()), back));
        EXPECT_EQ(back.publicKey.bytes, pub.bytes);
    }
}

TEST_F(Pkcs10, DefaultsWithOnlyCommonName)
{
    crypto::pcks10Info info = baseInfo(20);
    Made m = make(info);
    ASSERT_EQ(m.result, Pkcs10Result::Success);
    std::string text = opensslText(m.pem);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.find("Subject: CN = "), std::string::npos) << text;
    EXPECT_EQ(count(text, " = "), 1u) << text; // one subject entry
    // This extension is present although no alternative name was given.
    EXPECT_NE(text.find("X509v3 Subject Alternative Name"), std::string::npos);
    // With keyUsage left at its default, the nine usages that X.509 defines are set.
    EXPECT_NE(text.find("Digital Signature, Non Repudiation, Key Encipherment, Data Encipherment, Key Agreement, "
                        "Certificate Sign, CRL Sign, Encipher Only, Decipher Only"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Policy: Class of Signing Tool KC1"), std::string::npos);
    EXPECT_EQ(count(text, "Policy: "), 1u);
    EXPECT_EQ(text.find("Extended Key Usage"), std::string::npos);
    EXPECT_NE(text.find("Halderin CSP"), std::string::npos);
}

TEST_F(Pkcs10, PolicyCountAndExtendedUsageFiltering)
{
    v4test::LogCapture log;
    crypto::pcks10Info info = baseInfo(30);
    // More than the six classes that exist; the number is capped and the request still succeeds.
    info.signToolClasses = 9;
    // A bad usage OID or IP address is logged and left out, while the good entry beside it stays
    // and the result is Success.
    info.extendedKeyUsage = {"clientAuth", "not an oid"};
    info.ipAddres = "not-an-address";
    Made m = make(info);
    ASSERT_EQ(m.result, Pkcs10Result::Success);
    std::string text = opensslText(m.pem);
    // OpenSSL names the six classes KC1 to KA1.
    EXPECT_EQ(count(text, "Policy: "), 6u) << text;
    EXPECT_NE(text.find("TLS Web Client Authentication"), std::string::npos);
    EXPECT_TRUE(log.contains("incorrect OID not an oid"));
    EXPECT_TRUE(log.contains("not an IP address, left out"));
    EXPECT_EQ(text.find("IP Address"), std::string::npos);

    // No classes, no usage bits: those extensions are missing.
    info.signToolClasses = 0;
    info.keyUsage = 0;
    info.extendedKeyUsage.clear();
    m = make(info);
    ASSERT_EQ(m.result, Pkcs10Result::Success);
    text = opensslText(m.pem);
    EXPECT_EQ(text.find("Certificate Policies"), std::string::npos);
    EXPECT_EQ(text.find("X509v3 Key Usage"), std::string::npos);
}

TEST_F(Pkcs10, NoSeedWritesNothing)
{
    crypto::pcks10Info info = baseInfo(40);
    // The rest of the info is usable, so the missing seed alone causes the refusal, and it must
    // come before any output is written.
    info.nextSeed.reset();
    Made m = make(info);
    EXPECT_EQ(m.result, Pkcs10Result::NoSeed);
    EXPECT_TRUE(m.der.empty() && m.container.empty() && m.pem.empty() && m.publicKey.empty());
}

// The version selects the form of the key container: VARMONDE_VER_3 gives the 120-byte record,
// which a PBKDF2 container opens with the same password. The request itself is still one that
// openssl verifies.
TEST_F(Pkcs10, OlderVersionMakesAPbkdf2Record)
{
    crypto::pcks10Info info = baseInfo(50);
    info.version = crypto::VARMONDE_VER_3;
    Made m = make(info);
    ASSERT_EQ(m.result, Pkcs10Result::Success);
    EXPECT_EQ(m.container.size(), 120u);
    auto c = crypto::createPBKDF2Container();
    ASSERT_TRUE(c->load(m.container));
    V4MaskedSecContainer key;
    EXPECT_EQ(c->extractPkey(key, info.password), crypto::Success);
    EXPECT_FALSE(opensslText(m.pem).empty());
    // A value outside the known versions ends in an exception, not in a Pkcs10Result, so callers
    // have two ways of failing to handle.
    info.version = static_cast<crypto::VarmondeVersion>(7);
    EXPECT_THROW(make(info), std::runtime_error);
}

TEST_F(Pkcs10, PrintableFormOfGostRequestsAndRefusalOfRsa)
{
    for (uint16_t key512 : {0, 1}) {
        crypto::pcks10Info info = baseInfo(60 + key512);
        info.key512 = key512;
        Made m = make(info);
        ASSERT_EQ(m.result, Pkcs10Result::Success);
        crypto::pkcs10PrintableFormInfo form;
        ASSERT_TRUE(crypto::getPkcs10PrintableFormInfo(Bytes(m.der.begin(), m.der.end()), form));
        std::string hashName(form.hashAlgorithm.begin(), form.hashAlgorithm.end());
        EXPECT_EQ(hashName, key512 ? "id-tc26-gost3411-12-512" : "id-tc26-gost3411-12-256");
        EXPECT_EQ(std::string(form.keyAlgorithm.begin(), form.keyAlgorithm.end()),
                  key512 ? "gost2012_512" : "gost2012_256");
        EXPECT_EQ(form.signature.size(), key512 ? 128u : 64u);
        // Stays at 32 bytes for the 512-bit key as well, although that request is signed over a
        // 512-bit hash.
        EXPECT_EQ(form.requestHash.size(), 32u);
        // The digest is over the signed part: the DER's first inner element.
        Bytes der(m.der.begin(), m.der.end());
        // Skips the outer header. In DER a length byte with its high bit set tells in the low
        // seven bits how many length bytes follow: 0x82 means two, so off = 2 + 2 = 4. Otherwise
        // the byte is the length itself and off = 2.
        size_t off = der[1] & 0x80 ? 2 + (der[1] & 0x7f) : 2;
        size_t innerLenOff = off + 1;
        size_t len = der[innerLenOff] & 0x80 ? 0 : der[innerLenOff];
        size_t hdr = 2;
        if (der[innerLenOff] & 0x80) {
            int n = der[innerLenOff] & 0x7f;
            // Puts the length together from its highest byte on: 01 2C gives (1 << 8) | 0x2C =
            // 300.
            for (int i = 0; i < n; ++i)
                len = (len << 8) | der[innerLenOff + 1 + i];
            hdr = 2 + n;
        }
        // The slice includes the element's own tag and length bytes, because the signature of a
        // request covers the whole encoded element.
        Bytes tbs(der.begin() + off, der.begin() + off + hdr + len);
        EXPECT_EQ(form.requestHash, crypto::hash2012(tbs));
    }
    const v4test::Pki *pki = v4test::pki();
    ASSERT_NE(pki, nullptr);
    vrt::test::TempDir dir;
    auto r = vrt::test::runOpenssl({"req", "-new", "-newkey", "rsa:1024", "-nodes", "-keyout", dir.file("k"), "-subj",
                                    "/CN=rsa", "-outform", "DER", "-out", dir.file("r")});
    ASSERT_EQ(r.status, 0) << r.output;
    v4test::LogCapture log;
    crypto::pkcs10PrintableFormInfo form;
    EXPECT_FALSE(crypto::getPkcs10PrintableFormInfo(vrt::test::readFile(dir.file("r")), form));
    EXPECT_TRUE(log.contains("getPcks10PrintableFormInfo unsupported key algorithm"));
    // A sequence that announces three bytes but has one, so neither parser may accept it.
    EXPECT_FALSE(crypto::getPkcs10PrintableFormInfo(Bytes{0x30, 0x03, 0x02}, form));
    crypto::pcks10Info none;
    EXPECT_FALSE(crypto::getPcks10Info(Bytes{0x30, 0x03, 0x02}, none));
}

} // namespace

} // namespace pkcs10_test
