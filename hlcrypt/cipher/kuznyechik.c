/* Kuznyechik (GOST R 34.12-2015, 128-bit block): key schedule, one-block
 * routines of the two table-driven back ends, and the routine set. */
#include "gost15_internal.h"

#include <emmintrin.h>
#include <string.h>

/* Turns each cipher round into sixteen table lookups XORed together, with 8-byte entries in the
   arch routines and 16-byte entries in the sse ones. A schedule is 160 bytes, round keys K1 to K10
   at 16-byte steps; the decrypting form holds K2 to K9 passed through L^-1, so it does not serve
   encryption. The routine set and the whole runs take a finished schedule and share the inlined
   block functions. Counter, chain and MAC state live in the caller's 16-byte buffer and are
   written back after a run, so a message may be split at block boundaries. Taking bytes out by
   shifts relies on little-endian words. */
static inline uint64_t ld64(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

static inline void st64(uint8_t *p, uint64_t v) { memcpy(p, &v, 8); }

/* ---- Portable back end: 64-bit lookups in the half tables. ---- */

#define HALF(tab, i, v) ld64((tab) + 8 * (256 * (i) + (v)))

/* x = T(x) for the half tables tl/tr (LS or its inverse G), x as two words
 * holding memory bytes 0-7 and 8-15. */
static inline void transform_arch(const uint8_t *tl, const uint8_t *tr, uint64_t *lo, uint64_t *hi)
{
    /* Both words are copied first and the results gathered in l and r, since each output half
       depends on all sixteen input bytes. */
    uint64_t a = *lo, b = *hi, l = 0, r = 0;
    for (int i = 0; i < 8; ++i) {
        unsigned v = (unsigned)(a >> (8 * i)) & 0xFF, w = (unsigned)(b >> (8 * i)) & 0xFF;
        /* Positions 8 to 15 of the table serve the high word: memory byte 9 with value 3 comes up
           at i = 1 and is read at offset 8 * (256 * 9 + 3) = 18456. */
        l ^= HALF(tl, i, v) ^ HALF(tl, i + 8, w);
        r ^= HALF(tr, i, v) ^ HALF(tr, i + 8, w);
    }
    *lo = l;
    *hi = r;
}

static void sub_bytes(uint8_t *x, const uint8_t *table)
{
    for (int i = 0; i < 16; ++i)
        x[i] = table[x[i]];
}

/* Runs 32 Feistel steps over the key halves a and b. K1 and K2 are the key itself; after every
   eight steps the current pair becomes the next two round keys, so five pairs fill 32 * 5 = 160
   bytes of schedule. */
void kuznechik_arch_schedule_encrypt(uint8_t *schedule, const uint8_t *key)
{
    memcpy(schedule, key, 32);
    uint64_t a0 = ld64(key), a1 = ld64(key + 8), b0 = ld64(key + 16), b1 = ld64(key + 24);
    for (int j = 0; j < 4; ++j) {
        for (int s = 0; s < 8; ++s) {
            /* The constant index runs from 0 to 31 across both loops: j = 2, s = 3 takes entry 19
               at offset 304. */
            const uint8_t *c = roundConstants + 16 * (8 * j + s);
            uint64_t t0 = a0 ^ ld64(c), t1 = a1 ^ ld64(c + 8);
            transform_arch(precomputedLSTableLeft, precomputedLSTableRight, &t0, &t1);
            /* The new a is LS(a ^ c) ^ b and the new b is the old a, so b has to be set before a
               is overwritten. */
            t0 ^= b0;
            t1 ^= b1;
            b0 = a0;
            b1 = a1;
            a0 = t0;
            a1 = t1;
        }
        /* j = 0 writes K3 and K4 at offsets 32 to 63, and j = 3 writes K9 and K10, ending at
           offset 159. */
        st64(schedule + 32 * (j + 1), a0);
        st64(schedule + 32 * (j + 1) + 8, a1);
        st64(schedule + 32 * (j + 1) + 16, b0);
        st64(schedule + 32 * (j + 1) + 24, b1);
    }
    a0 = a1 = b0 = b1 = 0;
    __asm__ __volatile__("" ::: "memory");
}

/* Rewrites the eight middle keys in place after an ordinary expansion. K1 and K10 stay as they
   are, because decryption XORs them in outside the inverse linear layer. */
void kuznechik_arch_schedule_decrypt(uint8_t *schedule, const uint8_t *key)
{
    kuznechik_arch_schedule_encrypt(schedule, key);
    /* K2..K9 become L^-1(Ki) = G(pi(Ki)). */
    for (int i = 1; i <= 8; ++i) {
        uint8_t *k = schedule + 16 * i;
        /* G begins with the inverse substitution, so applying Pi first cancels it and leaves L^-1
           alone, without a separate table for it. */
        sub_bytes(k, Pi);
        uint64_t lo = ld64(k), hi = ld64(k + 8);
        transform_arch(precomputedInversedLSTableLeft, precomputedInversedLSTableRight, &lo, &hi);
        st64(k, lo);
        st64(k + 8, hi);
    }
}

/* Nine rounds of key XOR and LS, then K10 from offset 144 with no transform after it. The block is
   replaced in place. */
void kuznechik_arch_encrypt_block(const uint8_t *schedule, uint8_t *block)
{
    uint64_t lo = ld64(block), hi = ld64(block + 8);
    for (int i = 0; i < 9; ++i) {
        lo ^= ld64(schedule + 16 * i);
        hi ^= ld64(schedule + 16 * i + 8);
        transform_arch(precomputedLSTableLeft, precomputedLSTableRight, &lo, &hi);
    }
    st64(block, lo ^ ld64(schedule + 144));
    st64(block + 8, hi ^ ld64(schedule + 152));
}

/* L^-1 is linear, so L^-1(x ^ K) equals L^-1(x) ^ L^-1(K). That lets one lookup in G undo both
   layers before the key is XORed in, provided the schedule comes from a schedule_decrypt routine. */
void kuznechik_arch_decrypt_block(const uint8_t *schedule, uint8_t *block)
{
    uint8_t x[16];
    /* Pi cancels the inverse substitution inside the G that follows, so the first transform only
       undoes the linear layer of round nine. */
    for (int i = 0; i < 16; ++i)
        x[i] = Pi[block[i] ^ schedule[144 + i]];
    uint64_t lo = ld64(x), hi = ld64(x + 8);
    transform_arch(precomputedInversedLSTableLeft, precomputedInversedLSTableRight, &lo, &hi);
    /* Each pass undoes one substitution and the linear layer of the round before it; j = 8 uses K9
       at offset 128 and j = 1 uses K2 at offset 16. */
    for (int j = 8; j >= 1; --j) {
        transform_arch(precomputedInversedLSTableLeft, precomputedInversedLSTableRight, &lo, &hi);
        lo ^= ld64(schedule + 16 * j);
        hi ^= ld64(schedule + 16 * j + 8);
    }
    st64(x, lo);
    st64(x + 8, hi);
    /* No linear layer precedes the first round's substitution, so a plain InversedPi and the
       unmodified K1 finish the block. */
    for (int i = 0; i < 16; ++i)
        block[i] = InversedPi[x[i]] ^ schedule[i];
}

/* ---- 128-bit-vector back end: 16-byte lookups in the full tables. ---- */

#define ENTRY(tab, i, v) _mm_load_si128((const __m128i *)((tab) + 16 * (256 * (i) + (v))))

/* Does the work of transform_arch with whole 16-byte entries. tab must be 16-byte aligned, because
   ENTRY uses an aligned load that faults otherwise. The two accumulators keep the XOR chains of
   the low and high halves independent until the final merge. */
static inline __attribute__((always_inline)) __m128i transform_sse(const uint8_t *tab, __m128i x)
{
    /* The 64-bit move reads only the low half of a register, so unpackhi first brings bytes 8 to
       15 down. */
    uint64_t a = (uint64_t)_mm_cvtsi128_si64(x), b = (uint64_t)_mm_cvtsi128_si64(_mm_unpackhi_epi64(x, x));
    __m128i r0 = ENTRY(tab, 0, a & 0xFF), r1 = ENTRY(tab, 8, b & 0xFF);
    r0 = _mm_xor_si128(r0, ENTRY(tab, 1, (a >> 8) & 0xFF));
    r1 = _mm_xor_si128(r1, ENTRY(tab, 9, (b >> 8) & 0xFF));
    r0 = _mm_xor_si128(r0, ENTRY(tab, 2, (a >> 16) & 0xFF));
    r1 = _mm_xor_si128(r1, ENTRY(tab, 10, (b >> 16) & 0xFF));
    r0 = _mm_xor_si128(r0, ENTRY(tab, 3, (a >> 24) & 0xFF));
    r1 = _mm_xor_si128(r1, ENTRY(tab, 11, (b >> 24) & 0xFF));
    r0 = _mm_xor_si128(r0, ENTRY(tab, 4, (a >> 32) & 0xFF));
    r1 = _mm_xor_si128(r1, ENTRY(tab, 12, (b >> 32) & 0xFF));
    r0 = _mm_xor_si128(r0, ENTRY(tab, 5, (a >> 40) & 0xFF));
    r1 = _mm_xor_si128(r1, ENTRY(tab, 13, (b >> 40) & 0xFF));
    r0 = _mm_xor_si128(r0, ENTRY(tab, 6, (a >> 48) & 0xFF));
    r1 = _mm_xor_si128(r1, ENTRY(tab, 14, (b >> 48) & 0xFF));
    /* The top byte needs no mask: an unsigned 64-bit word shifted right by 56 is already within 0
       to 255. */
    r0 = _mm_xor_si128(r0, ENTRY(tab, 7, a >> 56));
    r1 = _mm_xor_si128(r1, ENTRY(tab, 15, b >> 56));
    return _mm_xor_si128(r0, r1);
}

/* An unaligned load, so a schedule may sit at any address. The key schedule also uses it to step
   through roundConstants, which has the same 16-byte stride. */
#define RK(s, i) _mm_loadu_si128((const __m128i *)((s) + 16 * (i)))

static inline __attribute__((always_inline)) __m128i encrypt_sse(const uint8_t *s, __m128i x)
{
    for (int i = 0; i < 9; ++i)
        x = transform_sse(precomputedLSTable, _mm_xor_si128(x, RK(s, i)));
    return _mm_xor_si128(x, RK(s, 9));
}

/* Two independent blocks interleaved, so the loads of one hide the latency of the other. */
static inline __attribute__((always_inline)) void encrypt2_sse(const uint8_t *s, __m128i *x, __m128i *y)
{
    __m128i a = *x, b = *y;
    for (int i = 0; i < 9; ++i) {
        /* One key load serves both blocks, so the pair always runs under the same schedule. */
        __m128i k = RK(s, i);
        a = transform_sse(precomputedLSTable, _mm_xor_si128(a, k));
        b = transform_sse(precomputedLSTable, _mm_xor_si128(b, k));
    }
    *x = _mm_xor_si128(a, RK(s, 9));
    *y = _mm_xor_si128(b, RK(s, 9));
}

/* The substitution is a lookup per byte, so the register takes a detour through the stack.
   Decryption needs this only at its two ends; the rounds between use the combined tables. */
static inline __m128i sub_sse(__m128i x, const uint8_t *table)
{
    uint8_t t[16];
    _mm_storeu_si128((__m128i *)t, x);
    sub_bytes(t, table);
    return _mm_loadu_si128((const __m128i *)t);
}

/* Same steps as kuznechik_arch_decrypt_block, and the same need for a decrypting schedule: Pi
   cancels the first inverse substitution, and K2 to K9 are XORed in after the lookup. */
static inline __attribute__((always_inline)) __m128i decrypt_sse(const uint8_t *s, __m128i x)
{
    x = sub_sse(_mm_xor_si128(x, RK(s, 9)), Pi);
    x = transform_sse(precomputedInversedLSTable, x);
    for (int j = 8; j >= 1; --j)
        x = _mm_xor_si128(transform_sse(precomputedInversedLSTable, x), RK(s, j));
    return _mm_xor_si128(sub_sse(x, InversedPi), RK(s, 0));
}

/* Same Feistel steps as the portable version with one register per key half, so the schedule bytes
   agree and either back end can use them. */
void kuznechik_sse_schedule_encrypt(uint8_t *schedule, const uint8_t *key)
{
    __m128i a = _mm_loadu_si128((const __m128i *)key), b = _mm_loadu_si128((const __m128i *)(key + 16));
    _mm_storeu_si128((__m128i *)schedule, a);
    _mm_storeu_si128((__m128i *)(schedule + 16), b);
    for (int j = 0; j < 4; ++j) {
        for (int s = 0; s < 8; ++s) {
            __m128i t = transform_sse(precomputedLSTable, _mm_xor_si128(a, RK(roundConstants, 8 * j + s)));
            t = _mm_xor_si128(t, b);
            b = a;
            a = t;
        }
        _mm_storeu_si128((__m128i *)(schedule + 32 * (j + 1)), a);
        _mm_storeu_si128((__m128i *)(schedule + 32 * (j + 1) + 16), b);
    }
    a = b = _mm_setzero_si128();
    __asm__ __volatile__("" ::: "memory");
}

/* Passes K2 to K9 through Pi and then G, which amounts to L^-1, as the portable version does;
   indexes 0 and 9 are left alone. */
void kuznechik_sse_schedule_decrypt(uint8_t *schedule, const uint8_t *key)
{
    kuznechik_sse_schedule_encrypt(schedule, key);
    for (int i = 1; i <= 8; ++i) {
        __m128i k = sub_sse(RK(schedule, i), Pi);
        _mm_storeu_si128((__m128i *)(schedule + 16 * i), transform_sse(precomputedInversedLSTable, k));
    }
}

void kuznechik_sse_encrypt_block(const uint8_t *schedule, uint8_t *block)
{
    _mm_storeu_si128((__m128i *)block, encrypt_sse(schedule, _mm_loadu_si128((const __m128i *)block)));
}

void kuznechik_sse_decrypt_block(const uint8_t *schedule, uint8_t *block)
{
    _mm_storeu_si128((__m128i *)block, decrypt_sse(schedule, _mm_loadu_si128((const __m128i *)block)));
}

/* ---- Routine set. ---- */

/* The 16-lookup back end gives the same bytes as the portable one and is the
 * faster of the two on every x86-64 processor (SSE2 is part of the base set),
 * so the routine set and the whole-run routines use it. */
void gost15KZN_encrypt_block(const uint8_t *in, uint8_t *out, const uint8_t *key, const void *sbox,
                             const uint8_t *schedule)
{
    (void)key;
    (void)sbox;
    /* The input is loaded in full before the store, so in and out may be the same block. */
    _mm_storeu_si128((__m128i *)out, encrypt_sse(schedule, _mm_loadu_si128((const __m128i *)in)));
}

/* Expects the decrypting schedule; an encrypting one gives wrong output with no error, as nothing
   here can tell them apart. key and sbox are ignored. */
void gost15KZN_decrypt_block(const uint8_t *in, uint8_t *out, const uint8_t *key, const void *sbox,
                             const uint8_t *schedule)
{
    (void)key;
    (void)sbox;
    _mm_storeu_si128((__m128i *)out, decrypt_sse(schedule, _mm_loadu_si128((const __m128i *)in)));
}

/* Both operands are loaded before the store, so out may be a or b. */
void gost15KZN_xor_block(const uint8_t *a, const uint8_t *b, uint8_t *out)
{
    _mm_storeu_si128((__m128i *)out,
                     _mm_xor_si128(_mm_loadu_si128((const __m128i *)a), _mm_loadu_si128((const __m128i *)b)));
}

/* memmove rather than memcpy, so source and destination may overlap. */
void gost15KZN_copy_block(const uint8_t *src, uint8_t *dst) { memmove(dst, src, 16); }

/* dbl over a big-endian block of n bytes with the constant rb. */
void gost15_dbl_block(const uint8_t *in, uint8_t *out, size_t n, uint8_t rb)
{
    /* The top bit is saved before the loop, which overwrites in[0] when in and out are the same.
       Going upwards, each step reads only bytes not yet written, so doubling in place works. */
    uint8_t carry = in[0] >> 7;
    for (size_t i = 0; i + 1 < n; ++i)
        out[i] = (uint8_t)(in[i] << 1 | in[i + 1] >> 7);
    /* A bit shifted out at the top is folded back as rb: with n = 16 and rb = 0x87, the block 80
       00 .. 00 becomes 00 .. 00 87. */
    out[n - 1] = (uint8_t)(in[n - 1] << 1) ^ (uint8_t)(carry ? rb : 0);
}

/* Picks the CMAC subkey for the last block: K1 = dbl(in) if it is whole, K2 = dbl(K1) if it is
   partial. With have_k1 set, in already is K1; then a partial block gets K2, while for a whole one
   out is not written, so it must hold K1 beforehand. n may be at most 16, the size of k. */
void gost15_mac_subkey(const uint8_t *in, uint8_t *out, uint64_t last_len, int have_k1, size_t n, uint8_t rb)
{
    /* The mask works as a remainder only because n is a power of two: a length of 20 with n = 16
       leaves 4, a partial block. Length 0 counts as whole here. */
    int partial = (last_len & (n - 1)) != 0;
    uint8_t k[16];
    if (!have_k1) {
        gost15_dbl_block(in, k, n, rb);
        if (partial)
            gost15_dbl_block(k, out, n, rb);
        else
            memcpy(out, k, n);
        memset(k, 0, sizeof k);
        __asm__ __volatile__("" ::: "memory");
    } else if (partial) {
        gost15_dbl_block(in, out, n, rb);
    }
}

/* 0x87 is the CMAC doubling constant for 128-bit blocks. */
void gost15KZN_mac_block(const uint8_t *in, uint8_t *out, uint64_t last_len, int have_k1)
{
    gost15_mac_subkey(in, out, last_len, have_k1, 16, 0x87);
}

/* These entries take one block per call; pairs of blocks are handled only in kzn_ecb and kzn_ctr. */
const hlcpCipherAlg_t hlcpGost15AlgKZN = {
    .lanes = 1,
    .block_bytes = 16,
    .mac_block = {.gost15 = gost15KZN_mac_block},
    .encrypt_block = {.gost15 = gost15KZN_encrypt_block},
    .decrypt_block = {.gost15 = gost15KZN_decrypt_block},
    .xor_block = gost15KZN_xor_block,
    .copy_block = gost15KZN_copy_block,
};

/* ---- Whole runs for the context. ---- */

static void kzn_ecb(const uint8_t *key, const void *sbox, const uint8_t *s, int decrypt, const uint8_t *in,
                    uint8_t *out, size_t nb)
{
    (void)key;
    (void)sbox;
    size_t i = 0;
    if (decrypt) {
        for (; i < nb; ++i)
            _mm_storeu_si128((__m128i *)(out + 16 * i), decrypt_sse(s, _mm_loadu_si128((const __m128i *)(in + 16 * i))));
        return;
    }
    /* Encryption goes in pairs and leaves at most one block over: nb = 5 does pairs at 0 and 2 and
       the tail at 4. Writing the test as i + 2 <= nb avoids the wrap that nb - 2 would have for nb
       below 2. */
    for (; i + 2 <= nb; i += 2) {
        /* Both blocks are read before either is written, so in and out may be the same buffer. */
        __m128i a = _mm_loadu_si128((const __m128i *)(in + 16 * i)),
                b = _mm_loadu_si128((const __m128i *)(in + 16 * i + 16));
        encrypt2_sse(s, &a, &b);
        _mm_storeu_si128((__m128i *)(out + 16 * i), a);
        _mm_storeu_si128((__m128i *)(out + 16 * i + 16), b);
    }
    if (i < nb)
        _mm_storeu_si128((__m128i *)(out + 16 * i), encrypt_sse(s, _mm_loadu_si128((const __m128i *)(in + 16 * i))));
}

/* The counter as a 128-bit big-endian number held in two host words. */
static inline __m128i counter_block(uint64_t hi, uint64_t lo)
{
    /* The first argument is the upper lane, memory bytes 8 to 15, so the low counter word goes
       there; the byte swaps restore big-endian order. */
    return _mm_set_epi64x((long long)__builtin_bswap64(lo), (long long)__builtin_bswap64(hi));
}

/* Encrypts successive counter values and XORs them onto the data, so the same call encrypts and
   decrypts, both with the encrypting schedule. */
static void kzn_ctr(const uint8_t *key, const void *sbox, const uint8_t *s, uint8_t *ctr, const uint8_t *in,
                    uint8_t *out, size_t nb)
{
    (void)key;
    (void)sbox;
    uint64_t hi = __builtin_bswap64(ld64(ctr)), lo = __builtin_bswap64(ld64(ctr + 8));
    size_t i = 0;
    for (; i + 2 <= nb; i += 2) {
        __m128i a = counter_block(hi, lo);
        /* The carry moves into hi only when lo wraps from all ones to 0, so the counter runs over
           the full 128 bits. */
        hi += (++lo == 0);
        __m128i b = counter_block(hi, lo);
        hi += (++lo == 0);
        encrypt2_sse(s, &a, &b);
        a = _mm_xor_si128(a, _mm_loadu_si128((const __m128i *)(in + 16 * i)));
        b = _mm_xor_si128(b, _mm_loadu_si128((const __m128i *)(in + 16 * i + 16)));
        _mm_storeu_si128((__m128i *)(out + 16 * i), a);
        _mm_storeu_si128((__m128i *)(out + 16 * i + 16), b);
    }
    if (i < nb) {
        __m128i a = encrypt_sse(s, counter_block(hi, lo));
        hi += (++lo == 0);
        _mm_storeu_si128((__m128i *)(out + 16 * i), _mm_xor_si128(a, _mm_loadu_si128((const __m128i *)(in + 16 * i))));
    }
    /* The stored value is the next unused counter: starting at 5 with nb = 3, blocks use 5, 6 and
       7 and 8 is kept. An early or late write-back would repeat or skip keystream on the next
       call. */
    st64(ctr, __builtin_bswap64(hi));
    st64(ctr + 8, __builtin_bswap64(lo));
}

static void kzn_cbc_enc(const uint8_t *key, const void *sbox, const uint8_t *s, uint8_t *chain, const uint8_t *in,
                        uint8_t *out, size_t nb)
{
    (void)key;
    (void)sbox;
    __m128i c = _mm_loadu_si128((const __m128i *)chain);
    for (size_t i = 0; i < nb; ++i) {
        /* Each block's input needs the previous ciphertext, so this direction cannot use the
           paired routine. */
        c = encrypt_sse(s, _mm_xor_si128(c, _mm_loadu_si128((const __m128i *)(in + 16 * i))));
        _mm_storeu_si128((__m128i *)(out + 16 * i), c);
    }
    _mm_storeu_si128((__m128i *)chain, c);
}

static void kzn_cbc_dec(const uint8_t *key, const void *sbox, const uint8_t *s, uint8_t *chain, const uint8_t *in,
                        uint8_t *out, size_t nb)
{
    (void)key;
    (void)sbox;
    __m128i prev = _mm_loadu_si128((const __m128i *)chain);
    for (size_t i = 0; i < nb; ++i) {
        /* The ciphertext is kept in c before the store, because with in equal to out the store
           destroys it and the next block still needs it as prev. */
        __m128i c = _mm_loadu_si128((const __m128i *)(in + 16 * i));
        _mm_storeu_si128((__m128i *)(out + 16 * i), _mm_xor_si128(decrypt_sse(s, c), prev));
        prev = c;
    }
    _mm_storeu_si128((__m128i *)chain, prev);
}

/* CBC chaining that keeps only the last value. No subkey is mixed in here, so the final block has
   to be treated by the caller; with nb = 0 the state stays as it was. */
static void kzn_mac(const uint8_t *key, const void *sbox, const uint8_t *s, uint8_t *state, const uint8_t *in,
                    size_t nb)
{
    (void)key;
    (void)sbox;
    __m128i c = _mm_loadu_si128((const __m128i *)state);
    for (size_t i = 0; i < nb; ++i)
        c = encrypt_sse(s, _mm_xor_si128(c, _mm_loadu_si128((const __m128i *)(in + 16 * i))));
    _mm_storeu_si128((__m128i *)state, c);
}

/* The initialisers are positional, and the CTR and both CBC functions have the same signature, so
   swapping them would compile without complaint. */
const gost15_bulk_t gost15_kzn_bulk = {kzn_ecb, kzn_ctr, kzn_cbc_enc, kzn_cbc_dec, kzn_mac};
