// Hash and HMAC contexts: published vectors, openssl's digests, the HMAC
// block sizes of each hash type.
#include "ck_test_util.h"
#include "core/crypto.h"

#include <unistd.h>

namespace hash_test {

namespace {

using cktest::Bytes;
using vrt::test::fromHex;
using vrt::test::randomBytes;
using vrt::test::toHex;

// Any name but the first three yields the 512-bit hash, while digestSize gives 32 to everything
// except streebog512. A new name has to be added to both functions.
boost::shared_ptr<Crypto::Hash_Context> hashOf(const std::string &name)
{
    if (name == "gost94")
        return Crypto::create_hash_context(Crypto::SboxHashCryptoPro);
    if (name == "gost94compat")
        return Crypto::create_compat_hash_context();
    if (name == "streebog256")
        return Crypto::create_hash_12_context(256);
    return Crypto::create_hash_12_context(512);
}

size_t digestSize(const std::string &name) { return name == "streebog512" ? 64 : 32; }

// Feeds the message in two calls cut at split, which is first limited to the message size. With
// split 0, or with an empty message, a call of length 0 is made and must succeed as well.
Bytes digest(const std::string &name, const Bytes &m, size_t split = 0)
{
    auto h = hashOf(name);
    EXPECT_TRUE(h);
    split = std::min(split, m.size());
    EXPECT_TRUE(h->hash(m.data(), split));
    EXPECT_TRUE(h->hash(m.data() + split, m.size() - split));
    const uint8_t *r = h->result();
    // result() returns only a pointer, so the bytes are copied while the context is still alive.
    return Bytes(r, r + digestSize(name));
}

TEST(Hash, PublishedVectors)
{
    for (auto &v : vrt::test::readVectorFile(std::string(CK_VECTORS_DIR) + "/hash.txt")) {
        SCOPED_TRACE(v["Name"]);
        Bytes m = fromHex(v["Message"]);
        std::vector<std::string> hashes = {v["Hash"]};
        // The file knows one name for the older hash; its vectors must hold for the compat context
        // too, so they run through both.
        if (v["Hash"] == "gost94")
            hashes.push_back("gost94compat");
        for (const std::string &h : hashes)
            for (size_t split : {size_t(0), size_t(1), m.size() / 2})
                EXPECT_EQ(toHex(digest(h, m, split)), v["Digest"]) << h << " split " << split;
    }
}

TEST(Hash, EqualOpensslDigests)
{
    CK_SKIP_WITHOUT_GOST();
    struct Pair {
        const char *ours, *md;
    };
    // Both contexts for the older hash are held against the same openssl digest, and so against
    // each other.
    for (Pair p : {Pair{"gost94", "md_gost94"}, Pair{"gost94compat", "md_gost94"}, Pair{"streebog256", "md_gost12_256"},
                   Pair{"streebog512", "md_gost12_512"}}) {
        // The lengths lie just below, on and above the block sizes, 32 bytes for the older hash
        // and 64 for Streebog, and the split after one byte puts the second call out of step with
        // the blocks.
        for (size_t len : {31u, 32u, 63u, 64u, 100u, 1000u}) {
            Bytes m = randomBytes(len, len);
            EXPECT_EQ(toHex(digest(p.ours, m, 1)), toHex(cktest::opensslDigest(p.md, m))) << p.ours << " " << len;
        }
    }
}

TEST(Hash, ResultRepeatsTheDigest)
{
    Bytes m = randomBytes(100, 1);
    for (const char *name : {"gost94", "gost94compat", "streebog256", "streebog512"}) {
        auto h = hashOf(name);
        h->hash(m.data(), m.size());
        // The range is made from two calls of result(), so this works only if each call returns
        // the same address. For streebog512 the first 32 of 64 bytes are compared.
        Bytes first(h->result(), h->result() + 32);
        Bytes second(h->result(), h->result() + 32);
        EXPECT_EQ(first, second) << name;
    }
    // 384 bits are not offered: 256.
    auto h = Crypto::create_hash_12_context(384);
    // No input was given to this context, so its result has to be the 256-bit digest of the empty
    // message.
    EXPECT_EQ(toHex(Bytes(h->result(), h->result() + 32)), toHex(digest("streebog256", {})));

    // The three S-boxes give three digests.
    Bytes d[3];
    for (int s = 0; s < 3; ++s) {
        auto g = Crypto::create_hash_context(static_cast<Crypto::StandartSbox>(s));
        g->hash(m.data(), m.size());
        d[s].assign(g->result(), g->result() + 32);
    }
    EXPECT_NE(d[0], d[1]);
    EXPECT_NE(d[1], d[2]);
}

// Reading the result closes the compat context: a later hash() returns false, logs one line and
// leaves the digest as it was. The line count of 1 also shows that the calls before it logged
// nothing.
TEST(Hash, CompatRefusesInputAfterResult)
{
    cktest::LogCapture capture;
    auto h = Crypto::create_compat_hash_context();
    h->hash("abc", 3);
    Bytes r(h->result(), h->result() + 32);
    EXPECT_FALSE(h->hash("d", 1));
    EXPECT_EQ(cktest::capturedLines().size(), 1u);
    EXPECT_NE(cktest::capturedLines().at(0).find(
                  "GostHashCompatContext:hash: attempt to hash more data after retrieving result"),
              std::string::npos);
    EXPECT_EQ(Bytes(h->result(), h->result() + 32), r);
}

// ---- HMAC ----

Bytes hmac(const Bytes &key, const Bytes &m, Crypto::HashFunctionType type,
           Crypto::StandartSbox sbox = Crypto::SboxHashCryptoPro)
{
    // The message goes in as two halves, 38 and 39 bytes for one of 77, so the inner hash has to
    // carry its state across calls.
    auto h = Crypto::create_hmac_context(key.data(), key.size(), sbox, type);
    EXPECT_TRUE(h);
    h->hash(m.data(), m.size() / 2);
    h->hash(m.data() + m.size() / 2, m.size() - m.size() / 2);
    const uint8_t *r = h->result();
    // The block size serves here as the length of the result too, which holds because both are 32
    // or 64 for each type.
    return Bytes(r, r + Crypto::GetHashBlockSize(type));
}

// RFC 2104 with block size B over openssl's digest, built by hand.
Bytes hmacByOpenssl(const std::string &md, size_t B, Bytes key, const Bytes &m)
{
    // Only a key longer than B is hashed: with B = 32, a 32-byte key is used as it is, and one of
    // 33 bytes is replaced by its 32-byte digest. Shorter keys are filled up with zeros.
    if (key.size() > B) {
        key = cktest::opensslDigest(md, key);
        key.resize(B);
    }
    key.resize(B, 0);
    Bytes inner(B), outer(B);
    for (size_t i = 0; i < B; ++i) {
        inner[i] = key[i] ^ 0x36;
        outer[i] = key[i] ^ 0x5c;
    }
    inner.insert(inner.end(), m.begin(), m.end());
    Bytes id = cktest::opensslDigest(md, inner);
    // Changes nothing as long as the digest is as long as B, as it is for all the cases below.
    id.resize(B);
    outer.insert(outer.end(), id.begin(), id.end());
    return cktest::opensslDigest(md, outer);
}

// Needs no openssl, so this vector is checked even where the engine is absent. The key has 32
// bytes and is filled up with zeros to the 64-byte block.
TEST(Hmac, Streebog512EqualsR50113)
{
    Bytes key = fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    Bytes data = fromHex("0126bdb87800af214341456563780100");
    EXPECT_EQ(toHex(hmac(key, data, Crypto::HashGost2012_512)),
              "a59bab22ecae19c65fbde6e5f4e9f5d8549d31f037f9df9b905500e171923a77"
              "3d5f1530f2ed7e964cb2eedc29e9ad2f3afe93b2814f79f5000ffc0366c251e6");
}

TEST(Hmac, BlockSizesAndKeyHashing)
{
    // These stand before the skip so that they run without the engine. The 256-bit type uses 32
    // here although Streebog's own block is 64 bytes, and pads of 64 bytes would give other HMAC
    // values.
    EXPECT_EQ(Crypto::GetHashBlockSize(Crypto::HashGost94), 32u);
    EXPECT_EQ(Crypto::GetHashBlockSize(Crypto::HashGost2012_256), 32u);
    EXPECT_EQ(Crypto::GetHashBlockSize(Crypto::HashGost2012_512), 64u);
    CK_SKIP_WITHOUT_GOST();
    struct Case {
        Crypto::HashFunctionType type;
        const char *md;
        size_t keyLen;
    };
    // 33 and 65 are the first lengths at which the key gets hashed, 32 and 64 the last at which it
    // is used unchanged. The empty key must act as a block of zeros.
    const Case cases[] = {
        {Crypto::HashGost94, "md_gost94", 16},      {Crypto::HashGost94, "md_gost94", 32},
        {Crypto::HashGost94, "md_gost94", 33},      {Crypto::HashGost2012_256, "md_gost12_256", 32},
        {Crypto::HashGost2012_256, "md_gost12_256", 40}, // hashed: the 32-byte digest is the key
        {Crypto::HashGost2012_512, "md_gost12_512", 0},  {Crypto::HashGost2012_512, "md_gost12_512", 64},
        {Crypto::HashGost2012_512, "md_gost12_512", 65},
    };
    uint64_t seed = 100;
    for (const Case &c : cases) {
        Bytes key = randomBytes(c.keyLen, seed++), m = randomBytes(77, seed++);
        EXPECT_EQ(toHex(hmac(key, m, c.type)),
                  toHex(hmacByOpenssl(c.md, Crypto::GetHashBlockSize(c.type), key, m)))
            << c.md << " key " << c.keyLen;
    }
    // The S-box argument takes no part for the 2012 hashes.
    Bytes key = randomBytes(20, 1), m = randomBytes(20, 2);
    // 4 is outside the range 0 to 2 that create_hash_context accepts, so reaching a result at all
    // shows that the value was not used to pick a table.
    EXPECT_EQ(hmac(key, m, Crypto::HashGost2012_512, static_cast<Crypto::StandartSbox>(4)),
              hmac(key, m, Crypto::HashGost2012_512, Crypto::SboxTest));
}

// result() is called four times on one context. If a call ran the outer hash again over the
// finished state, the two copies would differ.
TEST(Hmac, ResultTwiceGivesTheSameValue)
{
    Bytes key = randomBytes(32, 3);
    auto h = Crypto::create_hmac_context(key.data(), key.size(), Crypto::SboxHashCryptoPro,
                                         Crypto::HashGost2012_256);
    h->hash("seed", 4);
    Bytes a(h->result(), h->result() + 32), b(h->result(), h->result() + 32);
    EXPECT_EQ(a, b);
}

using HashDeathTest = ::testing::Test;

// The patterns are the asserted conditions as written in the library. The types run from 0 to 2,
// so 3 is the first bad one, and create_hmac_context applies the same limit as GetHashBlockSize.
TEST_F(HashDeathTest, BadChoicesStop)
{
    EXPECT_DEATH({ Crypto::create_hash_context(Crypto::SboxNotChosen); }, "sbox >= 0 && sbox <= 2");
    EXPECT_DEATH({ Crypto::GetHashBlockSize(static_cast<Crypto::HashFunctionType>(3)); }, "type < 3");
    EXPECT_DEATH(
        { Crypto::create_hmac_context("k", 1, Crypto::SboxTest, static_cast<Crypto::HashFunctionType>(7)); },
        "type < 3");
}

} // namespace

} // namespace hash_test
