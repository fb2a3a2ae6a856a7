// Kuznyechik and Magma one-block routines, key schedule and tables.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "hlcrypt/hlcrypt.h"
#include "test_util.h"

namespace kuznyechik_test {

namespace {

using vrt::test::Bytes;
using vrt::test::fromHex;
using vrt::test::toHex;

// Checks the two block ciphers at the level of single blocks, where results must match published
// values and each other. Kuznyechik is run through two sets of routines whose schedules and
// outputs have to agree byte for byte, and through a descriptor that the Magma cases use as well.
// The lookup tables are tested against one another, so a damaged entry shows up as a broken
// relation between tables. Kuznyechik needs its round keys expanded before a block call, while
// Magma works from the raw key and a substitution set.
class BlockCiphers : public ::testing::Test {
protected:
    // Runs before each test, so every one of them finds the library initialised even when run
    // alone.
    void SetUp() override { ASSERT_EQ(hlcInit(), HLC_STATUS_OK); }
    // Supplies the substitution set for the Magma and GOST 28147 calls; the Kuznyechik descriptor
    // calls pass null in its place.
    const hlcpGost89Sbox_t *z() const { return hlcpGost89SboxPointer(0x01010108); }
};

// Ten round keys of 16 bytes. The alignment suits SSE loads, which may require 16-byte addresses.
struct alignas(16) Schedule {
    uint8_t b[160];
};

TEST_F(BlockCiphers, KuznyechikKnownAnswers)
{
    auto cases = vrt::test::readVectorFile(std::string(HLC_VECTORS_DIR) + "/kuznyechik.txt");
    ASSERT_EQ(cases.size(), 4u);
    for (auto &c : cases) {
        Bytes key = fromHex(c["Key"]), in = fromHex(c["In"]);
        Schedule enc{}, dec{}, sseEnc{}, sseDec{};
        kuznechik_arch_schedule_encrypt(enc.b, key.data());
        kuznechik_arch_schedule_decrypt(dec.b, key.data());
        kuznechik_sse_schedule_encrypt(sseEnc.b, key.data());
        kuznechik_sse_schedule_decrypt(sseDec.b, key.data());
        // Equal bytes make the schedules interchangeable, which the SSE block calls below rely on
        // when they are given enc.b and dec.b.
        EXPECT_EQ(std::memcmp(enc.b, sseEnc.b, 160), 0);
        EXPECT_EQ(std::memcmp(dec.b, sseDec.b, 160), 0);
        if (c.count("RoundKeys")) {
            EXPECT_EQ(toHex(enc.b, 160), toHex(fromHex(c["RoundKeys"])));
        }
        // The decryption schedule differs only in keys 2..9.
        EXPECT_EQ(std::memcmp(enc.b, dec.b, 16), 0);
        // Offset 144 = 9 * 16 is the tenth and last key.
        EXPECT_EQ(std::memcmp(enc.b + 144, dec.b + 144, 16), 0);
        for (int i = 1; i <= 8; ++i)
            EXPECT_NE(std::memcmp(enc.b + 16 * i, dec.b + 16 * i, 16), 0) << i;

        alignas(16) uint8_t blk[16];
        std::memcpy(blk, in.data(), 16);
        // The block routines work in place, so blk goes from plain to cipher and back; each
        // decryption restores the input for the next pair.
        kuznechik_arch_encrypt_block(enc.b, blk);
        EXPECT_EQ(toHex(blk, 16), c["Out"]);
        kuznechik_arch_decrypt_block(dec.b, blk);
        EXPECT_EQ(Bytes(blk, blk + 16), in);
        kuznechik_sse_encrypt_block(enc.b, blk);
        EXPECT_EQ(toHex(blk, 16), c["Out"]);
        kuznechik_sse_decrypt_block(dec.b, blk);
        EXPECT_EQ(Bytes(blk, blk + 16), in);

        // The routine set, with in == out and an unaligned buffer.
        uint8_t raw[33];
        // Offset 1 breaks the alignment. The 33 bytes are that one, then 16 for the ciphertext and
        // 16 for the decrypted block.
        std::memcpy(raw + 1, in.data(), 16);
        // Kuznyechik takes the expanded schedule as the last argument and leaves the key and
        // substitution pointers null; Magma below does the reverse.
        hlcpGost15AlgKZN.encrypt_block.gost15(raw + 1, raw + 1, nullptr, nullptr, enc.b);
        EXPECT_EQ(toHex(raw + 1, 16), c["Out"]);
        hlcpGost15AlgKZN.decrypt_block.gost15(raw + 1, raw + 17, nullptr, nullptr, dec.b);
        EXPECT_EQ(Bytes(raw + 17, raw + 33), in);
        // The encryption schedule does not decrypt.
        hlcpGost15AlgKZN.decrypt_block.gost15(raw + 1, raw + 17, nullptr, nullptr, enc.b);
        EXPECT_NE(Bytes(raw + 17, raw + 33), in);
    }
}

TEST_F(BlockCiphers, KuznyechikBackEndsAgreeOnRandomInput)
{
    for (uint64_t seed = 0; seed < 50; ++seed) {
        // Keys use seeds 0 to 49 and blocks 1000 to 1049, so no seed serves for both.
        Bytes key = vrt::test::randomBytes(32, seed), in = vrt::test::randomBytes(16, seed + 1000);
        Schedule a{}, b{}, ad{}, bd{};
        kuznechik_arch_schedule_encrypt(a.b, key.data());
        kuznechik_sse_schedule_encrypt(b.b, key.data());
        kuznechik_arch_schedule_decrypt(ad.b, key.data());
        kuznechik_sse_schedule_decrypt(bd.b, key.data());
        ASSERT_EQ(std::memcmp(a.b, b.b, 160), 0);
        ASSERT_EQ(std::memcmp(ad.b, bd.b, 160), 0);
        alignas(16) uint8_t x[16], y[16];
        std::memcpy(x, in.data(), 16);
        std::memcpy(y, in.data(), 16);
        kuznechik_arch_encrypt_block(a.b, x);
        kuznechik_sse_encrypt_block(b.b, y);
        ASSERT_EQ(std::memcmp(x, y, 16), 0);
        kuznechik_arch_decrypt_block(ad.b, x);
        ASSERT_EQ(Bytes(x, x + 16), in);
    }
}

TEST_F(BlockCiphers, KuznyechikTables)
{
    // Marks every value Pi produces; if all 256 are hit, Pi is a permutation and has an inverse.
    bool seen[256] = {};
    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(InversedPi[Pi[v]], v);
        EXPECT_EQ(s_box[v], Pi[v]);
        seen[Pi[v]] = true;
    }
    for (bool s : seen)
        EXPECT_TRUE(s);
    EXPECT_EQ(Pi[0], 252);
    EXPECT_EQ(Pi[255], 182);
    // C1 of GOST R 34.12-2015.
    EXPECT_EQ(toHex(roundConstants, 16), "6ea276726c487ab85d27bd10dd849401");
    EXPECT_EQ(toHex(roundConstants + 16 * 7, 16), "f6593616e6055689adfba18027aa2a08");
    // The split tables hold the same constants cut into 8-byte halves. For j = 1 the left half is
    // bytes 16 to 23 of the full table and the right half bytes 24 to 31, each stored at offset 8.
    for (int j = 0; j < 32; ++j) {
        EXPECT_EQ(std::memcmp(roundConstantsLeft + 8 * j, roundConstants + 16 * j, 8), 0);
        EXPECT_EQ(std::memcmp(roundConstantsRight + 8 * j, roundConstants + 16 * j + 8, 8), 0);
    }
    for (int i = 0; i < 16; ++i)
        for (int v = 0; v < 256; v += 17) {
            // Row i has 256 entries, and a step of 17 samples 16 of them, both ends included. For
            // i = 1 and v = 17 the entry is 273: byte 4368 in the full table, 2184 in a half
            // table.
            size_t at = 256 * i + v;
            EXPECT_EQ(std::memcmp(precomputedLSTableLeft + 8 * at, precomputedLSTable + 16 * at, 8), 0);
            EXPECT_EQ(std::memcmp(precomputedLSTableRight + 8 * at, precomputedLSTable + 16 * at + 8, 8), 0);
            EXPECT_EQ(std::memcmp(precomputedInversedLSTableLeft + 8 * at, precomputedInversedLSTable + 16 * at, 8), 0);
        }
    // Entry (i, v) is L of pi(v) at byte i: with v = pi^-1(1) it is row i of the matrix.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(std::memcmp(precomputedLSTable + 16 * (256 * i + InversedPi[1]), LTransformationMatrix + 16 * i, 16), 0);
        // The inverse table is indexed the other way round: InversedPi[Pi[1]] is 1, so the entry
        // at Pi[1] is the bare matrix row.
        EXPECT_EQ(std::memcmp(precomputedInversedLSTable + 16 * (256 * i + Pi[1]), inversedLTransformationMatrix + 16 * i, 16),
                  0);
    }
    // L^-1(L(e_15)) and the GOST R 34.12-2015 L example: L(64a59400000000000000000000000000) = d456584dd0e3e84cc3166e4b7fa2890d.
    Bytes x = fromHex("64a59400000000000000000000000000"), y(16, 0);
    for (int i = 0; i < 16; ++i)
        for (int b = 0; b < 16; ++b) {
            // y = sum x_i * L(e_i), the product taken through the log tables.
            uint8_t a = x[i], m = LTransformationMatrix[16 * i + b];
            // Zero has no logarithm and its table entry is 0, the same as for 1, so without this
            // test a zero factor would count as 1. Exponents repeat after 255: 254 + 254 = 508
            // becomes 253.
            if (a && m)
                y[b] ^= exponentialTable[(logarithmicTable[a] + logarithmicTable[m]) % 255];
        }
    EXPECT_EQ(toHex(y), "d456584dd0e3e84cc3166e4b7fa2890d");
    EXPECT_EQ(exponentialTable[0], 1);
    EXPECT_EQ(exponentialTable[1], 2);
    EXPECT_EQ(logarithmicTable[0], 0);
    EXPECT_EQ(logarithmicTable[1], 0);
    EXPECT_EQ(logarithmicTable[2], 1);
    // The mask alternates, 00 at even positions and FF at odd ones.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(bitmask[i], (i % 2) ? 0xFF : 0x00);
}

