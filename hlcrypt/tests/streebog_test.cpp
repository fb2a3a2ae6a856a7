// GOST R 34.11-2012: the standard's examples and edge vectors, streaming in
// any split, saved and restored states, and openssl as a reference peer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hlcrypt/hlcrypt.h"
#include "test_util.h"

namespace streebog_test {

using vrt::test::Bytes;
using vrt::test::fromHex;
using vrt::test::toHex;

namespace {

// The suite initialises the library once, before its first test, because the tests share the
// process-wide hlcpInstance. Hash contexts are locals of each test, so no hash state passes from
// one test to another.
class Streebog : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(hlcInit(), 0u); }
};

// The digest length handed over is what selects the hash: 256 bits gives a 32-byte buffer, 512
// gives 64. The check is an EXPECT because gtest's ASSERT macros need a void function, so after a
// failure the caller still gets a buffer to compare.
Bytes oneShot(const Bytes &msg, unsigned bits)
{
    Bytes d(bits / 8);
    EXPECT_EQ(hash2012_example(msg.data(), msg.size(), d.data(), d.size()), 0u);
    return d;
}

// Feeds msg in pieces whose sizes cycle through the given list.
Bytes streamed(const Bytes &msg, unsigned bits, const std::vector<size_t> &pieces)
{
    // The list must hold at least one nonzero size, or the loop could not advance. An empty
    // message skips the loop and goes straight from Init to Finalize.
    hlcGostHash2012Ctx ctx;
    EXPECT_EQ(hlcGostHash2012Init(&ctx, bits), 0u);
    size_t off = 0, i = 0;
    while (off < msg.size()) {
        // The last piece is clamped to what is left. With 1000 bytes and sizes 7, 200, 3, 129, the
        // twelfth piece starts at 888 and shrinks from 129 to 112.
        size_t n = std::min(pieces[i++ % pieces.size()], msg.size() - off);
        EXPECT_EQ(hlcGostHash2012Update(&ctx, msg.data() + off, n), 0u);
        off += n;
    }
    Bytes d(bits / 8);
    EXPECT_EQ(hlcGostHash2012Finalize(&ctx, d.data()), 0u);
    return d;
}

TEST_F(Streebog, KnownAnswers)
{
    auto blocks = vrt::test::readVectorFile(std::string(HLC_VECTORS_DIR) + "/streebog.txt");
    // Without a minimum count, an empty vector file would run the loop zero times and pass.
    ASSERT_GE(blocks.size(), 4u);
    for (auto &b : blocks) {
        unsigned bits = static_cast<unsigned>(std::stoul(b.at("Bits")));
        Bytes msg = fromHex(b.at("Msg"));
        SCOPED_TRACE(b.at("Name") + " / " + b.at("Bits"));
        EXPECT_EQ(toHex(oneShot(msg, bits)), b.at("Digest"));
        // The parameter words name the same hashes as the bit counts.
        hlcGostHash2012Ctx ctx;
        ASSERT_EQ(hlcGostHash2012Init(&ctx, bits == 256 ? HLC_HASH2012_256 : HLC_HASH2012_512), 0u);
        ASSERT_EQ(hlcGostHash2012Update(&ctx, msg.data(), msg.size()), 0u);
        Bytes d(bits / 8);
        ASSERT_EQ(hlcGostHash2012Finalize(&ctx, d.data()), 0u);
        EXPECT_EQ(toHex(d), b.at("Digest"));
    }
}

TEST_F(Streebog, SelfTestPasses)
{
    EXPECT_EQ(hash2012_self_test(&hlcpInstance), 0u);
}

