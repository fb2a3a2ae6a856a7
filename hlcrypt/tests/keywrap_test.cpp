// Key transport: the TC 26 key wrap, the CryptoPro key wrap and KExp15/KImp15
// with their published examples, round trips, length rules, and tampering.
#include <gtest/gtest.h>

#include <string>

#include "kdf_support.h"

namespace keywrap_test {

using kdftest::Key;
using vrt::test::Bytes;
using vrt::test::fromHex;
using vrt::test::toHex;

namespace {

// Checks three ways of wrapping one key under others: each wrap is compared with stored answers or
// with a recomputation, unwrapped into a fresh holder and compared in plain form. Holders are
// created with differing masks on purpose, so an import has to store the key in the receiver's own
// form. Damaged wraps must be refused without changing the receiver, and the argument tests pin
// which status each bad length or null gives. The tests share nothing but the library
// initialisation done once for the suite.
class KeyWrap : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(hlcInit(), 0u); }
};

TEST_F(KeyWrap, KnownAnswersAndRoundTrips)
{
    auto blocks = vrt::test::readVectorFile(std::string(HLC_VECTORS_DIR) + "/keywrap.txt");
    // A fixed count makes a truncated or unread vector file fail instead of passing with no cases.
    ASSERT_EQ(blocks.size(), 3u);
    for (auto &b : blocks) {
        SCOPED_TRACE(b.at("Name"));
        Bytes want = fromHex(b.at("Out"));
        if (b.at("Kind") == "TC26") {
            // Both holders carry a mask; for the content key this is required, as
            // Tc26LengthsAndArguments shows.
            Key kek(fromHex(b.at("KEK")), GENKEY_MASK_XOR), cek(fromHex(b.at("CEK")), GENKEY_MASK_XOR);
            Bytes ukm = fromHex(b.at("UKM")), out(want.size());
            uint64_t len = out.size();
            ASSERT_EQ(hlcKeyWrapTC26(ukm.data(), ukm.size(), kek.get(), cek.get(), out.data(), &len), 0u);
            EXPECT_EQ(toHex(out), toHex(want));
            EXPECT_EQ(len, want.size());
            // The receiver uses the additive mask while the source used XOR, so equal plain values
            // prove that the key was masked anew for this holder.
            Key back(size_t{32}, GENKEY_MASK_ADD);
            ASSERT_EQ(hlcKeyUnwrapTC26(kek.get(), want.data(), want.size(), back.get()), 0u);
            // This compares with the file's text directly, so the vector file must use the letter
            // case that toHex produces. The wrap above is passed through fromHex first and does
            // not depend on it.
            EXPECT_EQ(toHex(back.plain()), b.at("CEK"));
        } else {
            // The block size selects the cipher: 8 for Magma, 16 for Kuznyechik.
            uint64_t block = std::stoull(b.at("Block"));
            Key key(fromHex(b.at("Key")), GENKEY_MASK_XOR), enc(fromHex(b.at("KEnc")), GENKEY_MASK_ADD),
                mac(fromHex(b.at("KMac")));
            Bytes iv = fromHex(b.at("IV"));
            uint64_t len = 0;
            ASSERT_EQ(hlcKExp15(key.get(), enc.get(), mac.get(), iv.data(), iv.size(), block, nullptr, &len), 0u);
            ASSERT_EQ(len, want.size());
            Bytes out(len);
            ASSERT_EQ(hlcKExp15(key.get(), enc.get(), mac.get(), iv.data(), iv.size(), block, out.data(), &len), 0u);
            EXPECT_EQ(toHex(out), toHex(want));

            // A holder with no buffers turns the import into a length query: the call succeeds and
            // leaves the key length in secret.len, which tells the caller what to allocate.
            genkey_t query{};
            ASSERT_EQ(hlcKImp15(want.data(), want.size(), enc.get(), mac.get(), iv.data(), iv.size(), block, &query),
                      0u);
            EXPECT_EQ(query.secret.len, 32u);
            Key back(size_t{32}, GENKEY_MASK_XOR);
            ASSERT_EQ(hlcKImp15(want.data(), want.size(), enc.get(), mac.get(), iv.data(), iv.size(), block,
                                back.get()),
                      0u);
            EXPECT_EQ(toHex(back.plain()), b.at("Key"));
        }
    }
}

