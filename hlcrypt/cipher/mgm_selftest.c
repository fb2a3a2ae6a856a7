/* Known-answer test of MGM: the two published examples, each run in plans of
 * streaming steps, prefix by prefix, three ways (state carried between fresh
 * contexts, one-shot, one context), in both directions. */
#include "mgm_internal.h"

#include <stdlib.h>
#include <string.h>

/* Checks the AEAD interface against fixed messages under two block sizes. aead_self_test loads a
   key for each case and hands it to run_case, which encrypts every prefix of the step plan in
   three ways, compares the results, and then feeds the tag it got into decryption of the stored
   ciphertext. The ways share the helpers start, apply_step and finish, and differ in how contexts
   are kept between steps. The first status that is not OK ends the test and is returned. */
#define MSG_AD 41
#define MSG_TEXT 67

static const uint8_t kzn_key[32] = {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00, 0x11, 0x22,
                                    0x33, 0x44, 0x55, 0x66, 0x77, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54,
                                    0x32, 0x10, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
static const uint8_t kzn_nonce[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x00,
                                      0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x99, 0x88};
static const uint8_t kzn_ad[MSG_AD] = {0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x01, 0x01, 0x01,
                                       0x01, 0x01, 0x01, 0x01, 0x01, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04,
                                       0x04, 0x04, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0xEA,
                                       0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05};
static const uint8_t kzn_plain[MSG_TEXT] = {
    0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x00, 0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x99, 0x88, 0x00,
    0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xEE, 0xFF, 0x0A, 0x11, 0x22,
    0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xEE, 0xFF, 0x0A, 0x00, 0x22, 0x33, 0x44,
    0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xEE, 0xFF, 0x0A, 0x00, 0x11, 0xAA, 0xBB, 0xCC};
static const uint8_t kzn_cipher[MSG_TEXT] = {
    0xA9, 0x75, 0x7B, 0x81, 0x47, 0x95, 0x6E, 0x90, 0x55, 0xB8, 0xA3, 0x3D, 0xE8, 0x9F, 0x42, 0xFC, 0x80,
    0x75, 0xD2, 0x21, 0x2B, 0xF9, 0xFD, 0x5B, 0xD3, 0xF7, 0x06, 0x9A, 0xAD, 0xC1, 0x6B, 0x39, 0x49, 0x7A,
    0xB1, 0x59, 0x15, 0xA6, 0xBA, 0x85, 0x93, 0x6B, 0x5D, 0x0E, 0xA9, 0xF6, 0x85, 0x1C, 0xC6, 0x0C, 0x14,
    0xD4, 0xD3, 0xF8, 0x83, 0xD0, 0xAB, 0x94, 0x42, 0x06, 0x95, 0xC7, 0x6D, 0xEB, 0x2C, 0x75, 0x52};
static const uint8_t kzn_tag[16] = {0xCF, 0x5D, 0x65, 0x6F, 0x40, 0xC3, 0x4F, 0x5C,
                                    0x46, 0xE8, 0xBB, 0x0E, 0x29, 0xFC, 0xDB, 0x4C};

static const uint8_t magma_key[32] = {0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x99, 0x88, 0x77, 0x66, 0x55,
                                      0x44, 0x33, 0x22, 0x11, 0x00, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5,
                                      0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};
static const uint8_t magma_nonce[8] = {0x92, 0xDE, 0xF0, 0x6B, 0x3C, 0x13, 0x0A, 0x59};
static const uint8_t magma_ad[MSG_AD] = {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x02, 0x02, 0x02,
                                         0x02, 0x02, 0x02, 0x02, 0x02, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03,
                                         0x03, 0x03, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x05,
                                         0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0xEA};
static const uint8_t magma_plain[MSG_TEXT] = {
    0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x99, 0x88, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x00, 0x88,
    0x99, 0xAA, 0xBB, 0xCC, 0xEE, 0xFF, 0x0A, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x99, 0xAA,
    0xBB, 0xCC, 0xEE, 0xFF, 0x0A, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0xAA, 0xBB, 0xCC,
    0xEE, 0xFF, 0x0A, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC};
static const uint8_t magma_cipher[MSG_TEXT] = {
    0xC7, 0x95, 0x06, 0x6C, 0x5F, 0x9E, 0xA0, 0x3B, 0x85, 0x11, 0x33, 0x42, 0x45, 0x91, 0x85, 0xAE, 0x1F,
    0x2E, 0x00, 0xD6, 0xBF, 0x2B, 0x78, 0x5D, 0x94, 0x04, 0x70, 0xB8, 0xBB, 0x9C, 0x8E, 0x7D, 0x9A, 0x5D,
    0xD3, 0x73, 0x1F, 0x7D, 0xDC, 0x70, 0xEC, 0x27, 0xCB, 0x0A, 0xCE, 0x6F, 0xA5, 0x76, 0x70, 0xF6, 0x5C,
    0x64, 0x6A, 0xBB, 0x75, 0xD5, 0x47, 0xAA, 0x37, 0xC3, 0xBC, 0xB5, 0xC3, 0x4E, 0x03, 0xBB, 0x9C};
static const uint8_t magma_tag[8] = {0xA7, 0x92, 0x80, 0x69, 0xAA, 0x10, 0xFD, 0x10};

/* One streaming call: which kind of data it passes and how many bytes. */
typedef struct step_st {
    int kind; /* HLC_AEAD_DATA_AD or HLC_AEAD_DATA_TEXT */
    uint8_t len;
} step_t;

typedef struct mgm_case_st {
    /* Block size in bytes; the nonce and the tag have this length too. */
    uint64_t n;
    const uint8_t *key, *nonce, *ad, *plain, *cipher, *tag;
    const step_t *steps;
    int count;
} mgm_case_t;

#define AD(x) {HLC_AEAD_DATA_AD, x}
#define TX(x) {HLC_AEAD_DATA_TEXT, x}
/* The steps add up to the whole message: 8+8+7+18 = 41 bytes of associated data and 6+21+18+22 =
   67 of text. Most boundaries fall inside a block, so partial blocks must be carried from call to
   call. */
static const step_t magma8[] = {AD(8), AD(8), AD(7), AD(18), TX(6), TX(21), TX(18), TX(22)};
/* The same text steps with no associated data. The ciphertext does not depend on that data, so the
   stored one still applies, but the tag is a different one. */
static const step_t magma4[] = {TX(6), TX(21), TX(18), TX(22)};
static const step_t kzn8[] = {AD(5), AD(18), AD(11), AD(7), TX(10), TX(18), TX(17), TX(22)};
static const step_t kzn4[] = {TX(10), TX(18), TX(17), TX(22)};

/* What one prefix of a plan carries, and the results of each way. */
typedef struct run_st {
    const mgm_case_t *c;
    const genkey_t *key;
    int k;              /* steps in the prefix */
    uint64_t ad_len;    /* associated data in the prefix */
    uint64_t text_len;  /* text in the prefix */
    const uint8_t *in;  /* the text taken: plaintext or ciphertext prefix */
} run_t;

/* Adds up the first k steps. For kzn8 with k = 6 this gives 41 bytes of associated data and 10+18
   = 28 of text. */
static void measure(run_t *r)
{
    r->ad_len = r->text_len = 0;
    for (int j = 0; j < r->k; ++j) {
        if (r->c->steps[j].kind == HLC_AEAD_DATA_AD)
            r->ad_len += r->c->steps[j].len;
        else
            r->text_len += r->c->steps[j].len;
    }
}

static hlcStatus_t fresh(const run_t *r, hlcAEADCtx **ctx)
{
    return hlcAEADCtxAllocInitialized(ctx, 1, r->c->n);
}

/* Prepares a context for the first step of a message. On failure the context stays in *ctx, and
   the calling way frees it. */
static hlcStatus_t start(const run_t *r, hlcAEADCtx **ctx, const uint8_t *tag)
{
    hlcStatus_t st = fresh(r, ctx);
    if (st == HLC_STATUS_OK)
        st = hlcAEADSetNonce(*ctx, r->c->nonce);
    /* Encryption passes no tag. For decryption the expected tag is set before any data goes in. */
    if (st == HLC_STATUS_OK && tag)
        st = hlcAEADImitSetValue(*ctx, tag, r->c->n);
    return st;
}

/* Step j of the plan in ctx; text output goes to out at *written. */
static hlcStatus_t apply_step(const run_t *r, hlcAEADCtx *ctx, int j, int decrypt, uint64_t *ad_off,
                              uint64_t *text_off, uint8_t *out, uint64_t *written)
{
    /* The offsets belong to the caller, so they go on counting when the next step runs in another
       context. */
    const step_t *s = &r->c->steps[j];
    hlcStatus_t st;
    if (s->kind == HLC_AEAD_DATA_AD) {
        const uint8_t *d = r->c->ad + *ad_off;
        *ad_off += s->len;
        /* Decryption updates hand back no text here; the plaintext comes out in finish. */
        if (decrypt)
            return hlcAEADDecryptUpdate(ctx, r->key, d, s->len, s->kind);
        uint64_t unused = 0;
        return hlcAEADEncryptUpdate(ctx, r->key, d, s->len, s->kind, NULL, &unused);
    }
    /* Input is tracked by text_off and output by written, because an update need not return as
       many bytes as it was given. */
    const uint8_t *d = r->in + *text_off;
    *text_off += s->len;
    if (decrypt)
        return hlcAEADDecryptUpdate(ctx, r->key, d, s->len, s->kind);
    uint64_t size = 0;
    /* A call with a null output only asks for the size; the second call with a buffer does the
       work. */
    st = hlcAEADEncryptUpdate(ctx, r->key, d, s->len, s->kind, NULL, &size);
    if (st != HLC_STATUS_OK)
        return st;
    /* A size of zero is valid, and malloc(0) may return null, which would look like a lack of
       memory. At least one byte is therefore requested. */
    uint8_t *buf = malloc(size ? size : 1);
    if (!buf)
        return HLC_STATUS_NO_MEMORY;
    st = hlcAEADEncryptUpdate(ctx, r->key, d, s->len, s->kind, buf, &size);
    /* out holds MSG_TEXT bytes, so the total is checked before copying. Output beyond that counts
       as a failed test. */
    if (st == HLC_STATUS_OK && *written + size <= MSG_TEXT) {
        memcpy(out + *written, buf, size);
        *written += size;
    } else if (st == HLC_STATUS_OK) {
        st = HLC_STATUS_FAIL;
    }
    free(buf);
    return st;
}

/* The Final of either direction with a size query and an allocated output. */
static hlcStatus_t finish(const run_t *r, hlcAEADCtx *ctx, int decrypt, uint8_t *out, uint64_t *written,
                          uint8_t *tag)
{
    uint64_t size = 0;
    /* Only encryption fills tag; on decryption it is left untouched, which is why run_case may
       pass an uninitialised buffer there. */
    hlcStatus_t st = decrypt ? hlcAEADDecryptFinal(ctx, r->key, NULL, &size)
                             : hlcAEADEncryptFinal(ctx, r->key, NULL, &size, tag, r->c->n);
    if (st != HLC_STATUS_OK)
        return st;
    /* Checked from the queried size, before the real Final runs. On decryption written is still 0,
       so size covers the whole plaintext. */
    if (*written + size > MSG_TEXT)
        return HLC_STATUS_FAIL;
    uint8_t *buf = malloc(size ? size : 1);
    if (!buf)
        return HLC_STATUS_NO_MEMORY;
    st = decrypt ? hlcAEADDecryptFinal(ctx, r->key, buf, &size)
                 : hlcAEADEncryptFinal(ctx, r->key, buf, &size, tag, r->c->n);
    if (st == HLC_STATUS_OK) {
        memcpy(out + *written, buf, size);
        *written += size;
    }
    free(buf);
    return st;
}

/* Replaces *state with the current state of ctx. On entry *state must be null or come from malloc,
   and the caller owns the new buffer. */
static hlcStatus_t save(hlcAEADCtx *ctx, uint8_t **state, uint64_t *len)
{
    hlcStatus_t st = hlcAEADSaveState(ctx, NULL, len);
    if (st != HLC_STATUS_OK)
        return st;
    /* The length may change from step to step, so the old buffer is dropped and one of the queried
       size is allocated. If that fails, *state is null and the caller's final free does nothing. */
    free(*state);
    *state = malloc(*len);
    if (!*state)
        return HLC_STATUS_NO_MEMORY;
    return hlcAEADSaveState(ctx, *state, len);
}

static hlcStatus_t restore(const run_t *r, hlcAEADCtx **ctx, const uint8_t *state, uint64_t len)
{
    /* Neither the nonce nor the expected tag is set here, so both have to come out of the saved
       state. */
    hlcStatus_t st = fresh(r, ctx);
    if (st == HLC_STATUS_OK)
        st = hlcAEADRestoreState(*ctx, state, len);
    return st;
}

/* Way A: every step in a new context restored from the state of the step
 * before, and the Final in one more. */
static hlcStatus_t way_stateful(const run_t *r, int decrypt, const uint8_t *expected, uint8_t *out, uint8_t *tag)
{
    uint8_t *state = NULL;
    uint64_t state_len = 0, ad_off = 0, text_off = 0, written = 0;
    hlcStatus_t st = HLC_STATUS_OK;
    for (int j = 0; j < r->k && st == HLC_STATUS_OK; ++j) {
        hlcAEADCtx *ctx = NULL;
        /* Only step 0 sets the nonce and the expected tag; later steps depend on what save wrote. */
        st = j == 0 ? start(r, &ctx, expected) : restore(r, &ctx, state, state_len);
        if (st == HLC_STATUS_OK)
            st = apply_step(r, ctx, j, decrypt, &ad_off, &text_off, out, &written);
        if (st == HLC_STATUS_OK)
            st = save(ctx, &state, &state_len);
        /* Freed after each step, failed or not, so that nothing but the state buffer and the
           offsets reaches the next one. */
        hlcAEADCtxFree(ctx);
    }
    if (st == HLC_STATUS_OK) {
        hlcAEADCtx *ctx = NULL;
        /* A prefix has at least one step, so a saved state exists by now. */
        st = restore(r, &ctx, state, state_len);
        if (st == HLC_STATUS_OK)
            st = finish(r, ctx, decrypt, out, &written, tag);
        hlcAEADCtxFree(ctx);
    }
    free(state);
    return st;
}

/* Way B: one call over the whole prefix. */
static hlcStatus_t way_simple(const run_t *r, int decrypt, const uint8_t *expected, uint8_t *out, uint8_t *tag)
{
    hlcAEADCtx *ctx = NULL;
    hlcStatus_t st = start(r, &ctx, expected);
    /* The step boundaries play no part here, only the totals from measure. Agreement with the
       other ways shows that the result does not depend on how the input is cut. */
    if (st == HLC_STATUS_OK)
        st = decrypt ? hlcAEADDecryptSimple(ctx, r->key, r->in, out, r->text_len, r->c->ad, r->ad_len)
                     : hlcAEADEncryptSimple(ctx, r->key, r->in, out, r->text_len, r->c->ad, r->ad_len);
    /* The one-shot call has no tag parameter, so the tag is fetched from the context afterwards. */
    if (st == HLC_STATUS_OK && !decrypt)
        st = hlcAEADImitGetValue(ctx, tag, r->c->n);
    hlcAEADCtxFree(ctx);
    return st;
}

/* Way C: every step in one context. */
static hlcStatus_t way_one_context(const run_t *r, int decrypt, const uint8_t *expected, uint8_t *out, uint8_t *tag)
{
    hlcAEADCtx *ctx = NULL;
    uint64_t ad_off = 0, text_off = 0, written = 0;
    hlcStatus_t st = start(r, &ctx, expected);
    /* The same calls in the same order as in way A, without saving and restoring. If only way A
       differs, the fault lies in the state handling. */
    for (int j = 0; j < r->k && st == HLC_STATUS_OK; ++j)
        st = apply_step(r, ctx, j, decrypt, &ad_off, &text_off, out, &written);
    if (st == HLC_STATUS_OK)
        st = finish(r, ctx, decrypt, out, &written, tag);
    hlcAEADCtxFree(ctx);
    return st;
}

/* Arguments are the run, the decrypt flag, the expected tag or null, the output text and the
   output tag. */
typedef hlcStatus_t (*way_fn)(const run_t *, int, const uint8_t *, uint8_t *, uint8_t *);

static hlcStatus_t run_case(const mgm_case_t *c, const genkey_t *key)
{
    static const way_fn ways[3] = {way_stateful, way_simple, way_one_context};
    uint8_t tag_a[16] = {0};
    /* Every prefix is finished as a message of its own. For an eight-step plan the first four have
       no text at all. */
    for (int k = 1; k <= c->count; ++k) {
        run_t r = {.c = c, .key = key, .k = k, .in = c->plain};
        measure(&r);
        uint8_t ct[3][MSG_TEXT], tags[3][16];
        /* Zeroed so that the comparisons below can span all MSG_TEXT bytes: past text_len the
           three outputs must agree as well, which exposes a way that writes too much. */
        memset(ct, 0, sizeof ct);
        memset(tags, 0, sizeof tags);
        for (int w = 0; w < 3; ++w) {
            hlcStatus_t st = ways[w](&r, 0, NULL, ct[w], tags[w]);
            if (st != HLC_STATUS_OK)
                return st;
        }
        /* Way 0 is held against the stored ciphertext, and the other two against way 0. There is
           no stored tag for a partial prefix, so the tags are only compared with each other. */
        if (memcmp(ct[0], c->cipher, r.text_len) != 0 || memcmp(ct[0], ct[1], MSG_TEXT) != 0 ||
            memcmp(ct[0], ct[2], MSG_TEXT) != 0 || memcmp(tags[0], tags[1], c->n) != 0 ||
            memcmp(tags[0], tags[2], c->n) != 0)
            return HLC_STATUS_FAIL;
        /* Serves as the expected tag for decrypting this prefix, and after the last round holds
           the tag of the whole plan. */
        memcpy(tag_a, tags[0], c->n);

        r.in = c->cipher;
        for (int w = 0; w < 3; ++w) {
            uint8_t pt[MSG_TEXT] = {0}, unused[16];
            hlcStatus_t st = ways[w](&r, 1, tag_a, pt, unused);
            if (st != HLC_STATUS_OK)
                return st;
            if (memcmp(pt, c->plain, r.text_len) != 0)
                return HLC_STATUS_FAIL;
        }
    }
    /* Only the eight-step plans include the associated data that the stored tag covers. The
       four-step plans would give another tag, so they are left out. */
    if (c->count == 8 && memcmp(tag_a, c->tag, c->n) != 0)
        return HLC_STATUS_FAIL;
    return HLC_STATUS_OK;
}

static hlcStatus_t plain_key(genkey_t *g, const uint8_t *bytes)
{
    hlcStatus_t st = genkey_alloc(g, 32, GENKEY_MASK_NONE);
    if (st != HLC_STATUS_OK)
        return st;
    /* The cast drops const because binstr_t has a writable pointer; src only wraps the caller's
       bytes. */
    binstr_t src = {32, (uint8_t *)bytes};
    return genkey_load(g, &src, NULL);
}

hlcStatus_t aead_self_test(hlcpInstance_t *instance)
{
    (void)instance;
    /* Each cipher runs once with associated data and once with text alone. The last number must
       equal the length of the step array. */
    const mgm_case_t cases[4] = {
        {8, magma_key, magma_nonce, magma_ad, magma_plain, magma_cipher, magma_tag, magma8, 8},
        {8, magma_key, magma_nonce, magma_ad, magma_plain, magma_cipher, magma_tag, magma4, 4},
        {16, kzn_key, kzn_nonce, kzn_ad, kzn_plain, kzn_cipher, kzn_tag, kzn8, 8},
        {16, kzn_key, kzn_nonce, kzn_ad, kzn_plain, kzn_cipher, kzn_tag, kzn4, 4},
    };
    hlcStatus_t st = HLC_STATUS_OK;
    for (int i = 0; i < 4 && st == HLC_STATUS_OK; ++i) {
        genkey_t key;
        st = plain_key(&key, cases[i].key);
        if (st == HLC_STATUS_OK)
            st = run_case(&cases[i], &key);
        /* Runs after a failed load too, so the key is released on every path. */
        genkey_free(&key);
    }
    return st;
}
