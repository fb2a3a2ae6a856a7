/* GOST R 34.11-94 over any GOST 28147-89 S-box set.
 *
 * Blocks, the chaining value and the digest are little-endian numbers: byte 0
 * of a block is the least significant byte of the standard's 256-bit word, so
 * the standard's examples read as the common test vectors. The four
 * encryptions of each step go through the library's 28147-89 block routine. */
#include "../base/internal.h"
#include "block_feed.h"
#include "hlcrypt/hlc_hash.h"

#include <string.h>

#define BLOCK 32u

/* Working data of the step function; one call wipes it once, whatever the
 * number of blocks it processed. */
typedef struct {
    hlcpGost89Key_t keys[4];
    uint64_t u[4], v[4], s[4], m[4];
} gost94_work;

/* 256-bit addition and XOR come from the word-routine table chosen at
 * start-up; before start-up the portable routines stand in. */
static inline hlcpAddSubFn words_add256(void)
{
    hlcpAddSubFn f = hlcpInstance.words.add256;
    return f ? f : add256;
}

static inline hlcpXorFn words_xor256(void)
{
    hlcpXorFn f = hlcpInstance.words.xor256;
    return f ? f : xor256;
}

/* C3 of the key generation; C2 and C4 are zero. */
static const uint64_t c3[4] = {0xff00ff00ff00ff00ull, 0x00ff00ff00ff00ffull, 0xff0000ff00ffff00ull,
                               0xff00ffff000000ffull};

/* A(x4 || x3 || x2 || x1) = (x1 ^ x2) || x4 || x3 || x2, on 64-bit parts. */
static inline void transform_a(uint64_t x[4])
{
    uint64_t x1 = x[0];
    x[0] = x[1];
    x[1] = x[2];
    x[2] = x[3];
    x[3] = x1 ^ x[0];
}

/* P: key byte i + 4k is byte 8i + k of w, so key word k gathers byte k of
 * each 64-bit part. */
static inline void transform_p(hlcpGost89Key_t *key, const uint64_t w[4])
{
    for (unsigned k = 0; k < 8; ++k)
        key->key[k] = (uint32_t)(uint8_t)(w[0] >> (8 * k)) | (uint32_t)(uint8_t)(w[1] >> (8 * k)) << 8 |
                      (uint32_t)(uint8_t)(w[2] >> (8 * k)) << 16 | (uint32_t)(uint8_t)(w[3] >> (8 * k)) << 24;
    memset(key->mask, 0, sizeof key->mask);
    key->flags = 0;
}

/* psi^n: the sixteen 16-bit words form a shift register; each shift brings
 * in the XOR of words 1, 2, 3, 4, 13 and 16 at the top. Four shifts are done
 * at once on 64-bit words: the four new words are the per-lane XORs of the
 * taps, chained by a prefix XOR across the lanes. */
static inline void psi_n(uint64_t y[4], unsigned n)
{
    uint64_t w0 = y[0], w1 = y[1], w2 = y[2], w3 = y[3];
    for (; n >= 4; n -= 4) {
        uint64_t z = w0 ^ ((w0 >> 16) | (w1 << 48)) ^ ((w0 >> 32) | (w1 << 32)) ^ ((w0 >> 48) | (w1 << 16)) ^ w3 ^
                     (w3 >> 48);
        z ^= z << 16;
        z ^= z << 32;
        w0 = w1, w1 = w2, w2 = w3, w3 = z;
    }
    while (n--) {
        uint64_t fb = (w0 ^ (w0 >> 16) ^ (w0 >> 32) ^ (w0 >> 48) ^ w3 ^ (w3 >> 48)) & 0xFFFFu;
        w0 = (w0 >> 16) | (w1 << 48);
        w1 = (w1 >> 16) | (w2 << 48);
        w2 = (w2 >> 16) | (w3 << 48);
        w3 = (w3 >> 16) | (fb << 48);
    }
    y[0] = w0, y[1] = w1, y[2] = w2, y[3] = w3;
}

