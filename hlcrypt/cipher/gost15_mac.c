/* GOST R 34.13-2015 MAC (OMAC), OMAC-ACPKM and CTR-ACPKM parameters, the
 * saved forms of a context's progress, and the one-shot functions. */
#include "gost15_internal.h"

#include <stdlib.h>
#include <string.h>

/* A plain memset on a buffer that is about to go out of scope may be dropped as a dead store, so
   key material goes through hlc_memreset_s instead. A null pointer or zero length does nothing. */
static void wipe(void *p, size_t n)
{
    if (p && n)
        hlc_memreset_s(p, (int64_t)n);
}

static const gost15_bulk_t *bulk_of(const hlcGost15Ctx *ctx)
{
    /* Every block size other than 16 takes the Magma routines, so block_size must already be set
       and valid here. */
    return ctx->block_size == 16 ? &gost15_kzn_bulk : &gost15_magma_bulk;
}

/* ---- MAC. ---- */

hlcStatus_t gost15_mac(hlcGost15Ctx *ctx)
{
    if (!ctx || !ctx->items)
        return HLC_STATUS_BAD_ARGUMENT;
    /* The MAC only ever runs the cipher forwards, hence the schedule for encryption (decrypt = 0). */
    gost15_build_schedule(ctx, 0);
    hlcStatus_t st = gost15_process(ctx, GOST15_MAC, NULL);
    /* The schedule is wiped before the status is looked at, so a failed run leaves none behind
       either. Progress is saved only after success. */
    gost15_wipe_schedule(ctx);
    if (st == HLC_STATUS_OK)
        st = gost15_save(ctx);
    return st;
}

/* The last block, padded with 0x80 00.. when it is short (padding procedure 3). */
static void pad_last(hlcGost15Ctx *ctx)
{
    /* pending_len may be anything from 0 to n. With n = 16 and 5 pending bytes, the block is those
       5 bytes, 0x80, then ten zeros; a full block gets no padding. An empty message becomes 0x80
       followed by zeros. */
    uint64_t n = ctx->block_size;
    memset(ctx->buf_in, 0, n);
    memcpy(ctx->buf_in, ctx->pending, ctx->pending_len);
    if (ctx->pending_len < n)
        ctx->buf_in[ctx->pending_len] = 0x80;
}

hlcStatus_t gost15_mac_final(hlcGost15Ctx *ctx, uint8_t *out)
{
    if (!ctx || !out || !ctx->alg)
        return HLC_STATUS_BAD_ARGUMENT;
    const hlcpCipherAlg_t *a = ctx->alg;
    uint64_t n = ctx->block_size;
    pad_last(ctx);
    gost15_build_schedule(ctx, 0);
    /* buf_reg holds the chaining value of the blocks already processed; the last block is mixed in
       here but not yet encrypted, because the subkey must go in first. */
    a->xor_block(ctx->buf_in, ctx->buf_reg, ctx->buf_out);
    memset(ctx->buf_aux, 0, n);
    /* Encrypting the zero block gives the value from which both OMAC subkeys are derived. */
    a->encrypt_block.gost15(ctx->buf_aux, ctx->buf_aux, ctx->keys, ctx->sbox, ctx->kzn_schedule);
    /* The derivation works in place. The unpadded length picks the subkey: a full last block takes
       K1, a short one K2, so a padded message cannot collide with one that really ends in 0x80
       00... The final 0 says that buf_aux is not yet K1. */
    a->mac_block.gost15(ctx->buf_aux, ctx->buf_aux, ctx->pending_len, 0);
    a->xor_block(ctx->buf_out, ctx->buf_aux, ctx->buf_out);
    a->encrypt_block.gost15(ctx->buf_out, ctx->buf_out, ctx->keys, ctx->sbox, ctx->kzn_schedule);
    ctx->pending_len = 0;
    ctx->offsets[0] = 0;
    gost15_wipe_schedule(ctx);
    /* Always writes a whole block, so out needs room for n bytes; a caller wanting a shorter tag
       truncates it. The copy comes before the buffers are cleared. */
    memcpy(out, ctx->buf_out, n);
    gost15_clear_buffers(ctx);
    return HLC_STATUS_OK;
}

/* ---- OMAC-ACPKM. ---- */

