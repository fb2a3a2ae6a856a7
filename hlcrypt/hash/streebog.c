/* GOST R 34.11-2012 (Streebog), 256- and 512-bit digests.
 *
 * Blocks and digests are little-endian numbers: byte 0 of a block is the
 * least significant byte of the standard's 512-bit word, so block bytes map
 * straight onto the eight 64-bit words of the state. */
#include "../base/internal.h"
#include "block_feed.h"
#include "hmac_internal.h"
#include "hlcrypt/hlc_hash.h"
#include "streebog_tables.h"

#include <string.h>

#define BLOCK 64u

/* Scratch of the compression function, kept in one place so that a call
 * wipes it once however many blocks it compressed. */
typedef struct {
    uint64_t k[8];
    uint64_t s[8];
    uint64_t m[8];
    uint64_t t[8];
    uint64_t u[8];
} streebog_work;

/* 512-bit addition and XOR come from the word-routine table chosen at
 * start-up; before start-up the portable routines stand in, so a caller that
 * forgot hlcInit gets the right digest rather than a jump through null. */
static inline hlcpAddSubFn words_add512(void)
{
    hlcpAddSubFn f = hlcpInstance.words.add512;
    return f ? f : add512;
}

static inline hlcpXorFn words_xor512(void)
{
    hlcpXorFn f = hlcpInstance.words.xor512;
    return f ? f : xor512;
}

/* out = LPS(a XOR b); out may not alias a or b.
 *
 * Output word k is the XOR of eight lookups, one per input word j at its
 * byte k. Each input word is walked once through a register, two bytes per
 * shift (its low byte and the byte above it), while eight accumulators
 * collect: about two and a half instructions per lookup, where compiled C
 * spends four. Unoptimised builds lack the registers for it and take the
 * portable form below. */
