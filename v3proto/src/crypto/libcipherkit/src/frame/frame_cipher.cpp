// The legacy frame cipher: table-driven GOST 28147-89 (RFC 5830 conventions:
// N1 = bytes 0..3, N2 = bytes 4..7, key words little-endian).
#include "frame/frame_cipher.h"

#include "cipherkit_settings.h"
#include "log_impl.h"

#include <hlcrypt/hlc_instance.h>

#include <climits>
#include <cstring>

namespace {

typedef const uint32_t (*Tables)[256];

inline uint32_t load32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline void store32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

inline uint32_t rol11(uint32_t x) { return x << 11 | x >> 21; }

// Substitution and rotation of one word.
inline uint32_t f(Tables t, uint32_t x)
{
    return t[0][x & 0xff] ^ t[1][(x >> 8) & 0xff] ^ t[2][(x >> 16) & 0xff] ^ t[3][x >> 24];
}

// One round's update of the other half: b ^ f(x). A single block waits on
// every round, so the four loads are combined as a tree with b taken in
// while they run, not as one chain of XORs after the last of them.
inline uint32_t mix(Tables t, uint32_t b, uint32_t x)
{
    uint32_t u = t[0][x & 0xff] ^ t[1][(x >> 8) & 0xff];
    uint32_t v = b ^ t[3][x >> 24];
    __asm__("" : "+r"(u), "+r"(v));
    return (u ^ v) ^ t[2][(x >> 16) & 0xff];
}

// The round key source: plain words, or masked words with their mask.
struct PlainKey {
    const uint32_t *k;
    uint32_t operator[](int i) const { return k[i]; }
};
struct MaskedKey {
    const uint32_t *k;
    const uint32_t *m;
    uint32_t operator[](int i) const { return k[i] - m[i]; }
};

// 32 rounds K0..K7 three times, then K7..K0; the output is (N2, N1).
template <class K>
inline void encryptWords(uint32_t &n1, uint32_t &n2, const K &k, Tables t)
{
    uint32_t a = n1, b = n2;
    for (int r = 0; r < 3; ++r) {
        b = mix(t, b, a + k[0]);
        a = mix(t, a, b + k[1]);
        b = mix(t, b, a + k[2]);
        a = mix(t, a, b + k[3]);
        b = mix(t, b, a + k[4]);
        a = mix(t, a, b + k[5]);
        b = mix(t, b, a + k[6]);
        a = mix(t, a, b + k[7]);
    }
    b = mix(t, b, a + k[7]);
    a = mix(t, a, b + k[6]);
    b = mix(t, b, a + k[5]);
    a = mix(t, a, b + k[4]);
    b = mix(t, b, a + k[3]);
    a = mix(t, a, b + k[2]);
    b = mix(t, b, a + k[1]);
    a = mix(t, a, b + k[0]);
    n1 = b;
    n2 = a;
}

// The MAC transformation: 16 rounds K0..K7 twice, no final swap.
inline void macWords(uint32_t &n1, uint32_t &n2, const uint32_t *k, Tables t)
{
    uint32_t a = n1, b = n2;
    for (int r = 0; r < 2; ++r) {
        b = mix(t, b, a + k[0]);
        a = mix(t, a, b + k[1]);
        b = mix(t, b, a + k[2]);
        a = mix(t, a, b + k[3]);
        b = mix(t, b, a + k[4]);
        a = mix(t, a, b + k[5]);
        b = mix(t, b, a + k[6]);
        a = mix(t, a, b + k[7]);
    }
    n1 = a;
    n2 = b;
}

// Four independent blocks, round by round: each round of one block waits on
// its table loads, and the other three fill the gaps.
inline void encryptWords4(uint32_t *w, const uint32_t *k, Tables t)
{
    uint32_t a0 = w[0], b0 = w[1], a1 = w[2], b1 = w[3], a2 = w[4], b2 = w[5], a3 = w[6], b3 = w[7];
#define FK_ROUND(x, y, j)                                                                                        \
    y##0 = mix(t, y##0, x##0 + k[j]);                                                                                   \
    y##1 = mix(t, y##1, x##1 + k[j]);                                                                                   \
    y##2 = mix(t, y##2, x##2 + k[j]);                                                                                   \
    y##3 ^= f(t, x##3 + k[j])
    for (int r = 0; r < 3; ++r) {
        for (int j = 0; j < 8; j += 2) {
            FK_ROUND(a, b, j);
            FK_ROUND(b, a, j + 1);
        }
    }
    for (int j = 7; j > 0; j -= 2) {
        FK_ROUND(a, b, j);
        FK_ROUND(b, a, j - 1);
    }
#undef FK_ROUND
    w[0] = b0;
    w[1] = a0;
    w[2] = b1;
    w[3] = a1;
    w[4] = b2;
    w[5] = a2;
    w[6] = b3;
    w[7] = a3;
}

// Whole payload blocks sealed in one pass: the CFB register (r1, r2)
// encrypts each block while the imit state (m1, m2) takes the same
// plaintext. The imit's 16 rounds run beside the first 16 of the
// encryption (the same key order), two independent chains in step.
void sealBlocks(uint8_t *buf, size_t blocks, const uint32_t *k, Tables t, uint32_t &r1, uint32_t &r2, uint32_t &m1,
                uint32_t &m2)
{
    uint32_t a = r1, b = r2, c = m1, d = m2;
    for (; blocks; --blocks, buf += 8) {
        const uint32_t p1 = load32(buf), p2 = load32(buf + 4);
        c ^= p1;
        d ^= p2;
        for (int r = 0; r < 2; ++r) {
            for (int j = 0; j < 8; j += 2) {
                b = mix(t, b, a + k[j]);
                d = mix(t, d, c + k[j]);
                a = mix(t, a, b + k[j + 1]);
                c = mix(t, c, d + k[j + 1]);
            }
        }
        for (int j = 0; j < 8; j += 2) {
            b = mix(t, b, a + k[j]);
            a = mix(t, a, b + k[j + 1]);
        }
        for (int j = 7; j > 0; j -= 2) {
            b = mix(t, b, a + k[j]);
            a = mix(t, a, b + k[j - 1]);
        }
        // The output block is (N2, N1) of the encryption, then the ciphertext
        // is the next register.
        const uint32_t o1 = b ^ p1, o2 = a ^ p2;
        store32(buf, o1);
        store32(buf + 4, o2);
        a = o1;
        b = o2;
    }
    r1 = a;
    r2 = b;
    m1 = c;
    m2 = d;
}

// Streaming CFB; whole blocks go through the words directly when the
// register is at position 0.
template <class K>
void cfb(const uint8_t *in, uint8_t *out, size_t len, const K &k, uint8_t *reg, Tables t, uint32_t *pos,
         bool decrypt)
{
    uint32_t p = *pos & 7;
    while (len && p) {
        uint8_t c = in[0];
        uint8_t o = c ^ reg[p];
        reg[p] = decrypt ? c : o;
        *out++ = o;
        ++in;
        --len;
        p = (p + 1) & 7;
    }
    if (len >= 8) {
        uint32_t n1 = load32(reg), n2 = load32(reg + 4);
        while (len >= 8) {
            encryptWords(n1, n2, k, t);
            uint32_t i1 = load32(in), i2 = load32(in + 4);
            uint32_t o1 = i1 ^ n1, o2 = i2 ^ n2;
            store32(out, o1);
            store32(out + 4, o2);
            n1 = decrypt ? i1 : o1;
            n2 = decrypt ? i2 : o2;
            in += 8;
            out += 8;
            len -= 8;
        }
        store32(reg, n1);
        store32(reg + 4, n2);
    }
    if (len) {
        uint32_t n1 = load32(reg), n2 = load32(reg + 4);
        encryptWords(n1, n2, k, t);
        store32(reg, n1);
        store32(reg + 4, n2);
        for (; len; --len, ++p) {
            uint8_t c = *in++;
            uint8_t o = c ^ reg[p];
            reg[p] = decrypt ? c : o;
            *out++ = o;
        }
    }
    *pos = p & 7;
}

void imitInto(const uint8_t *data, size_t len, const uint32_t *key, Tables t, uint8_t *state)
{
    uint32_t n1 = load32(state), n2 = load32(state + 4);
    uint8_t block[8];
    while (len > 8) {
        n1 ^= load32(data);
        n2 ^= load32(data + 4);
        macWords(n1, n2, key, t);
        data += 8;
        len -= 8;
    }
    // The last group (possibly empty), zero-padded.
    std::memset(block, 0, sizeof block);
    if (len)
        std::memcpy(block, data, len);
    n1 ^= load32(block);
    n2 ^= load32(block + 4);
    macWords(n1, n2, key, t);
    store32(state, n1);
    store32(state + 4, n2);
    hlc_memreset_s(block, sizeof block);
}

void fillSboxTables(enc_info *s, const uint8_t *sbox)
{
    for (int a = 0; a < 4; ++a)
        varmonde_gost_expand_ltab(sbox, s->sbox[a], a);
}

// Counter tables: 512 zero bytes CFB-encrypted under the session key from
// the iv, encrypted again from the iv until no row of sixteen 16-bit values
// repeats one.
void fillCounterTables(enc_info *s)
{
    uint8_t a[512];
    std::memset(a, 0, sizeof a);
    const PlainKey k{s->key};
    for (;;) {
        uint8_t reg[8];
        std::memcpy(reg, s->iv, 8);
        uint32_t pos = 0;
        cfb(a, a, sizeof a, k, reg, s->sbox, &pos, false);
        hlc_memreset_s(reg, sizeof reg);
        bool distinct = true;
        for (int r = 0; r < 16 && distinct; ++r) {
            for (int i = 0; i < 16 && distinct; ++i) {
                uint16_t ui = static_cast<uint16_t>(a[2 * (16 * r + i)] | a[2 * (16 * r + i) + 1] << 8);
                for (int j = i + 1; j < 16; ++j) {
                    uint16_t uj = static_cast<uint16_t>(a[2 * (16 * r + j)] | a[2 * (16 * r + j) + 1] << 8);
                    if (ui == uj) {
                        distinct = false;
                        break;
                    }
                }
            }
        }
        if (distinct)
            break;
    }
    auto u = [&a](int i) { return static_cast<uint32_t>(a[2 * i] | a[2 * i + 1] << 8); };
    for (int t = 0; t < 8; ++t)
        for (int h = 0; h < 16; ++h)
            for (int l = 0; l < 16; ++l)
                s->ctab[t][16 * h + l] = __builtin_bswap32(u(32 * t + h) << 16 | u(32 * t + 16 + l));
    hlc_memreset_s(a, sizeof a);
}

// The frame key for counter n.
void frameKey(const enc_info *s, uint64_t n, uint32_t *w)
{
    static_assert(sizeof CipherkitSettings::derivedKeyFixedKey == 32, "a 32-byte counter key");
    uint32_t ck[8];
    for (int i = 0; i < 8; ++i)
        ck[i] = load32(CipherkitSettings::derivedKeyFixedKey + 4 * i);
    uint8_t x[8];
    for (int i = 0; i < 8; ++i)
        x[i] = static_cast<uint8_t>(n >> (56 - 8 * i));
    uint32_t n1 = load32(x), n2 = load32(x + 4);
    encryptWords(n1, n2, PlainKey{ck}, s->sbox);
    store32(x, n1);
    store32(x + 4, n2);
    for (int i = 0; i < 8; ++i)
        w[i] = s->ctab[i][x[i]];
    // ck is the program's fixed counter key and x its encryption of the
    // counter that travels in the clear: neither is a secret to wipe (each
    // wipe draws from the random generator).
    encryptWords4(w, s->key, s->sbox);
}

// Whether counter n may be accepted: above the highest, or up to 15 below it
// and not seen yet. Counter 0 is never sent.
bool counterAcceptable(const enc_info *s, uint64_t n)
{
    if (n == 0)
        return false;
    if (n > s->counter)
        return true;
    uint64_t back = s->counter - n;
    return back < 16 && !(s->window >> back & 1);
}

void acceptCounter(enc_info *s, uint64_t n)
{
    if (n > s->counter) {
        uint64_t shift = n - s->counter;
        s->window = shift >= 64 ? 0 : s->window << shift;
        s->window |= 1;
        s->counter = n;
    } else {
        s->window |= uint64_t(1) << (s->counter - n);
    }
}

} // namespace

