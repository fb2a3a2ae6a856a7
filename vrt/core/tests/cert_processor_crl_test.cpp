// The certificate model's CRL look-up, choice of the newest CRL, grace and
// status codes, on the GOST chain fixtures.
#include "cert_processor_fixture.h"

#include <algorithm>
#include <ctime>

namespace cert_processor_crl_test {

namespace {

using namespace cpfx;

// Takes the fixture name without its extension and reads the DER form; tests that want PEM call
// chainFile themselves.
std::vector<char> crl(const std::string &name) { return chainFile(name + ".der"); }

UserInterface::VrtDn named(const std::string &cn)
{
    // Only the common name is set, so the remaining fields keep their defaults and take part in
    // look-ups that way.
    UserInterface::VrtDn dn;
    dn.commonName = cn;
    return dn;
}

// The stored CRL bytes as their fixture names.
std::vector<std::string> namesOf(const std::vector<SecContainer> &found, const std::vector<std::string> &candidates)
{
    // Sorting makes the result independent of the storage's listing order. A CRL found twice gives
    // its name twice, and bytes equal to no candidate add nothing.
    std::vector<std::string> out;
    for (const auto &bytes : found)
        for (const auto &c : candidates)
            if (bytes == sec(crl(c)))
                out.push_back(c);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(CertProcessorCrl, ParseCrlReadsIssuerAndTimes)
{
    CPFX_NEED_CHAINS();
    // The CRL's thisUpdate and nextUpdate land in notBefore and notAfter. Subject and serial stay
    // empty because a CRL has neither.
    const CertProps p = CertProcessor::parseCrl(sec(crl("interCrlExpired")));
    EXPECT_EQ("Chain Inter", p.issuer.commonName);
    EXPECT_TRUE(p.subject.commonName.empty());
    EXPECT_TRUE(p.serial.empty());
    EXPECT_EQ(1577836800, p.notBefore); // 2020-01-01 00:00:00 UTC
    EXPECT_EQ(1609459200, p.notAfter);  // 2021-01-01
    EXPECT_EQ(p.notBefore, CertProcessor::parseCrl(sec(chainFile("interCrlExpired.pem"))).notBefore);

    const CertProps bad = CertProcessor::parseCrl(SecContainer(5));
    struct tm zero {};
    EXPECT_TRUE(bad.issuer.commonName.empty());
    // Unreadable input leaves both times at what timegm makes of a zeroed tm: day 0 of January
    // 1900, that is 1899-12-31, or -2209075200. A failed parse therefore can't be recognised by a
    // time of 0.
    EXPECT_EQ(static_cast<int64_t>(timegm(&zero)), bad.notBefore);
    EXPECT_EQ(bad.notBefore, bad.notAfter);
}

TEST(CertProcessorCrl, CheckCertAgainstCrlCodes)
{
    CPFX_NEED_CHAINS();
    // The codes are positive here, unlike the negative ones getCrlStatus returns: an unreadable
    // CRL is 1213 here and -1213 there. A listed serial gives 1030, and a missing CRL gives the
    // same code as an unreadable one.
    const struct {
        const char *what;
        std::vector<char> cert, list;
        int code;
    } cases[] = {
        {"listed", chainFile("leaf.der"), crl("interCrlRevokesLeaf"), 1030},
        {"listed, PEM inputs", chainFile("leaf.pem"), chainFile("interCrlRevokesLeaf.pem"), 1030},
        {"not listed", chainFile("leaf.der"), crl("interCrl"), 0},
        {"another serial listed", chainFile("leafRoot.der"), crl("interCrlRevokesLeaf"), 0},
        {"unreadable certificate", {'x'}, crl("interCrl"), 1203},
        {"unreadable CRL", chainFile("leaf.der"), {'x'}, 1213},
        {"no CRL", chainFile("leaf.der"), {}, 1213},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.code, CertProcessor::checkCertAgainstCrl(sec(c.cert), sec(c.list)));
    }
}

TEST(CertProcessorCrl, StatusCodesOfStoredAndGivenCrls)
{
    CPFX_NEED_CHAINS();
    isolated([] {
        // Both CAs have to be stored first, since a CRL whose issuer can't be found is rated -1214
        // even when its dates are fine.
        ASSERT_GE(importCa(chainFile("root.der")), 0);
        ASSERT_GE(importCa(chainFile("inter.der")), 0);
        // Missing bytes (-1210) and unreadable bytes (-1213) are told apart. Having the name of a
        // stored CA is not enough: a CRL signed by another key gets the same -1214 as one from an
        // unknown issuer.
        const struct {
            const char *what;
            std::vector<char> bytes;
            int status;
        } cases[] = {
            {"current, its CA stored", crl("interCrl"), 0},
            {"current, PEM", chainFile("rootCrl.pem"), 0},
            {"no bytes", {}, -1210},
            {"not a CRL", {'c', 'r', 'l'}, -1213},
            {"thisUpdate ahead", crl("interCrlNotYet"), -1211},
            {"nextUpdate passed", crl("interCrlExpired"), -1212},
            {"issuer not stored", crl("root512Crl"), -1214},
            {"issuer name of no stored CA", crl("interCrlOtherName"), -1214},
            {"stored CA's name, another key", crl("interCrlForeignKey"), -1214},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            // A new processor for each row keeps state such as the loaded roots from carrying over
            // to the next.
            CertProcessor p = processor(CertStorage::CT_CRL);
            EXPECT_EQ(c.status, p.getCrlStatus(sec(c.bytes)));
            // The CRL storage's own rating of its bytes.
            EXPECT_EQ(c.status, p.extendedVerify(sec(c.bytes), true, true));
        }
        CertProcessor p = processor(CertStorage::CT_CRL);
        EXPECT_EQ(-1214, p.getCrlStatus(CertProcessor::parseCrl(sec(crl("root512Crl")))));
        // The status check reads the CA storage anew.
        p.roots = {"stale"};
        EXPECT_EQ(0, p.getCrlStatus(CertProcessor::parseCrl(sec(crl("interCrl")))));
        // The two entries are the root and inter imported above. A count of 3 would mean that the
        // CAs had been appended to the stale entry instead of replacing it.
        EXPECT_EQ(2u, p.roots.size());
    });
}

TEST(CertProcessorCrl, GraceAfterNextUpdate)
{
    CPFX_NEED_CHAINS();
    // A missing file, -1 and 0 all mean no grace. With 3 days interCrlLapsed passes while
    // interCrlLapsed4 and interCrlLapsedLong stay expired; 30 days admits the last one too. Grace
    // works only past nextUpdate, so a CRL whose thisUpdate is ahead remains -1211 even with 30
    // days.
    const struct {
        const char *settings; // crl_allowed_expiration_days, "" no file
        const char *crl;
        int withGrace; // status with useCrlGrace set
        bool lookedUp; // found by the current-only look-up
    } cases[] = {
        {"", "interCrlLapsed", -1212, false},
        {"-1", "interCrlLapsed", -1212, false},
        {"0", "interCrlLapsed", -1212, false},
        {"3", "interCrlLapsed", 0, true},
        {"3", "interCrlLapsed4", -1212, false},
        {"3", "interCrlLapsedLong", -1212, false},
        {"30", "interCrlLapsedLong", 0, true},
        {"30", "interCrlNotYet", -1211, false},
        {"30", "interCrl", 0, true},
    };
    isolated([&] {
        ASSERT_GE(importCa(chainFile("root.der")), 0);
        ASSERT_GE(importCa(chainFile("inter.der")), 0);
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.settings) + " days, " + c.crl);
            // Removing the file first makes the rows with an empty setting run without one,
            // instead of with the value of the row before.
            std::filesystem::remove("/etc/vrt/settings-general.json");
            if (*c.settings)
                writeGeneralSettings(std::string("{\"crl_allowed_expiration_days\": ") + c.settings + "}");
            // The storage is emptied so that it holds just this row's CRL; the look-up counts of 0
            // and 1 below rely on that.
            std::filesystem::remove_all("/etc/vrt/cert/crl");
            std::filesystem::create_directories("/etc/vrt/cert/crl");
            ASSERT_GE(addRaw(CertStorage::CT_CRL, crl(c.crl)), 0);

            CertProcessor p = processor(CertStorage::CT_CRL);
            p.useCrlGrace = true;
            EXPECT_EQ(c.withGrace, p.getCrlStatus(sec(crl(c.crl))));
            CertProcessor strict = processor(CertStorage::CT_CRL);
            const bool current = std::string(c.crl) == "interCrl";
            // Without useCrlGrace the configured days have no effect on the status. For 3 days and
            // interCrlLapsed, withGrace is 0 but the strict processor must still answer -1212.
            // Only the current CRL gives 0, and the one not yet valid keeps -1211.
            EXPECT_EQ(current ? 0 : c.withGrace == -1211 ? -1211 : -1212, strict.getCrlStatus(sec(crl(c.crl))));
            // The look-up applies the configured grace whatever useCrlGrace says.
            EXPECT_EQ(c.lookedUp ? 1u : 0u, CertProcessor::getValidCrlsWithIssuer(p.ctx, named("Chain Inter")).size());
            // Without the current-only flag the CRL is found whatever its dates, which also proves
            // that a count of 0 above came from the dates and not from a failed issuer match.
            EXPECT_EQ(1u, CertProcessor::getCrlsWithIssuer(p.ctx, named("Chain Inter"), false).size());
        }
    });
}

