// GOST R 34.11-94: the standard's examples and published values for both
// hash parameter sets, streaming in any split, saved and restored states,
// and openssl as a reference peer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hlcrypt/hlcrypt.h"
#include "test_util.h"

namespace gost94_test {

using vrt::test::Bytes;
using vrt::test::fromHex;
using vrt::test::toHex;

namespace {

// Checks the 34.11-94 hash through its Init, Update and Finalize calls against a vector file,
// other splits of the same message, restored states and openssl. The tests share hash94, which
// runs one whole hash on a context of its own, while tests of errors and saved states drive
// contexts directly. hlcInit must succeed once before the tests, so it sits in the suite set-up.
// Status codes are compared as plain numbers, with 0 for success.
class Gost94 : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(hlcInit(), 0u); }
};

// Feeds msg in pieces whose sizes cycle through the given list.
Bytes hash94(const Bytes &msg, uintptr_t sbox, const std::vector<size_t> &pieces = {SIZE_MAX})
{
    hlcGostHash94Ctx ctx;
    // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and hash94
    // must return a digest.
    EXPECT_EQ(hlcGostHash94Init(&ctx, sbox, nullptr), 0u);
    size_t off = 0, i = 0;
    // An empty message makes no Update call, so its digest comes from Init and Finalize alone. The
    // list must not be empty and its sizes must not all be zero, or the loop could not advance.
    while (off < msg.size()) {
        // The default SIZE_MAX is cut down to the whole message. With {5, 32, 70} and 50 bytes the
        // calls get 5, 32 and 13.
        size_t n = std::min(pieces[i++ % pieces.size()], msg.size() - off);
        EXPECT_EQ(hlcGostHash94Update(&ctx, msg.data() + off, n), 0u);
        off += n;
    }
    Bytes d(32);
    EXPECT_EQ(hlcGostHash94Finalize(&ctx, d.data()), 0u);
    return d;
}

TEST_F(Gost94, KnownAnswers)
{
    auto blocks = vrt::test::readVectorFile(std::string(HLC_VECTORS_DIR) + "/gost94.txt");
    // Without this an empty vector file would pass with nothing compared.
    ASSERT_GE(blocks.size(), 2u);
    for (auto &b : blocks) {
        uintptr_t sbox = std::stoul(b.at("Sbox"), nullptr, 16);
        Bytes msg = fromHex(b.at("Msg"));
        // Digests are compared as text, so the file's hex must use the same letter case as toHex.
        EXPECT_EQ(toHex(hash94(msg, sbox)), b.at("Digest")) << b.at("Sbox") << " " << b.at("Msg");
    }
}

TEST_F(Gost94, SelfTestPasses)
{
    EXPECT_EQ(hash94_self_test(&hlcpInstance), 0u);
}

TEST_F(Gost94, SetsAreChosenByIdentifierOrObject)
{
    Bytes msg = {'a', 'b', 'c'};
    // An sbox argument of 0 means the CryptoPro hash set.
    EXPECT_EQ(hash94(msg, 0), hash94(msg, HLC_SBOX_R3411_94_CRYPTOPRO));
    // The same argument also takes the address of a set object, which must hash exactly like that
    // set's identifier.
    EXPECT_EQ(hash94(msg, reinterpret_cast<uintptr_t>(&hlcpGost89SboxGostR3411_94_TestParamSet)),
              hash94(msg, HLC_SBOX_R3411_94_TEST));
    // The equalities above would also hold if Init ignored its sbox argument; this inequality
    // rules that out.
    EXPECT_NE(hash94(msg, HLC_SBOX_R3411_94_TEST), hash94(msg, HLC_SBOX_R3411_94_CRYPTOPRO));
    // Any expanded 28147-89 set will do for hashing.
    EXPECT_NE(hash94(msg, HLC_SBOX_CRYPTOPRO_A), hash94(msg, HLC_SBOX_R3411_94_CRYPTOPRO));
}

TEST_F(Gost94, StartValue)
{
    Bytes msg = {'a', 'b', 'c'}, zero(32, 0), start = vrt::test::randomBytes(32, 5);
    auto withStart = [&](const Bytes &s) {
        hlcGostHash94Ctx ctx;
        EXPECT_EQ(hlcGostHash94Init(&ctx, 0, s.data()), 0u);
        EXPECT_EQ(hlcGostHash94Update(&ctx, msg.data(), msg.size()), 0u);
        Bytes d(32);
        EXPECT_EQ(hlcGostHash94Finalize(&ctx, d.data()), 0u);
        return d;
    };
    // A null start value and 32 zero bytes are the same thing to Init.
    EXPECT_EQ(withStart(zero), hash94(msg, 0));
    EXPECT_NE(withStart(start), hash94(msg, 0));
}

