// PKCS#5 with GOST algorithms: PBKDF2 known answers (R 50.1.111-2016 and the
// RFC 6070 inputs) and against openssl's PBKDF2, the argument checks, PBES2
// round trips and openssl's GOST 28147-89 CFB, and PBMAC1.
#include <gtest/gtest.h>

#include <string>

#include "kdf_support.h"

namespace pkcs5_test {

using kdftest::bs;
using kdftest::Key;
using vrt::test::Bytes;
using vrt::test::fromHex;
using vrt::test::toHex;

namespace {

// Derives keys with PBKDF2 and uses them for PBES2 encryption and PBMAC1, comparing the results
// with stored vectors, with openssl and with each other. A Request owns the password and salt and
// carries the settings, while a Key holder receives the derived bytes. A successful derivation
// leaves a pointer to that holder in req.dk, and later encrypt, decrypt and MAC calls on the same
// request take the key from there, so the holder has to outlive them. Without it, encryption
// derives a key for the one call. hlcPKCS5DeriveKey enforces limits on iterations and salt length;
// tests with smaller inputs go through hlcPKCS5DeriveKeyNoCheck.
class Pkcs5 : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(hlcInit(), 0u); }
};

// Keeps the buffers and the request that refers to them together. req.password and req.salt point
// at the members p and s, so a copied or moved Request would still point into the source object;
// build it in place and leave it there.
struct Request {
    Bytes password, salt;
    binstr_t p, s;
    hlcPKCS5Request_t req{};
    Request(const Bytes &pw, const Bytes &sa, uint32_t prf, uint64_t iterations) : password(pw), salt(sa)
    {
        // The views are made from the members, not from pw and sa, because callers pass
        // temporaries such as fromHex(...) that are gone once the constructor returns.
        p = bs(password);
        s = bs(salt);
        req.kdf_id = HLC_PKCS5_KDF_PBKDF2;
        req.prf_id = prf;
        req.iterations = iterations;
        req.password = &p;
        req.salt = &s;
        // Presets selector words that the library accepts, so a test of a refusal has to change
        // just the one field it is about.
        req.enc_scheme = HLC_PKCS5_ENC_PBES2;
        req.enc_cipher = HLC_MODE_CFB;
        req.mac_scheme = HLC_PKCS5_MAC_PBMAC1;
        req.mac_alg = HLC_MODE_MAC;
    }
};

// Anything other than "94" means the 512-bit PRF. A vector with a new Prf word needs its own
// branch here, or it is derived with the wrong hash and shows up as a mismatch.
uint32_t prfWord(const std::string &p) { return p == "94" ? HLC_HMAC_GOST94 : HLC_HMAC_GOST2012_512; }

TEST_F(Pkcs5, KnownAnswers)
{
    auto blocks = vrt::test::readVectorFile(std::string(HLC_VECTORS_DIR) + "/pkcs5.txt");
    // Without the exact count, a file that is empty or cut short would let the loop pass with few
    // or no checks.
    ASSERT_EQ(blocks.size(), 10u);
    for (auto &b : blocks) {
        SCOPED_TRACE(b.at("Name"));
        Request r(fromHex(b.at("Password")), fromHex(b.at("Salt")), prfWord(b.at("Prf")),
                  std::stoull(b.at("Iterations")));
        Bytes want = fromHex(b.at("DK"));
        // The derivation call has no length argument: the holder's size says how many bytes to
        // produce. The XOR mask makes the test also cover writing into a masked holder, which
        // plain() undoes for the comparison.
        Key dk(want.size(), GENKEY_MASK_XOR);
        // The RFC 6070 inputs include a 4-byte salt and an iteration count of 1, both below what
        // hlcPKCS5DeriveKey accepts, hence the unchecked call.
        ASSERT_EQ(hlcPKCS5DeriveKeyNoCheck(&r.req, dk.get()), 0u);
        // The request refers to the caller's own holder, not to a copy of it.
        EXPECT_EQ(r.req.dk, dk.get());
        EXPECT_EQ(toHex(dk.plain()), toHex(want));
    }
}

TEST_F(Pkcs5, SelfTest) { EXPECT_EQ(pbkdf2_self_test(nullptr), 0u); }

