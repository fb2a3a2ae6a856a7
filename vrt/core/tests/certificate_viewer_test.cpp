// The certificate and CRL readers over fixtures made by openssl: the same
// answers from DER and PEM, purposes, periods, distribution points, names.
#include "cert_fixtures.h"

#include "certs/certificate_viewer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <openssl/x509v3.h>

namespace certificate_viewer_test {

namespace {

// Shares the skip and the path building. Without fixtures the tests are reported as skipped, not
// failed.
class ViewerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (certfx::dir().empty())
            GTEST_SKIP() << "openssl could not make the GOST fixtures";
    }
    std::string path(const std::string &n) const { return certfx::dir() + "/" + n; }
};

// The file name comes without its extension, because each case is read once as PEM and once as DER
// with the same expected answers.
struct PurposeCase {
    const char *file;
    bool ca, client, server;
    size_t count;
};

TEST_F(ViewerTest, FlagsAndPurposesAgreeForPemAndDer)
{
    // The CA certificates answer neither client nor server, and anyEku answers both, so the two
    // purposes are not exclusive.
    const PurposeCase cases[] = {
        {"vroot", true, false, false, 1},   {"vinter", true, false, false, 1},
        {"user", false, true, false, 1},    {"server", false, false, true, 1},
        {"rsauser", false, true, false, 1}, {"rsaroot", true, false, false, 1},
        {"anyEku", false, true, true, 1},
    };
    for (const auto &c : cases) {
        for (const char *ext : {".pem", ".der"}) {
            SCOPED_TRACE(std::string(c.file) + ext);
            CertificateViewer v(path(std::string(c.file) + ext));
            EXPECT_EQ(v.count(), c.count);
            EXPECT_EQ(v.isCA(), c.ca);
            EXPECT_EQ(v.hasClientPurpose(), c.client);
            EXPECT_EQ(v.hasServerPurpose(), c.server);
        }
    }
}

TEST_F(ViewerTest, BundleGivesEveryCertificatePemOnlyTheFirst)
{
    CertificateViewer bundle(path("bundle.p7b"));
    ASSERT_EQ(bundle.count(), 3u);
    // A user certificate next to CAs: not all are CAs.
    EXPECT_FALSE(bundle.isCA());
    // If the name has no common name the call leaves the zeroed buffer alone, and the result is an
    // empty string.
    const auto cns = [](X509 *c) {
        char cn[128] = {};
        X509_NAME_get_text_by_NID(X509_get_subject_name(c), NID_commonName, cn, sizeof cn);
        return std::string(cn);
    };
    std::vector<std::string> names;
    for (X509 *c : bundle.certificates())
        names.push_back(cns(c));
    // The order matters as well: the user certificate comes first, then the intermediate, then the
    // root.
    EXPECT_EQ(names, (std::vector<std::string>{"Viewer User", "Viewer Inter", "Viewer Root"}));

    CertificateViewer pem(path("three.pem"));
    ASSERT_EQ(pem.count(), 1u);
    EXPECT_EQ(cns(pem.certificates().front()), "Viewer User");

    // Loading appends; a failed load keeps what is there.
    EXPECT_TRUE(pem.load(path("vroot.der")));
    // Garbage still returns true while the viewer holds certificates from before, so the result
    // does not prove that this input was read. The count does: one plus one makes two.
    EXPECT_TRUE(pem.load("garbage", 7));
    EXPECT_EQ(pem.count(), 2u);
}

// Every question must have a harmless answer when nothing was loaded: false, null or empty, with
// no need to call empty() first. The second input has length zero.
TEST_F(ViewerTest, EmptyViewerAnswersNothing)
{
    for (const std::string &input : {std::string("not a certificate"), std::string()}) {
        CertificateViewer v(input.data(), static_cast<unsigned>(input.size()));
        EXPECT_TRUE(v.empty());
        EXPECT_FALSE(v.isCA());
        EXPECT_FALSE(v.hasPurpose(X509_PURPOSE_SSL_CLIENT));
        EXPECT_FALSE(v.hasClientPurpose());
        EXPECT_FALSE(v.hasServerPurpose());
        EXPECT_EQ(v.getCertValidityPeriod(), nullptr);
        EXPECT_EQ(v.getPrivateKeyUsagePeriod(), nullptr);
        EXPECT_EQ(v.generatePrivateKeyUsagePeriodFromCertValidityPeriod(), nullptr);
        EXPECT_TRUE(v.getCrlDistributionPoints().empty());
        EXPECT_EQ(v.getSubjectAlternativeUri("https"), "");
        // The null certificate is deliberate; it gives an empty set.
        EXPECT_TRUE(v.getSubjectAlternativeNames(nullptr, GEN_DNS).empty());
    }
    // A single string is taken as a path, unlike the pointer and length above, which are the data
    // itself. A missing file leaves the viewer empty and does not throw.
    CertificateViewer missing(std::string("/nonexistent/cert"));
    EXPECT_TRUE(missing.empty());
}

