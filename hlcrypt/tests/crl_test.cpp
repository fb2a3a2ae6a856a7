// Certificate revocation lists made by `openssl ca -gencrl`: entries,
// dates and extensions as openssl reports them, verification against the
// issuing CA, and damaged lists refused.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "x509_fixtures.h"

namespace crl_test {

using vrt::test::Bytes;
using namespace x509fx;

namespace {

// The library is started once for the whole suite, before any list is parsed.
class Crl : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(hlcInit(), HLC_STATUS_OK); }
};

// A view without a copy: the Bytes must outlive the result. The const_cast is there because
// binstr_t has no read-only form.
binstr_t bin(const Bytes &b) { return binstr_t{b.size(), const_cast<uint8_t *>(b.data())}; }

// Parses in the constructor and frees in the destructor, also after a failed parse. The status is
// stored instead of checked, because some tests expect an error. Do not copy an object of this
// type: both copies would free the same list.
struct ParsedCrl {
    hlcX509CRL_t c{};
    hlcStatus_t st;
    explicit ParsedCrl(const Bytes &der)
    {
        binstr_t b = bin(der);
        st = hlcX509CRLParseBinary(&c, &b);
    }
    ~ParsedCrl() { hlcX509CRLFree(&c); }
    hlcX509CRL_t *operator->() { return &c; }
    const hlcX509CRLEntry_t *entry(uint64_t i) const
    {
        // The vector checks the index against its capacity, not its count, so callers have to stay
        // below revoked.count themselves.
        return static_cast<const hlcX509CRLEntry_t *>(hlcpVectorValue(&c.revoked, i));
    }
};

struct Cert {
    hlcX509Cert_st c{};
    explicit Cert(const Bytes &der)
    {
        binstr_t b = bin(der);
        // A gtest ASSERT cannot be used in a constructor, hence EXPECT: a test continues even if
        // its certificate did not parse.
        EXPECT_EQ(hlcX509CertParseBinary(&c, &b), HLC_STATUS_OK);
    }
    ~Cert() { hlcX509CertFree(&c); }
};

// Upper case matches how openssl prints serial numbers. The cast keeps toupper defined for
// negative char values.
std::string hexOf(const binstr_t &b)
{
    std::string s = vrt::test::toHex(b.data, b.len);
    for (auto &ch : s)
        ch = char(toupper(static_cast<unsigned char>(ch)));
    return s;
}

std::string opensslTime(const struct tm &t)
{
    char buf[64];
    // %e pads the day with a space, as openssl does: "Jan  2 03:04:05 2024 GMT" has two spaces
    // before the 2.
    strftime(buf, sizeof buf, "%b %e %H:%M:%S %Y GMT", &t);
    return buf;
}

// The list is a ring whose head is a bare link without an extension, so an empty list gives an
// empty vector. The head must come by reference: the walk ends at its address, which a copy would
// not have. The cast relies on the link being at the start of the extension.
std::vector<const hlcX509Extension_t *> listOf(const hlcX509Link_t &head)
{
    std::vector<const hlcX509Extension_t *> out;
    for (const hlcX509Link_t *l = head.next; l != &head; l = l->next)
        out.push_back(reinterpret_cast<const hlcX509Extension_t *>(l));
    return out;
}

// openssl's view of a CRL: update times and "serial|reason" per entry.
struct OpensslView {
    std::string last, next;
    // An entry without a reason keeps the separator, as in "0BAD|".
    std::vector<std::string> entries;
};

OpensslView opensslView(const std::string &file)
{
    std::string out;
    EXPECT_TRUE(run({"crl", "-inform", "DER", "-in", file, "-noout", "-text"}, &out));
    OpensslView v;
    std::smatch m;
    // The dot does not match a line break, so the capture ends with the line.
    if (std::regex_search(out, m, std::regex("Last Update: (.*)")))
        v.last = m[1];
    if (std::regex_search(out, m, std::regex("Next Update: (.*)")))
        v.next = m[1];
    // The extension part is optional. For an entry without it the third group stays unmatched and
    // yields an empty string, which is also what reasonText gives for -1.
    std::regex entry("Serial Number: ([0-9A-F]+)\\s+Revocation Date: [^\\n]*\\n(\\s+CRL entry extensions:\\s+"
                     "X509v3 CRL Reason Code: \\s*\\n\\s+([A-Za-z ]+))?");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), entry); it != std::sregex_iterator(); ++it)
        v.entries.push_back((*it)[1].str() + "|" + (*it)[3].str());
    return v;
}

