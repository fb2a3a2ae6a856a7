// libv4proto's own operations of the legacy GOST layer: PBKDF2, the data
// sealing helpers and the 120-byte record; and the profile sealing facade.
#include "crypto/legacy/legacy_v3proto.h"
#include "pki_fixtures.h"
#include "ras_profile/hlcrypt_facade.h"

#include <gtest/gtest.h>

#include <cstring>

namespace legacy_v3proto_test {

namespace {

using vrt::test::Bytes;
using vrt::test::randomBytes;
using vrt::test::toHex;
using v4proto::profile::hlcrypt::HLCryptFacade;

V4SecContainer secret(const std::string &s)
{
    V4SecContainer c;
    c.assign(reinterpret_cast<const uint8_t *>(s.data()), s.size());
    return c;
}

// Unmasks into a temporary plain container and returns its bytes, so that a test can compare the
// value directly; the masked container itself stays as it was.
Bytes plainOf(const V4MaskedSecContainer &c)
{
    V4SecContainer p;
    c.body(p);
    return p.bytes;
}

TEST(LegacyV3proto, Pbkdf2EqualsOpensslAndRefusesShortSalts)
{
    Bytes salt = randomBytes(32, 1);
    V4SecContainer out;
    ASSERT_TRUE(legacyV3proto::generatePBKDF2(secret("password"), salt.data(), salt.size(), 1, 64, out));
    // The two integers are not used: 2000 iterations and 32 bytes always.
    EXPECT_EQ(out.bytes.size(), 32u);
    if (vrt::test::opensslHasGost()) {
        auto r = vrt::test::runOpenssl({"kdf", "-keylen", "32", "-kdfopt", "digest:md_gost12_512", "-kdfopt",
                                        "pass:password", "-kdfopt", "hexsalt:" + toHex(salt), "-kdfopt",
                                        "iter:2000", "PBKDF2"});
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(toHex(vrt::test::fromHex(r.output)), toHex(out.bytes));
    }
    V4SecContainer before = out;
    // The salt length is bounded on both sides: 7 and 33 bytes are refused, while the 32 bytes
    // above pass.
    EXPECT_FALSE(legacyV3proto::generatePBKDF2(secret("password"), salt.data(), 7, 2000, 32, out));
    Bytes longSalt = randomBytes(33, 11);
    EXPECT_FALSE(legacyV3proto::generatePBKDF2(secret("password"), longSalt.data(), longSalt.size(), 2000, 32, out));
    EXPECT_EQ(out.bytes, before.bytes); // a failure leaves the output alone
}

TEST(LegacyV3proto, DataSealingRoundTripsInPlace)
{
    Bytes key = randomBytes(32, 2), iv = randomBytes(8, 3), data = randomBytes(40, 4);
    // encryptData overwrites its buffer, so it works on a copy and data stays available for
    // comparison. Forty bytes are five whole 8-byte blocks.
    Bytes work = data;
    uint8_t imit[8];
    ASSERT_TRUE(legacyV3proto::encryptData(key.data(), iv.data(), imit, work.data(), work.size()));
    EXPECT_NE(work, data);
    // Taken now, because decryptData turns work back into plain text in place and the check of a
    // changed ciphertext below needs the sealed bytes.
    Bytes sealed = work;
    EXPECT_TRUE(legacyV3proto::decryptData(key.data(), iv.data(), imit, work.data(), work.size()));
    EXPECT_EQ(work, data);
    // A changed ciphertext decrypts, but its imit no longer matches.
    sealed[5] ^= 0x10;
    EXPECT_FALSE(legacyV3proto::decryptData(key.data(), iv.data(), imit, sealed.data(), sealed.size()));
    // Whole 8-byte blocks only.
    EXPECT_FALSE(legacyV3proto::encryptData(key.data(), iv.data(), imit, work.data(), 12));
}

// Key and seed are sealed under one password and salt, but with separate imits. decryptRas3Key
// opens the key first and then the seed, so the log line tells which part failed.
TEST(LegacyV3proto, RecordRoundTripAndWrongPassword)
{
    Bytes k = randomBytes(32, 5), s = randomBytes(40, 6), salt = randomBytes(32, 7);
    V4PKey key(k.data(), k.size());
    V4PSeed seed(s.data(), s.size());
    V4SecContainer saltC;
    saltC.assign(salt.data(), salt.size());
    legacyV3proto::StoredPrivateKey record;
    ASSERT_TRUE(legacyV3proto::encryptRas3Key(key, seed, &record, secret("right"), saltC));
    // The salt lies in the record unencrypted: decryptRas3Key is given no other copy, and needs it
    // to derive the key from the password.
    EXPECT_EQ(0, std::memcmp(record.salt, salt.data(), 32));
    EXPECT_NE(0, std::memcmp(record.encryptedKey, k.data(), 32));

    V4MaskedSecContainer outKey, outSeed;
    ASSERT_TRUE(legacyV3proto::decryptRas3Key(record, &outKey, &outSeed, secret("right")));
    EXPECT_EQ(plainOf(outKey), k);
    EXPECT_EQ(plainOf(outSeed), s);

    v4test::LogCapture log;
    V4MaskedSecContainer other(k.data(), 32);
    EXPECT_FALSE(legacyV3proto::decryptRas3Key(record, &other, &outSeed, secret("wrong")));
    EXPECT_TRUE(log.contains("decryptRas3Key: could not decrypt key"));
    EXPECT_EQ(plainOf(other), k); // outputs untouched

    // A damaged seed part is found by its own imit.
    record.encryptedSeed[0] ^= 1;
    // The password is right and encryptedKey is intact, so the failure can come only from the
    // changed byte of the seed.
    EXPECT_FALSE(legacyV3proto::decryptRas3Key(record, &outKey, &outSeed, secret("right")));
    EXPECT_TRUE(log.contains("decryptRas3Key: could not decrypt seed"));
}

TEST(LegacyV3proto, RecordRefusesWhatItCannotHold)
{
    Bytes k64 = randomBytes(64, 8), s = randomBytes(40, 9), salt = randomBytes(32, 10);
    V4SecContainer saltC, shortSalt;
    saltC.assign(salt.data(), 32);
    shortSalt.assign(salt.data(), 24);
    legacyV3proto::StoredPrivateKey record;
    // A known filling makes a write by a refused call visible; the loop at the end looks at the
    // whole record.
    std::memset(&record, 0xAA, sizeof record);
    V4PSeed seed(s.data(), 40);
    V4PKey key32(k64.data(), 32), key64(k64.data(), 64);
    EXPECT_FALSE(legacyV3proto::encryptRas3Key(key32, seed, &record, secret("p"), shortSalt));
    EXPECT_FALSE(legacyV3proto::encryptRas3Key(key64, seed, &record, secret("p"), saltC));
    V4PSeed seed39(s.data(), 39);
    EXPECT_FALSE(legacyV3proto::encryptRas3Key(key32, seed39, &record, secret("p"), saltC));
    for (size_t i = 0; i < sizeof record; ++i)
        ASSERT_EQ(reinterpret_cast<uint8_t *>(&record)[i], 0xAA) << i;
}

TEST(LegacyV3protoDeathTest, SignatureContextDoesNotSign)
{
    auto sig = legacyV3proto::create_sig_context();
    ASSERT_TRUE(sig);
    uint8_t priv[32] = {1}, out[64];
    boost::shared_ptr<legacyV3proto::Hash_Context> h = legacyV3proto::create_hash_12_context(256);
    // EXPECT_DEATH runs the call in a child process and matches the message it leaves on stderr.
    // Creating the context succeeds; it is sign that ends the process.
    EXPECT_DEATH(sig->sign(priv, h, out), "DigSig::sign is not offered");
}

// ---- HLCryptFacade ----

TEST(HLCryptFacade, SealsAndOpens)
{
    HLCryptFacade facade(secret("profile password"));
    // The sizes lie below, on and beyond a block of 8 bytes. For 7 bytes the sealed form has 7 + 4
    // = 11, so the data is not padded; the four extra bytes are the tag.
    for (size_t n : {1u, 7u, 8u, 100u, 1000u}) {
        Bytes plain = randomBytes(n, n);
        std::vector<uint8_t> sealed, opened;
        ASSERT_EQ(facade.getEncryption(plain, sealed), 0) << n;
        ASSERT_EQ(sealed.size(), n + 4);
        // The tag is computed over the plain text, not over the ciphertext, so it can be checked
        // only after decryption.
        EXPECT_EQ(Bytes(sealed.end() - 4, sealed.end()), facade.getMac(plain));
        // A copy shares the password.
        HLCryptFacade copy = facade;
        ASSERT_EQ(copy.getDecryption(sealed, opened), 0) << n;
        EXPECT_EQ(opened, plain);
    }
}

TEST(HLCryptFacade, RefusesWrongPasswordsTagsAndSizes)
{
    HLCryptFacade facade(secret("right"));
    Bytes plain = randomBytes(33, 40);
    std::vector<uint8_t> sealed, out;
    ASSERT_EQ(facade.getEncryption(plain, sealed), 0);

    v4test::LogCapture log;
    // Another password decrypts to other bytes, whose tag then does not match the sealed one; 5 is
    // the code for that mismatch.
    EXPECT_EQ(HLCryptFacade(secret("wrong")).getDecryption(sealed, out), 5);
    EXPECT_TRUE(log.contains("HLCryptFacade::getDecryption, validate mac failed"));

    std::vector<uint8_t> altered = sealed;
    // The last byte belongs to the tag, so the data still decrypts correctly. The output is filled
    // although the result is 5, and a caller must go by the return code.
    altered.back() ^= 1;
    EXPECT_EQ(facade.getDecryption(altered, out), 5);
    EXPECT_EQ(out, plain); // decryption itself succeeded

    // Four bytes leave room for a tag but for no data, which gives code 1 instead of a tag
    // mismatch.
    EXPECT_EQ(facade.getDecryption(std::vector<uint8_t>(sealed.begin(), sealed.begin() + 4), out), 1);
    EXPECT_TRUE(log.contains("HLCryptFacade::getDecryption, illegal data size"));
    // Five bytes: one byte of data, which opens only if its tag fits.
    std::vector<uint8_t> one;
    ASSERT_EQ(facade.getEncryption(Bytes{0x42}, one), 0);
    ASSERT_EQ(facade.getDecryption(one, out), 0);
    EXPECT_EQ(out, Bytes{0x42});
}

// The second argument is the tag length, counted from the end. With five bytes, 4 splits into {1}
// and {2, 3, 4, 5}; lengths 0, 5 and 6 leave no room for two non-empty parts, so the check gives 1
// and both parts come back empty.
TEST(HLCryptFacade, SplitsDataAndTag)
{
    HLCryptFacade facade(secret("x"));
    Bytes v = {1, 2, 3, 4, 5};
    struct {
        size_t n;
        int check;
        Bytes data, mac;
    } cases[] = {{0, 1, {}, {}}, {5, 1, {}, {}}, {6, 1, {}, {}}, {4, 0, {1}, {2, 3, 4, 5}}, {1, 0, {1, 2, 3, 4}, {5}}};
    for (const auto &c : cases) {
        EXPECT_EQ(facade.checkDataPart(v, c.n), c.check) << c.n;
        EXPECT_EQ(facade.getDataPart(v, c.n), c.data) << c.n;
        EXPECT_EQ(facade.getMacPart(v, c.n), c.mac) << c.n;
    }
}

TEST(HLCryptFacade, TagIsMagmaMacOfTheBuiltInKey)
{
    if (!vrt::test::opensslHasGost())
        GTEST_SKIP() << "openssl has no GOST";
    HLCryptFacade facade(secret("x"));
    vrt::test::TempDir dir;
    Bytes data = randomBytes(77, 41);
    vrt::test::writeFile(dir.file("m"), data);
    auto r = vrt::test::runOpenssl({"mac", "-macopt",
                                    "hexkey:0b30138746a6fbfc17dfd7e90b5e776e6b53c79bb796ee36d4006c5252dcadc7", "-in",
                                    dir.file("m"), "magma-mac"});
    ASSERT_EQ(r.status, 0);
    // Eight hex digits are four bytes: the tag is the beginning of the longer MAC that openssl
    // prints.
    EXPECT_EQ(toHex(facade.getMac(data)), toHex(vrt::test::fromHex(r.output)).substr(0, 8));
}

} // namespace

} // namespace legacy_v3proto_test