TEST_F(BlockCiphers, MagmaKnownAnswers)
{
    auto cases = vrt::test::readVectorFile(std::string(HLC_VECTORS_DIR) + "/magma.txt");
    ASSERT_EQ(cases.size(), 5u);
    for (auto &c : cases) {
        Bytes key = fromHex(c["Key"]), in = fromHex(c["In"]);
        uint8_t buf[17];
        // One byte of offset, then 8 for the ciphertext and 8 for the decrypted block, so both lie
        // at odd distances from the start of buf.
        std::memcpy(buf + 1, in.data(), 8);
        // Encrypts in place; the raw 32-byte key is enough, and the schedule pointer stays null.
        hlcpGost15AlgMagma.encrypt_block.gost15(buf + 1, buf + 1, key.data(), z(), nullptr);
        EXPECT_EQ(toHex(buf + 1, 8), c["Out"]);
        hlcpGost15AlgMagma.decrypt_block.gost15(buf + 1, buf + 9, key.data(), z(), nullptr);
        EXPECT_EQ(Bytes(buf + 9, buf + 17), in);
    }
}

TEST_F(BlockCiphers, MagmaIsGost28147WithSetZ)
{
    // Reversing the bytes of each key word and of the block turns one into the other.
    for (uint64_t seed = 0; seed < 20; ++seed) {
        Bytes key = vrt::test::randomBytes(32, seed), in = vrt::test::randomBytes(8, seed + 77);
        Bytes m(8), g(8);
        gost15Magma_encrypt_block(in.data(), m.data(), key.data(), z(), nullptr);
        // The GOST 28147 routine takes the key as eight 32-bit words. Each is assembled
        // big-endian, so bytes 01 02 03 04 become 0x01020304.
        hlcpGost89Key_t rec{};
        for (int j = 0; j < 8; ++j)
            rec.key[j] = (uint32_t)key[4 * j] << 24 | (uint32_t)key[4 * j + 1] << 16 | (uint32_t)key[4 * j + 2] << 8 |
                         key[4 * j + 3];
        // The block is reversed going in and the result reversed again coming out; leaving out
        // either one would break the equality.
        Bytes rin(in.rbegin(), in.rend());
        gost89_encrypt_block(rin.data(), g.data(), &rec, z());
        EXPECT_EQ(m, Bytes(g.rbegin(), g.rend()));
    }
}