#if defined(__x86_64__) && defined(__OPTIMIZE__)
static inline __attribute__((always_inline)) void lpsx(uint64_t *restrict out, const uint64_t *a,
                                                       const uint64_t *b)
{
    uint64_t o0, o1, o2, o3, o4, o5, o6, o7, v, i;
    __asm__(
        /* input word 0 */
        "movq 0(%[a]), %[v]\n\t"
        "xorq 0(%[b]), %[v]\n\t"
        "movzbl %b[v], %k[i]\n\t"
        "movq 0(%[t],%[i],8), %[o0]\n\t"
        "movzbl %h[v], %k[i]\n\t"
        "movq 0(%[t],%[i],8), %[o1]\n\t"
        "shrq $16, %[v]\n\t"
        "movzbl %b[v], %k[i]\n\t"
        "movq 0(%[t],%[i],8), %[o2]\n\t"
        "movzbl %h[v], %k[i]\n\t"
        "movq 0(%[t],%[i],8), %[o3]\n\t"
        "shrq $16, %[v]\n\t"
        "movzbl %b[v], %k[i]\n\t"
        "movq 0(%[t],%[i],8), %[o4]\n\t"
        "movzbl %h[v], %k[i]\n\t"
        "movq 0(%[t],%[i],8), %[o5]\n\t"
        "shrq $16, %[v]\n\t"
        "movzbl %b[v], %k[i]\n\t"
        "movq 0(%[t],%[i],8), %[o6]\n\t"
        "movzbl %h[v], %k[i]\n\t"
        "movq 0(%[t],%[i],8), %[o7]\n\t"
        /* input word 1 */
        "movq 8(%[a]), %[v]\n\t"
        "xorq 8(%[b]), %[v]\n\t"
        "movzbl %b[v], %k[i]\n\t"
        "xorq 2048(%[t],%[i],8), %[o0]\n\t"
        "movzbl %h[v], %k[i]\n\t"
        "xorq 2048(%[t],%[i],8), %[o1]\n\t"
        "shrq $16, %[v]\n\t"
        "movzbl %b[v], %k[i]\n\t"
        "xorq 2048(%[t],%[i],8), %[o2]\n\t"
        "movzbl %h[v], %k[i]\n\t"
        "xorq 2048(%[t],%[i],8), %[o3]\n\t"
        "shrq $16, %[v]\n\t"
        "movzbl %b[v], %k[i]\n\t"
        "xorq 2048(%[t],%[i],8), %[o4]\n\t"
        "movzbl %h[v], %k[i]\n\t"
        "xorq 2048(%[t],%[i],8), %[o5]\n\t"
        "shrq $16, %[v]\n\t"
        "movzbl %b[v], %k[i]\n\t"
        "xorq 2048(%[t],%[i],8), %[o6]\n\t"
        "movzbl %h[v], %k[i]\n\t"
        "xorq 2048(%[t],%[i],8), %[o7]\n\t"
        /* input word 2 */
        "movq 16(%[a]), %[v]\n\t"
        "xorq 16(%[b]), %[v]\n\t"
        "movzbl %b[v], %k[i]\n\t"
        "xorq 4096(%[t],%[i],8), %[o0]\n\t"
        "movzbl %h[v], %k[i]\n\t"
        "xorq 4096(%[t],%[i],8), %[o1]\n\t"
        "shrq $16, %[v]\n\t"
        "movzbl %b[v], %k[i]\n\t"
        "xorq 4096(%[t],%[i],8), %[o2]\n\t"
        "movzbl %h[v], %k[i]\n\t"
        "xorq 4096(%[t],%[i],8), %[o3]\n\t"
        "shrq $16, %[v]\n\t"
        "movzbl %b[v], %k[i]\n\t"
        "xorq 4096(%[t],%[i],8), %[o4]\n\t"
        "movzbl %h[v], %k[i]\n\t"
        "xorq 4096(%[t],%[i],8), %[o5]\n\t"
        "shrq $16, %[v]\n\t"
        "movzbl %b[v], %k[i]\n\t"
        "xorq 4096(%[t],%[i],8), %[o6]\n\t"
        "movzbl %h[v], %k[i]\n\t"
        "xorq 4096(%[t],%[i],8), %[o7]\n\t"
        /* input word 3 */
        "movq 24(%[a]), %[v]\n\t"
        "xorq 24(%[b]), %[v]\n\t"
        "movzbl %b[v], %k[i]\n\t"
        "xorq 6144(%[t],%[i],8), %[o0]\n\t"
        "movzbl %h[v], %k[i]\n\t"
        "xorq 6144(%[t],%[i],8), %[o1]\n\t"
        "shrq $16, %[v]\n\t"
        "movzbl %b[v], %k[i]\n\t"
        "xorq 6144(%[t],%[i],8), %[o2]\n\t"
        "movzbl %h[v], %k[i]\n\t"
        "xorq 6144(%[t],%[i],8), %[o3]\n\t"
        "shrq $16, %[v]\n\t"
        "movzbl %b[v], %k[i]\n\t"
        "xorq 6144(%[t],%[i],8), %[o4]\n\t"
        "movzbl %h[v], %k[i]\n\t"
        "xorq 6144(%[t],%[i],8), %[o5]\n\t"
        "shrq $16, %[v]\n\t"
        "movzbl %b[v], %k[i]\n\t"
        "xorq 6144(%[t],%[i],8), %[o6]\n\t"
        "movzbl %h[v], %k[i]\n\t"
        "xorq 6144(%[t],%[i],8), %[o7]\n\t"
        /* input word 4 */
        "movq 32(%[a]), %[v]\n\t"
        "xorq 32(%[b]), %[v]\n\t"
        "movzbl %b[v], %k[i]\n\t"
        "xorq 8192(%[t],%[i],8), %[o0]\n\t"
        "movzbl %h[v], %k[i]\n\t"
        "xorq 8192(%[t],%[i],8), %[o1]\n\t"
        "shrq $16, %[v]\n\t"
        "movzbl %b[v], %k[i]\n\t"
        "xorq 8192(%[t],%[i],8), %[o2]\n\t"
        "movzbl %h[v], %k[i]\n\t"
        "xorq 8192(%[t],%[i],8), %[o3]\n\t"
        "shrq $16, %[v]\n\t"
        "movzbl %b[v], %k[i]\n\t"
        "xorq 8192(%[t],%[i],8), %[o4]\n\t"
        "movzbl %h[v], %k[i]\n\t"
        "xorq 8192(%[t],%[i],8), %[o5]\n\t"
        "shrq $16, %[v]\n\t"
        "movzbl %b[v], %k[i]\n\t"
        "xorq 8192(%[t],%[i],8), %[o6]\n\t"
        "movzbl %h[v], %k[i]\n\t"
        "xorq 8192(%[t],%[i],8), %[o7]\n\t"
        /* input word 5 */
        "movq 40(%[a]), %[v]\n\t"
        "xorq 40(%[b]), %[v]\n\t"
        "movzbl %b[v], %k[i]\n\t"
        "xorq 10240(%[t],%[i],8), %[o0]\n\t"
        "movzbl %h[v], %k[i]\n\t"
        "xorq 10240(%[t],%[i],8), %[o1]\n\t"
        "shrq $16, %[v]\n\t"
        "movzbl %b[v], %k[i]\n\t"
        "xorq 10240(%[t],%[i],8), %[o2]\n\t"
        "movzbl %h[v], %k[i]\n\t"
        "xorq 10240(%[t],%[i],8), %[o3]\n\t"
        "shrq $16, %[v]\n\t"
        "movzbl %b[v], %k[i]\n\t"
        "xorq 10240(%[t],%[i],8), %[o4]\n\t"
        "movzbl %h[v], %k[i]\n\t"
        "xorq 10240(%[t],%[i],8), %[o5]\n\t"
        "shrq $16, %[v]\n\t"
        "movzbl %b[v], %k[i]\n\t"
        "xorq 10240(%[t],%[i],8), %[o6]\n\t"
        "movzbl %h[v], %k[i]\n\t"
        "xorq 10240(%[t],%[i],8), %[o7]\n\t"
        /* input word 6 */
        "movq 48(%[a]), %[v]\n\t"
        "xorq 48(%[b]), %[v]\n\t"
        "movzbl %b[v], %k[i]\n\t"
        "xorq 12288(%[t],%[i],8), %[o0]\n\t"
        "movzbl %h[v], %k[i]\n\t"
        "xorq 12288(%[t],%[i],8), %[o1]\n\t"
        "shrq $16, %[v]\n\t"
        "movzbl %b[v], %k[i]\n\t"
        "xorq 12288(%[t],%[i],8), %[o2]\n\t"
        "movzbl %h[v], %k[i]\n\t"
        "xorq 12288(%[t],%[i],8), %[o3]\n\t"
        "shrq $16, %[v]\n\t"
        "movzbl %b[v], %k[i]\n\t"
        "xorq 12288(%[t],%[i],8), %[o4]\n\t"
        "movzbl %h[v], %k[i]\n\t"
        "xorq 12288(%[t],%[i],8), %[o5]\n\t"
        "shrq $16, %[v]\n\t"
        "movzbl %b[v], %k[i]\n\t"
        "xorq 12288(%[t],%[i],8), %[o6]\n\t"
        "movzbl %h[v], %k[i]\n\t"
        "xorq 12288(%[t],%[i],8), %[o7]\n\t"
        /* input word 7 */
        "movq 56(%[a]), %[v]\n\t"
        "xorq 56(%[b]), %[v]\n\t"
        "movzbl %b[v], %k[i]\n\t"
        "xorq 14336(%[t],%[i],8), %[o0]\n\t"
        "movzbl %h[v], %k[i]\n\t"
        "xorq 14336(%[t],%[i],8), %[o1]\n\t"
        "shrq $16, %[v]\n\t"
        "movzbl %b[v], %k[i]\n\t"
        "xorq 14336(%[t],%[i],8), %[o2]\n\t"
        "movzbl %h[v], %k[i]\n\t"
        "xorq 14336(%[t],%[i],8), %[o3]\n\t"
        "shrq $16, %[v]\n\t"
        "movzbl %b[v], %k[i]\n\t"
        "xorq 14336(%[t],%[i],8), %[o4]\n\t"
        "movzbl %h[v], %k[i]\n\t"
        "xorq 14336(%[t],%[i],8), %[o5]\n\t"
        "shrq $16, %[v]\n\t"
        "movzbl %b[v], %k[i]\n\t"
        "xorq 14336(%[t],%[i],8), %[o6]\n\t"
        "movzbl %h[v], %k[i]\n\t"
        "xorq 14336(%[t],%[i],8), %[o7]\n\t"
        : [o0] "=&r"(o0), [o1] "=&r"(o1), [o2] "=&r"(o2), [o3] "=&r"(o3), [o4] "=&r"(o4),
          [o5] "=&r"(o5), [o6] "=&r"(o6), [o7] "=&r"(o7), [v] "=&Q"(v), [i] "=&D"(i)
        : [a] "r"(a), [b] "r"(b), [t] "r"(streebog_lps), "m"(*(const uint64_t(*)[8])a),
          "m"(*(const uint64_t(*)[8])b), "m"(streebog_lps)
        : "cc");
    out[0] = o0, out[1] = o1, out[2] = o2, out[3] = o3;
    out[4] = o4, out[5] = o5, out[6] = o6, out[7] = o7;
}
#else
#define LPS_WORD(x, k)                                                                              \
    (streebog_lps[0][(uint8_t)((x)[0] >> (8 * (k)))] ^ streebog_lps[1][(uint8_t)((x)[1] >> (8 * (k)))] ^ \
     streebog_lps[2][(uint8_t)((x)[2] >> (8 * (k)))] ^ streebog_lps[3][(uint8_t)((x)[3] >> (8 * (k)))] ^ \
     streebog_lps[4][(uint8_t)((x)[4] >> (8 * (k)))] ^ streebog_lps[5][(uint8_t)((x)[5] >> (8 * (k)))] ^ \
     streebog_lps[6][(uint8_t)((x)[6] >> (8 * (k)))] ^ streebog_lps[7][(uint8_t)((x)[7] >> (8 * (k)))])

