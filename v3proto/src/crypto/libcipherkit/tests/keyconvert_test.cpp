// Old-format key containers: a container built here with the format's
// layout converts into a StoredPrivateKey that KeyFactory opens again.
#include "auth/keyconvert.h"
#include "ck_test_util.h"
#include "core/keyfactory.h"

#include <cstring>

using vrt::test::Bytes;
using vrt::test::randomBytes;

namespace {

Crypto::KeyP builtIn(const uint8_t *masked, const uint8_t *mask, Crypto::StandartSbox sbox)
{
    Crypto::KeyP k = Crypto::load_key(masked, mask, 2);
    k->set_sbox(sbox);
    return k;
}

Crypto::KeyP plainKey(const uint8_t *bytes, Crypto::StandartSbox sbox)
{
    Crypto::KeyP k = Crypto::load_key(bytes);
    k->set_sbox(sbox);
    return k;
}

// D = H(...H(H(password || B1) || B2)... || B1000), B(k) = E(B(k-1)) under the
// derivation key; the block after B1000 is the key's CFB IV.
Bytes middleKey(const std::string &password, uint8_t *block)
{
    auto ecb = Crypto::create_ecb_context(builtIn(CipherkitSettings::oldContainerDerivationKeyMasked,
                                                  CipherkitSettings::oldContainerDerivationKeyMask,
                                                  Crypto::SboxHashCryptoPro));
    auto h = Crypto::create_hash_context(Crypto::SboxHashCryptoPro);
    h->hash(password.data(), password.size());
    Bytes d(32);
    for (int i = 0; i < 1000; ++i) {
        ecb->encrypt(block, block, 8);
        h->hash(block, 8);
        std::memcpy(d.data(), h->result(), 32);
        h = Crypto::create_hash_context(Crypto::SboxHashCryptoPro);
        h->hash(d.data(), 32);
    }
    ecb->encrypt(block, block, 8);
    return d;
}

struct OldContainer {
    Bytes privateKey = randomBytes(32, 71);
    std::string description = "Old key";

    std::string build(const std::string &password, size_t tail = 0) const
    {
        Bytes plain(312, 0);
        std::memcpy(plain.data(), CipherkitSettings::oldContainerMagic, 64);
        Bytes b0 = randomBytes(8, 72);
        std::memcpy(plain.data() + 64, b0.data(), 8);
        uint8_t block[8];
        std::memcpy(block, b0.data(), 8);
        Bytes d = middleKey(password, block);
        auto mk = plainKey(d.data(), Crypto::SboxHashCryptoPro);
        Crypto::create_cfb_context(mk, block)->encrypt(privateKey.data(), plain.data() + 72, 32);
        auto imit = Crypto::create_imit_context(mk);
        imit->imit(privateKey.data(), 32, 0);
        imit->result(plain.data() + 104);
        for (size_t i = 0; i < description.size(); ++i)
            plain[184 + 2 * i] = static_cast<uint8_t>(description[i]);

        Bytes file(plain);
        const uint8_t zero[8] = {};
        auto ck = builtIn(CipherkitSettings::oldContainerKeyMasked, CipherkitSettings::oldContainerKeyMask,
                          Crypto::SboxCryptoProA);
        Crypto::create_cfb_context(ck, zero)->encrypt(plain.data() + 64, file.data() + 64, 248);
        Bytes extra = randomBytes(tail, 73);
        file.insert(file.end(), extra.begin(), extra.end());
        return std::string(file.begin(), file.end());
    }
};

const std::string kSeed(40, '\x5c');

} // namespace

TEST(KeyConvert, ConvertsIntoARecordKeyFactoryOpens)
{
    cktest::LogCapture capture;
    OldContainer old;
    for (size_t tail : {0u, 100u}) {
        VarmondeKeyConteynerConvertImpl conv(old.build("secret", tail), "secret", kSeed);
        ASSERT_TRUE(conv.convert()) << tail;
        EXPECT_EQ(conv.key, std::string(old.privateKey.begin(), old.privateKey.end()));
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
    cases[2].bytes[17] ^= 0x40;
    for (const Case &c : cases) {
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
    damaged[80] ^= 1;
    VarmondeKeyConteynerConvertImpl a(damaged, "pw", kSeed);
    EXPECT_FALSE(a.convert());
    EXPECT_EQ(a.status, 3);

    VarmondeKeyConteynerConvertImpl b(old.build("pw"), "pw", std::string(39, 'x'));
    EXPECT_FALSE(b.convert());
    EXPECT_EQ(b.status, 4);
    EXPECT_TRUE(b.result.empty());
    EXPECT_TRUE(b.key.empty());
}
