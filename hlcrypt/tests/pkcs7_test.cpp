// PKCS#7 bundles: the certificates of an openssl-made degenerate SignedData,
// and of one with a signer, come out in message order; bundles without
// certificates, and bundles whose certificates are damaged.
#include <gtest/gtest.h>

#include <string>

#include "x509_fixtures.h"

namespace pkcs7_test {

using vrt::test::Bytes;
using namespace x509fx;

namespace {

class Pkcs7 : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(hlcInit(), HLC_STATUS_OK); }
};

binstr_t bin(const Bytes &b) { return binstr_t{b.size(), const_cast<uint8_t *>(b.data())}; }

std::vector<Bytes> chainDer(const hlcX509CertChain_t &chain)
{
    std::vector<Bytes> out;
    hlcX509CertChainForEach(
        &chain,
        [](const hlcX509Cert_st *c, void *u) {
            binstr_t raw{0, nullptr};
            EXPECT_EQ(hlcX509CertCopyRaw(&raw, c), HLC_STATUS_OK);
            static_cast<std::vector<Bytes> *>(u)->emplace_back(raw.data, raw.data + raw.len);
            binstr_free(&raw);
            return 0;
        },
        &out);
    return out;
}

// Parses der and extracts its chain; the statuses of both steps.
struct Extracted {
    hlcStatus_t parse, extract = HLC_STATUS_FAIL;
    std::vector<Bytes> certs;
};

Extracted extract(const Bytes &der)
{
    Extracted r;
    hlcPKCS7_t p7;
    binstr_t b = bin(der);
    r.parse = hlcPKCS7ParseBinary(&p7, &b);
    if (r.parse != HLC_STATUS_OK) {
        EXPECT_EQ(p7.input.data, nullptr);
        return r;
    }
    hlcX509CertChain_t chain;
    r.extract = hlcPKCS7ExtractCertChain(&p7, &chain);
    // The chain's certificates hold their own bytes.
    hlcPKCS7Free(&p7);
    r.certs = chainDer(chain);
    hlcX509CertChainFree(&chain);
    return r;
}

// Path of the certificate set inside ContentInfo { OID, [0] { SignedData } }.
const std::vector<size_t> kCertSet = {1, 0, 3};

TEST_F(Pkcs7, DegenerateSignedDataGivesItsCertificatesInOrder)
{
    X509FX_REQUIRE();
    const auto &f = files();
    Extracted r = extract(f.der("p7.der"));
    ASSERT_EQ(r.parse, HLC_STATUS_OK);
    ASSERT_EQ(r.extract, HLC_STATUS_OK);
    ASSERT_EQ(r.certs.size(), 3u);
    EXPECT_EQ(r.certs[0], f.der("ca.der"));
    EXPECT_EQ(r.certs[1], f.der("leaf12a.der"));
    EXPECT_EQ(r.certs[2], f.der("leaf12xa.der"));

    // Extraction can be repeated into a fresh chain; the certificates verify.
    hlcPKCS7_t p7;
    Bytes der = f.der("p7.der");
    binstr_t b = bin(der);
    ASSERT_EQ(hlcPKCS7ParseBinary(&p7, &b), HLC_STATUS_OK);
    for (int round = 0; round < 2; round++) {
        hlcX509CertChain_t chain;
        ASSERT_EQ(hlcPKCS7ExtractCertChain(&p7, &chain), HLC_STATUS_OK);
        const hlcX509Cert_st *ca = HLC_X509_CERT_OF_LINK(chain.head.next);
        const hlcX509Cert_st *leaf = HLC_X509_CERT_OF_LINK(chain.head.prev);
        EXPECT_EQ(hlcX509CertVerify(ca, leaf), HLC_STATUS_OK);
        hlcX509CertChainFree(&chain);
    }
    EXPECT_EQ(hlcPKCS7ExtractCertChain(&p7, nullptr), HLC_STATUS_BAD_ARGUMENT);
    hlcX509CertChain_t chain;
    EXPECT_EQ(hlcPKCS7ExtractCertChain(nullptr, &chain), HLC_STATUS_BAD_ARGUMENT);
    hlcPKCS7Free(&p7);
}