static inline void lpsx(uint64_t *restrict out, const uint64_t *a, const uint64_t *b)
{
    uint64_t x[8];
    for (int i = 0; i < 8; ++i)
        x[i] = a[i] ^ b[i];
    for (int k = 0; k < 8; ++k)
        out[k] = LPS_WORD(x, k);
}
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

/* LPS with AVX-512 byte permutes and GFNI: the substitution of all 64 bytes
 * is two 128-entry permutes and a blend; each input word, broadcast to every
 * lane, goes through the eight 8x8 matrices of its output bytes in one affine
 * step; the sum comes out with output bytes gathered by lane and is put back
 * in word order by one permute. No table lookups, no data-dependent loads. */
#define GFNI_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi,gfni")))

typedef struct {
    __m512i sbox[4];
    __m512i mat[8];
    __m512i order;
} gfni_consts;

GFNI_TARGET static inline __m512i lps_gfni(__m512i x, const gfni_consts *c)
{
    __m512i lo = _mm512_permutex2var_epi8(c->sbox[0], x, c->sbox[1]);
    __m512i hi = _mm512_permutex2var_epi8(c->sbox[2], x, c->sbox[3]);
    __m512i s = _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), lo, hi);
    __m512i acc = _mm512_gf2p8affine_epi64_epi8(_mm512_permutexvar_epi64(_mm512_set1_epi64(0), s), c->mat[0], 0);
    for (int j = 1; j < 8; ++j)
        acc = _mm512_xor_si512(
            acc, _mm512_gf2p8affine_epi64_epi8(_mm512_permutexvar_epi64(_mm512_set1_epi64(j), s), c->mat[j], 0));
    return _mm512_permutexvar_epi8(c->order, acc);
}

