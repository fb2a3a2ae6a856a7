/*
 * Exercises the OpenSSL wrappers: object identifiers, conversions of certificates, requests and
 * names, extensions, and the building of a private key that fits a certificate. Tests that need
 * GOST certificates take them from the shared fixture and skip when openssl cannot make them.
 * Objects returned as raw pointers belong to the caller, which releases them with the matching
 * OpenSSL free function. Failures come back as null, false or an empty value, often with a log
 * line that LogCapture makes visible.
 */
#include "crypto/osslwrap.h"
#include "crypto/x509cert.h"
#include "pki_fixtures.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>

namespace osslwrap_test {

using v4test::derOf;
using v4test::fileChars;
using v4test::pki;
using vrt::test::runOpenssl;

namespace {

// GTEST_SKIP returns from the function it stands in, so this has to be expanded in the test body;
// inside a helper function the test would carry on with a null P.
#define NEED_PKI()                                          \
    const v4test::Pki *P = pki();                           \
    if (!P)                                                 \
        GTEST_SKIP() << "openssl has no GOST support here"; \
    (void)P

// The last argument of OBJ_obj2txt asks for the dotted number even when OpenSSL has a name for the
// object, so the result can be compared with an OID.
std::string oidText(int nid)
{
    char buf[128];
    int n = OBJ_obj2txt(buf, sizeof buf, OBJ_nid2obj(nid), 1);
    return n > 0 ? std::string(buf) : std::string();
}

// The stored form of a GOST private key: little-endian.
V4PKey storedKey(const std::string &keyPath, size_t length)
{
    // The fixture helper gives the number with its highest byte first; after the reversal the
    // lowest byte comes first, as makeOpenSSLKey expects.
    vrt::test::Bytes be = v4test::privateKeyBigEndian(keyPath, length);
    std::reverse(be.begin(), be.end());
    return V4PKey(be.data(), be.size());
}

const vrt::test::Bytes kHlSign2012Oid = {0x2A, 0x85, 0x03, 0x02, 0x01, 0x03, 0x01, 0x02, 0x01};

} // namespace

TEST(Osslwrap, SystemIdentifiersAreRegisteredFromTheirOids)
{
    const auto &n = osslwrap::systemNids();
    struct {
        int nid;
        const char *oid;
    } cases[] = {{n.hlKey2001, "1.2.643.2.1.3.1.1"},
                 {n.hlSign2001, "1.2.643.2.1.3.1.1.1"},
                 {n.hlKey2012, "1.2.643.2.1.3.1.2"},
                 {n.hlSign2012, "1.2.643.2.1.3.1.2.1"}};
    for (const auto &c : cases) {
        EXPECT_NE(c.nid, NID_undef) << c.oid;
        EXPECT_EQ(oidText(c.nid), c.oid);
        EXPECT_EQ(OBJ_txt2nid(c.oid), c.nid);
    }
    // The same address on a second call shows that one shared object is handed out, so the
    // reference n stays good throughout.
    EXPECT_EQ(&osslwrap::systemNids(), &n);
}

TEST(Osslwrap, OrganisationNumberObjects)
{
    int innle = osslwrap::getINNLE_NID();
    EXPECT_NE(innle, NID_undef);
    // A repeated call must find the registered object again instead of creating a second one.
    EXPECT_EQ(osslwrap::getINNLE_NID(), innle);
    EXPECT_EQ(oidText(innle), "1.2.643.100.4");
    EXPECT_EQ(OBJ_sn2nid("INNLE"), innle);
    EXPECT_EQ(osslwrap::getOGRNIP_NID(), NID_OGRNIP);
    EXPECT_EQ(oidText(osslwrap::getOGRNIP_NID()), "1.2.643.100.5");
}

TEST(Osslwrap, UseTlsV10OnlyForTheSystemGost2012Signature)
{
    NEED_PKI();
    EXPECT_FALSE(osslwrap::useTlsV_1_0({'n', 'o', 't'}));
    EXPECT_FALSE(osslwrap::useTlsV_1_0({}));
    EXPECT_FALSE(osslwrap::useTlsV_1_0(derOf(P->userPem)));
    // This is the certificate refused one line above with another signature algorithm put in, so
    // the answer turns on that identifier alone.
    EXPECT_TRUE(osslwrap::useTlsV_1_0(v4test::withSignatureAlgorithm(derOf(P->userPem), kHlSign2012Oid)));
}

TEST(Osslwrap, DerAndPemConversions)
{
    NEED_PKI();
    EXPECT_EQ(osslwrap::getX509(fileChars(P->userPem)), nullptr);  // PEM is not DER
    std::vector<char> der = derOf(P->userPem);
    std::vector<char> trailing = der;
    // Bytes after the end of the certificate are ignored by getX509, and the export below gives
    // der back without them.
    trailing.insert(trailing.end(), {'x', 'y', 'z'});
    X509 *x = osslwrap::getX509(trailing);
    ASSERT_NE(x, nullptr);

    std::vector<char> again;
    ASSERT_TRUE(osslwrap::exportToDer(x, again));
    EXPECT_EQ(again, der);
    std::vector<unsigned char> againU;
    ASSERT_TRUE(osslwrap::exportToDer(x, againU));
    EXPECT_EQ(againU.size(), der.size());
    std::string pem, pem2;
    ASSERT_TRUE(osslwrap::exportToPem(x, pem));
    EXPECT_EQ(pem, runOpenssl({"x509", "-in", P->userPem}).output);
    ASSERT_TRUE(osslwrap::exportToPem(reinterpret_cast<const uint8_t *>(der.data()), der.size(), pem2));
    EXPECT_EQ(pem2, pem);
    EXPECT_FALSE(osslwrap::exportToPem(reinterpret_cast<const uint8_t *>("abc"), 3, pem2));
    EXPECT_FALSE(osslwrap::exportToPem(nullptr, pem2));
    std::vector<char> untouched{'k'};
    EXPECT_FALSE(osslwrap::exportToDer(nullptr, untouched));
    EXPECT_EQ(untouched, std::vector<char>{'k'});
    X509_free(x);
}

TEST(Osslwrap, AsnIntegersAndStrings)
{
    ASN1_INTEGER *i = ASN1_INTEGER_new();
    // Leading zero bytes are dropped, so 0x00FF01 becomes FF 01. By the same rule zero becomes an
    // empty vector and not a single 0 byte, and a caller cannot tell it from a null integer.
    ASSERT_TRUE(ASN1_INTEGER_set(i, 0x00FF01));
    EXPECT_EQ(osslwrap::asnInt2Bin<unsigned char>(i), (std::vector<unsigned char>{0xFF, 0x01}));
    ASN1_INTEGER_set(i, 0);
    EXPECT_TRUE(osslwrap::asnInt2Bin<unsigned char>(i).empty());
    EXPECT_TRUE(osslwrap::asnInt2Bin<char>(nullptr).empty());
    ASN1_INTEGER_free(i);

    // BMPString "Яa" becomes UTF-8; a UTF8String is taken as it is.
    ASN1_STRING *bmp = ASN1_STRING_type_new(V_ASN1_BMPSTRING);
    const unsigned char ucs2[] = {0x04, 0x2F, 0x00, 0x61};
    ASN1_STRING_set(bmp, ucs2, sizeof ucs2);
    EXPECT_EQ(osslwrap::asn2string(bmp), "Яa");
    ASN1_STRING_free(bmp);
    ASN1_STRING *utf8 = ASN1_STRING_type_new(V_ASN1_UTF8STRING);
    ASN1_STRING_set(utf8, "Тест", -1);
    EXPECT_EQ(osslwrap::asn2string(utf8), "Тест");
    ASN1_STRING_free(utf8);
    EXPECT_EQ(osslwrap::asn2string(nullptr), "");
}

TEST(Osslwrap, NameEntries)
{
    v4test::LogCapture log;
    X509_NAME *name = X509_NAME_new();
    // The two functions treat an empty value differently: by NID it counts as success, by text as
    // failure. In both cases no entry is added.
    EXPECT_TRUE(osslwrap::x509NameAddEntryByNID(name, NID_commonName, MBSTRING_UTF8, ""));
    EXPECT_EQ(X509_NAME_entry_count(name), 0);
    EXPECT_FALSE(osslwrap::x509NameAddEntryByTxt(name, "CN", MBSTRING_UTF8, ""));
    EXPECT_EQ(X509_NAME_entry_count(name), 0);

    EXPECT_TRUE(osslwrap::x509NameAddEntryByNID(name, NID_commonName, MBSTRING_UTF8, "Иван"));
    EXPECT_TRUE(osslwrap::x509NameAddEntryByTxt(name, "INNLE", MBSTRING_UTF8, "7700000000"));
    EXPECT_TRUE(osslwrap::x509NameAddEntryByNID(name, NID_SNILS, MBSTRING_UTF8, "12345678901"));
    EXPECT_EQ(X509_NAME_entry_count(name), 3);
    EXPECT_EQ(osslwrap::getStringByNid(name, NID_commonName), "Иван");
    EXPECT_EQ(osslwrap::getStringByNid(name, osslwrap::getINNLE_NID()), "7700000000");
    EXPECT_EQ(osslwrap::getStringByNid(name, NID_OGRN), "");

    EXPECT_FALSE(osslwrap::x509NameAddEntryByTxt(name, "noSuchField", MBSTRING_UTF8, "v"));
    EXPECT_TRUE(log.contains("osslwrap::x509NameAddEntryByTxt, X509_NAME_add_entry_by_txt error: "));
    // OpenSSL limits a country name to two characters, so this value is refused, and the count
    // checked below shows that the name keeps its three entries.
    EXPECT_FALSE(osslwrap::x509NameAddEntryByNID(name, NID_countryName, MBSTRING_UTF8, "too long"));
    EXPECT_TRUE(log.contains("osslwrap::x509NameAddEntryByNID, X509_NAME_add_entry_by_NID error: nid 14, "));
    EXPECT_EQ(X509_NAME_entry_count(name), 3);
    X509_NAME_free(name);
}

TEST(Osslwrap, ExtensionsFromText)
{
    v4test::LogCapture log;
    STACK_OF(X509_EXTENSION) *exts = sk_X509_EXTENSION_new_null();
    EXPECT_TRUE(osslwrap::addExt(exts, NID_key_usage, "critical,digitalSignature,keyEncipherment"));
    EXPECT_TRUE(osslwrap::addExt(exts, NID_ext_key_usage, "clientAuth"));
    EXPECT_TRUE(osslwrap::addExtByName(exts, "basicConstraints", "CA:FALSE"));
    EXPECT_EQ(sk_X509_EXTENSION_num(exts), 3);
    // OpenSSL cannot parse this usage name; the extension is not added, and the stack still holds
    // three at the end.
    EXPECT_FALSE(osslwrap::addExt(exts, NID_key_usage, "bogusUsage"));
    EXPECT_TRUE(log.contains("osslwrap::addExt, failed to add ext with nid 83, "));
    EXPECT_FALSE(osslwrap::addExtByName(exts, "noSuchExtension", "x"));
    EXPECT_TRUE(log.contains("osslwrap::addExtByName, failed to add ext noSuchExtension: "));
    EXPECT_EQ(sk_X509_EXTENSION_num(exts), 3);
    // The stack owns the extensions added to it, so they are freed together with it and not one by
    // one.
    sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
}

TEST(Osslwrap, CertificateRequests)
{
    NEED_PKI();
    const std::string reqPath = P->dir + "/user.csr";
    auto pem = v4test::fileBytes(reqPath);
    std::string crlf;
    // Builds a copy with CR LF line ends, because the PEM reader has to accept both forms of the
    // same request.
    for (auto ch : pem) {
        if (ch == '\n')
            crlf += '\r';
        crlf += static_cast<char>(ch);
    }
    X509_REQ *a = osslwrap::getX509_REQ_Pem(std::vector<unsigned char>(pem.begin(), pem.end()));
    X509_REQ *b = osslwrap::getX509_REQ_Pem(std::vector<unsigned char>(crlf.begin(), crlf.end()));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(X509_NAME_cmp(X509_REQ_get_subject_name(a), X509_REQ_get_subject_name(b)), 0);
    auto der = derOf(reqPath, "req");
    X509_REQ *c = osslwrap::getX509_REQ_Der(std::vector<unsigned char>(der.begin(), der.end()));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(X509_NAME_cmp(X509_REQ_get_subject_name(a), X509_REQ_get_subject_name(c)), 0);
    X509_REQ_free(a);
    X509_REQ_free(b);
    X509_REQ_free(c);

    v4test::LogCapture log;
    EXPECT_EQ(osslwrap::getX509_REQ_Der({1, 2, 3}), nullptr);
    EXPECT_TRUE(log.contains("> getX509_REQ_Der "));
    EXPECT_EQ(osslwrap::getX509_REQ_Der({}), nullptr);
}

// The key is shown to fit the certificate in two ways: its public part equals the certificate's,
// and a signature made with it verifies with the certificate's key. The log line shows which
// algorithm and parameter set were read from the certificate.
TEST(Osslwrap, MakeOpenSSLKeyMatchesTheCertificate)
{
    NEED_PKI();
    struct {
        const char *name;
        std::string pem, key;
        const char *paramsetLine;
    } cases[] = {
        {"2012-256", P->userPem, P->userKey,
         "pkey_nid: NID_id_GostR3410_2012_256 paramset_nid: NID_id_GostR3410_2001_CryptoPro_A_ParamSet"},
        {"2001 XchA", P->g2001XchAPem, P->g2001XchAKey,
         "pkey_nid: NID_id_GostR3410_2001 paramset_nid: NID_id_GostR3410_2001_CryptoPro_XchA_ParamSet"},
        {"2001 A", P->g2001APem, P->g2001AKey,
         "pkey_nid: NID_id_GostR3410_2001 paramset_nid: NID_id_GostR3410_2001_CryptoPro_A_ParamSet"},
    };
    for (const auto &c : cases) {
        v4test::LogCapture log;
        V4PKey key = storedKey(c.key, 32);
        std::vector<char> der = derOf(c.pem);
        EVP_PKEY *made = osslwrap::makeOpenSSLKey(key, der);
        ASSERT_NE(made, nullptr) << c.name << "\n" << log.text();
        EXPECT_TRUE(log.contains(c.paramsetLine)) << c.name << "\n" << log.text();
        X509 *x = osslwrap::getX509(der);
        EXPECT_EQ(EVP_PKEY_eq(made, X509_get0_pubkey(x)), 1) << c.name;
        // The key signs: its signature verifies with the certificate's key.
        EVP_MD_CTX *md = EVP_MD_CTX_new();
        unsigned char sig[128];
        // Goes in as the room in sig and comes back as the length written; the verification below
        // must use that length, not the size of the array.
        size_t sigLen = sizeof sig;
        const unsigned char msg[] = "message";
        // No digest is named, so OpenSSL takes the default one of the key's algorithm, here and in
        // the verification.
        ASSERT_EQ(EVP_DigestSignInit(md, nullptr, nullptr, nullptr, made), 1) << c.name;
        ASSERT_EQ(EVP_DigestSign(md, sig, &sigLen, msg, sizeof msg), 1) << c.name;
        EVP_MD_CTX_reset(md);
        ASSERT_EQ(EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, X509_get0_pubkey(x)), 1);
        EXPECT_EQ(EVP_DigestVerify(md, sig, sigLen, msg, sizeof msg), 1) << c.name;
        EVP_MD_CTX_free(md);
        // X509_get0_pubkey only lends the key that x owns, so x may be freed only after the
        // verification.
        X509_free(x);
        EVP_PKEY_free(made);
    }
}