TEST_F(BlockCiphers, MacSubkeys)
{
    // GOST R 34.13-2015 A.1/A.2: R = E(0), K1, K2.
    struct Case {
        const hlcpCipherAlg_t *alg;
        const char *key, *k1, *k2;
    } cases[] = {{&hlcpGost15AlgKZN, "8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef",
                  "297d82bc4d39e3ca0de0573298151dc7", "52fb05789a73c7941bc0ae65302a3b8e"},
                 {&hlcpGost15AlgMagma, "ffeeddccbbaa99887766554433221100f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
                  "5f459b3342521424", "be8b366684a42848"}};
    for (auto &c : cases) {
        size_t n = c.alg->block_bytes;
        Bytes key = fromHex(c.key), zero(n, 0), r(n);
        Schedule s{};
        // Expanded for both ciphers so that one call can serve either: Kuznyechik reads the
        // schedule, Magma the key and the substitution set.
        kuznechik_arch_schedule_encrypt(s.b, key.data());
        c.alg->encrypt_block.gost15(zero.data(), r.data(), key.data(), z(), s.b);
        Bytes out(n);
        // With a last argument of 0 the input is R, and the message length chooses the subkey: a
        // multiple of the block size gives K1, anything else K2. For Kuznyechik, 16 and 32 give
        // K1, while 15 and 17 give K2.
        c.alg->mac_block.gost15(r.data(), out.data(), n, 0);
        EXPECT_EQ(toHex(out), c.k1);
        c.alg->mac_block.gost15(r.data(), out.data(), 2 * n, 0);
        EXPECT_EQ(toHex(out), c.k1);
        c.alg->mac_block.gost15(r.data(), out.data(), n - 1, 0);
        EXPECT_EQ(toHex(out), c.k2);
        c.alg->mac_block.gost15(r.data(), out.data(), n + 1, 0);
        EXPECT_EQ(toHex(out), c.k2);
        // With K1 given: unchanged for a full last block, K2 otherwise.
        Bytes k1 = fromHex(c.k1), buf = k1;
        // With a last argument of 1 the input is already K1, so at most one more doubling is
        // needed. Input and output are the same buffer, which the routine has to allow.
        c.alg->mac_block.gost15(buf.data(), buf.data(), n, 1);
        EXPECT_EQ(buf, k1);
        // A 3-byte tail is a partial block, so K1 is doubled into K2. Its top bit is clear in both
        // cases, making this a plain left shift: 297d82bc becomes 52fb0578.
        c.alg->mac_block.gost15(buf.data(), buf.data(), 3, 1);
        EXPECT_EQ(toHex(buf), c.k2);
    }
}