TEST_F(Pkcs5, EqualsOpensslPbkdf2)
{
    if (!vrt::test::opensslHasGost())
        GTEST_SKIP() << "openssl without GOST";
    // The sizes aim at block edges. A 70-byte password exceeds the 64-byte block of GOST R
    // 34.11-2012, so HMAC hashes it first. A 100-byte key takes one 64-byte block and 36 bytes of
    // a second, and 33 bytes with the 32-byte GOST R 34.11-94 hash take a single byte of the
    // second.
    struct Case {
        uint32_t prf;
        const char *md;
        size_t pw, salt, dk;
        uint64_t iter;
    } cases[] = {{HLC_HMAC_GOST2012_512, "md_gost12_512", 70, 32, 100, 2000},
                 {HLC_HMAC_GOST2012_512, "md_gost12_512", 1, 8, 32, 1000},
                 {HLC_HMAC_GOST94, "md_gost94", 33, 16, 33, 1000}};
    uint64_t seed = 300;
    for (auto &c : cases) {
        // Two seeds go into each case: 302 and 303 for the first password and salt, 304 and 305
        // for the second, so no input repeats.
        seed += 2;
        Request r(vrt::test::randomBytes(c.pw, seed), vrt::test::randomBytes(c.salt, seed + 1), c.prf, c.iter);
        Key dk(c.dk, GENKEY_MASK_ADD);
        ASSERT_EQ(hlcPKCS5DeriveKey(&r.req, dk.get()), 0u);
        // Password and salt are passed in hex because random bytes may include zeros and others
        // that a command-line argument cannot carry.
        auto o = vrt::test::runOpenssl({"kdf", "-keylen", std::to_string(c.dk), "-kdfopt", std::string("digest:") + c.md,
                                        "-kdfopt", "hexpass:" + toHex(r.password), "-kdfopt",
                                        "hexsalt:" + toHex(r.salt), "-kdfopt", "iter:" + std::to_string(c.iter),
                                        "PBKDF2"});
        ASSERT_EQ(o.status, 0);
        // Sending openssl's text through fromHex and back gives both sides the same hex spelling.
        EXPECT_EQ(toHex(dk.plain()), toHex(fromHex(o.output))) << c.md << " dk " << c.dk;
    }
}

TEST_F(Pkcs5, DeriveChecks)
{
    Key dk(size_t{32}, GENKEY_MASK_NONE);
    Request r(Bytes(8, 'p'), Bytes(8, 's'), HLC_HMAC_GOST2012_512, 999);
    // 999 is one below the smallest accepted iteration count. The same request passes once it is
    // raised to 1000, so the count alone caused the refusal.
    EXPECT_EQ(hlcPKCS5DeriveKey(&r.req, dk.get()), 3u);
    r.req.iterations = 1000;
    EXPECT_EQ(hlcPKCS5DeriveKey(&r.req, dk.get()), 0u);
    // 7 and 33 lie just outside the accepted salt range; the next loop takes its ends, 8 and 32,
    // and the other PRF.
    for (size_t saltLen : {size_t{7}, size_t{33}}) {
        Request bad(Bytes(8, 'p'), Bytes(saltLen, 's'), HLC_HMAC_GOST2012_512, 1000);
        EXPECT_EQ(hlcPKCS5DeriveKey(&bad.req, dk.get()), 3u) << saltLen;
    }
    for (size_t saltLen : {size_t{8}, size_t{32}}) {
        Request ok(Bytes(8, 'p'), Bytes(saltLen, 's'), HLC_HMAC_GOST94, 1000);
        EXPECT_EQ(hlcPKCS5DeriveKey(&ok.req, dk.get()), 0u) << saltLen;
    }
    EXPECT_EQ(hlcPKCS5DeriveKey(nullptr, dk.get()), 3u);
    // The unchecked call drops the limits on iterations and salt but still refuses a null holder
    // or a null password.
    EXPECT_EQ(hlcPKCS5DeriveKeyNoCheck(&r.req, nullptr), 3u);
    r.req.password = nullptr;
    EXPECT_EQ(hlcPKCS5DeriveKeyNoCheck(&r.req, dk.get()), 3u);

    // A fresh request, since r has lost its password. Selector words that are refused give status
    // 5, unlike the 3 returned for pointers and sizes.
    Request w(Bytes(8, 'p'), Bytes(8, 's'), HLC_HMAC_GOST2012_256, 1);
    EXPECT_EQ(hlcPKCS5DeriveKeyNoCheck(&w.req, dk.get()), 5u);
    w.req.prf_id = HLC_HMAC_GOST2012_512;
    w.req.kdf_id = HLC_PKCS5_KDF_PBKDF1;
    EXPECT_EQ(hlcPKCS5DeriveKeyNoCheck(&w.req, dk.get()), 5u);
    w.req.kdf_id = HLC_PKCS5_KDF_PBKDF2;
    // The derived key may have up to 4096 bytes, 64 blocks of the 64-byte hash; one byte more is
    // refused even without the other limits.
    Key huge(size_t{4097}, GENKEY_MASK_NONE);
    EXPECT_EQ(hlcPKCS5DeriveKeyNoCheck(&w.req, huge.get()), 3u);
    Key max(size_t{4096}, GENKEY_MASK_NONE);
    EXPECT_EQ(hlcPKCS5DeriveKeyNoCheck(&w.req, max.get()), 0u);
}