TEST_F(Streebog, AnySplitGivesTheOneShotDigest)
{
    Bytes msg = vrt::test::randomBytes(1000, 7);
    // The sizes sit around the 64-byte block: one short, exact, and one over. In the list 1, 63,
    // 64, 65 the first two pieces together fill a block, the third arrives on a block boundary,
    // and the fourth leaves one byte over, so the next round starts out of step.
    const std::vector<std::vector<size_t>> splits = {{1}, {63}, {64}, {65}, {1, 63, 64, 65}, {7, 200, 3, 129}};
    for (unsigned bits : {256u, 512u}) {
        Bytes whole = oneShot(msg, bits);
        for (auto &s : splits)
            EXPECT_EQ(streamed(msg, bits, s), whole) << "bits " << bits << ", first piece " << s[0];
    }
}

// Where the processor has the vector form of the rounds (AVX-512 byte
// permutes and GFNI), it gives the table form's digests; the library's
// feature dispatch turns it off. Elsewhere both runs take the tables.
TEST_F(Streebog, VectorAndTableRoundsAgree)
{
    // The feature word is global, so it has to be put back at the end or later tests would run
    // with the bit cleared. The loop uses EXPECT, since an ASSERT would return before that last
    // line.
    const uint32_t saved = hlcpInstance.features_in_use;
    // The lengths cover empty input, both sides of one block, and 4103, which is 64 full blocks
    // plus 7 bytes.
    for (size_t len : {0, 1, 63, 64, 65, 1000, 4103}) {
        Bytes msg = vrt::test::randomBytes(len, 100 + len);
        for (unsigned bits : {256u, 512u}) {
            // The table run of the previous pass cleared the bit, so it is set back before each
            // vector run.
            hlcpInstance.features_in_use = saved;
            Bytes vector = oneShot(msg, bits);
            hlcpInstance.features_in_use = saved & ~static_cast<uint32_t>(HLC_CPU_AVX2);
            Bytes tables = oneShot(msg, bits);
            EXPECT_EQ(toHex(vector), toHex(tables)) << "length " << len << ", bits " << bits;
        }
    }
    hlcpInstance.features_in_use = saved;
}

TEST_F(Streebog, FinishedHashRefusesDataAndRepeatsItsDigest)
{
    hlcGostHash2012Ctx ctx;
    ASSERT_EQ(hlcGostHash2012Init(&ctx, 512), 0u);
    ASSERT_EQ(hlcGostHash2012Update(&ctx, "abc", 3), 0u);
    uint8_t d1[64], d2[64];
    ASSERT_EQ(hlcGostHash2012Finalize(&ctx, d1), 0u);
    // Status 6 marks a finished hash. The refused byte must leave no trace, which the second
    // Finalize shows by giving the same digest.
    EXPECT_EQ(hlcGostHash2012Update(&ctx, "x", 1), 6u);
    ASSERT_EQ(hlcGostHash2012Finalize(&ctx, d2), 0u);
    EXPECT_EQ(toHex(d1, 64), toHex(d2, 64));
    // Two equal digests could both be wrong, so the first is also held against the one-shot
    // result.
    EXPECT_EQ(toHex(d1, 64), toHex(oneShot(Bytes{'a', 'b', 'c'}, 512)));
}

TEST_F(Streebog, BadArguments)
{
    hlcGostHash2012Ctx ctx;
    ASSERT_EQ(hlcGostHash2012Init(&ctx, 256), 0u);
    EXPECT_EQ(hlcGostHash2012Init(&ctx, 384), 3u);
    EXPECT_EQ(ctx.digest_bits, 256u) << "a refused word keeps the digest size";
    EXPECT_EQ(hlcGostHash2012Init(&ctx, 0x02010001), 3u);
    uint8_t d[64];
    EXPECT_EQ(hlcGostHash2012Finalize(&ctx, nullptr), 3u);
    EXPECT_EQ(hlcGostHash2012Finalize(nullptr, d), 3u);
    // Starts the context afresh, so the results below depend only on the data pointer and length.
    ASSERT_EQ(hlcGostHash2012Init(&ctx, 256), 0u);
    EXPECT_EQ(hlcGostHash2012Update(&ctx, nullptr, 5), 3u);
    // A null pointer is refused only when a length comes with it; an empty update is valid.
    EXPECT_EQ(hlcGostHash2012Update(&ctx, nullptr, 0), 0u);
    // 48 bytes would be a 384-bit digest, and only 32 and 64 are sizes of this hash.
    EXPECT_EQ(hash2012_example("a", 1, d, 48), 3u);
    EXPECT_EQ(hash2012_example("a", 1, nullptr, 32), 3u);
}