/* h = f(h, m), with m already in w->m. */
static void step(uint64_t h[4], const hlcpGost89Sbox_t *sbox, gost94_work *w)
{
    hlcpXorFn x = words_xor256();
    const hlcpGost89BlockFn encrypt = hlcpGost89AlgG1ptr->encrypt_block.gost89;

    memcpy(w->u, h, BLOCK);
    memcpy(w->v, w->m, BLOCK);
    for (unsigned j = 0; j < 4; ++j) {
        if (j) {
            transform_a(w->u);
            if (j == 2)
                x(w->u, w->u, c3);
            transform_a(w->v);
            transform_a(w->v);
        }
        x(w->s, w->u, w->v);
        transform_p(&w->keys[j], w->s);
    }
    for (unsigned i = 0; i < 4; ++i)
        encrypt((const uint8_t *)&h[i], (uint8_t *)&w->s[i], &w->keys[i], sbox);

    psi_n(w->s, 12);
    x(w->s, w->s, w->m);
    psi_n(w->s, 1);
    x(w->s, w->s, h);
    psi_n(w->s, 61);
    memcpy(h, w->s, BLOCK);
}

/* Zeros, not the secure wipe's generator bytes: this runs on every call
 * (HMAC and PBKDF2 call it thousands of times) and the generator would cost
 * more than the hashing; either way nothing of the data stays behind. */
static void wipe_work(gost94_work *w)
{
    explicit_bzero(w, sizeof *w);
}

static const uint64_t bits_per_block[4] = {256};

static void absorb_block(hlcGostHash94Ctx *ctx, gost94_work *w)
{
    hlcpAddSubFn add = words_add256();
    step(ctx->h, ctx->sbox, w);
    add(ctx->length, ctx->length, bits_per_block, 0);
    add(ctx->sigma, ctx->sigma, w->m, 0);
}

static void absorb_block_cb(void *ctx, void *w) { absorb_block((hlcGostHash94Ctx *)ctx, (gost94_work *)w); }

hlcStatus_t hlcpGostHash94Init(hlcGostHash94Ctx *ctx, uintptr_t sbox, const uint8_t *start)
{
    if (!ctx)
        return HLC_STATUS_BAD_ARGUMENT;
    memset(ctx->length, 0, sizeof ctx->length);
    memset(ctx->sigma, 0, sizeof ctx->sigma);
    memset(ctx->buffer, 0, sizeof ctx->buffer);
    ctx->buffered = 0;
    if (start)
        memcpy(ctx->h, start, BLOCK);
    else
        memset(ctx->h, 0, sizeof ctx->h);
    ctx->sbox = hlcpGost89SboxPointer(sbox ? sbox : (uintptr_t)HLC_SBOX_R3411_94_CRYPTOPRO);
    /* Stored all the same; Update and Finalize refuse it until started again. */
    return hlcpGost89SboxInitialized(ctx->sbox) ? HLC_STATUS_OK : HLC_STATUS_BAD_ARGUMENT;
}

hlcStatus_t hlcpGostHash94Update(hlcGostHash94Ctx *ctx, const void *data, uint64_t len)
{
    if (!ctx)
        return HLC_STATUS_BAD_ARGUMENT;
    if (ctx->buffered == HLC_HASH_FINISHED)
        return HLC_STATUS_NOT_INITIALIZED;
    if (len == 0)
        return HLC_STATUS_OK;
    if (!data || ctx->buffered >= BLOCK || !hlcpGost89SboxInitialized(ctx->sbox))
        return HLC_STATUS_BAD_ARGUMENT;

    gost94_work w;
    if (hlcp_feed_blocks(ctx, ctx->buffer, &ctx->buffered, BLOCK, (const uint8_t *)data, len, &w,
                         (uint8_t *)w.m, absorb_block_cb))
        wipe_work(&w);
    return HLC_STATUS_OK;
}

