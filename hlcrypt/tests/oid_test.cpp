// The OID table: record names, order, DER against openssl's encoding of the
// dotted values, lookup, and the types OIDs define.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "hlcrypt/hlcrypt.h"
#include "test_util.h"

namespace oid_test {

using vrt::test::Bytes;

namespace {

// One row of the list header as this test sees it: the address of the library's record, the
// identifier turned into a string, and the two text forms to check the record against.
struct Entry {
    const hlcASNOid_t *record;
    const char *cname;
    const char *text;
    const char *dotted;
};

// The header is expanded with a local HLC_OID, so each entry yields one row and the rows keep the
// header's order. Token pasting forms the record's name from id, so an entry without a matching
// record does not compile. The type and the arguments after it are dropped here.
const Entry kEntries[] = {
#define HLC_OID(id, text, dotted, type, ...) {&hlcASNOid##id, #id, text, dotted},
#include "hlcrypt/hlc_oid_list.h"
#undef HLC_OID
};

// Copies the whole encoding, tag and length octets included; lookups need the content alone.
Bytes derOf(const hlcASNOid_t *o) { return Bytes(o->der->data, o->der->data + o->der->len); }

TEST(Oid, TableOrderNamesAndDerShape)
{
    // Fatal on mismatch, because the loops below index kEntries up to 99. Adding an OID means
    // changing this count, the literal 100s and the check of the last name.
    ASSERT_EQ(sizeof kEntries / sizeof kEntries[0], 100u);
    // The slot after the last record holds a null pointer that ends the table.
    EXPECT_EQ(hlcpASNOidTable[100], nullptr);
    std::set<Bytes> seen;
    for (size_t i = 0; i < 100; i++) {
        const Entry &e = kEntries[i];
        EXPECT_EQ(hlcpASNOidTable[i], e.record) << e.text;
        EXPECT_STREQ(e.record->name, e.text);
        // Display names use hyphens, which C identifiers cannot hold: "id-tc26-gost3410-12-256"
        // must become id_tc26_gost3410_12_256, the id of the same entry.
        std::string c = e.text;
        for (auto &ch : c)
            if (ch == '-')
                ch = '_';
        EXPECT_EQ(c, e.cname);
        Bytes d = derOf(e.record);
        // Tag, length and at least one content octet; this also keeps d[1] in range and size() - 2
        // from wrapping.
        ASSERT_GE(d.size(), 3u);
        EXPECT_EQ(d[0], 0x06) << e.text;
        // A single length octet is enough only for contents up to 127 octets, so this also pins
        // the short form.
        EXPECT_EQ(size_t(d[1]), d.size() - 2) << e.text;
        // insert() reports false for an encoding already seen; two records with one encoding could
        // not both be found by lookup.
        EXPECT_TRUE(seen.insert(d).second) << "twice: " << e.text;
        // Lookup takes the content octets, so the two header octets are skipped.
        binstr_t content{d.size() - 2, d.data() + 2};
        EXPECT_EQ(hlcpASNOidTableLookup(&content), e.record) << e.text;
    }
    EXPECT_STREQ(hlcpASNOidTable[0]->name, "id-tc26-gost3410-12-256");
    EXPECT_STREQ(hlcpASNOidTable[99]->name, "id-hlcsp-gost3410-2012");
}

TEST(Oid, DerEqualsOpensslEncodingOfDottedValue)
{
    vrt::test::TempDir dir;
    // openssl builds a SEQUENCE from the [oids] section, one field per line in file order: o0 to
    // o99.
    std::string conf = "asn1 = SEQUENCE:oids\n[oids]\n";
    for (size_t i = 0; i < 100; i++)
        conf += "o" + std::to_string(i) + " = OID:" + kEntries[i].dotted + "\n";
    vrt::test::writeFile(dir.file("oids.cnf"), Bytes(conf.begin(), conf.end()));
    auto r = vrt::test::runOpenssl(
        {"asn1parse", "-genconf", dir.file("oids.cnf"), "-out", dir.file("oids.der"), "-noout"});
    ASSERT_EQ(r.status, 0) << r.output;
    Bytes all = vrt::test::readFile(dir.file("oids.der"));

    hlcASNObject_t o;
    binstr_t in{all.size(), all.data()};
    ASSERT_EQ(hlcASNObjectDecodeBinary(&o, nullptr, &in), HLC_STATUS_OK);
    // The decoded values are flat: the outer SEQUENCE is value 0 and the 100 OIDs follow, hence i
    // + 1 below.
    ASSERT_EQ(o.values.count, 101u);
    for (size_t i = 0; i < 100; i++) {
        const hlcASNValue_t *v = hlcpASNObjectValue(&o, i + 1);
        EXPECT_EQ(Bytes(v->raw.data, v->raw.data + v->raw.len), derOf(kEntries[i].record)) << kEntries[i].text;
    }
    hlcASNObjectFree(&o);
}

TEST(Oid, LookupAndDefinedTypes)
{
    // Takes content octets in hex. The buffer dies on return, but the result points to a library
    // record and stays valid.
    auto lookup = [](const char *hex) {
        Bytes b = vrt::test::fromHex(hex);
        binstr_t c{b.size(), b.data()};
        return hlcpASNOidTableLookup(&c);
    };
    // 2A is 42 = 1*40 + 2, giving 1.2; 85 03 is 5*128 + 3 = 643; the rest are single octets, so
    // this is 1.2.643.7.1.1.1.1.
    EXPECT_EQ(lookup("2A85030701010101"), &hlcASNOidid_tc26_gost3410_12_256);
    EXPECT_EQ(hlcASNOidid_tc26_gost3410_12_256.type, &hlcASNTypeX509GostR3410_2012_PublicKeyParameters);
    EXPECT_EQ(lookup("551D01"), &hlcASNOidid_ce_authorityKeyIdentifier);
    EXPECT_EQ(lookup("551D23"), &hlcASNOidid_ce_authorityKeyIdentifier2);
    EXPECT_EQ(lookup("551D1E"), nullptr); // nameConstraints
    // A prefix of known OIDs does not match; the whole content has to be equal.
    EXPECT_EQ(lookup("551D"), nullptr);
    EXPECT_EQ(lookup(""), nullptr);
    EXPECT_EQ(hlcpASNOidTableLookup(nullptr), nullptr);

    // A null type marks an OID that defines no value type.
    struct {
        const hlcASNOid_t *oid;
        const hlcASNType_t *type;
    } types[] = {
        {&hlcASNOidid_GostR3410_2001, &hlcASNTypeX509GostR3410_2001_PublicKeyParameters},
        {&hlcASNOidid_hlcsp_gost3410_2012_key, &hlcASNTypeANY},
        {&hlcASNOidid_at_commonName, &hlcASNTypeX509X520CommonName},
        {&hlcASNOidid_at_givenName, &hlcASNTypeX509X520Name},
        {&hlcASNOidid_at_countryName, &hlcASNTypeX509X520CountryName},
        {&hlcASNOidid_at_description, &hlcASNTypeX520Description},
        {&hlcASNOidSNILS, &hlcASNTypeX509SNILS},
        {&hlcASNOidpkcs9_emailAddress, &hlcASNTypeX509EmailAddress},
        {&hlcASNOidpkcs9_unstructuredName, &hlcASNTypePKCS9PKCS9String},
        {&hlcASNOidcertReqExtensions, &hlcASNTypeX509Extensions},
        {&hlcASNOidid_ce_CRLReasons, &hlcASNTypeX509CRLReason},
        {&hlcASNOidid_pe_authorityInfoAccess, &hlcASNTypeX509AuthorityInfoAccessSyntax},
        {&hlcASNOidid_PBES2, &hlcASNTypePKCS5PBES2_params},
        {&hlcASNOidid_signedData, &hlcASNTypePKCS7SignedData},
        {&hlcASNOidid_ct_contentInfo, &hlcASNTypePKCS7ContentInfo},
        {&hlcASNOidid_data, nullptr},
        {&hlcASNOidid_tc26_gost3411_12_256, nullptr},
        {&hlcASNOidpkcs9_challengePassword, nullptr},
    };
    for (const auto &t : types)
        EXPECT_EQ(t.oid->type, t.type) << t.oid->name;
    // The decoder relies on this: no OID defines a value that is itself an OID.
    for (size_t i = 0; i < 100; i++) {
        // Records without a type are skipped, as there is no base to resolve.
        if (hlcpASNOidTable[i]->type) {
            EXPECT_NE(hlcpASNTypeBase(hlcpASNOidTable[i]->type), &hlcASNTypeOBJECT_IDENTIFIER);
        }
    }
}

TEST(Schemas, NamesTheDataCarries)
{
    EXPECT_STREQ(hlcASNTypeX509BasicConstraintsITEMS[1].name, "pathLenConstant");
    EXPECT_STREQ(hlcASNTypeX509RevokedCertificateITEMS[1].name, "revokationDate");
    EXPECT_STREQ(hlcASNTypeX509DistributionPointITEMS[2].name, "crlIssuer");
    EXPECT_STREQ(hlcASNTypeX509InvalidityDate.name, "GeneralizedTime");
    EXPECT_STREQ(hlcASNTypePKCS7DigestAlgorithmIdentifier.name, "AlgorithmIdentifier");
    EXPECT_STREQ(hlcASNTypePKCS5PBKDF2_params.name, "PBKDF2_params");
    // Member tables end with a terminator; OF types carry a one-entry table.
    EXPECT_EQ(hlcpASNTypeOk(&hlcASNTypeX509CertificateITEMS[3]), 0);
    // For an OF type, data leads to the table and the base of its entry is the element type.
    EXPECT_EQ(hlcASNTypeX509Extensions.data, hlcASNTypeX509ExtensionsITEMS);
    EXPECT_EQ(hlcASNTypeX509ExtensionsITEMS[0].base, &hlcASNTypeX509Extension);
    // A tagged CHOICE member is decoded as explicitly tagged.
    EXPECT_EQ(hlcASNTypeX509GeneralNameITEMS[4].tag, &hlcASNTagimplicit4);
    // The base is found through the tag. A CHOICE has no tag of its own to replace, which is why
    // an implicit tag on it has to act as an explicit one.
    EXPECT_EQ(hlcpASNTypeBase(&hlcASNTypeX509GeneralNameITEMS[4]), &hlcASNTypeCHOICE);
    // The DirectoryString alternatives, in order.
    const hlcASNType_t *alts = hlcASNTypeX520UnboundedDirectoryStringITEMS;
    const hlcASNType_t *want[] = {&hlcASNTypeTeletexString, &hlcASNTypePrintableString, &hlcASNTypeUniversalString,
                                  &hlcASNTypeUTF8String, &hlcASNTypeBMPString};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(alts[i].base, want[i]);
    // Entry 5 is the terminator, so there are exactly five alternatives.
    EXPECT_EQ(hlcpASNTypeOk(&alts[5]), 0);
    EXPECT_EQ(hlcpASNTypeBase(&hlcASNTypeX509X520CommonName), &hlcASNTypeCHOICE);
    EXPECT_EQ(hlcpASNTypeBase(&hlcASNTypeX509OGRNIP), &hlcASNTypeNumericString);
}

} // namespace

} // namespace oid_test
