/* The masked key holder. */
#include "internal.h"

#include <stdlib.h>
#include <string.h>

/* Holds a key next to its mask and combines the two on request. genkey_alloc makes one zeroed
   block, genkey_load copies secret and mask in unchanged, and masking in either direction goes
   through apply, where the low bits of kind select XOR or 32-bit addition. Nothing records whether
   the secret is currently masked, so the caller must keep mask and unmask calls paired. The pair
   functions add a separately allocated public part. */
hlcStatus_t genkey_alloc(genkey_t *g, uint64_t len, int32_t kind)
{
    if (!g)
        return HLC_STATUS_BAD_ARGUMENT;
    memset(g, 0, sizeof *g);
    /* Keeps 2 * len + GENKEY_GAP_LEN from wrapping to a block that is too small. */
    if (kind != GENKEY_MASK_NONE && len > (UINT64_MAX - GENKEY_GAP_LEN) / 2)
        return HLC_STATUS_NO_MEMORY;
    uint64_t total = kind == GENKEY_MASK_NONE ? len : 2 * len + GENKEY_GAP_LEN;
    uint8_t *block = calloc(1, total ? total : 1);
    if (!block)
        return HLC_STATUS_NO_MEMORY;
    /* The secret starts the block, so its pointer is the one to free; gap and mask point into the
       same block, with the mask at len + GENKEY_GAP_LEN. */
    g->secret.data = block;
    g->secret.len = len;
    if (kind != GENKEY_MASK_NONE) {
        g->gap.data = block + len;
        g->gap.len = GENKEY_GAP_LEN;
        g->mask.data = block + len + GENKEY_GAP_LEN;
        g->mask.len = len;
    }
    g->kind = kind;
    return HLC_STATUS_OK;
}

hlcStatus_t genkey_load(genkey_t *g, const binstr_t *secret, const binstr_t *mask)
{
    if (!g || !g->secret.data || !secret || !secret->data)
        return HLC_STATUS_BAD_ARGUMENT;
    /* Longer inputs are accepted and cut to the holder's length; shorter ones would be read past
       their end. */
    if (secret->len < g->secret.len || (mask && mask->data && mask->len < g->mask.len))
        return HLC_STATUS_BAD_LENGTH;
    memcpy(g->secret.data, secret->data, g->secret.len);
    /* Without a mask argument the holder keeps the mask bytes it already has. */
    if (mask && mask->data && g->mask.data)
        memcpy(g->mask.data, mask->data, g->mask.len);
    if (g->kind != GENKEY_MASK_NONE && g->gap.data)
        hlc_memreset_s(g->gap.data, (int64_t)g->gap.len);
    return HLC_STATUS_OK;
}

hlcStatus_t genkey_pair_sec_load(genkey_pair_t *pair, const binstr_t *secret, const binstr_t *mask)
{
    if (!pair)
        return HLC_STATUS_BAD_ARGUMENT;
    return genkey_load(&pair->key, secret, mask);
}

enum mask_op { MASK, UNMASK };

/* dst = s op m, word by word; lengths that are not whole words are left as they are. */
static void apply(int32_t kind, enum mask_op op, uint8_t *dst, const uint8_t *s, const uint8_t *m, uint64_t n)
{
    if (kind == GENKEY_MASK_NONE || !(kind & 3)) {
        if (dst != s)
            memmove(dst, s, n);
        return;
    }
    if (n % 4 != 0) {
        if (dst != s)
            memmove(dst, s, n);
        return;
    }
    for (uint64_t i = 0; i < n; i += 4) {
        uint32_t sw, mw, dw;
        memcpy(&sw, s + i, 4);
        memcpy(&mw, m + i, 4);
        /* XOR undoes itself, so op matters only for addition. Bit 0 wins if both bits are set.
           Sums wrap modulo 2^32: 0xFFFFFFFF + 2 gives 1, and 1 - 2 gives 0xFFFFFFFF back. */
        if (kind & 1)
            dw = sw ^ mw;
        else
            dw = op == MASK ? sw + mw : sw - mw;
        memcpy(dst + i, &dw, 4);
    }
}

void genkey_mask(genkey_t *g)
{
    if (g && g->secret.data)
        apply(g->kind, MASK, g->secret.data, g->secret.data, g->mask.data, g->secret.len);
}

