/* HMAC (RFC 2104) over GOST R 34.11-2012 and the generic HMAC interface. */
#include "base/internal.h"
#include "hlcrypt/hlc_hmac.h"
#include "hmac_internal.h"

#include <string.h>

/* Computes HMAC for three GOST hash variants behind one context whose ops table picks the hash.
   Init builds a zero-padded key block and absorbs it XORed with the inner pad, Update feeds the
   message, and Final hashes the inner digest again behind the key block XORed with the outer pad.
   The key block stays in the context between those steps, so a context has to be wiped once its
   MAC is done. For many messages under one key, the pre functions save both padded-key states and
   copy them per message, while the one-shot functions run the whole sequence and wipe. */
#define HMAC2012_BLOCK 64u

/* Sized for the largest block, 64 bytes; the 34.11-94 code uses only the first 32. */
const uint8_t hlcpHMACIPadding[64] = {
    0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36,
    0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36,
    0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36,
    0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36};
const uint8_t hlcpHMACOPadding[64] = {
    0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c,
    0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c,
    0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c,
    0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c, 0x5c};

/* XOR undoes itself, so a second call with the same pad restores the key block: 0x0b becomes 0x3d
   under 0x36, then 0x0b again. */
static void xor_pad(uint8_t *key, const uint8_t *pad, unsigned n)
{
    for (unsigned i = 0; i < n; ++i)
        key[i] ^= pad[i];
}

/* Starts the hash and absorbs the padded key XOR pad. The pad is applied to
 * the key block in place and taken off again, so no copy of it is left to wipe. */
static hlcStatus_t hmac2012_start(hlcHMACCtx *ctx, const uint8_t *pad)
{
    hlcGostHash2012Ctx *h = &ctx->hash.h2012;
    /* The digest length in bytes becomes the hash's bit parameter: 32 gives 256, 64 gives 512.
       Init resets the hash state but leaves hmac_key alone, which is why the key survives a
       restart. */
    hlcStatus_t st = hlcpGostHash2012Init(h, (uint32_t)(8 * ctx->ops->out_len));
    if (st == HLC_STATUS_OK) {
        xor_pad(h->hmac_key, pad, HMAC2012_BLOCK);
        st = hlcpGostHash2012Update(h, h->hmac_key, HMAC2012_BLOCK);
        /* Runs even when the update failed, so the block holds the bare key again; the later outer
           start relies on that, as it would otherwise mix both pads. */
        xor_pad(h->hmac_key, pad, HMAC2012_BLOCK);
    }
    return st;
}

static hlcStatus_t hmac2012_init(hlcHMACCtx *ctx, const binstr_t *key)
{
    /* ops must already be set, because the digest length is read from it. A null data pointer is
       accepted only with length zero, which gives an all-zero key block. */
    if (!ctx || !ctx->ops || !key || (key->len && !key->data))
        return HLC_STATUS_FAIL;
    hlcGostHash2012Ctx *h = &ctx->hash.h2012;
    /* Clearing first supplies the zero padding for a short key and for a 32-byte digest of a long
       one. */
    memset(h->hmac_key, 0, sizeof h->hmac_key);
    /* A key of exactly 64 bytes is used as it is; one of 65 bytes is replaced by its digest. */
    if (key->len > HMAC2012_BLOCK) {
        hlcStatus_t st = hlcpGostHash2012Init(h, (uint32_t)(8 * ctx->ops->out_len));
        if (st == HLC_STATUS_OK)
            st = hlcpGostHash2012Update(h, key->data, key->len);
        if (st == HLC_STATUS_OK)
            st = hlcpGostHash2012Finalize(h, h->hmac_key);
        if (st != HLC_STATUS_OK)
            return st;
    } else if (key->len) {
        memcpy(h->hmac_key, key->data, key->len);
    }
    return hmac2012_start(ctx, hlcpHMACIPadding);
}

static hlcStatus_t hmac2012_update(hlcHMACCtx *ctx, const binstr_t *data)
{
    return hlcpGostHash2012Update(&ctx->hash.h2012, data->data, data->len);
}

/* Uses out as scratch for the inner digest, so it needs room for out_len bytes from the start and
   holds an intermediate value if a later step fails. The hash context is reused for the outer
   pass, which is possible because the inner digest has already been copied out. */
static hlcStatus_t hmac2012_final(hlcHMACCtx *ctx, uint8_t *out)
{
    hlcGostHash2012Ctx *h = &ctx->hash.h2012;
    hlcStatus_t st = hlcp_hash2012_finish(h, out);
    if (st == HLC_STATUS_OK)
        st = hmac2012_start(ctx, hlcpHMACOPadding);
    if (st == HLC_STATUS_OK)
        st = hlcpGostHash2012Update(h, out, ctx->ops->out_len);
    if (st == HLC_STATUS_OK)
        st = hlcp_hash2012_finish(h, out);
    return st;
}