hlcStatus_t hlcpGostHash94Finalize(hlcGostHash94Ctx *ctx, uint8_t *digest)
{
    if (!ctx || !digest)
        return HLC_STATUS_BAD_ARGUMENT;
    if (ctx->buffered != HLC_HASH_FINISHED) {
        if (!hlcpGost89SboxInitialized(ctx->sbox))
            return HLC_STATUS_BAD_ARGUMENT;
        gost94_work w;
        hlcpAddSubFn add = words_add256();
        uint64_t r = ctx->buffered < BLOCK ? ctx->buffered : 0;
        if (r) {
            uint8_t *m = (uint8_t *)w.m;
            memcpy(m, ctx->buffer, r);
            memset(m + r, 0, BLOCK - r);
            uint64_t bits[4] = {8 * r};
            add(ctx->length, ctx->length, bits, 0);
            add(ctx->sigma, ctx->sigma, w.m, 0);
            step(ctx->h, ctx->sbox, &w);
        }
        memcpy(w.m, ctx->length, BLOCK);
        step(ctx->h, ctx->sbox, &w);
        memcpy(w.m, ctx->sigma, BLOCK);
        step(ctx->h, ctx->sbox, &w);

        wipe_work(&w);
        hlc_memreset_s(ctx->buffer, sizeof ctx->buffer);
        ctx->buffered = HLC_HASH_FINISHED;
    }
    memcpy(digest, ctx->h, BLOCK);
    return HLC_STATUS_OK;
}

/* Saved state: version, S-box set, h, length, sigma, buffer, position byte. */
enum {
    ST_VERSION = 0,
    ST_SBOX = 1,
    ST_H = 2,
    ST_LENGTH = 34,
    ST_SIGMA = 66,
    ST_BUFFER = 98,
    ST_POS = 130,
    STATE_VERSION = 1
};

/* Only the two GOST R 34.11-94 sets have a number in the saved state. */
static const uintptr_t saved_sets[2] = {HLC_SBOX_R3411_94_TEST, HLC_SBOX_R3411_94_CRYPTOPRO};

hlcStatus_t hlcpGostHash94SaveState(const hlcGostHash94Ctx *ctx, uint8_t *out, uint64_t *size)
{
    if (!size)
        return HLC_STATUS_BAD_ARGUMENT;
    if (!out) {
        *size = HLC_HASH94_STATE_SIZE;
        return HLC_STATUS_OK;
    }
    if (*size != HLC_HASH94_STATE_SIZE || !ctx)
        return HLC_STATUS_BAD_ARGUMENT;
    int set = -1;
    for (int i = 0; i < 2; ++i)
        if (ctx->sbox == hlcpGost89SboxPointer(saved_sets[i]))
            set = i;
    if (set < 0)
        return HLC_STATUS_UNSUPPORTED;
    out[ST_VERSION] = STATE_VERSION;
    out[ST_SBOX] = (uint8_t)set;
    memcpy(out + ST_H, ctx->h, BLOCK);
    memcpy(out + ST_LENGTH, ctx->length, BLOCK);
    memcpy(out + ST_SIGMA, ctx->sigma, BLOCK);
    memcpy(out + ST_BUFFER, ctx->buffer, BLOCK);
    out[ST_POS] = (uint8_t)ctx->buffered;
    return HLC_STATUS_OK;
}

