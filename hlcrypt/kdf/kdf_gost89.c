/* Shared steps of the key transport: key holders, GOST 28147-89 passes with
 * parameter set Z, and the peer-point check of the key agreement. */
#include "kdf_internal.h"

#include <string.h>

/* Puts key bytes into masked holders, runs single GOST 28147-89 passes (MAC, ECB, CFB) and tests a
   peer's public point against its curve. Each cipher helper gets a fresh context from open_ctx,
   does one operation and frees the context, so no chaining state survives between calls. The point
   check uses no cipher: it loads both coordinates as words and works through field routines picked
   by the curve's width. */
hlcStatus_t kdf_holder_new(genkey_t *g, const uint8_t *plain, uint64_t len, int32_t kind)
{
    hlcStatus_t st = genkey_alloc(g, len, kind);
    if (st != HLC_STATUS_OK)
        return st;
    /* The mask has to be filled before genkey_mask below hides the secret under it; changing it
       afterwards would make the stored bytes unmask to another key. */
    if (g->mask.data && g->mask.len)
        hlc_memreset_s(g->mask.data, (int64_t)g->mask.len);
    if (plain && len) {
        memcpy(g->secret.data, plain, len);
        genkey_mask(g);
    }
    return HLC_STATUS_OK;
}

/* Every GOST 28147-89 step of the key transport uses parameter set Z. */
static hlcStatus_t open_ctx(hlcGost89Ctx **ctx, uint32_t mode, const uint8_t *iv)
{
    hlcStatus_t st = hlcGost89CtxAllocInitialized(ctx, 1, HLC_SBOX_TC26_Z_ALIAS);
    if (st != HLC_STATUS_OK)
        return st;
    st = hlcpGost89SetMode(*ctx, mode, 0);
    /* ECB has no initial state and passes null here, which leaves the state as the context setup
       made it. */
    if (st == HLC_STATUS_OK && iv)
        st = hlcpGost89SetStateSimple(*ctx, iv);
    /* Callers return at once on an error status without freeing anything, so a half-prepared
       context must be released here. */
    if (st != HLC_STATUS_OK) {
        hlcpGost89CtxFree(*ctx);
        *ctx = NULL;
    }
    return st;
}

hlcStatus_t kdf_gost89_mac(const genkey_t *key, const uint8_t *iv, const uint8_t *data, uint64_t len,
                           uint8_t mac[8])
{
    hlcGost89Ctx *ctx = NULL;
    hlcStatus_t st = open_ctx(&ctx, hlcID_GOST89_MODE_MAC, iv);
    if (st != HLC_STATUS_OK)
        return st;
    /* The value is fetched only after the data pass succeeds; if that pass fails, mac stays
       unwritten. */
    st = hlcpGost89MACSimple(ctx, key, data, len);
    if (st == HLC_STATUS_OK)
        st = hlcpGost89MACGetValue(ctx, mac);
    hlcpGost89CtxFree(ctx);
    return st;
}

hlcStatus_t kdf_gost89_ecb(const genkey_t *key, const uint8_t *in, uint8_t *out, uint64_t len, int decrypt)
{
    hlcGost89Ctx *ctx = NULL;
    hlcStatus_t st = open_ctx(&ctx, hlcID_GOST89_MODE_ECB, NULL);
    if (st != HLC_STATUS_OK)
        return st;
    st = decrypt ? hlcpGost89DecryptSimple(ctx, key, in, out, len) : hlcpGost89EncryptSimple(ctx, key, in, out, len);
    hlcpGost89CtxFree(ctx);
    return st;
}

hlcStatus_t kdf_gost89_cfb_encrypt(const genkey_t *key, const uint8_t *iv, const uint8_t *in, uint8_t *out,
                                   uint64_t len)
{
    hlcGost89Ctx *ctx = NULL;
    hlcStatus_t st = open_ctx(&ctx, hlcID_GOST89_MODE_CFB, iv);
    if (st != HLC_STATUS_OK)
        return st;
    st = hlcpGost89EncryptSimple(ctx, key, in, out, len);
    hlcpGost89CtxFree(ctx);
    return st;
}

