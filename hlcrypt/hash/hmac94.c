/* HMAC with GOST R 34.11-94 and the CryptoPro hash parameters
 * (HMAC_GOSTR3411 of RFC 4357: RFC 2104 with a 32-byte block). */
#include "base/internal.h"
#include "hlcrypt/hlc_gost89.h"
#include "hlcrypt/hlc_hmac.h"
#include "hmac_internal.h"

#include <string.h>

/* Supplies the 34.11-94 side of the generic HMAC interface through an ops table, plus a self test.
   Init reduces the key to one 32-byte block and starts the inner hash, and final restarts the same
   context with the outer pad to hash the inner digest. The start function is shared with the
   precomputed-key code, which calls it directly for the outer state. */
#define HMAC94_BLOCK 32u

/* Expects hmac_key to hold the bare padded key and leaves it so, even if the update fails, since
   the outer pass starts from the same block. */
hlcStatus_t hlcp_hmac94_start(hlcHMACCtx *ctx, const uint8_t *pad)
{
    hlcGostHash94Ctx *h = &ctx->hash.h94;
    hlcStatus_t st = hlcpGostHash94Init(h, HLC_SBOX_R3411_94_CRYPTOPRO, NULL);
    if (st == HLC_STATUS_OK) {
        /* The pad goes on the key block in place and comes off again. */
        for (unsigned i = 0; i < HMAC94_BLOCK; ++i)
            h->hmac_key[i] ^= pad[i];
        st = hlcpGostHash94Update(h, h->hmac_key, HMAC94_BLOCK);
        for (unsigned i = 0; i < HMAC94_BLOCK; ++i)
            h->hmac_key[i] ^= pad[i];
    }
    return st;
}

static hlcStatus_t hmac94_init(hlcHMACCtx *ctx, const binstr_t *key)
{
    if (!ctx || !key || (key->len && !key->data))
        return HLC_STATUS_FAIL;
    hlcGostHash94Ctx *h = &ctx->hash.h94;
    memset(h->hmac_key, 0, sizeof h->hmac_key);
    /* A 32-byte key is copied unchanged, while a 33-byte key is hashed, and its 32-byte digest
       fills the block exactly. */
    if (key->len > HMAC94_BLOCK) {
        hlcStatus_t st = hlcpGostHash94Init(h, HLC_SBOX_R3411_94_CRYPTOPRO, NULL);
        if (st == HLC_STATUS_OK)
            st = hlcpGostHash94Update(h, key->data, key->len);
        if (st == HLC_STATUS_OK)
            st = hlcpGostHash94Finalize(h, h->hmac_key);
        if (st != HLC_STATUS_OK)
            return st;
    } else if (key->len) {
        memcpy(h->hmac_key, key->data, key->len);
    }
    return hlcp_hmac94_start(ctx, hlcpHMACIPadding);
}

static hlcStatus_t hmac94_update(hlcHMACCtx *ctx, const binstr_t *data)
{
    return hlcpGostHash94Update(&ctx->hash.h94, data->data, data->len);
}

/* The inner digest passes through out, which must hold 32 bytes and is overwritten by the final
   MAC. */
static hlcStatus_t hmac94_final(hlcHMACCtx *ctx, uint8_t *out)
{
    hlcGostHash94Ctx *h = &ctx->hash.h94;
    hlcStatus_t st = hlcpGostHash94Finalize(h, out);
    if (st == HLC_STATUS_OK)
        st = hlcp_hmac94_start(ctx, hlcpHMACOPadding);
    if (st == HLC_STATUS_OK)
        st = hlcpGostHash94Update(h, out, 32);
    if (st == HLC_STATUS_OK)
        st = hlcpGostHash94Finalize(h, out);
    return st;
}

/* Digest and block are both 32 bytes here, unlike the 2012 variants with their 64-byte block. */
const hlcpHmacOps_t hlcpHmacOpsGost94 = {32, 32, hmac94_init, hmac94_update, hmac94_final};

/* The library's own vector: no published HMAC example exists for this hash. */
static const uint8_t own_key[32] = "HMAC key of GOST R 34.11-94 test";
/* Key and message are exactly 32 characters, so neither array stores a terminating zero and sizeof
   gives the text length. */
static const uint8_t own_msg[32] = "This is message, length=32 bytes";
static const uint8_t own_mac[32] = {
    0x2f, 0xd3, 0x2d, 0xfb, 0x9e, 0x78, 0x70, 0xd4, 0x26, 0xd7, 0x79, 0x62, 0x5a, 0x09, 0x2e, 0xf7,
    0x66, 0xbe, 0x8c, 0xd2, 0x11, 0x0c, 0x8e, 0x79, 0x4b, 0x3c, 0x3d, 0xc4, 0x7b, 0x04, 0x32, 0xe5};

hlcStatus_t hmac94_self_test(hlcpInstance_t *inst)
{
    (void)inst;
    static uint8_t out[32];
    binstr_t key = {sizeof own_key, (uint8_t *)own_key};
    binstr_t msg = {sizeof own_msg, (uint8_t *)own_msg};
    hlcStatus_t st = hlcpGostHmac94(out, &key, &msg);
    if (st != HLC_STATUS_OK)
        return st;
    return memcmp(out, own_mac, sizeof own_mac) == 0 ? HLC_STATUS_OK : HLC_STATUS_FAIL;
}
