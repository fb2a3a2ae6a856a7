// The ASN.1 engine: descriptors, decoding rules, the value tree, iterators,
// the encoder and time conversion.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "hlcrypt/hlcrypt.h"
#include "test_util.h"

namespace asn1_test {

using vrt::test::Bytes;
using vrt::test::fromHex;

namespace {

// Parent of a top-level value, and the encode iterator's index before the first add.
constexpr uint64_t kNone = HLC_ASN_NO_INDEX;

// An object that frees itself.
struct Obj {
    hlcASNObject_t o{};
    Obj() { hlcASNObjectInit(&o); }
    ~Obj() { hlcASNObjectFree(&o); }
    // A null type decodes by tags alone. The input is only borrowed for the call, because the
    // object keeps a copy, so the temporaries that fromHex returns can be passed straight in.
    hlcStatus_t decode(const Bytes &in, const hlcASNType_t *t = nullptr)
    {
        binstr_t b{in.size(), const_cast<uint8_t *>(in.data())};
        return hlcASNObjectDecodeBinary(&o, t, &b);
    }
    uint64_t count() const { return o.values.count; }
    // Gives null for an index past the last value.
    hlcASNValue_t *at(uint64_t i) const { return hlcpASNObjectValue(&o, i); }
};

// Upper case, so that results compare equal to the hex strings written in the tests.
std::string toHex(const uint8_t *p, size_t n)
{
    std::string h = vrt::test::toHex(p, n);
    for (auto &c : h)
        c = char(toupper(c));
    return h;
}
std::string hexOf(const binstr_t &b) { return toHex(b.data, b.len); }

// Small schemas of the cases below.
const hlcASNType_t kSeqIntItems[] = {{nullptr, &hlcASNTypeINTEGER, nullptr, "i", 0}, {}};
// A descriptor lists its tag, base, data, name and flags. A null tag means the tag comes from the
// base, and data points to the members, which end with an empty descriptor.
const hlcASNType_t kSeqInt = {nullptr, &hlcASNTypeSEQUENCE, kSeqIntItems, "SeqInt", 0};

const hlcASNType_t kSeqIntIntItems[] = {{nullptr, &hlcASNTypeINTEGER, nullptr, "a", 0},
                                        {nullptr, &hlcASNTypeINTEGER, nullptr, "b", 0},
                                        {}};
const hlcASNType_t kSeqIntInt = {nullptr, &hlcASNTypeSEQUENCE, kSeqIntIntItems, "SeqIntInt", 0};
const hlcASNType_t kListItems[] = {{nullptr, &kSeqIntInt, nullptr, "e", 0}, {}};
// For a SEQUENCE OF the data holds a single descriptor, the type of each element. Elements need
// both integers, which lets the tests below cut one short.
const hlcASNType_t kList = {nullptr, &hlcASNTypeSEQUENCE_OF, kListItems, "List", 0};

const hlcASNType_t kOptItems[] = {{&hlcASNTagexplicit0, &kSeqInt, nullptr, "a", HLC_ASN_OPTIONAL},
                                  {nullptr, &hlcASNTypeBOOLEAN, nullptr, "b", 0},
                                  {}};
// An optional [0] EXPLICIT member before a mandatory BOOLEAN. What the decoder does with a missing
// or malformed first member shows in how the second one is matched.
const hlcASNType_t kOpt = {nullptr, &hlcASNTypeSEQUENCE, kOptItems, "Opt", 0};

// A descriptor refers to its base, which may have a base of its own. The queries walk that chain:
// the base query goes to its end, while the tag query stops at the first descriptor that has a
// tag. The serial number has none itself and so ends up with INTEGER's universal tag 2.
TEST(Asn1Types, ChainQueries)
{
    const hlcASNType_t *serial = &hlcASNTypeX509TBSCertificateITEMS[1];
    ASSERT_STREQ(serial->name, "serialNumber");
    EXPECT_EQ(serial->base, &hlcASNTypeX509CertificateSerialNumber);
    EXPECT_EQ(hlcpASNTypeBase(serial), &hlcASNTypeINTEGER);
    const hlcASNTag_t *tag = hlcpASNTypeTag(serial);
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->tag_class, 0);
    EXPECT_EQ(tag->tag_number, 2);
    EXPECT_EQ(hlcpASNTypeData(serial), nullptr);

    // The outer tag wins over the INTEGER tag further down the chain; class 2 is context-specific.
    const hlcASNType_t tagged = {&hlcASNTagimplicit2, &hlcASNTypeX509CertificateSerialNumber, nullptr, "s", 0};
    EXPECT_EQ(hlcpASNTypeTag(&tagged)->tag_class, 2);
    EXPECT_EQ(hlcpASNTypeTag(&tagged)->tag_number, 2);

    EXPECT_EQ(hlcpASNTypeOk(serial), 1);
    EXPECT_EQ(hlcpASNTypeOk(&hlcASNTypeX509TBSCertificateITEMS[10]), 0); // terminator
    EXPECT_EQ(hlcpASNTypeData(&hlcASNTypeX509Certificate), hlcASNTypeX509CertificateITEMS);

    hlcASNValue_t v{};
    v.tag_class = 0;
    v.tag_number = 16;
    v.constructed = 1;
    // ANY and CHOICE accept whatever tag the value has, while INTEGER compares it.
    EXPECT_EQ(hlcpASNValueMatchTag(&v, hlcpASNTypeTag(&hlcASNTypeANY)), 1);
    EXPECT_EQ(hlcpASNValueMatchTag(&v, hlcpASNTypeTag(&hlcASNTypeCHOICE)), 1);
    EXPECT_EQ(hlcpASNValueMatchTag(&v, hlcpASNTypeTag(&hlcASNTypeINTEGER)), 0);
    v.tag_number = 2; // a constructed element still matches a primitive type's tag
    EXPECT_EQ(hlcpASNValueMatchTag(&v, hlcpASNTypeTag(&hlcASNTypeINTEGER)), 1);

