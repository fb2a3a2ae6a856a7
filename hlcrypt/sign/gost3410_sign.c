/* GOST R 34.10 signature contexts: key pairs, public keys, signing,
 * verification and VKO, for 256-bit and 512-bit parameter sets.
 *
 * The caller supplies the key candidate and k. The unmasked private key, k
 * and every number derived from them are wiped before each operation
 * returns, on every path.
 *
 * On the built-in parameter sets the curve work runs on the optimised
 * signer's arithmetic (same results); a table of the caller's own takes the
 * portable affine routines. */
#include "sign_internal.h"
#include "signer/curve_ops.h"

#include <stdlib.h>
#include <string.h>

/* One size: the routines and widths that a worker needs. */
typedef struct {
    uint32_t bits;
    int words;     /* 4 or 8 */
    size_t bytes;  /* n = 32 or 64 */
    void (*mod)(uint64_t *, const uint64_t *);
    void (*mul_mod)(uint64_t *, const uint64_t *, const uint64_t *, const uint64_t *);
    void (*div_mod)(uint64_t *, const uint64_t *, const uint64_t *);
    void (*add_ep)(uint64_t *, const uint64_t *, uint64_t *, const uint64_t *, const uint64_t *, const uint64_t *);
    void (*mul_k)(const uint64_t *, const uint64_t *, const uint64_t *, uint64_t *, uint64_t *, const uint64_t *,
                  const uint64_t *);
    uint32_t (*cmp)(const uint64_t *, const uint64_t *);
    void (*add_mod)(uint64_t *, const uint64_t *, const uint64_t *, const uint64_t *);
    void (*sub_mod)(uint64_t *, const uint64_t *, const uint64_t *, const uint64_t *);
    void (*rotate)(uint8_t *);
} size_ops_t;

static const size_ops_t OPS256 = {
    256, 4, 32, sign2001_mod_p_256_bit, sign2001_mul_mod_p_256_bit, sign2001_div_mod_p_256_bit,
    sign2001_add_EP, sign2001_mul_k_EP, sign2001_comparison_256_bit, sign2001_add_mod_p_256_bit, sign2001_sub_mod_p_256_bit,
    sign2001_rotate_DS_RFC4490,
};

static const size_ops_t OPS512 = {
    512, 8, 64, sign2012_mod_p_512_bit, sign2012_mul_mod_p_512_bit, sign2012_div_mod_p_512_bit,
    sign2012_add_EP, sign2012_mul_k_EP, sign2012_comparison_512_bit, sign2012_add_mod_p_512_bit, sign2012_sub_mod_p_512_bit,
    sign2012_rotate_DS_TC26,
};

static inline void wipe(void *p, size_t len) { hlc_memreset_s(p, (int64_t)len); }

static int is_zero(const size_ops_t *s, const uint64_t *a) { return s->cmp(a, C512_0) == HLC_CMP_EQUAL; }

/* Bytes to a number of the size (little-endian both). */
static void load_num(uint64_t *dst, const uint8_t *src, size_t len)
{
    memset(dst, 0, 64);
    memcpy(dst, src, len);
}

/* The checks every worker shares: a context bound to a table of the
 * worker's size. */
static hlcStatus_t check_ctx(const sign2012_ctx_t *ctx, const size_ops_t *s)
{
    if (!ctx || !ctx->params || ctx->params->bits != s->bits)
        return HLC_STATUS_BAD_ARGUMENT;
    return HLC_STATUS_OK;
}

/* A private key holder of exactly n bytes. */
static hlcStatus_t check_private(const sign2012_ctx_t *ctx, const size_ops_t *s)
{
    const genkey_pair_t *kp = ctx->keys;
    if (!kp || !kp->key.secret.data || kp->key.secret.len != s->bytes)
        return HLC_STATUS_BAD_ARGUMENT;
    return HLC_STATUS_OK;
}

/* A public-key buffer that holds x and y. */
static hlcStatus_t check_public(const sign2012_ctx_t *ctx, const size_ops_t *s)
{
    const genkey_pair_t *kp = ctx->keys;
    if (!kp || !kp->pub.data || kp->pub.len < 2 * s->bytes)
        return HLC_STATUS_BAD_ARGUMENT;
    return HLC_STATUS_OK;
}