// A 100-byte key with hLen 64: the second block is cut to 36 bytes, and a
// failed derivation leaves the holder as it was.
TEST_F(Pkcs5, PartialLastBlockAndUntouchedOnFailure)
{
    Request r(Bytes(5, 'p'), Bytes(9, 's'), HLC_HMAC_GOST2012_512, 3);
    Key dk100(size_t{100}, GENKEY_MASK_NONE), dk128(size_t{128}, GENKEY_MASK_NONE);
    ASSERT_EQ(hlcPKCS5DeriveKeyNoCheck(&r.req, dk100.get()), 0u);
    ASSERT_EQ(hlcPKCS5DeriveKeyNoCheck(&r.req, dk128.get()), 0u);
    Bytes a = dk100.plain(), b = dk128.plain();
    // A PBKDF2 block depends on its index and not on the total length asked for, so the shorter
    // key must be a prefix of the longer one.
    EXPECT_EQ(a, Bytes(b.begin(), b.begin() + 100));

    // The known fill of 0x42 makes even a partial write visible after the failed call below.
    Key kept(Bytes(32, 0x42));
    binstr_t bad = {5, nullptr}; // a password without data: the HMAC key set-up refuses it
    r.req.password = &bad;
    EXPECT_NE(hlcPKCS5DeriveKeyNoCheck(&r.req, kept.get()), 0u);
    EXPECT_EQ(kept.plain(), Bytes(32, 0x42));
}

TEST_F(Pkcs5, SaltPrefixVariant)
{
    Request full(Bytes(8, 'p'), fromHex("0102030405060708"), HLC_HMAC_GOST2012_512, 2);
    Request four(Bytes(8, 'p'), fromHex("01020304"), HLC_HMAC_GOST2012_512, 2);
    // The variant uses the first four salt bytes: 01020304 out of 0102030405060708, which must
    // give the same key as a request whose whole salt is 01020304.
    full.req.derive_variant = HLC_PKCS5_SALT4_VARIANT;
    Key a(size_t{32}, GENKEY_MASK_NONE), b(size_t{32}, GENKEY_MASK_NONE);
    ASSERT_EQ(hlcPKCS5DeriveKeyNoCheck(&full.req, a.get()), 0u);
    ASSERT_EQ(hlcPKCS5DeriveKeyNoCheck(&four.req, b.get()), 0u);
    EXPECT_EQ(a.plain(), b.plain());
    // The shortening stays inside the derivation; the caller's salt keeps its length.
    EXPECT_EQ(full.req.salt->len, 8u);
}

