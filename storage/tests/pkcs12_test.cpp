// SHA-1, the PKCS#12 key derivation and the login's DES call: FIPS 180
// examples, then OpenSSL as the reference (its SHA-1, PKCS12_key_gen_utf8
// and the `openssl enc` command with the legacy provider).
#include "DES.h"
#include "SHA1.h"
#include "StorageErrors.h"
#include "pkcs12.h"

#include "test_util.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/sha.h>

#include <cstring>
#include <random>
#include <string>

namespace pkcs12_test {

using vrt::test::Bytes;
using vrt::test::fromHex;
using vrt::test::randomBytes;
using vrt::test::toHex;

namespace {

// The second buffer is null with length 0, so hashSHA1 digests data alone.
std::string sha1Hex(const Bytes &data)
{
    unsigned char digest[kSHA1DigestSize];
    hashSHA1(data.data(), static_cast<unsigned int>(data.size()), nullptr, 0, digest);
    return toHex(digest, sizeof digest);
}

TEST(Sha1, Fips180Examples)
{
    auto blocks = vrt::test::readVectorFile(STORAGE_VECTORS_DIR "/sha1.txt");
    // An assert, because a shortened vector file would otherwise let the loop pass with few texts
    // or none.
    ASSERT_EQ(blocks.size(), 4u);
    for (auto &b : blocks) {
        SCOPED_TRACE(b["Text"]);
        // The text is fed this many times into one context, so the digest covers all copies joined
        // together.
        unsigned long repeat = std::stoul(b["Repeat"]);
        SSHA1Context ctx;
        SHAInit(&ctx);
        for (unsigned long i = 0; i < repeat; ++i)
            SHAUpdate(&ctx, reinterpret_cast<const unsigned char *>(b["Text"].data()), static_cast<unsigned int>(b["Text"].size()));
        unsigned char digest[kSHA1DigestSize];
        SHAFinal(digest, &ctx);
        EXPECT_EQ(toHex(digest, sizeof digest), b["Digest"]);
        // The context is wiped once the digest is out.
        const SSHA1Context zero{};
        EXPECT_EQ(memcmp(&ctx, &zero, sizeof ctx), 0);
    }
}

TEST(Sha1, RandomLengthsAndSplitsMatchOpenSsl)
{
    // A fixed seed repeats the same lengths and split points from run to run.
    std::mt19937 rng(180);
    // Lengths around the padding limits of the 64-byte block. SHA-1 appends a marker byte and an
    // eight-byte length: 55 + 9 = 64 still fits one block, 56 needs a second; 119 and 120 do the
    // same between two and three blocks.
    for (unsigned int length : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u, 4097u}) {
        Bytes data = randomBytes(length, length + 7);
        unsigned char ref[SHA_DIGEST_LENGTH];
        SHA1(data.data(), data.size(), ref);
        EXPECT_EQ(sha1Hex(data), toHex(ref, sizeof ref)) << length;
    }
    for (int round = 0; round < 200; ++round) {
        Bytes data = randomBytes(rng() % 3000, static_cast<uint64_t>(round));
        unsigned char ref[SHA_DIGEST_LENGTH];
        SHA1(data.data(), data.size(), ref);
        // Fed in random pieces, and as two buffers through hashSHA1.
        SSHA1Context ctx;
        SHAInit(&ctx);
        size_t at = 0;
        while (at < data.size()) {
            // A draw of 0 gives an empty update, which must not change the digest; the loop then
            // draws again. The largest piece, 129 bytes, spans two blocks and one byte.
            size_t piece = std::min<size_t>(rng() % 130, data.size() - at);
            SHAUpdate(&ctx, data.data() + at, static_cast<unsigned int>(piece));
            at += piece;
        }
        unsigned char digest[kSHA1DigestSize];
        SHAFinal(digest, &ctx);
        EXPECT_EQ(toHex(digest, sizeof digest), toHex(ref, sizeof ref));
        // Empty data is split off because a remainder by zero is undefined. Otherwise cut runs
        // from 0 to size - 1, so the first buffer may be empty but the second is not.
        size_t cut = data.empty() ? 0 : rng() % data.size();
        hashSHA1(data.data(), static_cast<unsigned int>(cut), data.data() + cut, static_cast<unsigned int>(data.size() - cut), digest);
        EXPECT_EQ(toHex(digest, sizeof digest), toHex(ref, sizeof ref));
    }
}

TEST(Pkcs12, PasswordToUtf16BigEndian)
{
    // The count includes the closing zero unit: "abc" gives 3 + 1 = 4 units, or 8 bytes. The pair
    // d1 8f decodes to 0x11 * 64 + 0x0f = 0x044f.
    struct {
        const char *utf8Hex;
        const char *units;
        unsigned int count;
    } cases[] = {
        {"616263", "0061006200630000", 4},
        {"", "0000", 1},
        {"d18f", "044f0000", 2},
        {"80", "0000", 1},                 // a stray continuation byte drops out
        {"e282ac41", "20ac00410000", 3},   // three-byte sequence
        {"f09f988041", "00410000", 2},     // a four-byte lead and its continuations drop out
        {"41e282", "00410000", 2},         // a sequence cut off by the end
    };
    for (auto &c : cases) {
        Bytes in = fromHex(c.utf8Hex);
        // Starts at a value no case expects, so a count left unset fails.
        unsigned int count = 99;
        unsigned short *units = pkcs12PasswordUtf8toUtf16BE(reinterpret_cast<const char *>(in.data()), static_cast<unsigned int>(in.size()), count);
        ASSERT_NE(units, nullptr);
        EXPECT_EQ(count, c.count) << c.utf8Hex;
        // Compares the bytes as they lie in memory, so the units must be big-endian whatever the
        // host's byte order.
        EXPECT_EQ(toHex(reinterpret_cast<const uint8_t *>(units), 2 * count), c.units) << c.utf8Hex;
        // The caller owns the array and must release it with the array form of delete.
        delete[] units;
    }
}

TEST(Pkcs12, DeriveKeyMatchesOpenSsl)
{
    const std::string passwords[] = {"", "password", "Пароль-ключ"};
    const Bytes salts[] = {fromHex("0102030405060708"), randomBytes(20, 3), randomBytes(70, 4)};
    // SHA-1 yields 20 bytes at a time, so the output lengths cover a cut block (8), exactly one
    // (20), a second one cut short (24) and two full ones (40).
    for (unsigned char id : {kPKCS12KeyMaterial, kPKCS12IV, kPKCS12MACKey})
        for (unsigned int iterations : {1u, 999u, 2048u})
            for (size_t p = 0; p < 3; ++p)
                for (unsigned int outLength : {8u, 20u, 24u, 40u}) {
                    const std::string &pass = passwords[p];
                    // The index turns with id and p, so within one id the three passwords each
                    // meet a different salt.
                    const Bytes &salt = salts[(id + p) % 3];
                    SCOPED_TRACE("id " + std::to_string(id) + " iter " + std::to_string(iterations) + " pass '" + pass + "' out " +
                                 std::to_string(outLength));
                    Bytes ours(outLength + 1, 0xEE), ref(outLength);
                    // Success is 0 here but 1 from OpenSSL, hence the two different expected
                    // values.
                    ASSERT_EQ(pkcs12DeriveKey(reinterpret_cast<const unsigned char *>(pass.data()), static_cast<unsigned int>(pass.size()),
                                              salt.data(), static_cast<unsigned int>(salt.size()), iterations, kPKCS12HashSHA1, id,
                                              ours.data(), outLength),
                              0);
                    ASSERT_EQ(PKCS12_key_gen_utf8(pass.c_str(), static_cast<int>(pass.size()), const_cast<unsigned char *>(salt.data()),
                                                  static_cast<int>(salt.size()), id, static_cast<int>(iterations), static_cast<int>(outLength),
                                                  ref.data(), EVP_sha1()),
                              1);
                    EXPECT_EQ(toHex(ours.data(), outLength), toHex(ref));
                    EXPECT_EQ(ours[outLength], 0xEE); // nothing past the requested length
                }
}

TEST(Pkcs12, DeriveKeyEdges)
{
    const unsigned char pass[] = "1234";
    unsigned char out[24];
    memset(out, 0xEE, sizeof out);
    // Hash number 2 is refused, and the buffer must keep its fill. The cast is needed because the
    // error code comes back as a signed int.
    EXPECT_EQ(static_cast<unsigned int>(pkcs12DeriveKey(pass, 4, pass, 4, 1, 2, 1, out, sizeof out)), CRYPT_E_UNKNOWN_ALGO);
    for (unsigned char b : out)
        EXPECT_EQ(b, 0xEE);
    // A request for no output succeeds and writes nothing.
    EXPECT_EQ(pkcs12DeriveKey(pass, 4, pass, 4, 1, kPKCS12HashSHA1, 1, out, 0), 0);
    EXPECT_EQ(out[0], 0xEE);

    // Zero iterations act as one; an empty salt is allowed.
    unsigned char once[20], zero[20], ref[20];
    ASSERT_EQ(pkcs12DeriveKey(pass, 4, nullptr, 0, 1, kPKCS12HashSHA1, 1, once, 20), 0);
    ASSERT_EQ(pkcs12DeriveKey(pass, 4, nullptr, 0, 0, kPKCS12HashSHA1, 1, zero, 20), 0);
    EXPECT_EQ(toHex(once, 20), toHex(zero, 20));
    unsigned char noSalt = 0;
    ASSERT_EQ(PKCS12_key_gen_utf8("1234", 4, &noSalt, 0, 1, 1, 20, ref, EVP_sha1()), 1);
    EXPECT_EQ(toHex(once, 20), toHex(ref, 20));
}

// `openssl enc` over the input padded with zero bytes: DES, two-key and
// three-key triple DES in ECB.
TEST(Pkcs12, DesEncryptMatchesOpensslEnc)
{
    vrt::test::TempDir dir;
    // DESEncrypt is given no cipher name: the key length alone selects between the three.
    struct {
        const char *cipher;
        unsigned int keyLength;
    } ciphers[] = {{"-des-ecb", 8}, {"-des-ede", 16}, {"-des-ede3", 24}};
    // Counts the comparisons made; if openssl failed each time, the test reports a skip instead of
    // a pass.
    int ran = 0;
    for (auto &c : ciphers) {
        for (unsigned int length : {1u, 8u, 12u, 31u}) {
            SCOPED_TRACE(std::string(c.cipher) + " " + std::to_string(length));
            Bytes key = randomBytes(c.keyLength, length * 31 + c.keyLength);
            Bytes data = randomBytes(length, length + 100);
            // Whole blocks plus eight guard bytes: length 12 rounds up to 16, the buffer is 24,
            // and byte 16 must keep its fill.
            Bytes out((length + 7) / 8 * 8 + 8, 0xEE);
            ASSERT_TRUE(DESEncrypt(key.data(), c.keyLength, data.data(), length, out.data()));
            EXPECT_EQ(out[(length + 7) / 8 * 8], 0xEE);
            Bytes padded = data;
            // Zero padding up to the block size, with no extra block: 31 becomes 32 but 8 stays 8.
            // The -nopad option below stops openssl from adding its own padding.
            padded.resize((length + 7) / 8 * 8, 0);
            vrt::test::writeFile(dir.file("in"), padded);
            // Single DES lives in the legacy provider. Naming a provider turns off the automatic
            // loading of the default one, so that is named too.
            auto res = vrt::test::runCommand({"openssl", "enc", c.cipher, "-e", "-K", toHex(key), "-nopad", "-provider", "legacy",
                                              "-provider", "default", "-in", dir.file("in")});
            if (res.status != 0)
                continue; // no legacy provider here
            ++ran;
            EXPECT_EQ(toHex(out.data(), padded.size()), toHex(reinterpret_cast<const uint8_t *>(res.output.data()), res.output.size()));
        }
    }
    if (!ran)
        GTEST_SKIP() << "openssl enc has no legacy provider";
    // Ten bytes match none of the three key lengths; a null output is refused even with a valid
    // key length.
    Bytes key(10, 1), data(8, 2), out(8);
    EXPECT_FALSE(DESEncrypt(key.data(), 10, data.data(), 8, out.data()));
    EXPECT_FALSE(DESEncrypt(key.data(), 8, data.data(), 8, nullptr));
}

} // namespace

} // namespace pkcs12_test
