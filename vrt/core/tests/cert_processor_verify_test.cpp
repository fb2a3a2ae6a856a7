// The certificate model's verification: a matrix of chains checked by
// Verify4 and extendedVerify beside `openssl verify -crl_check_all` on the
// same files, the older protocol's checks, and the result tables.
#include "cert_processor_fixture.h"

namespace cert_processor_verify_test {

namespace {

using namespace cpfx;
using vrt::test::ChainCase;

struct VerifyCase {
    ChainCase chain;
    int withCrl;    // Verify4(bytes, true)
    int anyCrl;     // extendedVerify(bytes, true, false): outdated CRLs looked up too
    int withoutCrl; // Verify4(bytes, false)
    // Verify(bytes), the older tunnel protocol's check: it accepts only
    // certificates that a self-signed CA of the storage issued itself.
    int older;
};

void PrintTo(const VerifyCase &c, std::ostream *os) { *os << c.chain.what; }

const std::vector<VerifyCase> &verifyCases()
{
    // The verdicts (`valid`) are openssl's, checked by the test.
    static const std::vector<VerifyCase> cases = {
        {{"good", "leaf", {"inter", "root"}, {"interCrl", "rootCrl"}, true}, 0, 0, 0, -1026},
        {{"good directly under the root", "leafRoot", {"root"}, {"rootCrl"}, true}, 0, 0, 0, 0},
        {{"expired", "leafExpired", {"inter", "root"}, {"interCrl", "rootCrl"}, false}, -1023, -1023, -1023, -1023},
        {{"not yet valid", "leafNotYet", {"inter", "root"}, {"interCrl", "rootCrl"}, false}, -1023, -1023, -1023,
         -1023},
        {{"revoked leaf under the root", "leafRoot", {"root"}, {"rootCrlRevokesLeafRoot"}, false}, -1025, -1025, 0,
         -1025},
        {{"revoked leaf under an intermediate", "leaf", {"inter", "root"}, {"interCrlRevokesLeaf", "rootCrl"}, false},
         -1025, -1025, 0, -1026},
        {{"revoked intermediate", "leaf", {"inter", "root"}, {"interCrl", "rootCrlRevokesInter"}, false}, -1222, -1222,
         0, -1026},
        {{"missing CRL", "leaf", {"inter", "root"}, {"", "rootCrl"}, false}, -1210, -1210, 0, -1026},
        // A missing or outdated CRL does not fail the older check.
        {{"missing CRL of the root", "leafRoot", {"root"}, {""}, false}, -1210, -1210, 0, 0},
        // Outdated CRLs are not looked up by Verify4; given to the
        // validation, one that does not apply now counts as revoking.
        {{"stale CRL", "leaf", {"inter", "root"}, {"interCrlExpired", "rootCrl"}, false}, -1210, -1025, 0, -1026},
        {{"CRL not yet valid", "leaf", {"inter", "root"}, {"interCrlNotYet", "rootCrl"}, false}, -1210, -1025, 0,
         -1026},
        {{"CRL signed by another key", "leaf", {"inter", "root"}, {"interCrlForeignKey", "rootCrl"}, false}, -1210,
         -1210, 0, -1026},
        {{"wrong root", "leaf", {"inter", "root512"}, {"interCrl", "root512Crl"}, false}, -1024, -1024, -1024, -1026},
    };
    return cases;
}

class CertProcessorMatrix : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(CertProcessorMatrix, AgreesWithOpenssl)
{
    CPFX_NEED_CHAINS();
    const VerifyCase &c = GetParam();
    const std::string dir = chains();
    // The table's verdicts are openssl's own.
    ASSERT_EQ(c.chain.valid, vrt::test::opensslVerifies(dir, c.chain, true));
    const bool validWithoutCrl = vrt::test::opensslVerifies(dir, c.chain, false);
    isolated([&] {
        for (const auto &ca : c.chain.cas)
            ASSERT_GE(importCa(chainFile(ca + ".der")), 0) << ca;
        for (const auto &list : c.chain.crls) {
            if (!list.empty()) {
                ASSERT_GE(addRaw(CertStorage::CT_CRL, chainFile(list + ".der")), 0) << list;
            }
        }
        const std::string leafName = c.chain.leaf;
        const SecContainer leaf = sec(chainFile(leafName + ".der"));

        CertProcessor p = processor(CertStorage::CT_USER);
        const int withCrl = p.Verify4(leaf, true);
        EXPECT_EQ(c.withCrl, withCrl);
        EXPECT_EQ(c.chain.valid, withCrl == 0);
        const int anyCrl = p.extendedVerify(leaf, true, false);
        EXPECT_EQ(c.anyCrl, anyCrl);
        EXPECT_EQ(c.chain.valid, anyCrl == 0);
        const int withoutCrl = p.Verify4(leaf, false);
        EXPECT_EQ(c.withoutCrl, withoutCrl);
        EXPECT_EQ(validWithoutCrl, withoutCrl == 0);
        EXPECT_EQ(c.older, processor(CertStorage::CT_USER).Verify(leaf));

        // The same through the user storage's slot.
        const int slot = addRaw(CertStorage::CT_USER, chainFile(leafName + ".pem"));
        EXPECT_EQ(c.withCrl, processor(CertStorage::CT_USER).Verify(slot, true));
    });
}

INSTANTIATE_TEST_SUITE_P(Chains, CertProcessorMatrix, ::testing::ValuesIn(verifyCases()),
                         [](const ::testing::TestParamInfo<VerifyCase> &info) {
                             return vrt::test::caseTestName(info.param.chain.what);
                         });

TEST(CertProcessorVerify, CaBundlesAreRatedWithTheirChain)
{
    CPFX_NEED_CHAINS();
    const std::string dir = chains();
    const struct {
        const char *what;
        std::vector<std::string> bundle, crls;
        bool checkCrl;
        int code;
    } cases[] = {
        {"self-signed CA needs no CRL", {"root"}, {}, true, 0},
        {"intermediate with the CRLs of its chain", {"inter"}, {"interCrl", "rootCrl"}, true, 0},
        {"intermediate revoked by the root", {"inter"}, {"interCrl", "rootCrlRevokesInter"}, true, -1222},
        {"intermediate without CRLs", {"inter"}, {}, true, -1210},
        {"intermediate without CRL checks", {"inter"}, {}, false, 0},
        {"intermediate of an unknown root", {"inter512"}, {}, false, -1203},
    };
    isolated([&] {
        ASSERT_GE(importCa(chainFile("root.der")), 0);
        ASSERT_GE(importCa(chainFile("inter.der")), 0);
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            std::filesystem::remove_all("/etc/vrt/cert/crl");
            std::filesystem::create_directories("/etc/vrt/cert/crl");
            for (const auto &n : c.crls)
                ASSERT_GE(addRaw(CertStorage::CT_CRL, chainFile(n + ".der")), 0);
            CertProcessor p = processor(CertStorage::CT_CA);
            EXPECT_EQ(c.code, p.Verify4(sec(bundleOf(dir, c.bundle)), c.checkCrl));
        }
        CertProcessor p = processor(CertStorage::CT_CA);
        EXPECT_EQ(-1203, p.Verify4(SecContainer(9), true));
    });
}

TEST(CertProcessorVerify, StoredSlotsAndSettings)
{
    CPFX_NEED_CHAINS();
    isolated([] {
        ASSERT_GE(importCa(chainFile("root.der")), 0);
        ASSERT_GE(importCa(chainFile("inter.der")), 0);
        const int slot = addRaw(CertStorage::CT_USER, chainFile("leaf.der"));
        // No CRL stored: checking against CRLs (the default) fails.
        CertProcessor p = processor(CertStorage::CT_USER);
        EXPECT_EQ(-1210, p.Verify(slot));
        EXPECT_EQ(-1008, p.Verify(slot + 1));
        EXPECT_EQ(-1008, p.Verify(slot + 1, false));
        writeGeneralSettings("{\"cert_check_against_crl\": false}");
        EXPECT_EQ(-1210, p.Verify(slot)); // the settings were read once
        EXPECT_EQ(0, processor(CertStorage::CT_USER).Verify(slot));

        Context nobody("no-such-user-here");
        CertProcessor lost = processor(CertStorage::CT_USER);
        lost.ctx = PContext(nobody);
        EXPECT_EQ(-1008, lost.Verify(0, false));
    });
}

// The grace after a CRL's nextUpdate, with crl_allowed_expiration_days 3:
// the look-up takes a CRL inside it whatever useCrlGrace says, the chain
// validation judges revocation with what was taken, and the CRL's own status
// accepts the lapse only with useCrlGrace.
TEST(CertProcessorVerify, GraceForALapsedCrl)
{
    CPFX_NEED_CHAINS();
    struct {
        const char *crl;
        bool useCrlGrace;
        int verify4;   // Verify4(leaf, true)
        int crlStatus; // getCrlStatus of the CRL
    } cases[] = {
        {"interCrlLapsed", true, 0, 0},             // a day late
        {"interCrlLapsed", false, -1212, -1212},    //
        {"interCrlLapsed4", true, -1210, -1212},    // four days late: not looked up
        {"interCrlLapsed4", false, -1210, -1212},   //
        {"interCrlRevokesLeaf", true, -1025, 0},    // current, the grace changes nothing
        {"interCrlRevokesLeaf", false, -1025, 0},   //
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.crl) + (c.useCrlGrace ? " with" : " without") + " useCrlGrace");
        isolated([&] {
            ASSERT_GE(importCa(chainFile("root.der")), 0);
            ASSERT_GE(importCa(chainFile("inter.der")), 0);
            ASSERT_GE(addRaw(CertStorage::CT_CRL, chainFile(std::string(c.crl) + ".der")), 0);
            ASSERT_GE(addRaw(CertStorage::CT_CRL, chainFile("rootCrl.der")), 0);
            const SecContainer leaf = sec(chainFile("leaf.der"));
            // Without a configured grace a lapsed CRL is not looked up.
            const bool lapsed = std::string(c.crl).find("Lapsed") != std::string::npos;
            EXPECT_EQ(lapsed ? -1210 : c.verify4, processor(CertStorage::CT_USER).Verify4(leaf, true));
            writeGeneralSettings("{\"crl_allowed_expiration_days\": 3}");
            CertProcessor p = processor(CertStorage::CT_USER);
            p.useCrlGrace = c.useCrlGrace;
            EXPECT_EQ(c.verify4, p.Verify4(leaf, true));
            EXPECT_EQ(c.crlStatus, p.getCrlStatus(sec(chainFile(std::string(c.crl) + ".der"))));
        });
    }
}

