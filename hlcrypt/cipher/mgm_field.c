/* MGM arithmetic: multiplication in GF(2^128) and GF(2^64), the two half
 * counters, the length block, and the multiply-accumulate of whole runs. */
#include "mgm_internal.h"

#include <immintrin.h>
#include <string.h>

/* Multiplies and sums blocks in two binary fields for a MAC, and builds the counters and length
   blocks that go with it. Blocks are big-endian byte strings: the loaders turn them into integers
   whose bit i is the coefficient of x^i, and the stores turn them back. Each multiplication has a
   portable and a carry-less form with the same result, and have_clmul picks one at run time. The
   functions marked CLMUL may run only after have_clmul has returned 1. */
static inline uint64_t ld_be64(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

static inline void st_be64(uint8_t *p, uint64_t v)
{
    v = __builtin_bswap64(v);
    memcpy(p, &v, 8);
}

/* ---- Portable forms: shift and add with masks, so no branch and no
 * table index depends on the operands. ---- */

static void gf128_portable(uint8_t *out, const uint8_t *a, const uint8_t *b)
{
    /* Horner's rule from the top bit of b down: z is multiplied by x, then a is added if the
       current bit is set. Both operands are read in full before out is written, so out may be the
       same buffer as a or b. */
    uint64_t ah = ld_be64(a), al = ld_be64(a + 8), bh = ld_be64(b), bl = ld_be64(b + 8);
    uint64_t zh = 0, zl = 0;
    for (int i = 127; i >= 0; --i) {
        uint64_t top = zh >> 63;
        zh = (zh << 1) | (zl >> 63);
        /* The bit shifted out stands for x^128, which equals x^7 + x^2 + x + 1, or 0x87. With z =
           x^127, top is 1, the mask is all ones and z becomes 0x87. */
        zl = (zl << 1) ^ ((0 - top) & 0x87);
        uint64_t bit = (i >= 64 ? bh >> (i - 64) : bl >> i) & 1;
        zh ^= ah & (0 - bit);
        zl ^= al & (0 - bit);
    }
    st_be64(out, zh);
    st_be64(out + 8, zl);
}

static void gf64_portable(uint8_t *out, const uint8_t *a, const uint8_t *b)
{
    uint64_t x = ld_be64(a), y = ld_be64(b), z = 0;
    for (int i = 63; i >= 0; --i) {
        uint64_t top = z >> 63;
        z = (z << 1) ^ ((0 - top) & 0x1B);
        z ^= x & (0 - ((y >> i) & 1));
    }
    st_be64(out, z);
}

static void macacc128_portable(uint8_t *mac, const uint8_t *h, const uint8_t *c, size_t nb)
{
    uint8_t t[16];
    for (size_t i = 0; i < nb; ++i) {
        gf128_portable(t, h + 16 * i, c + 16 * i);
        for (int j = 0; j < 16; ++j)
            mac[j] ^= t[j];
    }
}

static void macacc64_portable(uint8_t *mac, const uint8_t *h, const uint8_t *c, size_t nb)
{
    uint8_t t[8];
    for (size_t i = 0; i < nb; ++i) {
        gf64_portable(t, h + 8 * i, c + 8 * i);
        for (int j = 0; j < 8; ++j)
            mac[j] ^= t[j];
    }
}

/* ---- Carry-less multiplication: products are summed unreduced over a run
 * and reduced once. ---- */

#define CLMUL __attribute__((target("pclmul,ssse3")))

CLMUL static inline __m128i ld_be128(const uint8_t *p)
{
    const __m128i rev = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)p), rev);
}

CLMUL static inline void st_be128(uint8_t *p, __m128i x)
{
    const __m128i rev = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    _mm_storeu_si128((__m128i *)p, _mm_shuffle_epi8(x, rev));
}

CLMUL static inline void clmul128(__m128i a, __m128i b, __m128i *lo, __m128i *hi)
{
    __m128i t0 = _mm_clmulepi64_si128(a, b, 0x00);
    __m128i t1 = _mm_clmulepi64_si128(a, b, 0x11);
    /* The two cross products carry weight x^64, so their low half belongs in the upper half of lo
       and their high half in the lower half of hi. Everything is XORed into lo and hi, which the
       caller must zero before the first product. */
    __m128i t2 = _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x01), _mm_clmulepi64_si128(a, b, 0x10));
    *lo = _mm_xor_si128(*lo, _mm_xor_si128(t0, _mm_slli_si128(t2, 8)));
    *hi = _mm_xor_si128(*hi, _mm_xor_si128(t1, _mm_srli_si128(t2, 8)));
}

/* hi * x^128 + lo modulo x^128 + x^7 + x^2 + x + 1. */
CLMUL static inline __m128i reduce128(__m128i lo, __m128i hi)
{
    const __m128i poly = _mm_set_epi64x(0, 0x87);
    __m128i p0 = _mm_clmulepi64_si128(hi, poly, 0x00);
    /* The upper half of hi times 0x87 has weight x^64 and degree up to 70, so as many as 7 bits
       pass x^128. The last line folds those once more; that product has degree at most 13 and
       needs no further step. */
    __m128i p1 = _mm_clmulepi64_si128(hi, poly, 0x01);
    lo = _mm_xor_si128(lo, _mm_xor_si128(p0, _mm_slli_si128(p1, 8)));
    return _mm_xor_si128(lo, _mm_clmulepi64_si128(_mm_srli_si128(p1, 8), poly, 0x00));
}

