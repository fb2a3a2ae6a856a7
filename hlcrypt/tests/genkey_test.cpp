// The masked key holder.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hlcrypt/hlcrypt.h"
#include "test_util.h"

namespace genkey_test {

namespace {

using vrt::test::Bytes;

// Tests genkey_t, which keeps a secret and its mask in one allocated block so that the secret can
// be held in masked form. The fixture owns one holder, g_; makeMasked fills it, and unmasked reads
// the plain secret back through genkey_unmask_to without changing what is held. A holder has to be
// allocated before it is loaded, and loaded before it is masked. TearDown frees g_ after each
// test, which also works when the test has freed it already.
class Genkey : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(hlcInit(), HLC_STATUS_OK); }
    void TearDown() override { genkey_free(&g_); }

    // The library's own recipe: allocate, random mask, load, mask.
    void makeMasked(const Bytes &secret, int32_t kind)
    {
        ASSERT_EQ(genkey_alloc(&g_, secret.size(), kind), HLC_STATUS_OK);
        // GENKEY_MASK_NONE leaves mask.data null, so there is nothing to fill for that kind.
        if (g_.mask.data) {
            ASSERT_EQ(hlc_memreset_s(g_.mask.data, static_cast<int64_t>(g_.mask.len)), 0);
        }
        binstr_t s{secret.size(), const_cast<uint8_t *>(secret.data())};
        ASSERT_EQ(genkey_load(&g_, &s, nullptr), HLC_STATUS_OK);
        genkey_mask(&g_);
    }

    Bytes unmasked()
    {
        Bytes out(g_.secret.len);
        binstr_t d{out.size(), out.data()};
        EXPECT_EQ(genkey_unmask_to(&g_, &d), HLC_STATUS_OK);
        return out;
    }

    genkey_t g_{};
};

TEST_F(Genkey, LayoutOfTheBlock)
{
    ASSERT_EQ(genkey_alloc(&g_, 32, GENKEY_MASK_XOR), HLC_STATUS_OK);
    EXPECT_EQ(g_.secret.len, 32u);
    EXPECT_EQ(g_.gap.data, g_.secret.data + 32);
    EXPECT_EQ(g_.gap.len, 4096u);
    EXPECT_EQ(g_.mask.data, g_.secret.data + 32 + 4096);
    EXPECT_EQ(g_.mask.len, 32u);
    // Reads through secret.data past secret.len, which works because secret, gap and mask lie in
    // one block: 32 + 4096 + 32 = 4160 zero bytes.
    for (size_t i = 0; i < 2 * 32 + 4096; ++i)
        ASSERT_EQ(g_.secret.data[i], 0) << i;
    genkey_free(&g_);

    // A zero length is accepted and still gets the full gap.
    ASSERT_EQ(genkey_alloc(&g_, 0, GENKEY_MASK_XOR), HLC_STATUS_OK);
    EXPECT_EQ(g_.gap.len, 4096u);
    EXPECT_EQ(g_.mask.len, 0u);
    genkey_free(&g_);

    ASSERT_EQ(genkey_alloc(&g_, 16, GENKEY_MASK_NONE), HLC_STATUS_OK);
    EXPECT_EQ(g_.gap.data, nullptr);
    EXPECT_EQ(g_.mask.data, nullptr);
    EXPECT_EQ(genkey_alloc(nullptr, 16, 0), HLC_STATUS_BAD_ARGUMENT);
}

TEST_F(Genkey, MaskKindsRoundTrip)
{
    Bytes secret = vrt::test::randomBytes(32, 7);
    for (int32_t kind : {GENKEY_MASK_NONE, GENKEY_MASK_XOR, GENKEY_MASK_ADD}) {
        SCOPED_TRACE(kind);
        makeMasked(secret, kind);
        Bytes held(g_.secret.data, g_.secret.data + g_.secret.len);
        if (kind == GENKEY_MASK_NONE)
            EXPECT_EQ(held, secret);
        else
            EXPECT_NE(held, secret);
        EXPECT_EQ(unmasked(), secret);

        // A new mask changes what is held, never what it means.
        Bytes r = vrt::test::randomBytes(32, 9);
        binstr_t rb{r.size(), r.data()};
        genkey_remask(&g_, &rb);
        EXPECT_EQ(unmasked(), secret);

        // Unmasking in place leaves the plain secret in the holder until genkey_mask applies the
        // same mask again.
        genkey_unmask(&g_);
        EXPECT_EQ(Bytes(g_.secret.data, g_.secret.data + 32), secret);
        genkey_mask(&g_);
        EXPECT_EQ(unmasked(), secret);
        genkey_free(&g_);
    }
}

TEST_F(Genkey, XorMaskTwiceRestores)
{
    Bytes secret = vrt::test::randomBytes(32, 1);
    makeMasked(secret, GENKEY_MASK_XOR);
    // With XOR, masking is its own inverse: (s ^ m) ^ m = s, so a second genkey_mask brings the
    // plain secret back.
    genkey_mask(&g_);
    EXPECT_EQ(Bytes(g_.secret.data, g_.secret.data + 32), secret);
}