TEST(Osslwrap, MakeOpenSSLKeyRefusals)
{
    NEED_PKI();
    V4PKey key = storedKey(P->userKey, 32);
    v4test::LogCapture log;
    EXPECT_EQ(osslwrap::makeOpenSSLKey(key, {'x'}), nullptr);
    EXPECT_TRUE(log.contains("osslwrap::makeOpenSSLKey,   getX509"));
    // A 512-bit GOST certificate and an RSA one: both parse, but their key algorithms are not
    // among those the function supports.
    for (const std::string &pem : {P->ca512Pem, P->rsaPem}) {
        EXPECT_EQ(osslwrap::makeOpenSSLKey(key, derOf(pem)), nullptr) << pem;
    }
    EXPECT_TRUE(log.contains("osslwrap::makeOpenSSLKey,  wrong pkey_nid == -1"));
    V4PKey empty;
    EXPECT_EQ(osslwrap::makeOpenSSLKey(empty, derOf(P->userPem)), nullptr);
    EXPECT_EQ(osslwrap::convertToEVP_PKEY(nullptr, 32, NID_id_GostR3410_2012_256, 840), nullptr);
    EXPECT_TRUE(log.contains("osslwrap::convertToEVP_PKEY !priv"));
    unsigned char one[32] = {};
    // The private value is not zero, so the two refusals below turn on the algorithm and the
    // parameter-set numbers.
    one[31] = 1;
    // The engine takes any parameter-set number; key generation then refuses it.
    EXPECT_EQ(osslwrap::convertToEVP_PKEY(one, 32, NID_id_GostR3410_2012_256, NID_sha256), nullptr);
    EXPECT_TRUE(log.contains("> convertToEVP_PKEY "));
    EXPECT_EQ(osslwrap::convertToEVP_PKEY(one, 32, NID_undef, 840), nullptr);
    EXPECT_TRUE(log.contains("osslwrap::convertToEVP_PKEY EVP_PKEY_CTX_new_id failed"));
}

