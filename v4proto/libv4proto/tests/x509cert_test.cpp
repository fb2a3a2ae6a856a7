/*
 * Checks crypto::x509Cert against the openssl command-line tool and against fixed expected values.
 * The tests take certificates from a shared PKI fixture, load them through load, loadDer or
 * loadPem, and compare what the object answers with what openssl prints for the same file. Those
 * that need the fixture begin with a macro that skips them when it is unavailable; the tests of an
 * empty object, of parameter parsing, of certificate generation and of extension text run without
 * it. OpenSSL objects created here are freed by the test unless an x509Cert takes them over.
 */
#include "crypto/osslwrap.h"
#include "crypto/x509cert.h"
#include "pki_fixtures.h"

#include <gtest/gtest.h>

#include <openssl/x509v3.h>

#include <algorithm>

namespace x509cert_test {

using crypto::Description;
using crypto::x509Cert;
using v4test::derOf;
using v4test::fileChars;
using v4test::pki;
using vrt::test::runOpenssl;

namespace {

// Declares P in the calling scope, so it has to stand as a statement of its own in the test body,
// before the first use of P. GTEST_SKIP returns from the enclosing function, which therefore must
// return void. The final cast keeps a test that does not use P free of an unused-variable warning.
#define NEED_PKI()                                          \
    const v4test::Pki *P = pki();                           \
    if (!P)                                                 \
        GTEST_SKIP() << "openssl has no GOST support here"; \
    (void)P

// Uses EXPECT rather than ASSERT because a fatal assertion cannot be used in a function that
// returns a value. After a failed load the caller still gets a non-null object, so the later
// checks report failures instead of crashing on a null pointer.
std::shared_ptr<x509Cert> loaded(const std::vector<char> &bytes)
{
    auto c = std::make_shared<x509Cert>();
    EXPECT_TRUE(c->load(bytes));
    return c;
}

std::vector<unsigned char> opensslFingerprint(const std::string &pem)
{
    auto r = runOpenssl({"x509", "-in", pem, "-noout", "-fingerprint", "-sha1"});
    EXPECT_EQ(r.status, 0);
    // openssl prints a label, an equals sign and then the digest. Without an equals sign, find
    // gives npos, adding 1 wraps to 0, and the whole output goes to fromHex, so substr does not
    // throw.
    std::string hex = r.output.substr(r.output.find('=') + 1);
    auto b = vrt::test::fromHex(hex);
    return std::vector<unsigned char>(b.begin(), b.end());
}

// Big-endian hex of X (or Y) as openssl prints it, padded to `n` bytes.
std::string opensslPoint(const std::string &pem, const char *coordinate, size_t n)
{
    auto r = runOpenssl({"x509", "-in", pem, "-noout", "-text"});
    size_t at = r.output.find(std::string(coordinate) + ":");
    EXPECT_NE(at, std::string::npos);
    // Skipping two characters fits a one-letter coordinate followed by a colon; a longer label
    // would leave part of itself in the number.
    size_t start = at + 2, end = r.output.find('\n', start);
    std::string hex = r.output.substr(start, end - start);
    // Lower case, because the result is compared as text with the output of toHex.
    std::transform(hex.begin(), hex.end(), hex.begin(), ::tolower);
    // A value with leading zeros may be printed shorter than the field. With n = 32 and 62 digits
    // printed, two zeros are put in front to make 64. The min keeps the unsigned subtraction from
    // wrapping when more digits than expected arrive; such a string is returned unpadded and fails
    // the comparison.
    return std::string(n * 2 - std::min(n * 2, hex.size()), '0') + hex;
}

// Content bytes of an OID without tag and length, handed to withSignatureAlgorithm to give a
// fixture certificate another signature algorithm.
const vrt::test::Bytes kHlSign2012Oid = {0x2A, 0x85, 0x03, 0x02, 0x01, 0x03, 0x01, 0x02, 0x01};
const vrt::test::Bytes kHlSign2001Oid = {0x2A, 0x85, 0x03, 0x02, 0x01, 0x03, 0x01, 0x01, 0x01};

} // namespace

TEST(X509Cert, FingerprintSerialDerAndPemMatchOpenssl)
{
    NEED_PKI();
    for (const std::string &pem : {P->caPem, P->userPem, P->ca512Pem, P->g2001XchAPem, P->rsaPem}) {
        auto c = loaded(fileChars(pem));  // PEM: through loadPem
        ASSERT_TRUE(c->isValid()) << pem;
        EXPECT_EQ(c->getFingerPrint(), opensslFingerprint(pem)) << pem;
        EXPECT_EQ(c->getDer(), derOf(pem)) << pem;
        // The text has to agree byte for byte, line breaks included, since the whole output of
        // openssl is compared.
        EXPECT_EQ(c->getPem(), std::string(runOpenssl({"x509", "-in", pem}).output)) << pem;
    }
    // The loop went through PEM, so this object takes the direct DER path. The serial comes back
    // as big-endian bytes: 0x1A2B3C gives 1A, 2B, 3C.
    auto user = std::make_shared<x509Cert>();
    ASSERT_TRUE(user->loadDer(derOf(P->userPem)));
    EXPECT_EQ(user->getSerial(), (std::vector<char>{0x1A, 0x2B, 0x3C}));
}

TEST(X509Cert, PemVariants)
{
    NEED_PKI();
    const std::vector<char> file = fileChars(P->userPem);
    const std::string pem(file.begin(), file.end());
    const std::vector<char> der = derOf(P->userPem);
    auto crlf = pem;
    // The step of 2 passes both the inserted CR and the LF it was put before. In "a\nb" the LF is
    // found at 1, moves to 2 after the insertion, and the search resumes at 3; a step of 1 would
    // find the same LF again and never end.
    for (size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2)
        crlf.insert(at, "\r");
    const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
    // The length is right because the file starts with the begin marker. The body keeps the line
    // break after that marker and the one before the end marker.
    std::string body = pem.substr(begin.size(), pem.find(end) - begin.size());

    // The refused variants differ from accepted ones by a single blank. With base64 lines of 64
    // characters, offset 100 falls inside the second line, so the blank separates two digits and
    // is not at a line's edge.
    struct {
        const char *name;
        std::string text;
        bool loads;
    } cases[] = {
        {"LF", pem, true},
        {"CRLF", crlf, true},
        {"no markers", body, true},
        {"begin marker without end", begin + body, true},
        {"text around the markers", "subject=x\n" + pem + "trailer", true},
        {"space inside the body", begin + body.substr(0, 100) + " " + body.substr(100) + end, false},
        {"tab inside the body", begin + body.substr(0, 100) + "\t" + body.substr(100) + end, false},
        {"empty", "", false},
    };
    for (const auto &c : cases) {
        // A fresh object for each case, because one that is already loaded compares new input with
        // what it holds.
        x509Cert cert;
        EXPECT_EQ(cert.loadPem(std::vector<char>(c.text.begin(), c.text.end())), c.loads) << c.name;
        if (c.loads) {
            EXPECT_EQ(cert.getDer(), der) << c.name;
        }
    }
}

// Loading again works as a comparison: the same certificate is accepted in either encoding, a
// different one is refused through both load and loadPem, and the refusals leave the first
// certificate in place.
TEST(X509Cert, ALoadedObjectAcceptsOnlyTheSameCertificateAgain)
{
    NEED_PKI();
    x509Cert c;
    ASSERT_TRUE(c.load(derOf(P->userPem)));
    EXPECT_TRUE(c.load(derOf(P->userPem)));
    EXPECT_TRUE(c.load(fileChars(P->userPem)));
    EXPECT_FALSE(c.load(derOf(P->caPem)));
    EXPECT_FALSE(c.loadPem(fileChars(P->caPem)));
    // Read after the two refusals, to show that neither replaced the serial or the DER.
    EXPECT_EQ(c.getSerial(), (std::vector<char>{0x1A, 0x2B, 0x3C}));
    EXPECT_EQ(c.getDer(), derOf(P->userPem));
}

// The decoding an object keeps is what decoding its DER again gives: the
// same encoding, a reference of its own; nothing for an object that loaded
// no DER (empty, or made from OpenSSL's object). The PEM of a certificate
// loaded from DER is written when first asked for, still from that DER.
TEST(X509Cert, KeptDecodingAndLatePemMatchTheDer)
{
    NEED_PKI();
    x509Cert c;
    EXPECT_EQ(c.decodedDer(), nullptr);
    ASSERT_TRUE(c.loadDer(derOf(P->userPem)));
    X509 *kept = c.decodedDer();
    ASSERT_NE(kept, nullptr);
    unsigned char *der = nullptr;
    // With a null output pointer i2d_X509 allocates the buffer itself, so it has to be released
    // with OPENSSL_free.
    const int n = i2d_X509(kept, &der);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::vector<char>(der, der + n), c.getDer());
    OPENSSL_free(der);
    X509_free(kept); // the object keeps a reference of its own
    X509 *again = c.decodedDer();
    ASSERT_NE(again, nullptr);
    // Comparing the addresses is meaningful because the object's own reference keeps the first
    // decoding alive after the test released its one.
    EXPECT_EQ(again, kept) << "one decoding, kept by the object";
    X509_free(again);
    EXPECT_EQ(c.getPem(), std::string(runOpenssl({"x509", "-in", P->userPem}).output));
    EXPECT_EQ(c.getPem(), std::string(runOpenssl({"x509", "-in", P->userPem}).output)) << "asked twice";