TEST_F(ViewerTest, PrivateKeyUsagePeriod)
{
    // The first two are midnight UTC on 1 January 2024 and 1 January 2026. A bound missing from
    // the extension reads as 0 at the start and INT64_MAX at the end, so callers can compare times
    // without a special case.
    constexpr int64_t y2024 = 1704067200, y2026 = 1767225600, open = INT64_MAX;
    const struct {
        const char *file;
        int64_t from, to;
    } cases[] = {{"pkupBoth.der", y2024, y2026}, {"pkupAfter.pem", 0, y2026}, {"pkupBefore.der", y2024, open}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        auto p = CertificateViewer(path(c.file)).getPrivateKeyUsagePeriod();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->notBefore, c.from);
        EXPECT_EQ(p->notAfter, c.to);
    }
    // A certificate without the extension gives null, which differs from a period open at one end.
    EXPECT_EQ(CertificateViewer(path("user.der")).getPrivateKeyUsagePeriod(), nullptr);
}

TEST_F(ViewerTest, ValidityAndGeneratedKeyPeriodFollowLocalCalendar)
{
    auto validity = CertificateViewer(path("dated.pem")).getCertValidityPeriod();
    ASSERT_NE(validity, nullptr);
    EXPECT_EQ(validity->notBefore, 1606694400); // 2020-11-30 00:00:00 UTC
    EXPECT_EQ(validity->notAfter, 1922227200);  // 2030-11-30 00:00:00 UTC

    // In UTC the start is local midnight of 30 November 2020: one year and
    // three months on is "30 February 2022", carried into 2 March.
    const char *oldTz = getenv("TZ");
    // Copied, because the pointer from getenv may not survive the setenv that follows.
    const std::string saved = oldTz ? oldTz : "";
    setenv("TZ", "UTC", 1);
    // The C library rereads TZ here; the calculation below depends on the local zone.
    tzset();
    auto generated = CertificateViewer(path("dated.der")).generatePrivateKeyUsagePeriodFromCertValidityPeriod();
    // The zone is put back before the first assertion on the result, so a failure cannot leave
    // later tests in UTC. An unset TZ is unset again rather than set to an empty string.
    if (oldTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    ASSERT_NE(generated, nullptr);
    EXPECT_EQ(generated->notBefore, 1606694400);
    EXPECT_EQ(generated->notAfter, 1646179200); // 2022-03-02 00:00:00 UTC
}

TEST_F(ViewerTest, DistributionPointsAreTrimmed)
{
    // The empty string belongs to the expected set, so callers must be ready for a blank entry
    // among the addresses.
    const std::set<std::string> expected{"", "http://cdp.test/a.crl", "http://cdp.test/b.crl"};
    EXPECT_EQ(CertificateViewer(path("user.pem")).getCrlDistributionPoints(), expected);
    CertificateViewer bundle(path("bundle.p7b"));
    // The whole bundle gives the same set as the user certificate alone.
    EXPECT_EQ(bundle.getCrlDistributionPoints(), expected);
    EXPECT_TRUE(CertificateViewer(path("server.der")).getCrlDistributionPoints().empty());
}

TEST_F(ViewerTest, SubjectAlternativeNames)
{
    CertificateViewer v(path("user.der"));
    X509 *c = v.certificates().front();
    EXPECT_EQ(v.getSubjectAlternativeNames(c, GEN_DNS), std::set<std::string>{"as.example.test"});
    EXPECT_EQ(v.getSubjectAlternativeNames(c, GEN_EMAIL), std::set<std::string>{"user@example.test"});
    EXPECT_EQ(v.getSubjectAlternativeNames(c, GEN_URI), std::set<std::string>{"https://as.example.test/path/x"});
    EXPECT_EQ(v.getSubjectAlternativeNames(c, GEN_IPADD), std::set<std::string>{std::string("\x7f\0\0\x01", 4)});
    // The scheme and the "://" are removed while host and path stay. A scheme that does not occur
    // gives an empty string.
    EXPECT_EQ(v.getSubjectAlternativeUri("https"), "as.example.test/path/x");
    EXPECT_EQ(v.getSubjectAlternativeUri("ldap"), "");
    // The certificate comes from another viewer, so the method works on its argument and not on
    // its own list. That temporary viewer lives until the end of the full expression, long enough
    // for the call.
    EXPECT_TRUE(v.getSubjectAlternativeNames(CertificateViewer(path("vroot.pem")).certificates().front(), GEN_DNS)
                    .empty());
}

TEST_F(ViewerTest, CrlTimesAndCurrency)
{
    // Midnight UTC on 1 January and 1 February 2024, the two ends of the list's period.
    constexpr int64_t jan1 = 1704067200, feb1 = 1706745600;
    for (const char *file : {"crlOld.pem", "crlOld.der"}) {
        SCOPED_TRACE(file);
        CrlViewer crl(path(file));
        ASSERT_TRUE(crl.isValid());
        const struct tm last = crl.getLastUpdate();
        const struct tm next = crl.getNextUpdate();
        // struct tm counts years from 1900 and months from 0, so 124 is 2024 and month 1 is
        // February.
        EXPECT_EQ(last.tm_year, 124);
        EXPECT_EQ(last.tm_mon, 0);
        EXPECT_EQ(last.tm_mday, 1);
        EXPECT_EQ(next.tm_mon, 1);
        // Both ends belong to the period: the exact second of the next update still counts as
        // current, one second later does not.
        const struct {
            int64_t at;
            bool current;
        } times[] = {{jan1 - 1, false}, {jan1, true}, {feb1, true}, {feb1 + 1, false}};
        for (const auto &t : times)
            EXPECT_EQ(crl.isUpToDateAt(t.at), t.current) << t.at;
        EXPECT_FALSE(crl.isUpToDate()); // long past
    }
    CrlViewer none("junk", 4);
    EXPECT_FALSE(none.isValid());
    EXPECT_FALSE(none.isUpToDateAt(jan1));
    // With no list loaded the returned time is zeroed, which would read as the year 1900;
    // isValid() tells the two apart.
    EXPECT_EQ(none.getLastUpdate().tm_year, 0);
    EXPECT_TRUE(none.getIssuerFields().empty());
    EXPECT_EQ(none.getLaconicIssuer(), "");
    // A new load replaces the CRL, also by nothing.
    CrlViewer replaced(path("crlOld.der"));
    // Unlike the certificate viewer, a failed load here returns false and drops the earlier list.
    EXPECT_FALSE(replaced.load("junk", 4));
    EXPECT_FALSE(replaced.isValid());
}

TEST_F(ViewerTest, CrlIssuerFields)
{
    CrlViewer two(path("crlTwoO.pem"));
    const auto fields = two.getIssuerFields();
    // The map holds one value per field identifier. at() throws for a missing one, which fails the
    // test.
    EXPECT_EQ(fields.at(NID_organizationName), "Second");
    EXPECT_EQ(fields.at(NID_commonName), "Two");
    // The short form runs from common name through organization to country, joined by "; ".
    EXPECT_EQ(two.getLaconicIssuer(), "Two; Second; RU");
    // The values follow the order of the request, and a field the issuer lacks is left out without
    // a placeholder: three asked, two returned.
    EXPECT_EQ(two.getIssuerFields({NID_countryName, NID_localityName, NID_commonName}),
              (std::list<std::string>{"RU", "Two"}));
    // This issuer shows no organization, and the separator goes with it, so no empty part appears.
    EXPECT_EQ(CrlViewer(path("crlRoot.der")).getLaconicIssuer(), "Viewer Root; RU");
    EXPECT_EQ(CrlViewer(path("crlOld.der")).getLaconicIssuer(), "Viewer Inter; Viewer Org; RU");
}

} // namespace

} // namespace certificate_viewer_test