TEST_F(Streebog, SaveAndRestoreMidStream)
{
    Bytes msg = vrt::test::randomBytes(300, 11);
    for (unsigned bits : {256u, 512u}) {
        // The cuts leave different amounts pending: 64 leaves nothing, 130 leaves 2 bytes after
        // two blocks, and 299 leaves a single byte for the restored context.
        for (size_t cut : {0u, 1u, 63u, 64u, 130u, 299u}) {
            hlcGostHash2012Ctx a;
            ASSERT_EQ(hlcGostHash2012Init(&a, bits), 0u);
            ASSERT_EQ(hlcGostHash2012Update(&a, msg.data(), cut), 0u);
            uint64_t size = 0;
            // A null buffer asks for the size only: the call succeeds and writes 259 over the
            // zero.
            ASSERT_EQ(hlcGostHash2012SaveState(&a, nullptr, &size), 0u);
            ASSERT_EQ(size, 259u);
            Bytes state(size);
            ASSERT_EQ(hlcGostHash2012SaveState(&a, state.data(), &size), 0u);
            // Byte 0 is the format version, byte 257 the count of bytes pending in the current
            // block, and byte 258 is 1 for the 512-bit hash and 0 for the 256-bit one.
            EXPECT_EQ(state[0], 1);
            EXPECT_EQ(state[257], cut % 64);
            EXPECT_EQ(state[258], bits == 512 ? 1 : 0);

            // A fresh context of the other size picks everything up from the state.
            hlcGostHash2012Ctx b;
            ASSERT_EQ(hlcGostHash2012Init(&b, bits == 256 ? 512 : 256), 0u);
            ASSERT_EQ(hlcGostHash2012RestoreState(&b, state.data(), state.size()), 0u);
            ASSERT_EQ(hlcGostHash2012Update(&b, msg.data() + cut, msg.size() - cut), 0u);
            Bytes d(bits / 8);
            ASSERT_EQ(hlcGostHash2012Finalize(&b, d.data()), 0u);
            EXPECT_EQ(d, oneShot(msg, bits)) << "bits " << bits << " cut " << cut;
        }
    }
}

TEST_F(Streebog, FinishedStateRestoresAsFinished)
{
    hlcGostHash2012Ctx a, b;
    ASSERT_EQ(hlcGostHash2012Init(&a, 256), 0u);
    ASSERT_EQ(hlcGostHash2012Update(&a, "abc", 3), 0u);
    uint8_t d1[32], d2[32];
    ASSERT_EQ(hlcGostHash2012Finalize(&a, d1), 0u);
    uint8_t state[259];
    uint64_t size = sizeof state;
    ASSERT_EQ(hlcGostHash2012SaveState(&a, state, &size), 0u);
    // A pending count runs from 0 to 63, so 0xFF is free to mean finished. Unfinished, this state
    // would hold 3 here.
    EXPECT_EQ(state[257], 0xFF);
    ASSERT_EQ(hlcGostHash2012Init(&b, 512), 0u);
    ASSERT_EQ(hlcGostHash2012RestoreState(&b, state, size), 0u);
    EXPECT_EQ(hlcGostHash2012Update(&b, "x", 1), 6u);
    ASSERT_EQ(hlcGostHash2012Finalize(&b, d2), 0u);
    EXPECT_EQ(toHex(d1, 32), toHex(d2, 32));
}