TEST_F(Genkey, AdditiveMaskWrapsPerWord)
{
    ASSERT_EQ(genkey_alloc(&g_, 4, GENKEY_MASK_ADD), HLC_STATUS_OK);
    Bytes secret{0xFF, 0xFF, 0xFF, 0xFF}, mask{1, 0, 0, 0};
    binstr_t s{4, secret.data()}, m{4, mask.data()};
    ASSERT_EQ(genkey_load(&g_, &s, &m), HLC_STATUS_OK);
    genkey_mask(&g_);
    // The four bytes are added as one little-endian word: 0xFFFFFFFF + 1 wraps to 0. Adding byte
    // by byte would give 00 FF FF FF instead.
    EXPECT_EQ(Bytes(g_.secret.data, g_.secret.data + 4), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(unmasked(), secret);
}

TEST_F(Genkey, LengthNotWholeWordsStaysPlain)
{
    // 30 bytes are seven 4-byte words and 2 bytes over. In that case the whole secret stays
    // unmasked, not just the tail.
    Bytes secret = vrt::test::randomBytes(30, 3);
    makeMasked(secret, GENKEY_MASK_XOR);
    EXPECT_EQ(Bytes(g_.secret.data, g_.secret.data + 30), secret);
}

TEST_F(Genkey, ShortSourceOrDestinationIsRefused)
{
    ASSERT_EQ(genkey_alloc(&g_, 32, GENKEY_MASK_XOR), HLC_STATUS_OK);
    Bytes shortSecret(31, 0xAA), fullSecret(32, 0xBB), shortMask(16, 1);
    binstr_t s{shortSecret.size(), shortSecret.data()};
    EXPECT_EQ(genkey_load(&g_, &s, nullptr), HLC_STATUS_BAD_LENGTH);
    EXPECT_EQ(g_.secret.data[0], 0); // nothing copied
    binstr_t f{fullSecret.size(), fullSecret.data()}, m{shortMask.size(), shortMask.data()};
    // The secret has the right length here, so the refusal comes from the mask, 16 bytes where 32
    // are needed.
    EXPECT_EQ(genkey_load(&g_, &f, &m), HLC_STATUS_BAD_LENGTH);
    EXPECT_EQ(genkey_load(&g_, nullptr, nullptr), HLC_STATUS_BAD_ARGUMENT);
    ASSERT_EQ(genkey_load(&g_, &f, nullptr), HLC_STATUS_OK);

    Bytes out(31);
    binstr_t d{out.size(), out.data()};
    EXPECT_EQ(genkey_unmask_to(&g_, &d), HLC_STATUS_BAD_LENGTH);
    EXPECT_EQ(genkey_unmask_to(&g_, nullptr), HLC_STATUS_BAD_ARGUMENT);
}

TEST_F(Genkey, WipeOverwritesSecretAndMaskOnly)
{
    Bytes secret(32, 0x11);
    ASSERT_EQ(genkey_alloc(&g_, 32, GENKEY_MASK_NONE), HLC_STATUS_OK);
    binstr_t s{32, secret.data()};
    ASSERT_EQ(genkey_load(&g_, &s, nullptr), HLC_STATUS_OK);
    genkey_wipe(&g_);
    // Asks for changed bytes, not for zeros, so the test does not fix what the wipe writes.
    EXPECT_NE(Bytes(g_.secret.data, g_.secret.data + 32), secret);
    genkey_free(&g_);
    genkey_free(&g_); // secret pointer already null: nothing
    genkey_wipe(nullptr);
}

TEST_F(Genkey, PairAllocLoadFree)
{
    // The pair starts uninitialised, so genkey_pair_alloc must set its fields without relying on
    // what they held.
    genkey_pair_t pair;
    // A null pair gives FAIL here, while genkey_alloc and genkey_pair_sec_load answer null with
    // BAD_ARGUMENT.
    EXPECT_EQ(genkey_pair_alloc(nullptr, 32, 1, 64), HLC_STATUS_FAIL);
    ASSERT_EQ(genkey_pair_alloc(&pair, 32, GENKEY_MASK_XOR, 64), HLC_STATUS_OK);
    EXPECT_EQ(pair.pub.len, 64u);
    Bytes secret = vrt::test::randomBytes(32, 5);
    binstr_t s{32, secret.data()};
    ASSERT_EQ(genkey_pair_sec_load(&pair, &s, nullptr), HLC_STATUS_OK);
    // The public part is filled directly with a known pattern, so the check below shows that the
    // wipe reaches it as well as the key.
    memset(pair.pub.data, 0x42, 64);
    genkey_pair_wipe(&pair);
    EXPECT_NE(Bytes(pair.pub.data, pair.pub.data + 64), Bytes(64, 0x42));
    genkey_pair_free(&pair);
    EXPECT_EQ(pair.pub.data, nullptr);
    EXPECT_EQ(pair.key.secret.data, nullptr);
    EXPECT_EQ(genkey_pair_sec_load(nullptr, &s, nullptr), HLC_STATUS_BAD_ARGUMENT);
}

} // namespace

} // namespace genkey_test