static hlcStatus_t omac_acpkm_params_ok(const hlcGost15Ctx *ctx)
{
    uint64_t n = ctx->block_size;
    /* Sizes of 0 would give sections without blocks or a master stream without keys. */
    if (ctx->acpkm_n == 0 || ctx->acpkm_t == 0 || ctx->acpkm_n % n || ctx->acpkm_t % (n + 32))
        return HLC_STATUS_BAD_FORMAT;
    return HLC_STATUS_OK;
}

static void add_be(uint8_t *block, uint64_t n, uint64_t v)
{
    /* Adds from the last byte backwards, with the carry folded into what is left of v. Adding
       0x0102 to a block ending 00 FF: 0xFF + 0x02 = 0x101 stores 01 and leaves v = 1 + 1 = 2, so
       the block ends 02 01. A carry out of the first byte is dropped. */
    for (uint64_t i = n; i-- > 0 && v;) {
        uint64_t s = block[i] + (v & 0xFF);
        block[i] = (uint8_t)s;
        v = (v >> 8) + (s >> 8);
    }
}

/* Chunk i of the master stream: the CTR-ACPKM keystream under the context key
 * with section size T* and initial counter FF..FF || 00..00, read in pieces
 * of n + 32 bytes. T* is a multiple of n + 32, so a chunk never spans two
 * master sections and its key is the master key converted off / T* times. */
hlcStatus_t gost15_omac_acpkm_draw(hlcGost15Ctx *ctx, gost15_section_t *sec, uint64_t i)
{
    /* A chunk is a section key followed by K1: 48 bytes for n = 16, 40 for n = 8. */
    uint64_t n = ctx->block_size, t = ctx->acpkm_t, chunk = n + 32;
    /* Chunks are numbered from 1. The bound keeps i * chunk, and so every offset below, from
       wrapping. */
    if (i == 0 || t == 0 || i > UINT64_MAX / chunk)
        return HLC_STATUS_BAD_FORMAT;
    uint64_t off = (i - 1) * chunk, c = off / t;
    /* Key conversion runs only forwards, so reaching an earlier master section means starting
       again from the context key. Otherwise the conversions already done are reused. */
    if (c < sec->master_c) {
        memcpy(sec->master, ctx->keys, 32);
        sec->master_c = 0;
    }
    for (; sec->master_c < c; sec->master_c++)
        gost15_acpkm_convert(ctx, sec->master);
    uint8_t ctr[16], zero[48] = {0}, ks[48], sched[160];
    memset(ctr, 0xFF, n / 2);
    memset(ctr + n / 2, 0, n / 2);
    /* The counter runs on across master sections and is not reset when the key changes. With n =
       16 and i = 3, off is 96 and the counter starts at 6. */
    add_be(ctr, n, off / n);
    if (n == 16)
        kuznechik_arch_schedule_encrypt(sched, sec->master);
    /* Encrypting zeros yields the bare keystream: 3 blocks for n = 16, 5 for n = 8. For Magma
       sched stays unfilled, since that cipher works from the raw key. */
    bulk_of(ctx)->ctr(sec->master, ctx->sbox, sched, ctr, zero, ks, chunk / n);
    memcpy(sec->key, ks, 32);
    memcpy(sec->k1, ks + 32, n);
    if (n == 16)
        kuznechik_arch_schedule_encrypt(sec->sched, sec->key);
    uint64_t b = i * chunk;
    /* Records where the stream stands after this chunk. Taking b - 1 keeps a chunk that ends
       exactly on a boundary in its own section: with t = 96, i = 2 gives b = 96, 0 conversions and
       0 bytes left; i = 3 gives b = 144, 1 conversion and 48 left. */
    ctx->master_conversions = (b - 1) / t;
    ctx->section_left = t * (ctx->master_conversions + 1) - b;
    wipe(ks, sizeof ks);
    if (n == 16)
        wipe(sched, sizeof sched);
    return HLC_STATUS_OK;
}

static void section_begin(hlcGost15Ctx *ctx, gost15_section_t *sec)
{
    memcpy(sec->master, ctx->keys, 32);
    sec->master_c = 0;
}

static hlcStatus_t reposition(hlcGost15Ctx *ctx, gost15_section_t *sec)
{
    /* The section state lives on the caller's stack and is wiped after each call, so a later call
       rebuilds it from the context key and the number of sections started. With none started there
       is no section key yet, and sec->key, k1 and sched stay unset until the first draw. */
    section_begin(ctx, sec);
    if (ctx->sections_started == 0)
        return HLC_STATUS_OK;
    return gost15_omac_acpkm_draw(ctx, sec, ctx->sections_started);
}