// Any changed byte of a wrap is caught, and the receiving holder keeps its value.
TEST_F(KeyWrap, TamperIsRefusedAndHolderUntouched)
{
    Key kek(vrt::test::randomBytes(32, 1), GENKEY_MASK_XOR), cek(vrt::test::randomBytes(32, 2), GENKEY_MASK_XOR);
    // This wrap is the UKM plus 36 bytes, a 32-byte key and a 4-byte MAC: 12 + 36 = 48.
    Bytes ukm = vrt::test::randomBytes(12, 3), tc26(48);
    uint64_t len = tc26.size();
    ASSERT_EQ(hlcKeyWrapTC26(ukm.data(), ukm.size(), kek.get(), cek.get(), tc26.data(), &len), 0u);
    // This wrap has a fixed size, 8 + 32 + 4 = 44, and begins with 8 UKM bytes, the first 8 of the
    // 12 here.
    Bytes cp(44);
    ASSERT_EQ(hlcKExp28147(cek.get(), kek.get(), ukm.data(), cp.data()), 0u);
    EXPECT_EQ(Bytes(cp.begin(), cp.begin() + 8), Bytes(ukm.begin(), ukm.begin() + 8));
    Key kexpEnc(vrt::test::randomBytes(32, 4)), kexpMac(vrt::test::randomBytes(32, 5));
    // The KExp15 wrap is the key plus one whole block of MAC, 32 + 16 = 48. The IV is half a block
    // and is not part of the wrap.
    Bytes iv = vrt::test::randomBytes(8, 6), k15(48);
    len = k15.size();
    ASSERT_EQ(hlcKExp15(cek.get(), kexpEnc.get(), kexpMac.get(), iv.data(), 8, 16, k15.data(), &len), 0u);

    // Preloaded into every receiver below, so a partial or early write by a refused import would
    // show.
    const Bytes marker(32, 0x5A);
    for (size_t i = 0; i < tc26.size(); ++i) {
        Bytes t = tc26;
        t[i] ^= 0x01;
        Key out(marker, GENKEY_MASK_XOR);
        EXPECT_EQ(hlcKeyUnwrapTC26(kek.get(), t.data(), t.size(), out.get()), 1u) << i;
        EXPECT_EQ(out.plain(), marker) << i;
    }
    for (size_t i = 0; i < cp.size(); ++i) {
        Bytes t = cp;
        t[i] ^= 0x80;
        Key out(marker, GENKEY_MASK_ADD);
        EXPECT_EQ(hlcKImp28147(t.data(), kek.get(), out.get()), 1u) << i;
        EXPECT_EQ(out.plain(), marker) << i;
    }
    for (size_t i = 0; i < k15.size(); ++i) {
        Bytes t = k15;
        t[i] ^= 0x10;
        Key out(marker, GENKEY_MASK_XOR);
        EXPECT_EQ(hlcKImp15(t.data(), t.size(), kexpEnc.get(), kexpMac.get(), iv.data(), 8, 16, out.get()), 1u) << i;
        EXPECT_EQ(out.plain(), marker) << i;
    }
    // A different IV on import fails too.
    Bytes iv2 = iv;
    // Both sides have to carry the IV separately, and a mismatch surfaces as a failed MAC, the
    // same status 1 as a damaged wrap.
    iv2[0] ^= 1;
    Key out(size_t{32}, GENKEY_MASK_XOR);
    EXPECT_EQ(hlcKImp15(k15.data(), k15.size(), kexpEnc.get(), kexpMac.get(), iv2.data(), 8, 16, out.get()), 1u);

    // And the untouched wraps come back.
    Key a(size_t{32}, GENKEY_MASK_XOR), b(size_t{32}, GENKEY_MASK_NONE), c(size_t{32}, GENKEY_MASK_ADD);
    ASSERT_EQ(hlcKeyUnwrapTC26(kek.get(), tc26.data(), tc26.size(), a.get()), 0u);
    ASSERT_EQ(hlcKImp28147(cp.data(), kek.get(), b.get()), 0u);
    ASSERT_EQ(hlcKImp15(k15.data(), k15.size(), kexpEnc.get(), kexpMac.get(), iv.data(), 8, 16, c.get()), 0u);
    EXPECT_EQ(a.plain(), cek.plain());
    EXPECT_EQ(b.plain(), cek.plain());
    EXPECT_EQ(c.plain(), cek.plain());
}