TEST(CertProcessorCrl, IssuerLookupMatchesTenNameFieldsAndASignature)
{
    CPFX_NEED_CHAINS();
    isolated([] {
        ASSERT_GE(importCa(chainFile("root.der")), 0);
        ASSERT_GE(importCa(chainFile("inter.der")), 0);
        // Serves both as the set to store and as the candidates from which namesOf names the
        // results.
        const std::vector<std::string> stored{"interCrl", "interCrlForeignKey", "interCrlOtherName", "rootCrl",
                                              "interCrlExpired"};
        for (const auto &n : stored)
            ASSERT_GE(addRaw(CertStorage::CT_CRL, crl(n)), 0);
        // An unreadable entry takes a sixth slot, and the look-ups must pass over it without
        // failing.
        ASSERT_GE(addRaw(CertStorage::CT_CRL, {'n', 'o'}), 0);
        PContext ctx(rootContext());
        // Another key under the CA's name is ignored; outdated CRLs only
        // without the current-only flag.
        EXPECT_EQ((std::vector<std::string>{"interCrl"}),
                  namesOf(CertProcessor::getCrlsWithIssuer(ctx, named("Chain Inter"), true), stored));
        EXPECT_EQ((std::vector<std::string>{"interCrl", "interCrlExpired"}),
                  namesOf(CertProcessor::getCrlsWithIssuer(ctx, named("Chain Inter"), false), stored));
        UserInterface::VrtDn titled = named("Chain Inter");
        // A title in the searched name doesn't prevent a match, so it is outside the compared
        // fields. The description below is inside them: setting it on one side only is enough to
        // find nothing, although the common names agree.
        titled.title = "not compared";
        EXPECT_EQ(1u, CertProcessor::getCrlsWithIssuer(ctx, titled, true).size());
        UserInterface::VrtDn described = named("Chain Inter");
        described.description = "compared";
        EXPECT_TRUE(CertProcessor::getCrlsWithIssuer(ctx, described, true).empty());
        // No CA of that name in the CA storage: nothing can vouch for it.
        EXPECT_TRUE(CertProcessor::getCrlsWithIssuer(ctx, named("Chain Inter Renamed"), false).empty());

        // Five fixtures and the two junk bytes make six entries when the flag is false; with true,
        // one fewer is returned. The second call goes through a user-certificate processor, so the
        // list doesn't depend on the processor's own storage type.
        EXPECT_EQ(6u, CertProcessor::CRLList(ctx, false).size());
        CertProcessor p = processor(CertStorage::CT_USER);
        EXPECT_EQ(5u, p.CRLList(true).size());
        // The result is the certificate of the stored CA that issued the CRL, or an empty
        // container when that CA is not stored, as for root512Crl.
        const VrtSecContainer ca = p.getCaCertForCrl(vsec(crl("interCrl")));
        EXPECT_EQ("Chain Inter", CertProcessor::parseRootCert4(ca).subject.commonName);
        EXPECT_TRUE(p.getCaCertForCrl(vsec(crl("root512Crl"))).empty());
    });
}