/* Byte 8w + r of the result is byte 8r + w of the lane-ordered sum. */
static const uint8_t gfni_order[64] __attribute__((aligned(64))) = {
    0, 8,  16, 24, 32, 40, 48, 56, 1, 9,  17, 25, 33, 41, 49, 57, 2, 10, 18, 26, 34, 42,
    50, 58, 3, 11, 19, 27, 35, 43, 51, 59, 4, 12, 20, 28, 36, 44, 52, 60, 5, 13, 21, 29,
    37, 45, 53, 61, 6, 14, 22, 30, 38, 46, 54, 62, 7, 15, 23, 31, 39, 47, 55, 63};

/* g_N with the rounds in vector registers; the result goes to w->s as
 * E(K, m) before the XORs with h and m. */
GFNI_TARGET static void encrypt_gfni(const uint64_t h[8], const uint64_t n[8], streebog_work *w)
{
    gfni_consts c;
    for (int i = 0; i < 4; ++i)
        c.sbox[i] = _mm512_loadu_si512(streebog_sbox_gfni + 64 * i);
    for (int j = 0; j < 8; ++j)
        c.mat[j] = _mm512_loadu_si512(streebog_l_gfni[j]);
    c.order = _mm512_loadu_si512(gfni_order);
    __m512i k = lps_gfni(_mm512_xor_si512(_mm512_loadu_si512(h), _mm512_loadu_si512(n)), &c);
    __m512i s = lps_gfni(_mm512_xor_si512(k, _mm512_loadu_si512(w->m)), &c);
    for (int i = 0; i < 11; ++i) {
        k = lps_gfni(_mm512_xor_si512(k, _mm512_loadu_si512(streebog_c[i])), &c);
        s = lps_gfni(_mm512_xor_si512(s, k), &c);
    }
    k = lps_gfni(_mm512_xor_si512(k, _mm512_loadu_si512(streebog_c[11])), &c);
    _mm512_storeu_si512(w->s, _mm512_xor_si512(s, k));
}

