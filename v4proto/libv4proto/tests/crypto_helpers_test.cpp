// The crypto helpers: public keys against OpenSSL's certificates, the key
// belonging to a certificate, checksums, additional seeds, the TLS seed
// password, eraseAll.
#include "crypto/crypto_helpers.h"
#include "crypto/x509cert.h"
#include "pki_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace crypto_helpers_test {

namespace {

using vrt::test::Bytes;
using vrt::test::randomBytes;
using vrt::test::toHex;

// Checks the helpers mostly against a second source: public keys against those read from
// openssl-made certificates, a digest against the openssl command, and file checksums against
// checksums of the same bytes. Tests that need openssl's GOST support skip themselves without it;
// the checksum, seed, string and init tests do not ask for it. Private keys read from PEM files
// pass through storedKey before a helper sees them.
V4SecContainer secret(const std::string &s)
{
    V4SecContainer c;
    c.assign(reinterpret_cast<const uint8_t *>(s.data()), s.size());
    return c;
}

// A failed load is recorded with EXPECT_TRUE, so the test goes on with the certificate object as
// load left it, and the path is printed with the failure.
std::shared_ptr<crypto::x509Cert> certOf(const std::string &pem)
{
    auto c = std::make_shared<crypto::x509Cert>();
    EXPECT_TRUE(c->load(v4test::fileChars(pem))) << pem;
    return c;
}

// The stored (little-endian) form of a PEM private key.
Bytes storedKey(const std::string &keyPath, size_t length)
{
    // The whole buffer is reversed, not each word: big-endian 01 02 03 04 becomes 04 03 02 01.
    Bytes b = v4test::privateKeyBigEndian(keyPath, length);
    std::reverse(b.begin(), b.end());
    return b;
}

TEST(GenerateKeyPair, PublicKeysEqualOpenssl)
{
    const v4test::Pki *P = v4test::pki();
    // GTEST_SKIP returns from the test, so P is not dereferenced below when it is null.
    if (!P)
        GTEST_SKIP() << "openssl has no GOST";
    struct {
        std::string pem, key;
        size_t length;
    } cases[] = {{P->userPem, P->userKey, 32},      // GOST R 34.10-2012-256, CryptoPro A
                 {P->g2001APem, P->g2001AKey, 32},  // GOST R 34.10-2001, CryptoPro A
                 {P->ca512Pem, P->ca512Key, 64}};   // GOST R 34.10-2012-512, TC26 A
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pem);
        Bytes priv = storedKey(c.key, c.length);
        V4PKey key(priv.data(), priv.size());
        V4SecContainer pub, again, theirs;
        ASSERT_TRUE(crypto::generateKeyPair(key, pub));
        // The public key is a curve point whose two coordinates are each as long as the private
        // key: 64 bytes for a 32-byte key, 128 for a 64-byte one.
        EXPECT_EQ(pub.bytes.size(), 2 * c.length);
        ASSERT_TRUE(certOf(c.pem)->getPublicKey(theirs));
        EXPECT_EQ(toHex(pub.bytes), toHex(theirs.bytes));
        // The same key object is used again, so the first call must leave it intact and the result
        // must not depend on chance.
        ASSERT_TRUE(crypto::generateKeyPair(key, again));
        EXPECT_EQ(again.bytes, pub.bytes);
    }
    // 48 bytes lies between the two lengths accepted above, 32 and 64, and must be refused.
    Bytes odd = randomBytes(48, 1);
    V4PKey bad(odd.data(), odd.size());
    V4SecContainer pub;
    EXPECT_FALSE(crypto::generateKeyPair(bad, pub));
}

TEST(CheckPkeyBelongCert, MatchesOnlyItsCertificateAndPassword)
{
    const v4test::Pki *P = v4test::pki();
    if (!P)
        GTEST_SKIP() << "openssl has no GOST";
    Bytes priv = storedKey(P->userKey, 32), seedBytes = randomBytes(40, 2), salt = randomBytes(24, 3);
    auto container = crypto::createPcks15Container();
    V4MaskedSecContainer key(priv.data(), 32), seed(seedBytes.data(), 40);
    V4SecContainer saltC;
    saltC.assign(salt.data(), salt.size());
    ASSERT_TRUE(container->generate(key, seed, secret("pw"), saltC, 0, 0, 0));
    EXPECT_TRUE(crypto::checkPkeyBelongCert(container, certOf(P->userPem), secret("pw")));
    // The password is right here, so the refusal has to come from comparing the keys.
    EXPECT_FALSE(crypto::checkPkeyBelongCert(container, certOf(P->caPem), secret("pw")));
    EXPECT_FALSE(crypto::checkPkeyBelongCert(container, certOf(P->userPem), secret("wrong")));
    EXPECT_FALSE(crypto::checkPkeyBelongCert(container, certOf(P->ca512Pem), secret("pw")));
    // A certificate object with nothing loaded must give false, not a match.
    EXPECT_FALSE(crypto::checkPkeyBelongCert(container, std::make_shared<crypto::x509Cert>(), secret("pw")));
}

