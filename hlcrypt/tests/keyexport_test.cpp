// The library's key export format and the additional seed: round trips,
// the blob rebuilt with openssl (KDF by HMAC, Magma MAC and counter mode),
// tampering, the length rules, and the additional seed against openssl.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "kdf_support.h"

namespace keyexport_test {

using kdftest::bs;
using kdftest::Key;
using vrt::test::Bytes;
using vrt::test::fromHex;
using vrt::test::toHex;

namespace {

// Exercises a key-export blob format and a seed-mixing call, both against the library itself and
// against values assembled step by step with openssl. Blobs are made by exportBlob, then split,
// imported, altered or rebuilt by the tests. Each test makes its own keys and data, so the tests
// can run in any order once the suite set-up has initialised the library. The openssl comparisons
// need a build with GOST support; the remaining checks run without it.
class KeyExport : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(hlcInit(), 0u); }
};

// Exports in two calls: a null output asks for the size, then a buffer of exactly that size is
// filled. The overhead is 16 seed bytes plus 5 MAC bytes, so 40 payload bytes give 61. The checks
// are EXPECT, not ASSERT, because gtest's ASSERT macros need a function that returns void.
Bytes exportBlob(genkey_t *key, const Bytes &seed, const Bytes &payload)
{
    binstr_t p = bs(payload);
    uint64_t len = 0;
    EXPECT_EQ(hlcHalderinExport(key, seed.data(), &p, nullptr, &len), 0u);
    EXPECT_EQ(len, payload.size() + 21);
    Bytes out(len);
    EXPECT_EQ(hlcHalderinExport(key, seed.data(), &p, out.data(), &len), 0u);
    return out;
}

TEST_F(KeyExport, RoundTripAndLayout)
{
    Key key(vrt::test::randomBytes(32, 1), GENKEY_MASK_XOR);
    Bytes seed = vrt::test::randomBytes(16, 2), payload = vrt::test::randomBytes(40, 3);
    Bytes blob = exportBlob(key.get(), seed, payload);
    ASSERT_EQ(blob.size(), 61u);
    // The seed travels in clear at the front, which is why import takes no seed argument.
    EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 16), seed);
    binstr_t b = bs(blob);
    uint64_t len = 0;
    ASSERT_EQ(hlcHalderinImport(key.get(), &b, nullptr, &len), 0u);
    EXPECT_EQ(len, 40u);
    Bytes back(40);
    // len still holds the 40 set by the query, so it now serves as the exact capacity of back.
    ASSERT_EQ(hlcHalderinImport(key.get(), &b, back.data(), &len), 0u);
    EXPECT_EQ(back, payload);
    // The same key and seed give the same blob.
    EXPECT_EQ(exportBlob(key.get(), seed, payload), blob);
}

// seed | Magma-CTR(K_enc, IV = seed[0..4], payload | Magma-MAC(K_mac, payload)[0..5]),
// K = HMAC-Streebog-256(key, 01 | label | 00 | seed | 01 00).
TEST_F(KeyExport, BlobEqualsOpensslConstruction)
{
    if (!vrt::test::opensslHasGost())
        GTEST_SKIP() << "openssl without GOST";
    Bytes k = vrt::test::randomBytes(32, 10), seed = vrt::test::randomBytes(16, 11),
          payload = vrt::test::randomBytes(37, 12);
    Key key(k, GENKEY_MASK_ADD);
    Bytes blob = exportBlob(key.get(), seed, payload);
    auto kdf = [&](const std::string &label) {
        // For a 4-letter label this is 1 + 4 + 1 + 16 + 2 = 24 bytes. The zero fill supplies the
        // separator at index 5 and the last byte, so neither is written below.
        Bytes m(1 + label.size() + 1 + seed.size() + 2, 0);
        m[0] = 1;
        std::copy(label.begin(), label.end(), m.begin() + 1);
        std::copy(seed.begin(), seed.end(), m.begin() + 2 + static_cast<long>(label.size()));
        // Index 22 gets 01 and index 23 stays 00; read big-endian that is 256, the bit length of
        // this HMAC's output.
        m[m.size() - 2] = 1;
        return kdftest::opensslHmac("md_gost12_256", k, m);
    };
    // The helper returns hex text, which goes straight into the openssl arguments below.
    // Encryption and MAC keys differ only through the label.
    std::string kenc = kdf("hlcE"), kmac = kdf("hlcM");
    vrt::test::TempDir dir;
    vrt::test::writeFile(dir.file("p"), payload);
    auto mac = vrt::test::runOpenssl({"dgst", "-mac", "magma-mac", "-macopt", "hexkey:" + kmac, dir.file("p")});
    ASSERT_EQ(mac.status, 0);
    // The digits follow "= " in the dgst output; the + 2 steps over those two characters.
    Bytes macValue = fromHex(mac.output.substr(mac.output.find("= ") + 2));
    Bytes plain = payload;
    // The MAC is taken over the plain payload and its first 5 bytes are encrypted along with it:
    // 37 + 5 = 42 bytes go into the cipher, and with the seed the blob has 58.
    plain.insert(plain.end(), macValue.begin(), macValue.begin() + 5);
    vrt::test::writeFile(dir.file("m"), plain);
    // Magma counter mode takes half a block as IV, hence 4 seed bytes. Counter mode adds no
    // padding, so file c is as long as file m.
    auto enc = vrt::test::runOpenssl({"enc", "-magma-ctr", "-K", kenc, "-iv", toHex(seed.data(), 4), "-in",
                                      dir.file("m"), "-out", dir.file("c")});
    ASSERT_EQ(enc.status, 0);
    Bytes want = seed;
    Bytes c = vrt::test::readFile(dir.file("c"));
    want.insert(want.end(), c.begin(), c.end());
    EXPECT_EQ(toHex(blob), toHex(want));
}

