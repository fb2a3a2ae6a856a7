// The certificate model's lists, filters, text utilities and root chains.
#include "cert_fixtures.h"
#include "cert_processor_fixture.h"

#include <hlcrypt/hlc_asn1.h>
#include <hlcrypt/hlc_oid.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

namespace cert_processor_test {

namespace {

using namespace cpfx;
using UserInterface::filtertype;

// Takes the names in list order and drops the slot index, so a certificate listed twice gives its
// name twice and the callers can check order as well as content.
std::vector<std::string> subjectNames(const CertProcessor::InfoList &list)
{
    std::vector<std::string> out;
    for (const auto &e : list)
        out.push_back(e.second.subject.commonName);
    return out;
}

// The storage lists its slots in no fixed order: filters are compared as
// sets of names.
std::vector<std::string> sortedNames(const CertProcessor::InfoList &list)
{
    // Sorting keeps duplicates, so two certificates that share a common name still have to appear
    // twice on both sides of a comparison.
    std::vector<std::string> out = subjectNames(list);
    std::sort(out.begin(), out.end());
    return out;
}

// Takes its argument by value, so the expected lists inside the const case tables are sorted as
// copies and stay as written.
std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// The counterpart for certificates read out of a PKCS#7 bundle. The chain tests compare its result
// unsorted, because the order from issued certificate to root is part of what they check.
std::vector<std::string> subjectNames(const std::vector<CertProps> &list)
{
    std::vector<std::string> out;
    for (const auto &p : list)
        out.push_back(p.subject.commonName);
    return out;
}

// The user storage: two certificates under "Viewer Inter", one under
// "Rsa Root", one expired and one not yet valid (both "leaf.test").
void fillUserStorage()
{
    // These three come from the certfx fixtures and the next two from the GOST chain fixtures, so
    // a caller has to make sure that both sets exist first. The slot numbers are left open here;
    // only a negative result counts as a failure.
    for (const char *n : {"user.der", "server.der", "rsauser.der"})
        ASSERT_GE(addRaw(CertStorage::CT_USER, certfx::bytes(n)), 0) << n;
    for (const char *n : {"leafExpired.der", "leafNotYet.der"})
        ASSERT_GE(addRaw(CertStorage::CT_USER, chainFile(n)), 0) << n;
}

// One row of the filter table. The result is what fillInfoList returns, the number of entries kept
// or a negative code, while kept is what the processor's own list holds afterwards. That list need
// not be empty after an error, so the two are stated separately.
struct FilterCase {
    const char *what;
    CertProcessor::FilterList filters;
    int result;
    std::vector<std::string> kept;
};

// Each row runs through three fresh processors: p filters its own list, q also hands the result to
// an output list, and r lists without filters to supply the storage's order. Separate objects keep
// the entries of one call out of the next.
TEST(CertProcessorLists, FiltersNarrowTheUserList)
{
    CPFX_NEED_CHAINS();
    ASSERT_FALSE(certfx::dir().empty());
    // Both date-invalid certificates carry the name "leaf.test", so it stands here twice and a
    // filter that lost one of them would be noticed.
    const std::vector<std::string> all{"Viewer User", "as.example.test", "Rsa User", "leaf.test", "leaf.test"};
    // An expression has to match the whole name: "Viewer.*" keeps "Viewer User", but "Vie" keeps
    // nothing. The validity kinds do not use their text, as "ignored" shows. Filters apply one
    // after another to an already filled list, so an undefined kind returns -22 and leaves what
    // the earlier filters kept: all five entries when it comes first, only "Rsa User" after the
    // issuer filter.
    const std::vector<FilterCase> cases = {
        {"no filter", {}, 5, all},
        {"empty expression keeps everything", {{UserInterface::FT_SUBJECT_CN, ""}}, 5, all},
        {"subject CN by a leading word", {{UserInterface::FT_SUBJECT_CN, "Viewer.*"}}, 1, {"Viewer User"}},
        {"subject organisation", {{UserInterface::FT_SUBJECT_ORG, "Viewer Org"}}, 1, {"Viewer User"}},
        {"issuer CN", {{UserInterface::FT_ISSUER_CN, "Viewer Inter"}}, 2, {"Viewer User", "as.example.test"}},
        {"issuer organisation", {{UserInterface::FT_ISSUER_ORG, "Viewer Org"}}, 2, {"Viewer User", "as.example.test"}},
        {"valid now", {{UserInterface::FT_VALID, "ignored"}}, 3, {"Viewer User", "as.example.test", "Rsa User"}},
        {"expired or not yet valid", {{UserInterface::FT_EXPIRED, ""}}, 2, {"leaf.test", "leaf.test"}},
        {"filters combine with AND", {{UserInterface::FT_SUBJECT_CN, "leaf.*"}, {UserInterface::FT_VALID, ""}}, 0, {}},
        {"a prefix alone does not match the whole name", {{UserInterface::FT_SUBJECT_CN, "Vie"}}, 0, {}},
        {"an invalid expression drops everything", {{UserInterface::FT_SUBJECT_CN, "(Viewer"}}, 0, {}},
        {"an undefined kind is refused", {{static_cast<filtertype>(5), ""}}, -22, all},
        {"filters before an undefined kind stay applied",
         {{UserInterface::FT_ISSUER_CN, "Rsa Root"}, {static_cast<filtertype>(6), ""}}, -22, {"Rsa User"}},
    };
    isolated([&] {
        fillUserStorage();
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            CertProcessor p = processor(CertStorage::CT_USER);
            // The table is const, so the calls get a copy of the row's filters; the same copy
            // serves both p and q.
            auto filters = c.filters;
            EXPECT_EQ(c.result, p.fillInfoList(filters));
            EXPECT_EQ(sorted(c.kept), sortedNames(p.infoList));
            // The output list starts with a made-up entry for slot 99. Its common name is empty,
            // so if the call appended instead of replacing, an extra empty name would show up in
            // the comparison below.
            CertProcessor::InfoList out{{99, CertProps()}};
            CertProcessor q = processor(CertStorage::CT_USER);
            EXPECT_EQ(c.result, q.fillInfoList(filters, out));
            // On an error the output list ends up empty, unlike the processor's own list, which
            // still holds the entries kept so far.
            EXPECT_EQ(c.result < 0 ? std::vector<std::string>{} : sorted(c.kept), sortedNames(out));
            // Filtering keeps the storage's order.
            CertProcessor r = processor(CertStorage::CT_USER);
            r.fillInfoList();
            std::vector<int> order = r.getFilteredIndicies();
            std::vector<int> kept = p.getFilteredIndicies();
            // The expected order is the unfiltered order with the dropped slots left out. If the
            // storage listed 3, 0, 4, 1, 2 and the filter kept slots 0 and 1, the result would
            // have to be 0, 1.
            std::vector<int> expectOrder;
            for (int i : order)
                if (std::count(kept.begin(), kept.end(), i))
                    expectOrder.push_back(i);
            // Order is only promised for a successful call; after an error the names compared
            // above are enough.
            if (c.result >= 0) {
                EXPECT_EQ(expectOrder, kept);
            }
        }
    });
}

TEST(CertProcessorLists, InfoListEntriesCarrySlotsAndProperties)
{
    ASSERT_FALSE(certfx::dir().empty());
    isolated([] {
        // A fresh storage numbers its slots from 0 in the order of adding. The exact numbers are
        // asserted because the checks below look up slot 0 as the user certificate and leave out
        // slot 1 as the unparseable one.
        ASSERT_EQ(0, addRaw(CertStorage::CT_USER, certfx::bytes("user.der")));
        ASSERT_EQ(1, addRaw(CertStorage::CT_USER, {'n', 'o', 't'}));
        // A PEM file is stored as it is, and its slot must give an entry just as the DER one does.
        ASSERT_EQ(2, addRaw(CertStorage::CT_USER, certfx::bytes("server.pem")));
        CertProcessor p = processor(CertStorage::CT_USER);
        CertProcessor::InfoList out;
        // Three slots listed, the unparseable one gives no entry.
        EXPECT_EQ(3, p.fillInfoList(out));
        ASSERT_EQ(2u, out.size());
        std::vector<int> expected;
        for (int i : listed(CertStorage::CT_USER))
            if (i != 1)
                expected.push_back(i);
        // The call above was given an output list, yet the processor's own list is filled too, and
        // that is where these indexes come from.
        EXPECT_EQ(expected, p.getFilteredIndicies());
        const auto entry = std::find_if(out.begin(), out.end(), [](const auto &e) { return e.first == 0; });
        ASSERT_NE(out.end(), entry);
        const auto &user = entry->second;
        EXPECT_EQ("Viewer User", user.subject.commonName);
        EXPECT_EQ("RU", user.subject.country);
        EXPECT_EQ("Viewer Inter", user.issuer.commonName);
        // The serial number is kept as raw bytes, here the single byte 0x20, not as text.
        EXPECT_EQ(std::vector<char>{0x20}, user.serial);
        EXPECT_LT(user.notBefore, user.notAfter);
        // Filling again without clearing lists everything twice.
        EXPECT_EQ(3, p.fillInfoList());
        expected.insert(expected.end(), expected.begin(), expected.end());
        EXPECT_EQ(expected, p.getFilteredIndicies());
        p.clearInfoList();
        EXPECT_TRUE(p.infoList.empty());
    });
}

// A slot is not the same as an entry: one slot with a bundle expands to several entries that share
// its index, and an unreadable slot gives none. Code that maps a list position back to the storage
// has to go through the index.
TEST(CertProcessorLists, CaSlotHoldingABundleGivesOneEntryPerCertificate)
{
    ASSERT_FALSE(certfx::dir().empty());
    isolated([] {
        ASSERT_EQ(0, addRaw(CertStorage::CT_CA, certfx::bytes("vroot.der")));
        ASSERT_EQ(1, addRaw(CertStorage::CT_CA, certfx::bytes("bundle.p7b")));
        ASSERT_EQ(2, addRaw(CertStorage::CT_CA, {'x'}));
        CertProcessor p = processor(CertStorage::CT_CA);
        // The return value counts the slots listed, not the entries made: three slots here, but
        // four entries, one from the single root and three from the bundle.
        EXPECT_EQ(3, p.fillInfoList());
        std::vector<int> indexes;
        std::vector<std::string> names;
        // The expectation follows the storage's own order. For a listing of 0, 1, 2 the indexes
        // are 0, 1, 1, 1, and the bundle's certificates keep their order inside the bundle.
        for (int i : listed(CertStorage::CT_CA)) {
            if (i == 0) {
                indexes.push_back(0);
                names.push_back("Viewer Root");
            } else if (i == 1) {
                indexes.insert(indexes.end(), {1, 1, 1});
                names.insert(names.end(), {"Viewer User", "Viewer Inter", "Viewer Root"});
            }
        }
        EXPECT_EQ(indexes, p.getFilteredIndicies());
        EXPECT_EQ(names, subjectNames(p.infoList));
        // The root list holds every readable slot as it is stored.
        EXPECT_EQ(3, p.fillRootList());
        // Unlike the info list, the root list does not parse anything: the slot holding just "x"
        // is counted, and the bundle stays one element.
        ASSERT_EQ(3u, p.roots.size());
        const auto bundle = certfx::bytes("bundle.p7b");
        // The roots stand in listing order, so the position of slot 1 in the listing is also its
        // position in the root list. Comparing inside EXPECT_TRUE keeps a mismatch from printing
        // the binary content.
        EXPECT_TRUE(std::string(bundle.begin(), bundle.end()) == p.roots[positionOf(listed(CertStorage::CT_CA), 1)]);
        p.clearRoot();
        p.addRoot("r");
        EXPECT_EQ(std::vector<std::string>{"r"}, p.roots);
    });
}

// CRLs share the entry type of certificates: the issuer is filled, the subject stays empty, and
// the two dates hold the start and end of the CRL's own validity. The issuer and expiry filters
// therefore work on them unchanged.
TEST(CertProcessorLists, CrlListShowsTheIssuersOfReadableCrls)
{
    ASSERT_FALSE(certfx::dir().empty());
    isolated([] {
        ASSERT_EQ(0, addRaw(CertStorage::CT_CRL, certfx::bytes("crlOld.der")));
        ASSERT_EQ(1, addRaw(CertStorage::CT_CRL, {'b', 'a', 'd'}));
        ASSERT_EQ(2, addRaw(CertStorage::CT_CRL, certfx::bytes("crlRoot.pem")));
        CertProcessor p = processor(CertStorage::CT_CRL);
        CertProcessor::FilterList filters{{UserInterface::FT_ISSUER_CN, "Viewer.*"}};
        EXPECT_EQ(2, p.fillInfoList(filters));
        std::vector<int> expected = listed(CertStorage::CT_CRL);
        // Slot 1 is listed by the storage although its content is no CRL, so it has to be taken
        // out to match the entries.
        expected.erase(std::find(expected.begin(), expected.end(), 1));
        EXPECT_EQ(expected, p.getFilteredIndicies());
        const auto entry =
            std::find_if(p.infoList.begin(), p.infoList.end(), [](const auto &e) { return e.first == 0; });
        ASSERT_NE(p.infoList.end(), entry);
        const CertProps &old = entry->second;
        EXPECT_EQ("Viewer Inter", old.issuer.commonName);
        EXPECT_EQ("Viewer Org", old.issuer.organization);
        EXPECT_TRUE(old.subject.commonName.empty());
        EXPECT_EQ(1704067200, old.notBefore); // 2024-01-01 00:00:00 UTC
        EXPECT_EQ(1706745600, old.notAfter);  // 2024-02-01
        // Both lapsed long ago.
        filters = {{UserInterface::FT_EXPIRED, ""}};
        p.clearInfoList();
        EXPECT_EQ(2, p.fillInfoList(filters));
    });
}

TEST(CertProcessorLists, UnopenableStoragesGiveTheirCodes)
{
    // The processor is set up by hand because the processor() helper would give it root's context.
    // A user that does not exist has no storage to open, which is reported as -14 both with and
    // without filters.
    Context nobody("no-such-user-here");
    CertProcessor p;
    p.ctx = PContext(nobody);
    p.certType = CertStorage::CT_USER;
    EXPECT_EQ(-14, p.fillInfoList());
    CertProcessor::FilterList filters;
    EXPECT_EQ(-14, p.fillInfoList(filters));
    // A storage type outside the known values ends in the same code as a storage that cannot be
    // opened.
    p.certType = static_cast<CertStorage::CertType>(9);
    EXPECT_EQ(-14, p.fillInfoList());
}

// A delimiter at the start or in the middle yields an empty piece, but one at the very end does
// not: "a//b/" gives "a", "" and "b". Empty text gives no pieces at all, not one empty piece.
TEST(CertProcessorText, SplitKeepsInnerEmptyPieces)
{
    const struct {
        const char *text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a//b/", {"a", "", "b"}},
        {"/a", {"", "a"}},
        {"a/b/c", {"a", "b", "c"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.pieces, CertProcessor::split(c.text, '/'));
        // The overload with an output vector appends to it, so the earlier element stays and the
        // size is one more than the number of pieces: four for "a/b/c".
        std::vector<std::string> out{"kept"};
        CertProcessor::split(c.text, '/', out);
        EXPECT_EQ(c.pieces.size() + 1, out.size());
    }
}

// The two marks must match exactly and in order, including the two blanks after "issuer:";
// otherwise every name stays empty. Each side is split at the slashes into common name, country
// and organisation. With fewer than three pieces only the common name is taken, so "User/RU" loses
// its country.
TEST(CertProcessorText, ParseCertInfoStrReadsNamesOfTheDescription)
{
    const struct {
        const char *text;
        const char *subject[3]; // commonName, country, organization
        const char *issuer[3];
    } cases[] = {
        {"Subject: User/RU/Org, issuer:  Root CA/DE/CA Org", {"User", "RU", "Org"}, {"Root CA", "DE", "CA Org"}},
        {"Subject: User/RU, issuer:  Root CA", {"User", "", ""}, {"Root CA", "", ""}},
        {"Subject: , issuer:  ", {"", "", ""}, {"", "", ""}},
        {"Subject: User/RU/Org, issuer: one blank", {"", "", ""}, {"", "", ""}},
        {"no marks at all", {"", "", ""}, {"", "", ""}},
        {"x, issuer:  A/B/C Subject: S", {"", "", ""}, {"", "", ""}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const CertProps p = CertProcessor::ParseCertInfoStr(c.text);
        EXPECT_EQ(c.subject[0], p.subject.commonName);
        EXPECT_EQ(c.subject[1], p.subject.country);
        EXPECT_EQ(c.subject[2], p.subject.organization);
        EXPECT_EQ(c.issuer[0], p.issuer.commonName);
        EXPECT_EQ(c.issuer[1], p.issuer.country);
        EXPECT_EQ(c.issuer[2], p.issuer.organization);
        // The description carries neither serial number nor dates, so these keep their default
        // values.
        EXPECT_TRUE(p.serial.empty());
        EXPECT_EQ(0, p.notAfter);
    }
}

// Converts a name with seven attributes into a map of five. The second common name does not
// replace the first, and an attribute whose identifier has no key is skipped without an error.
TEST(CertProcessorText, NameAttributesMapToTheirKeys)
{
    hlcX509Name_t name;
    ASSERT_EQ(HLC_STATUS_OK, hlcX509NameInit(&name));
    const struct {
        const hlcASNOid_t *oid;
        const hlcASNType_t *type;
        const char *text;
    } values[] = {
        {&hlcASNOidid_at_commonName, &hlcASNTypeUTF8String, "First"},
        {&hlcASNOidid_at_commonName, &hlcASNTypeUTF8String, "Second"},
        {&hlcASNOidid_at_countryName, &hlcASNTypePrintableString, "RU"},
        {&hlcASNOidid_at_organizationName, &hlcASNTypeBMPString, "\0O"},
        {&hlcASNOidpkcs9_emailAddress, &hlcASNTypeIA5String, "a@b"},
        {&hlcASNOidid_at_pseudonym, &hlcASNTypeUTF8String, "P"},
        {&hlcASNOidid_tc26_gost3410_12_256, &hlcASNTypeUTF8String, "ignored"},
    };
    for (const auto &v : values) {
        // The BMP string starts with a zero byte, where strlen would give 0, so its length is set
        // to its two bytes by hand. The other values are measured normally.
        const size_t len = v.text[0] ? std::strlen(v.text) : 2;
        binstr_t bytes{len, reinterpret_cast<uint8_t *>(const_cast<char *>(v.text))};
        ASSERT_EQ(HLC_STATUS_OK, hlcX509NameAddValue(&name, v.oid, v.type, &bytes, 0));
    }
    // Never destroyed: the map's byte buffers are libcipherkit's type, whose
    // name another type of libvrtcore shares, so this program instantiates
    // none of its members.
    static auto *fields = new std::map<unsigned, Crypto::X509Cert::DirectoryString>;
    EXPECT_EQ(0, CertProcessor::hlcrypt_convert_name(&name, *fields));
    // The values are read only after the name is freed, so the map must hold its own copies of the
    // bytes and not point into the name.
    hlcX509NameFree(&name);
    // A value occupies the bytes from start up to, but not including, end within its array. The
    // lookup with at() throws if a key is missing.
    auto text = [&](unsigned key) {
        const auto &v = fields->at(key).value;
        return std::string(v.array.get() + v.start, v.end - v.start);
    };
    // Asserted before the lookups, as a wrong count makes the single keys meaningless.
    ASSERT_EQ(5u, fields->size());
    EXPECT_EQ("First", text(3));
    EXPECT_EQ(Crypto::X509Cert::DirectoryString::UTF8, fields->at(3).type);
    EXPECT_EQ("RU", text(6));
    // Only UTF8 and BMP strings have a type of their own in these results; PrintableString here
    // and IA5String below are both reported as Other.
    EXPECT_EQ(Crypto::X509Cert::DirectoryString::Other, fields->at(6).type);
    EXPECT_EQ(std::string("\0O", 2), text(10));
    EXPECT_EQ(Crypto::X509Cert::DirectoryString::BMP, fields->at(10).type);
    EXPECT_EQ("a@b", text(191));
    EXPECT_EQ(Crypto::X509Cert::DirectoryString::Other, fields->at(191).type);
    EXPECT_EQ("P", text(65));
    // A null name counts as an empty one: the call succeeds and adds nothing, as the unchanged
    // size below confirms, and then a null map is accepted as well.
    EXPECT_EQ(0, CertProcessor::hlcrypt_name_to_fields(nullptr, fields));
    EXPECT_EQ(0, CertProcessor::hlcrypt_name_to_fields(nullptr, nullptr));
    EXPECT_EQ(5u, fields->size());
}

// ---- Root chains ----

struct ChainSearch {
    const char *what;
    std::vector<std::string> stored; // CA storage, in slot order
    std::string cert;                // a chain fixture; "bundle:" prefix for a bundle of it
    std::vector<std::string> chain;  // subject names of the root chain, empty: none
};

// The climb looks in the CA storage for the issuer of the certificate, then for the issuer of that
// one, until it reaches a self-signed CA. The result is a PKCS#7 bundle of the issuers, nearest
// first, without the certificate itself. If no self-signed CA is reached the result is empty,
// never a partial chain.
TEST(CertProcessorRoots, RootChainsAreClimbedFromTheCaStorage)
{
    CPFX_NEED_CHAINS();
    // For "leafDeep" the storage holds root, inter, inter2 in that order, yet the chain comes out
    // as inter2, inter, root, so storage order does not matter. The two cross-signed CAs have no
    // self-signed end, and the search must finish with an empty result instead of going round
    // between them.
    const std::vector<ChainSearch> cases = {
        {"directly under a self-signed CA", {"root"}, "leafRoot", {"Chain Root"}},
        {"through an intermediate", {"root", "inter"}, "leaf", {"Chain Inter", "Chain Root"}},
        {"two intermediates, stored top first", {"root", "inter", "inter2"}, "leafDeep",
         {"Chain Inter 2", "Chain Inter", "Chain Root"}},
        {"intermediate without its root", {"inter"}, "leaf", {}},
        {"another root only", {"root512"}, "leaf", {}},
        {"searched by a bundle's first certificate", {"root", "inter"}, "bundle:leaf", {"Chain Inter", "Chain Root"}},
        {"cross-signed CAs end the climb", {"crossA", "crossB"}, "leafCross", {}},
        {"an empty CA storage", {}, "leaf", {}},
    };
    const std::string dir = chains();
    isolated([&] {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            for (const auto &n : c.stored)
                ASSERT_GE(importCa(chainFile(n + ".der")), 0);
            CertProcessor p = processor(CertStorage::CT_USER);
            // rfind with position 0 can only match at the start, which makes it a prefix test; the
            // 7 below is the length of "bundle:".
            const bool asBundle = c.cert.rfind("bundle:", 0) == 0;
            const std::string name = asBundle ? c.cert.substr(7) : c.cert;
            // The bundle gets an unrelated root as its second certificate, so a search that used
            // anything but the first would not find the expected chain.
            const std::vector<char> cert =
                asBundle ? bundleOf(dir, {name, "root512"}) : chainFile(name + ".pem");
            const std::vector<char> chain = p.getRootForCert(cert);
            EXPECT_EQ(c.chain, subjectNames(CertProcessor::parseRootP7b(vsec(chain))));
            // The overload for SecContainer must give the same bytes, even though this processor
            // has already done one search.
            EXPECT_EQ(sec(chain), p.getRootForCert(sec(cert)));
            // A fresh storage for the next case.
            std::filesystem::remove_all("/etc/vrt/cert");
            // The whole certificate folder was removed, so the storage folders have to exist again
            // before the next case imports into them.
            makeStorageFolders();
        }
    });
}

TEST(CertProcessorRoots, DirectRootGivesItsStoredBundleAndBadSlotsArePassedOver)
{
    CPFX_NEED_CHAINS();
    const std::string dir = chains();
    isolated([&] {
        ASSERT_EQ(0, addRaw(CertStorage::CT_CA, {'n', 'o'}));
        // A bundle without certificates cannot issue anything.
        ASSERT_EQ(1, addRaw(CertStorage::CT_CA, bundleOf(dir, {})));
        ASSERT_EQ(2, importCa(chainFile("root.der")));
        CertProcessor p = processor(CertStorage::CT_USER);
        // The issuer is itself self-signed, so the climb ends at the first step and the result is
        // the content of slot 2, byte for byte as stored. The two bad slots before it must not
        // stop the search.
        const std::vector<char> chain = p.getRootForCert(chainFile("leafRoot.der"));
        // The search loaded the root list by itself, without a call to fillRootList, and the
        // unusable slots are in it too.
        ASSERT_EQ(3u, p.roots.size());
        EXPECT_TRUE(p.roots[positionOf(listed(CertStorage::CT_CA), 2)] == std::string(chain.begin(), chain.end()));
        // Input that does not parse and input that is empty both give an empty chain.
        EXPECT_TRUE(p.getRootForCert(std::vector<char>{'z'}).empty());
        EXPECT_TRUE(p.getRootForCert(SecContainer()).empty());
    });
}

TEST(CertProcessorRoots, ShortBundlesAreCompletedFromTheRoots)
{
    CPFX_NEED_CHAINS();
    const std::string dir = chains();
    isolated([&] {
        ASSERT_GE(importCa(chainFile("root.der")), 0);
        ASSERT_GE(importCa(chainFile("inter.der")), 0);
        CertProcessor p = processor(CertStorage::CT_CA);
        // The bundle holds only inter2. The result starts with that certificate and continues with
        // the chain climbed from the storage, so it can be used without the CA storage at hand.
        const SecContainer full = p.getFullChainP7bForShortP7b(sec(bundleOf(dir, {"inter2"})));
        EXPECT_EQ((std::vector<std::string>{"Chain Inter 2", "Chain Inter", "Chain Root"}),
                  subjectNames(CertProcessor::parseRootP7b(vsec(full))));
        // Only the first certificate counts: what follows it is replaced.
        const SecContainer replaced = p.getFullChainP7bForShortP7b(sec(bundleOf(dir, {"inter", "root512"})));
        EXPECT_EQ((std::vector<std::string>{"Chain Inter", "Chain Root"}),
                  subjectNames(CertProcessor::parseRootP7b(vsec(replaced))));
        // A self-signed first certificate: the input as it is.
        const SecContainer selfSigned = sec(bundleOf(dir, {"root", "inter"}));
        // Nothing is left to climb, so the input comes back unchanged, including the intermediate
        // that follows the root in it.
        EXPECT_EQ(selfSigned, p.getFullChainP7bForShortP7b(selfSigned));
        // A bare DER certificate is not accepted in place of a bundle, and a bundle whose root is
        // not stored, as in the next check, also gives an empty result.
        EXPECT_TRUE(p.getFullChainP7bForShortP7b(sec(chainFile("inter.der"))).empty());
        EXPECT_TRUE(p.getFullChainP7bForShortP7b(sec(bundleOf(dir, {"inter512"}))).empty());

        // Both parts are required: a certificate that does not parse or an empty chain gives an
        // empty result. With both present the certificate comes first and the chain after it, and
        // PEM input is accepted.
        EXPECT_TRUE(p.appendRootChainToCert({'x'}, bundleOf(dir, {"root"})).empty());
        EXPECT_TRUE(p.appendRootChainToCert(chainFile("inter.der"), {}).empty());
        const std::vector<char> two = p.appendRootChainToCert(chainFile("inter.pem"), bundleOf(dir, {"root"}));
        EXPECT_EQ((std::vector<std::string>{"Chain Inter", "Chain Root"}),
                  subjectNames(CertProcessor::parseRootP7b(vsec(two))));
    });
}

TEST(CertProcessorRoots, CaFoundByIssuerNameAndRootPropertiesRead)
{
    CPFX_NEED_CHAINS();
    const std::string dir = chains();
    isolated([&] {
        ASSERT_GE(importCa(chainFile("root.der")), 0);
        ASSERT_GE(importCa(chainFile("inter.der")), 0);
        CertProcessor p = processor(CertStorage::CT_USER);
        UserInterface::VrtDn name;
        name.commonName = "Chain Inter";
        // The given name is set to a value the stored CA does not have, and the CA must still be
        // found. The organisation set further down does take part in the comparison and makes the
        // same search fail.
        name.givenName = "not compared";
        const VrtSecContainer found = p.getCaCertByCertIssuer(name);
        ASSERT_EQ(2u, p.roots.size());
        // Slot 1 is the intermediate, imported second, and what is returned is that slot's stored
        // content.
        EXPECT_TRUE(p.roots[positionOf(listed(CertStorage::CT_CA), 1)] == std::string(found.begin(), found.end()));
        name.organization = "compared";
        EXPECT_TRUE(p.getCaCertByCertIssuer(name).empty());

        const std::vector<char> three = bundleOf(dir, {"leaf", "inter", "root"});
        const VrtSecContainer threeSec = vsec(three);
        EXPECT_EQ((std::vector<std::string>{"leaf.test", "Chain Inter", "Chain Root"}),
                  subjectNames(CertProcessor::parseRootP7b(threeSec)));
        EXPECT_TRUE(CertProcessor::parseRootP7b(VrtSecContainer(3)).empty());
        // From a bundle both root parsers read the first certificate only: the leaf here, and in
        // the next check the leaf's issuer through the older parser.
        EXPECT_EQ("leaf.test", CertProcessor::parseRootCert4(threeSec).subject.commonName);
        EXPECT_EQ("Chain Inter", p.parseRootCert(sec(three)).issuer.commonName);
        // A single certificate is accepted as well as a bundle, here in PEM and below in DER.
        const std::vector<char> inter = chainFile("inter.pem");
        EXPECT_EQ("Chain Root", CertProcessor::parseRootCert4(vsec(inter))
                                    .issuer.commonName);
        const std::vector<char> interDer = chainFile("inter.der");
        const CertProps viaOlder = p.parseRootCert(sec(interDer));
        EXPECT_EQ("Chain Inter", viaOlder.subject.commonName);
        EXPECT_LT(viaOlder.notBefore, viaOlder.notAfter);
        // Content that does not parse gives properties with an empty name, so a caller has to
        // check the fields to notice the failure.
        EXPECT_TRUE(CertProcessor::parseRootCert4(VrtSecContainer(4)).subject.commonName.empty());
        EXPECT_TRUE(p.parseRootCert(SecContainer(4)).subject.commonName.empty());
    });
}

} // namespace

} // namespace cert_processor_test
