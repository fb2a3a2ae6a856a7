// The X.509 certificate object: key algorithm codes, name maps, validity
// texts and checks, self-signature and issuer tests, DER round trip.
#include "core/x509_impl.h"
#include "pki_fixtures.h"

#include <clocale>
#include <ctime>

namespace x509cert_test {

namespace {

using namespace pkifx;

// The text is built from pointer and length, so a value holding zero bytes, as two-byte characters
// may, is not cut short.
std::string text(const Crypto::X509Cert::DirectoryString &ds) { return std::string(ds.value.data(), ds.value.size()); }

// The UTCTime or GeneralizedTime text of a moment relative to now.
std::string timeAt(int64_t offset, bool generalized = true)
{
    time_t t = time(nullptr) + offset;
    struct tm tm;
    gmtime_r(&t, &tm);
    char buf[32];
    // The Z is a literal, which is true only because gmtime_r broke the time down as UTC. The
    // short form drops the century: 2031 becomes "31".
    strftime(buf, sizeof buf, generalized ? "%Y%m%d%H%M%SZ" : "%y%m%d%H%M%SZ", &tm);
    return buf;
}

// Gives an empty pointer when parsing fails, so the tests check it before use. Many pass a
// temporary buffer that is gone by the next statement; the object must not depend on it.
boost::shared_ptr<Crypto::X509Cert> load(const Bytes &der) { return Crypto::load_cert(der.data(), der.size()); }

TEST(X509Cert, KeyAlgorithmCodes)
{
    // One key pair serves all three cases, so a differing code can come only from the identifiers
    // in the spec, not from the key.
    KeyPair key(1);
    struct Case {
        KeyAlg alg;
        int code;
    } cases[] = {{hlcsp2001(), 1}, {hlcsp2012(), 2}, {gost2001(), 3}};
    for (const auto &c : cases) {
        CertSpec spec;
        spec.alg = c.alg;
        auto cert = load(buildSelfSigned(spec, key));
        ASSERT_TRUE(cert) << c.code;
        EXPECT_EQ(cert->alg(), c.code);
        EXPECT_TRUE(cert->isRootCert()) << "signed with the system's own identifiers: " << c.code;
    }
}

TEST(X509Cert, OpensslKeysOfOtherAlgorithmsGiveMinusOne)
{
    PKIFX_REQUIRE();
    const auto &h = hierarchy();
    EXPECT_EQ(load(h.der("root"))->alg(), 3);
    vrt::test::TempDir dir;
    for (const char *alg : {"gost2012_256", "gost2012_512"}) {
        // Both rounds write the same two file names. The status must be 0 before going on, or the
        // second round could read the first round's certificate.
        ASSERT_EQ(vrt::test::runOpenssl({"req", "-x509", "-newkey", alg, "-pkeyopt", "paramset:A", "-nodes", "-keyout",
                                         dir.file("k"), "-subj", "/CN=x", "-days", "1", "-config",
                                         h.path("ca.cnf"), "-outform", "DER", "-out", dir.file("c")})
                      .status,
                  0);
        auto cert = load(vrt::test::readFile(dir.file("c")));
        ASSERT_TRUE(cert) << alg;
        // An algorithm without a code is not a load error: the object exists and reports -1.
        EXPECT_EQ(cert->alg(), -1) << alg;
        uint8_t pub[64];
        if (std::string(alg) == "gost2012_512") {
            EXPECT_FALSE(cert->public_key(pub)) << "a 128-byte key has no 64-byte form";
        }
    }
}

TEST(X509Cert, PublicKeyIsTheCertificatesKey)
{
    KeyPair key(2);
    auto cert = load(buildSelfSigned(CertSpec(), key));
    ASSERT_TRUE(cert);
    uint8_t pub[64];
    ASSERT_TRUE(cert->public_key(pub));
    EXPECT_EQ(Bytes(pub, pub + 64), key.pub);
}

TEST(X509Cert, UnparsableInputGivesNoObject)
{
    cktest::LogCapture log;
    EXPECT_FALSE(Crypto::load_cert(nullptr, 0));
    // The outer header announces three content bytes and only two follow, so this is truncated DER
    // rather than an empty buffer.
    EXPECT_FALSE(load(Bytes{0x30, 0x03, 0x02, 0x01}));
    ASSERT_FALSE(cktest::capturedLines().empty());
    EXPECT_NE(cktest::capturedLines().back().find("X509Impl:: hlcrypt_x509_parse != HLC_STATUS_OK"),
              std::string::npos);
    // load_cert gives no object for bad input, so the implementation is constructed directly to
    // reach public_key on a failed parse.
    CryptoGostImpl::X509Impl broken(nullptr, 0);
    uint8_t pub[64];
    // The buffer starts as 0xAA so that the zeros expected below prove that the failing call
    // cleared it.
    std::fill(pub, pub + 64, 0xAA);
    EXPECT_FALSE(broken.public_key(pub));
    EXPECT_EQ(Bytes(pub, pub + 64), Bytes(64, 0));
}

TEST(X509Cert, PKCS7BundleIsNoCertificate)
{
    PKIFX_REQUIRE();
    cktest::LogCapture log;
    EXPECT_FALSE(load(hierarchy().bundle({"root"})));
    // Exactly one line: the refusal is logged, and logged once.
    EXPECT_EQ(cktest::capturedLines().size(), 1u);
}

TEST(X509Cert, NameMapsFirstValueWinsAndKeepsStringKinds)
{
    KeyPair key(3);
    CertSpec spec;
    // Seven attributes go in and five come out: the second commonName loses to the first, and the
    // attribute with the unknown identifier gets no entry.
    spec.subject = {utf8(hlcASNOidid_at_commonName, "first"),
                    utf8(hlcASNOidid_at_commonName, "second"),
                    {&hlcASNOidid_at_organizationName, 0x1E, {0x04, 0x1E, 0x04, 0x1E}},
                    {&hlcASNOidid_at_countryName, 0x13, bytes("RU")},
                    utf8(hlcASNOidid_at_pseudonym, "nick"),
                    {&hlcASNOidpkcs9_emailAddress, 0x16, bytes("a@b.c")},
                    {nullptr, 0x0C, bytes("unknown attribute"), {0x06, 0x03, 0x55, 0x04, 0x63}}};
    spec.issuer = {utf8(hlcASNOidid_at_title, "Dr")};
    // The issuer name differs from the subject although the same key is passed twice, so a mix-up
    // of the two maps would show in their sizes, 5 and 1.
    Bytes der = buildCert(spec, key, key, spec.alg);
    auto cert = load(der);
    ASSERT_TRUE(cert);
    Crypto::X509Cert::Name subject, issuer;
    cert->subject(subject);
    cert->issuer(issuer);
    ASSERT_EQ(subject.size(), 5u);
    EXPECT_EQ(text(subject[3]), "first");
    // The type is the library's own string kind, not the ASN.1 tag: the UTF-8 value gives 3, tag
    // 0x1E gives 2 and tag 0x13 gives 1.
    EXPECT_EQ(subject[3].type, 3);
    EXPECT_EQ(subject[10].type, 2);
    EXPECT_EQ(plain(sec(text(subject[10]))), (Bytes{0x04, 0x1E, 0x04, 0x1E})) << "BMP bytes stay UTF-16BE";
    EXPECT_EQ(subject[6].type, 1);
    EXPECT_EQ(text(subject[6]), "RU");
    EXPECT_EQ(text(subject[65]), "nick");
    EXPECT_EQ(text(subject[191]), "a@b.c");
    ASSERT_EQ(issuer.size(), 1u);
    EXPECT_EQ(text(issuer[12]), "Dr");
}

TEST(X509Cert, IssuerSubjectComparisonAndSignatures)
{
    PKIFX_REQUIRE();
    const auto &h = hierarchy();
    auto root = std::make_shared<CryptoGostImpl::X509Impl>(h.der("root").data(), h.der("root").size());
    auto inter = std::make_shared<CryptoGostImpl::X509Impl>(h.der("inter").data(), h.der("inter").size());
    auto server = std::make_shared<CryptoGostImpl::X509Impl>(h.der("server").data(), h.der("server").size());
    // The constructor yields an object even when parsing fails, so valid() takes the place of the
    // null check used with load_cert.
    ASSERT_TRUE(root->valid() && inter->valid() && server->valid());
    EXPECT_TRUE(root->isRootCert());
    EXPECT_FALSE(inter->isRootCert());
    // The order of arguments matters: the issued certificate comes first, the supposed issuer
    // second.
    EXPECT_TRUE(root->hlcrypt_compare_certs(inter.get(), root.get()));
    EXPECT_FALSE(root->hlcrypt_compare_certs(server.get(), root.get()));
    cktest::LogCapture log;
    EXPECT_TRUE(inter->verifyOnRootCert(root));
    // Only the last line is examined, so other lines logged before the verdict do not disturb the
    // test.
    EXPECT_EQ(cktest::capturedLines().back().find("verifyOnRootCert = true;") != std::string::npos, true);
    EXPECT_FALSE(server->verifyOnRootCert(root));
    EXPECT_NE(cktest::capturedLines().back().find("verifyOnRootCert = false;"), std::string::npos);
}

TEST(X509Cert, RawDataIsTheDer)
{
    PKIFX_REQUIRE();
    Bytes der = hierarchy().der("server");
    auto cert = load(der);
    ASSERT_TRUE(cert);
    EXPECT_EQ(plain(cert->getRawData()), der);
    // A copy of a parsed record gives the same bytes.
    CryptoGostImpl::X509Impl original(der.data(), der.size());
    // This copy is made from the parsed record, not from the DER, so the comparison below covers
    // the way back from record to bytes.
    CryptoGostImpl::X509Impl copy(original.get_hlcrypt_cert());
    ASSERT_TRUE(copy.valid());
    EXPECT_EQ(plain(copy.getRawData()), der);
}

TEST(X509Cert, ValidityTextsUseTheCurrentLocale)
{
    KeyPair key(4);
    CertSpec spec;
    // The two bounds use different forms on purpose: twelve digits with a two-digit year, where 20
    // must be read as 2020, and fourteen digits with the full year.
    spec.notBefore = "200102030400Z";
    spec.notAfter = "20301231235958Z";
    auto c = load(buildSelfSigned(spec, key));
    ASSERT_TRUE(c);
    // The expected texts hold English names, so the process-wide locale is pinned in case an
    // earlier test changed it.
    std::setlocale(LC_TIME, "C");
    EXPECT_EQ(c->valid_from(), "Thu Jan  2 03:04:00 2020") << "the weekday follows from the date";
    EXPECT_EQ(c->valid_to(), "Tue Dec 31 23:59:58 2030");
    auto *impl = dynamic_cast<CryptoGostImpl::X509Impl *>(c.get());
    ASSERT_NE(impl, nullptr);
    struct tm from, to;
    impl->valid_from(from);
    impl->valid_to(to);
    // struct tm counts years from 1900 and months from 0, hence 120 for 2020 and 0 for January.
    EXPECT_EQ(from.tm_year, 120);
    EXPECT_EQ(from.tm_mon, 0);
    EXPECT_EQ(from.tm_mday, 2);
    EXPECT_EQ(to.tm_year, 130);
    EXPECT_EQ(to.tm_sec, 58);
}

// Bounds are inclusive and read as UTC, whatever the host's time zone.
TEST(X509Cert, CheckValidity)
{
    KeyPair key(5);
    // The moments are computed once, before both time zone rounds. The certificate that starts in
    // 60 seconds must still lie in the future when the second round reaches it.
    struct Case {
        std::string from, to;
        int expect;
        const char *line;
    } cases[] = {
        {timeAt(-5), timeAt(3600), 0, nullptr},
        {timeAt(-7200), timeAt(-1), -1, "invalid notAfter field"},
        {timeAt(60), timeAt(7200), -1, "invalid notBefore field"},
        {timeAt(-3600, false), timeAt(3600, false), 0, nullptr},
        // After 2106 (no longer fits 32 bits) and before 1970: plain dates.
        {"19500101000000Z", "21200101000000Z", 0, nullptr},
        {"14000101000000Z", "99991231235959Z", 0, nullptr},
    };
    const char *savedTz = getenv("TZ");
    // The text is copied because the setenv calls below may invalidate the pointer that getenv
    // returned.
    std::string saved = savedTz ? savedTz : "";
    // In POSIX notation "XXX-5" is five hours ahead of UTC. If bounds were read as local time
    // there, an end one hour from now would seem four hours past, and the first case would fail.
    for (const char *tz : {"UTC0", "XXX-5"}) {
        setenv("TZ", tz, 1);
        tzset();
        for (const auto &c : cases) {
            CertSpec spec;
            spec.notBefore = c.from;
            spec.notAfter = c.to;
            auto cert = load(buildSelfSigned(spec, key));
            ASSERT_TRUE(cert) << c.from;
            // Capturing starts after the load, so the count below covers check_validity alone.
            cktest::LogCapture log;
            EXPECT_EQ(cert->check_validity(), c.expect) << tz << " " << c.from << " " << c.to;
            if (c.line) {
                ASSERT_EQ(cktest::capturedLines().size(), 1u);
                EXPECT_NE(cktest::capturedLines()[0].find(c.line), std::string::npos);
            }
        }
    }
    // An unset TZ and an empty one are different settings, so the variable is removed if it was
    // not there before. Later tests in the process depend on this.
    if (savedTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// A date that names no real moment makes the certificate invalid, never
// throws: these certificates come from the server.
TEST(X509Cert, ImpossibleDatesAreInvalidWithoutThrowing)
{
    KeyPair key(6);
    // The list holds 30 February, month 13, the year 1399 and hour 25. The year 1399 lies just
    // below 1400, which CheckValidity accepts as a start.
    for (const char *bad : {"20200230000000Z", "20201301000000Z", "13990101000000Z", "20200101250000Z"}) {
        CertSpec spec;
        spec.notAfter = bad;
        auto cert = load(buildSelfSigned(spec, key));
        if (!cert)
            continue; // refused by the parser already
        EXPECT_NO_THROW(EXPECT_EQ(cert->check_validity(), -1) << bad);
        // The end is now a good date, so the -1 expected below must come from notBefore. For 1399
        // an ordinary comparison would pass, as that start is long past.
        spec.notAfter = "20991231235959Z";
        spec.notBefore = bad;
        cert = load(buildSelfSigned(spec, key));
        if (cert) {
            EXPECT_NO_THROW(EXPECT_EQ(cert->check_validity(), -1) << bad);
        }
    }
}

} // namespace

} // namespace x509cert_test
