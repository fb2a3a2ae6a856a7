// HMAC over GOST R 34.11-94 and 34.11-2012: published and own known answers,
// streaming, long keys, errors, and openssl's HMAC as the reference peer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kdf_support.h"

namespace hmac_test {

using kdftest::bs;
using vrt::test::Bytes;
using vrt::test::fromHex;
using vrt::test::toHex;

namespace {

// Checks the three HMAC variants through both the one-shot functions and the streaming context,
// and compares them with a vector file, with each other and with openssl. The kAlgs table drives
// most tests: each row ties a name used in the vector file to the word for hlcHMACInit, the MAC
// length and openssl's digest name. oneShot and streamed take such a row and return the MAC, so a
// test can set one path against the other. The last tests cover refused arguments and the constant
// operation records.
class Hmac : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(hlcInit(), 0u); }
};

struct Alg {
    const char *name;
    uint32_t word;
    size_t out_len;
    const char *openssl;
};
const Alg kAlgs[] = {
    {"94", HLC_HMAC_GOST94, 32, "md_gost94"},
    {"256", HLC_HMAC_GOST2012_256, 32, "md_gost12_256"},
    {"512", HLC_HMAC_GOST2012_512, 64, "md_gost12_512"},
};
const Alg &alg(const std::string &name)
{
    for (auto &a : kAlgs)
        if (name == a.name)
            return a;
    // An unknown name in the vector file ends the test with an exception instead of running under
    // the wrong algorithm.
    throw std::invalid_argument(name);
}

Bytes oneShot(const Alg &a, const Bytes &key, const Bytes &msg)
{
    Bytes out(a.out_len);
    binstr_t k = bs(key), m = bs(msg);
    // The last branch takes every word that is not matched earlier, so a new row in kAlgs needs a
    // branch of its own here or it would run as the 512-bit variant.
    hlcStatus_t st = a.word == HLC_HMAC_GOST94          ? hlcGostHmac94(out.data(), &k, &m)
                     : a.word == HLC_HMAC_GOST2012_256 ? hlcGostHmac2012_256(out.data(), &k, &m)
                                                       : hlcGostHmac2012_512(out.data(), &k, &m);
    EXPECT_EQ(st, 0u);
    return out;
}

Bytes streamed(const Alg &a, const Bytes &key, const Bytes &msg, size_t piece)
{
    hlcHMACCtx ctx;
    binstr_t k = bs(key);
    EXPECT_EQ(hlcHMACInit(&ctx, &k, a.word), 0u);
    // The piece must not be zero, or the offset would never move. A message of 8 bytes in pieces
    // of 3 gives updates of 3, 3 and 2.
    for (size_t off = 0; off < msg.size(); off += piece) {
        binstr_t p = {std::min(piece, msg.size() - off), const_cast<uint8_t *>(msg.data()) + off};
        EXPECT_EQ(hlcHMACUpdate(&ctx, &p), 0u);
    }
    // An update of length zero with a null pointer must be accepted and leave the MAC as it was.
    // For an empty message it is the only update made.
    binstr_t empty = {0, nullptr};
    EXPECT_EQ(hlcHMACUpdate(&ctx, &empty), 0u);
    Bytes out(a.out_len);
    EXPECT_EQ(hlcHMACFinalize(&ctx, out.data()), 0u);
    return out;
}

TEST_F(Hmac, KnownAnswers)
{
    auto blocks = vrt::test::readVectorFile(std::string(HLC_VECTORS_DIR) + "/hmac.txt");
    ASSERT_GE(blocks.size(), 3u);
    for (auto &b : blocks) {
        SCOPED_TRACE(b.at("Name"));
        const Alg &a = alg(b.at("Alg"));
        Bytes key = fromHex(b.at("Key")), msg = fromHex(b.at("Msg"));
        EXPECT_EQ(toHex(oneShot(a, key, msg)), b.at("Mac"));
        EXPECT_EQ(toHex(streamed(a, key, msg, 3)), b.at("Mac"));
        // hmac2012_example covers the 2012 variants only and tells them apart by the output
        // length, 32 or 64. It takes the message before the key.
        if (a.word != HLC_HMAC_GOST94) {
            Bytes out(a.out_len);
            ASSERT_EQ(hmac2012_example(msg.data(), msg.size(), key.data(), key.size(), out.data(), out.size()), 0u);
            EXPECT_EQ(toHex(out), b.at("Mac"));
        }
    }
}

TEST_F(Hmac, SelfTests)
{
    EXPECT_EQ(hmac94_self_test(nullptr), 0u);
    EXPECT_EQ(hmac2012_self_test(nullptr), 0u);
}

TEST_F(Hmac, StreamingInAnySplitEqualsOneShot)
{
    Bytes key = vrt::test::randomBytes(40, 1), msg = vrt::test::randomBytes(1000, 2);
    // The pieces lie around both block lengths, 32 and 64; 999 leaves a last update of one byte.
    for (auto &a : kAlgs)
        for (size_t piece : {1u, 31u, 32u, 63u, 64u, 65u, 999u})
            EXPECT_EQ(streamed(a, key, msg, piece), oneShot(a, key, msg)) << a.name << " piece " << piece;
}

