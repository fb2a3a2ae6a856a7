/* The generator's Magma counter-mode context. It is embedded in the
 * generator record and runs in generator mode: it keeps its key and IV
 * between calls and never calls the secure wipe, which itself draws on a
 * generator of this kind. */
#include "random_internal.h"

#include <string.h>

hlcStatus_t random_cipher_setup(random_ctx_t *ctx)
{
    hlcGost15Ctx *c = &ctx->cipher.ctx;
    c->block_size = 8;
    c->iv_storage = NULL;
    hlcStatus_t st = hlcpGost15CtxInit(c, 1);
    if (st == HLC_STATUS_OK)
        st = hlcpGost15SetMode(c, HLC_MODE_CTR, 0);
    if (st == HLC_STATUS_OK)
        st = hlcGost15ForGenerator(c);
    return st;
}

void random_cipher_set_counter(random_ctx_t *ctx)
{
    /* The counter block is the first 4 IV bytes followed by four zero bytes. */
    (void)hlcpGost15SetStateSimple(&ctx->cipher.ctx, ctx->iv, sizeof ctx->iv);
}

hlcStatus_t random_cipher_xor_keystream(random_ctx_t *ctx, uint8_t block[32])
{
    genkey_t key = {{sizeof ctx->key, ctx->key}, {0, NULL}, {0, NULL}, GENKEY_MASK_NONE};
    uint64_t out_len = 32;
    return hlcpGost15EncryptUpdate(&ctx->cipher.ctx, &key, block, 32, block, &out_len);
}

void random_cipher_release(random_ctx_t *ctx) { hlcpGost15FreeIVStorage(&ctx->cipher.ctx); }
