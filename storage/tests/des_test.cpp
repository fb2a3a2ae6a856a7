// DES and triple DES: published answers, the weak-key table, the buffer
// modes' padding, and random cases against OpenSSL's legacy provider and
// mbed TLS.
#include "DES.h"

#include "test_util.h"

#include <gtest/gtest.h>
#include <mbedtls/des.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>
#include <set>
#include <utility>

namespace des_test {

using vrt::test::Bytes;
using vrt::test::fromHex;
using vrt::test::randomBytes;
using vrt::test::toHex;

namespace {

// Runs the buffer functions with room for whole blocks: 5 input bytes get 8 output bytes. The 0xA5
// fill lets a caller see whether a refused call wrote anything. The iv matters only for CBC, where
// null is passed on as null.
Bytes crypt(bool cbc, const Bytes &key, const Bytes &in, const Bytes *iv, bool decrypt, bool expectOk = true)
{
    Bytes out((in.size() + 7) / 8 * 8, 0xA5);
    bool ok = cbc ? DESCryptCBC(key.data(), static_cast<unsigned>(key.size()), in.data(), static_cast<unsigned>(in.size()),
                                iv ? iv->data() : nullptr, out.data(), decrypt)
                  : DESCrypt(key.data(), static_cast<unsigned>(key.size()), in.data(), static_cast<unsigned>(in.size()), out.data(), decrypt);
    EXPECT_EQ(ok, expectOk);
    return out;
}

TEST(Des, KnownAnswers)
{
    auto blocks = vrt::test::readVectorFile(STORAGE_VECTORS_DIR "/des.txt");
    ASSERT_EQ(blocks.size(), 4u);
    for (auto &b : blocks) {
        SCOPED_TRACE(b["Key"]);
        bool cbc = b["Mode"] == "CBC";
        Bytes key = fromHex(b["Key"]), in = fromHex(b["In"]), out = fromHex(b["Out"]);
        // A block of the file without an IV line reaches crypt as a null pointer, not as an empty
        // buffer.
        Bytes iv = b.count("IV") ? fromHex(b["IV"]) : Bytes();
        const Bytes *ivp = iv.empty() ? nullptr : &iv;
        EXPECT_EQ(toHex(crypt(cbc, key, in, ivp, false)), toHex(out));
        EXPECT_EQ(toHex(crypt(cbc, key, out, ivp, true)), toHex(in));
    }
}

TEST(Des, SingleBlockContexts)
{
    Bytes key = fromHex("133457799BBCDFF1"), in = fromHex("0123456789ABCDEF");
    SDESContext ctx;
    // The context type selects the key length: SDESContext takes 8 bytes and S3DESContext 24. The
    // two refusals at the end of this test show that 16 bytes are not expanded here, although the
    // buffer functions do accept two-key DES.
    ASSERT_TRUE(DESMakeKey(ctx, key.data(), 8));
    unsigned char out[8], back[8];
    DESECBCrypt(&ctx, in.data(), out, false);
    EXPECT_EQ(toHex(out, 8), "85e813540f0ab405");
    DESECBCrypt(&ctx, out, back, true);
    EXPECT_EQ(toHex(back, 8), toHex(in));

    Bytes k3 = fromHex("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123");
    S3DESContext t;
    ASSERT_TRUE(DESMakeKey(t, k3.data(), 24));
    Bytes p = fromHex("5468652071756663");
    TripleDESECBCrypt(&t, p.data(), out, false);
    EXPECT_EQ(toHex(out, 8), "a826fd8ce53b855f");
    TripleDESECBCrypt(&t, out, back, true);
    EXPECT_EQ(toHex(back, 8), toHex(p));
    EXPECT_FALSE(DESMakeKey(t, k3.data(), 16));
    EXPECT_FALSE(DESMakeKey(ctx, k3.data(), 24));
}

// Distinct round keys of a key's schedule.
size_t distinctRoundKeys(const unsigned char key[8])
{
    // DESSetKey is used because DESMakeKey refuses weak keys, and those are the ones measured
    // here. Each of the 16 rounds owns two neighbouring words of the schedule, so a pair is one
    // round key and the result lies between 1 and 16.
    SDESContext ctx;
    DESSetKey(ctx, key);
    std::set<std::pair<uint32_t, uint32_t>> keys;
    for (int i = 0; i < 16; ++i)
        keys.insert({ctx.encrypt[2 * i], ctx.encrypt[2 * i + 1]});
    return keys.size();
}

TEST(Des, WeakKeys)
{
    // The published weak and semi-weak keys, with parity.
    const char *published[] = {"0101010101010101", "FEFEFEFEFEFEFEFE", "E0E0E0E0F1F1F1F1", "1F1F1F1F0E0E0E0E",
                               "01FE01FE01FE01FE", "FE01FE01FE01FE01", "1FE01FE00EF10EF1", "E01FE01FF10EF10E",
                               "01E001E001F101F1", "E001E001F101F101", "1FFE1FFE0EFE0EFE", "FE1FFE1FFE0EFE0E",
                               "011F011F010E010E", "1F011F010E010E01", "E0FEE0FEF1FEF1FE", "FEE0FEE0FEF1FEF1"};
    for (const char *hex : published) {
        Bytes k = fromHex(hex);
        EXPECT_TRUE(DESIsWeakKey(k.data())) << hex;
        // A weak key repeats one round key in all rounds and a semi-weak key alternates between
        // two, so the limit of 2 covers both groups of the table.
        EXPECT_LE(distinctRoundKeys(k.data()), 2u) << hex;
    }
    // Parity bits are ignored: eight zero bytes are the weak key 01..01.
    Bytes zero(8, 0), ones(8, 1);
    SDESContext ctx;
    EXPECT_FALSE(DESMakeKey(ctx, zero.data(), 8));
    EXPECT_FALSE(DESMakeKey(ctx, ones.data(), 8));

    // Over every key whose halves repeat the byte patterns of the weak keys,
    // the ones flagged are exactly 64 with at most four distinct round keys:
    // 4 with one, 12 with two and 48 with four.
    const unsigned char hi[4] = {0x00, 0x1E, 0xE0, 0xFE}, lo[4] = {0x00, 0x0E, 0xF0, 0xFE};
    size_t byCount[17] = {};
    size_t flagged = 0;
    for (int i = 0; i < 256; ++i) {
        // Reads i as four base-4 digits, lowest first, so the 256 values cover each combination
        // once. For i = 27 the digits are 3, 2, 1, 0 and the key is FE E0 1E 00 FE F0 0E 00.
        int d[4] = {i & 3, (i >> 2) & 3, (i >> 4) & 3, (i >> 6) & 3};
        unsigned char k[8];
        for (int j = 0; j < 4; ++j) {
            k[j] = hi[d[j]];
            k[4 + j] = lo[d[j]];
        }
        if (!DESIsWeakKey(k))
            continue;
        ++flagged;
        size_t n = distinctRoundKeys(k);
        ASSERT_LE(n, 4u) << toHex(k, 8);
        ++byCount[n];
    }
    // The three counts below add up to 4 + 12 + 48 = 64, so together with this total they also
    // prove that no flagged key has three distinct round keys.
    EXPECT_EQ(flagged, 64u);
    EXPECT_EQ(byCount[1], 4u);
    EXPECT_EQ(byCount[2], 12u);
    EXPECT_EQ(byCount[4], 48u);

    Bytes ordinary = fromHex("133457799BBCDFF1");
    EXPECT_FALSE(DESIsWeakKey(ordinary.data()));
    S3DESContext t;
    // Only the middle eight bytes are a weak key. One weak part is enough for the whole 24-byte
    // key to be refused.
    Bytes k3 = fromHex("133457799BBCDFF10101010101010101133457799BBCDFF1");
    EXPECT_FALSE(DESMakeKey(t, k3.data(), 24));
}

TEST(Des, BufferModeRules)
{
    Bytes k1 = randomBytes(8, 1), k2 = randomBytes(8, 2);
    Bytes in = randomBytes(40, 3);
    Bytes k16 = k1;
    k16.insert(k16.end(), k2.begin(), k2.end());
    Bytes k24 = k16;
    k24.insert(k24.end(), k1.begin(), k1.end());
    Bytes same = k1;
    // k1 three times. In the encrypt, decrypt, encrypt sequence the middle step undoes the first
    // when the keys are equal, which leaves a single encryption.
    for (int i = 0; i < 2; ++i)
        same.insert(same.end(), k1.begin(), k1.end());

    // Two keys are three keys with the first repeated; three equal keys are single DES.
    EXPECT_EQ(crypt(false, k16, in, nullptr, false), crypt(false, k24, in, nullptr, false));
    EXPECT_EQ(crypt(false, same, in, nullptr, false), crypt(false, k1, in, nullptr, false));

    // Five bytes make one block: the bytes followed by three zeros.
    Bytes five = randomBytes(5, 4);
    Bytes padded = five;
    padded.resize(8, 0);
    EXPECT_EQ(crypt(false, k1, five, nullptr, false), crypt(false, k1, padded, nullptr, false));
    EXPECT_EQ(crypt(true, k24, five, nullptr, false), crypt(true, k24, padded, nullptr, false));

    // A null IV chains from zero: the first block equals ECB.
    Bytes cbc = crypt(true, k24, in, nullptr, false), ecb = crypt(false, k24, in, nullptr, false);
    EXPECT_TRUE(std::equal(cbc.begin(), cbc.begin() + 8, ecb.begin()));
    Bytes zeroIv(8, 0);
    EXPECT_EQ(cbc, crypt(true, k24, in, &zeroIv, false));

    // Unsupported key lengths and a null output are refused, output untouched.
    Bytes k12 = randomBytes(12, 5);
    // The last argument makes crypt expect a refusal; the 40 bytes of 0xA5 are its own fill coming
    // back unchanged.
    Bytes out = crypt(false, k12, in, nullptr, false, false);
    EXPECT_EQ(out, Bytes(40, 0xA5));
    out = crypt(true, Bytes(), in, nullptr, false, false);
    EXPECT_EQ(out, Bytes(40, 0xA5));
    EXPECT_FALSE(DESCrypt(k1.data(), 8, in.data(), 8, nullptr, false));
    EXPECT_FALSE(DESCryptCBC(k1.data(), 8, in.data(), 8, nullptr, nullptr, false));

    // In place works for both modes.
    Bytes buf = in;
    // Input and output share one buffer. The decryption below is the harder direction: each
    // ciphertext block is needed again for the block after it, so it must be kept before the
    // plaintext overwrites it.
    ASSERT_TRUE(DESCryptCBC(k24.data(), 24, buf.data(), 40, nullptr, buf.data(), false));
    EXPECT_EQ(buf, cbc);
    ASSERT_TRUE(DESCryptCBC(k24.data(), 24, buf.data(), 40, nullptr, buf.data(), true));
    EXPECT_EQ(buf, in);

    Bytes enc(8);
    ASSERT_TRUE(DESEncrypt(k1.data(), 8, five.data(), 5, enc.data()));
    EXPECT_EQ(enc, crypt(false, k1, five, nullptr, false));
}

// OpenSSL 3 keeps single and two-key DES in its legacy provider.
class OsslLegacy {
public:
    // A library context of its own keeps the legacy provider out of the process-wide one. The
    // default provider is loaded by hand because loading any provider explicitly stops OpenSSL
    // from adding it by itself.
    OsslLegacy()
    {
        ctx_ = OSSL_LIB_CTX_new();
        legacy_ = OSSL_PROVIDER_load(ctx_, "legacy");
        default_ = OSSL_PROVIDER_load(ctx_, "default");
    }
    ~OsslLegacy()
    {
        // Providers belong to ctx_, so they are unloaded before it is freed; a failed load left a
        // null pointer that must be skipped.
        if (legacy_)
            OSSL_PROVIDER_unload(legacy_);
        if (default_)
            OSSL_PROVIDER_unload(default_);
        OSSL_LIB_CTX_free(ctx_);
    }
    bool ready() const { return legacy_ && default_; }
    // Takes whole blocks only, because padding is switched off. An empty iv is passed as null, as
    // the ECB calls do.
    Bytes crypt(const char *name, const Bytes &key, const Bytes &iv, const Bytes &in, bool decrypt)
    {
        EVP_CIPHER *cipher = EVP_CIPHER_fetch(ctx_, name, nullptr);
        EXPECT_NE(cipher, nullptr) << name;
        Bytes out(in.size() + 8);
        if (!cipher)
            return {};
        EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
        int n = 0, m = 0;
        EXPECT_EQ(EVP_CipherInit_ex2(c, cipher, key.data(), iv.empty() ? nullptr : iv.data(), decrypt ? 0 : 1, nullptr), 1);
        // With padding left on, encryption would append a full extra block and decryption would
        // try to strip one, so neither result could equal the tested code's output.
        EVP_CIPHER_CTX_set_padding(c, 0);
        EXPECT_EQ(EVP_CipherUpdate(c, out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
        EXPECT_EQ(EVP_CipherFinal_ex(c, out.data() + n, &m), 1);
        out.resize(static_cast<size_t>(n + m));
        EVP_CIPHER_CTX_free(c);
        EVP_CIPHER_free(cipher);
        return out;
    }

private:
    OSSL_LIB_CTX *ctx_ = nullptr;
    OSSL_PROVIDER *legacy_ = nullptr;
    OSSL_PROVIDER *default_ = nullptr;
};

// Needs input in multiples of 8 bytes. The ECB calls take no direction argument: the key schedule
// chosen by setkey_enc or setkey_dec decides it. CBC takes the mode as well, and the two must
// agree.
Bytes mbedCrypt(bool cbc, const Bytes &key, const Bytes &ivIn, const Bytes &in, bool decrypt)
{
    Bytes out(in.size());
    // A local copy, since the mbed TLS CBC calls update the IV while they run and ivIn must stay
    // as it was. It stays zero when no IV is given.
    unsigned char iv[8] = {0};
    if (!ivIn.empty())
        memcpy(iv, ivIn.data(), 8);
    int mode = decrypt ? MBEDTLS_DES_DECRYPT : MBEDTLS_DES_ENCRYPT;
    if (key.size() == 8) {
        mbedtls_des_context c;
        mbedtls_des_init(&c);
        decrypt ? mbedtls_des_setkey_dec(&c, key.data()) : mbedtls_des_setkey_enc(&c, key.data());
        if (cbc)
            mbedtls_des_crypt_cbc(&c, mode, in.size(), iv, in.data(), out.data());
        else
            for (size_t i = 0; i < in.size(); i += 8)
                mbedtls_des_crypt_ecb(&c, in.data() + i, out.data() + i);
        mbedtls_des_free(&c);
    } else {
        mbedtls_des3_context c;
        mbedtls_des3_init(&c);
        if (key.size() == 16)
            decrypt ? mbedtls_des3_set2key_dec(&c, key.data()) : mbedtls_des3_set2key_enc(&c, key.data());
        else
            decrypt ? mbedtls_des3_set3key_dec(&c, key.data()) : mbedtls_des3_set3key_enc(&c, key.data());
        if (cbc)
            mbedtls_des3_crypt_cbc(&c, mode, in.size(), iv, in.data(), out.data());
        else
            for (size_t i = 0; i < in.size(); i += 8)
                mbedtls_des3_crypt_ecb(&c, in.data() + i, out.data() + i);
        mbedtls_des3_free(&c);
    }
    return out;
}

TEST(Des, RandomCasesMatchOpenSslAndMbedTls)
{
    OsslLegacy ossl;
    if (!ossl.ready())
        GTEST_SKIP() << "OpenSSL's legacy provider is not available";
    // Ties each key length to OpenSSL's cipher names: EDE is the two-key form with 16 bytes, EDE3
    // the three-key form with 24.
    struct Kind {
        size_t keyLength;
        const char *ecb;
        const char *cbc;
    } kinds[] = {{8, "DES-ECB", "DES-CBC"}, {16, "DES-EDE-ECB", "DES-EDE-CBC"}, {24, "DES-EDE3-ECB", "DES-EDE3-CBC"}};
    // A fixed start makes each run repeat the same cases, so a failure named by key length and
    // case number can be reproduced. Each ++seed gives the next buffer a seed of its own.
    uint64_t seed = 100;
    for (const Kind &kind : kinds) {
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(testing::Message() << kind.keyLength << "-byte key, case " << round);
            Bytes key = randomBytes(kind.keyLength, ++seed);
            Bytes iv = randomBytes(8, ++seed);
            // Lengths run from 1 to 200 and are mostly not whole blocks. In the first case seed is
            // 102 here: 102 * 37 = 3774, the remainder by 200 is 174, so 175 bytes are made and
            // padded to 176.
            size_t length = 1 + (seed * 37) % 200;
            Bytes in = randomBytes(length, ++seed);
            Bytes padded = in;
            padded.resize((length + 7) / 8 * 8, 0);

            // The tested functions get the unpadded input and the two references the zero-padded
            // one, so equal results also prove the padding rule.
            Bytes ecb = crypt(false, key, in, nullptr, false);
            Bytes cbc = crypt(true, key, in, &iv, false);
            EXPECT_EQ(toHex(ecb), toHex(ossl.crypt(kind.ecb, key, {}, padded, false)));
            EXPECT_EQ(toHex(cbc), toHex(ossl.crypt(kind.cbc, key, iv, padded, false)));
            EXPECT_EQ(toHex(ecb), toHex(mbedCrypt(false, key, {}, padded, false)));
            EXPECT_EQ(toHex(cbc), toHex(mbedCrypt(true, key, iv, padded, false)));
            // Decryption gives back the padded text: the zeros are not removed, and the original
            // length must be known from elsewhere.
            EXPECT_EQ(toHex(crypt(false, key, ecb, nullptr, true)), toHex(padded));
            EXPECT_EQ(toHex(crypt(true, key, cbc, &iv, true)), toHex(padded));
            EXPECT_EQ(toHex(crypt(true, key, cbc, &iv, true)), toHex(mbedCrypt(true, key, iv, cbc, true)));
        }
    }
}

} // namespace

} // namespace des_test