// The CryptoPro KEK diversification follows its definition step by step:
// eight CFB passes of the key under itself, the IV made of the two sums.
TEST_F(KeyWrap, CryptoProKekDiversification)
{
    Key kek(vrt::test::randomBytes(32, 20));
    Bytes ukm = vrt::test::randomBytes(8, 21), out(32), again(32);
    // Run twice to show that the result depends on the inputs alone.
    ASSERT_EQ(hlcCryptoProKEK(kek.get(), ukm.data(), out.data()), 0u);
    ASSERT_EQ(hlcCryptoProKEK(kek.get(), ukm.data(), again.data()), 0u);
    EXPECT_EQ(out, again);
    EXPECT_NE(out, kek.plain());

    Bytes k = kek.plain();
    for (int i = 0; i < 8; ++i) {
        // Bit j of ukm[i] sends word j to s1 when set and to s2 when clear, and both sums wrap
        // modulo 2^32. For a UKM byte of 0x05, words 0 and 2 go to s1 and the other six to s2.
        uint32_t s1 = 0, s2 = 0;
        for (int j = 0; j < 8; ++j) {
            // Words are read little-endian. The cast on the top byte keeps the shift unsigned; as
            // a promoted int, a byte of 0x80 or more shifted by 24 would leave the int range.
            uint32_t w = k[4 * j] | k[4 * j + 1] << 8 | k[4 * j + 2] << 16 | static_cast<uint32_t>(k[4 * j + 3]) << 24;
            (ukm[i] >> j & 1 ? s1 : s2) += w;
        }
        Bytes iv(8);
        for (int b = 0; b < 4; ++b) {
            // s1 fills the first half of the IV and s2 the second, low byte first; swapping them
            // would give another key.
            iv[b] = static_cast<uint8_t>(s1 >> (8 * b));
            iv[4 + b] = static_cast<uint8_t>(s2 >> (8 * b));
        }
        // The holder takes the current k, which is also the data encrypted in this pass, so it
        // must be built before k is replaced at the end.
        Key step(k);
        // A new context per pass, so no chaining state carries over from one UKM byte to the next.
        hlcGost89Ctx *ctx = nullptr;
        ASSERT_EQ(hlcGost89CtxAllocInitialized(&ctx, 1, HLC_SBOX_TC26_Z_ALIAS), 0u);
        ASSERT_EQ(hlcGost89SetMode(ctx, 0x01000106, 0), 0u);
        ASSERT_EQ(hlcGost89SetStateSimple(ctx, iv.data()), 0u);
        Bytes next(32);
        ASSERT_EQ(hlcGost89EncryptSimple(ctx, step.get(), k.data(), next.data(), 32), 0u);
        hlcGost89CtxFree(ctx);
        k = next;
    }
    EXPECT_EQ(toHex(out), toHex(k));
}