void genkey_unmask(genkey_t *g)
{
    if (g && g->secret.data)
        apply(g->kind, UNMASK, g->secret.data, g->secret.data, g->mask.data, g->secret.len);
}

/* Writes only dst's secret bytes; dst must have room for g's length, and its own mask and kind
   stay unchanged. */
void genkey_mask_to(const genkey_t *g, genkey_t *dst)
{
    if (g && g->secret.data && dst && dst->secret.data)
        apply(g->kind, MASK, dst->secret.data, g->secret.data, g->mask.data, g->secret.len);
}

hlcStatus_t genkey_unmask_to(const genkey_t *g, binstr_t *dst)
{
    if (!g || !g->secret.data || !dst || !dst->data)
        return HLC_STATUS_BAD_ARGUMENT;
    /* A larger dst is accepted, and its len is not reduced to the key length. */
    if (dst->len < g->secret.len)
        return HLC_STATUS_BAD_LENGTH;
    apply(g->kind, UNMASK, dst->data, g->secret.data, g->mask.data, g->secret.len);
    return HLC_STATUS_OK;
}

/* Replaces the mask without the bare key appearing in between: r goes into both secret and mask
   and cancels out. With addition, secret 7, mask 2 and r 10 become 17 and 12, and the difference
   is still 5. */
void genkey_remask(genkey_t *g, const binstr_t *r)
{
    if (!g || !g->secret.data || !r || !r->data || g->kind == GENKEY_MASK_NONE || !(g->kind & 3))
        return;
    uint64_t n = g->secret.len;
    /* Returns without a status, leaving the old mask in force. */
    if (n % 4 != 0 || r->len < n)
        return;
    for (uint64_t i = 0; i < n; i += 4) {
        uint32_t sw, mw, rw;
        memcpy(&sw, g->secret.data + i, 4);
        memcpy(&mw, g->mask.data + i, 4);
        memcpy(&rw, r->data + i, 4);
        if (g->kind & 1) {
            sw ^= rw;
            mw ^= rw;
        } else {
            sw += rw;
            mw += rw;
        }
        memcpy(g->secret.data + i, &sw, 4);
        memcpy(g->mask.data + i, &mw, 4);
    }
}

/* Overwrites the contents but keeps the buffers and lengths, so the holder can be loaded again. */
void genkey_wipe(genkey_t *g)
{
    if (!g)
        return;
    if (g->secret.data && g->secret.len)
        hlc_memreset_s(g->secret.data, (int64_t)g->secret.len);
    if (g->kind != GENKEY_MASK_NONE) {
        if (g->mask.data && g->mask.len)
            hlc_memreset_s(g->mask.data, (int64_t)g->mask.len);
        if (g->gap.data && g->gap.len)
            hlc_memreset_s(g->gap.data, (int64_t)g->gap.len);
    }
}

void genkey_free(genkey_t *g)
{
    if (!g || !g->secret.data)
        return;
    /* Must come before free, while the block still belongs to the holder. */
    genkey_wipe(g);
    free(g->secret.data);
    /* All three pointers refer to the freed block; clearing them also turns a second call into a
       no-op. */
    g->secret.data = NULL;
    g->gap.data = NULL;
    g->mask.data = NULL;
}

hlcStatus_t genkey_pair_alloc(genkey_pair_t *pair, uint64_t len, int32_t kind, uint64_t pub_len)
{
    if (!pair)
        return HLC_STATUS_FAIL;
    /* Null pointers let genkey_pair_free run after a partial failure. Buffers the pair already
       holds would be lost here. */
    memset(pair, 0, sizeof *pair);
    hlcStatus_t st = genkey_alloc(&pair->key, len, kind);
    if (st == HLC_STATUS_OK)
        st = binstr_alloc(&pair->pub, pub_len);
    if (st != HLC_STATUS_OK)
        genkey_pair_free(pair);
    return st;
}

void genkey_pair_free(genkey_pair_t *pair)
{
    if (!pair)
        return;
    /* The public bytes are released without being overwritten; genkey_pair_wipe does that if
       called beforehand. */
    binstr_free(&pair->pub);
    pair->pub.data = NULL;
    genkey_free(&pair->key);
}

void genkey_pair_wipe(genkey_pair_t *pair)
{
    if (!pair)
        return;
    genkey_wipe(&pair->key);
    if (pair->pub.data && pair->pub.len)
        hlc_memreset_s(pair->pub.data, (int64_t)pair->pub.len);
}