TEST_F(Streebog, SavedStateIsCheckedBeforeUse)
{
    hlcGostHash2012Ctx a;
    ASSERT_EQ(hlcGostHash2012Init(&a, 512), 0u);
    ASSERT_EQ(hlcGostHash2012Update(&a, "abcdef", 6), 0u);
    // One byte more than a state needs, so that the refused size of 260 and the longer restore at
    // the end both describe real memory.
    Bytes state(260);
    // Saving wants exactly 259: one byte less and one byte more are both refused.
    uint64_t size = 258;
    EXPECT_EQ(hlcGostHash2012SaveState(&a, state.data(), &size), 3u);
    size = 260;
    EXPECT_EQ(hlcGostHash2012SaveState(&a, state.data(), &size), 3u);
    size = 259;
    ASSERT_EQ(hlcGostHash2012SaveState(&a, state.data(), &size), 0u);

    // Each case writes one byte into a good state and passes its own size. The short case writes
    // the version already there, so only its length is wrong. Position 64 is refused because a
    // full block counts as 0 pending.
    struct Case {
        const char *what;
        size_t at;
        uint8_t value;
        uint64_t size;
        hlcStatus_t status;
    } cases[] = {
        {"short", 0, 1, 258, 12},
        {"version 2", 0, 2, 259, 5},
        {"version 0", 0, 0, 259, 5},
        {"position 65", 257, 65, 259, 3},
        {"position 64", 257, 64, 259, 3},
        {"position 0xFE", 257, 0xFE, 259, 3},
    };
    for (auto &c : cases) {
        Bytes bad = state;
        bad[c.at] = c.value;
        // The target already holds a different hash: a refused state must leave it intact.
        hlcGostHash2012Ctx b;
        ASSERT_EQ(hlcGostHash2012Init(&b, 256), 0u);
        ASSERT_EQ(hlcGostHash2012Update(&b, "xyz", 3), 0u);
        hlcGostHash2012Ctx before = b;
        EXPECT_EQ(hlcGostHash2012RestoreState(&b, bad.data(), c.size), c.status) << c.what;
        EXPECT_EQ(memcmp(&before, &b, sizeof b), 0) << c.what;
    }
    // The refused null must leave this context usable, as its digest is the reference below.
    EXPECT_EQ(hlcGostHash2012RestoreState(&a, nullptr, 259), 3u);
    // A longer buffer is fine: only the first 259 bytes count.
    hlcGostHash2012Ctx c;
    // This context was never initialised, so the restore alone has to supply everything Finalize
    // reads.
    EXPECT_EQ(hlcGostHash2012RestoreState(&c, state.data(), 260), 0u);
    uint8_t d1[64], d2[64];
    ASSERT_EQ(hlcGostHash2012Finalize(&a, d1), 0u);
    ASSERT_EQ(hlcGostHash2012Finalize(&c, d2), 0u);
    EXPECT_EQ(toHex(d1, 64), toHex(d2, 64));
}

TEST_F(Streebog, MatchesOpensslOnRandomFiles)
{
    if (!vrt::test::opensslHasGost())
        GTEST_SKIP() << "openssl has no GOST engine here";
    vrt::test::TempDir dir;
    const size_t sizes[] = {1, 64, 1000, 65537, 3 * 1024 * 1024 + 17};
    for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
        Bytes data = vrt::test::randomBytes(sizes[i], 100 + i);
        std::string file = dir.file("m" + std::to_string(i));
        vrt::test::writeFile(file, data);
        for (unsigned bits : {256u, 512u}) {
            auto r = vrt::test::runOpenssl({"dgst", bits == 256 ? "-md_gost12_256" : "-md_gost12_512", "-r", file});
            ASSERT_EQ(r.status, 0);
            // With -r the digest comes first and the file name follows after a space.
            std::string want = r.output.substr(0, r.output.find(' '));
            // The 4096-byte piece ends on a block boundary and the single byte breaks it, so the
            // 100000-byte piece starts one byte into a block.
            EXPECT_EQ(toHex(streamed(data, bits, {4096, 1, 100000})), want) << sizes[i] << " bytes, " << bits;
        }
    }
}

} // namespace

} // namespace streebog_test