extern "C" {

void gost_encrypt_c(uint32_t *block, const uint32_t *key, const uint32_t (*tables)[256])
{
    encryptWords(block[0], block[1], PlainKey{key}, tables);
}

void varmonde_gost_expand_ltab(const uint8_t *sbox, uint32_t *table, int pos)
{
    const int a = pos & 3;
    for (int v = 0; v < 256; ++v) {
        uint32_t lo = sbox[4 * (v & 15) + a] & 0x0f;
        uint32_t hi = sbox[4 * (v >> 4) + a] >> 4;
        table[v] = rol11((hi << 4 | lo) << (8 * a));
    }
}

void varmonde_gost_encrypt(const uint8_t *in, uint8_t *out, size_t len, const uint32_t *key, uint8_t *reg,
                           const uint32_t (*tables)[256], uint32_t *pos)
{
    cfb(in, out, len, PlainKey{key}, reg, tables, pos, false);
}

void varmonde_gost_decrypt(const char *in, char *out, size_t len, const uint32_t *key, uint8_t *reg,
                           const uint32_t (*tables)[256], uint32_t *pos)
{
    cfb(reinterpret_cast<const uint8_t *>(in), reinterpret_cast<uint8_t *>(out), len, PlainKey{key}, reg, tables,
        pos, true);
}

void varmonde_gost_fapsi_masked_encrypt(const uint8_t *in, uint8_t *out, size_t len, const uint32_t *maskedKey,
                                        const uint32_t *mask, uint8_t *reg, const uint32_t (*tables)[256],
                                        uint32_t *pos)
{
    cfb(in, out, len, MaskedKey{maskedKey, mask}, reg, tables, pos, false);
}

void varmonde_gost_imit(const uint8_t *data, unsigned len, const uint32_t *key, const uint32_t (*tables)[256],
                        uint8_t *state)
{
    imitInto(data, len, key, tables, state);
}

} // extern "C"

