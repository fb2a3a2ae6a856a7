// The GOST layer that libcipherkit and libv4proto compile from one source:
// both libraries, loaded in one process, give the same bytes, and stored key
// records sealed by either open with the other.
#include "core/crypto.h"
#include "core/keyfactory.h"
#include "crypto/legacy/legacy_v3proto.h"
#include "log_impl.h"
#include "test_util.h"

#include <hlcrypt/hlc_instance.h>
#include <hlcrypt/hlc_random.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using vrt::test::Bytes;
using vrt::test::randomBytes;
using vrt::test::toHex;


// Feeds identical keys, IVs and messages to the Crypto and legacyV3proto namespaces and compares
// what comes back, mostly as hex so that a failure shows the differing bytes. Two helpers load one
// 32-byte key with the same S-box number in each library; the tests go from ciphers and hashes to
// key agreement, signatures and finally sealed key records, which cross between the two record
// types as raw memory. The program must initialise hlcrypt and seed its generator before any test
// runs, because sealing draws from it.
Crypto::KeyP ckKey(const Bytes &k, int sbox)
{
    Crypto::KeyP p = Crypto::load_key(k.data());
    p->set_sbox(static_cast<Crypto::StandartSbox>(sbox));
    return p;
}

// The S-box number is cast to this library's own enum, so one loop counter picks the S-box on both
// sides only while the two enums number their values alike.
legacyV3proto::KeyP v4Key(const Bytes &k, int sbox)
{
    legacyV3proto::KeyP p = legacyV3proto::load_key(k.data());
    p->set_sbox(static_cast<legacyV3proto::StandartSbox>(sbox));
    return p;
}

TEST(SharedGostLayer, CipherContextsGiveTheSameBytes)
{
    // Each buffer gets its own seed: a pass uses three for key, IV and data and two for the masks,
    // so S-box 0 takes 100 to 104 and S-box 1 starts at 105.
    uint64_t seed = 100;
    for (int sbox = 0; sbox <= 2; ++sbox) {
        SCOPED_TRACE(sbox);
        // 520 bytes are 65 whole 8-byte GOST blocks, which ECB and CBC need since no padding is
        // added here.
        Bytes k = randomBytes(32, seed++), iv = randomBytes(8, seed++), data = randomBytes(520, seed++);
        Bytes a(data.size()), b(data.size());

        Crypto::create_ecb_context(ckKey(k, sbox))->encrypt(data.data(), a.data(), data.size());
        legacyV3proto::create_ecb_context(v4Key(k, sbox))->encrypt(data.data(), b.data(), data.size());
        EXPECT_EQ(toHex(a), toHex(b)) << "ECB";

        // 333 bytes are 41 blocks and 5 bytes over, so CFB ends inside a block. The rest of both
        // buffers still holds the ECB output, so the comparison of whole buffers covers that tail
        // again.
        Crypto::create_cfb_context(ckKey(k, sbox), iv.data())->encrypt(data.data(), a.data(), 333);
        legacyV3proto::create_cfb_context(v4Key(k, sbox), iv.data())->encrypt(data.data(), b.data(), 333);
        EXPECT_EQ(toHex(a), toHex(b)) << "CFB";

        Crypto::create_cbc_context(ckKey(k, sbox), iv.data())->encrypt(data.data(), a.data(), data.size());
        legacyV3proto::create_cbc_context(v4Key(k, sbox), iv.data())->encrypt(data.data(), b.data(), data.size());
        EXPECT_EQ(toHex(a), toHex(b)) << "CBC";

        auto ci = Crypto::create_imit_context(ckKey(k, sbox));
        auto vi = legacyV3proto::create_imit_context(v4Key(k, sbox));
        ci->imit(data.data(), data.size(), 0);
        vi->imit(data.data(), data.size(), 0);
        EXPECT_EQ(ci->result(), vi->result()) << "imit";

        // Masked keys: the same clear key under both masking algorithms.
        for (int alg : {1, 2}) {
            Bytes mask = randomBytes(32, seed++);
            Crypto::KeyP ck = Crypto::load_key(k.data(), mask.data(), alg);
            legacyV3proto::KeyP vk = legacyV3proto::load_key(k.data(), mask.data(), alg);
            uint8_t ca[32], va[32];
            // Keys are compared after unmasking, and only with each other: the check is that both
            // libraries treat the mask alike, not that the result equals k.
            ck->dump_unmasked(ca);
            vk->dump_unmasked(va);
            EXPECT_EQ(0, std::memcmp(ca, va, 32)) << alg;
        }
    }
}

