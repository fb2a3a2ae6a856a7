// Password-sealed containers: the Magma CBC/MAC and KDF steps against their
// standard examples and openssl, round trips, tampering, kinds and ids.
#include "pki_fixtures.h"
#include "ras_profile/secure_container.h"

#include <hlcrypt/hlc_genkey.h>
#include <hlcrypt/hlc_kdf.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

namespace secure_container_test {

namespace {

using vrt::test::Bytes;
using vrt::test::fromHex;
using vrt::test::randomBytes;
using vrt::test::toHex;

// A 32-byte Magma key and a 32-byte plaintext, which makes four whole 8-byte blocks, so both the
// MAC and the CBC tests can use it without padding.
const char *kStdKey = "ffeeddccbbaa99887766554433221100f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
const char *kStdPlain = "92def06b3c130a59db54c704f8189d204a98fb2e67a8024c8912409b17b57e41";

// Copies the bytes in unchanged, with no hashing or stretching, so the standard's key reaches the
// cipher exactly as published.
V4SecContainer keyOf(const Bytes &b)
{
    V4SecContainer k;
    k.assign(b.data(), b.size());
    return k;
}

TEST(SealedHelpers, MagmaMacAndCbcEqualStandardExamples)
{
    V4SecContainer key = keyOf(fromHex(kStdKey));
    Bytes plain = fromHex(kStdPlain);
    // GOST R 34.13-2015 A.2.6: the MAC's first 32 bits are 154e7210.
    Bytes mac = crypto::omac(key, plain);
    ASSERT_EQ(mac.size(), 8u);
    EXPECT_EQ(toHex(mac).substr(0, 8), "154e7210");
    // A.2.4 with the first 8 bytes of its IV as our one-block IV: the first
    // block is the standard's; the rest chain from it (openssl magma-cbc agrees).
    Bytes c = crypto::cbc(key, fromHex("1234567890abcdef"), plain);
    EXPECT_EQ(toHex(c), "96d1b05eea683919f396b78c1d47bb616183e2cca976a4babe9ce87d6fa73cf2");
    // Decrypting with the same key and IV must give back all 32 bytes, which also shows that cbc
    // appends no padding block of its own.
    EXPECT_EQ(crypto::uncbc(key, fromHex("1234567890abcdef"), c), plain);
}

TEST(SealedHelpers, CbcMatchesOpensslOnRandomData)
{
    if (!vrt::test::opensslHasGost())
        GTEST_SKIP() << "openssl without GOST";
    // 72 bytes are nine whole blocks. cbc accepts only whole blocks, so the length has to stay a
    // multiple of 8 if it is changed.
    Bytes k = randomBytes(32, 7), iv = randomBytes(8, 8), data = randomBytes(72, 9);
    vrt::test::TempDir dir;
    vrt::test::writeFile(dir.path() + "/in", data);
    // -nopad is needed for the comparison: with its default padding openssl would append a block
    // and return 80 bytes, while cbc returns 72.
    auto r = vrt::test::runOpenssl({"enc", "-magma-cbc", "-nopad", "-K", toHex(k), "-iv", toHex(iv), "-out",
                                    dir.path() + "/out"},
                                   dir.path() + "/in");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(toHex(crypto::cbc(keyOf(k), iv, data)), toHex(vrt::test::readFile(dir.path() + "/out")));
}

TEST(SealedHelpers, CbcRefusesPartialBlocksAndBadIv)
{
    V4SecContainer key = keyOf(fromHex(kStdKey));
    // Three refusals reported by an empty result: data of 7 bytes, an IV of 7 bytes, and no data
    // at all. omac differs in that it throws on empty input, so callers have to handle both
    // styles.
    EXPECT_TRUE(crypto::cbc(key, Bytes(8, 0), Bytes(7, 1)).empty());
    EXPECT_TRUE(crypto::cbc(key, Bytes(7, 0), Bytes(8, 1)).empty());
    EXPECT_TRUE(crypto::uncbc(key, Bytes(8, 0), Bytes()).empty());
    EXPECT_THROW(crypto::omac(key, Bytes()), std::exception);
}

TEST(SealedHelpers, Kdf256AndHashEqualStandardExamples)
{
    // R 50.1.113-2016, KDF_GOSTR3411_2012_256.
    Bytes k = fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    // The key is allocated unmasked, so secret.data holds the plain key bytes and the memcpy below
    // sets the key that the KDF reads.
    genkey_t g;
    ASSERT_EQ(genkey_alloc(&g, 32, GENKEY_MASK_NONE), 0u);
    std::memcpy(g.secret.data, k.data(), 32);
    Bytes label = fromHex("26bdb878"), seed = fromHex("af21434145656378");
    uint8_t out[32];
    ASSERT_EQ(hlcKDF256(&g, label.data(), label.size(), seed.data(), seed.size(), out), 0u);
    genkey_free(&g);
    EXPECT_EQ(toHex(out, 32), "a1aa5f7de402d7b3d323f2991c8d4534013137010a83754fd0af6d7cd4922ed9");
    // GOST R 34.11-2012 example 1 (256 bits).
    std::string t = "012345678901234567890123456789012345678901234567890123456789012";
    // The message is 63 bytes, one short of the hash's 64-byte block, so the result depends on
    // correct padding of a partial block.
    Bytes m1(t.begin(), t.end());
    EXPECT_EQ(toHex(crypto::hash2012(m1)), "9d151eefd8590b89daa6ba6cb74af9275dd051026bb149a452fd84e5e57b5500");
}

TEST(SealedHelpers, Pbkdf2EqualsOpenssl)
{
    if (!vrt::test::opensslHasGost())
        GTEST_SKIP() << "openssl without GOST";
    Bytes salt = randomBytes(32, 3);
    genkey_t g;
    // The caller allocates the 32-byte key before pbkdf2 fills it in place. The result is copied
    // to a hex string before genkey_free releases it.
    ASSERT_EQ(genkey_alloc(&g, 32, GENKEY_MASK_NONE), 0u);
    crypto::pbkdf2("password", salt, 2000, g);
    std::string got = toHex(g.secret.data, 32);
    genkey_free(&g);
    // The digest is the 512-bit hash although only 32 bytes are requested; PBKDF2 then yields the
    // first half of its 64-byte output block.
    auto r = vrt::test::runOpenssl({"kdf", "-keylen", "32", "-kdfopt", "digest:md_gost12_512", "-kdfopt",
                                    "pass:password", "-kdfopt", "hexsalt:" + toHex(salt), "-kdfopt", "iter:2000",
                                    "PBKDF2"});
    ASSERT_EQ(r.status, 0) << r.output;
    std::string want;
    // Keeps only the hex digits and lowers their case, so separators and line ends do not matter:
    // "A1:B2" becomes "a1b2", the form toHex gives.
    for (char ch : r.output)
        if (std::isxdigit(static_cast<unsigned char>(ch)))
            want += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(got, want);
}

TEST(SecureContainer, SealedSizesAndPadding)
{
    // The sealed size is a 40-byte seed, the data rounded up to 8 bytes, and an 8-byte MAC. For 9
    // bytes of data that is 40 + 16 + 8 = 64; for 8 bytes it is 56, as a full block gets no extra
    // padding.
    struct Case {
        size_t length;
        size_t sealed;
    } cases[] = {{1, 56}, {5, 56}, {8, 56}, {9, 64}, {40, 88}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        Bytes data = randomBytes(c.length, c.length);
        crypto::secureContainer sc(11, {'T', 'E', 'S', 'T'});
        Bytes sealed = sc.load("pw", data);
        EXPECT_EQ(sealed.size(), c.sealed);
        EXPECT_EQ(sc.getBinary(), sealed);
        EXPECT_EQ(sc.getSeed().size(), 40u);
        EXPECT_EQ(sc.getCekMac().size(), 8u);
        EXPECT_EQ(sc.getCekEnc().size(), c.sealed - 48);
        Bytes opened = sc.extractData("pw");
        Bytes padded = data;
        // The true length is not restored on opening, so extractData returns the zero-padded data:
        // 9 bytes come back as (9 + 7) / 8 * 8 = 16. Callers that need the exact length must
        // recover it themselves.
        padded.resize((data.size() + 7) / 8 * 8, 0);
        EXPECT_EQ(opened, padded);
    }
}

TEST(SecureContainer, SealingNothingThrowsAfterItsLogLine)
{
    v4test::LogCapture log;
    crypto::secureContainer sc(1, {'T', 'E', 'S', 'T'});
    EXPECT_THROW(sc.load("pw", {}), std::exception);
    EXPECT_TRUE(log.contains("crypto::omac hlcGost15MACSimple status is"));
    // A load that throws leaves no partly built sealed bytes behind.
    EXPECT_TRUE(sc.getBinary().empty());
}

TEST(SecureContainer, StringRoundTripFreshSeedAndZeroCut)
{
    auto a = crypto::stringSecureContainer::createContainer("secret", 42, "hello");
    auto b = crypto::stringSecureContainer::createContainer("secret", 42, "hello");
    // Same password, id and text, yet different bytes, because each container gets a fresh seed.
    // Sealed containers therefore can't be compared to find equal contents.
    EXPECT_NE(a->getBinary(), b->getBinary());
    EXPECT_EQ(a->extractString("secret"), "hello");
    EXPECT_EQ(b->extractString("secret"), "hello");
    Bytes five = a->extractData("secret");
    ASSERT_EQ(five.size(), 8u);
    EXPECT_EQ(five[5] | five[6] | five[7], 0);
    // A wrong password gives an empty string rather than an exception, which looks the same as a
    // sealed empty text.
    EXPECT_EQ(a->extractString("Secret"), "");
    // The explicit length 5 keeps the embedded zero in the string. extractString drops padding by
    // cutting at the first zero, so "cd" is lost along with it.
    std::string withZero("ab\0cd", 5);
    EXPECT_EQ(crypto::stringSecureContainer::createContainer("p", 1, withZero)->extractString("p"), "ab");
    // Stored and loaded again.
    EXPECT_EQ(crypto::stringSecureContainer::loadContainer(42, a->getBinary())->extractString("secret"), "hello");
}

TEST(SecureContainer, OtherIdOtherKindOrTamperingDoNotOpen)
{
    Bytes seed = randomBytes(40, 5);
    auto s = crypto::seedSecureContainer::createContainer("pw", 7, seed);
    EXPECT_EQ(s->extractSeed("pw"), seed);
    EXPECT_TRUE(s->validatePassword("pw"));
    EXPECT_FALSE(s->validatePassword("px"));
    EXPECT_TRUE(s->extractSeed("px").empty());
    // The same bytes and password fail under id 8 or as the string kind. The caller supplies both
    // on loading, and they enter the salt, so a mismatch derives different keys.
    EXPECT_FALSE(crypto::seedSecureContainer::loadContainer(8, s->getBinary())->validatePassword("pw"));
    EXPECT_FALSE(crypto::stringSecureContainer::loadContainer(7, s->getBinary())->validatePassword("pw"));
    Bytes sealed = s->getBinary();
    // The sealed seed takes 88 bytes, so the offsets are 0, 39, 40, 60, 80 and 87: both ends, both
    // sides of the 40-byte mark, the middle and the start of the last 8 bytes. One flipped bit at
    // each must be enough to fail.
    for (size_t pos : {size_t(0), size_t(39), size_t(40), size_t(60), sealed.size() - 8, sealed.size() - 1}) {
        SCOPED_TRACE(pos);
        Bytes t = sealed;
        t[pos] ^= 0x01;
        EXPECT_FALSE(crypto::seedSecureContainer::loadContainer(7, t)->validatePassword("pw"));
    }
}

TEST(SecureContainer, MalformedSealedBytesAreRefused)
{
    Bytes sealed = crypto::seedSecureContainer::createContainer("pw", 7, randomBytes(40, 1))->getBinary();
    // 47 is one byte short of the seed and MAC together, 49 leaves a single byte of ciphertext,
    // which is no whole block, and the last case cuts one byte off a valid container.
    for (size_t n : {size_t(0), size_t(8), size_t(47), size_t(49), sealed.size() - 1}) {
        SCOPED_TRACE(n);
        auto c = crypto::seedSecureContainer::loadContainer(7, Bytes(sealed.begin(), sealed.begin() + n));
        EXPECT_FALSE(c->validatePassword("pw"));
        EXPECT_TRUE(c->extractData("pw").empty());
        EXPECT_TRUE(c->extractSeed("pw").empty());
    }
    // Opened fine but shorter than a seed: no seed.
    auto shortOne = crypto::seedSecureContainer::createContainer("pw", 7, randomBytes(16, 2));
    // 16 bytes are already two blocks, so the password and MAC pass and only extractSeed's own
    // length check refuses them.
    EXPECT_EQ(shortOne->extractData("pw").size(), 16u);
    EXPECT_TRUE(shortOne->extractSeed("pw").empty());
}

TEST(SecureContainer, SaltBindsPasswordKindAndId)
{
    // a and b differ only in id, a and c only in kind, so each inequality below tests one input of
    // the salt.
    crypto::stringSecureContainer a(1), b(2);
    crypto::seedSecureContainer c(1);
    EXPECT_EQ(a.calcSalt("p").size(), 32u);
    // The salt has to be repeatable across objects, since opening a container derives it again
    // from password, kind and id.
    EXPECT_EQ(a.calcSalt("p"), crypto::stringSecureContainer(1).calcSalt("p"));
    EXPECT_NE(a.calcSalt("p"), a.calcSalt("q"));
    EXPECT_NE(a.calcSalt("p"), b.calcSalt("p"));
    EXPECT_NE(a.calcSalt("p"), c.calcSalt("p"));
    // salt = H(H(T | P | I) | T | I)
    Bytes inner = {'S', 'T', 'R', '1', 'p', 1, 0, 0, 0, 0, 0, 0, 0};
    // The id is 8 bytes, least significant first, and the password goes in raw without length or
    // terminator: inner is 4 + 1 + 8 = 13 bytes, and outer becomes 32 + 12 = 44. Changing this
    // layout would make existing containers impossible to open.
    Bytes tail = {'S', 'T', 'R', '1', 1, 0, 0, 0, 0, 0, 0, 0};
    Bytes outer = crypto::hash2012(inner);
    outer.insert(outer.end(), tail.begin(), tail.end());
    EXPECT_EQ(a.calcSalt("p"), crypto::hash2012(outer));
}

} // namespace

} // namespace secure_container_test
