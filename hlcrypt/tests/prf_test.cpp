// The TLS PRF and the IPsec KEYMAT and prf+ expansions: published examples,
// prefixes and block boundaries, masked secrets, openssl HMACs composed as
// the reference, and refused arguments.
#include <gtest/gtest.h>

#include <string>

#include "kdf_support.h"

namespace prf_test {

using kdftest::bs;
using kdftest::Key;
using vrt::test::Bytes;
using vrt::test::fromHex;
using vrt::test::toHex;

namespace {

class Prf : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite, rather than before each test as SetUp would.
    static void SetUpTestSuite() { ASSERT_EQ(hlcInit(), 0u); }
};

// Any string other than "256" selects the 512-bit HMAC, so a misspelt Alg in the vector file is
// not caught here.
uint32_t word(const std::string &alg) { return alg == "256" ? HLC_HMAC_GOST2012_256 : HLC_HMAC_GOST2012_512; }

// Requests exactly out.size() bytes, so the caller must size out beforehand. The label reaches
// only the TLS call, and any kind other than TLS or KEYMAT falls through to prf+.
hlcStatus_t run(const std::string &kind, genkey_t *key, const Bytes &label, const Bytes &seed, uint32_t alg,
                Bytes &out)
{
    binstr_t s = bs(seed);
    if (kind == "TLS")
        return hlcPRFTLS(key, label.data(), label.size(), seed.data(), seed.size(), alg, out.size(), out.data());
    if (kind == "KEYMAT")
        return hlcPRFIPsecKeyMat(key, &s, alg, out.size(), out.data());
    return hlcPRFIPsecPrfPlus(key, &s, alg, out.size(), out.data());
}

TEST_F(Prf, KnownAnswersAndPrefixes)
{
    auto blocks = vrt::test::readVectorFile(std::string(HLC_VECTORS_DIR) + "/prf.txt");
    // The exact count matters: with no blocks the loop below would run zero times and the test
    // would pass without checking anything.
    ASSERT_EQ(blocks.size(), 6u);
    for (auto &b : blocks) {
        SCOPED_TRACE(b.at("Name"));
        Bytes want = fromHex(b.at("Out"));
        // Label is optional in a block, and at() would throw on a missing entry, so its absence
        // becomes an empty label.
        Bytes label = b.count("Label") ? fromHex(b.at("Label")) : Bytes{};
        Bytes seed = fromHex(b.at("Seed"));
        // The mask changes only how the key is held, so the same expected output must come back
        // under all three kinds.
        for (int32_t kind : {GENKEY_MASK_NONE, GENKEY_MASK_XOR, GENKEY_MASK_ADD}) {
            Key key(fromHex(b.at("Key")), kind);
            // Full length, half (one or two blocks), a partial first block, and a
            // length that ends inside the last block (40 or 104 bytes).
            for (size_t len : {want.size(), want.size() / 2, size_t{5}, want.size() - 24}) {
                // A 64-byte answer is requested at 64, 32, 5 and 40 bytes, a 128-byte one at 128,
                // 64, 5 and 104.
                Bytes out(len);
                ASSERT_EQ(run(b.at("Kind"), key.get(), label, seed, word(b.at("Alg")), out), 0u);
                // A shorter request must be a prefix of the longer one. Each byte is two hex
                // digits, so 5 bytes are compared with the first 10 digits.
                EXPECT_EQ(toHex(out), toHex(want).substr(0, 2 * len)) << len;
            }
        }
    }
}

TEST_F(Prf, SelfTest) { EXPECT_EQ(prf_self_test(nullptr), 0u); }

// The IPsec expansions rebuilt block by block from openssl's HMAC.
TEST_F(Prf, IpsecEqualsOpensslComposition)
{
    if (!vrt::test::opensslHasGost())
        GTEST_SKIP() << "openssl without GOST";
    Bytes k = vrt::test::randomBytes(32, 50), seed = vrt::test::randomBytes(20, 51);
    Key key(k, GENKEY_MASK_XOR);
    // Each tuple pairs the library's algorithm with the openssl digest name and its HMAC length in
    // bytes, which is also the block size of the expansion.
    for (auto [alg, md, hlen] : {std::tuple{HLC_HMAC_GOST2012_256, "md_gost12_256", 32u},
                                 std::tuple{HLC_HMAC_GOST2012_512, "md_gost12_512", 64u}}) {
        std::string keymat, plus;
        Bytes prev;
        // KEYMAT chains B1 = H(K, seed), B2 = H(K, B1 || seed), B3 = H(K, B2 || seed). An empty
        // prev makes the first round fit the same formula.
        for (int i = 1; i <= 3; ++i) {
            Bytes m = prev;
            m.insert(m.end(), seed.begin(), seed.end());
            std::string bi = kdftest::opensslHmac(md, k, m);
            keymat += bi;
            // The HMAC arrives as hex text: it is appended to the expected string as it is, but
            // must be decoded before it feeds the next block.
            prev = fromHex(bi);
        }
        // prev still holds the third KEYMAT block; without this reset the prf+ chain would not
        // start from an empty one.
        prev.clear();
        for (int i = 1; i <= 3; ++i) {
            Bytes m = prev;
            m.insert(m.end(), seed.begin(), seed.end());
            // The trailing counter byte, starting at 1, is all that separates prf+ from KEYMAT: B2
            // is H(K, B1 || seed || 02).
            m.push_back(static_cast<uint8_t>(i));
            std::string bi = kdftest::opensslHmac(md, k, m);
            plus += bi;
            prev = fromHex(bi);
        }
        // Three whole blocks, 96 or 192 bytes, cover the unchained first block and two chained
        // ones.
        Bytes out(3 * hlen);
        ASSERT_EQ(run("KEYMAT", key.get(), {}, seed, alg, out), 0u);
        EXPECT_EQ(toHex(out), keymat);
        ASSERT_EQ(run("PRFPLUS", key.get(), {}, seed, alg, out), 0u);
        EXPECT_EQ(toHex(out), plus);
    }
}

// prf+ keeps going past 255 blocks with its one-byte counter wrapped.
TEST_F(Prf, PrfPlusCounterWraps)
{
    Key key(Bytes(32, 7));
    Bytes seed = {1, 2, 3};
    // 257 blocks of 32 bytes, 8224 in all, go two blocks past the largest value a one-byte counter
    // can hold.
    Bytes out(32 * 257);
    ASSERT_EQ(run("PRFPLUS", key.get(), {}, seed, HLC_HMAC_GOST2012_256, out), 0u);
    // Block 256 is H(K, B255 || seed || 00) and block 257 H(K, B256 || seed || 01).
    Bytes m(out.begin() + 32 * 254, out.begin() + 32 * 255);
    // Blocks are numbered from 1, so m now holds B255, output bytes 8128 to 8159.
    m.insert(m.end(), seed.begin(), seed.end());
    // The counter for block 256 would be 0x100, of which one byte keeps 00.
    m.push_back(0);
    Bytes b256(32);
    // The plain HMAC call takes the key as a byte string rather than a key object, so the same 32
    // bytes are spelled out again.
    Bytes kv(32, 7);
    binstr_t kk = bs(kv), mm = bs(m);
    ASSERT_EQ(hlcGostHmac2012_256(b256.data(), &kk, &mm), 0u);
    EXPECT_EQ(Bytes(out.begin() + 32 * 255, out.begin() + 32 * 256), b256);
}

TEST_F(Prf, RefusedArguments)
{
    Key key(Bytes(32, 9));
    // The 0xEE fill makes a stray write visible when out is compared with its copy at the end.
    Bytes label = {1}, seed = {2, 3}, out(16, 0xEE);
    const Bytes untouched = out;
    // Each bad string has one defect: empty has a valid pointer but length 0, nodata a length of 2
    // but no pointer.
    binstr_t s = bs(seed), empty = {0, seed.data()}, nodata = {2, nullptr};
    // Every argument is exposed so that each call below can spoil just one and leave the others
    // valid, which ties the status to that argument.
    auto tls = [&](genkey_t *k, const uint8_t *l, uint64_t ll, const uint8_t *sd, uint64_t sl, uint32_t a,
                   uint64_t ol, uint8_t *o) { return hlcPRFTLS(k, l, ll, sd, sl, a, ol, o); };
    const uint32_t a = HLC_HMAC_GOST2012_256;
    EXPECT_EQ(tls(nullptr, label.data(), 1, seed.data(), 2, a, 16, out.data()), 3u);
    EXPECT_EQ(tls(key.get(), nullptr, 1, seed.data(), 2, a, 16, out.data()), 3u);
    EXPECT_EQ(tls(key.get(), label.data(), 0, seed.data(), 2, a, 16, out.data()), 3u);
    EXPECT_EQ(tls(key.get(), label.data(), 1, nullptr, 2, a, 16, out.data()), 3u);
    EXPECT_EQ(tls(key.get(), label.data(), 1, seed.data(), 0, a, 16, out.data()), 3u);
    EXPECT_EQ(tls(key.get(), label.data(), 1, seed.data(), 2, a, 0, out.data()), 3u);
    EXPECT_EQ(tls(key.get(), label.data(), 1, seed.data(), 2, a, 16, nullptr), 3u);
    // Only the two GOST R 34.11-2012 HMACs are accepted.
    EXPECT_EQ(tls(key.get(), label.data(), 1, seed.data(), 2, HLC_HMAC_GOST94, 16, out.data()), 5u);
    EXPECT_EQ(tls(key.get(), label.data(), 1, seed.data(), 2, 0, 16, out.data()), 5u);
    // Both functions share one signature, so the same refusals are run through each pointer.
    for (auto fn : {hlcPRFIPsecKeyMat, hlcPRFIPsecPrfPlus}) {
        EXPECT_EQ(fn(nullptr, &s, a, 16, out.data()), 3u);
        EXPECT_EQ(fn(key.get(), nullptr, a, 16, out.data()), 3u);
        EXPECT_EQ(fn(key.get(), &empty, a, 16, out.data()), 3u);
        EXPECT_EQ(fn(key.get(), &nodata, a, 16, out.data()), 3u);
        EXPECT_EQ(fn(key.get(), &s, a, 0, out.data()), 3u);
        EXPECT_EQ(fn(key.get(), &s, HLC_HMAC_GOST94, 16, out.data()), 5u);
    }
    // The key object exists here but is built with size 0, and it must be refused with the same
    // status as a null key.
    Key zero(size_t{0}, GENKEY_MASK_NONE);
    EXPECT_EQ(hlcPRFIPsecKeyMat(zero.get(), &s, a, 16, out.data()), 3u);
    // All the calls above share out, so this one comparison shows that none of the refusals wrote
    // to it.
    EXPECT_EQ(out, untouched);
}

} // namespace

} // namespace prf_test
