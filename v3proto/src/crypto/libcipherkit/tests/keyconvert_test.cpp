// Old-format key containers: a container built here with the format's
// layout converts into a StoredPrivateKey that KeyFactory opens again.
#include "auth/keyconvert.h"
#include "ck_test_util.h"
#include "core/keyfactory.h"
#include "old_container_writer.h"

#include <cstring>

namespace keyconvert_test {

using vrt::test::Bytes;
using vrt::test::randomBytes;

namespace {

using cktest::OldContainer;

// The seed is 40 bytes long, which is the size of the MaskedSecContainer<40> it is read back into.
// One byte less makes convert() fail with status 4, as DamageAndShortSeed shows.
const std::string kSeed(40, '\x5c');

} // namespace

TEST(KeyConvert, ConvertsIntoARecordKeyFactoryOpens)
{
    cktest::LogCapture capture;
    OldContainer old;
    // The converted container has 312 bytes for both tail values, so whatever build() adds for a
    // tail of 100 must not reach the result or stop the conversion.
    for (size_t tail : {0u, 100u}) {
        VarmondeKeyConteynerConvertImpl conv(old.build("secret", tail), "secret", kSeed);
        ASSERT_TRUE(conv.convert()) << tail;
        EXPECT_EQ(conv.key, std::string(old.privateKey.begin(), old.privateKey.end()));
        // This has to be an ASSERT, because the memcpy below reads a whole record out of result.
        // The 120 bytes match 32 of salt, 32 of key, 8 of imit, 40 of seed and 8 of imit.
        ASSERT_EQ(conv.result.size(), 120u);
        // After the decryption the signature is gone and the description is
        // readable in place.
        EXPECT_FALSE(conv.Validate());
        EXPECT_EQ(conv.container.size(), 312u);
        EXPECT_EQ(conv.container[184], 'O');
        EXPECT_EQ(conv.container[186], 'l');

        StoredPrivateKey record;
        std::memcpy(&record, conv.result.data(), sizeof record);
        MaskedSecContainer<32> key;
        MaskedSecContainer<40> seed;
        const std::string pw = "secret";
        SecContainer password(reinterpret_cast<const uint8_t *>(pw.data()),
                              reinterpret_cast<const uint8_t *>(pw.data()) + pw.size());
        // The new record opens with the password of the old container, so the conversion reseals
        // the key without changing the password.
        ASSERT_TRUE(KeyFactory::decryptKey(record, &key, &seed, password));
        SecContainer k, s;
        key.body(k);
        seed.body(s);
        EXPECT_EQ(Bytes(k.begin(), k.end()), old.privateKey);
        EXPECT_EQ(std::string(s.begin(), s.end()), kSeed);
    }
}

TEST(KeyConvert, WrongPasswordEndsWithStatus3AndNoResult)
{
    cktest::LogCapture capture;
    OldContainer old;
    // The passwords differ only in the case of the first letter. The container itself is intact,
    // so validation passes and the failure comes from loading, which is what status 3 marks.
    VarmondeKeyConteynerConvertImpl conv(old.build("secret"), "Secret", kSeed);
    EXPECT_FALSE(conv.convert());
    EXPECT_EQ(conv.status, 3);
    EXPECT_TRUE(conv.result.empty());
    EXPECT_TRUE(conv.key.empty());
    EXPECT_EQ(cktest::capturedLines().back().find("VarmondeKeyConteynerConvertImpl::conver: Load err") !=
                  std::string::npos,
              true);
}

TEST(KeyConvert, ShortOrForeignFilesFailValidation)
{
    cktest::LogCapture capture;
    OldContainer old;
    std::string good = old.build("pw");
    struct Case {
        std::string bytes;
        const char *line;
    } cases[] = {
        {good.substr(0, 311), "VarmondeKeyConteynerConvertImpl::Validate: error key size"},
        {std::string(), "VarmondeKeyConteynerConvertImpl::Validate: error key size"},
        {good, "VarmondeKeyConteynerConvertImpl::Validate: error magic"},
    };
    // One flipped bit in byte 17 leaves the length at its full value, so this case gets past the
    // size check and stops at the magic check.
    cases[2].bytes[17] ^= 0x40;
    for (const Case &c : cases) {
        // The captured lines are shared by all cases. Without clearing them, the count of two and
        // the indexes 0 and 1 below would include lines from the case before.
        cktest::capturedLines().clear();
        VarmondeKeyConteynerConvertImpl conv(c.bytes, "pw", kSeed);
        EXPECT_FALSE(conv.convert());
        EXPECT_EQ(conv.status, 0);
        ASSERT_EQ(cktest::capturedLines().size(), 2u);
        EXPECT_NE(cktest::capturedLines()[0].find(c.line), std::string::npos);
        EXPECT_NE(cktest::capturedLines()[1].find("VarmondeKeyConteynerConvertImpl::conver: Validate err"),
                  std::string::npos);
    }
    // Opening before validation does nothing to a short container.
    VarmondeKeyConteynerConvertImpl shortOne(good.substr(0, 100), "pw", kSeed);
    shortOne.DecryptPU();
    EXPECT_EQ(shortOne.container.size(), 100u);
    EXPECT_FALSE(shortOne.Load());
}

// A damaged protected part fails the imit; a short seed cannot be sealed.
TEST(KeyConvert, DamageAndShortSeed)
{
    cktest::LogCapture capture;
    OldContainer old;
    std::string damaged = old.build("pw");
    // Status 3 instead of 0 shows that a flip in byte 80 is not noticed by Validate() and only
    // surfaces when the container is loaded.
    damaged[80] ^= 1;
    VarmondeKeyConteynerConvertImpl a(damaged, "pw", kSeed);
    EXPECT_FALSE(a.convert());
    EXPECT_EQ(a.status, 3);

    // The container and password are good here, so loading succeeds and only the sealing with a
    // 39-byte seed fails. The key that was already recovered must be empty again afterwards.
    VarmondeKeyConteynerConvertImpl b(old.build("pw"), "pw", std::string(39, 'x'));
    EXPECT_FALSE(b.convert());
    EXPECT_EQ(b.status, 4);
    EXPECT_TRUE(b.result.empty());
    EXPECT_TRUE(b.key.empty());
}

} // namespace keyconvert_test