TEST(SharedGostLayer, HashesGiveTheSameBytes)
{
    // 1000 is a multiple of neither 32 nor 64, so a hash working in blocks of either size has to
    // deal with a partial last block.
    Bytes data = randomBytes(1000, 7);
    for (int sbox = 0; sbox <= 2; ++sbox) {
        auto a = Crypto::create_hash_context(static_cast<Crypto::StandartSbox>(sbox));
        auto b = legacyV3proto::create_hash_context(static_cast<legacyV3proto::StandartSbox>(sbox));
        a->hash(data.data(), data.size());
        b->hash(data.data(), data.size());
        EXPECT_EQ(toHex(a->result(), 32), toHex(b->result(), 32)) << sbox;
    }
    for (unsigned long bits : {256ul, 512ul}) {
        auto a = Crypto::create_hash_12_context(bits);
        auto b = legacyV3proto::create_hash_12_context(bits);
        a->hash(data.data(), data.size());
        b->hash(data.data(), data.size());
        // The context is created with a size in bits while toHex wants bytes, hence 32 and 64
        // here.
        EXPECT_EQ(toHex(a->result(), bits / 8), toHex(b->result(), bits / 8)) << bits;
    }
}

TEST(SharedGostLayer, SignatureContextsAgree)
{
    Bytes priv = randomBytes(32, 11), peer = randomBytes(32, 12), ukm = randomBytes(8, 13);
    auto cs = Crypto::create_sig_context();
    auto vs = legacyV3proto::create_sig_context();
    uint8_t cpub[64], vpub[64], peerPub[64];
    // The private key is supplied, not drawn, so both libraries must arrive at the same public
    // key. Later steps use these keys, so a failure ends the test.
    ASSERT_TRUE(cs->generate_key_pair(cpub, priv.data()));
    ASSERT_TRUE(vs->generate_key_pair(vpub, priv.data()));
    EXPECT_EQ(toHex(cpub, 64), toHex(vpub, 64));
    ASSERT_TRUE(cs->generate_key_pair(peerPub, peer.data()));

    // libv4proto's agreement is libcipherkit's for protocol version 1.
    cs->setProtoVer(V3Proto::ProtoVersion1);
    Crypto::KeyP ck = cs->make_key(peerPub, priv.data(), ukm.data());
    legacyV3proto::KeyP vk = vs->make_key(peerPub, priv.data(), ukm.data());
    ASSERT_TRUE(ck && vk);
    uint8_t a[32], b[32];
    ck->dump_unmasked(a);
    vk->dump_unmasked(b);
    EXPECT_EQ(toHex(a, 32), toHex(b, 32));

    // A libcipherkit signature verifies in libv4proto's context.
    Bytes msg = randomBytes(50, 14);
    // Each library hashes the message itself because its signature context takes its own hash
    // type. The signature is verified, not compared byte for byte, since GOST signing uses a fresh
    // random number each time.
    boost::shared_ptr<Crypto::Hash_Context> ch = Crypto::create_hash_12_context(256);
    ch->hash(msg.data(), msg.size());
    uint8_t sig[64];
    ASSERT_TRUE(cs->sign(priv.data(), ch, sig));
    boost::shared_ptr<legacyV3proto::Hash_Context> vh = legacyV3proto::create_hash_12_context(256);
    vh->hash(msg.data(), msg.size());
    // check returns 0 for a good signature, the reverse of sign, whose result is tested as true.
    EXPECT_EQ(0, vs->check(cpub, vh, sig));
    sig[3] ^= 1;
    EXPECT_NE(0, vs->check(cpub, vh, sig));
}