TEST_F(KeyWrap, Tc26LengthsAndArguments)
{
    Key kek(vrt::test::randomBytes(32, 30)), cek(vrt::test::randomBytes(32, 31), GENKEY_MASK_XOR);
    // 17 bytes, so that the overlong UKM length below still points at real memory. The permitted
    // range is 8 to 16.
    Bytes ukm(17, 7), out(64, 0xEE);
    uint64_t len = out.size();
    EXPECT_EQ(hlcKeyWrapTC26(ukm.data(), 7, kek.get(), cek.get(), out.data(), &len), 3u);
    EXPECT_EQ(hlcKeyWrapTC26(ukm.data(), 17, kek.get(), cek.get(), out.data(), &len), 3u);
    // A zero length with a real buffer acts as a size query: success, len set to 16 + 36 = 52, and
    // nothing written, as the filler check further down confirms.
    len = 0;
    EXPECT_EQ(hlcKeyWrapTC26(ukm.data(), 16, kek.get(), cek.get(), out.data(), &len), 0u);
    EXPECT_EQ(len, 52u);
    EXPECT_EQ(hlcKeyWrapTC26(ukm.data(), 16, kek.get(), cek.get(), nullptr, &len), 0u);
    EXPECT_EQ(len, 52u);
    // One byte short gives 10 here, not the 3 used for bad arguments.
    len = 51;
    EXPECT_EQ(hlcKeyWrapTC26(ukm.data(), 16, kek.get(), cek.get(), out.data(), &len), 10u);
    EXPECT_EQ(out, Bytes(64, 0xEE));
    len = 64;
    ASSERT_EQ(hlcKeyWrapTC26(ukm.data(), 16, kek.get(), cek.get(), out.data(), &len), 0u);
    // A larger buffer is accepted and len keeps its 64, so the wrap's true size has to come from
    // the query. The byte after the 52 stays as it was.
    EXPECT_EQ(len, 64u);
    EXPECT_EQ(out[52], 0xEE);
    Key back(size_t{32}, GENKEY_MASK_XOR);
    EXPECT_EQ(hlcKeyUnwrapTC26(kek.get(), out.data(), 52, back.get()), 0u);
    EXPECT_EQ(back.plain(), cek.plain());
    // 43 and 53 correspond to UKM lengths of 7 and 17, just outside the range on either side.
    EXPECT_EQ(hlcKeyUnwrapTC26(kek.get(), out.data(), 43, back.get()), 3u);
    EXPECT_EQ(hlcKeyUnwrapTC26(kek.get(), out.data(), 53, back.get()), 3u);

    // Holders without a mask buffer, and content keys that are not 32 bytes, are refused.
    Key plainCek(vrt::test::randomBytes(32, 32));
    EXPECT_EQ(hlcKeyWrapTC26(ukm.data(), 8, kek.get(), plainCek.get(), out.data(), &len), 3u);
    Key unmasked(size_t{32}, GENKEY_MASK_NONE);
    EXPECT_EQ(hlcKeyUnwrapTC26(kek.get(), out.data(), 52, unmasked.get()), 3u);
    Key shortCek(vrt::test::randomBytes(16, 33), GENKEY_MASK_XOR);
    EXPECT_EQ(hlcKeyWrapTC26(ukm.data(), 8, kek.get(), shortCek.get(), out.data(), &len), 3u);
    Key shortKek(vrt::test::randomBytes(16, 34));
    EXPECT_EQ(hlcKeyWrapTC26(ukm.data(), 8, shortKek.get(), cek.get(), out.data(), &len), 3u);
    EXPECT_EQ(hlcKeyWrapTC26(nullptr, 8, kek.get(), cek.get(), out.data(), &len), 3u);
    EXPECT_EQ(hlcKeyWrapTC26(ukm.data(), 8, kek.get(), cek.get(), out.data(), nullptr), 3u);
    EXPECT_EQ(hlcKeyWrapTC26(ukm.data(), 8, nullptr, cek.get(), out.data(), &len), 3u);
}

TEST_F(KeyWrap, CryptoProArguments)
{
    Key kek(vrt::test::randomBytes(32, 40)), cek(vrt::test::randomBytes(32, 41));
    Bytes ukm(8, 1), out(44, 0xEE);
    EXPECT_EQ(hlcKExp28147(nullptr, kek.get(), ukm.data(), out.data()), 3u);
    EXPECT_EQ(hlcKExp28147(cek.get(), nullptr, ukm.data(), out.data()), 3u);
    EXPECT_EQ(hlcKExp28147(cek.get(), kek.get(), nullptr, out.data()), 3u);
    EXPECT_EQ(hlcKExp28147(cek.get(), kek.get(), ukm.data(), nullptr), 3u);
    Key odd(vrt::test::randomBytes(24, 42));
    EXPECT_EQ(hlcKExp28147(odd.get(), kek.get(), ukm.data(), out.data()), 3u);
    EXPECT_EQ(out, Bytes(44, 0xEE));
    // The buffer holds only filler, so a MAC check would answer 1; status 3 shows that the
    // holder's length is tested first.
    EXPECT_EQ(hlcKImp28147(out.data(), kek.get(), odd.get()), 3u);
    EXPECT_EQ(hlcKImp28147(nullptr, kek.get(), cek.get()), 3u);
    EXPECT_EQ(hlcCryptoProKEK(nullptr, ukm.data(), out.data()), 3u);
    EXPECT_EQ(hlcCryptoProKEK(odd.get(), ukm.data(), out.data()), 3u);
}