// The reason code of an entry's CRLReason extension, or -1.
int reasonOf(const hlcX509CRLEntry_t *e)
{
    // The OID is compared by address, since the parser points at the library's own OID objects.
    // The length of 5 fits an OCTET STRING around a one-byte ENUMERATED: 04 03 0A 01 04 gives 4.
    for (auto *x : listOf(e->extensions))
        if (x->oid == &hlcASNOidid_ce_CRLReasons && x->value.len == 5)
            return x->value.data[4];  // 04 03 0A 01 nn
    return -1;
}

std::string reasonText(int code)
{
    // The texts are the ones openssl prints. Any other code becomes "?", which can never match
    // because the pattern captures only letters and spaces.
    switch (code) {
    case -1: return "";
    case 1: return "Key Compromise";
    case 4: return "Superseded";
    default: return "?";
    }
}

TEST_F(Crl, EntriesDatesAndExtensionsEqualOpenssl)
{
    X509FX_REQUIRE();
    const auto &f = files();
    Cert ca(f.der("ca.der"));
    for (const char *name : {"crl.der", "many.der", "nonext.der"}) {
        SCOPED_TRACE(name);
        ParsedCrl crl(f.der(name));
        ASSERT_EQ(crl.st, HLC_STATUS_OK);
        OpensslView view = opensslView(f.path(name));
        EXPECT_EQ(crl->version, 1);
        EXPECT_EQ(hlcX509NameCompare(&crl->issuer, &ca.c.subject), 0);
        EXPECT_EQ(opensslTime(crl->this_update), view.last);
        if (std::string(name) == "nonext.der") {
            // openssl prints NONE for a missing nextUpdate, and the parser leaves the whole time
            // structure zero.
            EXPECT_EQ(view.next, "NONE");
            struct tm zero {};
            EXPECT_EQ(memcmp(&crl->next_update, &zero, sizeof zero), 0);
        } else {
            EXPECT_EQ(opensslTime(crl->next_update), view.next);
        }
        // This has to stop the test on a mismatch, because the loop uses the same index for both
        // lists.
        ASSERT_EQ(crl->revoked.count, view.entries.size());
        for (uint64_t i = 0; i < crl->revoked.count; i++) {
            const hlcX509CRLEntry_t *e = crl.entry(i);
            EXPECT_EQ(hexOf(e->serial) + "|" + reasonText(reasonOf(e)), view.entries[i]) << i;
            EXPECT_EQ(opensslTime(e->revocation_date), "Jan  2 03:04:05 2024 GMT");
            EXPECT_EQ(e->key_usage, nullptr);
        }
        auto ext = listOf(crl->extensions);
        ASSERT_EQ(ext.size(), 2u);
        EXPECT_EQ(ext[0]->oid, &hlcASNOidid_ce_authorityKeyIdentifier2);
        EXPECT_EQ(ext[1]->oid, &hlcASNOidid_ce_CRLNumber);
        EXPECT_EQ(crl->key_usage, nullptr);
        // The algorithm is named twice in a CRL, outside and inside the signed part, and both must
        // resolve to the same OID object.
        EXPECT_EQ(crl->sig_alg, &hlcASNOidid_tc26_signwithdigest_gost3410_12_512);
        EXPECT_EQ(crl->tbs_sig_alg, &hlcASNOidid_tc26_signwithdigest_gost3410_12_512);
        // 128 bytes are the two 64-byte halves of a 512-bit GOST signature.
        EXPECT_EQ(crl->signature.len, 128u);
    }
    ParsedCrl small(f.der("crl.der"));
    ASSERT_EQ(small->revoked.count, 3u);
    // openssl writes the entries in serial order.
    EXPECT_EQ(hexOf(small.entry(0)->serial), "0BAD");
    EXPECT_EQ(reasonOf(small.entry(0)), -1);
    EXPECT_EQ(reasonOf(small.entry(1)), 1);
}