hlcStatus_t gost15_omac_acpkm(hlcGost15Ctx *ctx)
{
    if (!ctx || !ctx->items)
        return HLC_STATUS_BAD_ARGUMENT;
    /* Checked before any key is derived, as the draw divides by T* and the section count relies on
       N being whole blocks. */
    hlcStatus_t st = omac_acpkm_params_ok(ctx);
    if (st != HLC_STATUS_OK)
        return st;
    gost15_section_t sec;
    st = reposition(ctx, &sec);
    if (st == HLC_STATUS_OK)
        st = gost15_process(ctx, GOST15_MAC, &sec);
    if (st == HLC_STATUS_OK)
        st = gost15_save(ctx);
    /* Wiped on failure as well, since a draw may already have filled in master and section keys. */
    wipe(&sec, sizeof sec);
    return st;
}

hlcStatus_t gost15_omac_acpkm_final(hlcGost15Ctx *ctx, uint8_t *out)
{
    hlcStatus_t st = omac_acpkm_params_ok(ctx);
    if (st != HLC_STATUS_OK)
        return st;
    const hlcpCipherAlg_t *a = ctx->alg;
    uint64_t n = ctx->block_size;
    gost15_section_t sec;
    uint8_t sub[16];
    pad_last(ctx);
    st = reposition(ctx, &sec);
    /* A last block that begins a new section takes the next chunk. */
    if (st == HLC_STATUS_OK && ctx->blocks_left == 0) {
        /* This also covers a message with no earlier blocks: sections_started and blocks_left are
           both 0, so chunk 1 is drawn and sec gets its first key. */
        st = gost15_omac_acpkm_draw(ctx, &sec, ctx->sections_started + 1);
        if (st == HLC_STATUS_OK) {
            ctx->sections_started++;
            ctx->blocks_left = ctx->acpkm_n / n;
        }
    }
    if (st == HLC_STATUS_OK) {
        a->xor_block(ctx->buf_in, ctx->buf_reg, ctx->buf_out);
        memcpy(sub, sec.k1, n);
        /* The final 1 says that sub already holds K1, taken from the master stream, so no
           encryption of a zero block is needed here. A short last block still has K2 derived from
           it. */
        a->mac_block.gost15(sub, sub, ctx->pending_len, 1);
        a->xor_block(ctx->buf_out, sub, ctx->buf_out);
        a->encrypt_block.gost15(ctx->buf_out, ctx->buf_out, sec.key, ctx->sbox, sec.sched);
        memcpy(out, ctx->buf_out, n);
    }
    wipe(&sec, sizeof sec);
    wipe(sub, sizeof sub);
    return st;
}

/* ---- Public MAC entries. ---- */

hlcStatus_t hlcGost15MAC(hlcGost15Ctx *ctx, hlcGost15Vio_t *items, uint64_t count)
{
    return gost15_run_call(ctx, items, count, GOST15_MAC);
}

hlcStatus_t hlcGost15MACSimple(hlcGost15Ctx *ctx, const genkey_t *key, const uint8_t *data, uint64_t len)
{
    /* A null data pointer is refused even when len is 0. */
    if (!ctx || !key || !key->secret.data || !data)
        return HLC_STATUS_BAD_ARGUMENT;
    hlcGost15Vio_t item = {.len = len, .in = data, .key = key};
    return gost15_run_call(ctx, &item, 1, GOST15_MAC);
}

hlcStatus_t hlcGost15MACUpdate(hlcGost15Ctx *ctx, const genkey_t *key, const uint8_t *data, uint64_t len)
{
    return hlcGost15MACSimple(ctx, key, data, len);
}

hlcStatus_t hlcGost15MACGetValue(hlcGost15Ctx *ctx, const genkey_t *key, uint8_t *out)
{
    if (!ctx || !out || !key || !key->secret.data || !gost15_is_mac_mode(ctx->mode) || !ctx->alg)
        return HLC_STATUS_BAD_ARGUMENT;
    /* The item carries only the key; its other fields are zero, as finishing takes no new input. */
    hlcGost15Vio_t item = {.key = key};
    hlcStatus_t st = gost15_attach_for_final(ctx, &item);
    if (st != HLC_STATUS_OK)
        return st;
    st = ctx->mode == HLC_MODE_MAC ? gost15_mac_final(ctx, out) : gost15_omac_acpkm_final(ctx, out);
    /* Keys are unloaded and the item detached whether or not the final step succeeded, because
       item is a local and the context must not keep pointing to it. */
    gost15_unload_keys(ctx);
    gost15_detach(ctx);
    return st;
}