/* The numbers are digest length and block length in bytes. Both variants share the same functions,
   which tell them apart only through out_len. */
const hlcpHmacOps_t hlcpHmacOpsGost2012_256 = {32, 64, hmac2012_init, hmac2012_update, hmac2012_final};
const hlcpHmacOps_t hlcpHmacOpsGost2012_512 = {64, 64, hmac2012_init, hmac2012_update, hmac2012_final};

static const hlcpHmacOps_t *ops_of(uint32_t alg)
{
    switch (alg) {
    case HLC_HMAC_GOST94:
        return &hlcpHmacOpsGost94;
    case HLC_HMAC_GOST2012_256:
        return &hlcpHmacOpsGost2012_256;
    case HLC_HMAC_GOST2012_512:
        return &hlcpHmacOpsGost2012_512;
    default:
        return NULL;
    }
}

hlcStatus_t hlcpHMACInit(hlcHMACCtx *ctx, const binstr_t *key, uint32_t alg)
{
    if (!ctx)
        return HLC_STATUS_BAD_ARGUMENT;
    /* Clearing before the lookup leaves ops null for an unknown algorithm, so later Update and
       Finalize calls are refused and a wipe does nothing. */
    memset(ctx, 0, sizeof *ctx);
    const hlcpHmacOps_t *ops = ops_of(alg);
    if (!ops)
        return HLC_STATUS_UNSUPPORTED;
    ctx->ops = ops;
    hlcStatus_t st = ops->init(ctx, key);
    if (st != HLC_STATUS_OK) {
        /* A context whose key was refused must not be used to MAC anything. */
        hlc_memreset_s(ctx, (int64_t)sizeof *ctx);
        /* The library's wipe fills with generated bytes rather than zeros, so ops would be left as
           a wild non-null pointer that passes the checks in Update and Finalize. */
        ctx->ops = NULL;
    }
    return st;
}

hlcStatus_t hlcpHMACUpdate(hlcHMACCtx *ctx, const binstr_t *data)
{
    if (!ctx || !ctx->ops || !data)
        return HLC_STATUS_BAD_ARGUMENT;
    return ctx->ops->update(ctx, data);
}

hlcStatus_t hlcpHMACFinalize(hlcHMACCtx *ctx, uint8_t *out)
{
    if (!ctx || !ctx->ops || !out)
        return HLC_STATUS_BAD_ARGUMENT;
    return ctx->ops->final(ctx, out);
}

/* The key block's bytes that held key material, the rest being zero padding. */
static uint64_t key_bytes(const hlcHMACCtx *ctx, uint64_t key_len)
{
    /* A key longer than the block was replaced by its digest. With the 256-bit variant, a 100-byte
       key counts as 32 bytes and a 20-byte key as 20; with 34.11-94, a 40-byte key counts as 32. */
    uint64_t n = key_len > ctx->ops->block_len ? ctx->ops->out_len : key_len;
    return n < 64 ? n : 64;
}

/* Needs the key length given at init, since the context doesn't record it. ops selects which
   member of the hash storage is cleared and is left set; a context with null ops is skipped. */
void hlcp_hmac_wipe(hlcHMACCtx *ctx, uint64_t key_len)
{
    /* The lengths carry nothing of the key. */
    if (ctx->ops == &hlcpHmacOpsGost94) {
        hlcGostHash94Ctx *h = &ctx->hash.h94;
        uint64_t n = key_bytes(ctx, key_len);
        hlc_memreset_s(h->hmac_key, (int64_t)n);
        explicit_bzero(h->hmac_key + n, sizeof h->hmac_key - n);
        explicit_bzero(h->h, sizeof h->h);
        explicit_bzero(h->sigma, sizeof h->sigma);
        explicit_bzero(h->buffer, sizeof h->buffer);
    } else if (ctx->ops) {
        hlcGostHash2012Ctx *h = &ctx->hash.h2012;
        uint64_t n = key_bytes(ctx, key_len);
        hlc_memreset_s(h->hmac_key, (int64_t)n);
        explicit_bzero(h->hmac_key + n, sizeof h->hmac_key - n);
        explicit_bzero(h->h, sizeof h->h);
        explicit_bzero(h->sigma, sizeof h->sigma);
        explicit_bzero(h->buffer, sizeof h->buffer);
    }
}

/* Skips the argument checks of the generic interface; the caller must have a context with valid
   ops. Any table other than the 34.11-94 one is treated as 34.11-2012. */