namespace CRYPTO {

uint64_t hton64(uint64_t v) { return __builtin_bswap64(v); }

int InitEncryptKey(enc_info *state, const uint32_t *key, const uint32_t *mask, const uint8_t *iv,
                   const uint8_t *sbox)
{
    fillSboxTables(state, sbox);
    std::memcpy(state->key, key, sizeof state->key);
    std::memcpy(state->iv, iv, sizeof state->iv);
    std::memcpy(state->mask, mask, sizeof state->mask);
    fillCounterTables(state);
    return 0;
}

uint32_t EncryptFrame(enc_info *state, uint8_t *buf, size_t L)
{
    uint64_t n = ++state->counter;
    uint32_t fk[8];
    frameKey(state, n, fk);
    for (int i = 0; i < 8; ++i)
        buf[L + i] = static_cast<uint8_t>(n >> (56 - 8 * i));
    // The payload's whole blocks are sealed (imit and CFB) in one pass; the
    // imit then takes the rest of the plaintext and the counter before the
    // payload's last partial block is encrypted.
    const size_t whole = L / 8;
    uint32_t r1 = load32(state->iv), r2 = load32(state->iv + 4), m1 = 0, m2 = 0;
    sealBlocks(buf, whole, fk, state->sbox, r1, r2, m1, m2);
    uint8_t mac[8];
    store32(mac, m1);
    store32(mac + 4, m2);
    imitInto(buf + 8 * whole, L + 8 - 8 * whole, fk, state->sbox, mac);
    uint8_t reg[8];
    store32(reg, r1);
    store32(reg + 4, r2);
    uint32_t pos = 0;
    cfb(buf + 8 * whole, buf + 8 * whole, L - 8 * whole, PlainKey{fk}, reg, state->sbox, &pos, false);
    std::memcpy(buf + L + 8, mac, 8);
    hlc_memreset_s(fk, sizeof fk);
    hlc_memreset_s(reg, sizeof reg);
    return static_cast<uint32_t>(L + 16);
}

int DecryptFrame(enc_info *state, char *frame, size_t len)
{
    long r = DecryptFramePayload(state, frame, len);
    return r < 0 ? 0 : static_cast<int>(r);
}

long DecryptFramePayload(enc_info *state, char *frame, size_t len)
{
    // 16 bytes are a frame with an empty payload, which EncryptFrame makes.
    if (len < 16 || len - 16 > static_cast<size_t>(INT_MAX) || !frame) {
        Log::err("decryption error - invalid packet size\n");
        return -1;
    }
    uint8_t *buf = reinterpret_cast<uint8_t *>(frame);
    const size_t L = len - 16;
    uint64_t n = 0;
    for (int i = 0; i < 8; ++i)
        n = n << 8 | buf[L + i];
    if (!counterAcceptable(state, n)) {
        Log::err("decryption error - counter does not match (received %lli,expected %lli)\n",
                 static_cast<long long>(n), static_cast<long long>(state->counter + 1));
        return -1;
    }
    uint32_t fk[8];
    frameKey(state, n, fk);
    uint8_t reg[8];
    std::memcpy(reg, state->iv, 8);
    uint32_t pos = 0;
    cfb(buf, buf, L, PlainKey{fk}, reg, state->sbox, &pos, true);
    uint8_t mac[8] = {};
    imitInto(buf, L + 8, fk, state->sbox, mac);
    uint8_t diff = 0;
    for (int i = 0; i < 8; ++i)
        diff |= static_cast<uint8_t>(mac[i] ^ buf[L + 8 + i]);
    hlc_memreset_s(fk, sizeof fk);
    hlc_memreset_s(reg, sizeof reg);
    hlc_memreset_s(mac, sizeof mac);
    if (diff != 0) {
        // The forged payload's decryption is not handed out.
        hlc_memreset_s(buf, L);
        Log::err("decryption error - imit does not match \n");
        return -1;
    }
    acceptCounter(state, n);
    return static_cast<long>(L);
}

} // namespace CRYPTO