    X509 *own = osslwrap::getX509(derOf(P->caPem));
    ASSERT_NE(own, nullptr);
    // The object takes over own, so the test must not free it.
    x509Cert fromOpenssl(own);
    EXPECT_EQ(fromOpenssl.decodedDer(), nullptr) << "no DER loaded";
    EXPECT_TRUE(fromOpenssl.getPem().empty());
}

// Pins what each call answers when nothing was loaded: a refusal or a fixed fallback value, with
// outputs left alone. The capture is created before the calls so that their log lines can be
// looked up afterwards.
TEST(X509Cert, EmptyObjectRefusesWithLogLines)
{
    x509Cert c;
    v4test::LogCapture log;
    Description s, i;
    // A preset value makes it visible that a refused info does not clear or overwrite its output.
    s.commonName = "kept";
    V4SecContainer key;
    EXPECT_FALSE(c.isValid());
    EXPECT_TRUE(c.getSerial().empty());
    EXPECT_FALSE(c.info(s, i));
    EXPECT_EQ(s.commonName, "kept");
    // These fallbacks, 2, 2 and 16, are the same numbers an RSA certificate gives in the algorithm
    // class test, so they do not tell an empty object from an RSA one; isValid does.
    EXPECT_EQ(c.getAlg(), 2);
    EXPECT_EQ(c.getKeyAlg(), 2);
    EXPECT_EQ(c.getKeyParamset(), 16);
    EXPECT_TRUE(c.getCRLDistributionPoints().empty());
    EXPECT_FALSE(c.getPublicKey(key));
    EXPECT_FALSE(c.validateOn(c));
    for (const char *line : {"x509Cert getSerial, cert not valid", "x509Cert info, cert not valid",
                             "x509Cert getAlg, cert not valid", "x509Cert getKeyAlg, cert not valid",
                             "x509Cert getKeyParamset, cert not valid",
                             "x509Cert getCRLDistributionPoints, cert not valid", "x509Cert getPublicKey ! isValid",
                             "x509Cert validateOn ! isValid"})
        EXPECT_TRUE(log.contains(line)) << line;
    // The log is not examined for the calls from here on, only their answers. UINT32_MAX has every
    // usage bit set, so a caller that tests single bits must check validity first.
    EXPECT_EQ(c.getKeyUsage(), UINT32_MAX);
    EXPECT_EQ(c.getExtendedKeyUsage(), UINT32_MAX);
    EXPECT_FALSE(c.isCA());
    EXPECT_FALSE(c.hasClientPurpose());
    EXPECT_FALSE(c.isSelfSigned());
    EXPECT_EQ(c.validNotBefore(), -1);
    EXPECT_EQ(c.validNotAfter(), -1);
    EXPECT_FALSE(c.checkValidNotBefore());
    EXPECT_FALSE(c.checkValidNotAfter());
    EXPECT_EQ(c.getRawIssuerName(), nullptr);
    EXPECT_TRUE(c.getSignatureAlgOID().empty());
    EXPECT_FALSE(c.load(std::vector<char>{'x', 'y'}));
}