TEST(CertProcessorCrl, NewestCrlIsChosen)
{
    CPFX_NEED_CHAINS();
    // interCrl and interCrlRevokesLeaf share their thisUpdate (yesterday);
    // interCrlLapsed is older.
    const std::vector<std::vector<std::string>> orders = {
        {"interCrl", "interCrlLapsed"},
        {"interCrlLapsed", "interCrl"},
        {"interCrl", "interCrlRevokesLeaf"},
        {"interCrlRevokesLeaf", "interCrl"},
    };
    isolated([&] {
        ASSERT_GE(importCa(chainFile("root.der")), 0);
        ASSERT_GE(importCa(chainFile("inter.der")), 0);
        for (const auto &order : orders) {
            SCOPED_TRACE(order[0] + " then " + order[1]);
            std::filesystem::remove_all("/etc/vrt/cert/crl");
            std::filesystem::create_directories("/etc/vrt/cert/crl");
            // The slot numbers are kept because a tie is settled by position in the listing, which
            // need not follow the order of adding.
            std::vector<int> slots;
            for (const auto &n : order)
                slots.push_back(addRaw(CertStorage::CT_CRL, crl(n)));
            // The latest thisUpdate wins; of equals, the one the storage
            // lists last.
            std::string expected = "interCrl";
            if (order[1] == "interCrlRevokesLeaf" || order[0] == "interCrlRevokesLeaf") {
                const std::vector<int> listing = listed(CertStorage::CT_CRL);
                // If the listing shows slots[1] at position 0 and slots[0] at position 1, order[0]
                // is listed last and is the one expected.
                expected = order[positionOf(listing, slots[0]) > positionOf(listing, slots[1]) ? 0 : 1];
            }
            PContext ctx(rootContext());
            EXPECT_TRUE(sec(crl(expected)) ==
                        CertProcessor::getCrlForCurrentRoot(ctx, sec(chainFile("leaf.der")), false));
            std::vector<std::vector<char>> crls;
            // No CRL of the root is stored, so the result is -1210, yet the CRL found for inter is
            // still handed back. A failing code therefore doesn't mean an empty list.
            EXPECT_EQ(-1210, CertProcessor::fillCrlListForChain(ctx, sec(bundleOf(chains(), {"inter", "root"})), crls,
                                                                false));
            ASSERT_EQ(1u, crls.size());
            EXPECT_TRUE(crl(expected) == crls[0]);
        }
    });
}