TEST(Osslwrap, SystemGost2012CertificateGetsA256BitKey)
{
    NEED_PKI();
    V4PKey key = storedKey(P->userKey, 32);
    v4test::LogCapture log;
    // The signature algorithm is replaced but the public key in the certificate stays, so the made
    // key must still equal that of the unchanged certificate.
    EVP_PKEY *made =
        osslwrap::makeOpenSSLKey(key, v4test::withSignatureAlgorithm(derOf(P->userPem), kHlSign2012Oid));
    ASSERT_NE(made, nullptr) << log.text();
    EXPECT_TRUE(log.contains("pkey_nid: NID_hl_GostR3410_2012"));
    X509 *x = osslwrap::getX509(derOf(P->userPem));
    EXPECT_EQ(EVP_PKEY_eq(made, X509_get0_pubkey(x)), 1);
    X509_free(x);
    EVP_PKEY_free(made);
}

TEST(Osslwrap, OpenSSLErrorText)
{
    // OpenSSL's error queue belongs to the thread, and earlier tests may have left entries that
    // would show up in the text.
    ERR_clear_error();
    EXPECT_EQ(getOpenSSLError(), "");
    // A DER sequence header that announces one byte of content which is not there, so parsing
    // fails and queues an error.
    EXPECT_EQ(osslwrap::getX509_REQ_Der({0x30, 0x01}), nullptr);
    EXPECT_EQ(getOpenSSLError(), "");  // the failure's text went to the log line
    ERR_raise(ERR_LIB_X509, X509_R_CERT_ALREADY_IN_HASH_TABLE);
    EXPECT_NE(getOpenSSLError().find("cert already in hash table"), std::string::npos);
}

#undef NEED_PKI

} // namespace osslwrap_test
