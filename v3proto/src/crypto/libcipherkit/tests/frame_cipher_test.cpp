// The legacy frame cipher: its block function, CFB and imit against openssl's
// GOST 28147-89 (CryptoPro-A packed as a session S-box), and the frame
// layer's counter window between two mirrored states.
#include "ck_test_util.h"
#include "frame/frame_cipher.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

namespace frame_cipher_test {

using vrt::test::Bytes;
using vrt::test::randomBytes;
using vrt::test::toHex;

namespace {

// id-Gost28147-89-CryptoPro-A-ParamSet in the packed session form: byte
// 4j + a holds S(2a)[j] in its low nibble and S(2a+1)[j] in its high one.
const uint8_t kCryptoProA[64] = {
    0x39, 0xEE, 0x3B, 0xB1, 0x76, 0x74, 0xA5, 0xAD, 0xE3, 0xA6, 0xD1, 0xF2, 0x92, 0xC2, 0xC9, 0x59,
    0x88, 0xDB, 0x18, 0x07, 0xAB, 0x13, 0x2D, 0xCA, 0xF1, 0x3D, 0x0F, 0xE6, 0x07, 0x98, 0xB0, 0x80,
    0x5A, 0x0C, 0x7E, 0x68, 0x24, 0x2F, 0x54, 0x2C, 0x6E, 0xB5, 0x92, 0x34, 0xCF, 0x4A, 0x43, 0x95,
    0xBC, 0xF0, 0x8C, 0x1F, 0x40, 0x87, 0xF7, 0x73, 0xDD, 0x51, 0xEA, 0xDB, 0x15, 0x69, 0x66, 0x4E,
};

struct Tables {
    uint32_t t[4][256];
    explicit Tables(const uint8_t *sbox)
    {
        for (int a = 0; a < 4; ++a)
            varmonde_gost_expand_ltab(sbox, t[a], a);
    }
};

void keyWords(const Bytes &k, uint32_t *w)
{
    for (int i = 0; i < 8; ++i)
        w[i] = uint32_t(k[4 * i]) | uint32_t(k[4 * i + 1]) << 8 | uint32_t(k[4 * i + 2]) << 16 |
               uint32_t(k[4 * i + 3]) << 24;
}

// A state as the session makes it: zero-filled, then initialised.
std::unique_ptr<enc_info> makeState(const Bytes &key, const Bytes &iv, const uint8_t *sbox)
{
    std::unique_ptr<enc_info> s(new enc_info);
    std::memset(s.get(), 0, sizeof *s);
    uint32_t k[8], m[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    keyWords(key, k);
    CRYPTO::InitEncryptKey(s.get(), k, m, iv.data(), sbox);
    return s;
}

Bytes encryptFrame(enc_info *s, const Bytes &payload)
{
    Bytes buf(payload);
    buf.resize(payload.size() + 16);
    uint32_t n = CRYPTO::EncryptFrame(s, buf.data(), payload.size());
    EXPECT_EQ(n, payload.size() + 16);
    return buf;
}

// The payload length, or 0; the plain payload in *out.
int decryptFrame(enc_info *s, Bytes frame, Bytes *out = nullptr)
{
    int n = CRYPTO::DecryptFrame(s, reinterpret_cast<char *>(frame.data()), frame.size());
    if (out)
        out->assign(frame.begin(), frame.begin() + std::max(n, 0));
    return n;
}

uint64_t frameCounter(const Bytes &frame)
{
    uint64_t n = 0;
    for (size_t i = frame.size() - 16; i < frame.size() - 8; ++i)
        n = n << 8 | frame[i];
    return n;
}

bool logged(const std::string &text)
{
    for (const auto &l : cktest::capturedLines())
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

} // namespace

// openssl's gost89 is CFB with CryptoPro key meshing after 1024 bytes; below
// that it is plain CFB. The streaming register is fed in uneven pieces.
TEST(FrameCipherPeer, CfbEqualsOpensslGost89)
{
    CK_SKIP_WITHOUT_GOST();
    cktest::ScopedParams params("id-Gost28147-89-CryptoPro-A-ParamSet");
    Tables t(kCryptoProA);
    uint64_t seed = 100;
    for (size_t len : {8u, 21u, 777u, 1024u}) {
        Bytes k = randomBytes(32, seed++), iv = randomBytes(8, seed++), data = randomBytes(len, seed++);
        Bytes theirs = cktest::opensslEnc("gost89", k, iv, data);
        uint32_t kw[8];
        keyWords(k, kw);

        Bytes ours(len);
        uint8_t reg[8];
        std::memcpy(reg, iv.data(), 8);
        uint32_t pos = 0;
        for (size_t off = 0, step = 3; off < len; off += step, step = step * 2 + 1) {
            size_t n = std::min(step, len - off);
            varmonde_gost_encrypt(data.data() + off, ours.data() + off, n, kw, reg, t.t, &pos);
        }
        EXPECT_EQ(toHex(ours), toHex(theirs)) << len;

        Bytes back(len);
        std::memcpy(reg, iv.data(), 8);
        pos = 0;
        varmonde_gost_decrypt(reinterpret_cast<const char *>(theirs.data()), reinterpret_cast<char *>(back.data()),
                              len, kw, reg, t.t, &pos);
        EXPECT_EQ(back, data) << len;
    }
}

// openssl's gost-mac (CryptoPro-A) pads the last partial block with zeros,
// as the frame imit does; a one-block message it pads further, so messages
// start at two blocks here.
TEST(FrameCipherPeer, ImitEqualsGostMac)
{
    CK_SKIP_WITHOUT_GOST();
    Tables t(kCryptoProA);
    uint64_t seed = 200;
    for (size_t len : {16u, 21u, 40u, 1000u}) {
        Bytes k = randomBytes(32, seed++), data = randomBytes(len, seed++);
        uint32_t kw[8];
        keyWords(k, kw);
        uint8_t state[8] = {};
        varmonde_gost_imit(data.data(), static_cast<unsigned>(len), kw, t.t, state);
        EXPECT_EQ(toHex(Bytes(state, state + 8)), toHex(cktest::opensslMac("gost-mac", k, data))) << len;
    }
}

TEST(FrameCipher, BlockFunctionAndMaskedKeyAgree)
{
    Tables t(kCryptoProA);
    Bytes k = randomBytes(32, 1), iv = randomBytes(8, 2), data = randomBytes(100, 3);
    uint32_t kw[8], mask[8], masked[8];
    keyWords(k, kw);
    for (int i = 0; i < 8; ++i) {
        mask[i] = 0x9e3779b9u * (i + 1);
        masked[i] = kw[i] + mask[i];
    }
    Bytes plain(100), viaMask(100);
    uint8_t r1[8], r2[8];
    std::memcpy(r1, iv.data(), 8);
    std::memcpy(r2, iv.data(), 8);
    uint32_t p1 = 0, p2 = 0;
    varmonde_gost_encrypt(data.data(), plain.data(), 100, kw, r1, t.t, &p1);
    varmonde_gost_fapsi_masked_encrypt(data.data(), viaMask.data(), 100, masked, mask, r2, t.t, &p2);
    EXPECT_EQ(plain, viaMask);
    EXPECT_EQ(p1, 100u % 8);

    // The first CFB byte block is the iv encrypted by the block function.
    uint32_t block[2];
    std::memcpy(block, iv.data(), 8);
    gost_encrypt_c(block, kw, t.t);
    uint8_t gamma[8];
    std::memcpy(gamma, block, 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(plain[i], data[i] ^ gamma[i]);

    EXPECT_EQ(CRYPTO::hton64(0x0102030405060708ull), 0x0807060504030201ull);
}

TEST(FrameCipher, CounterTablesDependOnKeyAndIvOnly)
{
    Bytes k = randomBytes(32, 5), iv = randomBytes(8, 6);
    auto a = makeState(k, iv, kCryptoProA);
    auto b = makeState(k, iv, kCryptoProA);
    EXPECT_EQ(0, std::memcmp(a->ctab, b->ctab, sizeof a->ctab));
    auto c = makeState(k, randomBytes(8, 7), kCryptoProA);
    EXPECT_NE(0, std::memcmp(a->ctab, c->ctab, sizeof a->ctab));
    // Each table draws its high and low halves from rows of distinct values,
    // so every table holds 256 distinct words.
    for (int t = 0; t < 8; ++t) {
        std::set<uint32_t> words(a->ctab[t], a->ctab[t] + 256);
        EXPECT_EQ(words.size(), 256u) << t;
    }
    EXPECT_EQ(a->counter, 0u);
}

class FrameExchange : public ::testing::Test {
protected:
    Bytes key = randomBytes(32, 11), iv = randomBytes(8, 12);
    std::unique_ptr<enc_info> out = makeState(key, iv, kCryptoProA);
    std::unique_ptr<enc_info> in = makeState(key, iv, kCryptoProA);
    cktest::LogCapture capture;
};

TEST_F(FrameExchange, CountersAndRoundTrip)
{
    Bytes payload = randomBytes(1500, 13);
    Bytes f1 = encryptFrame(out.get(), payload);
    Bytes f2 = encryptFrame(out.get(), payload);
    Bytes f3 = encryptFrame(out.get(), Bytes(1, 0x7e));
    EXPECT_EQ(frameCounter(f1), 1u);
    EXPECT_EQ(frameCounter(f2), 2u);
    EXPECT_EQ(frameCounter(f3), 3u);
    // The frame key follows the counter: equal payloads, different ciphertexts.
    EXPECT_NE(Bytes(f1.begin(), f1.begin() + 1500), Bytes(f2.begin(), f2.begin() + 1500));
    EXPECT_NE(Bytes(f1.begin(), f1.begin() + 1500), payload);

    Bytes plain;
    EXPECT_EQ(decryptFrame(in.get(), f1, &plain), 1500);
    EXPECT_EQ(plain, payload);
    EXPECT_EQ(decryptFrame(in.get(), f2, &plain), 1500);
    EXPECT_EQ(plain, payload);
    EXPECT_EQ(decryptFrame(in.get(), f3, &plain), 1);
    EXPECT_EQ(plain, Bytes(1, 0x7e));
    EXPECT_EQ(in->counter, 3u);
}

// Sealing works the payload's whole blocks and the imit side by side;
// opening takes them one after the other. Every length around the block and
// the tail cases must agree, and a fixed frame keeps its known bytes.
TEST_F(FrameExchange, SealedFramesOpenAtEveryLength)
{
    for (size_t len : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 1023, 1024, 1500}) {
        Bytes payload = randomBytes(len, 20 + static_cast<int>(len));
        Bytes frame = encryptFrame(out.get(), payload);
        ASSERT_EQ(frame.size(), len + 16) << len;
        Bytes plain;
        EXPECT_EQ(decryptFrame(in.get(), frame, &plain), static_cast<int>(len)) << len;
        EXPECT_EQ(plain, payload) << len;
    }
}

TEST(FrameCipher, KnownFrames)
{
    Bytes key(32), iv(8);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(i * 7 + 1);
    for (size_t i = 0; i < iv.size(); ++i)
        iv[i] = static_cast<uint8_t>(0xA0 + i);
    auto s = makeState(key, iv, kCryptoProA);
    struct Case {
        size_t len;
        const char *frame;
    };
    const Case cases[] = {
        {0, "00000000000000013557ba89ac778a25"},
        {13, "fae284ae1820d74ff2f97126e5000000000000000279ae83704cfc3366"},
        {24, "1055e37070fd711cdccd49a38c655c163f2db5ef5fb2cb990000000000000003b69b542655a3b6b0"},
    };
    for (const Case &c : cases) {
        Bytes payload(c.len);
        for (size_t i = 0; i < c.len; ++i)
            payload[i] = static_cast<uint8_t>(i * 3 + 5);
        EXPECT_EQ(toHex(encryptFrame(s.get(), payload)), c.frame) << c.len;
    }
}

TEST_F(FrameExchange, EveryTamperedByteIsRefusedAndTheStateKept)
{
    Bytes payload = randomBytes(40, 14);
    Bytes good = encryptFrame(out.get(), payload);
    for (size_t i = 0; i < good.size(); ++i) {
        Bytes bad = good;
        bad[i] ^= 0x01;
        uint64_t counter = in->counter, window = in->window;
        EXPECT_EQ(decryptFrame(in.get(), bad), 0) << i;
        EXPECT_EQ(in->counter, counter) << i;
        EXPECT_EQ(in->window, window) << i;
    }
    EXPECT_TRUE(logged("decryption error - imit does not match"));
    // The genuine frame still passes after all the forgeries.
    Bytes plain;
    EXPECT_EQ(decryptFrame(in.get(), good, &plain), 40);
    EXPECT_EQ(plain, payload);
}

TEST_F(FrameExchange, ReplayWindow)
{
    std::vector<Bytes> frames;
    for (int i = 0; i < 40; ++i)
        frames.push_back(encryptFrame(out.get(), randomBytes(20, 100 + i)));

    EXPECT_EQ(decryptFrame(in.get(), frames[19]), 20); // counter 20
    // The same frame again is a replay.
    EXPECT_EQ(decryptFrame(in.get(), frames[19]), 0);
    EXPECT_TRUE(logged("counter does not match (received 20,expected 21)"));

    // 15 below the highest arrives late: accepted once, the highest stays.
    EXPECT_EQ(decryptFrame(in.get(), frames[4]), 20); // counter 5
    EXPECT_EQ(in->counter, 20u);
    EXPECT_EQ(decryptFrame(in.get(), frames[4]), 0);
    // 16 below is outside the window.
    cktest::capturedLines().clear();
    EXPECT_EQ(decryptFrame(in.get(), frames[3]), 0); // counter 4
    EXPECT_TRUE(logged("counter does not match (received 4,expected 21)"));

    // Reordered frames inside the window each pass once.
    for (int i : {24, 21, 22, 20, 23})
        EXPECT_EQ(decryptFrame(in.get(), frames[i]), 20) << i;
    for (int i : {20, 21, 22, 23, 24})
        EXPECT_EQ(decryptFrame(in.get(), frames[i]), 0) << i;
    EXPECT_EQ(in->counter, 25u);

    // A far jump forgets the old window.
    EXPECT_EQ(decryptFrame(in.get(), frames[39]), 20);
    EXPECT_EQ(decryptFrame(in.get(), frames[25]), 20); // 15 below 40
    EXPECT_EQ(decryptFrame(in.get(), frames[24]), 0);  // 15 below, seen before
}

TEST_F(FrameExchange, ShortFramesAndCounterZero)
{
    // An empty payload round-trips: its 16-byte frame is accepted once, its
    // counter taken, and a damaged or replayed one is refused.
    Bytes empty = encryptFrame(out.get(), Bytes());
    EXPECT_EQ(empty.size(), 16u);
    Bytes tampered = empty;
    tampered[15] ^= 1;
    EXPECT_EQ(CRYPTO::DecryptFramePayload(in.get(), reinterpret_cast<char *>(tampered.data()), 16), -1);
    EXPECT_EQ(in->counter, 0u);
    Bytes copy = empty;
    EXPECT_EQ(CRYPTO::DecryptFramePayload(in.get(), reinterpret_cast<char *>(copy.data()), 16), 0);
    EXPECT_EQ(in->counter, 1u);
    copy = empty;
    EXPECT_EQ(CRYPTO::DecryptFramePayload(in.get(), reinterpret_cast<char *>(copy.data()), 16), -1);
    EXPECT_EQ(decryptFrame(in.get(), encryptFrame(out.get(), Bytes(3, 7))), 3);

    Bytes fifteen(15, 0);
    EXPECT_EQ(CRYPTO::DecryptFramePayload(in.get(), reinterpret_cast<char *>(fifteen.data()), 15), -1);
    EXPECT_TRUE(logged("decryption error - invalid packet size"));
    EXPECT_EQ(decryptFrame(in.get(), Bytes(5, 0)), 0);
    EXPECT_EQ(CRYPTO::DecryptFrame(in.get(), nullptr, 0), 0);
    EXPECT_EQ(in->counter, 2u);

    // A frame claiming counter 0 is never accepted (no sender emits it).
    auto fresh = makeState(key, iv, kCryptoProA);
    Bytes zero(30, 0);
    EXPECT_EQ(decryptFrame(fresh.get(), zero), 0);
    EXPECT_EQ(fresh->counter, 0u);
}

TEST_F(FrameExchange, DirectionsWithDifferentIvsDoNotMix)
{
    auto other = makeState(key, randomBytes(8, 15), kCryptoProA);
    Bytes f = encryptFrame(other.get(), randomBytes(64, 16));
    EXPECT_EQ(decryptFrame(in.get(), f), 0);
    EXPECT_EQ(in->counter, 0u);
}

} // namespace frame_cipher_test