TEST_F(Pkcs5, Pbes2RoundTripAndOpensslCfb)
{
    Request r(Bytes(10, 'p'), Bytes(16, 's'), HLC_HMAC_GOST2012_512, 1000);
    Key dk(size_t{32}, GENKEY_MASK_XOR);
    ASSERT_EQ(hlcPKCS5DeriveKey(&r.req, dk.get()), 0u);
    // 13 bytes are one 8-byte cipher block and 5 bytes more. CFB needs no padding, so the output
    // is as long as the input.
    Bytes plain = vrt::test::randomBytes(13, 9), enc(13), dec(13);
    ASSERT_EQ(hlcPKCS5Encrypt(&r.req, plain.data(), enc.data(), enc.size()), 0u);
    ASSERT_EQ(hlcPKCS5Decrypt(&r.req, enc.data(), dec.data(), dec.size()), 0u);
    EXPECT_EQ(dec, plain);
    EXPECT_NE(enc, plain);

    if (vrt::test::opensslHasGost()) {
        // GOST R 34.11-2012 requests default to parameter set Z and a zero
        // synchro, as openssl's gost89 cipher does.
        vrt::test::TempDir dir;
        vrt::test::writeFile(dir.file("p"), plain);
        auto o = vrt::test::runOpenssl({"enc", "-gost89", "-K", toHex(dk.plain()), "-iv", "0000000000000000", "-in",
                                        dir.file("p"), "-out", dir.file("c")});
        ASSERT_EQ(o.status, 0);
        EXPECT_EQ(toHex(vrt::test::readFile(dir.file("c"))), toHex(enc));
    }

    // GOST R 34.11-94 requests default to the CryptoPro A set.
    Request r94(Bytes(10, 'p'), Bytes(16, 's'), HLC_HMAC_GOST94, 1000);
    // This overwrites dk, the holder r.req.dk also points at, so both requests work with the new
    // key from here on.
    ASSERT_EQ(hlcPKCS5DeriveKey(&r94.req, dk.get()), 0u);
    Bytes d94(13), a94(13);
    ASSERT_EQ(hlcPKCS5Encrypt(&r94.req, plain.data(), d94.data(), d94.size()), 0u);
    hlcPKCS5GostParams_t setA = {HLC_SBOX_CRYPTOPRO_A, nullptr};
    r94.req.gost89_params = &setA;
    ASSERT_EQ(hlcPKCS5Encrypt(&r94.req, plain.data(), a94.data(), a94.size()), 0u);
    EXPECT_EQ(d94, a94);
    // The request holds a pointer to setA, so the changed S-box takes effect at the next call
    // without setting gost89_params again.
    setA.sbox = HLC_SBOX_TC26_Z_ALIAS;
    ASSERT_EQ(hlcPKCS5Encrypt(&r94.req, plain.data(), a94.data(), a94.size()), 0u);
    EXPECT_NE(d94, a94);

    // A caller's synchro and S-box change the ciphertext; the same ones decrypt it.
    uint8_t iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    hlcPKCS5GostParams_t params = {HLC_SBOX_CRYPTOPRO_B, iv};
    r.req.gost89_params = &params;
    Bytes enc2(13);
    ASSERT_EQ(hlcPKCS5Encrypt(&r.req, plain.data(), enc2.data(), enc2.size()), 0u);
    EXPECT_NE(enc2, enc);
    ASSERT_EQ(hlcPKCS5Decrypt(&r.req, enc2.data(), dec.data(), dec.size()), 0u);
    EXPECT_EQ(dec, plain);
}

TEST_F(Pkcs5, KeyDerivedPerCallWhenRequestHasNone)
{
    Request r(Bytes(10, 'p'), Bytes(16, 's'), HLC_HMAC_GOST2012_512, 1000);
    Bytes plain(40, 0x33), a(40), b(40), c(40);
    ASSERT_EQ(hlcPKCS5Encrypt(&r.req, plain.data(), a.data(), a.size()), 0u);
    // The key derived for the call is not left behind in the request, so the second encryption
    // derives it again and must arrive at the same ciphertext.
    EXPECT_EQ(r.req.dk, nullptr);
    ASSERT_EQ(hlcPKCS5Encrypt(&r.req, plain.data(), b.data(), b.size()), 0u);
    EXPECT_EQ(r.req.dk, nullptr);
    EXPECT_EQ(a, b);
    // The same as deriving first and encrypting with the request's key.
    Key dk(size_t{32}, GENKEY_MASK_NONE);
    ASSERT_EQ(hlcPKCS5DeriveKey(&r.req, dk.get()), 0u);
    ASSERT_EQ(hlcPKCS5Encrypt(&r.req, plain.data(), c.data(), c.size()), 0u);
    EXPECT_EQ(a, c);
    // The per-call derivation keeps its checks.
    Request weak(Bytes(10, 'p'), Bytes(16, 's'), HLC_HMAC_GOST2012_512, 10);
    EXPECT_EQ(hlcPKCS5Encrypt(&weak.req, plain.data(), a.data(), a.size()), 3u);
}