TEST_F(KeyExport, TamperedBlobIsRefusedAndOutputUntouched)
{
    Key key(vrt::test::randomBytes(32, 20));
    Bytes seed = vrt::test::randomBytes(16, 21), payload = vrt::test::randomBytes(24, 22);
    Bytes blob = exportBlob(key.get(), seed, payload);
    // The loop covers the seed as well as the ciphertext: a changed seed byte alters the derived
    // keys, a changed ciphertext byte alters the payload or the MAC. Both must end in the same
    // status 1.
    for (size_t i = 0; i < blob.size(); ++i) {
        Bytes t = blob;
        t[i] ^= 0x04;
        binstr_t b = bs(t);
        // The filler makes any write visible. Import must not hand out decrypted bytes before the
        // MAC has matched.
        Bytes out(24, 0xEE);
        uint64_t len = out.size();
        EXPECT_EQ(hlcHalderinImport(key.get(), &b, out.data(), &len), 1u) << i;
        EXPECT_EQ(out, Bytes(24, 0xEE)) << i;
    }
    // A wrong key gives the same status as a damaged blob, so a caller cannot tell the two apart
    // by the code.
    Key other(vrt::test::randomBytes(32, 23));
    binstr_t b = bs(blob);
    Bytes out(24);
    uint64_t len = out.size();
    EXPECT_EQ(hlcHalderinImport(other.get(), &b, out.data(), &len), 1u);
}