static hlcStatus_t unmask_private(const sign2012_ctx_t *ctx, const size_ops_t *s, uint64_t *d)
{
    binstr_t dst;
    memset(d, 0, 64);
    __binstr_init(&dst, d, s->bytes);
    return genkey_unmask_to(&ctx->keys->key, &dst);
}

static void write_point(uint8_t *out, const uint64_t *x, const uint64_t *y, size_t n)
{
    memcpy(out, x, n);
    memcpy(out + n, y, n);
}

/* ---- key pair and public key ---- */

static hlcStatus_t gen_key_pair(sign2012_ctx_t *ctx, const uint8_t *candidate, const size_ops_t *s)
{
    hlcStatus_t st = check_ctx(ctx, s);
    if (st == HLC_STATUS_OK)
        st = check_public(ctx, s);
    if (st == HLC_STATUS_OK)
        st = check_private(ctx, s);
    if (st != HLC_STATUS_OK || !candidate)
        return HLC_STATUS_BAD_ARGUMENT;
    const sign2012_par_t *par = ctx->params;
    uint64_t d[8], qx[8], qy[8];
    load_num(d, candidate, s->bytes);
    if (is_zero(s, d)) {
        st = HLC_STATUS_BAD_ARGUMENT;
    } else {
        s->mod(d, par->q);
        if (is_zero(s, d)) {
            st = HLC_STATUS_FAIL;
        } else {
            const int set = hlcp_ec_set_of(par);
            if (set >= 0) {
                hlcp_ec_public_key(set, (const uint8_t *)d, ctx->keys->pub.data);
            } else {
                s->mul_k(d, par->x, par->y, qx, qy, par->a, par->p);
                write_point(ctx->keys->pub.data, qx, qy, s->bytes);
            }
            memcpy(ctx->keys->key.secret.data, d, s->bytes);
            genkey_mask(&ctx->keys->key);
        }
    }
    wipe(d, sizeof d);
    return st;
}

static hlcStatus_t gen_pub_key(sign2012_ctx_t *ctx, const size_ops_t *s)
{
    hlcStatus_t st = check_ctx(ctx, s);
    if (st == HLC_STATUS_OK)
        st = check_public(ctx, s);
    if (st == HLC_STATUS_OK)
        st = check_private(ctx, s);
    if (st != HLC_STATUS_OK)
        return st;
    const sign2012_par_t *par = ctx->params;
    uint64_t d[8], qx[8], qy[8];
    st = unmask_private(ctx, s, d);
    if (st == HLC_STATUS_OK) {
        /* The stored key is used as it is, without reduction. */
        const int set = hlcp_ec_set_of(par);
        if (set >= 0) {
            hlcp_ec_public_key(set, (const uint8_t *)d, ctx->keys->pub.data);
        } else {
            s->mul_k(d, par->x, par->y, qx, qy, par->a, par->p);
            write_point(ctx->keys->pub.data, qx, qy, s->bytes);
        }
    }
    wipe(d, sizeof d);
    return st;
}

/* ---- signing ---- */

/* e = digest mod q, or 1 when that is zero. */
static void digest_to_e(uint64_t *e, const uint8_t *digest, const size_ops_t *s, const uint64_t *q)
{
    load_num(e, digest, s->bytes);
    s->mod(e, q);
    if (is_zero(s, e))
        memcpy(e, C512_1, 64);
}