// `openssl cms -sign` with a GOST 2012-256 key names the key algorithm with
// NULL parameters in the SignerInfo; with and without signed attributes.
TEST_F(Pkcs7, SignedDataWithASignerGivesItsCertificatesInOrder)
{
    X509FX_REQUIRE();
    const auto &f = files();
    for (const char *name : {"cms.der", "cms-noattr.der"}) {
        SCOPED_TRACE(name);
        const Bytes der = f.der(name);
        Extracted r = extract(der);
        ASSERT_EQ(r.parse, HLC_STATUS_OK);
        ASSERT_EQ(r.extract, HLC_STATUS_OK);
        std::vector<Bytes> inMessage;
        for (const Tlv &t : children(der, elementAt(der, kCertSet)))
            inMessage.push_back(slice(der, t));
        EXPECT_EQ(r.certs, inMessage);
        ASSERT_EQ(r.certs.size(), 2u);
        EXPECT_EQ(r.certs[0], f.der("leaf12a.der"));
        EXPECT_EQ(r.certs[1], f.der("ca.der"));

        // The signer info is decoded down to its signature value.
        hlcPKCS7_t p7;
        binstr_t b = bin(der);
        ASSERT_EQ(hlcPKCS7ParseBinary(&p7, &b), HLC_STATUS_OK);
        const Bytes signature = contentOf(der, children(der, elementAt(der, {1, 0, 4, 0})).back());
        int signers = 0;
        hlcpASNObjectIterator_t it;
        for (hlcpASNObjectIteratorInit(&it, &p7, nullptr); it.value; hlcpASNObjectIteratorNext(&it)) {
            if (it.value->type != &hlcASNTypePKCS7SignatureValue)
                continue;
            signers++;
            EXPECT_EQ(Bytes(it.value->content.data, it.value->content.data + it.value->content.len), signature);
        }
        EXPECT_EQ(signers, 1);
        hlcPKCS7Free(&p7);
    }
}

TEST_F(Pkcs7, BundlesWithoutCertificates)
{
    X509FX_REQUIRE();
    const Bytes p7 = files().der("p7.der");
    // An empty certificate set, and no set at all.
    for (const Bytes &der : {replaceAt(p7, kCertSet, vrt::test::fromHex("A000")), replaceAt(p7, kCertSet, {})}) {
        Extracted r = extract(der);
        ASSERT_EQ(r.parse, HLC_STATUS_OK);
        EXPECT_EQ(r.extract, HLC_STATUS_OK);
        EXPECT_TRUE(r.certs.empty());
    }
    // id-data: its content is not decoded.
    Extracted r = extract(vrt::test::fromHex("300F06092A864886F70D010701A0020400"));
    ASSERT_EQ(r.parse, HLC_STATUS_OK);
    EXPECT_EQ(r.extract, HLC_STATUS_OK);
    EXPECT_TRUE(r.certs.empty());
}

TEST_F(Pkcs7, DamagedCertificatesGiveAnErrorAndAnEmptyChain)
{
    X509FX_REQUIRE();
    const Bytes p7 = files().der("p7.der");
    auto inCert = [](size_t k, std::vector<size_t> rest) {
        std::vector<size_t> p = kCertSet;
        p.push_back(k);
        p.insert(p.end(), rest.begin(), rest.end());
        return p;
    };
    // The second certificate's version INTEGER is 3: it decodes, but does not parse.
    Extracted bad = extract(replaceAt(p7, inCert(1, {0, 0}), vrt::test::fromHex("A003020103")));
    ASSERT_EQ(bad.parse, HLC_STATUS_OK);
    EXPECT_EQ(bad.extract, HLC_STATUS_BAD_FORMAT);
    EXPECT_TRUE(bad.certs.empty());

    // The third certificate's extension list holds a NULL: the certificate
    // set does not decode, which must not pass for a bundle without one.
    Bytes ext = slice(p7, elementAt(p7, inCert(2, {0, 7, 0, 0})));
    Extracted broken = extract(replaceAt(p7, inCert(2, {0, 7, 0, 0}), concat({ext, vrt::test::fromHex("0500")})));
    EXPECT_EQ(broken.parse, HLC_STATUS_BAD_FORMAT);

    // Something in the set that is neither a certificate nor other [3].
    Extracted alien = extract(replaceAt(p7, inCert(0, {}), vrt::test::fromHex("0500")));
    EXPECT_NE(alien.parse, HLC_STATUS_OK);
}

} // namespace

} // namespace pkcs7_test