/* Where the processor has it, unless the library's feature dispatch has
 * turned the vector units off. */
static int use_gfni(void)
{
    return (hlcpInstance.features_in_use & HLC_CPU_AVX2) && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") &&
           __builtin_cpu_supports("gfni");
}
#define HLC_STREEBOG_GFNI 1
#endif

/* h = g_N(h, m) = E(LPS(h ^ N), m) ^ h ^ m, with m already in w->m. */
static void compress(uint64_t h[8], const uint64_t n[8], streebog_work *w)
{
#ifdef HLC_STREEBOG_GFNI
    if (use_gfni()) {
        encrypt_gfni(h, n, w);
        hlcpXorFn x = words_xor512();
        x(h, h, w->s);
        x(h, h, w->m);
        return;
    }
#endif
    uint64_t *k = w->k, *kn = w->t, *s = w->s, *sn = w->u;
    lpsx(k, h, n);
    lpsx(s, k, w->m);
    for (int i = 0; i < 11; ++i) {
        uint64_t *tmp;
        lpsx(kn, k, streebog_c[i]);
        tmp = k, k = kn, kn = tmp;
        lpsx(sn, s, k);
        tmp = s, s = sn, sn = tmp;
    }
    lpsx(kn, k, streebog_c[11]);
    for (int i = 0; i < 8; ++i)
        s[i] ^= kn[i];
    hlcpXorFn x = words_xor512();
    x(h, h, s);
    x(h, h, w->m);
}

static const uint64_t bits_per_block[8] = {512};
static const uint64_t zero512[8];

/* Stage 2: one full block, already in w->m. */
static void absorb_block(hlcGostHash2012Ctx *ctx, streebog_work *w)
{
    hlcpAddSubFn add = words_add512();
    compress(ctx->h, ctx->n, w);
    add(ctx->n, ctx->n, bits_per_block, 0);
    add(ctx->sigma, ctx->sigma, w->m, 0);
}

static void absorb_block_cb(void *ctx, void *w) { absorb_block((hlcGostHash2012Ctx *)ctx, (streebog_work *)w); }

/* Zeros, not the secure wipe's generator bytes: this runs on every call
 * (HMAC and PBKDF2 call it thousands of times) and the generator would cost
 * more than the hashing; either way nothing of the data stays behind. */
static void wipe_work(streebog_work *w)
{
    explicit_bzero(w, sizeof *w);
}

hlcStatus_t hlcpGostHash2012Init(hlcGostHash2012Ctx *ctx, uint32_t param)
{
    if (!ctx)
        return HLC_STATUS_BAD_ARGUMENT;
    memset(ctx->h, 0, sizeof ctx->h);
    memset(ctx->n, 0, sizeof ctx->n);
    memset(ctx->sigma, 0, sizeof ctx->sigma);
    memset(ctx->buffer, 0, sizeof ctx->buffer);
    ctx->buffered = 0;
    switch (param) {
    case 256:
    case HLC_HASH2012_256:
        memset(ctx->h, 0x01, sizeof ctx->h);
        ctx->digest_bits = 256;
        return HLC_STATUS_OK;
    case 512:
    case HLC_HASH2012_512:
        ctx->digest_bits = 512;
        return HLC_STATUS_OK;
    default:
        return HLC_STATUS_BAD_ARGUMENT;
    }
}

