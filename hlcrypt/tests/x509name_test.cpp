// Distinguished names: building, walking per RDN, copying, comparing,
// encoding, and reading names out of openssl-made certificates.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <string>

#include "asn1_fixtures.h"
#include "hlcrypt/hlcrypt.h"

namespace x509name_test {

using vrt::test::Bytes;

namespace {

// Owns one initialised name per test and frees it on scope exit. Where a library call fills the
// whole name (copying, reading), the tests free the initialised state first, and the destructor
// later frees what the call put there.
struct Name {
    hlcX509Name_t n{};
    Name() { EXPECT_EQ(hlcX509NameInit(&n), HLC_STATUS_OK); }
    ~Name() { hlcX509NameFree(&n); }
    // A pos of 0 starts a new RDN, while 1 or more joins the value to the RDN before it. The
    // assertion is fatal only to this helper: a failed add leaves add() early, but the calling
    // test goes on.
    void add(const hlcASNOid_t *oid, const hlcASNType_t *t, const std::string &s, int pos)
    {
        binstr_t b{s.size(), reinterpret_cast<uint8_t *>(const_cast<char *>(s.data()))};
        ASSERT_EQ(hlcX509NameAddValue(&n, oid, t, &b, pos), HLC_STATUS_OK);
    }
    // The pointer leads into the name's growing array, so fetch it again after an add rather than
    // keeping it.
    const hlcX509NameValue_t *at(uint64_t i) const
    {
        return static_cast<const hlcX509NameValue_t *>(hlcpVectorValue(&n, i));
    }
};

std::string text(const hlcX509NameValue_t *v) { return std::string(v->value.data, v->value.data + v->value.len); }

// The RDNs as "first value's text|..." through hlcX509NameForEach.
std::string rdns(const hlcX509Name_t *n)
{
    std::string out;
    // The callback gets the first value of each RDN and reaches the others through next, which is
    // null at the end of the RDN. Values a, b, c added with pos 0, 1, 0 give "[a+b][c]". Returning
    // 0 keeps the walk going.
    hlcX509NameForEach(
        n,
        [](const hlcX509NameValue_t *v, void *u) {
            auto *s = static_cast<std::string *>(u);
            *s += "[";
            for (; v; v = v->next)
                *s += text(v) + (v->next ? "+" : "");
            *s += "]";
            return 0;
        },
        &out);
    return out;
}

// Encodes in two stages: the name is written through the iterator into an ASN.1 object, which is
// then turned into bytes. A status other than HLC_STATUS_OK gives an empty string, and the
// comparison with expect is non-fatal, so a failure test can ignore the result.
std::string encodeHex(const hlcX509Name_t *n, hlcStatus_t expect = HLC_STATUS_OK)
{
    hlcASNObject_t o;
    hlcASNObjectInit(&o);
    hlcpASNObjectIterator_t it;
    hlcpASNEncodeIteratorInit(&it, &o, nullptr);
    hlcStatus_t st = hlcpX509NameEncode(n, &it);
    EXPECT_EQ(st, expect);
    std::string h;
    if (st == HLC_STATUS_OK) {
        binstr_t out{};
        EXPECT_EQ(hlcpASNObjectEncode(&o, &out), HLC_STATUS_OK);
        h = vrt::test::toHex(out.data, out.len);
        // Upper case lets the result be compared directly with the hex literals in the tests.
        for (auto &c : h)
            c = char(toupper(c));
        binstr_free(&out);
    }
    hlcASNObjectFree(&o);
    return h;
}

// Fills a name from a DER Name.
hlcStatus_t readName(const Bytes &der, Name &name)
{
    hlcASNObject_t o;
    binstr_t b{der.size(), const_cast<uint8_t *>(der.data())};
    hlcStatus_t st = hlcASNObjectDecodeBinary(&o, &hlcASNTypeX509Name, &b);
    if (st != HLC_STATUS_OK)
        return st;
    hlcpASNObjectIterator_t it;
    hlcpASNObjectIteratorInit(&it, &o, nullptr);
    // get_rdname fills the name from nothing, so the earlier contents go first. This also lets one
    // Name be read into repeatedly.
    hlcX509NameFree(&name.n);
    st = get_rdname(&it, &name.n);
    if (st == HLC_STATUS_OK) {
        // The decoded object holds nothing but the Name, so a reader that consumed all of it
        // leaves the iterator without a value.
        EXPECT_EQ(it.value, nullptr); // left after the Name
    }
    hlcASNObjectFree(&o);
    return st;
}

TEST(X509Name, RdnsAndLinks)
{
    Name a;
    a.add(&hlcASNOidid_at_commonName, &hlcASNTypeUTF8String, "a", 0);
    a.add(&hlcASNOidid_at_organizationName, &hlcASNTypeUTF8String, "b", 0);
    EXPECT_EQ(rdns(&a.n), "[a][b]");
    EXPECT_EQ(a.at(0)->next, nullptr);

    Name m;
    m.add(&hlcASNOidid_at_commonName, &hlcASNTypeUTF8String, "a", 0);
    m.add(&hlcASNOidid_at_organizationalUnitName, &hlcASNTypeUTF8String, "b", 1);
    // The link must point at the array element itself, not at a copy of it.
    EXPECT_EQ(m.at(0)->next, m.at(1));
    EXPECT_EQ(rdns(&m.n), "[a+b]");
    // The stored type is the descriptor's base type.
    m.add(&hlcASNOidid_at_countryName, &hlcASNTypeX509X520CountryName, "RU", 0);
    EXPECT_EQ(m.at(2)->type, &hlcASNTypePrintableString);

    // Links survive the array's growth past its initial 16 values.
    Name big;
    std::string want;
    for (int i = 0; i < 60; i++) {
        // i % 3 runs 0, 1, 2, so the 60 values form 20 RDNs of three: "[0+1+2][3+4+5]" and so on.
        big.add(&hlcASNOidid_at_commonName, &hlcASNTypeUTF8String, std::to_string(i), i % 3);
        want += (i % 3 == 0 ? "[" : "+") + std::to_string(i) + (i % 3 == 2 ? "]" : "");
    }
    // Without growth past 16 the link check below would prove nothing about moved elements.
    EXPECT_GT(big.n.capacity, 16u);
    EXPECT_EQ(rdns(&big.n), want);

    Name copy;
    hlcX509NameFree(&copy.n);
    ASSERT_EQ(hlcX509NameCopy(&copy.n, &big.n), HLC_STATUS_OK);
    EXPECT_EQ(rdns(&copy.n), want);
    // Different buffers show that the copy is deep: both names can be freed independently by their
    // destructors.
    EXPECT_NE(copy.at(0)->value.data, big.at(0)->value.data);
    EXPECT_EQ(hlcX509NameCompare(&copy.n, &big.n), 0);
}

TEST(X509Name, ForEachStopsOnNonZero)
{
    Name a;
    for (const char *s : {"a", "b", "c"})
        a.add(&hlcASNOidid_at_commonName, &hlcASNTypeUTF8String, s, 0);
    int calls = 0;
    // The callback returns 7 on its second call. The walk must hand that value back unchanged and
    // leave "c" unvisited, hence two calls for three RDNs.
    int r = hlcX509NameForEach(
        &a.n, [](const hlcX509NameValue_t *, void *u) { return ++*static_cast<int *>(u) == 2 ? 7 : 0; }, &calls);
    EXPECT_EQ(r, 7);
    EXPECT_EQ(calls, 2);
}

TEST(X509Name, Compare)
{
    // ouPos decides whether "unit" shares the first value's RDN (1) or gets its own (0).
    auto build = [](Name &n, const hlcASNOid_t *cn, const hlcASNType_t *t, const char *v, int ouPos) {
        n.add(cn, t, v, 0);
        n.add(&hlcASNOidid_at_organizationalUnitName, &hlcASNTypeUTF8String, "unit", ouPos);
    };
    // Each variant departs from base in a single respect, so a failed expectation names the
    // property that the comparison overlooked.
    Name base, same, byte, type, split, attr, shorter;
    build(base, &hlcASNOidid_at_commonName, &hlcASNTypeUTF8String, "name", 1);
    build(same, &hlcASNOidid_at_commonName, &hlcASNTypeUTF8String, "name", 1);
    build(byte, &hlcASNOidid_at_commonName, &hlcASNTypeUTF8String, "nbme", 1);
    build(type, &hlcASNOidid_at_commonName, &hlcASNTypePrintableString, "name", 1);
    // The same two values as base, but grouped as "[name][unit]" instead of "[name+unit]":
    // grouping counts as part of the name.
    build(split, &hlcASNOidid_at_commonName, &hlcASNTypeUTF8String, "name", 0);
    build(attr, &hlcASNOidid_at_organizationName, &hlcASNTypeUTF8String, "name", 1);
    shorter.add(&hlcASNOidid_at_commonName, &hlcASNTypeUTF8String, "name", 0);
    EXPECT_EQ(hlcX509NameCompare(&base.n, &same.n), 0);
    // "name" sorts before "nbme", yet the result is 1: these checks treat the result as equal or
    // different, not as an ordering.
    EXPECT_EQ(hlcX509NameCompare(&base.n, &byte.n), 1);
    EXPECT_EQ(hlcX509NameCompare(&base.n, &type.n), 1);
    EXPECT_EQ(hlcX509NameCompare(&base.n, &split.n), 1);
    EXPECT_EQ(hlcX509NameCompare(&base.n, &attr.n), 1); // CN=name is not O=name
    EXPECT_EQ(hlcX509NameCompare(&base.n, &shorter.n), 1);
}

TEST(X509Name, EncodeAndReadBack)
{
    Name cn;
    cn.add(&hlcASNOidid_at_commonName, &hlcASNTypeUTF8String, "a", 0);
    // Three nested headers of two bytes each surround the attribute. The identifier takes 5 bytes
    // and the value 3, so the lengths are 8, then 10 (0A), then 12 (0C).
    EXPECT_EQ(encodeHex(&cn.n), "300C310A300806035504030C0161");

    Name full;
    full.add(&hlcASNOidid_at_countryName, &hlcASNTypePrintableString, "RU", 0);
    full.add(&hlcASNOidid_at_commonName, &hlcASNTypeUTF8String, "x", 0);
    // The explicit length 2 keeps the leading zero byte, at which a plain C string would end.
    // BMPString uses two bytes per character, high byte first, so this is "u". With pos 1 it joins
    // the common name, giving the round trip a multi-valued RDN.
    full.add(&hlcASNOidid_at_organizationalUnitName, &hlcASNTypeBMPString, std::string("\0u", 2), 1);
    full.add(&hlcASNOidINN, &hlcASNTypeNumericString, "7700000000", 0);
    full.add(&hlcASNOidpkcs9_emailAddress, &hlcASNTypeIA5String, "a@b.c", 0);
    std::string hex = encodeHex(&full.n);
    Name back;
    ASSERT_EQ(readName(vrt::test::fromHex(hex), back), HLC_STATUS_OK);
    EXPECT_EQ(hlcX509NameCompare(&back.n, &full.n), 0);
    EXPECT_EQ(back.at(2)->type, &hlcASNTypeBMPString);
    // Comparing addresses checks that the reader resolves the encoded identifier to the library's
    // own descriptor, which the maps in rfc2253 also depend on.
    EXPECT_EQ(back.at(3)->oid, &hlcASNOidINN);

    // An attribute the table does not know cannot be written.
    Name unknown;
    // A null oid stands for the unknown attribute. The check is the status expectation inside
    // encodeHex.
    unknown.add(nullptr, &hlcASNTypeUTF8String, "x", 0);
    encodeHex(&unknown.n, HLC_STATUS_BAD_ARGUMENT);
}

TEST(X509Name, ReadingRejects)
{
    Name n;
    // An empty sequence is valid DER but has no RDN; it is refused, and the name must stay empty.
    EXPECT_EQ(readName(vrt::test::fromHex("3000"), n), HLC_STATUS_BAD_FORMAT);
    EXPECT_EQ(n.n.count, 0u);
    // A constructed value of an attribute the table does not know.
    EXPECT_EQ(readName(vrt::test::fromHex("300A3108300606022A033000"), n), HLC_STATUS_UNSUPPORTED);
}

// RFC 2253 text with value types, as openssl prints it with
// -nameopt RFC2253,show_type: last RDN first, '+' inside an RDN.
std::string rfc2253(const hlcX509Name_t *n)
{
    // Both maps are keyed by descriptor address. An attribute or type missing from them makes at()
    // throw, which fails the test instead of printing a wrong name; extend them when a fixture
    // gains a new one.
    static const std::map<const hlcASNOid_t *, std::string> shortNames = {
        {&hlcASNOidid_at_commonName, "CN"},        {&hlcASNOidid_at_organizationName, "O"},
        {&hlcASNOidid_at_organizationalUnitName, "OU"}, {&hlcASNOidid_at_countryName, "C"},
        {&hlcASNOidpkcs9_emailAddress, "emailAddress"}, {&hlcASNOidINN, "INN"}};
    static const std::map<const hlcASNType_t *, std::string> typeNames = {
        {&hlcASNTypeUTF8String, "UTF8STRING"}, {&hlcASNTypePrintableString, "PRINTABLESTRING"},
        {&hlcASNTypeIA5String, "IA5STRING"},   {&hlcASNTypeNumericString, "NUMERICSTRING"},
        {&hlcASNTypeBMPString, "BMPSTRING"}};
    std::string out;
    // The test comes before the decrement, so the unsigned index ends at 0 without wrapping into
    // the body, and an empty name gives an empty string.
    for (uint64_t i = n->count; i-- > 0;) {
        auto *v = static_cast<const hlcX509NameValue_t *>(hlcpVectorValue(n, i));
        std::string value;
        for (size_t k = 0; k < v->value.len; k++) {
            char c = char(v->value.data[k]);
            if (strchr(",+\"\\<>;", c) || ((k == 0 || k + 1 == v->value.len) && c == ' ') || (k == 0 && c == '#'))
                value += '\\';
            value += c;
        }
        out += shortNames.at(v->oid) + "=" + typeNames.at(v->type) + ":" + value;
        if (i > 0) {
            auto *prev = static_cast<const hlcX509NameValue_t *>(hlcpVectorValue(n, i - 1));
            // Walking backwards, the separator depends on whether the preceding value links to
            // this one. Stored as [a][b+c], the values come out in the order "c+b,a".
            out += prev->next == v ? "+" : ",";
        }
    }
    return out;
}

TEST(X509Name, NamesOfOpensslCertificates)
{
    ASN1FX_REQUIRE();
    const auto &f = asn1fx::files();
    for (const char *cert : {"ca", "leaf"}) {
        Bytes der = f.der(std::string(cert) + ".der");
        hlcASNObject_t o;
        binstr_t b{der.size(), der.data()};
        ASSERT_EQ(hlcASNObjectDecodeBinary(&o, &hlcASNTypeX509Certificate, &b), HLC_STATUS_OK);
        // issuer and subject are the TBSCertificate's RDNSequence children.
        std::vector<uint64_t> names;
        for (uint64_t i = 0; i < o.values.count; i++) {
            const hlcASNValue_t *v = hlcpASNObjectValue(&o, i);
            if (v->type == &hlcASNTypeX509RDNSequence && v->parent == 1)
                names.push_back(i);
        }
        // Must be fatal, as names[k] is indexed below. Issuer comes before subject in a
        // certificate, so k = 0 is the issuer and k = 1 the subject.
        ASSERT_EQ(names.size(), 2u);
        for (int k = 0; k < 2; k++) {
            hlcpASNObjectIterator_t it;
            hlcpASNObjectIteratorInit(&it, &o, nullptr);
            // A fresh iterator is moved to the Name's index in the object's flat value list, so
            // each name is read independently of the other.
            ASSERT_EQ(hlcpASNObjectIteratorSkip(&it, names[k]), HLC_STATUS_OK);
            Name n;
            hlcX509NameFree(&n.n);
            ASSERT_EQ(get_rdname(&it, &n.n), HLC_STATUS_OK);
            // The iterator stands on the value after the Name: validity or the key.
            ASSERT_NE(it.value, nullptr);
            EXPECT_EQ(it.value->type, k == 0 ? &hlcASNTypeX509Validity : &hlcASNTypeX509SubjectPublicKeyInfo);
            auto r = vrt::test::runOpenssl({"x509", "-in", f.path(std::string(cert) + ".pem"), "-noout",
                                            k == 0 ? "-issuer" : "-subject", "-nameopt", "RFC2253,show_type"});
            ASSERT_EQ(r.status, 0);
            // Only the label before the first '=' is cut; the later ones belong to the attributes.
            std::string want = r.output.substr(r.output.find('=') + 1);
            while (!want.empty() && (want.back() == '\n' || want.back() == '\r'))
                want.pop_back();
            EXPECT_EQ(rfc2253(&n.n), want) << cert;
        }
        hlcASNObjectFree(&o);
    }
}

} // namespace

} // namespace x509name_test