// A key longer than the block is replaced by its digest; one of block length is used as it is.
TEST_F(Hmac, LongKeyIsHashedFirst)
{
    Bytes msg = vrt::test::randomBytes(77, 3);
    for (auto &a : kAlgs) {
        size_t block = a.word == HLC_HMAC_GOST94 ? 32 : 64;
        // One byte over the block, 33 or 65, is the shortest key that gets hashed.
        Bytes key = vrt::test::randomBytes(block + 1, 4);
        Bytes digest(a.word == HLC_HMAC_GOST94 ? 32 : a.out_len);
        if (a.word == HLC_HMAC_GOST94) {
            hlcGostHash94Ctx h;
            // The 94 variant hashes its long keys with the CryptoPro set, so the digest here must
            // use it too.
            ASSERT_EQ(hlcGostHash94Init(&h, HLC_SBOX_R3411_94_CRYPTOPRO, nullptr), 0u);
            ASSERT_EQ(hlcGostHash94Update(&h, key.data(), key.size()), 0u);
            ASSERT_EQ(hlcGostHash94Finalize(&h, digest.data()), 0u);
        } else {
            ASSERT_EQ(hash2012_example(key.data(), key.size(), digest.data(), digest.size()), 0u);
        }
        // The digest is at most one block long, so as a key it is not hashed again and must give
        // the same MAC as the long key.
        EXPECT_EQ(oneShot(a, key, msg), oneShot(a, digest, msg)) << a.name;
        // This key lacks only the last byte of the long one. If long keys were simply cut to the
        // block length, the two MACs would be equal.
        Bytes exact(key.begin(), key.begin() + static_cast<long>(block));
        EXPECT_NE(oneShot(a, exact, msg), oneShot(a, key, msg)) << a.name;
    }
}

TEST_F(Hmac, EqualsOpensslOnRandomKeysAndData)
{
    if (!vrt::test::opensslHasGost())
        GTEST_SKIP() << "openssl without GOST";
    const size_t keyLens[] = {1, 31, 32, 33, 64, 65, 200};
    const size_t msgLens[] = {0, 1, 64, 1000};
    uint64_t seed = 10;
    for (auto &a : kAlgs)
        for (size_t kl : keyLens)
            for (size_t ml : msgLens) {
                // The seed moves on for each key and each message, so no two inputs share one, and
                // a failing case repeats on the next run.
                Bytes key = vrt::test::randomBytes(kl, seed++), msg = vrt::test::randomBytes(ml, seed++);
                EXPECT_EQ(toHex(oneShot(a, key, msg)), kdftest::opensslHmac(a.openssl, key, msg))
                    << a.name << " key " << kl << " msg " << ml;
            }
}

TEST_F(Hmac, RefusedArguments)
{
    hlcHMACCtx ctx;
    Bytes key(32, 1), out(64);
    binstr_t k = bs(key);
    EXPECT_EQ(hlcHMACInit(nullptr, &k, HLC_HMAC_GOST2012_256), 3u);

    // An unknown word leaves a cleared context that refuses further calls.
    EXPECT_EQ(hlcHMACInit(&ctx, &k, 0), 5u);
    // A null ops pointer is the visible sign of a cleared context.
    EXPECT_EQ(ctx.ops, nullptr);
    binstr_t data = bs(key);
    EXPECT_EQ(hlcHMACUpdate(&ctx, &data), 3u);
    EXPECT_EQ(hlcHMACFinalize(&ctx, out.data()), 3u);

    // A refused key set-up is reported, and the context is unusable afterwards.
    for (auto &a : kAlgs) {
        // A null key gives status 1 from the key set-up, while a null context gives 3.
        EXPECT_EQ(hlcHMACInit(&ctx, nullptr, a.word), 1u) << a.name;
        EXPECT_EQ(hlcHMACUpdate(&ctx, &data), 3u);
    }

    // A working context is needed again here, so that each 3 below comes from the null argument
    // and not from the failed set-ups above.
    ASSERT_EQ(hlcHMACInit(&ctx, &k, HLC_HMAC_GOST2012_512), 0u);
    EXPECT_EQ(hlcHMACUpdate(&ctx, nullptr), 3u);
    EXPECT_EQ(hlcHMACUpdate(nullptr, &data), 3u);
    EXPECT_EQ(hlcHMACFinalize(&ctx, nullptr), 3u);

    EXPECT_EQ(hlcGostHmac2012_256(nullptr, &k, &data), 3u);
    EXPECT_EQ(hlcGostHmac2012_512(out.data(), nullptr, &data), 3u);
    EXPECT_EQ(hlcGostHmac94(out.data(), &k, nullptr), 3u);

    // A length of 48 matches neither variant.
    EXPECT_EQ(hmac2012_example(key.data(), key.size(), key.data(), key.size(), out.data(), 48), 3u);
    // This function refuses an empty message, whereas the one-shot functions accept one, as the
    // openssl comparison shows.
    EXPECT_EQ(hmac2012_example(key.data(), 0, key.data(), key.size(), out.data(), 32), 3u);
    EXPECT_EQ(hmac2012_example(key.data(), key.size(), nullptr, key.size(), out.data(), 32), 3u);
}

TEST_F(Hmac, OperationRecords)
{
    EXPECT_EQ(hlcpHmacOpsGost94.out_len, 32u);
    EXPECT_EQ(hlcpHmacOpsGost94.block_len, 32u);
    EXPECT_EQ(hlcpHmacOpsGost2012_256.out_len, 32u);
    EXPECT_EQ(hlcpHmacOpsGost2012_512.out_len, 64u);
    EXPECT_EQ(hlcpHmacOpsGost2012_512.block_len, 64u);
    // The pads are HMAC's standard inner and outer bytes. They must fill 64 bytes, the longest
    // block in use; the 94 variant's block is only 32.
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(hlcpHMACIPadding[i], 0x36);
        EXPECT_EQ(hlcpHMACOPadding[i], 0x5c);
    }
}

} // namespace

} // namespace hmac_test
