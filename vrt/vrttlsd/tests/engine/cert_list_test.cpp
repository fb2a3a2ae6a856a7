// The certificate list over the shared TLS fixtures: certificate utilities
// whose CRLs and chain verifications the tests choose, and group sources
// that hand out fixture certificates.
#include "cert_model_test.h"

#include "CryptoUtils/CertificateChainVerification.h"
#include "CryptoUtils/CertificateList.h"
#include "CryptoUtils/CertificateUtils.h"
#include "CryptoUtils/CrlContext.h"
#include "test_util.h"

#include <nlohmann/json.hpp>

#include <map>

namespace cert_list_test {

using crypto_utils::Certificate;
using crypto_utils::CertState;
using Group = CertificateList::Group;

namespace {

// Chain check whose outcome is settled at construction: a non-empty state is handed back as the
// verdict, while an empty one makes verify() throw, so one string scripts both the answer and the
// failure.
class FixedVerification : public crypto_utils::ICertificateChainVerification {
public:
    explicit FixedVerification(std::string state) : state(std::move(state)) {}
    CertState verify() override
    {
        if (state.empty())
            throw std::runtime_error("chain verification failed");
        return CertState(state);
    }
    std::string state;
};

// CRLs and verification verdicts chosen by the test; every verification
// request is written down.
class ScriptedUtils : public crypto_utils::CertificateUtils {
public:
    // Returned by value, so whatever the list does with its own vector leaves the scripted set as
    // the test filled it.
    std::vector<CrlContext> getCrls() override { return crls; }

    // Writes the request down before looking for a verdict, so a certificate whose check later
    // throws is still on record. Verdicts are keyed by serial number alone, which means two
    // fixtures with the same serial would share one; a serial that isn't listed gets kValid.
    std::shared_ptr<crypto_utils::ICertificateChainVerification>
    createCertChainVerification(const Certificate &certificate, const crypto_utils::CrlParams &params,
                                uint8_t timeCheckMode, int32_t option,
                                const std::vector<std::string> &acceptableCaNames) override
    {
        requests.push_back({certificate.getSerialNumber(), params.checkAgainstCrl, params.allowedExpirationDays,
                            timeCheckMode, option, acceptableCaNames.size()});
        const auto verdict = verdicts.find(certificate.getSerialNumber());
        return std::make_shared<FixedVerification>(verdict == verdicts.end() ? CertState::kValid : verdict->second);
    }

    // The arguments of one verification call. createCertChainVerification fills it by position, so
    // the order of the fields here must match the braces there.
    struct Request {
        std::string serial;
        bool useCrl;
        int32_t allowedExpirationDays;
        uint8_t timeCheckMode;
        int32_t option;
        size_t acceptableNames;
    };
    std::vector<CrlContext> crls;
    std::map<std::string, std::string> verdicts; // serial → state; "" throws
    std::vector<Request> requests;
};

class CertListTest : public cert_model_test::TlsPkiTest {
protected:
    // Loads the PEM fixture of that name; pki comes from the base fixture.
    Certificate cert(const std::string &name) const { return Certificate::fromFile(pki->pem(name)); }
    CrlContext crl(const std::string &name) const { return CrlContext(pki->pem(name)); }

    // One source per group, in the order server, user, root, CA. Each lambda returns a copy of the
    // member vector as it stands when called, so a test can change the vectors between rebuilds.
    // They capture this, so a list must not outlive the fixture.
    CertificateList::Sources sources()
    {
        return {[this] { return server; }, [this] { return user; }, [this] { return root; },
                [this] { return ca; }};
    }