hlcStatus_t hlcGost15SetParametersACPKM(hlcGost15Ctx *ctx, uint64_t n, uint64_t t)
{
    if (!ctx || !ctx->block_size)
        return HLC_STATUS_BAD_ARGUMENT;
    /* Zero passes both tests. CTR-ACPKM callers rely on this to pass t = 0, while OMAC-ACPKM
       refuses zero sizes later, when data is processed. */
    if (n % ctx->block_size || t % (ctx->block_size + 32))
        return HLC_STATUS_BAD_FORMAT;
    /* Only the two ACPKM modes are accepted, so the mode must be set first. section_left counts
       bytes until the next key change; blocks_left = 0 makes the next MAC block draw a new
       section. Nothing is stored in the context on failure. */
    if (ctx->mode == HLC_MODE_CTR_ACPKM)
        ctx->section_left = n;
    else if (ctx->mode == HLC_MODE_OMAC_ACPKM)
        ctx->blocks_left = 0;
    else
        return HLC_STATUS_FAIL;
    ctx->acpkm_n = n;
    ctx->acpkm_t = t;
    return HLC_STATUS_OK;
}

/* ---- Saved forms. Integers in the machine's byte order. ---- */

typedef struct {
    uint8_t *p;
} writer_t;

static void put(writer_t *w, const void *src, size_t n)
{
    memcpy(w->p, src, n);
    w->p += n;
}

static void put64(writer_t *w, uint64_t v) { put(w, &v, 8); }
static void put32(writer_t *w, uint32_t v) { put(w, &v, 4); }
static void put8(writer_t *w, uint8_t v) { put(w, &v, 1); }

