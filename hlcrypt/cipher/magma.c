/* Magma (GOST R 34.12-2015, 64-bit block): straight-line rounds over the
 * lookup tables of the parameter set Z S-box object, and the routine set. */
#include "gost15_internal.h"

#include <string.h>

/* Runs the 64-bit Magma block cipher and its ECB, CTR, CBC and MAC loops over whole 8-byte blocks.
   Every routine that enciphers turns the 32-byte key into eight words on its stack, converts
   blocks between big-endian bytes and uint64_t, runs 32 table-driven rounds and wipes the words
   before returning. No state is kept here: counters and chaining values live in the caller's
   buffers and are written back, so a message may be split over calls at block boundaries. Single
   blocks go through hlcpGost15AlgMagma, whole runs through gost15_magma_bulk. */
static inline uint32_t load_be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

static inline void store_be32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

static inline uint64_t load_be64(const uint8_t *p) { return (uint64_t)load_be32(p) << 32 | load_be32(p + 4); }

static inline void store_be64(uint8_t *p, uint64_t v)
{
    store_be32(p, (uint32_t)(v >> 32));
    store_be32(p + 4, (uint32_t)v);
}

typedef const uint32_t (*tables_t)[256];

/* Round keys K1..K8 from the big-endian words of the key. */
static inline void load_keys(const uint8_t *key, uint32_t k[8])
{
    for (int i = 0; i < 8; ++i)
        k[i] = load_be32(key + 4 * i);
}

static inline void wipe_keys(uint32_t k[8])
{
    /* k is a pointer here despite the array notation, so the size is spelled out as 8 * 4 = 32
       bytes; sizeof k would give only the pointer's size. */
    memset(k, 0, 8 * sizeof k[0]);
    __asm__ __volatile__("" ::: "memory");
}

/* One round: only b changes, so swapping the two names at the next use stands in for exchanging
   the halves. The sum wraps modulo 2^32 through uint32_t, and no rotation follows, so the table
   words must already include it. */
#define G(a, b, key)                                                                                       \
    do {                                                                                                   \
        uint32_t t_ = (a) + (key);                                                                         \
        (b) ^= T[0][t_ & 0xFF] ^ T[1][(t_ >> 8) & 0xFF] ^ T[2][(t_ >> 16) & 0xFF] ^ T[3][t_ >> 24];        \
    } while (0)
#define UP8(a, b)                                                                                          \
    G(a, b, k[0]); G(b, a, k[1]); G(a, b, k[2]); G(b, a, k[3]);                                            \
    G(a, b, k[4]); G(b, a, k[5]); G(a, b, k[6]); G(b, a, k[7])
#define DOWN8(a, b)                                                                                        \
    G(a, b, k[7]); G(b, a, k[6]); G(a, b, k[5]); G(b, a, k[4]);                                            \
    G(a, b, k[3]); G(b, a, k[2]); G(a, b, k[1]); G(b, a, k[0])

/* A block is a1 || a0; the round function takes a0 first. The result keeps
 * the halves unexchanged after the 32nd round. */
static inline __attribute__((always_inline)) uint64_t enc(tables_t T, const uint32_t k[8], uint64_t x)
{
    uint32_t a = (uint32_t)x, b = (uint32_t)(x >> 32);
    UP8(a, b);
    UP8(a, b);
    UP8(a, b);
    DOWN8(a, b);
    return (uint64_t)a << 32 | b;
}

/* Encryption uses K1..K8 three times and then K8..K1; read backwards that is one ascending pass
   and three descending ones. The halves are joined as in enc, which is why the same round macros
   undo it. */
static inline __attribute__((always_inline)) uint64_t dec(tables_t T, const uint32_t k[8], uint64_t x)
{
    uint32_t a = (uint32_t)x, b = (uint32_t)(x >> 32);
    UP8(a, b);
    DOWN8(a, b);
    DOWN8(a, b);
    DOWN8(a, b);
    return (uint64_t)a << 32 | b;
}

/* Two independent blocks side by side. */
static inline __attribute__((always_inline)) void enc2(tables_t T, const uint32_t k[8], uint64_t *x, uint64_t *y)
{
    uint32_t a = (uint32_t)*x, b = (uint32_t)(*x >> 32), c = (uint32_t)*y, d = (uint32_t)(*y >> 32);
#define G2(i, j) G(a, b, k[i]); G(c, d, k[i]); G(b, a, k[j]); G(d, c, k[j])
    for (int r = 0; r < 3; ++r) {
        G2(0, 1);
        G2(2, 3);
        G2(4, 5);
        G2(6, 7);
    }
    G2(7, 6);
    G2(5, 4);
    G2(3, 2);
    G2(1, 0);
#undef G2
    *x = (uint64_t)a << 32 | b;
    *y = (uint64_t)c << 32 | d;
}

static tables_t tables_of(const void *sbox) { return (tables_t)((const hlcpGost89Sbox_t *)sbox)->tables; }

/* The input is loaded in full before the output is stored, so in and out may be the same buffer.
   The schedule is ignored because the round keys are plain key words; the parameter keeps the
   signature shared with a cipher that needs one. */
void gost15Magma_encrypt_block(const uint8_t *in, uint8_t *out, const uint8_t *key, const void *sbox,
                               const uint8_t *schedule)
{
    (void)schedule;
    uint32_t k[8];
    load_keys(key, k);
    store_be64(out, enc(tables_of(sbox), k, load_be64(in)));
    wipe_keys(k);
}

void gost15Magma_decrypt_block(const uint8_t *in, uint8_t *out, const uint8_t *key, const void *sbox,
                               const uint8_t *schedule)
{
    (void)schedule;
    uint32_t k[8];
    load_keys(key, k);
    store_be64(out, dec(tables_of(sbox), k, load_be64(in)));
    wipe_keys(k);
}