TEST_F(KeyWrap, KExp15LengthsAndArguments)
{
    // A 20-byte key, not a multiple of the 8-byte block, shows that no padding is added: 20 + 8 =
    // 28.
    Key key(vrt::test::randomBytes(20, 50)), enc(vrt::test::randomBytes(32, 51)), mac(vrt::test::randomBytes(32, 52));
    Bytes iv(4, 9), out(40, 0xEE);
    uint64_t len = 0;
    ASSERT_EQ(hlcKExp15(key.get(), enc.get(), mac.get(), iv.data(), 4, 8, nullptr, &len), 0u);
    EXPECT_EQ(len, 28u);
    // The length must match exactly: 29 is refused like 27, unlike the TC 26 wrap, which takes a
    // larger buffer.
    len = 29;
    EXPECT_EQ(hlcKExp15(key.get(), enc.get(), mac.get(), iv.data(), 4, 8, out.data(), &len), 12u);
    len = 27;
    EXPECT_EQ(hlcKExp15(key.get(), enc.get(), mac.get(), iv.data(), 4, 8, out.data(), &len), 12u);
    EXPECT_EQ(out, Bytes(40, 0xEE));
    len = 28;
    ASSERT_EQ(hlcKExp15(key.get(), enc.get(), mac.get(), iv.data(), 4, 8, out.data(), &len), 0u);
    // The holder must have the length carried in the wrap, 28 - 8 = 20; a 21-byte one is refused,
    // not filled in part.
    Key wrong(size_t{21}, GENKEY_MASK_NONE);
    EXPECT_EQ(hlcKImp15(out.data(), 28, enc.get(), mac.get(), iv.data(), 4, 8, wrong.get()), 12u);
    Key right(size_t{20}, GENKEY_MASK_NONE);
    ASSERT_EQ(hlcKImp15(out.data(), 28, enc.get(), mac.get(), iv.data(), 4, 8, right.get()), 0u);
    EXPECT_EQ(right.plain(), key.plain());

    // 12 is neither of the two block sizes.
    EXPECT_EQ(hlcKExp15(key.get(), enc.get(), mac.get(), iv.data(), 4, 12, nullptr, &len), 3u);
    EXPECT_EQ(hlcKExp15(key.get(), enc.get(), mac.get(), iv.data(), 0, 8, nullptr, &len), 3u);
    EXPECT_EQ(hlcKExp15(key.get(), nullptr, mac.get(), iv.data(), 4, 8, nullptr, &len), 3u);
    EXPECT_EQ(hlcKExp15(key.get(), enc.get(), mac.get(), iv.data(), 4, 8, nullptr, nullptr), 3u);
    // Eight bytes would be a MAC with no key before it, a length error (12), whereas a length of
    // zero counts as a bad argument (3).
    EXPECT_EQ(hlcKImp15(out.data(), 8, enc.get(), mac.get(), iv.data(), 4, 8, right.get()), 12u);
    EXPECT_EQ(hlcKImp15(out.data(), 0, enc.get(), mac.get(), iv.data(), 4, 8, right.get()), 3u);
    EXPECT_EQ(hlcKImp15(out.data(), 28, enc.get(), mac.get(), iv.data(), 4, 8, nullptr), 3u);
    Key shortEnc(vrt::test::randomBytes(16, 53));
    EXPECT_EQ(hlcKExp15(key.get(), shortEnc.get(), mac.get(), iv.data(), 4, 8, nullptr, &len), 3u);
}

} // namespace

} // namespace keywrap_test