TEST(CertProcessorCrl, ChainCrlsAreTheCrlsEachCaPublished)
{
    CPFX_NEED_CHAINS();
    const std::string dir = chains();
    isolated([&] {
        ASSERT_GE(importCa(chainFile("root.der")), 0);
        ASSERT_GE(importCa(chainFile("inter.der")), 0);
        for (const char *n : {"interCrl", "rootCrl"})
            ASSERT_GE(addRaw(CertStorage::CT_CRL, crl(n)), 0);
        PContext ctx(rootContext());
        std::vector<std::vector<char>> crls;
        // The result is 0 once each CA in the chain has a CRL, and the CRLs come in the order of
        // the chain: inter first, then root.
        EXPECT_EQ(0, CertProcessor::fillCrlListForChain(ctx, sec(bundleOf(dir, {"inter", "root"})), crls, true));
        ASSERT_EQ(2u, crls.size());
        EXPECT_TRUE(crl("interCrl") == crls[0]);
        EXPECT_TRUE(crl("rootCrl") == crls[1]);

        // A CA twice in the chain: its CRL twice, each a whole copy.
        crls.clear();
        EXPECT_EQ(0, CertProcessor::fillCrlListForChain(ctx, sec(bundleOf(dir, {"inter", "inter", "root"})), crls, true));
        ASSERT_EQ(3u, crls.size());
        EXPECT_TRUE(crl("interCrl") == crls[0]);
        EXPECT_TRUE(crl("interCrl") == crls[1]);
        EXPECT_TRUE(crl("rootCrl") == crls[2]);

        crls.clear();
        // An empty chain is an error, -1024, whereas a container that has a size but holds no
        // certificate gives 0. Neither adds a CRL, so callers can't take 0 as proof that some CRL
        // was found.
        EXPECT_EQ(-1024, CertProcessor::fillCrlListForChain(ctx, SecContainer(), crls, true));
        EXPECT_EQ(0, CertProcessor::fillCrlListForChain(ctx, SecContainer(7), crls, true));
        EXPECT_TRUE(crls.empty());
        EXPECT_EQ(-1210, CertProcessor::fillCrlListForChain(ctx, sec(bundleOf(dir, {"inter512", "root"})), crls,
                                                            true));

        // The root's CRL for the root chain; the issuer's CRL for a
        // certificate (given alone, its issuer's name is searched).
        CertProcessor p = processor(CertStorage::CT_USER);
        // The two methods answer differently for the same leaf: getCrlForCert goes to the root's
        // CRL, getCrlForCurrentRoot to that of the direct issuer, inter.
        EXPECT_TRUE(sec(crl("rootCrl")) == p.getCrlForCert(sec(chainFile("leaf.der")), true));
        EXPECT_TRUE(sec(crl("interCrl")) == CertProcessor::getCrlForCurrentRoot(ctx, sec(chainFile("leaf.der")), true));
        EXPECT_TRUE(p.getCrlForCert(SecContainer(), true).empty());
        EXPECT_TRUE(p.getCrlForCert(sec(chainFile("leaf512.der")), true).empty());
        CertProcessor ca = processor(CertStorage::CT_CA);
        // Inter alone was issued by the root, so searching by its issuer's name leads to rootCrl.
        EXPECT_TRUE(sec(crl("rootCrl")) == ca.getCrlForCert(sec(bundleOf(dir, {"inter"})), true));

        // The overloads taking a slot must agree with those taking bytes. The next slot, leafSlot
        // + 1, holds nothing, which gives an empty CRL and the status -1210 rather than a failure
        // of its own.
        const int leafSlot = addRaw(CertStorage::CT_USER, chainFile("leaf.der"));
        EXPECT_TRUE(sec(crl("rootCrl")) == p.getCrlForCert(leafSlot, false));
        EXPECT_EQ(0, p.getCrlStatusForCert(leafSlot));
        EXPECT_TRUE(p.getCrlForCert(leafSlot + 1, false).empty());
        EXPECT_EQ(-1210, p.getCrlStatusForCert(leafSlot + 1));
        CertProcessor crlStore = processor(CertStorage::CT_CRL);
        const std::vector<int> crlSlots = listed(CertStorage::CT_CRL);
        ASSERT_FALSE(crlSlots.empty());
        // On the CRL storage a slot denotes a CRL itself, and that CRL is returned. Either one is
        // accepted because the test doesn't assume which of the two is listed first.
        SecContainer first = crlStore.getCrlForCert(crlSlots[0], true);
        EXPECT_TRUE(first == sec(crl("interCrl")) || first == sec(crl("rootCrl")));
    });
}

} // namespace

} // namespace cert_processor_crl_test