/* Both operands are read before out is written, so out may be a or b; memcpy keeps the routine
   free of alignment demands. */
void gost15Magma_xor_block(const uint8_t *a, const uint8_t *b, uint8_t *out)
{
    uint64_t x, y;
    memcpy(&x, a, 8);
    memcpy(&y, b, 8);
    x ^= y;
    memcpy(out, &x, 8);
}

void gost15Magma_copy_block(const uint8_t *src, uint8_t *dst) { memmove(dst, src, 8); }

void gost15Magma_mac_block(const uint8_t *in, uint8_t *out, uint64_t last_len, int have_k1)
{
    gost15_mac_subkey(in, out, last_len, have_k1, 8, 0x1B);
}

const hlcpCipherAlg_t hlcpGost15AlgMagma = {
    .lanes = 1,
    .block_bytes = 8,
    .mac_block = {.gost15 = gost15Magma_mac_block},
    .encrypt_block = {.gost15 = gost15Magma_encrypt_block},
    .decrypt_block = {.gost15 = gost15Magma_decrypt_block},
    .xor_block = gost15Magma_xor_block,
    .copy_block = gost15Magma_copy_block,
};

/* ---- Whole runs for the context: the round keys are loaded once. ---- */

static void magma_ecb(const uint8_t *key, const void *sbox, const uint8_t *sched, int decrypt, const uint8_t *in,
                      uint8_t *out, size_t nb)
{
    (void)sched;
    tables_t T = tables_of(sbox);
    uint32_t k[8];
    load_keys(key, k);
    size_t i = 0;
    /* Decryption goes block by block; encryption takes pairs and a lone last block, e.g. nb = 5
       runs i = 0 and 2 as pairs and i = 4 through enc. */
    if (decrypt) {
        for (; i < nb; ++i)
            store_be64(out + 8 * i, dec(T, k, load_be64(in + 8 * i)));
    } else {
        for (; i + 2 <= nb; i += 2) {
            uint64_t x = load_be64(in + 8 * i), y = load_be64(in + 8 * i + 8);
            enc2(T, k, &x, &y);
            store_be64(out + 8 * i, x);
            store_be64(out + 8 * i + 8, y);
        }
        if (i < nb)
            store_be64(out + 8 * i, enc(T, k, load_be64(in + 8 * i)));
    }
    wipe_keys(k);
}

static void magma_ctr(const uint8_t *key, const void *sbox, const uint8_t *sched, uint8_t *ctr, const uint8_t *in,
                      uint8_t *out, size_t nb)
{
    (void)sched;
    tables_t T = tables_of(sbox);
    uint32_t k[8];
    load_keys(key, k);
    /* The whole block is one 64-bit counter, so a carry out of the low half reaches the high half.
       A caller whose counter must wrap within one half has to keep its runs short of that wrap. */
    uint64_t c = load_be64(ctr);
    size_t i = 0;
    for (; i + 2 <= nb; i += 2) {
        uint64_t x = c++, y = c++;
        enc2(T, k, &x, &y);
        store_be64(out + 8 * i, x ^ load_be64(in + 8 * i));
        store_be64(out + 8 * i + 8, y ^ load_be64(in + 8 * i + 8));
    }
    if (i < nb) {
        uint64_t x = enc(T, k, c++);
        store_be64(out + 8 * i, x ^ load_be64(in + 8 * i));
    }
    /* The next unused value goes back, so a following call continues the keystream without
       repeating a block. */
    store_be64(ctr, c);
    wipe_keys(k);
}

static void magma_cbc_enc(const uint8_t *key, const void *sbox, const uint8_t *sched, uint8_t *chain,
                          const uint8_t *in, uint8_t *out, size_t nb)
{
    (void)sched;
    tables_t T = tables_of(sbox);
    uint32_t k[8];
    load_keys(key, k);
    uint64_t c = load_be64(chain);
    for (size_t i = 0; i < nb; ++i) {
        c = enc(T, k, c ^ load_be64(in + 8 * i));
        store_be64(out + 8 * i, c);
    }
    store_be64(chain, c);
    wipe_keys(k);
}

static void magma_cbc_dec(const uint8_t *key, const void *sbox, const uint8_t *sched, uint8_t *chain,
                          const uint8_t *in, uint8_t *out, size_t nb)
{
    (void)sched;
    tables_t T = tables_of(sbox);
    uint32_t k[8];
    load_keys(key, k);
    uint64_t prev = load_be64(chain);
    for (size_t i = 0; i < nb; ++i) {
        /* The ciphertext is held in c before the store, since with in == out the store overwrites
           it and the next block still needs it. */
        uint64_t c = load_be64(in + 8 * i);
        store_be64(out + 8 * i, dec(T, k, c) ^ prev);
        prev = c;
    }
    store_be64(chain, prev);
    wipe_keys(k);
}

static void magma_mac(const uint8_t *key, const void *sbox, const uint8_t *sched, uint8_t *state, const uint8_t *in,
                      size_t nb)
{
    (void)sched;
    tables_t T = tables_of(sbox);
    uint32_t k[8];
    load_keys(key, k);
    uint64_t c = load_be64(state);
    for (size_t i = 0; i < nb; ++i)
        c = enc(T, k, c ^ load_be64(in + 8 * i));
    store_be64(state, c);
    wipe_keys(k);
}

/* The initialiser is positional and some entries share one signature, so a wrong order could
   compile unnoticed. */
const gost15_bulk_t gost15_magma_bulk = {magma_ecb, magma_ctr, magma_cbc_enc, magma_cbc_dec, magma_mac};