    // Shared with the list under test; the fixture keeps its own pointer so that a test can script
    // verdicts and read the requests afterwards.
    std::shared_ptr<ScriptedUtils> utils = std::make_shared<ScriptedUtils>();
    // A vector left empty gives an empty group.
    std::vector<Certificate> server, user, root, ca;
};

TEST_F(CertListTest, RebuildFillsTheGroupsWithFreshIdsThatAreNeverReused)
{
    server = {cert("server256")};
    user = {cert("client256")};
    root = {cert("root256")};
    CertificateList list(utils, sources());
    list.rebuild();
    ASSERT_EQ(list.entries(Group::Server).size(), 1u);
    ASSERT_EQ(list.entries(Group::User).size(), 1u);
    ASSERT_EQ(list.entries(Group::Root).size(), 1u);
    EXPECT_TRUE(list.entries(Group::Ca).empty());
    // The first id is read, not assumed: what must hold is the distance from it. Server, user and
    // root follow each other, and the empty CA group uses up no id.
    const uint32_t first = list.entries(Group::Server)[0].id;
    EXPECT_EQ(list.entries(Group::User)[0].id, first + 1);
    EXPECT_EQ(list.entries(Group::Root)[0].id, first + 2);

    // The reference is read only before the next rebuild, which replaces the entries.
    const auto &entry = list.entries(Group::User)[0];
    EXPECT_EQ(entry.subject, "TLS Client 256");
    EXPECT_EQ(entry.serialNumber, "0C00");
    EXPECT_EQ(entry.issuer, "TLS Inter 256");
    // A rebuild by itself verifies nothing, so the state stays unknown until a status pass runs.
    EXPECT_EQ(entry.certState, CertState::kUnknown);

    // A second rebuild replaces the entries; the ids go on counting.
    list.rebuild();
    EXPECT_EQ(list.entries(Group::Server)[0].id, first + 3);
    EXPECT_EQ(list.entries(Group::User)[0].id, first + 4);
    EXPECT_EQ(list.entries(Group::Root)[0].id, first + 5);
    // The new id leads to the user certificate, while the id from before the second rebuild must
    // throw instead of finding some other entry.
    EXPECT_EQ(list.certificateById(first + 4), user[0]);
    EXPECT_THROW(list.certificateById(first), std::runtime_error);
}

TEST_F(CertListTest, DistributionPointsAreGatheredOnceAndWithoutLdap)
{
    vrt::test::TempDir dir;
    const std::string key = dir.file("ldap.key"), pem = dir.file("ldap.pem");
    // A certificate made on the spot, because the case needs four URIs together: a lower-case ldap
    // one, one that server256 already carries, a new http one and an upper-case LDAP one.
    const auto made = vrt::test::runOpenssl(
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", pem, "-days", "2", "-subj",
         "/CN=TLS LDAP", "-addext",
         "crlDistributionPoints=URI:ldap://ldap.res.test/cn=inter,URI:http://crl.res.test/inter.crl,"
         "URI:http://crl.res.test/ldap.crl,URI:LDAP://upper.res.test/x"});
    // Stop here if openssl failed; otherwise the missing file would show up as a confusing load
    // error below.
    ASSERT_EQ(made.status, 0);
    server = {cert("server256"), cert("server512")};
    ca = {Certificate::fromFile(pem)};