TEST(X509Cert, DescriptionWithRussianIdentifiers)
{
    NEED_PKI();
    auto ca = loaded(fileChars(P->caPem));
    auto user = loaded(fileChars(P->userPem));
    Description subject, issuer;
    // The spare member is not filled from the certificate, so whatever the caller stored there has
    // to survive info.
    subject.spare = "untouched";
    ASSERT_TRUE(ca->info(subject, issuer));
    EXPECT_EQ(subject.commonName, "Тестовый УЦ");
    EXPECT_EQ(subject.spare, "untouched");
    // The order of the fields, the blank after each value and the closing CR LF are part of the
    // expected text.
    EXPECT_EQ(subject.toString(),
              "commonName: Тестовый УЦ country: RU locality: Москва stateOrProvince: 77 organization: Org "
              "orgUnit: Unit email: ca@example.test surname: Иванов givenName: Иван title: Boss "
              "streetAddress: Lenina 1 SNILS: 12345678901 OGRN 1027700000000 INN: 007700000000 "
              "INNLE: 7700000000 OGRNIP: 304770000000000 \r\n");
    // The CA certificate is self-signed, so issuer and subject carry the same name.
    EXPECT_EQ(issuer.toString(), subject.toString());

    Description us, ui;
    ASSERT_TRUE(user->info(us, ui));
    EXPECT_EQ(us.commonName, "User One");
    EXPECT_EQ(us.organization, "Org");
    EXPECT_TRUE(us.INNLE.empty());
    EXPECT_EQ(ui.SNILS, "12345678901");
    // Empty values keep their labels, which is why two blanks follow a label here: one before the
    // missing value and one after it.
    EXPECT_EQ(Description().toString(),
              "commonName:  country:  locality:  stateOrProvince:  organization:  orgUnit:  email:  surname:  "
              "givenName:  title:  streetAddress:  SNILS:  OGRN  INN:  INNLE:  OGRNIP:  \r\n");
}