TEST(CalcCSumm, FilesAndBytesAgree)
{
    vrt::test::TempDir dir;
    v4test::LogCapture log;
    // 0xFFFFFFFF fits the checksum's own type, so the log line is checked too, to show that the
    // open failed.
    EXPECT_EQ(crypto::calcCSumm(dir.file("missing")), 0xFFFFFFFFu);
    EXPECT_TRUE(log.contains("calcCSumm::generate can't open\t" + dir.file("missing")));
    // The sizes take in an empty file, a single byte, and 3000, which is not a multiple of 1024.
    for (size_t n : {0u, 1u, 1024u, 3000u}) {
        Bytes data = randomBytes(n, n + 5);
        vrt::test::writeFile(dir.file("f"), data);
        EXPECT_EQ(crypto::calcCSumm(dir.file("f")), crypto::calcCSumm(data)) << n;
    }
    Bytes data = randomBytes(2048, 9);
    uint32_t sum = crypto::calcCSumm(data);
    // One bit of the last byte changes, which catches a checksum that leaves out the end of the
    // data.
    data[2047] ^= 1;
    EXPECT_NE(crypto::calcCSumm(data), sum);
}

TEST(GetAnonimTlsSeedPass, IsTheStreebog256Digest)
{
    if (!vrt::test::opensslHasGost())
        GTEST_SKIP() << "openssl has no GOST";
    std::string text = "anonymous TLS seed";
    vrt::test::TempDir dir;
    vrt::test::writeFile(dir.file("t"), Bytes(text.begin(), text.end()));
    auto r = vrt::test::runOpenssl({"dgst", "-md_gost12_256", "-r", dir.file("t")});
    ASSERT_EQ(r.status, 0);
    std::string digest = crypto::getAnonimTlsSeedPass(text);
    // Must hold before the next check, which reads 32 bytes through a raw pointer.
    ASSERT_EQ(digest.size(), 32u);
    // With -r openssl prints the hex digest first and the file name after it; 32 bytes make 64 hex
    // digits.
    EXPECT_EQ(toHex(reinterpret_cast<const uint8_t *>(digest.data()), 32), r.output.substr(0, 64));
}

TEST(GetAdditionalSeed, DerivesFortyBytesFromAWholeSeed)
{
    V4SecContainer out;
    // Four marker bytes show whether a refused call changes the size of the output.
    out.assign(reinterpret_cast<const uint8_t *>("keep"), 4);
    for (size_t n : {39u, 41u, 0u}) {
        V4SecContainer cur;
        cur.bytes = randomBytes(n, n);
        EXPECT_FALSE(crypto::getAdditionalSeed(cur, out)) << n;
        EXPECT_EQ(out.bytes.size(), 4u);
    }
    V4SecContainer cur;
    cur.bytes = randomBytes(40, 40);
    ASSERT_TRUE(crypto::getAdditionalSeed(cur, out));
    EXPECT_EQ(out.bytes.size(), 40u);
    EXPECT_NE(out.bytes, cur.bytes);
    // The source is reseeded with the current seed, so the same seed gives
    // the same additional seed.
    V4SecContainer second;
    ASSERT_TRUE(crypto::getAdditionalSeed(cur, second));
    EXPECT_EQ(second.bytes, out.bytes);
}

TEST(EraseAll, RemovesEachOccurrenceOnce)
{
    struct {
        std::string s, what, result;
    } cases[] = {{"aabb", "ab", "ab"},
                 {"-----BEGIN X-----\nAB\nCD\n", "\n", "-----BEGIN X-----ABCD"},
                 {"xyz", "q", "xyz"},
                 {"aaaa", "aa", ""},
                 {"", "a", ""}};
    for (auto c : cases) {
        // Works in place, so the loop takes each row by value. In "aabb" the middle "ab" goes, and
        // the "ab" formed by the join stays, because joined text is not searched again.
        eraseAll(c.s, c.what);
        EXPECT_EQ(c.s, c.result) << c.what;
    }
}

TEST(CryptoCategory, NameAndEmptyMessages)
{
    EXPECT_STREQ(crypto::category.name(), "crypto or verify  error category");
    EXPECT_EQ(crypto::category.message(8), "");
}

} // namespace

namespace {

TEST(CryptoInit, StartsOncePerProcess)
{
    // The test program has started OpenSSL already; more starts change nothing.
    crypto::init();
    crypto::init();
    Bytes priv = randomBytes(32, 77);
    V4PKey key(priv.data(), priv.size());
    V4SecContainer pub;
    // Generating a key shows that the library still works after the repeated starts.
    EXPECT_TRUE(crypto::generateKeyPair(key, pub));
}

} // namespace

} // namespace crypto_helpers_test