static hlcStatus_t create_ds(sign2012_ctx_t *ctx, const uint8_t *digest, uint8_t *signature, const size_ops_t *s)
{
    hlcStatus_t st = check_ctx(ctx, s);
    if (st == HLC_STATUS_OK)
        st = check_private(ctx, s);
    if (st != HLC_STATUS_OK || !digest || !signature || !ctx->aux.data || ctx->aux.len < s->bytes)
        return HLC_STATUS_BAD_ARGUMENT;
    const sign2012_par_t *par = ctx->params;
    const size_t n = s->bytes;
    uint64_t e[8], d[8], k[8], r[8], sv[8], t[8];
    digest_to_e(e, digest, s, par->q);
    st = unmask_private(ctx, s, d);
    const int set = hlcp_ec_set_of(par);
    if (st == HLC_STATUS_OK && set >= 0) {
        st = hlcp_ec_sign(set, digest, (const uint8_t *)d, ctx->aux.data, (uint8_t *)sv, (uint8_t *)r);
        if (st == HLC_STATUS_OK) {
            memcpy(signature, sv, n);
            memcpy(signature + n, r, n);
            if (ctx->flags & SIGN2012_FLAG_BIG_ENDIAN)
                s->rotate(signature);
        }
    } else if (st == HLC_STATUS_OK) {
        load_num(k, ctx->aux.data, n);
        s->mod(k, par->q);
        s->mul_k(k, par->x, par->y, r, NULL, par->a, par->p);
        s->mod(r, par->q);
        s->mul_mod(sv, r, d, par->q);  /* r d */
        s->mul_mod(t, k, e, par->q);   /* k e */
        s->add_mod(sv, sv, t, par->q); /* s = r d + k e */
        if (is_zero(s, r) || is_zero(s, sv)) {
            st = HLC_STATUS_ZERO_SIGNATURE;
        } else {
            memcpy(signature, sv, n);
            memcpy(signature + n, r, n);
            if (ctx->flags & SIGN2012_FLAG_BIG_ENDIAN)
                s->rotate(signature);
        }
        /* Only this path works k and k e here. */
        wipe(k, sizeof k);
        wipe(t, sizeof t);
    }
    /* e comes from the digest, r and s are the signature: nothing secret to
     * wipe there (each wipe draws from the random generator). */
    wipe(d, sizeof d);
    return st;
}

/* ---- verification ---- */

static hlcStatus_t check_ds(sign2012_ctx_t *ctx, const uint8_t *digest, const uint8_t *signature, const size_ops_t *s)
{
    hlcStatus_t st = check_ctx(ctx, s);
    if (st == HLC_STATUS_OK)
        st = check_public(ctx, s);
    if (st != HLC_STATUS_OK || !digest || !signature)
        return HLC_STATUS_BAD_ARGUMENT;
    const sign2012_par_t *par = ctx->params;
    const size_t n = s->bytes;
    uint8_t sig[128];
    uint64_t sv[8], r[8], e[8], v[8], z1[8], z2[8], cx[8], cy[8], px[8], py[8];
    memcpy(sig, signature, 2 * n);
    if (ctx->flags & SIGN2012_FLAG_BIG_ENDIAN)
        s->rotate(sig);
    load_num(sv, sig, n);
    load_num(r, sig + n, n);
    if (s->cmp(sv, par->q) != HLC_CMP_LESS || is_zero(s, sv) || s->cmp(r, par->q) != HLC_CMP_LESS || is_zero(s, r))
        return HLC_STATUS_FAIL;
    const int set = hlcp_ec_set_of(par);
    if (set >= 0)
        return hlcp_ec_verify(set, digest, (const uint8_t *)sv, (const uint8_t *)r, ctx->keys->pub.data);
    digest_to_e(e, digest, s, par->q);
    memcpy(v, e, sizeof v);
    s->div_mod(v, NULL, par->q);      /* v = 1 / e */
    s->mul_mod(z1, sv, v, par->q);    /* z1 = s v */
    s->mul_mod(z2, r, v, par->q);
    s->sub_mod(z2, C512_0, z2, par->q); /* z2 = -r v */
    load_num(px, ctx->keys->pub.data, n);
    load_num(py, ctx->keys->pub.data + n, n);
    s->mul_k(z1, par->x, par->y, cx, cy, par->a, par->p);
    s->mul_k(z2, px, py, px, py, par->a, par->p);
    s->add_ep(cx, px, cy, py, par->a, par->p);
    s->mod(cx, par->q);
    return s->cmp(cx, r) == HLC_CMP_EQUAL ? HLC_STATUS_OK : HLC_STATUS_FAIL;
}