TEST(X509Cert, PublicKeysOf64And128Bytes)
{
    NEED_PKI();
    // The length is two coordinates: 2 * 32 bytes for a 256-bit key and 2 * 64 for a 512-bit one.
    struct {
        std::string pem;
        size_t length;
    } cases[] = {{P->userPem, 64}, {P->ca512Pem, 128}, {P->g2001XchAPem, 64}};
    for (const auto &c : cases) {
        auto cert = loaded(fileChars(c.pem));
        V4SecContainer key;
        ASSERT_TRUE(cert->getPublicKey(key)) << c.pem;
        ASSERT_EQ(key.bytes.size(), c.length);
        // Stored little-endian X then Y; openssl prints them big-endian.
        size_t half = c.length / 2;
        // Reverse iterators pick a half and turn its byte order in one step. For stored bytes x0
        // x1 y0 y1 with half = 2, the last two steps of the reverse walk give x1 x0 and the first
        // two give y1 y0.
        std::vector<uint8_t> x(key.bytes.rend() - half, key.bytes.rend());
        std::vector<uint8_t> y(key.bytes.rbegin(), key.bytes.rbegin() + half);
        EXPECT_EQ(vrt::test::toHex(x), opensslPoint(c.pem, "X", half)) << c.pem;
        EXPECT_EQ(vrt::test::toHex(y), opensslPoint(c.pem, "Y", half)) << c.pem;
    }
    auto rsa = loaded(fileChars(P->rsaPem));
    V4SecContainer key;
    // A key that is not GOST is refused, and the container keeps what it held before the call.
    key.bytes = {1, 2, 3};
    EXPECT_FALSE(rsa->getPublicKey(key));
    EXPECT_EQ(key.bytes, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(X509Cert, TimesAreUtcSeconds)
{
    NEED_PKI();
    auto user = loaded(fileChars(P->userPem));
    // The two values differ by 315619200 seconds, or 3653 days: ten years with three leap days.
    EXPECT_EQ(user->validNotBefore(), 1577836800);  // 2020-01-01 00:00:00 UTC
    EXPECT_EQ(user->validNotAfter(), 1893456000);   // 2030-01-01 00:00:00 UTC
    EXPECT_TRUE(user->checkValidNotBefore());
    EXPECT_TRUE(user->checkValidNotAfter());
}

TEST(X509Cert, UsagesPurposesIdentifiersAndDistributionPoints)
{
    NEED_PKI();
    auto ca = loaded(fileChars(P->caPem));
    auto user = loaded(fileChars(P->userPem));
    EXPECT_TRUE(ca->isCA());
    EXPECT_FALSE(user->isCA());
    // Equality rather than a bit test, so a usage bit beyond the expected ones fails as well.
    EXPECT_EQ(ca->getKeyUsage(), static_cast<uint32_t>(KU_KEY_CERT_SIGN | KU_CRL_SIGN));
    EXPECT_EQ(user->getKeyUsage(), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT));
    EXPECT_EQ(user->getExtendedKeyUsage(), static_cast<uint32_t>(XKU_SSL_CLIENT));
    // This is the OID of TLS client authentication, the same purpose the flag above reports.
    EXPECT_EQ(user->getExtendedUsageOID(), std::vector<std::string>{"1.3.6.1.5.5.7.3.2"});
    EXPECT_TRUE(ca->getExtendedUsageOID().empty());
    EXPECT_TRUE(user->hasClientPurpose());
    // Without this check two missing identifiers would compare as equal in the next line.
    EXPECT_FALSE(user->getAuthorityKeyId().empty());
    EXPECT_EQ(user->getAuthorityKeyId(), ca->getSubjectKeyId());
    EXPECT_EQ(user->getCRLDistributionPoints(), std::list<std::string>{"http://example.test/ca.crl"});
    EXPECT_TRUE(ca->getCRLDistributionPoints().empty());
    EXPECT_EQ(user->getSignatureAlgOID(), "1.2.643.7.1.1.3.2");
    EXPECT_EQ(user->getPublicKeyAlgOID(), "1.2.643.7.1.1.1.1");
    X509 *userX = osslwrap::getX509(user->getDer());
    ASSERT_NE(userX, nullptr);
    // The CA names itself as issuer, so its issuer name is also the one the user certificate must
    // cite. The pointer from getRawIssuerName is borrowed and not freed, unlike userX, which
    // belongs to the test.
    EXPECT_EQ(X509_NAME_cmp(ca->getRawIssuerName(), X509_get_issuer_name(userX)), 0);
    X509_free(userX);
    // SEQUENCE { OID CryptoPro A, OID Streebog-256 }
    auto params = user->getPublicKeyParameters();
    // Fatal, because the next line reads the first element.
    ASSERT_GE(params.size(), 2u);
    EXPECT_EQ(params[0], 0x30);
    EXPECT_EQ(user->getPublicKeyStrParameters(), std::string(params.begin(), params.end()));
    EXPECT_TRUE(loaded(fileChars(P->rsaPem))->getPublicKeyParameters().empty());  // ASN.1 NULL
}

TEST(X509Cert, AlgorithmClassesBySignature)
{
    NEED_PKI();
    // The class from getAlg follows the signature algorithm, and the one from getKeyAlg follows
    // the key. The parameter set depends on both: the user certificate gives 4 as issued and 3
    // once its signature algorithm is replaced, with the key unchanged. Value 2 of alg is shared
    // by the 512-bit, 2001 and RSA rows.
    struct {
        const char *name;
        std::vector<char> der;
        int alg, keyAlg, paramset;
    } cases[] = {
        {"2012-256", derOf(P->userPem), 1, 1, 4},
        {"2012-512", derOf(P->ca512Pem), 2, 1, 5},
        {"2001", derOf(P->g2001XchAPem), 2, 0, 2},
        {"rsa", derOf(P->rsaPem), 2, 2, 16},
        {"system 2012", v4test::withSignatureAlgorithm(derOf(P->userPem), kHlSign2012Oid), 0, 1, 3},
        {"system 2001", v4test::withSignatureAlgorithm(derOf(P->g2001APem), kHlSign2001Oid), 2, 0, 1},
    };
    for (const auto &c : cases) {
        x509Cert cert;
        // The two rows with a replaced algorithm must load too, although their signatures no
        // longer fit: loading does not verify the signature.
        ASSERT_TRUE(cert.loadDer(c.der)) << c.name;
        EXPECT_EQ(cert.getAlg(), c.alg) << c.name;
        EXPECT_EQ(cert.getKeyAlg(), c.keyAlg) << c.name;
        EXPECT_EQ(cert.getKeyParamset(), c.paramset) << c.name;
    }
}

TEST(X509Cert, SignatureChecks)
{
    NEED_PKI();
    auto ca = loaded(fileChars(P->caPem));
    auto user = loaded(fileChars(P->userPem));
    auto ca512 = loaded(fileChars(P->ca512Pem));
    // The argument is the issuer. An unrelated CA fails, and so does the right pair in reverse
    // order.
    EXPECT_TRUE(user->validateOn(*ca));
    EXPECT_FALSE(user->validateOn(*ca512));
    EXPECT_FALSE(ca->validateOn(*user));
    EXPECT_TRUE(ca->isSelfSigned());
    EXPECT_TRUE(ca512->isSelfSigned());
    EXPECT_TRUE(loaded(fileChars(P->rsaPem))->isSelfSigned());
    EXPECT_FALSE(user->isSelfSigned());
    // Same names, broken signature.
    x509Cert tampered;
    // The names still match after the change, so a false answer shows that isSelfSigned verifies
    // the signature and does not stop at comparing names.
    ASSERT_TRUE(tampered.loadDer(v4test::withSignatureAlgorithm(derOf(P->caPem), kHlSign2012Oid)));
    EXPECT_FALSE(tampered.isSelfSigned());
}

// Signature checks are remembered by the exact bytes of the certificate and
// of the issuer's key: asked again they answer the same, a certificate one
// byte of whose signature changed is checked afresh and refused, and
// forgetting them changes no answer.
TEST(X509Cert, RememberedSignatureChecksFollowTheBytes)
{
    NEED_PKI();
    auto ca = loaded(fileChars(P->caPem));
    auto ca512 = loaded(fileChars(P->ca512Pem));
    auto user = loaded(fileChars(P->userPem));
    std::vector<char> der = derOf(P->userPem);
    // The signature is the last field of a certificate's DER, so flipping the lowest bit of the
    // final byte leaves the signed part and the lengths intact, and the result still loads.
    der.back() = static_cast<char>(der.back() ^ 0x01);
    auto forged = loaded(der);
    // In each round the first inner pass can compute the answers and the second can take them from
    // memory. Forgetting at the end of round 0 makes round 1 start over.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        for (int again = 0; again < 2; ++again) {
            EXPECT_TRUE(user->validateOn(*ca));
            // Asked right after the genuine certificate with the same issuer, so an answer
            // remembered under the names or the serial alone would come out true here.
            EXPECT_FALSE(forged->validateOn(*ca));
            EXPECT_FALSE(user->validateOn(*ca512));
            EXPECT_TRUE(ca->isSelfSigned());
        }
        crypto::forgetSignatureChecks();
    }
}