TEST_F(Gost94, AnySplitGivesTheOneShotDigest)
{
    for (size_t len : {50u, 64u, 1000u}) {
        // The length serves as the seed too. With 32-byte blocks, 50 leaves 18 bytes over, 64
        // leaves none and 1000 leaves 8.
        Bytes msg = vrt::test::randomBytes(len, len);
        Bytes whole = hash94(msg, 0);
        // Sizes 31, 32 and 33 lie around the block length. In {5, 32, 70} the second piece starts
        // with 5 bytes pending and so crosses a block boundary.
        for (auto pieces : std::vector<std::vector<size_t>>{{1}, {31}, {32}, {33}, {5, 32, 70}})
            EXPECT_EQ(hash94(msg, 0, pieces), whole) << len << " bytes, first piece " << pieces[0];
    }
}

TEST_F(Gost94, FinishedHash)
{
    hlcGostHash94Ctx ctx;
    ASSERT_EQ(hlcGostHash94Init(&ctx, 0, nullptr), 0u);
    ASSERT_EQ(hlcGostHash94Update(&ctx, "abc", 3), 0u);
    uint8_t d1[32], d2[32];
    ASSERT_EQ(hlcGostHash94Finalize(&ctx, d1), 0u);
    // Finalize closes the context to more data, yet it may be called again. The equal digests
    // below show that the refused Update left the result alone.
    EXPECT_EQ(hlcGostHash94Update(&ctx, "x", 1), 6u);
    ASSERT_EQ(hlcGostHash94Finalize(&ctx, d2), 0u);
    EXPECT_EQ(toHex(d1, 32), toHex(d2, 32));
    EXPECT_EQ(hlcGostHash94Finalize(&ctx, nullptr), 3u);
    EXPECT_EQ(hlcGostHash94Finalize(nullptr, d1), 3u);
}

TEST_F(Gost94, UnexpandedSboxIsRefused)
{
    // A caller's object without its tables: Init says so, and the context
    // will not hash with it.
    static hlcpGost89Sbox_t raw;
    // A static object starts zeroed, so after this copy only the packed form is filled in.
    std::memcpy(raw.packed, hlcpGost89SboxGostR3411_94_TestParamSet.packed, sizeof raw.packed);
    hlcGostHash94Ctx ctx;
    EXPECT_EQ(hlcGostHash94Init(&ctx, reinterpret_cast<uintptr_t>(&raw), nullptr), 3u);
    EXPECT_EQ(hlcGostHash94Update(&ctx, "abc", 3), 3u);
    uint8_t d[32];
    EXPECT_EQ(hlcGostHash94Finalize(&ctx, d), 3u);
    // Once expanded it hashes like the built-in set.
    ASSERT_EQ(hlcGost89SboxInit(reinterpret_cast<uintptr_t>(&raw), nullptr), 0u);
    // The packed bytes came from the test set, so the digest must equal the one reached through
    // that set's identifier.
    EXPECT_EQ(hash94({'a', 'b', 'c'}, reinterpret_cast<uintptr_t>(&raw)), hash94({'a', 'b', 'c'}, HLC_SBOX_R3411_94_TEST));
}

TEST_F(Gost94, SaveAndRestoreMidStream)
{
    Bytes msg = vrt::test::randomBytes(200, 21);
    for (uintptr_t sbox : {uintptr_t(HLC_SBOX_R3411_94_TEST), uintptr_t(HLC_SBOX_R3411_94_CRYPTOPRO)}) {
        // The cuts cover no data yet, a partly filled block, exactly one block, two blocks and 13
        // bytes (77), and all but the last byte (199).
        for (size_t cut : {0u, 1u, 31u, 32u, 77u, 199u}) {
            hlcGostHash94Ctx a, b;
            ASSERT_EQ(hlcGostHash94Init(&a, sbox, nullptr), 0u);
            ASSERT_EQ(hlcGostHash94Update(&a, msg.data(), cut), 0u);
            uint64_t size = 0;
            // A null buffer asks only for the size needed.
            ASSERT_EQ(hlcGostHash94SaveState(&a, nullptr, &size), 0u);
            ASSERT_EQ(size, 131u);
            Bytes state(size);
            ASSERT_EQ(hlcGostHash94SaveState(&a, state.data(), &size), 0u);
            // Byte 1 records the hash set: 0 for the test set, 1 for CryptoPro.
            EXPECT_EQ(state[1], sbox == HLC_SBOX_R3411_94_TEST ? 0 : 1);
            // Byte 130 counts the bytes waiting for a full block: 13 at cut 77, but 0 at cut 32,
            // since a full block is not held back.
            EXPECT_EQ(state[130], cut % 32);
            // The restored context takes its S-box set from the state.
            ASSERT_EQ(hlcGostHash94Init(&b, HLC_SBOX_CRYPTOPRO_B, nullptr), 0u);
            ASSERT_EQ(hlcGostHash94RestoreState(&b, state.data(), state.size()), 0u);
            ASSERT_EQ(hlcGostHash94Update(&b, msg.data() + cut, msg.size() - cut), 0u);
            Bytes d(32);
            ASSERT_EQ(hlcGostHash94Finalize(&b, d.data()), 0u);
            EXPECT_EQ(d, hash94(msg, sbox)) << "cut " << cut;
        }
    }
}