TEST(SharedGostLayer, StoredRecordsOpenAcrossLibraries)
{
    Bytes keyBytes = randomBytes(32, 21), seedBytes = randomBytes(40, 22), salt = randomBytes(32, 23);
    const std::string pw = "pass phrase";

    // The same derivation.
    SecContainer ckPass;
    ckPass.assign(reinterpret_cast<const uint8_t *>(pw.data()), pw.size());
    V4SecContainer v4Pass;
    v4Pass.assign(reinterpret_cast<const uint8_t *>(pw.data()), pw.size());
    SecContainer ckOut;
    V4SecContainer v4Out;
    ASSERT_TRUE(KeyFactory::generatePBKDF2(ckPass, salt.data(), salt.size(), 2000, 32, ckOut));
    ASSERT_TRUE(legacyV3proto::generatePBKDF2(v4Pass, salt.data(), salt.size(), 2000, 32, v4Out));
    EXPECT_EQ(toHex(ckOut.data(), ckOut.size()), toHex(v4Out.bytes));

    // libv4proto seals, libcipherkit opens.
    V4PKey vKey(keyBytes.data(), 32);
    V4PSeed vSeed(seedBytes.data(), 40);
    V4SecContainer v4Salt;
    v4Salt.assign(salt.data(), salt.size());
    legacyV3proto::StoredPrivateKey v4Record;
    ASSERT_TRUE(legacyV3proto::encryptRas3Key(vKey, vSeed, &v4Record, v4Pass, v4Salt));
    StoredPrivateKey ckRecord;
    // The record types are unrelated to the compiler, so the bytes are copied as they lie. Both
    // structs must keep the same size and field layout; each direction copies the size of its
    // destination and would read past a smaller source.
    std::memcpy(&ckRecord, &v4Record, sizeof ckRecord);
    MaskedSecContainer<32> openedKey(RandomUseWeak);
    MaskedSecContainer<40> openedSeed(RandomUseWeak);
    ASSERT_TRUE(KeyFactory::decryptKey(ckRecord, &openedKey, &openedSeed, ckPass));
    SecContainer plain;
    openedKey.body(plain);
    EXPECT_EQ(toHex(plain.data(), plain.size()), toHex(keyBytes));
    // plain is reused, so body has to replace the earlier 32 bytes with the 40 of the seed, not
    // append to them.
    openedSeed.body(plain);
    EXPECT_EQ(toHex(plain.data(), plain.size()), toHex(seedBytes));

    // libcipherkit seals (with its own salt), libv4proto opens; resealed by
    // libv4proto with that salt, the record is the same byte for byte.
    MaskedSecContainer<32> cKey(RandomUseWeak);
    MaskedSecContainer<40> cSeed(RandomUseWeak);
    cKey.assign(keyBytes.data(), 32);
    cSeed.assign(seedBytes.data(), 40);
    ASSERT_TRUE(KeyFactory::encryptKey(cKey, cSeed, &ckRecord, ckPass));
    std::memcpy(&v4Record, &ckRecord, sizeof v4Record);
    V4MaskedSecContainer k2, s2;
    ASSERT_TRUE(legacyV3proto::decryptRas3Key(v4Record, &k2, &s2, v4Pass));
    V4SecContainer p2;
    k2.body(p2);
    EXPECT_EQ(toHex(p2.bytes), toHex(keyBytes));
    s2.body(p2);
    EXPECT_EQ(toHex(p2.bytes), toHex(seedBytes));
    V4SecContainer ckSalt;
    // encryptKey takes no salt argument, so the one it chose is read back from the record.
    // Resealing can match only if the salt is the sole input that varies between two seals.
    ckSalt.assign(ckRecord.salt, 32);
    legacyV3proto::StoredPrivateKey resealed;
    ASSERT_TRUE(legacyV3proto::encryptRas3Key(vKey, vSeed, &resealed, v4Pass, ckSalt));
    EXPECT_EQ(toHex(reinterpret_cast<uint8_t *>(&resealed), 120), toHex(reinterpret_cast<uint8_t *>(&ckRecord), 120));
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Exit codes 2 and 3 tell a failed setup from failed tests, for which RUN_ALL_TESTS returns 1.
    if (hlcInit() != HLC_STATUS_OK)
        return 2;
    // libcipherkit seals with the GOST generator, which must be seeded.
    random_seed_t seed, next;
    // The seed is a fixed pattern, so every run starts the generator alike: the first bytes are
    // 0x3c, 0x39 and 0x36.
    for (size_t i = 0; i < sizeof seed.bytes; ++i)
        seed.bytes[i] = static_cast<uint8_t>(0x3c ^ (i * 5));
    if (random_set_custom_seed(nullptr, &seed, &next) != HLC_STATUS_OK)
        return 3;
    attachLog("gostlayer-shared-tests.txt");
    int rc = RUN_ALL_TESTS();
    detachLog();
    return rc;
}