TEST(X509Cert, KeyParametersForP15Records)
{
    NEED_PKI();
    struct {
        std::string pem;
        int result;
        uint32_t algorithm, parameters;
    } cases[] = {
        {P->tc26APem, 0, 3, 0x100},
        {P->ca512Pem, 0, 4, 0x2000},
        {P->g2001XchAPem, 0, 2, 0x10},
        {P->userPem, -1, 3, 0xAA},  // CryptoPro A is not in the table
        {P->rsaPem, -1, 0xAA, 0xAA},
    };
    for (const auto &c : cases) {
        auto cert = loaded(fileChars(c.pem));
        // The filler 0xAA shows which outputs a failing call wrote: the user certificate gets its
        // algorithm 3 before the parameter lookup fails, while RSA leaves both at 0xAA.
        uint32_t algorithm = 0xAA, parameters = 0xAA, usage = 0xAA;
        EXPECT_EQ(cert->getKeyParametersForP15Info(algorithm, parameters, usage), c.result) << c.pem;
        EXPECT_EQ(algorithm, c.algorithm) << c.pem;
        EXPECT_EQ(parameters, c.parameters) << c.pem;
        // The usage output is pinned for success alone; after a failure its value is left open.
        if (c.result == 0) {
            EXPECT_EQ(usage, cert->getKeyUsage());
        }
    }
}