static uint64_t get64(const uint8_t *p)
{
    /* Copied with memcpy because fields in a saved state sit at unaligned offsets. */
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

static uint32_t get32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

/* Bytes besides the variable parts. Cipher: 8 + 4 + 4 + 1 + 1 + 3 * 8 = 42, plus the pending block
   and the IV. MAC: 4 + 1 + 6 * 8 = 53, plus the pending block and the chaining block. Changing a
   field means changing these and the offsets in the restore functions. */
enum { CIPHER_STATE_FIXED = 42, MAC_STATE_FIXED = 53 };

hlcStatus_t hlcpGost15SaveState(hlcGost15Ctx *ctx, uint8_t *out, uint64_t *len)
{
    if (!ctx || !len)
        return HLC_STATUS_BAD_ARGUMENT;
    uint64_t n = ctx->block_size, m = ctx->iv_len;
    /* The form keeps the IV length in one byte. */
    if (m > 255 || (m && !ctx->iv))
        return HLC_STATUS_BAD_ARGUMENT;
    uint64_t total = CIPHER_STATE_FIXED + n + m;
    /* A null out asks for the size only; the second call must then pass exactly that size. */
    if (!out) {
        *len = total;
        return HLC_STATUS_OK;
    }
    if (*len != total)
        return HLC_STATUS_BAD_ARGUMENT;
    writer_t w = {out};
    put64(&w, total);
    put32(&w, ctx->mode);
    put32(&w, ctx->flags);
    put8(&w, ctx->pending_len);
    /* The whole block is written whatever pending_len says, which keeps later fields at fixed
       offsets. */
    put(&w, ctx->pending, n);
    put8(&w, (uint8_t)m);
    put64(&w, ctx->acpkm_n);
    put64(&w, ctx->key_conversions);
    put64(&w, ctx->section_left);
    if (m)
        put(&w, ctx->iv, m);
    return HLC_STATUS_OK;
}

hlcStatus_t hlcGost15SaveState(hlcGost15Ctx *ctx, uint8_t *out, uint64_t *len)
{
    return hlcpGost15SaveState(ctx, out, len);
}

/* A state is checked whole before the context is touched: the lengths it
 * carries must fit the block size and add up to the stored total. */
hlcStatus_t hlcpGost15RestoreState(hlcGost15Ctx *ctx, const uint8_t *state, uint64_t len)
{
    if (!state || !ctx)
        return HLC_STATUS_BAD_ARGUMENT;
    uint64_t n = ctx->block_size;
    /* The order matters: the stored total is read only once 8 bytes are known to exist, and the
       minimum length covers every fixed field read below. */
    if (len < 8 || get64(state) != len || len < CIPHER_STATE_FIXED + n)
        return HLC_STATUS_BAD_LENGTH;
    uint32_t mode = get32(state + 8), flags = get32(state + 12);
    uint8_t pending_len = state[16];
    const uint8_t *pending = state + 17;
    uint8_t iv_len = state[17 + n];
    const uint8_t *p = state + 18 + n;
    /* For n = 16 and a 16-byte IV the only accepted length is 42 + 16 + 16 = 74; extra bytes at
       the end are refused. */
    if (pending_len > n || len != CIPHER_STATE_FIXED + n + iv_len)
        return HLC_STATUS_BAD_LENGTH;
    /* In the counter modes the IV is copied into the block-sized buf_reg; other modes get their
       own allocation and may carry a longer one. */
    if (gost15_is_ctr_mode(mode) && iv_len > n)
        return HLC_STATUS_BAD_LENGTH;
    hlcStatus_t st = hlcpGost15CtxInit(ctx, 1);
    if (st == HLC_STATUS_OK)
        st = hlcpGost15SetMode(ctx, mode, flags);
    if (st != HLC_STATUS_OK)
        return st;
    memcpy(ctx->pending, pending, pending_len);
    memcpy(ctx->buf_in, pending, pending_len);
    ctx->pending_len = pending_len;
    ctx->acpkm_n = get64(p);
    ctx->key_conversions = get64(p + 8);
    ctx->section_left = get64(p + 16);
    const uint8_t *iv = p + 24;
    if (gost15_is_ctr_mode(mode)) {
        memcpy(ctx->buf_reg, iv, iv_len);
        ctx->iv = ctx->buf_reg;
        ctx->iv_len = iv_len;
    } else if (iv_len) {
        uint8_t *copy = malloc(iv_len);
        if (!copy)
            return HLC_STATUS_NO_MEMORY;
        memcpy(copy, iv, iv_len);
        /* iv_storage records that the context holds this allocation, unlike the counter case,
           where iv points into buf_reg. */
        ctx->iv_storage = ctx->iv = copy;
        ctx->iv_len = iv_len;
    }
    ctx->offsets[0] = pending_len;
    return HLC_STATUS_OK;
}

hlcStatus_t hlcGost15RestoreState(hlcGost15Ctx *ctx, const uint8_t *state, uint64_t len)
{
    return hlcpGost15RestoreState(ctx, state, len);
}

hlcStatus_t hlcGost15MACSaveState(hlcGost15Ctx *ctx, uint8_t *out, uint64_t *len)
{
    if (!ctx || !len || !ctx->buf_reg)
        return HLC_STATUS_BAD_ARGUMENT;
    uint64_t n = ctx->block_size, total = 2 * n + MAC_STATE_FIXED;
    if (!out) {
        *len = total;
        return HLC_STATUS_OK;
    }
    if (*len != total)
        return HLC_STATUS_BAD_ARGUMENT;
    writer_t w = {out};
    put32(&w, ctx->mode);
    put8(&w, ctx->pending_len);
    put(&w, ctx->pending, n);
    put(&w, ctx->buf_reg, n);
    put64(&w, ctx->acpkm_n);
    put64(&w, ctx->acpkm_t);
    put64(&w, ctx->master_conversions);
    put64(&w, ctx->section_left);
    put64(&w, ctx->sections_started);
    put64(&w, ctx->blocks_left);
    return HLC_STATUS_OK;
}

hlcStatus_t hlcGost15MACRestoreState(hlcGost15Ctx *ctx, const uint8_t *state, uint64_t len)
{
    if (!state || !ctx)
        return HLC_STATUS_BAD_ARGUMENT;
    uint64_t n = ctx->block_size;
    /* This form stores no total, so its length must match the block size exactly: 85 bytes for n =
       16, 69 for n = 8. */
    if (len != 2 * n + MAC_STATE_FIXED || n == 0)
        return HLC_STATUS_BAD_LENGTH;
    uint8_t pending_len = state[4];
    if (pending_len > n)
        return HLC_STATUS_BAD_LENGTH;
    hlcStatus_t st = hlcpGost15CtxInit(ctx, 1);
    if (st == HLC_STATUS_OK)
        st = hlcpGost15SetMode(ctx, get32(state), 0);
    if (st != HLC_STATUS_OK)
        return st;
    memcpy(ctx->pending, state + 5, pending_len);
    memcpy(ctx->buf_in, state + 5, pending_len);
    ctx->pending_len = pending_len;
    memcpy(ctx->buf_reg, state + 5 + n, n);
    ctx->offsets[0] = pending_len;
    const uint8_t *p = state + 5 + 2 * n;
    if (ctx->mode == HLC_MODE_OMAC_ACPKM) {
        /* Must come before the counters are restored, because it sets blocks_left to 0. For other
           modes the six trailing integers are ignored. */
        st = hlcGost15SetParametersACPKM(ctx, get64(p), get64(p + 8));
        if (st != HLC_STATUS_OK)
            return st;
        ctx->master_conversions = get64(p + 16);
        ctx->section_left = get64(p + 24);
        ctx->sections_started = get64(p + 32);
        ctx->blocks_left = get64(p + 40);
    }
    return HLC_STATUS_OK;
}

/* ---- One-shot functions. ---- */

static hlcStatus_t crypt_example(const uint8_t *in, uint64_t len, const genkey_t *key, const uint8_t *iv,
                                 uint64_t iv_len, uint32_t mode, uint64_t block_size, uint64_t acpkm_n, uint8_t *out,
                                 int decrypt)
{
    hlcGost15Ctx *ctx = NULL;
    hlcStatus_t st = hlcGost15CtxAllocInitialized(&ctx, 1, block_size);
    if (st != HLC_STATUS_OK)
        return st;
    st = hlcGost15SetMode(ctx, mode, 0);
    if (st == HLC_STATUS_OK)
        st = hlcGost15SetStateSimple(ctx, iv, iv_len);
    /* CTR-ACPKM has no master stream, so T* is passed as 0. */
    if (st == HLC_STATUS_OK && mode == HLC_MODE_CTR_ACPKM)
        st = hlcGost15SetParametersACPKM(ctx, acpkm_n, 0);
    if (st == HLC_STATUS_OK)
        st = decrypt ? hlcGost15DecryptSimple(ctx, key, in, out, len) : hlcGost15EncryptSimple(ctx, key, in, out, len);
    hlcGost15CtxFree(ctx);
    return st;
}

hlcStatus_t gost15_encrypt_example(const uint8_t *in, uint64_t len, const genkey_t *key, const uint8_t *iv,
                                   uint64_t iv_len, uint32_t mode, uint64_t block_size, uint64_t acpkm_n,
                                   uint8_t *out)
{
    return crypt_example(in, len, key, iv, iv_len, mode, block_size, acpkm_n, out, 0);
}

hlcStatus_t gost15_decrypt_example(const uint8_t *in, uint64_t len, const genkey_t *key, const uint8_t *iv,
                                   uint64_t iv_len, uint32_t mode, uint64_t block_size, uint64_t acpkm_n,
                                   uint8_t *out)
{
    return crypt_example(in, len, key, iv, iv_len, mode, block_size, acpkm_n, out, 1);
}

hlcStatus_t gost15_mac_entire_example(const binstr_t *data, const genkey_t *key, uint32_t mode, uint8_t *out,
                                      uint64_t block_size, uint64_t acpkm_n, uint64_t acpkm_t)
{
    if (!data)
        return HLC_STATUS_BAD_ARGUMENT;
    hlcGost15Ctx *ctx = NULL;
    hlcStatus_t st = hlcGost15CtxAllocInitialized(&ctx, 1, block_size);
    if (st != HLC_STATUS_OK)
        return st;
    st = hlcGost15SetMode(ctx, mode, 0);
    if (st == HLC_STATUS_OK && mode == HLC_MODE_OMAC_ACPKM)
        st = hlcGost15SetParametersACPKM(ctx, acpkm_n, acpkm_t);
    /* Key, data pointer and mode problems surface as the status of these calls; the context is
       freed on every path after allocation. */
    if (st == HLC_STATUS_OK)
        st = hlcGost15MACSimple(ctx, key, data->data, data->len);
    if (st == HLC_STATUS_OK)
        st = hlcGost15MACGetValue(ctx, key, out);
    hlcGost15CtxFree(ctx);
    return st;
}