/* A 128-bit product modulo x^64 + x^4 + x^3 + x + 1. */
CLMUL static inline uint64_t reduce64(__m128i t)
{
    const __m128i poly = _mm_set_epi64x(0, 0x1B);
    __m128i p = _mm_clmulepi64_si128(_mm_srli_si128(t, 8), poly, 0x00);
    __m128i r = _mm_xor_si128(t, p);
    /* The first fold can itself reach past x^63, so its upper bits are folded again. Only the low
       64 bits of r are the result. For t = x^64, p is 0x1B, nothing is left to fold and 0x1B is
       returned. */
    r = _mm_xor_si128(r, _mm_clmulepi64_si128(_mm_srli_si128(p, 8), poly, 0x00));
    return (uint64_t)_mm_cvtsi128_si64(r);
}

CLMUL static void gf128_clmul(uint8_t *out, const uint8_t *a, const uint8_t *b)
{
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
    clmul128(ld_be128(a), ld_be128(b), &lo, &hi);
    st_be128(out, reduce128(lo, hi));
}

CLMUL static void gf64_clmul(uint8_t *out, const uint8_t *a, const uint8_t *b)
{
    __m128i t = _mm_clmulepi64_si128(_mm_cvtsi64_si128((long long)ld_be64(a)),
                                     _mm_cvtsi64_si128((long long)ld_be64(b)), 0x00);
    st_be64(out, reduce64(t));
}

CLMUL static void macacc128_clmul(uint8_t *mac, const uint8_t *h, const uint8_t *c, size_t nb)
{
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
    for (size_t i = 0; i < nb; ++i)
        clmul128(ld_be128(h + 16 * i), ld_be128(c + 16 * i), &lo, &hi);
    /* Reduction is linear, so reducing the sum once equals summing reduced products. With nb 0 the
       sum is zero and mac keeps its value. */
    st_be128(mac, _mm_xor_si128(ld_be128(mac), reduce128(lo, hi)));
}

CLMUL static void macacc64_clmul(uint8_t *mac, const uint8_t *h, const uint8_t *c, size_t nb)
{
    __m128i t = _mm_setzero_si128();
    for (size_t i = 0; i < nb; ++i)
        t = _mm_xor_si128(t, _mm_clmulepi64_si128(_mm_cvtsi64_si128((long long)ld_be64(h + 8 * i)),
                                                  _mm_cvtsi64_si128((long long)ld_be64(c + 8 * i)), 0x00));
    st_be64(mac, ld_be64(mac) ^ reduce64(t));
}

static int have_clmul(void)
{
    static int cached = -1;
    /* Threads that both see -1 compute the same answer, and no other data hangs on the flag, so
       relaxed ordering is enough. */
    int v = __atomic_load_n(&cached, __ATOMIC_RELAXED);
    if (v < 0) {
        __builtin_cpu_init();
        /* SSSE3 is required as well, because the 128-bit load and store reverse bytes with its
           shuffle. */
        v = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3") ? 1 : 0;
        __atomic_store_n(&cached, v, __ATOMIC_RELAXED);
    }
    return v;
}

void mulGaloisField128(uint8_t *out, const uint8_t *a, const uint8_t *b)
{
    if (have_clmul())
        gf128_clmul(out, a, b);
    else
        gf128_portable(out, a, b);
}

void mulGaloisField64(uint8_t *out, const uint8_t *a, const uint8_t *b)
{
    if (have_clmul())
        gf64_clmul(out, a, b);
    else
        gf64_portable(out, a, b);
}

void mgm_mac_accumulate(uint64_t n, uint8_t *mac, const uint8_t *h, const uint8_t *c, size_t nb)
{
    /* Any n other than 16 is handled as 8-byte blocks. */
    if (n == 16)
        (have_clmul() ? macacc128_clmul : macacc128_portable)(mac, h, c, nb);
    else
        (have_clmul() ? macacc64_clmul : macacc64_portable)(mac, h, c, nb);
}

void mgm_gf_portable(uint64_t n, uint8_t *out, const uint8_t *a, const uint8_t *b)
{
    if (n == 16)
        gf128_portable(out, a, b);
    else
        gf64_portable(out, a, b);
}

/* ---- Counters and the length block. ---- */

void kuznechikCounterL(const uint8_t *src, uint8_t *dst) { CTR15(src, dst, 0, 8); }
void kuznechikCounterR(const uint8_t *src, uint8_t *dst) { CTR15(src + 8, dst + 8, 0, 8); }
void magmaCounterL(const uint8_t *src, uint8_t *dst) { CTR15(src, dst, 0, 4); }
void magmaCounterR(const uint8_t *src, uint8_t *dst) { CTR15(src + 4, dst + 4, 0, 4); }

void kuznechikConcatLen(uint8_t *out, uint64_t ad_len, uint64_t text_len, uint64_t count)
{
    for (uint64_t i = 0; i < count; ++i) {
        /* Lengths come in as bytes and are stored as bits: 41 and 67 bytes become 328 and 536. The
           same block is written count times. */
        st_be64(out + 16 * i, ad_len * 8);
        st_be64(out + 16 * i + 8, text_len * 8);
    }
}

void magmaConcatLen(uint8_t *out, uint64_t ad_len, uint64_t text_len, uint64_t count)
{
    /* Both bit lengths share one 64-bit word, so 41 and 67 bytes give 0x0000014800000218. The
       halves stay apart while text_len * 8 is below 2^32. */
    for (uint64_t i = 0; i < count; ++i)
        st_be64(out + 8 * i, ((ad_len * 8) << 32) ^ (text_len * 8));
}