hlcStatus_t hlcpGostHash2012Update(hlcGostHash2012Ctx *ctx, const void *data, uint64_t len)
{
    if (!ctx)
        return HLC_STATUS_BAD_ARGUMENT;
    if (ctx->buffered == HLC_HASH_FINISHED)
        return HLC_STATUS_NOT_INITIALIZED;
    if (len == 0)
        return HLC_STATUS_OK;
    if (!data || ctx->buffered >= BLOCK)
        return HLC_STATUS_BAD_ARGUMENT;

    streebog_work w;
    if (hlcp_feed_blocks(ctx, ctx->buffer, &ctx->buffered, BLOCK, (const uint8_t *)data, len, &w,
                         (uint8_t *)w.m, absorb_block_cb))
        wipe_work(&w);
    return HLC_STATUS_OK;
}

static void copy_digest(const hlcGostHash2012Ctx *ctx, uint8_t *digest)
{
    /* Anything but 512 bits gives the shorter digest: never more than the
     * caller's buffer can hold. */
    if (ctx->digest_bits == 512)
        memcpy(digest, ctx->h, 64);
    else
        memcpy(digest, (const uint8_t *)ctx->h + 32, 32);
}

static hlcStatus_t finish(hlcGostHash2012Ctx *ctx, uint8_t *digest, int wipe_buffer)
{
    if (!ctx || !digest)
        return HLC_STATUS_BAD_ARGUMENT;
    if (ctx->buffered != HLC_HASH_FINISHED) {
        streebog_work w;
        hlcpAddSubFn add = words_add512();
        uint64_t r = ctx->buffered < BLOCK ? ctx->buffered : 0;
        uint8_t *m = (uint8_t *)w.m;
        memcpy(m, ctx->buffer, r);
        m[r] = 0x01;
        memset(m + r + 1, 0, BLOCK - r - 1);
        uint64_t bits[8] = {8 * r};

        compress(ctx->h, ctx->n, &w);
        add(ctx->n, ctx->n, bits, 0);
        add(ctx->sigma, ctx->sigma, w.m, 0);
        memcpy(w.m, ctx->n, BLOCK);
        compress(ctx->h, zero512, &w);
        memcpy(w.m, ctx->sigma, BLOCK);
        compress(ctx->h, zero512, &w);

        wipe_work(&w);
        if (wipe_buffer)
            hlc_memreset_s(ctx->buffer, sizeof ctx->buffer);
        ctx->buffered = HLC_HASH_FINISHED;
    }
    copy_digest(ctx, digest);
    return HLC_STATUS_OK;
}

hlcStatus_t hlcpGostHash2012Finalize(hlcGostHash2012Ctx *ctx, uint8_t *digest) { return finish(ctx, digest, 1); }

hlcStatus_t hlcp_hash2012_finish(hlcGostHash2012Ctx *ctx, uint8_t *digest) { return finish(ctx, digest, 0); }

/* Saved state: version, h, n, sigma, buffer, position byte, digest size. */
enum {
    ST_VERSION = 0,
    ST_H = 1,
    ST_N = 65,
    ST_SIGMA = 129,
    ST_BUFFER = 193,
    ST_POS = 257,
    ST_SIZE = 258,
    STATE_VERSION = 1
};

hlcStatus_t hlcpGostHash2012SaveState(const hlcGostHash2012Ctx *ctx, uint8_t *out, uint64_t *size)
{
    if (!size)
        return HLC_STATUS_BAD_ARGUMENT;
    if (!out) {
        *size = HLC_HASH2012_STATE_SIZE;
        return HLC_STATUS_OK;
    }
    if (*size != HLC_HASH2012_STATE_SIZE || !ctx)
        return HLC_STATUS_BAD_ARGUMENT;
    out[ST_VERSION] = STATE_VERSION;
    memcpy(out + ST_H, ctx->h, 64);
    memcpy(out + ST_N, ctx->n, 64);
    memcpy(out + ST_SIGMA, ctx->sigma, 64);
    memcpy(out + ST_BUFFER, ctx->buffer, 64);
    out[ST_POS] = (uint8_t)ctx->buffered;
    out[ST_SIZE] = ctx->digest_bits == 512 ? 1 : 0;
    return HLC_STATUS_OK;
}