/* ---- VKO ---- */

static hlcStatus_t vko(sign2012_ctx_t *ctx, uint8_t *out, const uint8_t *peer, const size_ops_t *s)
{
    hlcStatus_t st = check_ctx(ctx, s);
    if (st == HLC_STATUS_OK)
        st = check_private(ctx, s);
    if (st != HLC_STATUS_OK || !out || !peer)
        return HLC_STATUS_BAD_ARGUMENT;
    const size_t n = s->bytes;
    /* A UKM wider than the numbers cannot be taken whole. */
    if (ctx->aux.data && ctx->aux.len > n)
        return HLC_STATUS_BAD_ARGUMENT;
    const sign2012_par_t *par = ctx->params;
    const int set = hlcp_ec_set_of(par);
    if (set >= 0) {
        uint64_t d[8];
        st = unmask_private(ctx, s, d);
        if (st == HLC_STATUS_OK)
            st = hlcp_ec_vko(set, ctx->aux.data, (size_t)ctx->aux.len, (const uint8_t *)d, peer, out);
        /* Only the key's own bytes were written; the rest is the zero fill. */
        wipe(d, s->bytes);
        return st;
    }
    uint64_t t[8], d[8], h[8], yx[8], yy[8], kx[8], ky[8];
    if (ctx->aux.data && ctx->aux.len)
        load_num(t, ctx->aux.data, (size_t)ctx->aux.len);
    else
        memcpy(t, C512_1, sizeof t);
    st = sign2012_div_complete_512_bit(h, par->m, par->q);
    if (st == HLC_STATUS_OK)
        st = unmask_private(ctx, s, d);
    if (st == HLC_STATUS_OK) {
        s->mul_mod(t, h, t, par->q); /* h < q; t may be any number */
        s->mul_mod(t, t, d, par->q);
        load_num(yx, peer, n);
        load_num(yy, peer + n, n);
        s->mul_k(t, yx, yy, kx, ky, par->a, par->p);
        write_point(out, kx, ky, n);
    }
    wipe(t, sizeof t);
    wipe(d, sizeof d);
    wipe(kx, sizeof kx);
    wipe(ky, sizeof ky);
    return st;
}

/* ---- workers ---- */

hlcStatus_t sign2001_gen_key_pair(sign2012_ctx_t *ctx, const uint8_t *candidate) { return gen_key_pair(ctx, candidate, &OPS256); }
hlcStatus_t sign2012_gen_key_pair(sign2012_ctx_t *ctx, const uint8_t *candidate) { return gen_key_pair(ctx, candidate, &OPS512); }
hlcStatus_t sign2001_gen_pub_key(sign2012_ctx_t *ctx) { return gen_pub_key(ctx, &OPS256); }
hlcStatus_t sign2012_gen_pub_key(sign2012_ctx_t *ctx) { return gen_pub_key(ctx, &OPS512); }

hlcStatus_t sign2001_create_DS(sign2012_ctx_t *ctx, const uint8_t *digest, uint8_t *signature)
{
    return create_ds(ctx, digest, signature, &OPS256);
}

hlcStatus_t sign2012_create_DS(sign2012_ctx_t *ctx, const uint8_t *digest, uint8_t *signature)
{
    return create_ds(ctx, digest, signature, &OPS512);
}

hlcStatus_t sign2001_check_DS(sign2012_ctx_t *ctx, const uint8_t *digest, const uint8_t *signature)
{
    return check_ds(ctx, digest, signature, &OPS256);
}

hlcStatus_t sign2012_check_DS_512_bit(sign2012_ctx_t *ctx, const uint8_t *digest, const uint8_t *signature)
{
    return check_ds(ctx, digest, signature, &OPS512);
}

hlcStatus_t sign2001_VKO_256(sign2012_ctx_t *ctx, uint8_t *out, const uint8_t *peer_pub) { return vko(ctx, out, peer_pub, &OPS256); }
hlcStatus_t sign2012_VKO_512(sign2012_ctx_t *ctx, uint8_t *out, const uint8_t *peer_pub) { return vko(ctx, out, peer_pub, &OPS512); }