TEST_F(Crl, VerifiesAgainstItsCaOnly)
{
    X509FX_REQUIRE();
    const auto &f = files();
    Cert ca(f.der("ca.der")), leaf(f.der("leaf12a.der")), rsa(f.der("rsa.der"));
    for (const char *name : {"crl.der", "nonext.der"}) {
        SCOPED_TRACE(name);
        // openssl agrees about the re-signed list without nextUpdate.
        std::string out;
        EXPECT_TRUE(run({"crl", "-inform", "DER", "-in", f.path(name), "-CAfile", f.path("ca.pem"), "-noout"}, &out));
        ParsedCrl crl(f.der(name));
        ASSERT_EQ(crl.st, HLC_STATUS_OK);
        EXPECT_EQ(hlcX509CRLVerify(&crl.c, &ca.c), HLC_STATUS_OK);
        // A certificate whose key did not sign the list gives FAIL, while one whose key cannot be
        // used for this check at all gives UNSUPPORTED. Callers can tell the two apart.
        EXPECT_EQ(hlcX509CRLVerify(&crl.c, &leaf.c), HLC_STATUS_FAIL);
        EXPECT_EQ(hlcX509CRLVerify(&crl.c, &rsa.c), HLC_STATUS_UNSUPPORTED);
    }
}

TEST_F(Crl, ManyEntriesKeepTheirExtensionListsAfterGrowth)
{
    X509FX_REQUIRE();
    ParsedCrl crl(files().der("many.der"));
    ASSERT_EQ(crl.st, HLC_STATUS_OK);
    ASSERT_EQ(crl->revoked.count, 600u);
    // Getting here takes repeated growth, which may move the entries. Each entry contains its list
    // head, so links to the head's old address have to be set again after a move.
    EXPECT_GT(crl->revoked.capacity, 512u);
    for (uint64_t i = 0; i < 600; i++) {
        const hlcX509CRLEntry_t *e = crl.entry(i);
        // Every list, empty or not, still runs round through its own head.
        const hlcX509Link_t *h = &e->extensions;
        // In an empty list the head's next and prev are the head itself, so the same two checks
        // hold.
        EXPECT_EQ(h->next->prev, h) << i;
        EXPECT_EQ(h->prev->next, h) << i;
        // The reasons repeat in threes: 1 for entry 0, none for entry 1, 4 for entry 2. An
        // extension list attached to the wrong entry would break the pattern.
        EXPECT_EQ(reasonOf(e), i % 3 == 0 ? 1 : i % 3 == 1 ? -1 : 4) << i;
        EXPECT_EQ(e->serial.len, 2u);
        // Serials are big-endian and count up from 0x2000, so entry 599 has 0x2257. A lost or
        // swapped entry shows up here.
        EXPECT_EQ(e->serial.data[0] << 8 | e->serial.data[1], 0x2000 + int(i));
    }
    // The walk stops at the first non-zero result.
    int calls = 0;
    // The callback captures nothing and reaches its counter through the user pointer. Its 1 on the
    // third entry ends the walk and becomes the return value.
    EXPECT_EQ(hlcX509CRLForEach(
                  &crl.c, [](const hlcX509CRLEntry_t *, void *u) { return ++*static_cast<int *>(u) == 3 ? 1 : 0; },
                  &calls),
              1);
    EXPECT_EQ(calls, 3);
    calls = 0;
    // The comma expression counts the entry and returns 0, so the walk goes on to the end.
    EXPECT_EQ(hlcX509CRLForEach(
                  &crl.c, [](const hlcX509CRLEntry_t *, void *u) { return ++*static_cast<int *>(u), 0; }, &calls),
              0);
    EXPECT_EQ(calls, 600);
}

TEST_F(Crl, MinimalListParses)
{
    X509FX_REQUIRE();
    // Paths index nested elements: {0, k} is field k of the signed part. The innermost call below
    // runs first, so fields 6, 5, 4 and 0 go in that order. Removing field 0 first would shift the
    // numbers of the rest.
    const Bytes crl = files().der("crl.der");
    // No version, no nextUpdate, no entries, no extensions.
    Bytes minimal = replaceAt(replaceAt(replaceAt(replaceAt(crl, {0, 6}, {}), {0, 5}, {}), {0, 4}, {}), {0, 0}, {});
    ParsedCrl c(minimal);
    // The edits invalidate the signature, yet parsing succeeds: only hlcX509CRLVerify looks at it.
    ASSERT_EQ(c.st, HLC_STATUS_OK);
    EXPECT_EQ(c->version, 1);
    EXPECT_EQ(c->revoked.count, 0u);
    // An empty list is a head that points to itself, not a null pointer.
    EXPECT_EQ(c->extensions.next, &c->extensions);
    EXPECT_EQ(c->next_update.tm_year, 0);
    EXPECT_EQ(c->sig_alg, &hlcASNOidid_tc26_signwithdigest_gost3410_12_512);
    EXPECT_EQ(c->signature.len, 128u);

    // Entries without CRL extensions.
    ParsedCrl noext(replaceAt(crl, {0, 6}, {}));
    ASSERT_EQ(noext.st, HLC_STATUS_OK);
    EXPECT_EQ(noext->revoked.count, 3u);
    EXPECT_EQ(noext->extensions.next, &noext->extensions);
    EXPECT_EQ(noext->signature.len, 128u);
}