hlcStatus_t hlcpGostHash2012RestoreState(hlcGostHash2012Ctx *ctx, const uint8_t *state, uint64_t size)
{
    if (!ctx || !state)
        return HLC_STATUS_BAD_ARGUMENT;
    if (size < HLC_HASH2012_STATE_SIZE)
        return HLC_STATUS_BAD_LENGTH;
    if (state[ST_VERSION] != STATE_VERSION)
        return HLC_STATUS_UNSUPPORTED;
    /* Checked before anything is copied, so a refused state leaves the
     * context as it was. A full buffer (64) is never saved: refused too. */
    uint8_t pos = state[ST_POS];
    if (pos >= BLOCK && pos != 0xFF)
        return HLC_STATUS_BAD_ARGUMENT;
    memcpy(ctx->h, state + ST_H, 64);
    memcpy(ctx->n, state + ST_N, 64);
    memcpy(ctx->sigma, state + ST_SIGMA, 64);
    memcpy(ctx->buffer, state + ST_BUFFER, 64);
    ctx->buffered = pos == 0xFF ? HLC_HASH_FINISHED : pos;
    ctx->digest_bits = state[ST_SIZE] ? 512 : 256;
    return HLC_STATUS_OK;
}

hlcStatus_t hash2012_example(const void *msg, uint64_t len, uint8_t *digest, uint64_t digest_len)
{
    if (!digest || (digest_len != 32 && digest_len != 64))
        return HLC_STATUS_BAD_ARGUMENT;
    hlcGostHash2012Ctx ctx;
    hlcStatus_t st = hlcpGostHash2012Init(&ctx, (uint32_t)(8 * digest_len));
    if (st == HLC_STATUS_OK)
        st = hlcpGostHash2012Update(&ctx, msg, len);
    if (st == HLC_STATUS_OK)
        st = hlcp_hash2012_finish(&ctx, digest);
    /* Only what the message reached is wiped (each 32 bytes of a wipe are a
     * draw of the wipe generator, and the message is often key material):
     * the chaining value and the block sum, and of the buffer the tail that
     * the one update left there, the whole blocks having gone through the
     * work area, which the hash clears itself. The bit count, the HMAC key
     * block (never touched by the hash) and the sizes are no secret. */
    hlc_memreset_s(ctx.h, (int64_t)sizeof ctx.h);
    hlc_memreset_s(ctx.sigma, (int64_t)sizeof ctx.sigma);
    if (len % BLOCK)
        hlc_memreset_s(ctx.buffer, (int64_t)(len % BLOCK));
    return st;
}

/* The two example messages of GOST R 34.11-2012, as byte strings. */
static const uint8_t example_m1[63] = "012345678901234567890123456789012345678901234567890123456789012";
static const uint8_t example_m2[72] = {
    0xd1, 0xe5, 0x20, 0xe2, 0xe5, 0xf2, 0xf0, 0xe8, 0x2c, 0x20, 0xd1, 0xf2, 0xf0, 0xe8, 0xe1, 0xee,
    0xe6, 0xe8, 0x20, 0xe2, 0xed, 0xf3, 0xf6, 0xe8, 0x2c, 0x20, 0xe2, 0xe5, 0xfe, 0xf2, 0xfa, 0x20,
    0xf1, 0x20, 0xec, 0xee, 0xf0, 0xff, 0x20, 0xf1, 0xf2, 0xf0, 0xe5, 0xeb, 0xe0, 0xec, 0xe8, 0x20,
    0xed, 0xe0, 0x20, 0xf5, 0xf0, 0xe0, 0xe1, 0xf0, 0xfb, 0xff, 0x20, 0xef, 0xeb, 0xfa, 0xea, 0xfb,
    0x20, 0xc8, 0xe3, 0xee, 0xf0, 0xe5, 0xe2, 0xfb};
static const uint8_t example_m1_512[64] = {
    0x1b, 0x54, 0xd0, 0x1a, 0x4a, 0xf5, 0xb9, 0xd5, 0xcc, 0x3d, 0x86, 0xd6, 0x8d, 0x28, 0x54, 0x62,
    0xb1, 0x9a, 0xbc, 0x24, 0x75, 0x22, 0x2f, 0x35, 0xc0, 0x85, 0x12, 0x2b, 0xe4, 0xba, 0x1f, 0xfa,
    0x00, 0xad, 0x30, 0xf8, 0x76, 0x7b, 0x3a, 0x82, 0x38, 0x4c, 0x65, 0x74, 0xf0, 0x24, 0xc3, 0x11,
    0xe2, 0xa4, 0x81, 0x33, 0x2b, 0x08, 0xef, 0x7f, 0x41, 0x79, 0x78, 0x91, 0xc1, 0x64, 0x6f, 0x48};