    CertificateList list(utils, sources());
    list.setUserCdps({"http://user.res.test/a.crl"});
    list.rebuild();
    const std::list<std::string> expected = {"http://crl.res.test/inter.crl", "http://127.0.0.1:1/inter.crl",
                                             "http://crl.res.test/ldap.crl", "LDAP://upper.res.test/x"};
    EXPECT_EQ(list.getCertificateCdps(), expected);
    // The user's own points are kept apart and don't mix with those read from certificates.
    EXPECT_EQ(list.getUserCdps(), std::list<std::string>{"http://user.res.test/a.crl"});
}

TEST_F(CertListTest, CrlStateOfAnIssuerFollowsItsCrls)
{
    struct Case {
        std::vector<std::string> crls;
        crypto_utils::CrlState expected;
    };
    // With several CRLs from one issuer the most useful one decides: a valid one wins whether it
    // comes first or last, and one that has not started yet wins over a stale one.
    const Case cases[] = {
        {{}, crypto_utils::CRL_NOT_DOWNLOADED},
        {{"root256Crl"}, crypto_utils::CRL_NOT_DOWNLOADED}, // another issuer's CRL counts for nothing
        {{"inter256CrlStale"}, crypto_utils::CRL_NEED_UPDATE},
        {{"inter256CrlNotYet"}, crypto_utils::CRL_NOT_STARTED},
        {{"inter256CrlStale", "inter256CrlNotYet"}, crypto_utils::CRL_NOT_STARTED},
        {{"inter256CrlNotYet", "inter256Crl"}, crypto_utils::CRL_VALID},
        {{"inter256Crl", "inter256CrlStale"}, crypto_utils::CRL_VALID},
    };
    for (const auto &c : cases) {
        utils->crls.clear();
        for (const auto &name : c.crls)
            utils->crls.push_back(crl(name));
        user = {cert("client256")};
        root = {cert("root256")};
        CertificateList list(utils, sources());
        list.rebuild();
        SCOPED_TRACE(::testing::PrintToString(c.crls));
        // The list keeps the other issuer's CRL too; it is only the state lookup that passes over
        // it.
        ASSERT_EQ(list.crls().size(), c.crls.size());
        EXPECT_EQ(list.crlStateFor("TLS Inter 256"), c.expected);
        EXPECT_EQ(list.entries(Group::User)[0].crlState, c.expected);
        // Roots keep "not downloaded" whatever the CRLs say.
        EXPECT_EQ(list.entries(Group::Root)[0].crlState, crypto_utils::CRL_NOT_DOWNLOADED);
    }
}

TEST_F(CertListTest, CrlEntriesAndLookupByIssuer)
{
    // Three CRLs of one issuer stay three entries in the order given, each with its own state,
    // unlike crlStateFor, which merges them into one answer.
    utils->crls = {crl("inter256CrlStale"), crl("inter256CrlNotYet"), crl("inter256Crl")};
    CertificateList list(utils, sources());
    list.rebuild();
    ASSERT_EQ(list.crls().size(), 3u);
    EXPECT_EQ(list.crls()[0].issuer, "TLS Inter 256");
    EXPECT_EQ(list.crls()[0].crlState, crypto_utils::CRL_NEED_UPDATE);
    EXPECT_EQ(list.crls()[1].crlState, crypto_utils::CRL_NOT_STARTED);
    EXPECT_EQ(list.crls()[2].crlState, crypto_utils::CRL_VALID);
    // Several matches are no error, but an issuer without a CRL is.
    EXPECT_NO_THROW(list.crlByIssuer("TLS Inter 256"));
    EXPECT_THROW(list.crlByIssuer("TLS Inter 512"), std::runtime_error);
}

TEST(CertListDaysTest, ExpirationDaysTruncateTowardZero)
{
    // A fixed now keeps the results independent of the clock.
    const int64_t now = 1'800'000'000;
    const struct {
        int64_t notAfter;
        int32_t days;
    } cases[] = {
        {now - 12 * 3600, 0}, {now - 36 * 3600, -1}, {now + 12 * 3600, 0},
        {now + 36 * 3600, 1}, {now + 5 * 86400, 5},  {now - 86400, -1},
    };
    // 36 hours are 1.5 days, so the results are 1 ahead and -1 behind, where rounding down would
    // give -2. Twelve hours either way give 0, so a certificate that expired this morning shows
    // the same number as one that expires tonight.
    for (const auto &c : cases)
        EXPECT_EQ(CertificateList::expirationDays(c.notAfter, now), c.days) << c.notAfter - now;
}

TEST_F(CertListTest, ChainStatesPerGroupAndFailuresBecomeInvalidChain)
{
    server = {cert("server256")};
    user = {cert("client256"), cert("clientExpired")};
    root = {cert("root256")};
    ca = {cert("inter256")};
    // 0C00 is client256, 0D00 is clientExpired, whose check throws, and 10 is inter256. The server
    // and the root are not listed and so come out valid.
    utils->verdicts = {{"0C00", CertState::kCrlNeedUpdate}, {"0D00", ""}, {"10", CertState::kCrlNotDownloaded}};
    utils->crls = {crl("inter256Crl"), crl("root256Crl")};

    CertificateList list(utils, sources());
    list.setUseCrl(true);
    list.rebuild();
    list.editAllCertStatuses();

    // One server, two users, one root and one CA. The check that throws for 0D00 must not end the
    // pass, since the root and the CA come after it.
    ASSERT_EQ(utils->requests.size(), 5u);
    // Groups are checked in the order server, user, root, CA. The option is 0 for the user group
    // and 1 for the other three.
    const std::vector<std::pair<std::string, int32_t>> order = {
        {"0AFF", 1}, {"0C00", 0}, {"0D00", 0}, {"01", 1}, {"10", 1}};
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(utils->requests[i].serial, order[i].first);
        EXPECT_EQ(utils->requests[i].option, order[i].second);
        EXPECT_TRUE(utils->requests[i].useCrl);
        EXPECT_EQ(utils->requests[i].allowedExpirationDays, 0);
        EXPECT_EQ(utils->requests[i].timeCheckMode, 3);
        EXPECT_EQ(utils->requests[i].acceptableNames, 0u);
    }
    EXPECT_EQ(list.entries(Group::Server)[0].certState, CertState::kValid);
    EXPECT_EQ(list.entries(Group::User)[0].certState, CertState::kCrlNeedUpdate);
    // The CRL loaded for this issuer was valid; with CRL use on, a verdict about CRLs overwrites
    // the state taken from the loaded list.
    EXPECT_EQ(list.entries(Group::User)[0].crlState, crypto_utils::CRL_NEED_UPDATE);
    EXPECT_EQ(list.entries(Group::User)[1].certState, CertState::kInvalidChain);
    EXPECT_EQ(list.entries(Group::Ca)[0].certState, CertState::kCrlNotDownloaded);
    // The CA's CRL was valid when loaded; the verdict takes it back to 0.
    EXPECT_EQ(list.entries(Group::Ca)[0].crlState, crypto_utils::CRL_NOT_DOWNLOADED);