/* ---- dispatching entries ---- */

/* The worker size of the context's table, or null. */
static const size_ops_t *size_of(const sign2012_ctx_t *ctx)
{
    if (!ctx || !ctx->params)
        return NULL;
    switch (ctx->params->bits) {
    case 256: return &OPS256;
    case 512: return &OPS512;
    default: return NULL;
    }
}

hlcStatus_t sign2012_generate_pair(sign2012_ctx_t *ctx, const uint8_t *candidate)
{
    const size_ops_t *s = size_of(ctx);
    if (!s || !ctx->keys || !ctx->keys->pub.data)
        return HLC_STATUS_BAD_ARGUMENT;
    return gen_key_pair(ctx, candidate, s);
}

hlcStatus_t sign2012_create_pub_key(sign2012_ctx_t *ctx)
{
    const size_ops_t *s = size_of(ctx);
    return s ? gen_pub_key(ctx, s) : HLC_STATUS_BAD_ARGUMENT;
}

hlcStatus_t sign2012_sign(sign2012_ctx_t *ctx, uint8_t *signature, const uint8_t *digest)
{
    const size_ops_t *s = size_of(ctx);
    return s ? create_ds(ctx, digest, signature, s) : HLC_STATUS_BAD_ARGUMENT;
}

hlcStatus_t sign2012_verify(sign2012_ctx_t *ctx, const uint8_t *signature, const uint8_t *digest)
{
    const size_ops_t *s = size_of(ctx);
    return s ? check_ds(ctx, digest, signature, s) : HLC_STATUS_BAD_ARGUMENT;
}

hlcStatus_t sign2012_generate_VKO(sign2012_ctx_t *ctx, uint8_t *out, const uint8_t *peer_pub)
{
    const size_ops_t *s = size_of(ctx);
    return s ? vko(ctx, out, peer_pub, s) : HLC_STATUS_BAD_ARGUMENT;
}

/* ---- byte order of signatures ---- */

static void reverse(uint8_t *b, size_t n)
{
    for (size_t i = 0, j = n - 1; i < j; ++i, --j) {
        uint8_t t = b[i];
        b[i] = b[j];
        b[j] = t;
    }
}

void sign2001_rotate_DS_RFC4490(uint8_t *buf)
{
    if (!buf)
        return;
    reverse(buf, 32);
    reverse(buf + 32, 32);
}

void sign2012_rotate_DS_TC26(uint8_t *buf)
{
    if (!buf)
        return;
    reverse(buf, 64);
    reverse(buf + 64, 64);
}

/* ---- contexts ---- */

hlcStatus_t __sign2012_ctx_init(sign2012_ctx_t *ctx, const sign2012_par_t *params)
{
    if (!ctx)
        return HLC_STATUS_BAD_ARGUMENT;
    ctx->params = params;
    ctx->flags = SIGN2012_FLAG_BIG_ENDIAN;
    return params ? HLC_STATUS_OK : HLC_STATUS_BAD_ARGUMENT;
}

void sign2012_ctx_free(sign2012_ctx_t *ctx)
{
    if (!ctx)
        return;
    if (ctx->keys) {
        genkey_pair_free(ctx->keys);
        free(ctx->keys);
    }
    if (ctx->aux.data) {
        /* k or the UKM may still be in it. */
        wipe(ctx->aux.data, (size_t)ctx->aux.len);
        free(ctx->aux.data);
    }
    free(ctx);
}

hlcStatus_t sign2012_ctx_alloc(sign2012_ctx_t **out, uint64_t priv_len, int32_t mask_kind, uint64_t pub_len,
                               uint64_t aux_len)
{
    if (!out)
        return HLC_STATUS_BAD_ARGUMENT;
    *out = NULL;
    sign2012_ctx_t *ctx = calloc(1, sizeof *ctx);
    if (!ctx)
        return HLC_STATUS_NO_MEMORY;
    ctx->keys = calloc(1, sizeof *ctx->keys);
    if (!ctx->keys) {
        free(ctx);
        return HLC_STATUS_NO_MEMORY;
    }
    hlcStatus_t st = genkey_pair_alloc(ctx->keys, priv_len, mask_kind, pub_len);
    if (st != HLC_STATUS_OK) {
        free(ctx->keys);
        free(ctx);
        return st;
    }
    if (aux_len) {
        ctx->aux.data = malloc((size_t)aux_len);
        if (!ctx->aux.data) {
            sign2012_ctx_free(ctx);
            return HLC_STATUS_NO_MEMORY;
        }
        ctx->aux.len = aux_len;
    }
    *out = ctx;
    return HLC_STATUS_OK;
}