hlcStatus_t hlcpGostHash94RestoreState(hlcGostHash94Ctx *ctx, const uint8_t *state, uint64_t size)
{
    if (!ctx || !state)
        return HLC_STATUS_BAD_ARGUMENT;
    if (size < HLC_HASH94_STATE_SIZE)
        return HLC_STATUS_BAD_LENGTH;
    if (state[ST_VERSION] != STATE_VERSION || state[ST_SBOX] > 1)
        return HLC_STATUS_UNSUPPORTED;
    /* Checked before anything is copied, so a refused state leaves the
     * context as it was. A full buffer (32) is never saved: refused too. */
    uint8_t pos = state[ST_POS];
    if (pos >= BLOCK && pos != 0xFF)
        return HLC_STATUS_BAD_ARGUMENT;
    ctx->sbox = hlcpGost89SboxPointer(saved_sets[state[ST_SBOX]]);
    memcpy(ctx->h, state + ST_H, BLOCK);
    memcpy(ctx->length, state + ST_LENGTH, BLOCK);
    memcpy(ctx->sigma, state + ST_SIGMA, BLOCK);
    memcpy(ctx->buffer, state + ST_BUFFER, BLOCK);
    ctx->buffered = pos == 0xFF ? HLC_HASH_FINISHED : pos;
    return HLC_STATUS_OK;
}

/* The two examples of GOST R 34.11-94 with its test parameter set. */
static const uint8_t example1[32] = "This is message, length=32 bytes";
static const uint8_t example2[50] = "Suppose the original message has length = 50 bytes";
static const uint8_t example1_digest[32] = {
    0xb1, 0xc4, 0x66, 0xd3, 0x75, 0x19, 0xb8, 0x2e, 0x83, 0x19, 0x81, 0x9f, 0xf3, 0x25, 0x95, 0xe0,
    0x47, 0xa2, 0x8c, 0xb6, 0xf8, 0x3e, 0xff, 0x1c, 0x69, 0x16, 0xa8, 0x15, 0xa6, 0x37, 0xff, 0xfa};
static const uint8_t example2_digest[32] = {
    0x47, 0x1a, 0xba, 0x57, 0xa6, 0x0a, 0x77, 0x0d, 0x3a, 0x76, 0x13, 0x06, 0x35, 0xc1, 0xfb, 0xea,
    0x4e, 0xf1, 0x4d, 0xe5, 0x1f, 0x78, 0xb4, 0xae, 0x57, 0xdd, 0x89, 0x3b, 0x62, 0xf5, 0x52, 0x08};

hlcStatus_t hash94_self_test(hlcpInstance_t *inst)
{
    (void)inst;
    static const struct {
        const uint8_t *msg;
        uint64_t len;
        const uint8_t *digest;
    } cases[] = {{example1, sizeof example1, example1_digest}, {example2, sizeof example2, example2_digest}};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        hlcGostHash94Ctx ctx;
        uint8_t out[32];
        hlcStatus_t st = hlcpGostHash94Init(&ctx, HLC_SBOX_R3411_94_TEST, NULL);
        if (st == HLC_STATUS_OK)
            st = hlcpGostHash94Update(&ctx, cases[i].msg, cases[i].len);
        if (st == HLC_STATUS_OK)
            st = hlcpGostHash94Finalize(&ctx, out);
        if (st != HLC_STATUS_OK)
            return st;
        if (memcmp(out, cases[i].digest, sizeof out) != 0)
            return HLC_STATUS_FAIL;
    }
    return HLC_STATUS_OK;
}

hlcStatus_t hlcGostHash94Init(hlcGostHash94Ctx *ctx, uintptr_t sbox, const uint8_t *start) { return hlcpGostHash94Init(ctx, sbox, start); }
hlcStatus_t hlcGostHash94Update(hlcGostHash94Ctx *ctx, const void *data, uint64_t len) { return hlcpGostHash94Update(ctx, data, len); }
hlcStatus_t hlcGostHash94Finalize(hlcGostHash94Ctx *ctx, uint8_t *digest) { return hlcpGostHash94Finalize(ctx, digest); }
hlcStatus_t hlcGostHash94SaveState(const hlcGostHash94Ctx *ctx, uint8_t *out, uint64_t *size) { return hlcpGostHash94SaveState(ctx, out, size); }
hlcStatus_t hlcGostHash94RestoreState(hlcGostHash94Ctx *ctx, const uint8_t *state, uint64_t size) { return hlcpGostHash94RestoreState(ctx, state, size); }