TEST_F(Pkcs5, Pbmac1)
{
    Request r(Bytes(10, 'p'), Bytes(16, 's'), HLC_HMAC_GOST2012_512, 1000);
    Key dk(size_t{32}, GENKEY_MASK_NONE);
    ASSERT_EQ(hlcPKCS5DeriveKey(&r.req, dk.get()), 0u);
    Bytes data = vrt::test::randomBytes(100, 5);
    // The 0xEE fill shows which bytes a call wrote.
    Bytes m8(8), m4(4, 0xEE), m16(16, 0xEE);
    ASSERT_EQ(hlcPKCS5MAC(&r.req, data.data(), data.size(), m8.data(), 8), 0u);
    ASSERT_EQ(hlcPKCS5MAC(&r.req, data.data(), data.size(), m4.data(), 4), 0u);
    EXPECT_EQ(m4, Bytes(m8.begin(), m8.begin() + 4));
    // Asking for 16 bytes succeeds but yields the 8 bytes of the full MAC; the tail keeps its
    // fill. A shorter request, as with m4, gets the leading bytes.
    ASSERT_EQ(hlcPKCS5MAC(&r.req, data.data(), data.size(), m16.data(), 16), 0u);
    EXPECT_EQ(Bytes(m16.begin(), m16.begin() + 8), m8);
    EXPECT_EQ(Bytes(m16.begin() + 8, m16.end()), Bytes(8, 0xEE));
    data[50] ^= 1;
    Bytes other(8);
    ASSERT_EQ(hlcPKCS5MAC(&r.req, data.data(), data.size(), other.data(), 8), 0u);
    EXPECT_NE(other, m8);
}

TEST_F(Pkcs5, UnsupportedWordsAndMissingPointers)
{
    Request r(Bytes(10, 'p'), Bytes(16, 's'), HLC_HMAC_GOST2012_512, 1000);
    Key dk(size_t{32}, GENKEY_MASK_NONE);
    // With a key already in place, the refusals below come from the selector words and not from a
    // derivation.
    ASSERT_EQ(hlcPKCS5DeriveKey(&r.req, dk.get()), 0u);
    Bytes buf(16);
    r.req.enc_scheme = HLC_PKCS5_ENC_PBES1;
    EXPECT_EQ(hlcPKCS5Encrypt(&r.req, buf.data(), buf.data(), 16), 5u);
    // Restored so that the cipher word is the one wrong field in the next call.
    r.req.enc_scheme = HLC_PKCS5_ENC_PBES2;
    r.req.enc_cipher = HLC_MODE_CTR;
    EXPECT_EQ(hlcPKCS5Decrypt(&r.req, buf.data(), buf.data(), 16), 5u);
    r.req.mac_scheme = 0;
    EXPECT_EQ(hlcPKCS5MAC(&r.req, buf.data(), 16, buf.data(), 8), 5u);
    r.req.mac_scheme = HLC_PKCS5_MAC_PBMAC1;
    r.req.mac_alg = HLC_MODE_ECB;
    EXPECT_EQ(hlcPKCS5MAC(&r.req, buf.data(), 16, buf.data(), 8), 5u);
    EXPECT_EQ(hlcPKCS5Encrypt(nullptr, buf.data(), buf.data(), 16), 3u);
    // The salt is required even though the key is already derived and the MAC itself has no use
    // for it.
    r.req.salt = nullptr;
    EXPECT_EQ(hlcPKCS5MAC(&r.req, buf.data(), 16, buf.data(), 8), 3u);
}

TEST_F(Pkcs5, RequestLayout)
{
    // Apart from dk at offset 0, the order of the fields is checked rather than exact offsets,
    // which vary with pointer size and padding.
    EXPECT_EQ(offsetof(hlcPKCS5Request_t, dk), 0u);
    EXPECT_LT(offsetof(hlcPKCS5Request_t, kdf_id), offsetof(hlcPKCS5Request_t, prf_id));
    EXPECT_LT(offsetof(hlcPKCS5Request_t, prf_id), offsetof(hlcPKCS5Request_t, iterations));
    EXPECT_LT(offsetof(hlcPKCS5Request_t, salt), offsetof(hlcPKCS5Request_t, enc_scheme));
    EXPECT_LT(offsetof(hlcPKCS5Request_t, mac_alg), offsetof(hlcPKCS5Request_t, gost89_params));
    EXPECT_LT(offsetof(hlcPKCS5Request_t, gost89_params), offsetof(hlcPKCS5Request_t, derive_variant));
}

} // namespace

} // namespace pkcs5_test