int kdf_memdiff(const uint8_t *a, const uint8_t *b, uint64_t n)
{
    uint8_t d = 0;
    /* Differences are collected with OR and the loop has no early exit, so its length does not
       depend on where the first mismatch lies. With n = 0 the result is 0, equal. */
    for (uint64_t i = 0; i < n; ++i)
        d |= (uint8_t)(a[i] ^ b[i]);
    return d != 0;
}

static void load_le(uint64_t *w, const uint8_t *b, unsigned words)
{
    /* Runs over all eight words whatever the width, so a 256-bit coordinate leaves words 4 to 7
       zero and not unset. Bytes 01 02 followed by zeros load as 0x0201 in word 0. */
    for (unsigned i = 0; i < 8; ++i) {
        w[i] = 0;
        if (i < words)
            for (unsigned j = 0; j < 8; ++j)
                w[i] |= (uint64_t)b[8 * i + j] << (8 * j);
    }
}

hlcStatus_t kdf_check_peer_point(const uint8_t *pub, const sign2012_par_t *params)
{
    const unsigned words = params->bits / 64;
    const int wide = params->bits == 512;
    uint64_t x[8], y[8], lhs[8], rhs[8], t[8], b[8];
    load_le(x, pub, words);
    load_le(y, pub + params->bits / 8, words);
    /* One flag selects every routine below; mixing widths would make a routine read the wrong
       number of words. */
    uint32_t (*cmp)(const uint64_t *, const uint64_t *) =
        wide ? sign2012_comparison_512_bit : sign2001_comparison_256_bit;
    uint32_t (*is_zero)(const uint64_t *) = wide ? sign2012_comparison_512_bit_zero : sign2001_comparison_256_bit_zero;
    void (*mul)(uint64_t *, const uint64_t *, const uint64_t *, const uint64_t *) =
        wide ? sign2012_mul_mod_p_512_bit : sign2001_mul_mod_p_256_bit;
    void (*add)(uint64_t *, const uint64_t *, const uint64_t *, const uint64_t *) =
        wide ? sign2012_add_mod_p_512_bit : sign2001_add_mod_p_256_bit;
    void (*sub)(uint64_t *, const uint64_t *, const uint64_t *, const uint64_t *) =
        wide ? sign2012_sub_mod_p_512_bit : sign2001_sub_mod_p_256_bit;

    /* A result of 0 means less than p. Requiring it for both coordinates leaves one accepted
       encoding per point, since x and x + p stand for the same field element. */
    if (cmp(x, params->p) != 0 || cmp(y, params->p) != 0)
        return HLC_STATUS_BAD_ARGUMENT;
    if (is_zero(x) == 2 && is_zero(y) == 2)
        return HLC_STATUS_BAD_ARGUMENT;
    /* The tables carry no b: take it from the base point, b = y^2 - x^3 - a x. */
    mul(t, params->x, params->x, params->p);
    /* Computes x^3 + a x as (x^2 + a) x, which saves a multiplication. With p = 23, a = 1 and base
       point (3, 10): 9 + 1 = 10, times 3 gives 7; y^2 is 8, so b = 8 - 7 = 1. */
    add(t, t, params->a, params->p);
    mul(t, t, params->x, params->p);
    mul(b, params->y, params->y, params->p);
    sub(b, b, t, params->p);
    /* y^2 against x^3 + a x + b for the peer's point. */
    mul(lhs, y, y, params->p);
    mul(rhs, x, x, params->p);
    add(rhs, rhs, params->a, params->p);
    mul(rhs, rhs, x, params->p);
    add(rhs, rhs, b, params->p);
    /* Here 2 means equal. On the small curve above, (3, 13) passes with 8 on both sides, while (3,
       11) gives 6 against 8 and is refused. */
    return cmp(lhs, rhs) == 2 ? HLC_STATUS_OK : HLC_STATUS_BAD_ARGUMENT;
}
