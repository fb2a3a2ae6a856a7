// The ASN.1 engine against openssl: generic decoding gives the element
// layout asn1parse reports, re-encoded trees are the same DER, and the
// schemas decode what openssl makes.
#include <gtest/gtest.h>

#include <deque>
#include <regex>
#include <sstream>
#include <tuple>

#include "asn1_fixtures.h"
#include "hlcrypt/hlcrypt.h"

namespace asn1_openssl_test {

using vrt::test::Bytes;

namespace {

// Parent index of a top-level value, and also the encode iterator's index before anything has been
// added.
constexpr uint64_t kNone = HLC_ASN_NO_INDEX;

// Pairs hlcASNObjectInit with hlcASNObjectFree, so a test that leaves early through an ASSERT
// still frees its values. Hand it on by reference, as the helpers below do, because a copy would
// free the same pointers a second time.
struct Obj {
    hlcASNObject_t o{};
    Obj() { hlcASNObjectInit(&o); }
    ~Obj() { hlcASNObjectFree(&o); }
    // With a null type the input is decoded generically, by its tags alone; with a type it must
    // fit that schema. The cast is there because binstr_t has a non-const pointer. The object
    // works on its own copy of the input, so passing a temporary Bytes is fine.
    hlcStatus_t decode(const Bytes &in, const hlcASNType_t *t = nullptr)
    {
        binstr_t b{in.size(), const_cast<uint8_t *>(in.data())};
        return hlcASNObjectDecodeBinary(&o, t, &b);
    }
    uint64_t count() const { return o.values.count; }
    hlcASNValue_t *at(uint64_t i) const { return hlcpASNObjectValue(&o, i); }
    // Compares descriptor addresses and does not follow the base chain: a value typed by a
    // descriptor derived from t is not counted.
    uint64_t countOfType(const hlcASNType_t *t) const
    {
        uint64_t n = 0;
        for (uint64_t i = 0; i < count(); i++)
            n += at(i)->type == t;
        return n;
    }
};

// (offset, depth, header length, length) of every element.
using Layout = std::vector<std::tuple<uint64_t, uint64_t, uint64_t, uint64_t>>;

// Picks the numbers out of lines such as "    4:d=1  hl=4 l= 500 cons: SEQUENCE", which gives (4,
// 1, 4, 500). Lines of another shape are skipped, among them those with "l=inf" for an indefinite
// length, so the input has to be DER. The status check is an EXPECT because ASSERT cannot be used
// in a function that returns a value.
Layout asn1parseLayout(const std::string &file)
{
    auto r = vrt::test::runOpenssl({"asn1parse", "-inform", "DER", "-in", file});
    EXPECT_EQ(r.status, 0) << r.output;
    Layout out;
    std::regex line(R"(^\s*(\d+):d=\s*(\d+)\s+hl=\s*(\d+)\s+l=\s*(\d+))");
    std::istringstream in(r.output);
    std::string s;
    std::smatch m;
    while (std::getline(in, s))
        if (std::regex_search(s, m, line))
            out.emplace_back(std::stoull(m[1]), std::stoull(m[2]), std::stoull(m[3]), std::stoull(m[4]));
    return out;
}

// The content octets as they stand in the element: a universal BIT STRING's
// value keeps its unused-bits octet out of `content`.
binstr_t wholeContent(const hlcASNValue_t *v)
{
    binstr_t c = v->content;
    // Step back over the unused-bits octet, which lies just before content: for 03 02 07 80
    // content is 80 and the result is 07 80. An implicitly tagged BIT STRING has another tag
    // class, and generic decoding has not split its octet off, so it must not be moved.
    if (v->tag_class == 0 && !v->constructed && v->tag_number == 3) {
        c.data--;
        c.len++;
    }
    return c;
}

// Gives the decoded values in the same terms as asn1parseLayout. Offsets are taken from the
// object's own input buffer, where raw points. The header length is the distance from raw to the
// whole content; measured to the plain content, a short BIT STRING would show a header of 3
// instead of 2.
Layout ownLayout(const Obj &a)
{
    Layout out;
    for (uint64_t i = 0; i < a.count(); i++) {
        const hlcASNValue_t *v = a.at(i);
        binstr_t c = wholeContent(v);
        out.emplace_back(uint64_t(v->raw.data - a.o.input.data), hlcpASNObjectValueDepth(&a.o, v),
                         uint64_t(c.data - v->raw.data), c.len);
    }
    return out;
}

// Rebuilds a generically decoded tree through the encode iterator, with
// descriptors made for the tags met.
binstr_t reencode(const Obj &a, hlcStatus_t *status)
{
    // Deques, because push_back leaves the existing elements where they are. Each type points to
    // its tag and the values in out point to the types, so growing a vector here would leave those
    // pointers dangling before the encoder reads them.
    std::deque<hlcASNTag_t> tags;
    std::deque<hlcASNType_t> types;
    Obj out;
    hlcpASNObjectIterator_t it;
    hlcpASNEncodeIteratorInit(&it, &out.o, nullptr);
    for (uint64_t i = 0; i < a.count(); i++) {
        const hlcASNValue_t *v = a.at(i);
        // The iterator's index is the value that new ones go under. Values come parent first, so
        // the parent of v is either that value or one of its ancestors, and each call with a null
        // type and -1 climbs one level towards it. The root needs no climbing, as index and parent
        // are both kNone then.
        while (it.index != v->parent && it.index != kNone)
            hlcpASNEncodeIteratorAdd(&it, nullptr, nullptr, -1);
        tags.push_back({0, uint16_t(v->tag_class), uint16_t(v->tag_number)});
        // The tag comes from the input and the base decides only how the content is written:
        // SEQUENCE for children, OCTET STRING for plain bytes. A BIT STRING also goes through
        // OCTET STRING, because wholeContent already includes its unused-bits octet and the BIT
        // STRING base would add another.
        types.push_back({&tags.back(), v->constructed ? &hlcASNTypeSEQUENCE : &hlcASNTypeOCTET_STRING, nullptr,
                         "t", 0});
        if (v->constructed) {
            EXPECT_EQ(hlcpASNEncodeIteratorAdd(&it, &types.back(), nullptr, 1), HLC_STATUS_OK);
        } else {
            binstr_t c = wholeContent(v);
            EXPECT_EQ(hlcpASNEncodeIteratorAdd(&it, &types.back(), &c, 0), HLC_STATUS_OK);
        }
    }
    // The encoded bytes belong to the caller, who releases them with binstr_free; they stay valid
    // after out is destroyed on return. They are set only when *status is HLC_STATUS_OK.
    binstr_t der{};
    *status = hlcpASNObjectEncode(&out.o, &der);
    return der;
}

// These names must match the DER files that asn1fx::files() writes.
const char *const kFixtures[] = {"ca.der", "leaf.der", "req.der", "crl.der", "p7.der", "cms.der"};

TEST(Asn1Openssl, GenericLayoutMatchesAsn1parse)
{
    ASN1FX_REQUIRE();
    const auto &f = asn1fx::files();
    for (const char *name : kFixtures) {
        Obj a;
        ASSERT_EQ(a.decode(f.der(name)), HLC_STATUS_OK) << name;
        Layout ours = ownLayout(a), theirs = asn1parseLayout(f.path(name));
        // Guards against an empty comparison: if the pattern no longer matched openssl's output,
        // this fails with a clear cause.
        ASSERT_GT(theirs.size(), 10u) << name;
        EXPECT_EQ(ours, theirs) << name;
    }
}

// Decodes without a schema, rebuilds the tree and expects the input octet for octet. That works
// because DER allows one encoding per value, so any difference in a length form, a tag or the
// nesting shows up.
TEST(Asn1Openssl, ReencodedTreesAreTheSameDer)
{
    ASN1FX_REQUIRE();
    const auto &f = asn1fx::files();
    for (const char *name : kFixtures) {
        Bytes in = f.der(name);
        Obj a;
        ASSERT_EQ(a.decode(in), HLC_STATUS_OK) << name;
        hlcStatus_t st;
        binstr_t der = reencode(a, &st);
        ASSERT_EQ(st, HLC_STATUS_OK) << name;
        // Copied and released before the comparisons, so no later check can leave the buffer
        // unfreed.
        Bytes out(der.data, der.data + der.len);
        binstr_free(&der);
        EXPECT_EQ(out, in) << name;
        std::string file = f.path(std::string("re-") + name);
        vrt::test::writeFile(file, out);
        EXPECT_EQ(vrt::test::runOpenssl({"asn1parse", "-inform", "DER", "-in", file}).status, 0) << name;
    }
}

TEST(Asn1Openssl, CertificatesDecodeWithTheSchema)
{
    ASN1FX_REQUIRE();
    const auto &f = asn1fx::files();
    Obj ca;
    ASSERT_EQ(ca.decode(f.der("ca.der"), &hlcASNTypeX509Certificate), HLC_STATUS_OK);
    // Values are stored parent first, so the first indexes follow the certificate's beginning:
    // certificate, TBSCertificate, the [0] wrapper, the version inside it, then the serial number.
    EXPECT_EQ(ca.at(0)->type, &hlcASNTypeX509Certificate);
    EXPECT_EQ(ca.at(1)->type, &hlcASNTypeX509TBSCertificate);
    EXPECT_EQ(ca.at(2)->type, &hlcASNTypeEXPLICIT);
    EXPECT_EQ(ca.at(3)->type, &hlcASNTypeX509Version);
    EXPECT_EQ(ca.at(4)->type, &hlcASNTypeX509CertificateSerialNumber);
    EXPECT_EQ(ca.countOfType(&hlcASNTypeX509BasicConstraints), 1u);
    EXPECT_EQ(ca.countOfType(&hlcASNTypeX509KeyUsage), 1u);
    // Issuer and subject; the root has no directoryName elsewhere.
    EXPECT_EQ(ca.countOfType(&hlcASNTypeX509RDNSequence), 2u);
    // The key's parameters are typed by the algorithm OID.
    EXPECT_EQ(ca.countOfType(&hlcASNTypeX509GostR3410_2012_PublicKeyParameters), 1u);
    // notBefore and notAfter.
    EXPECT_EQ(ca.countOfType(&hlcASNTypeUTCTime), 2u);

    Obj leaf;
    ASSERT_EQ(leaf.decode(f.der("leaf.der"), &hlcASNTypeX509Certificate), HLC_STATUS_OK);
    // Each of these must occur at least once, whatever the number of elements in the extension.
    // They show that the octets inside an extension were decoded by its OID and did not stay an
    // opaque OCTET STRING.
    for (const hlcASNType_t *t :
         {&hlcASNTypeX509SubjectAltName, &hlcASNTypeX509AuthorityKeyIdentifier, &hlcASNTypeX509SubjectKeyIdentifier,
          &hlcASNTypeX509ExtKeyUsageSyntax, &hlcASNTypeX509CRLDistributionPoints,
          &hlcASNTypeX509AuthorityInfoAccessSyntax, &hlcASNTypeX509CertificatePolicies,
          &hlcASNTypeX509AnotherName, &hlcASNTypeX509DistributionPoint})
        EXPECT_GE(leaf.countOfType(t), 1u) << t->name;
    // Issuer, subject and the subjectAltName directoryName.
    EXPECT_EQ(leaf.countOfType(&hlcASNTypeX509RDNSequence), 3u);
    // Left undecoded: the two NULL signature parameters (their OID types
    // nothing), the otherName value (1.2.3.4 is unknown) and nameConstraints,
    // which is not in the table and does not fail the certificate.
    EXPECT_EQ(leaf.countOfType(&hlcASNTypeANY_DEFBY_OID), 4u);
    // One for each entry of leaf_ext in the fixture configuration, including nameConstraints,
    // whose body stays undecoded.
    EXPECT_EQ(leaf.countOfType(&hlcASNTypeX509Extension), 10u);
}

TEST(Asn1Openssl, CrlRequestAndPkcs7DecodeWithTheSchemas)
{
    ASN1FX_REQUIRE();
    const auto &f = asn1fx::files();
    Obj crl;
    ASSERT_EQ(crl.decode(f.der("crl.der"), &hlcASNTypeX509CertificateList), HLC_STATUS_OK);
    // The revoked leaf is the one entry, and its reason comes from -crl_reason in the fixture. The
    // CRL number is the one read from the crlnumber file.
    EXPECT_EQ(crl.countOfType(&hlcASNTypeX509CRLReason), 1u);
    EXPECT_EQ(crl.countOfType(&hlcASNTypeX509CRLNumber), 1u);
    EXPECT_EQ(crl.countOfType(&hlcASNTypeX509Version), 1u);

    Obj req;
    ASSERT_EQ(req.decode(f.der("req.der"), &hlcASNTypePKCS10CertificationRequest), HLC_STATUS_OK);
    // The request's single attribute carries the extensions that -addext asked for, here just the
    // subjectAltName. The INN comes from the subject name.
    EXPECT_EQ(req.countOfType(&hlcASNTypePKCS10Attribute), 1u);
    EXPECT_EQ(req.countOfType(&hlcASNTypeX509Extensions), 1u); // the extension request
    EXPECT_EQ(req.countOfType(&hlcASNTypeX509SubjectAltName), 1u);
    EXPECT_EQ(req.countOfType(&hlcASNTypeX509INN), 1u);

    Obj p7;
    ASSERT_EQ(p7.decode(f.der("p7.der"), &hlcASNTypePKCS7ContentInfo), HLC_STATUS_OK);
    EXPECT_EQ(p7.countOfType(&hlcASNTypePKCS7SignedData), 1u);
    EXPECT_EQ(p7.countOfType(&hlcASNTypeX509Certificate), 2u);
    EXPECT_EQ(p7.countOfType(&hlcASNTypeX509CertificateList), 1u);

    Obj cms;
    ASSERT_EQ(cms.decode(f.der("cms.der"), &hlcASNTypePKCS7ContentInfo), HLC_STATUS_OK);
    // The signer's certificate and the root added by -certfile.
    EXPECT_EQ(cms.countOfType(&hlcASNTypeX509Certificate), 2u);
    EXPECT_EQ(cms.countOfType(&hlcASNTypePKCS7SignerInfo), 1u);
    EXPECT_EQ(cms.countOfType(&hlcASNTypePKCS7IssuerAndSerialNumber), 1u);
    // openssl signs at least the content type, the signing time and the message digest as
    // attributes. The bound is a minimum because it may add others, such as the S/MIME
    // capabilities.
    EXPECT_GE(cms.countOfType(&hlcASNTypePKCS7Attribute), 3u);
}

// DER element of a tag around content.
Bytes tlv(uint8_t tag, const Bytes &content)
{
    // Uses the shortest length form: 5 octets give 05, 200 give 81 C8 and 300 give 82 01 2C. The
    // content must stay below 65536 octets, since two length octets are the most it writes, and
    // the tag must fit in one octet.
    Bytes out = {tag};
    size_t n = content.size();
    if (n < 0x80) {
        out.push_back(uint8_t(n));
    } else if (n < 0x100) {
        out.insert(out.end(), {0x81, uint8_t(n)});
    } else {
        out.insert(out.end(), {0x82, uint8_t(n >> 8), uint8_t(n)});
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Builds SignedData by hand to vary only its certificate set. An empty set and the [3] alternative
// decode, while an attribute certificate under [1] has no alternative in the schema and fails the
// whole message.
TEST(Asn1Schemas, CertificateSetHoldsOnlyCertificatesAndOther)
{
    // An OID's der holds the complete element with its 06 header, so it is joined in without
    // another tlv().
    auto der = [](const hlcASNOid_t &o) { return Bytes(o.der->data, o.der->data + o.der->len); };
    auto signedData = [&](const Bytes &certSet) {
        // In order: version 1, no digest algorithms, an id-data content type without content, the
        // certificate set under test, and no signer infos.
        Bytes sd = tlv(0x30, cat({{0x02, 0x01, 0x01}, tlv(0x31, {}), tlv(0x30, der(hlcASNOidid_data)), certSet,
                                  tlv(0x31, {})}));
        return tlv(0x30, cat({der(hlcASNOidid_signedData), tlv(0xA0, sd)}));
    };
    Obj empty;
    EXPECT_EQ(empty.decode(signedData(tlv(0xA0, {})), &hlcASNTypePKCS7ContentInfo), HLC_STATUS_OK);
    EXPECT_EQ(empty.countOfType(&hlcASNTypePKCS7SignedData), 1u);

    Obj attrCert;
    EXPECT_EQ(attrCert.decode(signedData(tlv(0xA0, tlv(0xA1, tlv(0x30, {})))), &hlcASNTypePKCS7ContentInfo),
              HLC_STATUS_FAIL);

    Obj other;
    Bytes otherCert = tlv(0xA3, cat({der(hlcASNOidid_data), {0x05, 0x00}}));
    EXPECT_EQ(other.decode(signedData(tlv(0xA0, otherCert)), &hlcASNTypePKCS7ContentInfo), HLC_STATUS_OK);
    EXPECT_EQ(other.countOfType(&hlcASNTypePKCS7OtherCertificateFormat), 1u);
}

TEST(Asn1Schemas, NameAttributesTypedByTheirOid)
{
    auto der = [](const hlcASNOid_t &o) { return Bytes(o.der->data, o.der->data + o.der->len); };
    // The nesting is RDNSequence, SET, SEQUENCE, then the OID and its value. Decoded values
    // therefore sit at indexes 0 to 4, with the attribute's value at 4.
    auto name = [&](const hlcASNOid_t &oid, uint8_t tag) {
        return tlv(0x30, tlv(0x31, tlv(0x30, cat({der(oid), tlv(tag, {'R', 'U'})}))));
    };
    // countryName is a PrintableString whatever tag the encoding carries.
    Obj c;
    ASSERT_EQ(c.decode(name(hlcASNOidid_at_countryName, 0x0C), &hlcASNTypeX509Name), HLC_STATUS_OK);
    EXPECT_EQ(c.at(0)->type, &hlcASNTypeX509RDNSequence);
    EXPECT_EQ(c.at(2)->type, &hlcASNTypeX509AttributeTypeAndValue);
    EXPECT_EQ(c.at(3)->type, &hlcASNTypeX509AttributeType);
    EXPECT_EQ(c.at(4)->type, &hlcASNTypeX509X520CountryName);
    // commonName picks the DirectoryString alternative by tag; IA5String has none.
    Obj cn;
    ASSERT_EQ(cn.decode(name(hlcASNOidid_at_commonName, 0x1E), &hlcASNTypeX509Name), HLC_STATUS_OK);
    EXPECT_EQ(cn.at(4)->type, &hlcASNTypeBMPString);
    Obj ia5;
    EXPECT_EQ(ia5.decode(name(hlcASNOidid_at_commonName, 0x16), &hlcASNTypeX509Name), HLC_STATUS_FAIL);
    // An OID the table lacks leaves the value as it is.
    Bytes unknown = tlv(0x30, tlv(0x31, tlv(0x30, cat({{0x06, 0x02, 0x2A, 0x03}, tlv(0x16, {'x'})}))));
    Obj u;
    ASSERT_EQ(u.decode(unknown, &hlcASNTypeX509Name), HLC_STATUS_OK);
    EXPECT_EQ(u.at(4)->type, &hlcASNTypeX509AttributeValue);
    // The value keeps the schema's own descriptor, whose base chain ends in ANY_DEFBY_OID. The
    // 0x16 tag that failed under commonName is accepted here, because no type was chosen to check
    // it against.
    EXPECT_EQ(hlcpASNTypeBase(u.at(4)->type), &hlcASNTypeANY_DEFBY_OID);
}

} // namespace

} // namespace asn1_openssl_test
