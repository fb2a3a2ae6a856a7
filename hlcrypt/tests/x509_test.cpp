// X.509 certificates against openssl: parsed fields equal what openssl
// reports, signatures verify along the issuing chain, extensions and key
// usage, damaged certificates are refused, copies and chains.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "x509_fixtures.h"

namespace x509_test {

using vrt::test::Bytes;
using namespace x509fx;

namespace {

class X509 : public ::testing::Test {
protected:
    // gtest calls this once before the first test of the suite, so the tests themselves need not
    // initialise the library.
    static void SetUpTestSuite() { ASSERT_EQ(hlcInit(), HLC_STATUS_OK); }
};

// The result borrows the bytes of b without copying them. It may be used only while b lives and
// keeps its size.
binstr_t bin(const Bytes &b) { return binstr_t{b.size(), const_cast<uint8_t *>(b.data())}; }

// The constructor keeps the parse status in st and does not assert, because several tests expect a
// failure. The destructor frees the record whatever the status was, so a failed parse has to leave
// it fit for freeing.
struct Cert {
    hlcX509Cert_st c{};
    hlcStatus_t st;
    explicit Cert(const Bytes &der)
    {
        // This view ends with the constructor, and callers often pass a temporary vector, so the
        // parsed record must not depend on the caller's bytes afterwards.
        binstr_t b = bin(der);
        st = hlcX509CertParseBinary(&c, &b);
    }
    ~Cert() { hlcX509CertFree(&c); }
    hlcX509Cert_st *operator->() { return &c; }
};

std::string upper(std::string s)
{
    for (auto &ch : s)
        ch = char(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

// openssl prints serial numbers in capitals, while toHex writes small letters.
std::string hexOf(const binstr_t &b) { return upper(vrt::test::toHex(b.data, b.len)); }

std::string opensslTime(const struct tm &t)
{
    char buf[64];
    // %e pads a one-digit day with a space, as openssl does: "Jan  2 03:04:05 2024 GMT". The zone
    // is a fixed text, so t must already hold UTC.
    strftime(buf, sizeof buf, "%b %e %H:%M:%S %Y GMT", &t);
    return buf;
}

// The last RDN's first value as text.
std::string lastValue(const hlcX509Name_t &n)
{
    // The name needs at least one entry, as the index is count - 1. For the fixtures the last
    // entry is the CN, such as "Root 512" for the CA.
    auto *v = static_cast<const hlcX509NameValue_t *>(hlcpVectorValue(&n, n.count - 1));
    return std::string(v->value.data, v->value.data + v->value.len);
}

// The list is circular and its head sits inside the certificate, so the walk ends on coming back
// to the head, and an empty list gives an empty vector. The cast relies on the link being at the
// start of the extension record. The pointers stay owned by c and end with it.
std::vector<const hlcX509Extension_t *> extensionList(const hlcX509Cert_st &c)
{
    std::vector<const hlcX509Extension_t *> out;
    for (const hlcX509Link_t *l = c.extensions.next; l != &c.extensions; l = l->next)
        out.push_back(reinterpret_cast<const hlcX509Extension_t *>(l));
    return out;
}

// A big-endian hex number from openssl's text as n little-endian bytes.
Bytes leFromHex(std::string hex, size_t n)
{
    // Leading zeros may be missing from the text, so it is padded to 2n digits before the octets
    // are reversed: "ABC" with n = 2 becomes 0ABC, then the octets BC 0A.
    while (hex.size() < 2 * n)
        hex = "0" + hex;
    Bytes be = vrt::test::fromHex(hex);
    return Bytes(be.rbegin(), be.rend());
}

// The OID and curve pointers are compared by address, so the parser has to return the library's
// own table records and not equal copies.
struct Expect {
    const char *name;
    const hlcASNOid_t *alg, *key_params, *digest_params, *cipher_params;
    const sign2012_par_t *par;
    uint64_t hash_param, cipher_sbox;
};

// The names are the file stems that makeFiles writes, so a new leaf in leaves() needs its own row
// here to be checked. The 2012 rows expect a digest OID with hash_param 0, the 2001 rows a digest
// parameter set with a non-zero hash_param.
const std::vector<Expect> &expected()
{
    static const std::vector<Expect> e = {
        {"ca", &hlcASNOidid_tc26_gost3410_12_512, &hlcASNOidid_tc26_gost_3410_12_512_paramSetA,
         &hlcASNOidid_tc26_gost3411_12_512, &hlcASNOidid_tc26_gost_28147_param_Z,
         &gost3410_param_tc26_gost_3410_12_512_paramSetA, 0, 0x01010108},
        {"leaf12a", &hlcASNOidid_tc26_gost3410_12_256, &hlcASNOidid_GostR3410_2001_CryptoPro_A_ParamSet,
         &hlcASNOidid_tc26_gost3411_12_256, &hlcASNOidid_tc26_gost_28147_param_Z,
         &gost3410_param_GostR3410_2001_CryptoPro_A_ParamSet, 0, 0x01010108},
        {"leaf12xa", &hlcASNOidid_tc26_gost3410_12_256, &hlcASNOidid_GostR3410_2001_CryptoPro_XchA_ParamSet,
         &hlcASNOidid_tc26_gost3411_12_256, &hlcASNOidid_tc26_gost_28147_param_Z,
         &gost3410_param_GostR3410_2001_CryptoPro_XchA_ParamSet, 0, 0x01010108},
        {"leaf01a", &hlcASNOidid_GostR3410_2001, &hlcASNOidid_GostR3410_2001_CryptoPro_A_ParamSet,
         &hlcASNOidid_GostR3411_94_CryptoProParamSet, &hlcASNOidid_Gost28147_89_CryptoPro_A_ParamSet,
         &gost3410_param_GostR3410_2001_CryptoPro_A_ParamSet, 0x01010102, 0x01010104},
        {"leaf01xa", &hlcASNOidid_GostR3410_2001, &hlcASNOidid_GostR3410_2001_CryptoPro_XchA_ParamSet,
         &hlcASNOidid_GostR3411_94_CryptoProParamSet, &hlcASNOidid_Gost28147_89_CryptoPro_A_ParamSet,
         &gost3410_param_GostR3410_2001_CryptoPro_XchA_ParamSet, 0x01010102, 0x01010104},
    };
    return e;
}

TEST_F(X509, ParsedFieldsEqualOpensslText)
{
    // The macro returns from the calling function, as skipped without a GOST engine or as failed
    // without fixtures, so it has to stand in the test body itself.
    X509FX_REQUIRE();
    const auto &f = files();
    Cert ca(f.der("ca.der"));
    ASSERT_EQ(ca.st, HLC_STATUS_OK);
    for (const auto &e : expected()) {
        SCOPED_TRACE(e.name);
        Cert c(f.der(std::string(e.name) + ".der"));
        ASSERT_EQ(c.st, HLC_STATUS_OK);
        std::string out;
        ASSERT_TRUE(run({"x509", "-inform", "DER", "-in", f.path(std::string(e.name) + ".der"), "-noout", "-serial",
                         "-startdate", "-enddate", "-text"},
                        &out));
        std::smatch m;
        ASSERT_TRUE(std::regex_search(out, m, std::regex("serial=([0-9A-F]+)")));
        // hexOf gives two digits per octet, so an odd number of digits from openssl gets a leading
        // zero: ABC is compared as 0ABC.
        EXPECT_EQ(hexOf(c->serial), m[1].str().size() % 2 ? "0" + m[1].str() : m[1].str());
        // The dot does not match a line end, so the group holds just the date.
        ASSERT_TRUE(std::regex_search(out, m, std::regex("notBefore=(.*)")));
        EXPECT_EQ(opensslTime(c->not_before), m[1].str());
        ASSERT_TRUE(std::regex_search(out, m, std::regex("notAfter=(.*)")));
        EXPECT_EQ(opensslTime(c->not_after), m[1].str());
        // The encoded version counts from zero, so 2 stands for a version 3 certificate.
        EXPECT_EQ(c->version, 2);

        const size_t n = e.par->bits / 8;
        ASSERT_TRUE(std::regex_search(out, m, std::regex("X:([0-9A-F]+)\\s+Y:([0-9A-F]+)")));
        Bytes key(c->spki.public_key.data, c->spki.public_key.data + c->spki.public_key.len);
        // The stored key is X followed by Y, each as n little-endian octets, whereas openssl
        // prints both as big-endian numbers.
        EXPECT_EQ(key, concat({leFromHex(m[1], n), leFromHex(m[2], n)}));

        EXPECT_EQ(c->spki.algorithm, e.alg);
        EXPECT_EQ(c->spki.key_params, e.key_params);
        EXPECT_EQ(c->spki.digest_params, e.digest_params);
        EXPECT_EQ(c->spki.cipher_params, e.cipher_params);
        EXPECT_EQ(c->spki.par, e.par);
        EXPECT_EQ(c->spki.hash_param, e.hash_param);
        EXPECT_EQ(c->spki.cipher_sbox, e.cipher_sbox);
        EXPECT_NE(c->verify, nullptr);
        // The signature algorithm belongs to the issuer's key and not to the subject's. All five
        // certificates are signed by the 512-bit CA, so the 2001 leaves show the same OID, and the
        // signature is 2 * 64 = 128 octets.
        EXPECT_EQ(c->tbs_sig_alg, &hlcASNOidid_tc26_signwithdigest_gost3410_12_512);
        EXPECT_EQ(c->sig_alg, &hlcASNOidid_tc26_signwithdigest_gost3410_12_512);
        EXPECT_EQ(c->signature.len, 128u);
        // This holds for the CA as well, which is self-signed and so names itself as issuer.
        EXPECT_EQ(hlcX509NameCompare(&c->issuer, &ca->subject), 0);
        EXPECT_EQ(lastValue(c->subject), std::string(e.name) == "ca" ? "Root 512" : e.name);
        EXPECT_EQ(c->issuer_uid.len, 0u);
        EXPECT_EQ(c->subject_uid.len, 0u);
    }
}

// The first argument supplies the key and the second the signed certificate. The status depends on
// the first: a GOST key that does not match gives FAIL, while an RSA key, for which there is no
// verifier, gives UNSUPPORTED even if the signature is good.
TEST_F(X509, SignaturesVerifyAlongTheIssuingChain)
{
    X509FX_REQUIRE();
    const auto &f = files();
    Cert ca(f.der("ca.der")), rsa(f.der("rsa.der"));
    ASSERT_EQ(ca.st, HLC_STATUS_OK);
    ASSERT_EQ(rsa.st, HLC_STATUS_OK);
    EXPECT_EQ(hlcX509CertVerify(&ca.c, &ca.c), HLC_STATUS_OK);
    for (const auto &l : leaves()) {
        SCOPED_TRACE(l.name);
        Cert leaf(f.der(std::string(l.name) + ".der"));
        ASSERT_EQ(leaf.st, HLC_STATUS_OK);
        EXPECT_EQ(hlcX509CertVerify(&ca.c, &leaf.c), HLC_STATUS_OK);
        EXPECT_EQ(hlcX509CertVerify(&leaf.c, &ca.c), HLC_STATUS_FAIL);
        EXPECT_EQ(hlcX509CertVerify(&leaf.c, &leaf.c), HLC_STATUS_FAIL);
        EXPECT_EQ(hlcX509CertVerify(&rsa.c, &leaf.c), HLC_STATUS_UNSUPPORTED);
        // The byte-level check runs for the first leaf only. Comparing addresses works because
        // leaves() returns the same static vector each time.
        if (&l != &leaves()[0])
            continue;
        // One flipped bit of the signed bytes.
        Bytes tbs(leaf->tbs.data, leaf->tbs.data + leaf->tbs.len);
        // Only the copy is changed. The untouched bytes are verified with the same signature two
        // checks later, which shows that the flipped bit alone caused the failure.
        tbs[tbs.size() / 2] ^= 1;
        binstr_t t = bin(tbs);
        EXPECT_EQ(hlcX509CertVerifyBlob(&ca.c, &t, &leaf->signature), HLC_STATUS_FAIL);
        EXPECT_EQ(hlcX509CertVerifyBlob(&ca.c, &leaf->tbs, &leaf->signature), HLC_STATUS_OK);
    }
    // The CA's key can verify, so a foreign RSA signature is a plain mismatch, not an unsupported
    // case.
    EXPECT_EQ(hlcX509CertVerify(&ca.c, &rsa.c), HLC_STATUS_FAIL);
    EXPECT_EQ(hlcX509CertVerify(&rsa.c, &rsa.c), HLC_STATUS_UNSUPPORTED);
}

// An unknown key algorithm does not fail the parse. It leaves algorithm, par and verify null and
// the key empty, so a caller must look at these before using the key, even when the status is OK.
TEST_F(X509, RsaCertificateParsesWithoutAVerifier)
{
    X509FX_REQUIRE();
    Cert rsa(files().der("rsa.der"));
    ASSERT_EQ(rsa.st, HLC_STATUS_OK);
    EXPECT_EQ(rsa->spki.algorithm, nullptr);  // rsaEncryption is not in the OID table
    EXPECT_EQ(rsa->spki.par, nullptr);
    EXPECT_EQ(rsa->spki.public_key.len, 0u);
    EXPECT_EQ(rsa->verify, nullptr);
    EXPECT_EQ(rsa->sig_alg, &hlcASNOidsha256WithRSAEncryption);
    EXPECT_EQ(lastValue(rsa->subject), "RSA");
}

TEST_F(X509, ExtensionsInCertificateOrderWithKeyUsage)
{
    X509FX_REQUIRE();
    const auto &f = files();
    struct Case {
        const char *file;
        std::vector<const hlcASNOid_t *> oids;
        // The bit string is read as one big-endian number with its unused low bits shifted out: 06
        // with one unused bit gives 3, A0 with five gives 5. A usage therefore has no fixed place
        // in the number, as that depends on the length of the string.
        uint32_t bits;
    } cases[] = {
        {"ca.der",
         {&hlcASNOidid_ce_basicConstraints, &hlcASNOidid_ce_keyUsage, &hlcASNOidid_ce_subjectKeyIdentifier},
         0x03},  // keyCertSign, cRLSign: 03 02 01 06
        {"leaf12a.der",
         {&hlcASNOidid_ce_basicConstraints, &hlcASNOidid_ce_keyUsage, &hlcASNOidid_ce_subjectKeyIdentifier,
          &hlcASNOidid_ce_authorityKeyIdentifier2, &hlcASNOidid_ce_extKeyUsage},
         0x05},  // digitalSignature, keyEncipherment: 03 02 05 A0
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        Bytes der = f.der(c.file);
        Cert cert(der);
        ASSERT_EQ(cert.st, HLC_STATUS_OK);
        auto list = extensionList(cert.c);
        ASSERT_EQ(list.size(), c.oids.size());
        for (size_t i = 0; i < list.size(); i++) {
            EXPECT_EQ(list[i]->oid, c.oids[i]) << i;
            // value is the whole extnValue element as it stands in the certificate.
            auto p = extensionPath(der, c.oids[i]);
            // extnValue is the last child whether or not the critical BOOLEAN stands before it, so
            // its index is 2 with the flag and 1 without.
            p.push_back(children(der, elementAt(der, p)).size() - 1);
            Tlv v = elementAt(der, p);
            EXPECT_EQ(Bytes(list[i]->value.data, list[i]->value.data + list[i]->value.len), slice(der, v));
        }
        ASSERT_NE(cert->key_usage, nullptr);
        // key_usage points to the entry in the list and is not a separate record. keyUsage stands
        // second in both certificates, hence index 1.
        EXPECT_EQ(reinterpret_cast<const hlcX509Extension_t *>(cert->key_usage), list[1]);
        EXPECT_EQ(cert->key_usage->bits, c.bits);
        EXPECT_EQ(cert->key_usage->critical, 1);
        // In the CA configuration basicConstraints is marked critical for the CA but not for the
        // leaves.
        EXPECT_EQ(list[0]->critical, std::string(c.file) == "ca.der" ? 1 : 0);
    }
}

// Certificates rebuilt from the 2012 leaf with one piece changed.
struct Variant {
    // make receives the DER of a good leaf and returns the changed one. The status is the exact
    // error expected, so a refusal for another reason shows up as a failure when the two statuses
    // differ.
    const char *what;
    std::function<Bytes(const Bytes &)> make;
    hlcStatus_t status;
};

// The new inner bytes are wrapped in an OCTET STRING and the lengths around them are recomputed,
// so the change is confined to the value. The certificate's signature no longer fits, which does
// not matter here because parsing does not verify it.
Bytes replaceExtensionValue(const Bytes &der, const hlcASNOid_t *oid, const Bytes &inner)
{
    auto p = extensionPath(der, oid);
    p.push_back(children(der, elementAt(der, p)).size() - 1);
    return replaceAt(der, p, element(0x04, inner));
}

TEST_F(X509, KeyUsageAndCriticalEncodings)
{
    X509FX_REQUIRE();
    const Bytes leaf = files().der("leaf12a.der");
    // Two octets are joined before the shift: 8680 with seven unused bits is 0x8680 >> 7 = 0x10D.
    // A string without content octets and one whose bits are all zero are both refused.
    struct Case {
        Bytes bits;
        hlcStatus_t status;
        uint32_t value;
    } cases[] = {
        {vrt::test::fromHex("030205A0"), HLC_STATUS_OK, 5},
        {vrt::test::fromHex("03020780"), HLC_STATUS_OK, 1},
        {vrt::test::fromHex("0303078680"), HLC_STATUS_OK, 0x10D},
        {vrt::test::fromHex("030100"), HLC_STATUS_BAD_FORMAT, 0},
        {vrt::test::fromHex("03020700"), HLC_STATUS_BAD_FORMAT, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(vrt::test::toHex(c.bits));
        Cert cert(replaceExtensionValue(leaf, &hlcASNOidid_ce_keyUsage, c.bits));
        ASSERT_EQ(cert.st, c.status);
        if (c.status == HLC_STATUS_OK)
            EXPECT_EQ(cert->key_usage->bits, c.value);
        else
            EXPECT_EQ(cert->key_usage, nullptr);
    }

    // The critical BOOLEAN: absent 0, FF 1, any other octet 0.
    auto ku = extensionPath(leaf, &hlcASNOidid_ce_keyUsage);
    // The flag is addressed by its position below. Without this check a leaf lacking the BOOLEAN
    // would have its extnValue replaced instead.
    Tlv crit = children(leaf, elementAt(leaf, ku)).at(1);
    ASSERT_EQ(leaf[crit.off], 0x01);
    for (auto [boolean, critical] : std::vector<std::pair<std::string, int>>{{"0101FF", 1}, {"010101", 0}, {"", 0}}) {
        auto p = ku;
        p.push_back(1);
        Cert cert(replaceAt(leaf, p, vrt::test::fromHex(boolean)));
        ASSERT_EQ(cert.st, HLC_STATUS_OK) << boolean;
        EXPECT_EQ(cert->key_usage->critical, critical) << boolean;
    }
}

TEST_F(X509, UnknownExtensionIsListedWithoutOid)
{
    X509FX_REQUIRE();
    const Bytes leaf = files().der("leaf12a.der");
    // extendedKeyUsage's OID 2.5.29.37 becomes 2.5.29.99, which the table lacks.
    auto p = extensionPath(leaf, &hlcASNOidid_ce_extKeyUsage);
    p.push_back(0);
    Cert cert(replaceAt(leaf, p, vrt::test::fromHex("0603551D63")));
    ASSERT_EQ(cert.st, HLC_STATUS_OK);
    auto list = extensionList(cert.c);
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[4]->oid, nullptr);
    EXPECT_EQ(list[4]->critical, 0);
    EXPECT_EQ(list[4]->value.data[0], 0x04);
    // extendedKeyUsage is the last extension and the extensions close the signed part, so both
    // must end at the same address. This also shows that the value points into the certificate's
    // own buffer and is not a copy.
    EXPECT_EQ(list[4]->value.data + list[4]->value.len, cert->tbs.data + cert->tbs.len);
}

// A damaged certificate is an error, never a certificate with fewer extensions.
TEST_F(X509, DamagedCertificatesAreRefused)
{
    X509FX_REQUIRE();
    const Bytes leaf = files().der("leaf12a.der");
    // Child 0 of the certificate is the signed part. Its members in this leaf are 0 version, 1
    // serial, 2 signature algorithm, 3 issuer, 4 validity, 5 subject, 6 public key and 7
    // extensions.
    auto tbsMember = [&](size_t i) { return std::vector<size_t>{0, i}; };
    const std::vector<Variant> variants = {
        {"keyUsage holds an OCTET STRING",
         [](const Bytes &d) { return replaceExtensionValue(d, &hlcASNOidid_ce_keyUsage, vrt::test::fromHex("0401A0")); },
         HLC_STATUS_BAD_FORMAT},
        {"basicConstraints longer than its extension value",
         [](const Bytes &d) {
             // The inner SEQUENCE announces three octets but only two follow, while the OCTET
             // STRING around it has a correct length.
             return replaceExtensionValue(d, &hlcASNOidid_ce_basicConstraints, vrt::test::fromHex("30030101"));
         },
         HLC_STATUS_BAD_FORMAT},
        {"bytes after the keyUsage bit string",
         [](const Bytes &d) {
             // The bit string is well formed, but a NULL (05 00) follows it inside the same
             // extension value.
             return replaceExtensionValue(d, &hlcASNOidid_ce_keyUsage, vrt::test::fromHex("030205A00500"));
         },
         HLC_STATUS_BAD_FORMAT},
        {"extension tag byte corrupted in place",
         [](const Bytes &d) {
             // One octet is overwritten and nothing is rebuilt, so all lengths stay right and only
             // the tag can give the damage away.
             Bytes c = d;
             auto p = extensionPath(d, &hlcASNOidid_ce_subjectKeyIdentifier);
             // This extension has no critical flag, so its extnValue is child 1.
             p.push_back(1);
             c[elementAt(d, p).off] = 0x05;  // extnValue OCTET STRING becomes NULL
             return c;
         },
         HLC_STATUS_BAD_FORMAT},
        {"an extension value in the high-tag-number form",
         [](const Bytes &d) {
             auto p = extensionPath(d, &hlcASNOidid_ce_subjectKeyIdentifier);
             p.push_back(1);
             // The tag number is still 4, but it is written as 1F 04, which DER does not allow for
             // numbers below 31.
             return replaceAt(d, p, highTagElement(0x04, contentOf(d, elementAt(d, p))));
         },
         HLC_STATUS_BAD_FORMAT},
        {"an extra element inside the Extensions list",
         [&](const Bytes &d) {
             auto p = extensionPath(d, &hlcASNOidid_ce_extKeyUsage);
             Bytes last = slice(d, elementAt(d, p));
             // The last Extension is replaced by itself and a NULL. The list's length covers both,
             // so the parser has to notice that the extra member is not an Extension.
             return replaceAt(d, p, concat({last, vrt::test::fromHex("0500")}));
         },
         HLC_STATUS_BAD_FORMAT},
        {"a keyUsage twice",
         [&](const Bytes &d) {
             auto p = extensionPath(d, &hlcASNOidid_ce_keyUsage);
             Bytes ku = slice(d, elementAt(d, p));
             // Both copies are valid on their own, so only the repetition can cause the refusal.
             return replaceAt(d, p, concat({ku, ku}));
         },
         HLC_STATUS_BAD_FORMAT},
        {"version 3", [&](const Bytes &d) { return replaceAt(d, tbsMember(0), vrt::test::fromHex("A003020103")); },
         HLC_STATUS_BAD_FORMAT},
        {"two-octet version", [&](const Bytes &d) { return replaceAt(d, tbsMember(0), vrt::test::fromHex("A00402020002")); },
         HLC_STATUS_BAD_FORMAT},
        {"an empty issuer", [&](const Bytes &d) { return replaceAt(d, tbsMember(3), vrt::test::fromHex("3000")); },
         HLC_STATUS_BAD_FORMAT},
        {"a notAfter that is no time",
         [&](const Bytes &d) { return replaceAt(d, {0, 4, 1}, vrt::test::fromHex("170D3236313231333135335831395A")); },
         HLC_STATUS_BAD_FORMAT},
        {"a public key of 65 bytes",
         [&](const Bytes &d) {
             Bytes key = contentOf(d, elementAt(d, {0, 6, 1}));
             // The BIT STRING content starts with its unused-bits octet, so the OCTET STRING with
             // the key begins at offset 1. One more octet turns 64 into 65, and the wrappers are
             // rebuilt with fitting lengths.
             Bytes inner = contentOf(key, tlvAt(key, 1));
             inner.push_back(0);
             return replaceAt(d, {0, 6, 1}, element(0x03, concat({Bytes{0}, element(0x04, inner)})));
         },
         HLC_STATUS_BAD_LENGTH},
        {"a TC26 256-bit set the OID table lacks",
         [&](const Bytes &d) {
             // The path leads through the public key info, its algorithm and the parameters to the
             // first of them, the key parameter set.
             return replaceAt(d, {0, 6, 0, 1, 0}, vrt::test::fromHex("06092A8503070102010101"));
         },
         HLC_STATUS_BAD_ARGUMENT},
        {"a truncated certificate", [](const Bytes &d) { return Bytes(d.begin(), d.end() - 10); },
         HLC_STATUS_BAD_LENGTH},
    };
    for (const auto &v : variants) {
        SCOPED_TRACE(v.what);
        Bytes der = v.make(leaf);
        // Guards against a variant that changed nothing, which would otherwise test the good leaf.
        ASSERT_NE(der, leaf);
        Cert cert(der);
        EXPECT_EQ(cert.st, v.status);
        // A failed parse leaves nothing behind and the record can be freed again.
        EXPECT_EQ(cert->asn.input.data, nullptr);
        // An empty list is a head that points to itself.
        EXPECT_EQ(cert->extensions.next, &cert->extensions);
        EXPECT_EQ(cert->key_usage, nullptr);
    }
}

// The extensions, member 7, are taken out before the version, member 0. In the other order they
// would have moved to index 6 and the path would miss them.
TEST_F(X509, VersionOneCertificateWithoutWrapper)
{
    X509FX_REQUIRE();
    const Bytes leaf = files().der("leaf12a.der");
    // No version wrapper and no extensions: a version 1 certificate.
    Bytes v1 = replaceAt(replaceAt(leaf, {0, 7}, {}), {0, 0}, {});
    Cert cert(v1);
    ASSERT_EQ(cert.st, HLC_STATUS_OK);
    // A missing wrapper means the default version, which is encoded as 0.
    EXPECT_EQ(cert->version, 0);
    EXPECT_EQ(cert->key_usage, nullptr);
    EXPECT_EQ(cert->extensions.next, &cert->extensions);
    EXPECT_EQ(lastValue(cert->subject), "leaf12a");

    // Unique identifiers, [1] and [2] IMPLICIT BIT STRING, keep their unused-bits octet.
    Bytes spki = slice(leaf, elementAt(leaf, {0, 6}));
    // The public key info is replaced by itself followed by the two identifiers, which puts them
    // in their proper place before the extensions. 81 and 82 are the context tags 1 and 2.
    Bytes uids = replaceAt(leaf, {0, 6}, concat({spki, vrt::test::fromHex("8103000102"), vrt::test::fromHex("820200FF")}));
    Cert u(uids);
    ASSERT_EQ(u.st, HLC_STATUS_OK);
    EXPECT_EQ(vrt::test::toHex(u->issuer_uid.data, u->issuer_uid.len), "000102");
    EXPECT_EQ(vrt::test::toHex(u->subject_uid.data, u->subject_uid.len), "00ff");
    EXPECT_NE(u->key_usage, nullptr);
}

// The parsed record has to own its bytes, and a copy must own a second set. The test destroys the
// source each time before it relies on the result.
TEST_F(X509, CopiesKeepTheirOwnBytes)
{
    X509FX_REQUIRE();
    Bytes der = files().der("leaf12a.der");
    // Four octets after the certificate do not fail the parse, and the raw copy below returns them
    // too.
    Bytes withTail = concat({der, vrt::test::fromHex("DEADBEEF")});
    Cert a(withTail);
    ASSERT_EQ(a.st, HLC_STATUS_OK);
    withTail.assign(withTail.size(), 0);  // the caller's bytes may go

    binstr_t raw{0, nullptr};
    ASSERT_EQ(hlcX509CertCopyRaw(&raw, &a.c), HLC_STATUS_OK);
    EXPECT_EQ(Bytes(raw.data, raw.data + raw.len), concat({der, vrt::test::fromHex("DEADBEEF")}));
    binstr_free(&raw);

    hlcX509Cert_st b{};
    ASSERT_EQ(hlcX509CertCopy(&b, &a.c), HLC_STATUS_OK);
    // The copy must have its own buffer with equal contents. Sharing the pointer would leave b
    // dangling once a is freed below.
    EXPECT_NE(b.tbs.data, a->tbs.data);
    EXPECT_TRUE(binstr_equals(&b.tbs, &a->tbs));
    EXPECT_EQ(hlcX509NameCompare(&b.subject, &a->subject), 0);
    ASSERT_NE(b.key_usage, nullptr);
    EXPECT_EQ(b.key_usage->bits, 5u);
    hlcX509CertFree(&a.c);
    // The destructor of a will free the record a second time, so it is put back into its empty
    // state first.
    hlcX509CertInit(&a.c);
    Cert ca(files().der("ca.der"));
    // Verifying after a is gone uses the signed bytes, the signature and the algorithm of b, so
    // none of them may still lead into the freed record.
    EXPECT_EQ(hlcX509CertVerify(&ca.c, &b), HLC_STATUS_OK);
    hlcX509CertFree(&b);
}

// ---- chains ----

hlcX509Cert_st *newCert(const Bytes &der)
{
    // The record comes from malloc because it is handed to a chain and released with free, as the
    // callback in the last test does. It is not initialised here, so the parse has to set it up
    // completely.
    auto *c = static_cast<hlcX509Cert_st *>(malloc(sizeof(hlcX509Cert_st)));
    binstr_t b = bin(der);
    // An ASSERT would return without a value, which a function with a result does not allow, so
    // this is an EXPECT.
    EXPECT_EQ(hlcX509CertParseBinary(c, &b), HLC_STATUS_OK);
    return c;
}

std::string walk(const hlcX509CertChain_t *chain)
{
    std::string out;
    // The callback is a lambda without captures, so the string reaches it through the user
    // pointer. Returning 0 lets the walk go on.
    hlcX509CertChainForEach(
        chain,
        [](const hlcX509Cert_st *c, void *u) {
            *static_cast<std::string *>(u) += lastValue(c->subject) + ";";
            return 0;
        },
        &out);
    return out;
}

TEST_F(X509, ChainsKeepTheirOrder)
{
    X509FX_REQUIRE();
    const auto &f = files();
    EXPECT_EQ(hlcX509CertChainInit(nullptr), HLC_STATUS_BAD_ARGUMENT);
    // The same three certificates are added at the tail and then at the head, and the second way
    // must give the reverse order.
    for (bool tail : {true, false}) {
        hlcX509CertChain_t chain;
        ASSERT_EQ(hlcX509CertChainInit(&chain), HLC_STATUS_OK);
        EXPECT_EQ(walk(&chain), "");
        for (const char *n : {"leaf12a", "leaf12xa", "leaf01a"}) {
            hlcX509Cert_st *c = newCert(f.der(std::string(n) + ".der"));
            ASSERT_EQ(tail ? hlcX509CertChainAddTail(&chain, c) : hlcX509CertChainAddHead(&chain, c), HLC_STATUS_OK);
        }
        EXPECT_EQ(walk(&chain), tail ? "leaf12a;leaf12xa;leaf01a;" : "leaf01a;leaf12xa;leaf12a;");
        // Other libraries walk the links themselves.
        EXPECT_EQ(lastValue(HLC_X509_CERT_OF_LINK(chain.head.prev)->subject), tail ? "leaf01a" : "leaf12a");
        hlcX509CertChainFree(&chain);
        // Freeing leaves the chain empty but usable: the head points to itself, so the walk that
        // follows ends at once.
        EXPECT_EQ(chain.head.next, &chain.head);
        EXPECT_EQ(walk(&chain), "");
    }
}

// The walk has to read the next link before it calls back, since the callback may release the
// record it is given.
TEST_F(X509, ChainWalkSurvivesACallbackThatFreesAndStops)
{
    X509FX_REQUIRE();
    const auto &f = files();
    hlcX509CertChain_t chain;
    hlcX509CertChainInit(&chain);
    for (const char *n : {"leaf12a", "leaf12xa", "leaf01a", "leaf01xa"})
        hlcX509CertChainAddTail(&chain, newCert(f.der(std::string(n) + ".der")));
    // Free the second and stop at the third.
    struct State {
        int calls = 0;
    } s;
    int r = hlcX509CertChainForEach(
        &chain,
        [](const hlcX509Cert_st *c, void *u) {
            auto *st = static_cast<State *>(u);
            if (++st->calls == 2) {
                auto *mc = const_cast<hlcX509Cert_st *>(c);
                // The neighbours are joined before the record is freed, because its links cannot
                // be read afterwards. hlcX509CertFree releases what the record holds, and free the
                // record itself.
                mc->chain_link.prev->next = mc->chain_link.next;
                mc->chain_link.next->prev = mc->chain_link.prev;
                hlcX509CertFree(mc);
                free(mc);
            }
            return st->calls == 3 ? 7 : 0;
        },
        &s);
    // The callback's non-zero value both ends the walk and becomes its result. The count of 3
    // shows that the fourth certificate was not visited.
    EXPECT_EQ(r, 7);
    EXPECT_EQ(s.calls, 3);
    // Only the freed second certificate is missing, and the one after the stopping point is still
    // linked.
    EXPECT_EQ(walk(&chain), "leaf12a;leaf01a;leaf01xa;");
    hlcX509CertChainFree(&chain);
}

} // namespace

} // namespace x509_test
