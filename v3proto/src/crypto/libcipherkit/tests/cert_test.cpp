// The certificate object: properties and name rules, BMPString conversion,
// parse states and copies, expiry, and the private-key check.
#include "auth/cert.h"
#include "auth/textconv.h"
#include "pki_fixtures.h"

namespace cert_test {

namespace {

using namespace pkifx;

// Converts UTF-16BE to UTF-8 and checks result, text and log line together. U+041E arrives as 04
// 1E and leaves as D0 9E, so three letters of six bytes stay six bytes long, while 00 41 shrinks
// to the single byte "A".
TEST(UcnvConvert, Cases)
{
    struct Case {
        Bytes in;
        bool ok;
        std::string out;
        // Part of the message a failing conversion must log; null means the log is not checked for
        // that case.
        const char *line;
    } cases[] = {
        {{}, true, "", nullptr},
        {{0x04, 0x1E, 0x04, 0x1E, 0x04, 0x1E}, true, "\xD0\x9E\xD0\x9E\xD0\x9E", nullptr},
        {{0x00, 0x41, 0x04, 0x1E}, true, "A\xD0\x9E", nullptr},
        {{0x04, 0x1E, 0x04}, false, "", "convert: incomplete input sequence"},
        {{0xDC, 0x00, 0x00, 0x41}, false, "", "convert: invalid input sequence"},
    };
    // The last two inputs fail for different reasons: 04 1E 04 ends in the middle of a two-byte
    // unit, while DC 00 is a low surrogate with no high surrogate before it.
    for (const auto &c : cases) {
        cktest::LogCapture log;
        // The old content shows that a successful conversion replaces the string instead of
        // appending to it, even for empty input, which must leave "". After a failure the content
        // is not checked, so callers should not rely on it.
        std::string out = "old";
        std::vector<char> in(c.in.begin(), c.in.end());
        EXPECT_EQ(ucnvConvert("UTF-8", "UTF-16BE", in, &out), c.ok) << vrt::test::toHex(c.in);
        if (c.ok) {
            EXPECT_EQ(out, c.out);
        }
        if (c.line) {
            // Exactly one line is expected, so a failure must not be reported twice. The ASSERT
            // also guards the index access below it.
            ASSERT_EQ(cktest::capturedLines().size(), 1u);
            EXPECT_NE(cktest::capturedLines()[0].find(c.line), std::string::npos);
        }
    }
    std::string out;
    // An unknown character set makes the call return false; it must not fall back to copying the
    // input.
    EXPECT_FALSE(ucnvConvert("NO-SUCH-CHARSET", "UTF-8", {'a'}, &out));
}

TEST(Cert, PropertiesFromOpensslCertificate)
{
    PKIFX_REQUIRE();
    Bytes der = hierarchy().der("inter");
    Cert cert(sec(der));
    ASSERT_EQ(cert.state, PkiProperties::Parsed);
    EXPECT_TRUE(cert.IsValid());
    EXPECT_FALSE(cert.IsExpired());
    // The certificate keeps the DER it was built from byte for byte, and other tests compare
    // certificates through this field.
    EXPECT_EQ(plain(cert.certData), der);
    const auto &p = cert.properties();
    EXPECT_EQ(p.subject.commonName, "Test Inter");
    EXPECT_EQ(p.issuer.commonName, "Test Root");
    EXPECT_EQ(p.issuer.organization, "Test");
    // An attribute missing from the name reads as an empty string, so a caller cannot tell a
    // missing organization from an empty one.
    EXPECT_EQ(p.subject.organization, "");
    EXPECT_FALSE(p.validFrom.empty());
    EXPECT_EQ(p.notAfter.tm_year - p.notBefore.tm_year, 10);
    EXPECT_EQ(cert.getClientVersion(), 3);
    EXPECT_FALSE(cert.isRootCert());
    auto root = std::make_shared<Cert>(sec(hierarchy().der("root")));
    EXPECT_TRUE(root->isRootCert());
    // The check has a direction: the intermediate verifies against the root that signed it, but
    // the root does not verify against the intermediate.
    EXPECT_TRUE(cert.verifyOnRootCert(root));
    EXPECT_FALSE(root->verifyOnRootCert(std::make_shared<Cert>(cert)));
}

// Pins which field of DistinguishedName takes which name attribute. Both serialNumber and
// pseudonym end up in other, the name attribute is dropped, and the title "Dr" appears in no
// expected field.
TEST(Cert, NameFieldRules)
{
    KeyPair key(11);
    struct Case {
        std::vector<Attr> subject;
        DistinguishedName expect;
    } cases[2];
    cases[0].subject = {utf8(hlcASNOidid_at_commonName, "cn"), utf8(hlcASNOidid_at_serialNumber, "123")};
    cases[0].expect.commonName = "cn";
    cases[0].expect.other = "123";
    cases[1].subject = {utf8(hlcASNOidid_at_pseudonym, "nick"),
                        utf8(hlcASNOidid_at_title, "Dr"),
                        {&hlcASNOidid_at_organizationName, 0x1E, {0x04, 0x1E, 0x04, 0x1E, 0x04, 0x1E}},
                        utf8(hlcASNOidid_at_surname, "sn"),
                        {&hlcASNOidid_at_countryName, 0x13, bytes("RU")},
                        utf8(hlcASNOidid_at_localityName, "l"),
                        utf8(hlcASNOidid_at_stateOrProvinceName, "st"),
                        utf8(hlcASNOidid_at_streetAddress, "street"),
                        utf8(hlcASNOidid_at_organizationalUnitName, "ou"),
                        utf8(hlcASNOidid_at_description, "d"),
                        utf8(hlcASNOidid_at_name, "not kept"),
                        {&hlcASNOidpkcs9_emailAddress, 0x16, bytes("e@x")}};
    // The values are positional and follow the declaration order of DistinguishedName, so a field
    // inserted or moved there shifts them. The organization was given as a BMPString of three
    // U+041E letters and is expected in UTF-8.
    cases[1].expect = {"", "sn", "RU", "l", "st", "street", "\xD0\x9E\xD0\x9E\xD0\x9E", "ou", "d", "", "e@x", "nick"};
    for (const auto &c : cases) {
        CertSpec spec;
        spec.subject = c.subject;
        Cert cert(sec(buildSelfSigned(spec, key)));
        ASSERT_EQ(cert.state, PkiProperties::Parsed);
        const DistinguishedName &dn = cert.properties().subject;
        const DistinguishedName &e = c.expect;
        EXPECT_EQ(dn.commonName, e.commonName);
        EXPECT_EQ(dn.surname, e.surname);
        EXPECT_EQ(dn.country, e.country);
        EXPECT_EQ(dn.locality, e.locality);
        EXPECT_EQ(dn.stateOrProvince, e.stateOrProvince);
        EXPECT_EQ(dn.street, e.street);
        EXPECT_EQ(dn.organization, e.organization);
        EXPECT_EQ(dn.organizationalUnit, e.organizationalUnit);
        EXPECT_EQ(dn.description, e.description);
        // Compared with a literal instead of the expected structure, because the attribute value
        // "not kept" must be discarded whatever the table says.
        EXPECT_EQ(dn.name, "");
        EXPECT_EQ(dn.email, e.email);
        EXPECT_EQ(dn.other, e.other);
    }
}

// The organization has three bytes, one whole UTF-16 unit and half of another, so its conversion
// fails. That stops the properties from being filled but does not undo the X.509 parse, which is
// why state and IsValid() disagree here.
TEST(Cert, OddBMPStringLeavesCertificateNotParsedButValid)
{
    KeyPair key(12);
    CertSpec spec;
    spec.subject = {{&hlcASNOidid_at_organizationName, 0x1E, {0x04, 0x1E, 0x04}}};
    Bytes der = buildSelfSigned(spec, key);
    cktest::LogCapture log;
    Cert cert(sec(der));
    EXPECT_EQ(cert.state, PkiProperties::NotParsed);
    EXPECT_TRUE(cert.IsValid());
    EXPECT_EQ(plain(cert.certData), der);
    // The whole log is searched, since the conversion message need not be the first or the only
    // line.
    bool logged = false;
    for (const auto &l : cktest::capturedLines())
        logged = logged || l.find("convert: incomplete input sequence") != std::string::npos;
    EXPECT_TRUE(logged);
    // A copy of a certificate that did not parse has empty properties.
    Cert copy(cert);
    EXPECT_EQ(copy.state, PkiProperties::NotParsed);
    EXPECT_EQ(copy.properties().subject.organization, "");
    EXPECT_EQ(copy.getX509cert(), cert.getX509cert()) << "copies share the X.509 object";
}

TEST(Cert, UnparsableDer)
{
    cktest::LogCapture log;
    // A SEQUENCE holding just a NULL: the outer DER is well formed, so it is the certificate
    // structure that is missing.
    Bytes junk{0x30, 0x02, 0x05, 0x00};
    Cert cert(sec(junk));
    EXPECT_EQ(cert.state, PkiProperties::NotParsed);
    EXPECT_FALSE(cert.IsValid());
    // Without readable dates the certificate counts as expired, so a caller that tests only the
    // expiry still refuses it.
    EXPECT_TRUE(cert.IsExpired());
    EXPECT_EQ(plain(cert.certData), junk);
    ASSERT_GE(cktest::capturedLines().size(), 2u);
    // The order matters: the X.509 layer reports first and Cert::Parse second. Further lines may
    // follow.
    EXPECT_NE(cktest::capturedLines()[0].find("X509Impl:: hlcrypt_x509_parse != HLC_STATUS_OK"), std::string::npos);
    EXPECT_NE(cktest::capturedLines()[1].find("Cert::Parse: could not create parser"), std::string::npos);
    // The key has the accepted length of 32 bytes, so the -1 does not come from the length rule.
    EXPECT_EQ(cert.Check(sec(Bytes(32, 1))), -1);

    // The cast directs the null pointer to the constructor that takes a parsed record. The result
    // is an empty, invalid certificate and not a crash.
    Cert fromRecord(static_cast<const hlcX509Cert_st *>(nullptr));
    EXPECT_EQ(fromRecord.state, PkiProperties::NotParsed);
    EXPECT_TRUE(fromRecord.certData.empty());
    EXPECT_FALSE(fromRecord.IsValid());
}

TEST(Cert, ConstructionFromParsedRecord)
{
    PKIFX_REQUIRE();
    Bytes der = hierarchy().der("server");
    // Declared before the certificate and therefore destroyed after it. Keep this order, as the
    // test does not show that a Cert may outlive the record it was built from.
    CryptoGostImpl::X509Impl x(der.data(), der.size());
    Cert cert(x.get_hlcrypt_cert());
    ASSERT_EQ(cert.state, PkiProperties::Parsed);
    EXPECT_EQ(plain(cert.certData), der);
    EXPECT_EQ(cert.properties().subject.commonName, "server.test");
}

// IsValid() says that the certificate could be read, not that its dates hold. Callers need
// IsExpired() as well.
TEST(Cert, ExpiredStaysValid)
{
    PKIFX_REQUIRE();
    Cert expired(sec(hierarchy().der("serverExpired")));
    EXPECT_TRUE(expired.IsValid());
    EXPECT_TRUE(expired.IsExpired());
    KeyPair key(13);
    CertSpec spec;
    time_t hourAgo = time(nullptr) - 3600;
    struct tm tm;
    // The trailing Z means UTC, so the time must be broken down with gmtime_r. With local time at
    // UTC+3, one hour ago would be written as two hours from now, and the certificate would not be
    // expired.
    gmtime_r(&hourAgo, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%Y%m%d%H%M%SZ", &tm);
    spec.notAfter = buf;
    Cert justExpired(sec(buildSelfSigned(spec, key)));
    EXPECT_TRUE(justExpired.IsValid());
    EXPECT_TRUE(justExpired.IsExpired());
}

// Check() returns 0 when the private key belongs to the public key in the certificate, and -1 for
// another key or a wrong length.
TEST(Cert, CheckPrivateKeyAgainstOpensslCertificates)
{
    PKIFX_REQUIRE();
    const auto &h = hierarchy();
    Cert client(sec(h.der("client")));
    Bytes clientKey = h.privateKey("client"), serverKey = h.privateKey("server");
    ASSERT_EQ(clientKey.size(), 32u);
    EXPECT_EQ(client.Check(sec(clientKey)), 0);
    cktest::LogCapture log;
    EXPECT_EQ(client.Check(sec(serverKey)), -1);
    ASSERT_FALSE(cktest::capturedLines().empty());
    // Only the last captured line is compared, so lines logged earlier in the same check do no
    // harm.
    EXPECT_NE(cktest::capturedLines().back().find(
                  "Cert::Check: public key from cert different  public  key from private key"),
              std::string::npos);
    EXPECT_EQ(client.Check(sec(Bytes(31, 1))), -1) << "only 32-byte keys";
}

// Repeats the key check for both signature algorithms with the same pair of keys, so the algorithm
// is the only thing that changes between the rounds.
TEST(Cert, CheckPrivateKeyOfBuilderCertificates)
{
    KeyPair key(14), other(15);
    for (const KeyAlg &alg : {hlcsp2001(), hlcsp2012()}) {
        CertSpec spec;
        spec.alg = alg;
        Cert cert(sec(buildSelfSigned(spec, key)));
        EXPECT_EQ(cert.Check(sec(key.priv)), 0);
        EXPECT_EQ(cert.Check(sec(other.priv)), -1);
    }
}

} // namespace

} // namespace cert_test