TEST(X509Cert, ParameterVectorToType)
{
    // Nothing is loaded, since both functions work from their argument alone.
    x509Cert c;
    using V = std::vector<unsigned char>;
    // The sequence length 0x0B, 11, covers the OID's tag, its length byte and nine content bytes.
    const V tc26a = {0x30, 0x0B, 0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x01, 0x01};
    EXPECT_EQ(c.paramVectorToType(tc26a), 0x100u);
    // Each row breaks one step of the parse. The OID that runs past the end declares nine bytes
    // but has three; the unknown set is well formed, 4 = 2 + 2, and fails in the lookup alone.
    struct {
        const char *name;
        V params;
    } refused[] = {
        {"empty", {}},
        {"short", {0x30, 0x01, 0x06}},
        {"not a sequence", {0x31, 0x0B, 0x06, 0x09, 0x2A}},
        {"zero length", {0x30, 0x00, 0x06, 0x01, 0x2A}},
        {"not an OID", {0x30, 0x03, 0x04, 0x01, 0x2A}},
        {"OID runs past the end", {0x30, 0x0B, 0x06, 0x09, 0x2A, 0x85, 0x03}},
        {"unknown set", {0x30, 0x04, 0x06, 0x02, 0x2A, 0x03}},
    };
    for (const auto &r : refused)
        EXPECT_EQ(c.paramVectorToType(r.params), 0xFFFFFFFFu) << r.name;
    // The first byte is the count: 2 takes AB and CD and leaves EF. No size is passed, so the
    // caller must guarantee that this many bytes follow.
    const unsigned char raw[] = {2, 0xAB, 0xCD, 0xEF};
    EXPECT_EQ(c.parseNextParameter(raw), (V{0xAB, 0xCD}));
}

