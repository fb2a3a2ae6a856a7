// Stored private-key records: PBKDF2 against R 50.1.111 and openssl, sealing
// and opening, wrong passwords, tampering, the legacy record and reseeding.
#include "ck_test_util.h"
#include "core/crypto.h"
#include "core/keyfactory.h"

#include <cstring>

namespace keyfactory_test {

namespace {

using cktest::Bytes;
using vrt::test::fromHex;
using vrt::test::randomBytes;
using vrt::test::toHex;

SecContainer sec(const Bytes &b) { return SecContainer(b.data(), b.data() + b.size()); }
SecContainer sec(const std::string &s)
{
    return SecContainer(reinterpret_cast<const uint8_t *>(s.data()), reinterpret_cast<const uint8_t *>(s.data()) + s.size());
}
// Reads a masked container through body(), which puts the plain bytes into a SecContainer, so that
// tests can compare them as ordinary Bytes.
template <int N>
Bytes plain(const MaskedSecContainer<N> &m)
{
    SecContainer out;
    m.body(out);
    return Bytes(out.begin(), out.end());
}
// The length comes from b and not from N, so callers pass exactly N bytes: 32 for a key and 40 for
// a seed.
template <int N>
void put(MaskedSecContainer<N> &m, const Bytes &b)
{
    m.assign(b.data(), b.size());
}

TEST(Pbkdf2, PublishedVectors)
{
    for (auto &v : vrt::test::readVectorFile(std::string(CK_VECTORS_DIR) + "/pbkdf2.txt")) {
        SCOPED_TRACE(v["Name"]);
        Bytes salt = fromHex(v["Salt"]);
        // The output starts with three bytes in it, so the comparison also shows that the derived
        // key replaces earlier content and is not appended to it.
        SecContainer out = sec(Bytes(3, 1));
        Bytes expect = fromHex(v["Key"]);
        ASSERT_TRUE(KeyFactory::generatePBKDF2(sec(fromHex(v["Password"])), salt.data(), salt.size(),
                                               std::stoi(v["Iterations"]), static_cast<int>(expect.size()), out));
        EXPECT_EQ(toHex(Bytes(out.begin(), out.end())), v["Key"]);
    }
}

TEST(Pbkdf2, RecordKeyEqualsOpensslKdf)
{
    CK_SKIP_WITHOUT_GOST();
    // The lengths are chosen around the 64-byte block of HMAC with this digest: empty, shorter,
    // exactly one block, and 100 bytes, which HMAC hashes first before using it as a key.
    for (size_t passLen : {0u, 5u, 64u, 100u}) {
        Bytes pass = randomBytes(passLen, passLen + 1), salt = randomBytes(32, passLen + 2);
        SecContainer out;
        ASSERT_TRUE(KeyFactory::generatePBKDF2(sec(pass), salt.data(), salt.size(), 2000, 32, out));
        std::vector<std::string> args = {"kdf", "-keylen", "32", "-kdfopt", "digest:md_gost12_512", "-kdfopt",
                                         "hexsalt:" + toHex(salt), "-kdfopt", "iter:2000", "PBKDF2"};
        // The password option goes in after "-keylen 32", because options must stand before the
        // KDF name, which is the last argument. An empty password is given as "pass:" instead of a
        // hexpass without digits.
        args.insert(args.begin() + 3, {"-kdfopt", passLen ? "hexpass:" + toHex(pass) : "pass:"});
        auto r = vrt::test::runOpenssl(args);
        ASSERT_EQ(r.status, 0) << r.output;
        // Going through fromHex and toHex brings the hex printed by openssl into the same spelling
        // as the left side.
        EXPECT_EQ(toHex(Bytes(out.begin(), out.end())), toHex(fromHex(cktest::trimmed(r.output)))) << passLen;
    }
}

TEST(Pbkdf2, EmptyOutput)
{
    // A length of zero is a success that empties the prefilled output, while a negative length is
    // refused.
    SecContainer out = sec(Bytes(5, 1));
    uint8_t salt[8] = {};
    EXPECT_TRUE(KeyFactory::generatePBKDF2(sec(std::string("p")), salt, 8, 2000, 0, out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(KeyFactory::generatePBKDF2(sec(std::string("p")), salt, 8, 2000, -1, out));
}

class StoredKey : public ::testing::Test {
protected:
    Bytes keyBytes = randomBytes(32, 1), seedBytes = randomBytes(40, 2);
    MaskedSecContainer<32> key;
    MaskedSecContainer<40> seed;
    SecContainer password = sec(std::string("correct horse"));

    void SetUp() override
    {
        put(key, keyBytes);
        put(seed, seedBytes);
    }
    // Seals the fixture's key and seed under the given password. It uses EXPECT because a gtest
    // ASSERT cannot be used in a function that returns a value.
    StoredPrivateKey seal(const SecContainer &pw)
    {
        StoredPrivateKey r;
        EXPECT_TRUE(KeyFactory::encryptKey(key, seed, &r, pw));
        return r;
    }
};

TEST_F(StoredKey, RoundTrip)
{
    StoredPrivateKey r = seal(password);
    EXPECT_NE(Bytes(r.encryptedKey, r.encryptedKey + 32), keyBytes);
    MaskedSecContainer<32> k;
    MaskedSecContainer<40> s;
    ASSERT_TRUE(KeyFactory::decryptKey(r, &k, &s, password));
    EXPECT_EQ(plain(k), keyBytes);
    EXPECT_EQ(plain(s), seedBytes);

    // The single-part calls get containers of their own, so a match cannot be left over from the
    // decryptKey call above.
    MaskedSecContainer<32> k2;
    ASSERT_TRUE(KeyFactory::decryptKeyOnly(r, &k2, password));
    EXPECT_EQ(plain(k2), keyBytes);
    MaskedSecContainer<40> s2;
    ASSERT_TRUE(KeyFactory::decryptSeedOnly(r, &s2, password));
    EXPECT_EQ(plain(s2), seedBytes);
}

// The record's layout: PBKDF2 (2000 iterations) of the salt gives the record
// key; key and seed are CFB from the first 8 salt bytes under S-box 0, each
// with the imit of its plain bytes.
TEST_F(StoredKey, LayoutFollowsTheFormat)
{
    StoredPrivateKey r = seal(password);
    SecContainer k;
    ASSERT_TRUE(KeyFactory::generatePBKDF2(password, r.salt, 32, 2000, 32, k));
    Crypto::KeyP rk = Crypto::load_key(k.data());
    // The S-box is set before any context is created from the key, so that both encryptions and
    // the imit are computed with it.
    rk->set_sbox(Crypto::SboxHashCryptoPro);
    Bytes enc(32), encSeed(40);
    // Key and seed each need a new context. A single context would carry on after the 32 key bytes
    // and encrypt the seed from a later state, not from the salt's first 8 bytes.
    Crypto::create_cfb_context(rk, r.salt)->encrypt(keyBytes.data(), enc.data(), 32);
    Crypto::create_cfb_context(rk, r.salt)->encrypt(seedBytes.data(), encSeed.data(), 40);
    EXPECT_EQ(Bytes(r.encryptedKey, r.encryptedKey + 32), enc);
    EXPECT_EQ(Bytes(r.encryptedSeed, r.encryptedSeed + 40), encSeed);
    Bytes mac(8);
    auto imit = Crypto::create_imit_context(rk);
    imit->imit(keyBytes.data(), 32, 0);
    imit->result(mac.data());
    EXPECT_EQ(Bytes(r.keyImit, r.keyImit + 8), mac);

    // Key and seed start from the same keystream block.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(r.encryptedKey[i] ^ r.encryptedSeed[i], keyBytes[i] ^ seedBytes[i]);
}

TEST_F(StoredKey, WrongPasswordIsRefusedAndOutputsStay)
{
    cktest::LogCapture capture;
    StoredPrivateKey r = seal(password);
    MaskedSecContainer<32> k;
    MaskedSecContainer<40> s;
    // The outputs are filled with known bytes that differ from the sealed ones, so any write
    // before the imit check would show up.
    Bytes before = randomBytes(32, 9), beforeSeed = randomBytes(40, 10);
    put(k, before);
    put(s, beforeSeed);
    EXPECT_FALSE(KeyFactory::decryptKey(r, &k, &s, sec(std::string("wrong horse"))));
    EXPECT_EQ(plain(k), before);
    EXPECT_EQ(plain(s), beforeSeed);
    // back() on an empty vector is undefined, so the test must stop here if nothing was logged.
    ASSERT_FALSE(cktest::capturedLines().empty());
    EXPECT_NE(cktest::capturedLines().back().find("KeyFactory::decryptKey: could not decrypt key"), std::string::npos);
}

TEST_F(StoredKey, TamperedImitsAreRefused)
{
    cktest::LogCapture capture;
    StoredPrivateKey r = seal(password);
    MaskedSecContainer<32> k;

    StoredPrivateKey t = r;
    t.seedImit[3] ^= 0x10; // the key part is intact, yet the record is refused
    EXPECT_FALSE(KeyFactory::decryptKeyOnly(t, &k, password));
    EXPECT_NE(cktest::capturedLines().back().find("KeyFactory::decryptKey: could not decrypt seed"), std::string::npos);

    // The offsets sit on the edges of fields of 32, 32, 8, 40 and 8 bytes: 0 and 31, 32 and 63, 64
    // and 71, 72 and 111, and finally 119, the last byte of the record.
    for (size_t off : {0u, 31u, 32u, 63u, 64u, 71u, 72u, 111u, 119u}) {
        StoredPrivateKey u = r;
        reinterpret_cast<uint8_t *>(&u)[off] ^= 1;
        EXPECT_FALSE(KeyFactory::decryptKeyOnly(u, &k, password)) << off;
    }
    // The untouched record still opens, so the refusals above came from the flipped bits and not
    // from the password or the reused output.
    EXPECT_TRUE(KeyFactory::decryptKeyOnly(r, &k, password));
}

TEST_F(StoredKey, FreshSaltEverySealing)
{
    // Key, seed and password are the same both times. Only the salt can make the records differ,
    // since the record key and the CFB start value both come from it.
    StoredPrivateKey a = seal(password), b = seal(password);
    EXPECT_NE(Bytes(a.salt, a.salt + 32), Bytes(b.salt, b.salt + 32));
    EXPECT_NE(Bytes(a.encryptedKey, a.encryptedKey + 32), Bytes(b.encryptedKey, b.encryptedKey + 32));
    MaskedSecContainer<32> k;
    EXPECT_TRUE(KeyFactory::decryptKeyOnly(a, &k, password));
    EXPECT_TRUE(KeyFactory::decryptKeyOnly(b, &k, password));
}

TEST_F(StoredKey, EmptyPasswordWorksLikeAnyOther)
{
    SecContainer empty;
    StoredPrivateKey r = seal(empty);
    MaskedSecContainer<32> k;
    EXPECT_TRUE(KeyFactory::decryptKeyOnly(r, &k, empty));
    EXPECT_EQ(plain(k), keyBytes);
    EXPECT_FALSE(KeyFactory::decryptKeyOnly(r, &k, sec(std::string(" "))));
}

TEST_F(StoredKey, UpdateSeedKeepsTheKey)
{
    // The declarators are initialised from left to right, so old copies the record after it has
    // been sealed.
    StoredPrivateKey r = seal(password), old = r;
    Bytes newSeedBytes = randomBytes(40, 20);
    MaskedSecContainer<40> newSeed;
    put(newSeed, newSeedBytes);
    ASSERT_TRUE(KeyFactory::updateSeed(r, password, newSeed));
    // A new salt matters here: with the old one, the new seed would be encrypted from the same
    // first keystream block as the seed it replaces.
    EXPECT_NE(Bytes(r.salt, r.salt + 32), Bytes(old.salt, old.salt + 32));
    MaskedSecContainer<32> k;
    MaskedSecContainer<40> s;
    ASSERT_TRUE(KeyFactory::decryptKey(r, &k, &s, password));
    EXPECT_EQ(plain(k), keyBytes);
    EXPECT_EQ(plain(s), newSeedBytes);

    // A wrong password leaves the record as it was.
    StoredPrivateKey before = r;
    cktest::LogCapture capture;
    EXPECT_FALSE(KeyFactory::updateSeed(r, sec(std::string("nope")), newSeed));
    // The whole record is compared byte for byte, so a refused update may not leave even a new
    // salt behind.
    EXPECT_EQ(std::memcmp(&before, &r, sizeof r), 0);
    EXPECT_NE(cktest::capturedLines().back().find("KeyFactory::updateSeed: could not decrypt container"),
              std::string::npos);
}

TEST_F(StoredKey, LegacyRecord)
{
    StoredPrivateKeyLegacy r;
    ASSERT_TRUE(KeyFactory::encryptKeyLegacy(key, seed, &r, password));
    MaskedSecContainer<32> k;
    MaskedSecContainer<40> s;
    ASSERT_TRUE(KeyFactory::decryptKeyLegacy(r, &k, &s, password));
    EXPECT_EQ(plain(k), keyBytes);
    EXPECT_EQ(plain(s), seedBytes);
    // Equal XORs mean that both fields start from the same 8 keystream bytes. With keystream byte
    // A0, key byte 12 and seed byte 34 (hex) become B2 and 94, and both pairs XOR to 26.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(r.encryptedKey[i] ^ r.encryptedSeed[i], keyBytes[i] ^ seedBytes[i]);

    cktest::LogCapture capture;
    Bytes before = plain(k);
    EXPECT_FALSE(KeyFactory::decryptKeyLegacy(r, &k, &s, sec(std::string("other"))));
    EXPECT_EQ(plain(k), before);
    StoredPrivateKeyLegacy t = r;
    // The password is right this time, so the refusal comes from the seed imit alone.
    t.seedImit[0] ^= 1;
    EXPECT_FALSE(KeyFactory::decryptKeyLegacy(t, &k, &s, password));
    EXPECT_TRUE(cktest::capturedLines().empty()) << "a legacy mismatch logs nothing";

    StoredPrivateKeyLegacy again;
    ASSERT_TRUE(KeyFactory::encryptKeyLegacy(key, seed, &again, password));
    EXPECT_NE(Bytes(again.salt, again.salt + 8), Bytes(r.salt, r.salt + 8));
}

} // namespace

} // namespace keyfactory_test