// A damaged list is an error, never a list with fewer entries.
TEST_F(Crl, DamagedListsAreRefused)
{
    X509FX_REQUIRE();
    const Bytes crl = files().der("crl.der");
    struct Case {
        const char *what;
        Bytes der;
        hlcStatus_t status;
    };
    // Entry 1 is used because it carries a reason code, so path {0, 5, 1, 2, 0, 1} reaches an
    // extension value inside it.
    Bytes entry1 = slice(crl, elementAt(crl, {0, 5, 1}));
    // Wrong structure gives BAD_FORMAT. Only the cut list gives BAD_LENGTH, as its outer length
    // promises one byte more than there is. In 04050201010500 the OCTET STRING holds an INTEGER
    // and then a NULL, so the inner element ends two bytes early.
    const std::vector<Case> cases = {
        {"version 0", replaceAt(crl, {0, 0}, vrt::test::fromHex("020100")), HLC_STATUS_BAD_FORMAT},
        {"version 2", replaceAt(crl, {0, 0}, vrt::test::fromHex("020102")), HLC_STATUS_BAD_FORMAT},
        {"an entry whose serial is an OCTET STRING", replaceAt(crl, {0, 5, 1, 0}, vrt::test::fromHex("04020BAD")),
         HLC_STATUS_BAD_FORMAT},
        {"an entry without a date", replaceAt(crl, {0, 5, 1, 1}, {}), HLC_STATUS_BAD_FORMAT},
        {"a NULL among the entries", replaceAt(crl, {0, 5, 1}, concat({entry1, vrt::test::fromHex("0500")})),
         HLC_STATUS_BAD_FORMAT},
        {"a CRL extension value that is no element", replaceAt(crl, {0, 6, 0, 1, 1}, vrt::test::fromHex("0402FFFF")),
         HLC_STATUS_BAD_FORMAT},
        {"bytes after a CRL extension value", replaceAt(crl, {0, 6, 0, 1, 1}, vrt::test::fromHex("04050201010500")),
         HLC_STATUS_BAD_FORMAT},
        {"a CRL extension value in the high-tag-number form",
         replaceAt(crl, {0, 6, 0, 1, 1}, highTagElement(0x04, contentOf(crl, elementAt(crl, {0, 6, 0, 1, 1})))),
         HLC_STATUS_BAD_FORMAT},
        {"an entry extension value in the high-tag-number form",
         replaceAt(crl, {0, 5, 1, 2, 0, 1}, highTagElement(0x04, contentOf(crl, elementAt(crl, {0, 5, 1, 2, 0, 1})))),
         HLC_STATUS_BAD_FORMAT},
        {"an entry extension value that is no element", replaceAt(crl, {0, 5, 1, 2, 0, 1}, vrt::test::fromHex("0401FF")),
         HLC_STATUS_BAD_FORMAT},
        {"an empty issuer", replaceAt(crl, {0, 2}, vrt::test::fromHex("3000")), HLC_STATUS_BAD_FORMAT},
        {"a truncated list", Bytes(crl.begin(), crl.end() - 1), HLC_STATUS_BAD_LENGTH},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Guards the case itself: an edit that changed nothing would test the good list.
        ASSERT_NE(c.der, crl);
        ParsedCrl p(c.der);
        EXPECT_EQ(p.st, c.status);
        // A failed parse hands back nothing, not even the entries read before the error, and the
        // destructor then frees an emptied structure.
        EXPECT_EQ(p->revoked.count, 0u);
        EXPECT_EQ(p->asn.input.data, nullptr);
    }
}

} // namespace

} // namespace crl_test