hlcStatus_t sign2012_info_load(sign2012_ctx_t *ctx, const uint8_t *priv, const uint8_t *mask, const uint8_t *pub,
                               const uint8_t *aux)
{
    if (!ctx)
        return HLC_STATUS_BAD_ARGUMENT;
    hlcStatus_t st = HLC_STATUS_FAIL;
    if (priv) {
        if (!ctx->keys)
            return HLC_STATUS_BAD_ARGUMENT;
        genkey_t *key = &ctx->keys->key;
        /* The caller's bytes are read in place: genkey_load copies them into
         * the holder, so no other copy of the key is made that would need a
         * wipe of its own. */
        binstr_t tp, tm;
        __binstr_init(&tp, priv, key->secret.len);
        if (mask)
            __binstr_init(&tm, mask, key->mask.len);
        st = genkey_load(key, &tp, mask ? &tm : NULL);
        /* Without a mask the stored form is taken with a zero mask. */
        if (st == HLC_STATUS_OK && !mask && key->mask.data && key->mask.len)
            memset(key->mask.data, 0, (size_t)key->mask.len);
        if (st != HLC_STATUS_OK)
            return st;
    }
    if (pub) {
        if (!ctx->keys)
            return HLC_STATUS_BAD_ARGUMENT;
        st = binstr_copy(&ctx->keys->pub, pub, ctx->keys->pub.len);
        if (st != HLC_STATUS_OK)
            return st;
    }
    if (aux)
        st = binstr_copy(&ctx->aux, aux, ctx->aux.len);
    return st;
}

/* ---- one-shot VKO with hash ---- */

hlcStatus_t sign2012_VKO_example(const uint8_t *ukm, uint64_t ukm_len, const uint8_t *priv, const uint8_t *peer_pub,
                                 uint64_t out_len, const sign2012_par_t *params, uint8_t *out)
{
    if (!params || !priv || !peer_pub || !out || (ukm_len && !ukm) || (out_len != 32 && out_len != 64))
        return HLC_STATUS_BAD_ARGUMENT;
    if (params->bits != 256 && params->bits != 512)
        return HLC_STATUS_BAD_ARGUMENT;
    const size_t n = params->bits / 8;
    /* A UKM wider than the numbers cannot be taken whole. */
    if (ukm_len > n)
        return HLC_STATUS_BAD_ARGUMENT;
    uint8_t point[128];
    hlcStatus_t st;
    const int set = hlcp_ec_set_of(params);
    if (set >= 0) {
        /* The caller's key bytes are read in place: no holder to fill, mask
         * and wipe around one multiplication. */
        st = hlcp_ec_vko(set, ukm_len ? ukm : NULL, (size_t)ukm_len, priv, peer_pub, point);
    } else {
        sign2012_ctx_t *ctx = NULL;
        st = sign2012_ctx_alloc(&ctx, n, GENKEY_MASK_NONE, 2 * n, ukm_len);
        if (st == HLC_STATUS_OK)
            st = __sign2012_ctx_init(ctx, params);
        if (st == HLC_STATUS_OK)
            st = sign2012_info_load(ctx, priv, NULL, NULL, ukm_len ? ukm : NULL);
        if (st == HLC_STATUS_OK)
            st = sign2012_generate_VKO(ctx, point, peer_pub);
        sign2012_ctx_free(ctx);
    }
    if (st == HLC_STATUS_OK)
        st = hash2012_example(point, 2 * n, out, out_len);
    /* The shared point is the key material. */
    wipe(point, 2 * n);
    return st;
}