static const uint8_t example_m1_256[32] = {
    0x9d, 0x15, 0x1e, 0xef, 0xd8, 0x59, 0x0b, 0x89, 0xda, 0xa6, 0xba, 0x6c, 0xb7, 0x4a, 0xf9, 0x27,
    0x5d, 0xd0, 0x51, 0x02, 0x6b, 0xb1, 0x49, 0xa4, 0x52, 0xfd, 0x84, 0xe5, 0xe5, 0x7b, 0x55, 0x00};
static const uint8_t example_m2_512[64] = {
    0x1e, 0x88, 0xe6, 0x22, 0x26, 0xbf, 0xca, 0x6f, 0x99, 0x94, 0xf1, 0xf2, 0xd5, 0x15, 0x69, 0xe0,
    0xda, 0xf8, 0x47, 0x5a, 0x3b, 0x0f, 0xe6, 0x1a, 0x53, 0x00, 0xee, 0xe4, 0x6d, 0x96, 0x13, 0x76,
    0x03, 0x5f, 0xe8, 0x35, 0x49, 0xad, 0xa2, 0xb8, 0x62, 0x0f, 0xcd, 0x7c, 0x49, 0x6c, 0xe5, 0xb3,
    0x3f, 0x0c, 0xb9, 0xdd, 0xdc, 0x2b, 0x64, 0x60, 0x14, 0x3b, 0x03, 0xda, 0xba, 0xc9, 0xfb, 0x28};
static const uint8_t example_m2_256[32] = {
    0x9d, 0xd2, 0xfe, 0x4e, 0x90, 0x40, 0x9e, 0x5d, 0xa8, 0x7f, 0x53, 0x97, 0x6d, 0x74, 0x05, 0xb0,
    0xc0, 0xca, 0xc6, 0x28, 0xfc, 0x66, 0x9a, 0x74, 0x1d, 0x50, 0x06, 0x3c, 0x55, 0x7e, 0x8f, 0x50};

hlcStatus_t hash2012_self_test(hlcpInstance_t *inst)
{
    (void)inst;
    static const struct {
        const uint8_t *msg;
        uint64_t len;
        const uint8_t *digest;
        uint64_t digest_len;
    } cases[] = {
        {example_m1, sizeof example_m1, example_m1_512, 64},
        {example_m1, sizeof example_m1, example_m1_256, 32},
        {example_m2, sizeof example_m2, example_m2_512, 64},
        {example_m2, sizeof example_m2, example_m2_256, 32},
    };
    /* Under the library lock, like every self test: one output buffer will do. */
    static uint8_t out[64];
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        hlcStatus_t st = hash2012_example(cases[i].msg, cases[i].len, out, cases[i].digest_len);
        if (st != HLC_STATUS_OK)
            return st;
        if (memcmp(out, cases[i].digest, cases[i].digest_len) != 0)
            return HLC_STATUS_FAIL;
    }
    return HLC_STATUS_OK;
}

hlcStatus_t hlcGostHash2012Init(hlcGostHash2012Ctx *ctx, uint32_t param) { return hlcpGostHash2012Init(ctx, param); }
hlcStatus_t hlcGostHash2012Update(hlcGostHash2012Ctx *ctx, const void *data, uint64_t len) { return hlcpGostHash2012Update(ctx, data, len); }
hlcStatus_t hlcGostHash2012Finalize(hlcGostHash2012Ctx *ctx, uint8_t *digest) { return hlcpGostHash2012Finalize(ctx, digest); }
hlcStatus_t hlcGostHash2012SaveState(const hlcGostHash2012Ctx *ctx, uint8_t *out, uint64_t *size) { return hlcpGostHash2012SaveState(ctx, out, size); }
hlcStatus_t hlcGostHash2012RestoreState(hlcGostHash2012Ctx *ctx, const uint8_t *state, uint64_t size) { return hlcpGostHash2012RestoreState(ctx, state, size); }