    // Only the user group answers state queries.
    EXPECT_EQ(list.getCertState("TLS Client 256", "0C00"), CertState::kCrlNeedUpdate);
    // Serial numbers are compared with case, so the lower-case spelling finds nothing.
    EXPECT_EQ(list.getCertState("TLS Client 256", "0c00"), CertState::kUnknown);
    EXPECT_EQ(list.getCertState("res.test", "0AFF"), CertState::kUnknown);
}

TEST_F(CertListTest, WithoutCrlUseTheVerdictLeavesCrlStateAlone)
{
    user = {cert("client256")};
    utils->verdicts = {{"0C00", CertState::kCrlNotDownloaded}};
    utils->crls = {crl("inter256Crl")};
    CertificateList list(utils, sources());
    list.rebuild();
    // The flag goes through to the request as useCrl. The scripted verdict still speaks of a
    // missing CRL, yet the entry keeps the CRL_VALID it got from the loaded inter256Crl.
    list.editCertStatus(Group::User, false);
    EXPECT_FALSE(utils->requests.at(0).useCrl);
    EXPECT_EQ(list.entries(Group::User)[0].crlState, crypto_utils::CRL_VALID);
}

TEST_F(CertListTest, JsonFormHasExactlySevenMembers)
{
    user = {cert("clientExpired")};
    utils->crls = {crl("inter256CrlStale")};
    CertificateList list(utils, sources());
    list.rebuild();
    // Needed so that certState is no longer unknown. It reads "valid" below for an expired
    // certificate because the verdict is scripted, not worked out from the dates.
    list.editAllCertStatuses();
    const auto &entry = list.entries(Group::User)[0];
    const nlohmann::json value = entry.toJson();
    ASSERT_EQ(value.size(), 7u);
    EXPECT_EQ(value["id"], entry.id);
    EXPECT_EQ(value["subject"], "TLS Client 256");
    EXPECT_EQ(value["serialNumber"], "0D00");
    EXPECT_EQ(value["issuer"], "TLS Inter 256");
    EXPECT_EQ(value["certState"], "valid");
    EXPECT_EQ(value["crlState"], "need_update");
    EXPECT_TRUE(value["expirationDays"].is_number_integer());
    // 3000 days are a little over eight years, so the bound holds on any clock at least that far
    // past the expiry and needs no exact count.
    EXPECT_LT(value["expirationDays"].get<int>(), -3000); // expired at the start of 2016
    // Position 1 is right behind the opening brace: nlohmann::json sorts its keys, and "certState"
    // comes before "crlState".
    EXPECT_EQ(value.dump().find("\"certState\""), 1u);     // members in key order

    // A copy, so the entry inside the list stays intact. The value 4 matches no state that toJson
    // can name, and it must throw instead of writing a made-up one.
    CertificateList::CertificateEntry broken = entry;
    broken.crlState = static_cast<crypto_utils::CrlState>(4);
    EXPECT_THROW(broken.toJson(), std::runtime_error);
}

} // namespace

} // namespace cert_list_test