static hlcStatus_t raw_update(hlcHMACCtx *c, const uint8_t *data, uint64_t len)
{
    return c->ops == &hlcpHmacOpsGost94 ? hlcpGostHash94Update(&c->hash.h94, data, len)
                                        : hlcpGostHash2012Update(&c->hash.h2012, data, len);
}

static hlcStatus_t raw_final(hlcHMACCtx *c, uint8_t *out)
{
    return c->ops == &hlcpHmacOpsGost94 ? hlcpGostHash94Finalize(&c->hash.h94, out)
                                        : hlcp_hash2012_finish(&c->hash.h2012, out);
}

hlcStatus_t hlcp_hmac_pre_init(hlcp_hmac_pre_t *pre, const binstr_t *key, uint32_t alg)
{
    /* Recorded before anything can fail, because the wipe needs it to know how much of the key
       block held key material. */
    pre->key_len = key ? key->len : 0;
    hlcStatus_t st = hlcpHMACInit(&pre->inner, key, alg);
    if (st != HLC_STATUS_OK) {
        /* Inner ops is already null after a failed init; clearing the outer one too makes both the
           run and the wipe skip this object. */
        pre->outer.ops = NULL;
        return st;
    }
    /* The copy carries over ops and the bare key block; the start call then discards the inner
       hash state and absorbs the outer pad instead. */
    memcpy(&pre->outer, &pre->inner, sizeof pre->outer);
    st = pre->outer.ops == &hlcpHmacOpsGost94 ? hlcp_hmac94_start(&pre->outer, hlcpHMACOPadding)
                                              : hmac2012_start(&pre->outer, hlcpHMACOPadding);
    if (st != HLC_STATUS_OK)
        hlcp_hmac_pre_wipe(pre);
    return st;
}

hlcStatus_t hlcp_hmac_pre_run(const hlcp_hmac_pre_t *pre, hlcHMACCtx *work, const binstr_t *d1, const binstr_t *d2,
                              uint8_t *out)
{
    if (!pre->inner.ops || !pre->outer.ops)
        return HLC_STATUS_BAD_ARGUMENT;
    /* Working on a copy leaves pre unchanged, so it can serve any number of messages. Both inputs
       are absorbed before out is first written. */
    memcpy(work, &pre->inner, sizeof *work);
    hlcStatus_t st = d1 ? raw_update(work, d1->data, d1->len) : HLC_STATUS_OK;
    if (st == HLC_STATUS_OK && d2)
        st = raw_update(work, d2->data, d2->len);
    if (st == HLC_STATUS_OK)
        st = raw_final(work, out);
    if (st == HLC_STATUS_OK) {
        /* Replaces the finished inner state with the saved outer one, which then absorbs the inner
           digest from out. */
        memcpy(work, &pre->outer, sizeof *work);
        st = raw_update(work, out, work->ops->out_len);
    }
    if (st == HLC_STATUS_OK)
        st = raw_final(work, out);
    return st;
}

void hlcp_hmac_pre_wipe(hlcp_hmac_pre_t *pre)
{
    hlcp_hmac_wipe(&pre->inner, pre->key_len);
    hlcp_hmac_wipe(&pre->outer, pre->key_len);
    /* With ops null, a later run is refused and a repeated wipe does nothing. */
    pre->inner.ops = pre->outer.ops = NULL;
}

/* One-shot HMAC; the context (padded key, hash state) is wiped afterwards. */
static hlcStatus_t hmac_once(uint32_t alg, uint8_t *out, const binstr_t *key, const binstr_t *msg)
{
    /* The key must be non-null here because its length is read again for the wipe at the end. */
    if (!out || !key || !msg)
        return HLC_STATUS_BAD_ARGUMENT;
    hlcHMACCtx ctx;
    hlcStatus_t st = hlcpHMACInit(&ctx, key, alg);
    if (st == HLC_STATUS_OK)
        st = hlcpHMACUpdate(&ctx, msg);
    if (st == HLC_STATUS_OK)
        st = hlcpHMACFinalize(&ctx, out);
    /* Reached on failure as well. If init failed, ops is null and this does nothing, init having
       already dealt with the context. */
    hlcp_hmac_wipe(&ctx, key->len);
    return st;
}

hlcStatus_t hlcpGostHmac2012_256(uint8_t *out, const binstr_t *key, const binstr_t *msg)
{
    return hmac_once(HLC_HMAC_GOST2012_256, out, key, msg);
}

hlcStatus_t hlcpGostHmac2012_512(uint8_t *out, const binstr_t *key, const binstr_t *msg)
{
    return hmac_once(HLC_HMAC_GOST2012_512, out, key, msg);
}

hlcStatus_t hlcpGostHmac94(uint8_t *out, const binstr_t *key, const binstr_t *msg)
{
    return hmac_once(HLC_HMAC_GOST94, out, key, msg);
}

