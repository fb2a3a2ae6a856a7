// The interface's records: certificate properties checked against the
// openssl command on the fixture certificates, and the container-information
// block built and read back.
#include "Container.h"
#include "container_fixtures.h"
#include "storage/edo.h"
#include "StorageErrors.h"
#include "Tlv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>

namespace records_test {

namespace {

using storage_test::certificate;
using storage_test::certificateDir;
using storage_test::concat;
using storage_test::element;
using storage_test::kCertificateCases;
using vrt::test::Bytes;
using vrt::test::runOpenssl;
using vrt::test::TempDir;

// The edo_ calls hand over ownership of their result, which goes back through edo_Free. It takes
// an untyped pointer, so one deleter serves the records and the raw byte blocks alike.
struct RecordDeleter {
    void operator()(void *p) const { edo_Free(p); }
};
template <typename T> using Record = std::unique_ptr<T, RecordDeleter>;

// Returns the whole element, tag and length included; a caller that wants only the contents skips
// the first two bytes. MakeBuffer runs twice: with a null pointer it only reports the size, then
// it writes.
Bytes oid(const char *dotted)
{
    std::unique_ptr<CTlv> tlv(CTlv::asn1NewFieldOID(dotted, 0xFFFFFFFFu));
    Bytes out(tlv->MakeBuffer(static_cast<unsigned char *>(nullptr)));
    tlv->MakeBuffer(out.data());
    return out;
}

// A field of `openssl x509 -noout -<field>`: the text after '='.
std::string x509Field(const std::string &der, const std::string &field)
{
    auto r = runOpenssl({"x509", "-inform", "DER", "-in", der, "-noout", "-" + field});
    std::string out = r.output;
    // Cuts at the first '=' only, so a value that contains another one stays whole. Output without
    // any '=' gives an empty string.
    size_t eq = out.find('=');
    out = eq == std::string::npos ? "" : out.substr(eq + 1);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// Returns -1 when the text does not parse, for example because openssl failed and the field is
// empty.
long long x509Time(const std::string &der, const std::string &field)
{
    struct tm t = {};
    std::string text = x509Field(der, field);
    if (!strptime(text.c_str(), "%b %d %H:%M:%S %Y GMT", &t))
        return -1;
    // The text is in GMT, so timegm is used; mktime would shift the result by the local time zone.
    return static_cast<long long>(timegm(&t));
}

// The public key as openssl sees it: the contents of the key info's BIT
// STRING parsed again (-strparse): an OCTET STRING's contents for GOST, the
// whole RSA key structure for RSA.
Bytes opensslPublicKey(const TempDir &dir, const std::string &der)
{
    // Works in three steps through files in dir: extract the key info as PEM, find the BIT STRING
    // in its listing, then parse its contents again into key. A failed step gives an empty result,
    // which the caller asserts against.
    std::string pub = dir.file("pub.pem"), key = dir.file("key.der");
    if (runOpenssl({"x509", "-inform", "DER", "-in", der, "-noout", "-pubkey", "-out", pub}).status != 0)
        return {};
    auto parsed = runOpenssl({"asn1parse", "-in", pub});
    std::istringstream lines(parsed.output);
    std::string line, offset;
    while (std::getline(lines, line))
        if (line.find("BIT STRING") != std::string::npos)
            offset = line.substr(0, line.find(':'));
    if (offset.empty() || runOpenssl({"asn1parse", "-in", pub, "-strparse", offset, "-noout", "-out", key}).status != 0)
        return {};
    Bytes inner = vrt::test::readFile(key);
    // Tag 0x04 is the OCTET STRING around a GOST key. Initialize gives the offset and length of
    // its contents, and only those are returned. An RSA key begins with a SEQUENCE and skips this
    // branch.
    if (!inner.empty() && inner[0] == 0x04) {
        unsigned long vo, vl;
        if (CTlv::Initialize(inner.data(), 0, inner.size(), vo, vl) <= 0)
            return {};
        return Bytes(inner.begin() + static_cast<long>(vo), inner.begin() + static_cast<long>(vo + vl));
    }
    return inner;
}

// Drops whole zero bytes, so "0080" becomes "80", but keeps the last two digits, so a serial of
// zero stays "00". Both sides go through it because the record keeps the leading zero byte of the
// DER integer.
std::string stripLeadingZeros(std::string hex)
{
    while (hex.size() > 2 && hex.compare(0, 2, "00") == 0)
        hex.erase(0, 2);
    return hex;
}

TEST(CertificateRecord, AgreesWithOpensslOnEveryFixture)
{
    if (certificateDir().empty())
        GTEST_SKIP() << "openssl cannot make GOST certificates here";
    TempDir dir;
    for (const auto &c : kCertificateCases) {
        SCOPED_TRACE(c.file);
        const std::string file = certificateDir() + "/" + c.file + ".der";
        Bytes der = certificate(c.file);
        // A stale error code is planted first, so the 0 expected below shows that success clears
        // it.
        edo_SetLastError(5);
        Record<edo_Certificate_S> r(edo_GetCertificateProperties(der.data(), static_cast<unsigned int>(der.size()), 0x30));
        ASSERT_TRUE(r);
        EXPECT_EQ(0u, edo_GetLastError());
        EXPECT_EQ(88u, r->nSize);
        // With format 0x30 the issuer keeps its "CN=" label while the subject is reduced to the
        // bare name.
        EXPECT_STREQ((std::string("CN=") + c.file).c_str(), r->pszIssuer);
        EXPECT_STREQ(c.file, r->pszSubject);
        EXPECT_EQ(stripLeadingZeros(x509Field(file, "serial")), stripLeadingZeros(r->pszSerialNumber));
        EXPECT_STREQ(CContainer::GetAlgorithmOID(c.code), r->pszKeyAlgorithm);
        // RSA names no parameter sets: the search stays inside the key info.
        EXPECT_EQ(c.parameters, CContainer::GetParameterBit(r->pszKeyParamSet) | CContainer::GetParameterBit(r->pszDigestParamSet));
        if (c.code == 1) {
            EXPECT_STREQ("", r->pszKeyParamSet);
        }
        Bytes key = opensslPublicKey(dir, file);
        ASSERT_FALSE(key.empty());
        ASSERT_EQ(key.size(), r->nPublicKeyLength);
        EXPECT_EQ(0, memcmp(key.data(), r->pbtPublicKey, key.size()));
        EXPECT_EQ(x509Time(file, "startdate"), r->tNotBefore);
        EXPECT_EQ(x509Time(file, "enddate"), r->tNotAfter);
        // One block: the texts and the key lie behind the header.
        const char *base = reinterpret_cast<const char *>(r.get());
        EXPECT_EQ(base + 88, r->pszIssuer);
        // The digest set is the last text, and the key starts right after its closing zero. A
        // change in the order of the block's parts breaks this check.
        EXPECT_EQ(reinterpret_cast<const unsigned char *>(r->pszDigestParamSet + strlen(r->pszDigestParamSet) + 1), r->pbtPublicKey);
    }
}

TEST(CertificateRecord, SerialWithLeadingZeroAndNameFormats)
{
    if (!vrt::test::opensslHasGost())
        GTEST_SKIP() << "openssl has no GOST here";
    TempDir dir;
    // The certificate is self-signed, so issuer and subject hold the same name and any difference
    // between the two texts comes from the format alone.
    ASSERT_EQ(0, runOpenssl({"genpkey", "-algorithm", "gost2012_256", "-pkeyopt", "paramset:A", "-out", dir.file("k.pem")}).status);
    ASSERT_EQ(0, runOpenssl({"req", "-new", "-x509", "-key", dir.file("k.pem"), "-subj", "/C=RU/O=Halderin/CN=Holder", "-set_serial",
                             "128", "-days", "2", "-outform", "DER", "-out", dir.file("c.der")})
                     .status);
    Bytes der = vrt::test::readFile(dir.file("c.der"));
    // In these cases the low hex digit shapes the issuer and the high one the subject. Digit 0
    // gives the full name, 1 only the CN, 2 drops the labels and 4 writes them as dotted OIDs. The
    // 3 in 0x30 joins 1 and 2, leaving "Holder".
    struct Case {
        unsigned int format;
        const char *issuer;
        const char *subject;
    } cases[] = {
        {0x30, "C=RU, O=Halderin, CN=Holder", "Holder"},
        {0x01, "CN=Holder", "C=RU, O=Halderin, CN=Holder"},
        {0x02, "RU, Halderin, Holder", "C=RU, O=Halderin, CN=Holder"},
        {0x04, "2.5.4.6=RU, 2.5.4.10=Halderin, 2.5.4.3=Holder", "C=RU, O=Halderin, CN=Holder"},
    };
    for (const Case &c : cases) {
        Record<edo_Certificate_S> r(edo_GetCertificateProperties(der.data(), static_cast<unsigned int>(der.size()), c.format));
        ASSERT_TRUE(r);
        // Serial 128 is 0x80. Its top bit is set, so DER puts a zero byte in front to keep the
        // integer positive, and the record shows that byte.
        EXPECT_STREQ("0080", r->pszSerialNumber);
        EXPECT_STREQ(c.issuer, r->pszIssuer) << c.format;
        EXPECT_STREQ(c.subject, r->pszSubject) << c.format;
        EXPECT_EQ(64u, r->nPublicKeyLength);
        EXPECT_STREQ("1.2.643.7.1.1.1.1", r->pszKeyAlgorithm);
    }
}

TEST(CertificateRecord, BadInput)
{
    // The length field 82 01 00 announces 256 bytes of contents, but only three follow.
    const unsigned char tooLong[] = {0x30, 0x82, 0x01, 0x00, 0x02, 0x01, 0x01};
    // A lone tag with no length byte.
    const unsigned char notAnElement[] = {0x30};
    edo_SetLastError(0);
    EXPECT_EQ(nullptr, edo_GetCertificateProperties(nullptr, 10, 0));
    EXPECT_EQ(87u, edo_GetLastError());
    // Reset before the second call; otherwise the 87 left by the first would satisfy the check.
    edo_SetLastError(0);
    EXPECT_EQ(nullptr, edo_GetCertificateProperties(tooLong, sizeof tooLong, 0));
    EXPECT_EQ(87u, edo_GetLastError());
    // Bytes that form no element still give a record, with nothing in it.
    Record<edo_Certificate_S> r(edo_GetCertificateProperties(notAnElement, sizeof notAnElement, 0));
    ASSERT_TRUE(r);
    EXPECT_EQ(0u, edo_GetLastError());
    // Absent texts are empty strings, not null pointers, while an absent key is a null pointer.
    for (const char *text : {r->pszIssuer, r->pszSerialNumber, r->pszSubject, r->pszKeyAlgorithm, r->pszKeyParamSet, r->pszDigestParamSet})
        EXPECT_STREQ("", text);
    EXPECT_EQ(nullptr, r->pbtPublicKey);
    EXPECT_EQ(0, r->tNotBefore);
    EXPECT_EQ(0, r->tNotAfter);
}

TEST(ContainerInfoRecord, K1BlockIsExactAndReadsBack)
{
    Bytes key = vrt::test::randomBytes(64, 7);
    unsigned int n = 0;
    Record<unsigned char> block(edo_MakeContainerInfo("k1", 2, 0x20002, key.data(), 64, 15, &n));
    ASSERT_TRUE(block);
    // The low half of 0x20002 selects the key set 35.1 and the high half the digest set 30.1. The
    // key sits in an OCTET STRING inside a BIT STRING whose leading 0x00 means no unused bits. In
    // the last element usage 15 fills the top four bits of 0xF0, and 0x04 counts the four unused
    // ones.
    Bytes expected = element(
        0x30, concat({element(0x0C, {'k', '1'}),
                      element(0x30, concat({element(0x30, concat({oid("1.2.643.2.2.19"),
                                                                  element(0x30, concat({oid("1.2.643.2.2.35.1"), oid("1.2.643.2.2.30.1")}))})),
                                            element(0x03, concat({{0x00}, element(0x04, key)}))})),
                      element(0x03, {0x04, 0xF0})}));
    ASSERT_EQ(expected, Bytes(block.get(), block.get() + n));

    edo_SetLastError(5);
    Record<edo_ContainerInfo_S> info(edo_GetContainerInfoProperties(block.get(), n));
    ASSERT_TRUE(info);
    EXPECT_EQ(0u, edo_GetLastError());
    EXPECT_EQ(40u, info->nSize);
    EXPECT_STREQ("k1", info->pszName);
    EXPECT_EQ(2u, info->nAlgorithm);
    EXPECT_EQ(0x20002u, info->nParameters);
    ASSERT_EQ(64u, info->nPublicKeyLength);
    EXPECT_EQ(key, Bytes(info->pbtPublicKey, info->pbtPublicKey + 64));
    EXPECT_EQ(15u, info->nKeyUsage);
    // The name lies directly behind the 40-byte header in the same block, so it lives only as long
    // as info does.
    EXPECT_EQ(reinterpret_cast<const char *>(info.get()) + 40, info->pszName);
}

TEST(ContainerInfoRecord, CodesAndParameterBits)
{
    Bytes key = vrt::test::randomBytes(64, 9);
    // Parameter sets are written only if the mask has one key bit in its low half and one digest
    // bit in its high half. Otherwise the block carries a NULL element and the mask reads back as
    // 0. For example, 0x30002 has the digest bits 0x10000 and 0x20000 and so names no single set.
    struct Case {
        unsigned int algorithm;
        unsigned int parameters;
        bool nullParameters;
        unsigned int readAlgorithm;
        unsigned int readParameters;
    } cases[] = {
        {2, 0x20002, false, 2, 0x20002},
        {3, 0x200002, false, 3, 0x200002},
        {4, 0x402000, false, 4, 0x402000},
        {3, 0x3, true, 3, 0},             // two key bits name no set
        {3, 0x0, true, 3, 0},
        {3, 0x100, true, 3, 0},           // no digest set
        {2, 0x100001, false, 2, 0x10001}, // 30.4 is written as 30.0
        {2, 0x30002, true, 2, 0},         // two digest bits
        {7, 0x20002, false, 1, 0x20002},  // an unknown code takes the RSA OID
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.algorithm << "/" << std::hex << c.parameters);
        unsigned int n = 0;
        Record<unsigned char> block(edo_MakeContainerInfo("x", c.algorithm, c.parameters, key.data(), 64, 0, &n));
        ASSERT_TRUE(block);
        Record<edo_ContainerInfo_S> info(edo_GetContainerInfoProperties(block.get(), n));
        ASSERT_TRUE(info);
        EXPECT_EQ(c.readAlgorithm, info->nAlgorithm);
        EXPECT_EQ(c.readParameters, info->nParameters);
        const Bytes nullElement{0x05, 0x00};
        // The search runs over the whole block, key bytes included, so a key that happened to
        // contain 05 00 would count as a match too.
        bool hasNull = std::search(block.get(), block.get() + n, nullElement.begin(), nullElement.end()) != block.get() + n;
        EXPECT_EQ(c.nullParameters, hasNull);
        if (c.parameters == 0x100001) {
            // Looks for the complete encoded OID, to show that 30.0 is really in the block and not
            // just reported by the reader.
            Bytes first = oid("1.2.643.2.2.30.0");
            EXPECT_NE(block.get() + n, std::search(block.get(), block.get() + n, first.begin(), first.end()));
        }
    }
    // The + 2 skips tag and length, leaving seven content bytes. The reader gives 30.4 and 30.0
    // separate bits, so they merge only in writing. The last OID names an algorithm, not a
    // parameter set, and yields 0.
    EXPECT_EQ(0x100000u, pkcs8GetAlgParameters(oid("1.2.643.2.2.30.4").data() + 2, 7));
    EXPECT_EQ(0x10000u, pkcs8GetAlgParameters(oid("1.2.643.2.2.30.0").data() + 2, 7));
    EXPECT_EQ(0u, pkcs8GetAlgParameters(oid("1.2.643.2.2.19").data() + 2, 6));
}

TEST(ContainerInfoRecord, RsaKeyAndMissingParts)
{
    if (certificateDir().empty())
        GTEST_SKIP() << "openssl cannot make certificates here";
    Bytes der = certificate("rsa");
    // The key pointer used below points into this record, so cert must stay alive until the last
    // comparison with it.
    Record<edo_Certificate_S> cert(edo_GetCertificateProperties(der.data(), static_cast<unsigned int>(der.size()), 0));
    ASSERT_TRUE(cert && cert->pbtPublicKey);
    unsigned int n = 0;
    Record<unsigned char> block(edo_MakeContainerInfo("r", 1, 0, cert->pbtPublicKey, cert->nPublicKeyLength, 0xA0, &n));
    Record<edo_ContainerInfo_S> info(edo_GetContainerInfoProperties(block.get(), n));
    ASSERT_TRUE(info);
    EXPECT_EQ(1u, info->nAlgorithm);
    EXPECT_EQ(0u, info->nParameters);
    EXPECT_EQ(Bytes(cert->pbtPublicKey, cert->pbtPublicKey + cert->nPublicKeyLength),
              Bytes(info->pbtPublicKey, info->pbtPublicKey + info->nPublicKeyLength));
    // 0xA0 has a gap between its two set bits and empty low bits, so it checks more of the bit
    // order than the solid run of 15 above.
    EXPECT_EQ(0xA0u, info->nKeyUsage);

    // No key-usage BIT STRING: 0.
    Bytes noUsage = element(0x30, element(0x0C, {'n'}));
    Record<edo_ContainerInfo_S> bare(edo_GetContainerInfoProperties(noUsage.data(), static_cast<unsigned int>(noUsage.size())));
    ASSERT_TRUE(bare);
    EXPECT_STREQ("n", bare->pszName);
    EXPECT_EQ(0u, bare->nKeyUsage);
    EXPECT_EQ(nullptr, bare->pbtPublicKey);

    edo_SetLastError(0);
    // One byte short: the outer length still says 3 but only two bytes follow, so the block is
    // refused.
    EXPECT_EQ(nullptr, edo_GetContainerInfoProperties(noUsage.data(), static_cast<unsigned int>(noUsage.size()) - 1));
    EXPECT_EQ(87u, edo_GetLastError());
    EXPECT_EQ(nullptr, edo_GetContainerInfoProperties(nullptr, 4));
}

} // namespace

} // namespace records_test