TEST(X509Cert, IssuesRsaCertificatesSignedBySha256AndTheIssuer)
{
    X509 *caX = nullptr, *leafX = nullptr;
    EVP_PKEY *caKey = nullptr, *leafKey = nullptr;
    // The last two numbers are the serial and the lifetime in days; the checks of the leaf below
    // confirm this with 8 and 5.
    ASSERT_TRUE(x509Cert::generateCaCert(&caX, &caKey, "Local CA", 1024, 7, 10));
    ASSERT_TRUE(x509Cert::generateCert(&leafX, &leafKey, "host.example", X509_get_subject_name(caX), caKey, 1024,
                                       8, 5));
    // A missing issuer key and a missing output pointer are refused. The refusals must leave the
    // other outputs usable, as leafX, leafKey and caKey are still needed below.
    EXPECT_FALSE(x509Cert::generateCert(&leafX, &leafKey, "x", X509_get_subject_name(caX), nullptr, 2048, 9, 5));
    EXPECT_FALSE(x509Cert::generateCaCert(nullptr, &caKey, "x", 2048, 1, 1));

    EXPECT_EQ(X509_get_signature_nid(caX), NID_sha256WithRSAEncryption);
    EXPECT_EQ(X509_get_signature_nid(leafX), NID_sha256WithRSAEncryption);
    EXPECT_EQ(X509_verify(caX, caKey), 1);
    EXPECT_EQ(X509_verify(leafX, caKey), 1);
    // X509_verify may return 0 or a negative value on failure, so the test is for anything but 1.
    EXPECT_NE(X509_verify(leafX, leafKey), 1);
    EXPECT_EQ(X509_get_ext_by_NID(caX, NID_basic_constraints, -1) >= 0, true);
    EXPECT_EQ(X509_get_ext_by_NID(leafX, NID_subject_alt_name, -1) >= 0, true);
    EXPECT_EQ(X509_check_ca(caX) != 0, true);

    // The certificate object over a certificate taken over from OpenSSL.
    x509Cert owned(X509_dup(leafX));
    EXPECT_TRUE(owned.isValid());
    EXPECT_TRUE(owned.getDer().empty());
    EXPECT_EQ(owned.getSerial(), std::vector<char>{8});
    Description s, i;
    ASSERT_TRUE(owned.info(s, i));
    EXPECT_EQ(s.commonName, "host.example");
    EXPECT_EQ(i.commonName, "Local CA");
    EXPECT_EQ(owned.validNotAfter() - owned.validNotBefore(), 5 * 86400);
    std::vector<char> der;
    ASSERT_TRUE(osslwrap::exportToDer(leafX, der));
    // The object holds no DER, yet recognises the same certificate when its encoding is loaded.
    EXPECT_TRUE(owned.load(der));

    // Both generators hand certificate and key over to the caller.
    X509_free(caX);
    X509_free(leafX);
    EVP_PKEY_free(caKey);
    EVP_PKEY_free(leafKey);
}

TEST(X509Cert, AddExtensionFromText)
{
    X509 *x = X509_new();
    ASSERT_NE(x, nullptr);
    EXPECT_TRUE(x509Cert::add_ext(x, NID_key_usage, "critical,digitalSignature"));
    EXPECT_FALSE(x509Cert::add_ext(x, NID_key_usage, "noSuchUsage"));
    // The count stays at 1, so the refused text added no partial extension.
    EXPECT_EQ(X509_get_ext_count(x), 1);
    X509_free(x);
}

#undef NEED_PKI

} // namespace x509cert_test