TEST(CertProcessorVerify, OlderProtocolChecks)
{
    CPFX_NEED_CHAINS();
    const std::string dir = chains();
    isolated([&] {
        std::vector<std::string> chain;
        for (const char *n : {"leaf", "inter"}) {
            const auto der = chainFile(std::string(n) + ".der");
            chain.emplace_back(der.begin(), der.end());
        }
        CertProcessor p = processor(CertStorage::CT_AS);
        EXPECT_EQ(-1017, p.verifyBinaryChain(chain));
        ASSERT_GE(importCa(chainFile("root512.der")), 0);
        ASSERT_GE(importCa(chainFile("root.der")), 0);
        CertProcessor q = processor(CertStorage::CT_AS);
        EXPECT_EQ(0, q.verifyBinaryChain(chain));
        std::vector<std::string> foreign{chain[0]};
        const auto other = chainFile("inter512.der");
        foreign.emplace_back(other.begin(), other.end());
        EXPECT_EQ(-1017, q.verifyBinaryChain(foreign));

        // A certificate that does not parse, and one that no root issued.
        EXPECT_EQ(-1203, q.Verify(SecContainer(3)));
        EXPECT_EQ(-1026, q.Verify(sec(chainFile("leafCross.der"))));
    });
}

TEST(CertProcessorVerify, ResultTables)
{
    const int crypto[][2] = {{0, 0},      {1, -1203},  {2, -1023},   {3, -1220},   {4, -1023},
                             {5, -1220},  {6, -1203},  {7, -1221},   {8, -1026},   {9, -1026},
                             {10, -1024}, {11, -1025}, {12, -1222},  {13, -1026},  {18, -1026},
                             {-1, -1026}};
    for (const auto &row : crypto)
        EXPECT_EQ(row[1], CertProcessor::cryptoErrorCode(row[0])) << row[0];
    const int older[][2] = {{1, 0},     {2, -1026}, {3, -1023}, {4, -1025}, {5, -1027},
                            {6, -1024}, {7, -1203}, {8, -1026}, {0, -1026}};
    for (const auto &row : older)
        EXPECT_EQ(row[1], CertProcessor::verifyCertResultCode(row[0])) << row[0];
}

} // namespace

} // namespace cert_processor_verify_test
