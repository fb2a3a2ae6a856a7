// The CRL object: issuer common name, update times as UTC seconds, lists
// that do not parse.
#include "auth/crl.h"
#include "pki_fixtures.h"

namespace crl_test {

namespace {

using namespace pkifx;

TEST(CRL, IssuerAndUpdateTimes)
{
    PKIFX_REQUIRE();
    const auto &h = hierarchy();
    CRL crl(sec(h.der("crl")));
    ASSERT_TRUE(crl.crlIsValid());
    EXPECT_EQ(crl.getIssuer(), "Test Root");
    EXPECT_EQ(crl.getLastUpdate(), 1577836800); // 2020-01-01 00:00:00Z
    EXPECT_EQ(crl.getNextUpdate(), 2208988800u - 0x100000000ll); // 2040-01-01, reduced to 32 bits
    EXPECT_EQ(crl.getHlCRL()->revoked.count, 2u);

    CRL noCN(sec(h.der("crlNoCN")));
    ASSERT_TRUE(noCN.crlIsValid());
    EXPECT_EQ(noCN.getIssuer(), "");
    EXPECT_EQ(noCN.getLastUpdate(), 1609459200); // 2021-01-01
}

// UTC, whatever the host's time zone.
TEST(CRL, TimesIgnoreTheTimeZone)
{
    PKIFX_REQUIRE();
    setenv("TZ", "XXX-5", 1);
    tzset();
    CRL crl(sec(hierarchy().der("crl")));
    EXPECT_EQ(crl.getLastUpdate(), 1577836800);
    unsetenv("TZ");
    tzset();
}

TEST(CRL, BadInputIsNotValid)
{
    PKIFX_REQUIRE();
    auto pem = vrt::test::readFile(hierarchy().path("crl.pem"));
    Bytes der = hierarchy().der("crl");
    Bytes cut(der.begin(), der.begin() + der.size() / 2);
    for (const Bytes &bad : {pem, cut, Bytes()}) {
        cktest::LogCapture log;
        CRL crl(sec(bad));
        EXPECT_FALSE(crl.crlIsValid());
        EXPECT_EQ(crl.getIssuer(), "");
        EXPECT_EQ(crl.getLastUpdate(), 0);
        EXPECT_EQ(crl.getNextUpdate(), 0);
        EXPECT_EQ(crl.getHlCRL()->revoked.count, 0u);
        ASSERT_EQ(cktest::capturedLines().size(), 1u);
        EXPECT_NE(cktest::capturedLines()[0].find("LoadCRL hlcX509CRLParseBinary error"), std::string::npos);
    }
}

// A BMPString common name comes back as its raw UTF-16BE bytes.
TEST(CRL, IssuerBytesAreRaw)
{
    PKIFX_REQUIRE();
    // Swap the issuer of the openssl list for a BMPString name; the
    // signature is not looked at here.
    Bytes der = hierarchy().der("crl");
    Bytes utf8Name = name({utf8(hlcASNOidid_at_commonName, "Test Root"), utf8(hlcASNOidid_at_organizationName, "Test")});
    Bytes bmpName = name({{&hlcASNOidid_at_commonName, 0x1E, {0x04, 0x1E, 0x00, 0x41}}});
    auto at = std::search(der.begin(), der.end(), utf8Name.begin(), utf8Name.end());
    ASSERT_NE(at, der.end());
    size_t off = size_t(at - der.begin());
    // Rebuild: outer SEQUENCE { tbs SEQUENCE {..}, alg, sig } with the name replaced.
    Bytes swapped(der.begin(), der.begin() + off);
    swapped.insert(swapped.end(), bmpName.begin(), bmpName.end());
    swapped.insert(swapped.end(), at + utf8Name.size(), der.end());
    // Both enclosing lengths shrink by the same amount: rewrite them.
    long delta = long(bmpName.size()) - long(utf8Name.size());
    auto fixLen = [&](size_t pos) {
        size_t n = swapped[pos + 1] & 0x7F, len = 0;
        for (size_t i = 0; i < n; i++)
            len = (len << 8) | swapped[pos + 2 + i];
        len += delta;
        for (size_t i = n; i-- > 0; len >>= 8)
            swapped[pos + 2 + i] = uint8_t(len);
    };
    ASSERT_EQ(swapped[1] & 0x80, 0x80);
    fixLen(0);
    size_t inner = 2 + (swapped[1] & 0x7F);
    ASSERT_EQ(swapped[inner + 1] & 0x80, 0x80);
    fixLen(inner);
    CRL crl(sec(swapped));
    ASSERT_TRUE(crl.crlIsValid());
    EXPECT_EQ(plain(sec(crl.getIssuer())), (Bytes{0x04, 0x1E, 0x00, 0x41}));
}

} // namespace

} // namespace crl_test