TEST_F(KeyExport, LengthsAndArguments)
{
    Key key(vrt::test::randomBytes(32, 30));
    Bytes seed(16, 1), payload(40, 2), out(64);
    binstr_t p = bs(payload);
    // One byte short of the 40 + 21 = 61 needed. Too small a buffer shares status 3 with the null
    // arguments below.
    uint64_t len = 60;
    EXPECT_EQ(hlcHalderinExport(key.get(), seed.data(), &p, out.data(), &len), 3u);
    EXPECT_EQ(hlcHalderinExport(nullptr, seed.data(), &p, out.data(), &len), 3u);
    EXPECT_EQ(hlcHalderinExport(key.get(), nullptr, &p, out.data(), &len), 3u);
    EXPECT_EQ(hlcHalderinExport(key.get(), seed.data(), nullptr, out.data(), &len), 3u);
    EXPECT_EQ(hlcHalderinExport(key.get(), seed.data(), &p, out.data(), nullptr), 3u);
    // The key length is checked even when only the size is asked for.
    Key shortKey(vrt::test::randomBytes(16, 31));
    EXPECT_EQ(hlcHalderinExport(shortKey.get(), seed.data(), &p, nullptr, &len), 3u);

    // The payload limit holds for the length query too (nothing is read).
    binstr_t huge = {0x10000001u, payload.data()};
    // The length is one above the limit while the pointer leads to just 40 bytes, so the answer
    // has to come from the length alone.
    EXPECT_EQ(hlcHalderinExport(key.get(), seed.data(), &huge, nullptr, &len), 12u);
    binstr_t limit = {0x10000000u, payload.data()};
    EXPECT_EQ(hlcHalderinExport(key.get(), seed.data(), &limit, nullptr, &len), 0u);
    EXPECT_EQ(len, 0x10000000u + 21);

    // An empty payload has no MAC.
    binstr_t empty = {0, payload.data()};
    // 21 is exactly what an empty payload would need, so status 9 is due to the missing payload
    // and not to the capacity.
    len = 21;
    EXPECT_EQ(hlcHalderinExport(key.get(), seed.data(), &empty, out.data(), &len), 9u);

    Bytes blob = exportBlob(key.get(), seed, payload);
    binstr_t b = bs(blob);
    len = 39;
    EXPECT_EQ(hlcHalderinImport(key.get(), &b, out.data(), &len), 3u);
    // 21 bytes are a seed and a MAC around no payload, refused with 9 as on export; 20 bytes
    // cannot hold even those and give 12.
    Bytes b21(blob.begin(), blob.begin() + 21), b20(blob.begin(), blob.begin() + 20);
    binstr_t s21 = bs(b21), s20 = bs(b20);
    len = 0;
    EXPECT_EQ(hlcHalderinImport(key.get(), &s21, out.data(), &len), 9u);
    // Shorter than the format's overhead: refused, also as a length query.
    EXPECT_EQ(hlcHalderinImport(key.get(), &s20, nullptr, &len), 12u);
    EXPECT_EQ(hlcHalderinImport(key.get(), &s20, out.data(), &len), 12u);
    EXPECT_EQ(hlcHalderinImport(nullptr, &b, out.data(), &len), 3u);
    EXPECT_EQ(hlcHalderinImport(key.get(), nullptr, out.data(), &len), 3u);
}

const Bytes kSeed = fromHex("0000000000000000000000000000000000000000ffffffffffffffffffffffffffffffffffffffff");

// Gives 64 consecutive values: counting(0) runs 00 to 3f and counting(0x40) runs 40 to 7f. The two
// inputs share no byte value, so swapping them would change the result.
Bytes counting(uint8_t from)
{
    Bytes b(64);
    for (int i = 0; i < 64; ++i)
        b[i] = static_cast<uint8_t>(from + i);
    return b;
}

TEST_F(KeyExport, AdditionalSeedEqualsOpensslConstruction)
{
    Bytes d1 = counting(0), d2 = counting(0x40), out(40);
    ASSERT_EQ(hlcAdditionalSeed(kSeed.data(), d1.data(), d2.data(), out.data()), 0u);
    if (vrt::test::opensslHasGost()) {
        vrt::test::TempDir dir;
        vrt::test::writeFile(dir.file("d1"), d1);
        // With -r the digest comes first and a space ends it, which is where the substr below
        // cuts.
        auto h = vrt::test::runOpenssl({"dgst", "-md_gost12_512", "-r", dir.file("d1")});
        ASSERT_EQ(h.status, 0);
        Bytes a = fromHex(h.output.substr(0, h.output.find(' ')));
        a.insert(a.end(), d2.begin(), d2.end());
        // Two HMAC steps: the seed under a key of 64 zero bytes gives p, then p keys the HMAC over
        // hash(d1) | d2, 64 + 64 bytes.
        Bytes p = fromHex(kdftest::opensslHmac("md_gost12_512", Bytes(64, 0), kSeed));
        std::string t = kdftest::opensslHmac("md_gost12_512", p, a);
        // The result is the first 40 of the 64 HMAC bytes, thus 80 hex digits.
        EXPECT_EQ(toHex(out), t.substr(0, 80));
    }
    // The result may overwrite any input.
    for (int which = 0; which < 3; ++which) {
        Bytes s = kSeed, a = d1, b = d2;
        Bytes s64 = s;
        // Room for the 40-byte result when the seed buffer is the target. The added zeros must not
        // affect the output, which is compared with the run on kSeed itself.
        s64.resize(64);
        uint8_t *target = which == 0 ? s64.data() : which == 1 ? a.data() : b.data();
        ASSERT_EQ(hlcAdditionalSeed(s64.data(), a.data(), b.data(), target), 0u);
        EXPECT_EQ(Bytes(target, target + 40), out) << which;
    }
    EXPECT_EQ(hlcAdditionalSeed(nullptr, d1.data(), d2.data(), out.data()), 3u);
    EXPECT_EQ(hlcAdditionalSeed(kSeed.data(), d1.data(), d2.data(), nullptr), 3u);
}

} // namespace

} // namespace keyexport_test