/* Selects the variant by output length, 32 or 64 bytes, and unlike the one-shot functions refuses
   an empty key or message. */
hlcStatus_t hmac2012_example(const uint8_t *msg, uint64_t msg_len, const uint8_t *key, uint64_t key_len,
                             uint8_t *out, uint64_t out_len)
{
    if (!msg || !msg_len || !key || !key_len || !out || (out_len != 32 && out_len != 64))
        return HLC_STATUS_BAD_ARGUMENT;
    /* The casts drop const only to fit binstr_t; the key and message are just read. */
    binstr_t k = {key_len, (uint8_t *)key};
    binstr_t m = {msg_len, (uint8_t *)msg};
    return hmac_once(out_len == 32 ? HLC_HMAC_GOST2012_256 : HLC_HMAC_GOST2012_512, out, &k, &m);
}

/* The HMAC_GOSTR3411_2012_256 and _512 examples of R 50.1.113-2016. */
static const uint8_t example_key[32] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};
static const uint8_t example_msg[16] = {0x01, 0x26, 0xbd, 0xb8, 0x78, 0x00, 0xaf, 0x21,
                                        0x43, 0x41, 0x45, 0x65, 0x63, 0x78, 0x01, 0x00};
static const uint8_t example_256[32] = {
    0xa1, 0xaa, 0x5f, 0x7d, 0xe4, 0x02, 0xd7, 0xb3, 0xd3, 0x23, 0xf2, 0x99, 0x1c, 0x8d, 0x45, 0x34,
    0x01, 0x31, 0x37, 0x01, 0x0a, 0x83, 0x75, 0x4f, 0xd0, 0xaf, 0x6d, 0x7c, 0xd4, 0x92, 0x2e, 0xd9};
static const uint8_t example_512[64] = {
    0xa5, 0x9b, 0xab, 0x22, 0xec, 0xae, 0x19, 0xc6, 0x5f, 0xbd, 0xe6, 0xe5, 0xf4, 0xe9, 0xf5, 0xd8,
    0x54, 0x9d, 0x31, 0xf0, 0x37, 0xf9, 0xdf, 0x9b, 0x90, 0x55, 0x00, 0xe1, 0x71, 0x92, 0x3a, 0x77,
    0x3d, 0x5f, 0x15, 0x30, 0xf2, 0xed, 0x7e, 0x96, 0x4c, 0xb2, 0xee, 0xdc, 0x29, 0xe9, 0xad, 0x2f,
    0x3a, 0xfe, 0x93, 0xb2, 0x81, 0x4f, 0x79, 0xf5, 0x00, 0x0f, 0xfc, 0x03, 0x66, 0xc2, 0x51, 0xe6};

/* Runs the same key and message through both variants and stops at the first mismatch. The static
   output buffer is shared, so calls must not overlap. */
hlcStatus_t hmac2012_self_test(hlcpInstance_t *inst)
{
    (void)inst;
    static uint8_t out[64];
    hlcStatus_t st = hmac2012_example(example_msg, sizeof example_msg, example_key, sizeof example_key, out, 32);
    if (st != HLC_STATUS_OK)
        return st;
    if (memcmp(out, example_256, 32) != 0)
        return HLC_STATUS_FAIL;
    st = hmac2012_example(example_msg, sizeof example_msg, example_key, sizeof example_key, out, 64);
    if (st != HLC_STATUS_OK)
        return st;
    return memcmp(out, example_512, 64) == 0 ? HLC_STATUS_OK : HLC_STATUS_FAIL;
}

/* These wrappers add no checks of their own; status codes come straight from the hlcp functions. */
hlcStatus_t hlcHMACInit(hlcHMACCtx *ctx, const binstr_t *key, uint32_t alg) { return hlcpHMACInit(ctx, key, alg); }
hlcStatus_t hlcHMACUpdate(hlcHMACCtx *ctx, const binstr_t *data) { return hlcpHMACUpdate(ctx, data); }
hlcStatus_t hlcHMACFinalize(hlcHMACCtx *ctx, uint8_t *out) { return hlcpHMACFinalize(ctx, out); }
hlcStatus_t hlcGostHmac2012_256(uint8_t *out, const binstr_t *key, const binstr_t *msg) { return hlcpGostHmac2012_256(out, key, msg); }
hlcStatus_t hlcGostHmac2012_512(uint8_t *out, const binstr_t *key, const binstr_t *msg) { return hlcpGostHmac2012_512(out, key, msg); }
hlcStatus_t hlcGostHmac94(uint8_t *out, const binstr_t *key, const binstr_t *msg) { return hlcpGostHmac94(out, key, msg); }