    // Setting a type also overwrites the value's tag and constructed flag from the descriptor. The
    // tag 2 set above becomes 16 for a SEQUENCE OF, then 4 and primitive for OCTET STRING.
    hlcpASNValueSetType(&v, &hlcASNTypeX509Extensions);
    EXPECT_EQ(v.constructed, 1u);
    EXPECT_EQ(v.tag_number, 16u);
    hlcpASNValueSetType(&v, &hlcASNTypeOCTET_STRING);
    EXPECT_EQ(v.constructed, 0u);
    EXPECT_EQ(v.tag_number, 4u);
}

// Programs built against the headers read these records by offset, so a moved or resized field
// would break them without any compile error. The numbers hold for 64-bit pointers.
TEST(Asn1Types, RecordLayoutsAreInterface)
{
    EXPECT_EQ(sizeof(hlcASNTag_t), 6u);
    EXPECT_EQ(sizeof(hlcASNValue_t), 64u);
    EXPECT_EQ(offsetof(hlcASNValue_t, type), 32u);
    EXPECT_EQ(offsetof(hlcASNValue_t, parent), 40u);
    EXPECT_EQ(offsetof(hlcASNValue_t, tag_number), 56u);
    EXPECT_EQ(sizeof(hlcX509NameValue_t), 40u);
    EXPECT_EQ(offsetof(hlcASNObject_t, ctx), 64u);
}

// Extra octets are tolerated in two places: after the outer element (FFFF in the second input) and
// inside the SEQUENCE after its last member (AABB in the third). The decoded values are the same
// each time.
TEST(Asn1Decode, SequenceOfOneInteger)
{
    for (const char *hex : {"3003020105", "3003020105FFFF", "3005020105AABB"}) {
        Obj a;
        ASSERT_EQ(a.decode(fromHex(hex), &kSeqInt), HLC_STATUS_OK) << hex;
        ASSERT_EQ(a.count(), 2u);
        EXPECT_EQ(a.at(0)->type, &kSeqInt);
        EXPECT_EQ(a.at(0)->parent, kNone);
        // The header is one tag octet and one length octet.
        EXPECT_EQ(a.at(0)->raw.len, a.at(0)->content.len + 2);
        EXPECT_EQ(a.at(1)->type, &hlcASNTypeINTEGER);
        EXPECT_EQ(hexOf(a.at(1)->content), "05");
        EXPECT_EQ(a.at(1)->parent, 0u);
        // The object owns a copy of the input.
        EXPECT_EQ(a.at(0)->raw.data, a.o.input.data);
    }
}

struct HeaderCase {
    const char *der;
    hlcStatus_t status;
    uint32_t tag_class, tag_number;
    const char *content; // content of the first value when decoded
};

// Decodes each input without a schema and checks the first value's tag and content, or the exact
// error status. The status tells cases apart: BAD_LENGTH for content that runs past the input,
// BAD_FORMAT for a malformed header, FAIL for an indefinite length that is never closed.
TEST(Asn1Decode, HeadersAndLengths)
{
    // High tag numbers are read seven bits per octet: 81 48 gives 1 * 128 + 72 = 200, and 8F FF FF
    // FF 7F gives 4 + 4 * 7 = 32 one bits, the largest number accepted. In the nested indefinite
    // case the inner 00 00 closes only the inner element, so it is part of the outer content,
    // while the outer 00 00 is not.
    const HeaderCase cases[] = {
        {"048400000003AABBCC", 0, 0, 4, "AABBCC"}, // long form of a short length
        {"0481020102", 0, 0, 4, "0102"},
        {"04890000000000000000030102", HLC_STATUS_BAD_FORMAT, 0, 0, nullptr},
        {"04FF", HLC_STATUS_BAD_FORMAT, 0, 0, nullptr},
        {"0404AABBCC", HLC_STATUS_BAD_LENGTH, 0, 0, nullptr},
        {"048800000000FFFFFFFF00", HLC_STATUS_BAD_LENGTH, 0, 0, nullptr},
        {"1F1F00", 0, 0, 31, ""},
        {"1F814800", 0, 0, 200, ""},
        {"5F814800", 0, 1, 200, ""},
        {"9F8FFFFFFF7F00", 0, 2, 0xFFFFFFFFu, ""},
        {"9F908080808000", HLC_STATUS_BAD_FORMAT, 0, 0, nullptr}, // tag number beyond 32 bits
        // The high-tag-number form only for numbers from 31 on, without a leading 80.
        {"1F0400", HLC_STATUS_BAD_FORMAT, 0, 0, nullptr},
        {"1F1E00", HLC_STATUS_BAD_FORMAT, 0, 0, nullptr},
        {"3F1000", HLC_STATUS_BAD_FORMAT, 0, 0, nullptr},
        {"1F801F00", HLC_STATUS_BAD_FORMAT, 0, 0, nullptr},
        {"1F808148", HLC_STATUS_BAD_FORMAT, 0, 0, nullptr},
        {"30801F0401AA0000", HLC_STATUS_BAD_FORMAT, 0, 0, nullptr}, // inside an indefinite length
        {"30803F1F8000000000", 0, 0, 16, "3F1F800000"},
        {"1F", HLC_STATUS_BAD_FORMAT, 0, 0, nullptr},
        {"1F81", HLC_STATUS_BAD_FORMAT, 0, 0, nullptr},
        {"04", HLC_STATUS_BAD_FORMAT, 0, 0, nullptr},
        {"048201", HLC_STATUS_BAD_FORMAT, 0, 0, nullptr},
        {"2303000102", HLC_STATUS_UNSUPPORTED, 0, 0, nullptr}, // constructed BIT STRING
        {"03020780", 0, 0, 3, "80"},
        {"0300", HLC_STATUS_BAD_FORMAT, 0, 0, nullptr},
        {"", HLC_STATUS_END_OF_DATA, 0, 0, nullptr},
        {"0480AABB0000", HLC_STATUS_BAD_FORMAT, 0, 0, nullptr}, // indefinite primitive
        {"30800401AA", HLC_STATUS_FAIL, 0, 0, nullptr},          // no end-of-contents
        {"30800001", HLC_STATUS_BAD_FORMAT, 0, 0, nullptr},
        {"308030800000", HLC_STATUS_FAIL, 0, 0, nullptr},
        {"3080308004000000000000", 0, 0, 16, "308004000000"},
        {"24800401AA0000", 0, 0, 4, "0401AA"}, // constructed OCTET STRING passes
    };
    for (const auto &c : cases) {
        Obj a;
        hlcStatus_t st = a.decode(fromHex(c.der));
        EXPECT_EQ(st, c.status) << c.der;
        if (st != HLC_STATUS_OK) {
            // Both pointers must be null, so a caller can free or reuse the object after an error
            // without finding half a tree in it.
            EXPECT_EQ(a.o.values.data, nullptr) << "a failed decode leaves no object: " << c.der;
            EXPECT_EQ(a.o.input.data, nullptr);
            continue;
        }
        if (!c.content)
            continue;
        EXPECT_EQ(a.at(0)->tag_class, c.tag_class) << c.der;
        EXPECT_EQ(a.at(0)->tag_number, c.tag_number) << c.der;
        EXPECT_EQ(hexOf(a.at(0)->content), c.content) << c.der;
    }
}

TEST(Asn1Decode, BitStringUnusedBits)
{
    Obj a;
    ASSERT_EQ(a.decode(fromHex("03020780")), HLC_STATUS_OK);
    // The first content octet, 07, is moved to unused_bits and content keeps only 80, while raw
    // still covers all four octets.
    EXPECT_EQ(a.at(0)->unused_bits, 7u);
    EXPECT_EQ(a.at(0)->raw.len, 4u);

    // Typed as BIT STRING with no unused bits, a DER element inside becomes a
    // child value; generic (ANY) decoding leaves primitives alone.
    Obj b;
    // The content after the unused-bits octet 00 is 04 01 AA, which is a complete OCTET STRING, so
    // it becomes value 1 under the BIT STRING. This is the shape in which certificates carry an
    // encoded public key.
    ASSERT_EQ(b.decode(fromHex("0304000401AA"), &hlcASNTypeBIT_STRING), HLC_STATUS_OK);
    ASSERT_EQ(b.count(), 2u);
    EXPECT_EQ(hexOf(b.at(1)->content), "AA");
    EXPECT_EQ(b.at(1)->parent, 0u);

    // Content that is no element leaves the BIT STRING alone.
    Obj c;
    ASSERT_EQ(c.decode(fromHex("030400FFFFFF"), &hlcASNTypeBIT_STRING), HLC_STATUS_OK);
    EXPECT_EQ(c.count(), 1u);
    // The same octets as in b, but without a type the nested element is not looked for.
    Obj d;
    ASSERT_EQ(d.decode(fromHex("0304000401AA")), HLC_STATUS_OK);
    EXPECT_EQ(d.count(), 1u);
}

// The outer SEQUENCE holds 9 octets: 30 80, 04 01 AA, 00 00 and 05 00. The decoder has to step
// over the end-of-contents octets before it goes on, or it would not find the NULL as the next
// child of the outer SEQUENCE.
TEST(Asn1Decode, IndefiniteLengthFollowedBySibling)
{
    Obj a;
    ASSERT_EQ(a.decode(fromHex("30093080" "0401AA" "0000" "0500")), HLC_STATUS_OK);
    ASSERT_EQ(a.count(), 4u);
    EXPECT_EQ(hexOf(a.at(1)->content), "0401AA");
    // raw covers the header, the content and the end-of-contents octets, 2 + 3 + 2; content leaves
    // out the last two.
    EXPECT_EQ(a.at(1)->raw.len, 7u);
    EXPECT_EQ(a.at(2)->parent, 1u);
    EXPECT_EQ(a.at(3)->tag_number, 5u);
    EXPECT_EQ(a.at(3)->parent, 0u);
}

TEST(Asn1Decode, OptionalMembers)
{
    Obj a;
    ASSERT_EQ(a.decode(fromHex("30030101FF"), &kOpt), HLC_STATUS_OK);
    ASSERT_EQ(a.count(), 2u);
    EXPECT_EQ(a.at(1)->type, &hlcASNTypeBOOLEAN);

    Obj b;
    ASSERT_EQ(b.decode(fromHex("300AA0053003020107" "0101FF"), &kOpt), HLC_STATUS_OK);
    // The SEQUENCE, the EXPLICIT wrapper, the SeqInt in it, its INTEGER, and the BOOLEAN. The
    // wrapper is a value of its own, so the SeqInt's parent is 1 and not 0.
    ASSERT_EQ(b.count(), 5u);
    EXPECT_EQ(b.at(1)->type, &hlcASNTypeEXPLICIT);
    EXPECT_EQ(b.at(2)->type, &kSeqInt);
    EXPECT_EQ(b.at(2)->parent, 1u);
    EXPECT_EQ(b.at(4)->type, &hlcASNTypeBOOLEAN);

    // A malformed OPTIONAL body counts as absent; the mandatory member then
    // meets the [0] and fails.
    Obj c;
    EXPECT_EQ(c.decode(fromHex("3004A0020500"), &kOpt), HLC_STATUS_FAIL);
    Obj d;
    // Running out of input before a mandatory member has its own status, unlike the FAIL for a
    // wrong tag above.
    EXPECT_EQ(d.decode(fromHex("3000"), &kOpt), HLC_STATUS_END_OF_DATA);
}

TEST(Asn1Decode, SequenceOf)
{
    Obj empty;
    ASSERT_EQ(empty.decode(fromHex("3000"), &kList), HLC_STATUS_OK);
    EXPECT_EQ(empty.count(), 1u);

    // The second element lacks a mandatory member: its 9 ends the list, its
    // values are removed, the rest of the list is not examined.
    Obj a;
    ASSERT_EQ(a.decode(fromHex("3011" "3006020101020102" "3003020103" "FFFFFFFF"), &kList), HLC_STATUS_OK);
    // The list, its first element and that element's two integers.
    ASSERT_EQ(a.count(), 4u);
    EXPECT_EQ(a.at(1)->type, &kSeqIntInt);
    EXPECT_EQ(a.at(3)->parent, 1u);

    // A BOOLEAN where an INTEGER must stand gives FAIL, and that fails the whole list. Only an
    // element that runs out of data ends the list quietly.
    Obj bad;
    EXPECT_EQ(bad.decode(fromHex("30053003010100"), &kList), HLC_STATUS_FAIL);
}

// The value gets the type of the alternative that matched, not that of the CHOICE, so code reading
// a time can tell the two forms apart by type or tag. An element whose tag fits no alternative is
// an error.
TEST(Asn1Decode, ChoiceTakesTheMatchingAlternative)
{
    Obj a;
    ASSERT_EQ(a.decode(fromHex("170D3230303130313132303030305A"), &hlcASNTypeX509Time), HLC_STATUS_OK);
    EXPECT_EQ(a.at(0)->type, &hlcASNTypeUTCTime);
    Obj b;
    ASSERT_EQ(b.decode(fromHex("180F32303230303130313132303030305A"), &hlcASNTypeX509Time), HLC_STATUS_OK);
    EXPECT_EQ(b.at(0)->type, &hlcASNTypeGeneralizedTime);
    Obj c;
    EXPECT_EQ(c.decode(fromHex("0201FF"), &hlcASNTypeX509Time), HLC_STATUS_FAIL);

    // PKCS9String: an untagged alternative that is itself a CHOICE.
    Obj d;
    ASSERT_EQ(d.decode(fromHex("0C0161"), &hlcASNTypePKCS9PKCS9String), HLC_STATUS_OK);
    EXPECT_EQ(d.at(0)->type, &hlcASNTypeUTF8String);
}

// EXPLICIT appears as the type of a wrapper when a member has an explicit tag, as in the optional
// member above, but it cannot serve as the schema itself.
TEST(Asn1Decode, ContextSpecificBaseCannotBeDecoded)
{
    Obj a;
    EXPECT_EQ(a.decode(fromHex("A400"), &hlcASNTypeEXPLICIT), HLC_STATUS_UNSUPPORTED);
}

void appendHeader(Bytes &out, uint8_t tag, size_t n)
{
    out.push_back(tag);
    if (n < 0x80) {
        out.push_back(uint8_t(n));
        return;
    }
    // Long form: the length octets are built from the low end by inserting at the front, and the
    // first octet is 80 plus their number. For 300 that gives 82 01 2C.
    Bytes len;
    for (; n; n >>= 8)
        len.insert(len.begin(), uint8_t(n));
    out.push_back(uint8_t(0x80 | len.size()));
    out.insert(out.end(), len.begin(), len.end());
}

// depth elements of the given tag nested around a NULL.
Bytes nested(size_t depth, uint8_t tag)
{
    // Lengths are worked out from the inside, as each one depends on the size of the headers
    // within it, and the headers are then written from the outside. Depth 2 with tag 30 gives
    // inner = {2, 4} and the octets 30 04 30 02 05 00. It runs in two passes so that thousands of
    // levels do not copy the growing content each time.
    std::vector<size_t> inner(depth);
    size_t n = 2;
    for (size_t i = 0; i < depth; i++) {
        inner[i] = n;
        Bytes h;
        appendHeader(h, tag, n);
        n += h.size();
    }
    Bytes out;
    for (size_t i = depth; i-- > 0;)
        appendHeader(out, tag, inner[i]);
    out.insert(out.end(), {0x05, 0x00});
    return out;
}

TEST(Asn1Decode, DeepNestingStopsWithRecursionTooDeep)
{
    Obj shallow;
    // Modest nesting must still pass, so the limit is not set too low for ordinary data; the count
    // is 20 levels and the NULL.
    EXPECT_EQ(shallow.decode(nested(20, 0x30)), HLC_STATUS_OK);
    EXPECT_EQ(shallow.count(), 21u);

    // SEQUENCE, [0] and SET, so the limit is seen to hold for each constructed tag used here.
    for (uint8_t tag : {0x30, 0xA0, 0x31}) {
        Obj deep;
        EXPECT_EQ(deep.decode(nested(20000, tag)), HLC_STATUS_RECURSION_TOO_DEEP) << int(tag);
    }
    // Through schema members and EXPLICIT wrappers: a GeneralName directoryName
    // holds a Name; nest ANY-defined values instead.
    Bytes indef;
    for (int i = 0; i < 20000; i++)
        indef.insert(indef.end(), {0x30, 0x80});
    // 20000 end-of-contents pairs close the 20000 open elements, so the input is well formed and
    // only its depth can stop the decoder.
    indef.insert(indef.end(), 40000, 0x00);
    Obj deep;
    EXPECT_EQ(deep.decode(indef), HLC_STATUS_RECURSION_TOO_DEEP);

    // A deep tree inside an OPTIONAL member is not taken as "absent".
    Bytes inner = nested(20000, 0x30);
    Bytes wrapped;
    appendHeader(wrapped, 0xA0, inner.size());
    wrapped.insert(wrapped.end(), inner.begin(), inner.end());
    wrapped.insert(wrapped.end(), {0x01, 0x01, 0xFF});
    Bytes opt;
    appendHeader(opt, 0x30, wrapped.size());
    opt.insert(opt.end(), wrapped.begin(), wrapped.end());
    static const hlcASNType_t anyOptItems[] = {{&hlcASNTagexplicit0, &hlcASNTypeANY, nullptr, "a", HLC_ASN_OPTIONAL},
                                               {nullptr, &hlcASNTypeBOOLEAN, nullptr, "b", 0},
                                               {}};
    static const hlcASNType_t anyOpt = {nullptr, &hlcASNTypeSEQUENCE, anyOptItems, "AnyOpt", 0};
    Obj o;
    // An OPTIONAL member that merely fails to decode is treated as absent, but this status has to
    // come through unchanged. If it were swallowed, the BOOLEAN would be matched against the [0]
    // and the caller would see an ordinary FAIL.
    EXPECT_EQ(o.decode(opt, &anyOpt), HLC_STATUS_RECURSION_TOO_DEEP);
}

TEST(Asn1Decode, LongListsOfDefinedValuesStayLinear)
{
    // An attribute with 100000 values: each value's defining OID is found
    // without walking back over the values before it.
    const size_t n = 100000;
    Bytes set;
    appendHeader(set, 0x31, 2 * n);
    for (size_t i = 0; i < n; i++)
        set.insert(set.end(), {0x05, 0x00});
    Bytes oid(hlcASNOidpkcs9_challengePassword.der->data,
              hlcASNOidpkcs9_challengePassword.der->data + hlcASNOidpkcs9_challengePassword.der->len);
    Bytes attr;
    appendHeader(attr, 0x30, oid.size() + set.size());
    attr.insert(attr.end(), oid.begin(), oid.end());
    attr.insert(attr.end(), set.begin(), set.end());
    Obj a;
    ASSERT_EQ(a.decode(attr, &hlcASNTypePKCS10Attribute), HLC_STATUS_OK);
    // The attribute, its OID and the SET come before the n values, so the last value has index n +
    // 2.
    EXPECT_EQ(a.count(), n + 3);
    EXPECT_EQ(a.at(n + 2)->type, &hlcASNTypeANY_DEFBY_OID);
}

TEST(Asn1Symbols, InterfaceIsExportedInternalsHidden)
{
    // nm -D lists the library's dynamic symbols, that is, what other programs can link to.
    auto r = vrt::test::runCommand({"nm", "-D", "--defined-only", HLC_LIBRARY_FILE});
    ASSERT_EQ(r.status, 0);
    // The space before the name and the line end after it force a whole-name match. Without them
    // hlcpASNOidTable would be found inside hlcpASNOidTableLookup, and asnp_time2tm inside
    // __asnp_time2tm.
    auto has = [&](const std::string &name) { return r.output.find(" " + name + "\n") != std::string::npos; };
    for (const char *name :
         {"hlcASNObjectDecodeBinary", "hlcpASNObjectDecodeBinary", "hlcpASNObjectEncode", "hlcpASNEncodeIteratorAdd",
          "hlcpX690Fetch", "asnp_time2tm", "__asnp_time2tm", "asnp_object_cursor", "hlcpASNOidTableLookup",
          "hlcpASNOidTable", "hlcASNOidid_at_commonName", "hlcASNOidOGRN", "hlcASNTypeX509TBSCertificateITEMS",
          "hlcASNTypeUTF8String", "hlcASNTagimplicit27", "hlcASNTypeOpsOCTET_STRING", "get_rdname",
          "hlcX509NameForEach", "hlcpX509NameEncode"})
        EXPECT_TRUE(has(name)) << name;
    for (const char *name : {"hlcp_asn_read_header", "hlcp_asn_is_constructed_base", "hlcpASNTypeOpsDefault"})
        EXPECT_FALSE(has(name)) << name;
}

// Builds a, b (child of a), c (child of b), d (child of a).
void buildTree(hlcASNObject_t *o)
{
    // The last argument of an add moves the iterator afterwards: 1 goes into the new value, 0
    // stays on the level and -1 goes up one. The caller owns the object and has to initialise and
    // free it.
    hlcpASNObjectIterator_t it;
    // Static, so the octet still exists when a caller encodes the tree after this function has
    // returned.
    static const uint8_t one = 1;
    binstr_t v{1, const_cast<uint8_t *>(&one)};
    ASSERT_EQ(hlcpASNEncodeIteratorInit(&it, o, nullptr), HLC_STATUS_OK);
    ASSERT_EQ(hlcpASNEncodeIteratorAdd(&it, &hlcASNTypeSEQUENCE, nullptr, 1), HLC_STATUS_OK);
    ASSERT_EQ(hlcpASNEncodeIteratorAdd(&it, &hlcASNTypeSEQUENCE, nullptr, 1), HLC_STATUS_OK);
    // The -1 leaves b, and that is what makes the next INTEGER a child of a.
    ASSERT_EQ(hlcpASNEncodeIteratorAdd(&it, &hlcASNTypeINTEGER, &v, -1), HLC_STATUS_OK);
    ASSERT_EQ(hlcpASNEncodeIteratorAdd(&it, &hlcASNTypeINTEGER, &v, 0), HLC_STATUS_OK);
}

TEST(Asn1Object, SiblingsDepthAndIterators)
{
    Obj t;
    buildTree(&t.o);
    ASSERT_EQ(t.count(), 4u);
    EXPECT_EQ(t.at(1)->parent, 0u);
    EXPECT_EQ(t.at(2)->parent, 1u);
    EXPECT_EQ(t.at(3)->parent, 0u);

    // The previous sibling of d is b; c lies between them in storage order but is one level
    // deeper. A first child, the root and an index that names no value give null.
    EXPECT_EQ(hlcpASNObjectValuePrev(&t.o, 3), t.at(1));
    EXPECT_EQ(hlcpASNObjectValuePrev(&t.o, 1), nullptr);
    EXPECT_EQ(hlcpASNObjectValuePrev(&t.o, 2), nullptr);
    EXPECT_EQ(hlcpASNObjectValuePrev(&t.o, 0), nullptr);
    EXPECT_EQ(hlcpASNObjectValuePrev(&t.o, kNone), nullptr);
    EXPECT_EQ(hlcpASNObjectValueDepth(&t.o, t.at(2)), 2u);
    EXPECT_EQ(hlcpASNObjectValueDepth(&t.o, t.at(0)), 0u);
    EXPECT_EQ(hlcpASNObjectValueDepth(&t.o, nullptr), 0u);
    // The head of a value is its parent: b for c, and null for the root or an index out of range.
    EXPECT_EQ(hlcpASNObjectValueHead(&t.o, 2), t.at(1));
    EXPECT_EQ(hlcpASNObjectValueHead(&t.o, 0), nullptr);
    EXPECT_EQ(hlcpASNObjectValueHead(&t.o, 9), nullptr);
    EXPECT_EQ(hlcpASNObjectValue(&t.o, 4), nullptr);
    EXPECT_EQ(hlcpASNObjectValueIdx(&t.o, t.at(3)), 3u);

    hlcpASNObjectIterator_t it;
    int user = 0;
    ASSERT_EQ(hlcpASNObjectIteratorInit(&it, &t.o, &user), HLC_STATUS_OK);
    EXPECT_EQ(it.value, t.at(0));
    EXPECT_EQ(it.user, &user);
    ASSERT_EQ(hlcpASNObjectIteratorNext(&it), HLC_STATUS_OK);
    EXPECT_EQ(it.value, t.at(1));
    // From b the next sibling is d, so c is passed over, whereas a plain Next would stop at c.
    ASSERT_EQ(hlcpASNObjectIteratorNextSibling(&it), HLC_STATUS_OK);
    EXPECT_EQ(it.value, t.at(3));
    EXPECT_EQ(hlcpASNObjectIteratorNextSibling(&it), HLC_STATUS_END_OF_DATA);
    // After the failed move the iterator no longer stands on a value, so it does not validate.
    EXPECT_EQ(hlcpASNObjectIteratorValidate(&it), HLC_STATUS_FAIL);

    // The top-level value's sibling skips its whole subtree.
    hlcpASNObjectIteratorInit(&it, &t.o, nullptr);
    EXPECT_EQ(hlcpASNObjectIteratorNextSibling(&it), HLC_STATUS_END_OF_DATA);

    hlcpASNObjectIteratorInit(&it, &t.o, nullptr);
    // Skip counts values in storage order, children included. A skip that would pass the end fails
    // and leaves the iterator where it was, at index 3.
    EXPECT_EQ(hlcpASNObjectIteratorSkip(&it, 3), HLC_STATUS_OK);
    EXPECT_EQ(it.value, t.at(3));
    EXPECT_EQ(hlcpASNObjectIteratorValidate(&it), HLC_STATUS_OK);
    EXPECT_EQ(hlcpASNObjectIteratorSkip(&it, 1), HLC_STATUS_END_OF_DATA);
    EXPECT_EQ(it.index, 3u);
    // Next may step once from the last value to the end, where it succeeds with a null value; the
    // END_OF_DATA comes on the following call. A loop therefore has to test the value as well as
    // the status.
    ASSERT_EQ(hlcpASNObjectIteratorNext(&it), HLC_STATUS_OK);
    EXPECT_EQ(it.value, nullptr);
    EXPECT_EQ(hlcpASNObjectIteratorNext(&it), HLC_STATUS_END_OF_DATA);
    EXPECT_EQ(hlcpASNObjectIteratorValidate(&it), HLC_STATUS_FAIL);
    EXPECT_EQ(hlcpASNObjectIteratorSeek(&it, 0), HLC_STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(hlcpASNObjectIteratorSeek(nullptr, 7), HLC_STATUS_NOT_IMPLEMENTED);
}

TEST(Asn1Encode, IteratorLevels)
{
    Obj t;
    hlcpASNObjectIterator_t it;
    hlcpASNEncodeIteratorInit(&it, &t.o, nullptr);
    EXPECT_EQ(it.index, kNone);
    EXPECT_EQ(it.value, nullptr);
    uint8_t payload[] = {0xAB};
    binstr_t p{1, payload};
    ASSERT_EQ(hlcpASNEncodeIteratorAdd(&it, &hlcASNTypeSEQUENCE, nullptr, 1), HLC_STATUS_OK);
    // The OID is passed as a whole element with its 06 header, unlike the OCTET STRING below,
    // which is passed as content. The encoding at the end has the OID header once.
    ASSERT_EQ(hlcpASNEncodeIteratorAdd(&it, &hlcASNTypeOBJECT_IDENTIFIER, hlcASNOidid_at_commonName.der, 0),
              HLC_STATUS_OK);
    ASSERT_EQ(hlcpASNEncodeIteratorAdd(&it, &hlcASNTypeOCTET_STRING, &p, -1), HLC_STATUS_OK);
    ASSERT_EQ(t.count(), 3u);
    EXPECT_EQ(t.at(0)->parent, kNone);
    EXPECT_EQ(t.at(1)->parent, 0u);
    EXPECT_EQ(t.at(2)->parent, 0u);
    // The -1 had no level left to climb, since the iterator stays at the top-level value and does
    // not return to kNone. A later add would still go into the SEQUENCE.
    EXPECT_EQ(it.index, 0u);
    EXPECT_EQ(it.value, t.at(2));
    // A null type without a payload adds nothing and only moves the iterator.
    ASSERT_EQ(hlcpASNEncodeIteratorAdd(&it, nullptr, nullptr, -1), HLC_STATUS_OK);
    EXPECT_EQ(it.index, 0u);
    EXPECT_EQ(t.count(), 3u);

    // A malformed OID is refused instead of being written as garbage.
    uint8_t badOid[] = {0x06, 0x05, 0x55};
    binstr_t bad{sizeof badOid, badOid};
    EXPECT_EQ(hlcpASNEncodeIteratorAdd(&it, &hlcASNTypeOBJECT_IDENTIFIER, &bad, 0), HLC_STATUS_BAD_LENGTH);
    EXPECT_EQ(t.count(), 3u);

    binstr_t out{};
    ASSERT_EQ(hlcpASNObjectEncode(&t.o, &out), HLC_STATUS_OK);
    EXPECT_EQ(toHex(out.data, out.len), "3008" "0603550403" "0401AB");
    binstr_free(&out);
}

std::string encodeHex(hlcASNObject_t *o, hlcStatus_t expect = HLC_STATUS_OK)
{
    // Starts out empty so that the free below is also valid after a failed encode. Returns an
    // empty string when the encode fails.
    binstr_t out{};
    hlcStatus_t st = hlcpASNObjectEncode(o, &out);
    EXPECT_EQ(st, expect);
    std::string h = st == HLC_STATUS_OK ? toHex(out.data, out.len) : "";
    binstr_free(&out);
    return h;
}

TEST(Asn1Encode, TreeShapes)
{
    {
        Obj t;
        buildTree(&t.o);
        // c becomes 02 01 01 inside b, which takes 30 03; with d that makes 5 + 3 = 8 octets under
        // a.
        EXPECT_EQ(encodeHex(&t.o), "3008" "3003020101" "020101");
    }
    {
        // BIT STRING gets its unused-bits octet, also around children; an
        // untyped value and an ANY value are written as the elements they are.
        Obj t;
        hlcpASNObjectIterator_t it;
        hlcpASNEncodeIteratorInit(&it, &t.o, nullptr);
        uint8_t k[] = {1, 2}, elem[] = {0x05, 0x00}, any[] = {0x01, 0x01, 0xFF};
        binstr_t kb{2, k}, eb{2, elem}, ab{3, any};
        ASSERT_EQ(hlcpASNEncodeIteratorAdd(&it, &hlcASNTypeSEQUENCE, nullptr, 1), 0u);
        ASSERT_EQ(hlcpASNEncodeIteratorAdd(&it, &hlcASNTypeBIT_STRING, nullptr, 1), 0u);
        // The -1 returns from the outer BIT STRING to the SEQUENCE, so the values that follow are
        // its siblings.
        ASSERT_EQ(hlcpASNEncodeIteratorAdd(&it, &hlcASNTypeOCTET_STRING, &kb, -1), 0u);
        ASSERT_EQ(hlcpASNEncodeIteratorAdd(&it, &hlcASNTypeBIT_STRING, &kb, 0), 0u);
        ASSERT_EQ(hlcpASNEncodeIteratorAdd(&it, nullptr, &eb, 0), 0u);
        ASSERT_EQ(hlcpASNEncodeIteratorAdd(&it, &hlcASNTypeANY, &ab, 0), 0u);
        ASSERT_EQ(hlcpASNEncodeIteratorAdd(&it, &hlcASNTypeX509Extensions, nullptr, 0), 0u);
        const hlcASNType_t implicit = {&hlcASNTagimplicit1, &hlcASNTypeOCTET_STRING, nullptr, "x", 0};
        ASSERT_EQ(hlcpASNEncodeIteratorAdd(&it, &implicit, &kb, 0), 0u);
        // The sizes add up to 7 + 5 + 2 + 3 + 2 + 4 = 23, or 17 in hex. The BIT STRING around a
        // child has length 5: one unused-bits octet and the four octets of 04 02 01 02. The
        // implicit tag replaces the OCTET STRING's 04 with 81.
        EXPECT_EQ(encodeHex(&t.o), "3017" "0305000402" "0102" "0303000102" "0500" "0101FF" "3000" "81020102");
        // Values point into the output after encoding.
        EXPECT_EQ(t.at(2)->raw.len, 4u);
    }
    {
        // A value whose bytes were given cannot also take children.
        Obj t;
        hlcpASNObjectIterator_t it;
        hlcpASNEncodeIteratorInit(&it, &t.o, nullptr);
        uint8_t k[] = {1};
        binstr_t kb{1, k};
        hlcpASNEncodeIteratorAdd(&it, &hlcASNTypeOCTET_STRING, &kb, 1);
        hlcpASNEncodeIteratorAdd(&it, &hlcASNTypeINTEGER, &kb, 0);
        // The adds themselves are not checked here; the conflict has to be reported by the encoder
        // at the latest.
        encodeHex(&t.o, HLC_STATUS_BAD_ARGUMENT);
    }
    {
        Obj empty;
        // An object without values encodes successfully to nothing.
        EXPECT_EQ(encodeHex(&empty.o), "");
    }
}

TEST(Asn1Encode, MinimalLengthForms)
{
    // Lengths on both sides of each change of form: 7F still fits in the length octet itself, 80
    // needs one octet after 81, 100 needs two after 82 and 10000 needs three after 83.
    struct {
        size_t len;
        const char *header;
    } cases[] = {{0, "0400"},          {0x7F, "047F"},         {0x80, "048180"},         {0xFF, "0481FF"},
                 {0x100, "04820100"},  {0xFFFE, "0482FFFE"},   {0xFFFF, "0482FFFF"},     {0x10000, "0483010000"},
                 {0xFFFFFF, "0483FFFFFF"}};
    for (const auto &c : cases) {
        Bytes content(c.len, 0x5A);
        Obj t;
        hlcpASNObjectIterator_t it;
        hlcpASNEncodeIteratorInit(&it, &t.o, nullptr);
        binstr_t b{content.size(), content.data()};
        ASSERT_EQ(hlcpASNEncodeIteratorAdd(&it, &hlcASNTypeOCTET_STRING, &b, 0), HLC_STATUS_OK);
        binstr_t out{};
        ASSERT_EQ(hlcpASNObjectEncode(&t.o, &out), HLC_STATUS_OK) << c.len;
        std::string h = c.header;
        ASSERT_EQ(out.len, h.size() / 2 + c.len);
        EXPECT_EQ(toHex(out.data, h.size() / 2), h) << c.len;
        // The zero length is tested first because data() of an empty vector may be null, which
        // memcmp must not be given.
        EXPECT_TRUE(c.len == 0 || memcmp(out.data + h.size() / 2, content.data(), c.len) == 0);
        binstr_free(&out);
    }
    // Too long for the length forms, whatever the buffer.
    Bytes big(0x1000000, 0);
    Obj t;
    hlcpASNObjectIterator_t it;
    hlcpASNEncodeIteratorInit(&it, &t.o, nullptr);
    binstr_t b{big.size(), big.data()};
    hlcpASNEncodeIteratorAdd(&it, &hlcASNTypeOCTET_STRING, &b, 0);
    binstr_t out{};
    EXPECT_EQ(hlcpASNObjectEncode(&t.o, &out), HLC_STATUS_BUFFER_TOO_SMALL);
    // A failed encode hands out no buffer, so the caller has nothing to free.
    EXPECT_EQ(out.data, nullptr);

    // The encoder's cursor refuses to write past the front of its buffer.
    hlcASNValue_t v{};
    uint8_t c8[8] = {}, buf[4];
    v.content = {8, c8};
    hlcpASNValueSetType(&v, &hlcASNTypeOCTET_STRING);
    hlcpASNEncodeCursor_t cur{sizeof buf, buf};
    EXPECT_EQ(hlcpASNValueEncode(&v, &cur), HLC_STATUS_BUFFER_TOO_SMALL);
}

TEST(Asn1Time, Vectors)
{
    auto blocks = vrt::test::readVectorFile(std::string(HLC_VECTORS_DIR) + "/asn1_time.txt");
    // An empty or cut-off vector file would otherwise let the loop pass without checking anything.
    ASSERT_GE(blocks.size(), 10u);
    for (auto &b : blocks) {
        struct tm t;
        const std::string &s = b["Text"];
        hlcStatus_t st = __asnp_time2tm(&t, s.data(), s.size(), std::stoi(b["Tag"]));
        ASSERT_EQ(st, hlcStatus_t(std::stoul(b["Status"]))) << s;
        // The fields of t have no expected values after an error, so only the status is compared.
        if (st != HLC_STATUS_OK)
            continue;
        // Large enough for any field values: six numbers of up to 11 characters, five separators
        // and the terminator make 72. tm counts years from 1900 and months from 0, hence the
        // additions.
        char got[80];
        snprintf(got, sizeof got, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                 t.tm_hour, t.tm_min, t.tm_sec);
        EXPECT_EQ(std::string(got), b["Utc"]) << s;
        // The conversion does not work out the weekday; it is left at 0 whatever the date.
        EXPECT_EQ(t.tm_wday, 0);
        EXPECT_EQ(t.tm_isdst, 0);
    }
}

TEST(Asn1Time, FromValues)
{
    Obj a;
    // The text is 491231235959Z. Two-digit years below 50 belong to the 2000s, so 49 means 2049
    // and tm_year is 149; it is the last year a UTCTime can express.
    ASSERT_EQ(a.decode(fromHex("170D3439313233313233353935395A"), &hlcASNTypeX509Time), HLC_STATUS_OK);
    struct tm t;
    ASSERT_EQ(asnp_time2tm(&t, a.at(0)), HLC_STATUS_OK);
    EXPECT_EQ(t.tm_year, 149);
    Obj i;
    ASSERT_EQ(i.decode(fromHex("020101"), &hlcASNTypeINTEGER), HLC_STATUS_OK);
    EXPECT_EQ(asnp_time2tm(&t, i.at(0)), HLC_STATUS_BAD_ARGUMENT);
    // Tag 4 is OCTET STRING. The tag has to name one of the two time types, because the text alone
    // does not say how many digits the year has.
    EXPECT_EQ(__asnp_time2tm(&t, "0101010000Z", 11, 4), HLC_STATUS_BAD_ARGUMENT);
}

} // namespace

} // namespace asn1_test