TEST_F(Gost94, SavedStateChecks)
{
    hlcGostHash94Ctx a;
    ASSERT_EQ(hlcGostHash94Init(&a, HLC_SBOX_CRYPTOPRO_A, nullptr), 0u);
    Bytes state(131);
    uint64_t size = 131;
    EXPECT_EQ(hlcGostHash94SaveState(&a, state.data(), &size), 5u) << "only the two hash sets can be saved";
    ASSERT_EQ(hlcGostHash94Init(&a, 0, nullptr), 0u);
    ASSERT_EQ(hlcGostHash94Update(&a, "abcde", 5), 0u);
    // On input, size is the room in the buffer, so one byte too few is refused.
    size = 130;
    EXPECT_EQ(hlcGostHash94SaveState(&a, state.data(), &size), 3u);
    size = 131;
    ASSERT_EQ(hlcGostHash94SaveState(&a, state.data(), &size), 0u);

    // Each case overwrites one byte of a good state and passes its own length. Position 32 is
    // refused like 33, because a live count runs only from 0 to 31.
    struct Case {
        const char *what;
        size_t at;
        uint8_t value;
        uint64_t size;
        hlcStatus_t status;
    } cases[] = {
        {"short", 0, 1, 130, 12},       {"version 2", 0, 2, 131, 5},     {"S-box byte 2", 1, 2, 131, 5},
        {"position 33", 130, 33, 131, 3}, {"position 32", 130, 32, 131, 3},
    };
    for (auto &c : cases) {
        Bytes bad = state;
        bad[c.at] = c.value;
        hlcGostHash94Ctx b;
        ASSERT_EQ(hlcGostHash94Init(&b, HLC_SBOX_R3411_94_TEST, nullptr), 0u);
        // Pending data gives the context something that a half-done restore would disturb.
        ASSERT_EQ(hlcGostHash94Update(&b, "xyz", 3), 0u);
        hlcGostHash94Ctx before = b;
        EXPECT_EQ(hlcGostHash94RestoreState(&b, bad.data(), c.size), c.status) << c.what;
        EXPECT_EQ(std::memcmp(&before, &b, sizeof b), 0) << c.what << ": a refused state changes nothing";
    }
    EXPECT_EQ(hlcGostHash94RestoreState(&a, nullptr, 131), 3u);

    // A finished hash saves as finished.
    uint8_t d1[32], d2[32];
    ASSERT_EQ(hlcGostHash94Finalize(&a, d1), 0u);
    ASSERT_EQ(hlcGostHash94SaveState(&a, state.data(), &size), 0u);
    // 0xFF lies outside the 0 to 31 range of live counts, so it can mark a finished hash.
    EXPECT_EQ(state[130], 0xFF);
    hlcGostHash94Ctx c;
    // This context never went through Init; the state alone supplies what the later calls need.
    ASSERT_EQ(hlcGostHash94RestoreState(&c, state.data(), state.size()), 0u);
    EXPECT_EQ(hlcGostHash94Update(&c, "x", 1), 6u);
    ASSERT_EQ(hlcGostHash94Finalize(&c, d2), 0u);
    EXPECT_EQ(toHex(d1, 32), toHex(d2, 32));
}

TEST_F(Gost94, MatchesOpensslOnRandomFiles)
{
    if (!vrt::test::opensslHasGost())
        GTEST_SKIP() << "openssl has no GOST engine here";
    vrt::test::TempDir dir;
    // openssl hashes the CryptoPro set; its empty-message value is its own (see the vector file).
    const size_t sizes[] = {1, 31, 32, 33, 1000, 65537, 2 * 1024 * 1024 + 5};
    for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
        Bytes data = vrt::test::randomBytes(sizes[i], 300 + i);
        std::string file = dir.file("m" + std::to_string(i));
        vrt::test::writeFile(file, data);
        auto r = vrt::test::runOpenssl({"dgst", "-md_gost94", "-r", file});
        ASSERT_EQ(r.status, 0);
        // With -r openssl prints the digest, a space and then the file name, so the text before
        // the first space is the digest. The uneven pieces also check streaming against the peer.
        EXPECT_EQ(toHex(hash94(data, 0, {4096, 3, 100000})), r.output.substr(0, r.output.find(' ')))
            << sizes[i] << " bytes";
    }
}

} // namespace

} // namespace gost94_test