TEST_F(BlockCiphers, DescriptorsAndHelpers)
{
    // One lane means that the descriptor handles a single block per call.
    EXPECT_EQ(hlcpGost15AlgKZN.lanes, 1u);
    EXPECT_EQ(hlcpGost15AlgKZN.block_bytes, 16u);
    EXPECT_EQ(hlcpGost15AlgMagma.lanes, 1u);
    EXPECT_EQ(hlcpGost15AlgMagma.block_bytes, 8u);
    // Null marks an optional step that this cipher does not have, so code using the descriptor
    // must test the pointer before calling it.
    EXPECT_EQ(hlcpGost15AlgKZN.after_attach, nullptr);
    EXPECT_EQ(hlcpGost15AlgMagma.before_wipe, nullptr);
    Bytes a = vrt::test::randomBytes(16, 1), b = vrt::test::randomBytes(16, 2), o(16);
    gost15KZN_xor_block(a.data(), b.data(), o.data());
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(o[i], a[i] ^ b[i]);
    gost15Magma_xor_block(a.data(), b.data(), o.data());
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(o[i], a[i] ^ b[i]);
    // Source and result are compared over the full 16 bytes, the Kuznyechik block size.
    gost15KZN_copy_block(a.data(), o.data());
    EXPECT_EQ(o, a);
}

} // namespace

} // namespace kuznyechik_test
