/* The GOST R 34.13-2015 cipher context: set-up, IV handling, the call
 * skeleton, the block loop with its pending block, and the final steps of
 * ECB, CBC, CTR, OFB and CFB for Kuznyechik and Magma. */
#include "gost15_internal.h"

#include <stdlib.h>
#include <string.h>

#define LANE_KEY_BYTES 32u

static const hlcpCipherAlg_t *select_alg(uint64_t lanes, uint64_t block_size)
{
    if (lanes == 1 && block_size == 16)
        return &hlcpGost15AlgKZN;
    if (lanes == 1 && block_size == 8)
        return &hlcpGost15AlgMagma;
    return NULL;
}

static int mode_known(uint32_t mode) { return mode >= HLC_MODE_MAC && mode <= HLC_MODE_OMAC_ACPKM; }

/* Modes whose items must carry an IV register. */
static int needs_iv(uint32_t mode)
{
    return mode != HLC_MODE_MAC && mode != HLC_MODE_ECB && mode != HLC_MODE_OMAC_ACPKM;
}

static const gost15_bulk_t *bulk_of(const hlcGost15Ctx *ctx)
{
    return ctx->block_size == 16 ? &gost15_kzn_bulk : &gost15_magma_bulk;
}

static void wipe(void *p, size_t n)
{
    if (p && n)
        hlc_memreset_s(p, (int64_t)n);
}

/* ---- Allocation and set-up. ---- */

static size_t trailing_bytes(uint64_t n) { return 16 + LANE_KEY_BYTES + 4 * n + 16; }

hlcStatus_t hlcGost15CtxAlloc(hlcGost15Ctx **ctx, uint64_t lanes, uint64_t block_size)
{
    if (!ctx || !select_alg(lanes, block_size))
        return HLC_STATUS_BAD_ARGUMENT;
    hlcGost15Ctx *c = calloc(1, HLC_GOST15_CTX_BYTES(block_size));
    if (!c)
        return HLC_STATUS_NO_MEMORY;
    c->block_size = block_size;
    *ctx = c;
    return HLC_STATUS_OK;
}

hlcStatus_t hlcpGost15CtxInit(hlcGost15Ctx *ctx, uint64_t lanes)
{
    if (!ctx)
        return HLC_STATUS_BAD_ARGUMENT;
    uint64_t n = ctx->block_size;
    free(ctx->iv_storage);
    free(ctx->master_state.data);
    memset(ctx, 0, sizeof *ctx);
    ctx->block_size = n;
    ctx->alg = select_alg(lanes, n);
    if (!ctx->alg)
        return HLC_STATUS_BAD_ARGUMENT;
    if (n == 8) {
        ctx->sbox = hlcpGost89SboxPointer(HLC_SBOX_TC26_Z_ALIAS);
        if (!hlcpGost89SboxInitialized(ctx->sbox))
            return HLC_STATUS_BAD_ARGUMENT;
    }
    uintptr_t p = ((uintptr_t)(ctx + 1) + n - 1) / n * n;
    uint8_t *area = (uint8_t *)p;
    memset(area, 0, trailing_bytes(n));
    ctx->offsets = area;
    ctx->keys = area + 16;
    ctx->buf_in = ctx->keys + LANE_KEY_BYTES;
    ctx->buf_out = ctx->buf_in + n;
    ctx->buf_reg = ctx->buf_out + n;
    ctx->buf_aux = ctx->buf_reg + n;
    return HLC_STATUS_OK;
}

hlcStatus_t hlcGost15CtxInit(hlcGost15Ctx *ctx, uint64_t lanes) { return hlcpGost15CtxInit(ctx, lanes); }

hlcStatus_t hlcGost15CtxAllocInitialized(hlcGost15Ctx **ctx, uint64_t lanes, uint64_t block_size)
{
    hlcStatus_t st = hlcGost15CtxAlloc(ctx, lanes, block_size);
    if (st != HLC_STATUS_OK)
        return st;
    st = hlcpGost15CtxInit(*ctx, lanes);
    if (st != HLC_STATUS_OK) {
        hlcGost15CtxFree(*ctx);
        *ctx = NULL;
    }
    return st;
}

void hlcGost15CtxFree(hlcGost15Ctx *ctx)
{
    if (!ctx)
        return;
    free(ctx->master_state.data);
    free(ctx->iv_storage);
    /* A generator context keeps its key between calls: never hand it back to the heap. */
    if (ctx->keys)
        wipe(ctx->keys, LANE_KEY_BYTES);
    wipe(ctx->kzn_schedule, sizeof ctx->kzn_schedule);
    free(ctx);
}

void hlcpGost15FreeIVStorage(hlcGost15Ctx *ctx)
{
    if (!ctx || !ctx->iv_storage)
        return;
    free(ctx->iv_storage);
    ctx->iv_storage = NULL;
    ctx->iv = NULL;
}

hlcStatus_t hlcpGost15SetMode(hlcGost15Ctx *ctx, uint32_t mode, uint32_t flags)
{
    if (!ctx || !mode_known(mode) || !ctx->offsets)
        return HLC_STATUS_BAD_ARGUMENT;
    ctx->mode = mode;
    ctx->flags = flags;
    memset(ctx->offsets, 0, trailing_bytes(ctx->block_size));
    return HLC_STATUS_OK;
}

hlcStatus_t hlcGost15SetMode(hlcGost15Ctx *ctx, uint32_t mode, uint32_t flags)
{
    return hlcpGost15SetMode(ctx, mode, flags);
}

hlcStatus_t hlcpGost15SetState(hlcGost15Ctx *ctx, const hlcGost15Vio_t *items, uint64_t count)
{
    if (!ctx || !items || count != 1 || !ctx->buf_reg)
        return HLC_STATUS_BAD_ARGUMENT;
    uint64_t n = ctx->block_size;
    if (ctx->iv_storage && !ctx->for_generator) {
        free(ctx->iv_storage);
        ctx->iv_storage = NULL;
        ctx->iv = NULL;
        ctx->iv_len = 0;
    }
    const hlcGost15Vio_t *it = &items[0];
    if (it->iv_len && !it->iv)
        return HLC_STATUS_BAD_ARGUMENT;
    if (gost15_is_ctr_mode(ctx->mode)) {
        if (it->iv_len < n / 2)
            return HLC_STATUS_BAD_LENGTH;
        /* The counter block is IV || 0^(n/2). */
        memset(ctx->buf_reg, 0, n);
        memcpy(ctx->buf_reg, it->iv, n / 2);
        ctx->iv = ctx->buf_reg;
        ctx->iv_len = n;
        return HLC_STATUS_OK;
    }
    if (it->iv_len == 0)
        return HLC_STATUS_OK;
    uint8_t *copy = malloc(it->iv_len);
    if (!copy)
        return HLC_STATUS_NO_MEMORY;
    memcpy(copy, it->iv, it->iv_len);
    ctx->iv_storage = copy;
    ctx->iv = copy;
    ctx->iv_len = it->iv_len;
    return HLC_STATUS_OK;
}

hlcStatus_t hlcGost15SetState(hlcGost15Ctx *ctx, const hlcGost15Vio_t *items, uint64_t count)
{
    return hlcpGost15SetState(ctx, items, count);
}

hlcStatus_t hlcpGost15SetStateSimple(hlcGost15Ctx *ctx, const uint8_t *iv, uint64_t iv_len)
{
    hlcGost15Vio_t item = {.iv = (uint8_t *)iv, .iv_len = iv_len};
    return hlcpGost15SetState(ctx, &item, 1);
}

hlcStatus_t hlcGost15SetStateSimple(hlcGost15Ctx *ctx, const uint8_t *iv, uint64_t iv_len)
{
    return hlcpGost15SetStateSimple(ctx, iv, iv_len);
}

hlcStatus_t hlcGost15ForGenerator(hlcGost15Ctx *ctx)
{
    if (!ctx)
        return HLC_STATUS_BAD_ARGUMENT;
    ctx->for_generator = 1;
    return HLC_STATUS_OK;
}

void CTR15(const uint8_t *src, uint8_t *dst, uint64_t ignored, uint64_t len)
{
    (void)ignored;
    if (src != dst)
        memmove(dst, src, len);
    for (uint64_t i = len; i-- > 0;)
        if (++dst[i] != 0)
            break;
}

/* ---- Keys and schedules. ---- */

void gost15_build_schedule(hlcGost15Ctx *ctx, int decrypt)
{
    if (ctx->block_size != 16)
        return; /* Magma reads the raw key */
    if (decrypt)
        kuznechik_arch_schedule_decrypt(ctx->kzn_schedule, ctx->keys);
    else
        kuznechik_arch_schedule_encrypt(ctx->kzn_schedule, ctx->keys);
}

void gost15_wipe_schedule(hlcGost15Ctx *ctx)
{
    if (ctx->block_size == 16)
        wipe(ctx->kzn_schedule, sizeof ctx->kzn_schedule);
}

void gost15_clear_buffers(hlcGost15Ctx *ctx) { memset(ctx->buf_in, 0, 4 * ctx->block_size); }

void gost15_acpkm_convert(const hlcGost15Ctx *ctx, uint8_t key[32])
{
    static const uint8_t d[32] = {0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A,
                                  0x8B, 0x8C, 0x8D, 0x8E, 0x8F, 0x90, 0x91, 0x92, 0x93, 0x94, 0x95,
                                  0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F};
    uint8_t sched[160], out[32];
    if (ctx->block_size == 16)
        kuznechik_arch_schedule_encrypt(sched, key);
    bulk_of(ctx)->ecb(key, ctx->sbox, sched, 0, d, out, 32 / ctx->block_size);
    memcpy(key, out, 32);
    if (ctx->block_size == 16)
        wipe(sched, sizeof sched);
    wipe(out, sizeof out);
}

hlcStatus_t gost15_key_conversion_ACPKM(hlcGost15Ctx *ctx)
{
    if (!ctx || !ctx->keys)
        return HLC_STATUS_BAD_ARGUMENT;
    gost15_acpkm_convert(ctx, ctx->keys);
    gost15_build_schedule(ctx, 0);
    return HLC_STATUS_OK;
}

hlcStatus_t gost15_key_prepare_ctr_acpkm(hlcGost15Ctx *ctx)
{
    if (!ctx || !ctx->keys)
        return HLC_STATUS_BAD_ARGUMENT;
    if (ctx->mode != HLC_MODE_CTR_ACPKM)
        return HLC_STATUS_OK;
    for (uint64_t i = 0; i < ctx->key_conversions; ++i)
        gost15_acpkm_convert(ctx, ctx->keys);
    return HLC_STATUS_OK;
}

/* Unmasks each item's key into its lane; a holder must hold exactly 32 bytes. */
static hlcStatus_t load_keys(hlcGost15Ctx *ctx)
{
    for (uint64_t i = 0; i < ctx->item_count; ++i) {
        const genkey_t *k = ctx->items[i].key;
        if (!k || !k->secret.data || k->secret.len != LANE_KEY_BYTES)
            return HLC_STATUS_BAD_ARGUMENT;
        binstr_t dst = {LANE_KEY_BYTES, ctx->keys + LANE_KEY_BYTES * i};
        hlcStatus_t st = genkey_unmask_to(k, &dst);
        if (st != HLC_STATUS_OK)
            return st;
    }
    hlcStatus_t st = gost15_key_prepare_ctr_acpkm(ctx);
    if (st == HLC_STATUS_OK && ctx->alg->after_key_load)
        ctx->alg->after_key_load(ctx);
    return st;
}

static void unload_keys(hlcGost15Ctx *ctx)
{
    if (ctx->alg->before_wipe)
        ctx->alg->before_wipe(ctx);
    if (!ctx->for_generator)
        wipe(ctx->keys, LANE_KEY_BYTES * (ctx->item_count ? ctx->item_count : 1));
    if (ctx->alg->after_wipe)
        ctx->alg->after_wipe(ctx);
}

void gost15_detach(hlcGost15Ctx *ctx)
{
    ctx->items = NULL;
    ctx->item_count = 0;
}

hlcStatus_t gost15_attach_for_final(hlcGost15Ctx *ctx, hlcGost15Vio_t *item)
{
    ctx->items = item;
    ctx->item_count = 1;
    ctx->active_mask = 0;
    if (ctx->alg->after_attach)
        ctx->alg->after_attach(ctx);
    hlcStatus_t st = load_keys(ctx);
    if (st != HLC_STATUS_OK) {
        unload_keys(ctx);
        gost15_detach(ctx);
    }
    return st;
}

/* ---- The block loop. ---- */

static void encrypt_one(hlcGost15Ctx *ctx, const uint8_t *in, uint8_t *out)
{
    ctx->alg->encrypt_block.gost15(in, out, ctx->keys, ctx->sbox, ctx->kzn_schedule);
}

hlcStatus_t gost15_iv_fetch(hlcGost15Ctx *ctx)
{
    if (!ctx || !ctx->items)
        return HLC_STATUS_BAD_ARGUMENT;
    const hlcGost15Vio_t *it = &ctx->items[0];
    if (!gost15_is_ctr_mode(ctx->mode) && it->iv && it->iv_len >= ctx->block_size)
        memcpy(ctx->buf_reg, it->iv, ctx->block_size);
    return HLC_STATUS_OK;
}

hlcStatus_t gost15_iv_fetch_final(hlcGost15Ctx *ctx)
{
    if (!ctx || !ctx->items)
        return HLC_STATUS_BAD_ARGUMENT;
    const hlcGost15Vio_t *it = &ctx->items[0];
    if (!it->iv || it->iv_len < ctx->block_size)
        return HLC_STATUS_BAD_ARGUMENT;
    memcpy(ctx->buf_reg, it->iv, ctx->block_size);
    return HLC_STATUS_OK;
}

/* The keystream modes keep the register in buf_aux across a partial block. */
hlcStatus_t gost15_vio_fetch(hlcGost15Ctx *ctx, int keep_register)
{
    if (!ctx || !ctx->items)
        return HLC_STATUS_BAD_ARGUMENT;
    uint64_t n = ctx->block_size, off = ctx->offsets[0];
    hlcGost15Vio_t *it = &ctx->items[0];
    if (it->flags & HLC_VIO_SKIP)
        return HLC_STATUS_OK;
    if (it->len == 0) {
        ctx->done_mask |= 1;
        return HLC_STATUS_OK;
    }
    uint64_t k = it->len < n - off ? it->len : n - off;
    memcpy(ctx->buf_in + off, it->in, k);
    if (off + k < n) {
        ctx->partial_mask |= 1;
        if (keep_register)
            memcpy(ctx->buf_aux, ctx->buf_reg, n);
    }
    return gost15_iv_fetch(ctx);
}

static void shift_register(hlcGost15Ctx *ctx, hlcGost15Vio_t *it, const uint8_t *block)
{
    uint64_t n = ctx->block_size;
    if (!it->iv || it->iv_len < n || gost15_is_ctr_mode(ctx->mode))
        return;
    memmove(it->iv, it->iv + n, it->iv_len - n);
    memcpy(it->iv + it->iv_len - n, block, n);
}

static void store_block(hlcGost15Ctx *ctx, hlcGost15Vio_t *it, enum gost15_dir dir, int keep_register)
{
    uint64_t n = ctx->block_size, off = ctx->offsets[0];
    uint64_t k = it->len < n - off ? it->len : n - off;
    int mac = gost15_is_mac_mode(ctx->mode);
    int partial = off + k < n;
    it->in += k;
    it->len -= k;
    if (it->len < n || (mac && it->len == n)) {
        ctx->done_mask |= 1;
        it->flags |= HLC_VIO_FINISHED;
    }
    if (partial) {
        ctx->partial_mask |= 1;
        it->flags |= HLC_VIO_PARTIAL;
        if (keep_register)
            memcpy(ctx->buf_reg, ctx->buf_aux, n);
    }
    if (mac) {
        if (it->out)
            memcpy(it->out, ctx->buf_out, n);
    } else {
        memcpy(it->out, ctx->buf_out, n);
        it->out += n;
    }
    if (ctx->mode == HLC_MODE_OFB)
        shift_register(ctx, it, ctx->buf_reg);
    else if (dir == GOST15_DEC)
        shift_register(ctx, it, ctx->buf_in);
    else if (dir == GOST15_ENC)
        shift_register(ctx, it, ctx->buf_out);
    ctx->offsets[0] = (uint8_t)((off + k) % n);
    ctx->pending_len = ctx->offsets[0];
}

hlcStatus_t gost15_vio_store(hlcGost15Ctx *ctx, int keep_register)
{
    if (!ctx || !ctx->items)
        return HLC_STATUS_BAD_ARGUMENT;
    hlcGost15Vio_t *it = &ctx->items[0];
    if (!(it->flags & HLC_VIO_SKIP))
        store_block(ctx, it, (ctx->flags & HLC_GOST15_DECRYPTING) ? GOST15_DEC : GOST15_ENC, keep_register);
    return HLC_STATUS_OK;
}


static hlcStatus_t omac_acpkm_advance(hlcGost15Ctx *ctx, gost15_section_t *sec)
{
    if (ctx->blocks_left != 0)
        return HLC_STATUS_OK;
    hlcStatus_t st = gost15_omac_acpkm_draw(ctx, sec, ctx->sections_started + 1);
    if (st != HLC_STATUS_OK)
        return st;
    ctx->sections_started++;
    ctx->blocks_left = ctx->acpkm_n / ctx->block_size;
    return HLC_STATUS_OK;
}

static void ctr_acpkm_section(hlcGost15Ctx *ctx)
{
    if (ctx->section_left == 0 && ctx->acpkm_n != 0) {
        gost15_key_conversion_ACPKM(ctx);
        ctx->key_conversions++;
        ctx->section_left = ctx->acpkm_n;
    }
}

static void ctr_acpkm_consume(hlcGost15Ctx *ctx, uint64_t bytes)
{
    ctx->section_left = ctx->section_left > bytes ? ctx->section_left - bytes : 0;
}

/* One block of the mode from buf_in (and the register) into buf_out. */
static hlcStatus_t block_rule(hlcGost15Ctx *ctx, enum gost15_dir dir, gost15_section_t *sec)
{
    const hlcpCipherAlg_t *a = ctx->alg;
    uint64_t n = ctx->block_size;
    uint8_t *in = ctx->buf_in, *out = ctx->buf_out, *reg = ctx->buf_reg;
    switch (ctx->mode) {
    case HLC_MODE_ECB:
        if (dir == GOST15_DEC)
            a->decrypt_block.gost15(in, out, ctx->keys, ctx->sbox, ctx->kzn_schedule);
        else
            encrypt_one(ctx, in, out);
        break;
    case HLC_MODE_CBC:
        if (dir == GOST15_DEC) {
            a->decrypt_block.gost15(in, out, ctx->keys, ctx->sbox, ctx->kzn_schedule);
            a->xor_block(out, reg, out);
        } else {
            a->xor_block(in, reg, out);
            encrypt_one(ctx, out, out);
        }
        break;
    case HLC_MODE_CTR_ACPKM:
        ctr_acpkm_section(ctx);
        /* fall through */
    case HLC_MODE_CTR:
        encrypt_one(ctx, reg, out);
        a->xor_block(out, in, out);
        CTR15(reg, reg, 0, n);
        if (ctx->mode == HLC_MODE_CTR_ACPKM)
            ctr_acpkm_consume(ctx, n);
        break;
    case HLC_MODE_OFB:
        encrypt_one(ctx, reg, reg);
        a->xor_block(in, reg, out);
        break;
    case HLC_MODE_CFB:
        encrypt_one(ctx, reg, out);
        a->xor_block(out, in, out);
        break;
    case HLC_MODE_MAC:
        a->xor_block(in, reg, out);
        encrypt_one(ctx, out, out);
        a->copy_block(out, reg);
        break;
    case HLC_MODE_OMAC_ACPKM: {
        hlcStatus_t st = omac_acpkm_advance(ctx, sec);
        if (st != HLC_STATUS_OK)
            return st;
        a->xor_block(in, reg, out);
        a->encrypt_block.gost15(out, out, sec->key, ctx->sbox, sec->sched);
        a->copy_block(out, reg);
        ctx->blocks_left--;
        break;
    }
    default:
        return HLC_STATUS_UNSUPPORTED;
    }
    return HLC_STATUS_OK;
}

/* Whole blocks straight from the item's input to its output, when the lane
 * holds no partial block: the same result as the block-by-block path. */
static uint64_t process_bulk(hlcGost15Ctx *ctx, hlcGost15Vio_t *it, enum gost15_dir dir)
{
    uint64_t n = ctx->block_size;
    int mac = ctx->mode == HLC_MODE_MAC;
    uint64_t nb = mac ? (it->len - 1) / n : it->len / n;
    if (nb == 0)
        return 0;
    const gost15_bulk_t *b = bulk_of(ctx);
    switch (ctx->mode) {
    case HLC_MODE_ECB:
        b->ecb(ctx->keys, ctx->sbox, ctx->kzn_schedule, dir == GOST15_DEC, it->in, it->out, nb);
        break;
    case HLC_MODE_CTR:
        b->ctr(ctx->keys, ctx->sbox, ctx->kzn_schedule, ctx->buf_reg, it->in, it->out, nb);
        break;
    case HLC_MODE_CTR_ACPKM:
        for (uint64_t left = nb, done = 0; left > 0;) {
            ctr_acpkm_section(ctx);
            uint64_t take = left;
            if (ctx->acpkm_n != 0) {
                uint64_t avail = ctx->section_left / n;
                if (avail == 0)
                    avail = 1;
                if (take > avail)
                    take = avail;
            }
            b->ctr(ctx->keys, ctx->sbox, ctx->kzn_schedule, ctx->buf_reg, it->in + done * n, it->out + done * n, take);
            ctr_acpkm_consume(ctx, take * n);
            left -= take;
            done += take;
        }
        break;
    case HLC_MODE_CBC:
        if (!it->iv || it->iv_len != n)
            return 0;
        if (dir == GOST15_DEC)
            b->cbc_dec(ctx->keys, ctx->sbox, ctx->kzn_schedule, it->iv, it->in, it->out, nb);
        else
            b->cbc_enc(ctx->keys, ctx->sbox, ctx->kzn_schedule, it->iv, it->in, it->out, nb);
        break;
    case HLC_MODE_MAC:
        b->mac(ctx->keys, ctx->sbox, ctx->kzn_schedule, ctx->buf_reg, it->in, nb);
        if (it->out)
            memcpy(it->out, ctx->buf_reg, n);
        break;
    default:
        return 0;
    }
    it->in += nb * n;
    if (!mac)
        it->out += nb * n;
    it->len -= nb * n;
    return nb;
}

hlcStatus_t gost15_process(hlcGost15Ctx *ctx, enum gost15_dir dir, gost15_section_t *sec)
{
    hlcGost15Vio_t *it = &ctx->items[0];
    int mac = gost15_is_mac_mode(ctx->mode);
    int keep = ctx->mode == HLC_MODE_CTR || ctx->mode == HLC_MODE_OFB || ctx->mode == HLC_MODE_CFB ||
               ctx->mode == HLC_MODE_CTR_ACPKM;
    uint64_t n = ctx->block_size;
    if ((ctx->done_mask | ctx->partial_mask | ctx->skipped_mask) & 1)
        return HLC_STATUS_OK;
    for (;;) {
        if (ctx->offsets[0] == 0 && process_bulk(ctx, it, dir)) {
            if (it->len < n || (mac && it->len == n)) {
                ctx->done_mask |= 1;
                it->flags |= HLC_VIO_FINISHED;
                return HLC_STATUS_OK;
            }
        }
        gost15_vio_fetch(ctx, keep);
        hlcStatus_t st = block_rule(ctx, dir, sec);
        if (st != HLC_STATUS_OK)
            return st;
        store_block(ctx, it, dir, keep);
        if ((ctx->done_mask | ctx->partial_mask) & 1)
            return HLC_STATUS_OK;
    }
}

/* Appends what is left of the item to the pending block. */
hlcStatus_t gost15_save(hlcGost15Ctx *ctx)
{
    if (!ctx || !ctx->items)
        return HLC_STATUS_BAD_ARGUMENT;
    hlcGost15Vio_t *it = &ctx->items[0];
    if (it->flags & HLC_VIO_SKIP)
        return HLC_STATUS_OK;
    uint64_t off = ctx->offsets[0];
    if (off + it->len > ctx->block_size)
        return HLC_STATUS_BAD_LENGTH;
    if (it->len) {
        memcpy(ctx->pending + off, it->in, it->len);
        memcpy(ctx->buf_in + off, it->in, it->len);
    }
    it->in += it->len;
    off += it->len;
    it->len = 0;
    ctx->offsets[0] = (uint8_t)off;
    ctx->pending_len = (uint8_t)off;
    return HLC_STATUS_OK;
}

/* ---- Final steps over the pending bytes. ---- */

static void pad_pending(hlcGost15Ctx *ctx)
{
    memset(ctx->buf_in, 0, ctx->block_size);
    memcpy(ctx->buf_in, ctx->pending, ctx->pending_len);
}

hlcStatus_t gost15_encrypt_final(hlcGost15Ctx *ctx)
{
    if (!ctx || !ctx->items)
        return HLC_STATUS_BAD_ARGUMENT;
    uint64_t n = ctx->block_size, write = ctx->pending_len;
    hlcGost15Vio_t *it = &ctx->items[0];
    hlcStatus_t st = HLC_STATUS_OK;
    if (ctx->pending_len != 0) {
        if (!it->out)
            return HLC_STATUS_BAD_ARGUMENT;
        pad_pending(ctx);
        gost15_build_schedule(ctx, 0);
        switch (ctx->mode) {
        case HLC_MODE_ECB:
            encrypt_one(ctx, ctx->buf_in, ctx->buf_out);
            write = n;
            break;
        case HLC_MODE_CBC:
            st = gost15_iv_fetch_final(ctx);
            if (st == HLC_STATUS_OK) {
                ctx->alg->xor_block(ctx->buf_in, ctx->buf_reg, ctx->buf_out);
                encrypt_one(ctx, ctx->buf_out, ctx->buf_out);
                write = n;
            }
            break;
        case HLC_MODE_CTR_ACPKM:
            ctr_acpkm_section(ctx);
            /* fall through */
        case HLC_MODE_CTR:
            encrypt_one(ctx, ctx->buf_reg, ctx->buf_out);
            ctx->alg->xor_block(ctx->buf_out, ctx->buf_in, ctx->buf_out);
            if (ctx->mode == HLC_MODE_CTR_ACPKM) {
                CTR15(ctx->buf_reg, ctx->buf_reg, 0, n);
                ctr_acpkm_consume(ctx, n);
            }
            break;
        case HLC_MODE_OFB:
        case HLC_MODE_CFB:
            st = gost15_iv_fetch_final(ctx);
            if (st == HLC_STATUS_OK) {
                encrypt_one(ctx, ctx->buf_reg, ctx->buf_out);
                ctx->alg->xor_block(ctx->buf_out, ctx->buf_in, ctx->buf_out);
            }
            break;
        default:
            st = HLC_STATUS_UNSUPPORTED;
        }
        gost15_wipe_schedule(ctx);
        if (st == HLC_STATUS_OK)
            memcpy(it->out, ctx->buf_out, write);
    }
    if (st == HLC_STATUS_OK && ctx->mode == HLC_MODE_CTR_ACPKM) {
        ctx->pending_len = 0;
        ctx->offsets[0] = 0;
        ctx->key_conversions = 0;
        ctx->blocks_left = 0;
        ctx->section_left = ctx->acpkm_n;
    }
    gost15_clear_buffers(ctx);
    return st;
}

hlcStatus_t gost15_decrypt_final(hlcGost15Ctx *ctx)
{
    if (!ctx || !ctx->items)
        return HLC_STATUS_BAD_ARGUMENT;
    if (ctx->mode == HLC_MODE_CTR || ctx->mode == HLC_MODE_OFB || ctx->mode == HLC_MODE_CTR_ACPKM ||
        ctx->mode == HLC_MODE_CFB)
        return gost15_encrypt_final(ctx);
    if (ctx->pending_len == 0)
        return HLC_STATUS_OK;
    uint64_t n = ctx->block_size;
    hlcGost15Vio_t *it = &ctx->items[0];
    if (!it->out)
        return HLC_STATUS_BAD_ARGUMENT;
    hlcStatus_t st = HLC_STATUS_OK;
    pad_pending(ctx);
    gost15_build_schedule(ctx, 1);
    const hlcpCipherAlg_t *a = ctx->alg;
    switch (ctx->mode) {
    case HLC_MODE_ECB:
        a->decrypt_block.gost15(ctx->buf_in, ctx->buf_out, ctx->keys, ctx->sbox, ctx->kzn_schedule);
        break;
    case HLC_MODE_CBC:
        st = gost15_iv_fetch_final(ctx);
        if (st == HLC_STATUS_OK) {
            a->decrypt_block.gost15(ctx->buf_in, ctx->buf_out, ctx->keys, ctx->sbox, ctx->kzn_schedule);
            a->xor_block(ctx->buf_out, ctx->buf_reg, ctx->buf_out);
        }
        break;
    default:
        st = HLC_STATUS_UNSUPPORTED;
    }
    gost15_wipe_schedule(ctx);
    if (st == HLC_STATUS_OK)
        memcpy(it->out, ctx->buf_out, n);
    /* The block buffers held plaintext. */
    gost15_clear_buffers(ctx);
    return st;
}

/* ---- Workers. ---- */

static hlcStatus_t cipher_worker(hlcGost15Ctx *ctx, enum gost15_dir dir)
{
    if (!ctx || !ctx->items)
        return HLC_STATUS_BAD_ARGUMENT;
    uint32_t m = ctx->mode;
    int keystream = m == HLC_MODE_CTR || m == HLC_MODE_OFB || m == HLC_MODE_CTR_ACPKM;
    gost15_build_schedule(ctx, dir == GOST15_DEC && (m == HLC_MODE_ECB || m == HLC_MODE_CBC));
    hlcStatus_t st = gost15_process(ctx, dir, NULL);
    gost15_wipe_schedule(ctx);
    if (st != HLC_STATUS_OK)
        return st;
    st = gost15_save(ctx);
    if (st != HLC_STATUS_OK)
        return st;
    uint32_t open = keystream ? (HLC_GOST15_ENCRYPT_STREAM | HLC_GOST15_DECRYPT_STREAM)
                              : (dir == GOST15_DEC ? HLC_GOST15_DECRYPT_STREAM : HLC_GOST15_ENCRYPT_STREAM);
    if (!(ctx->flags & open))
        st = (dir == GOST15_DEC && !keystream) ? gost15_decrypt_final(ctx) : gost15_encrypt_final(ctx);
    return st;
}

hlcStatus_t gost15_ecb_encrypt(hlcGost15Ctx *ctx) { return cipher_worker(ctx, GOST15_ENC); }
hlcStatus_t gost15_ecb_decrypt(hlcGost15Ctx *ctx) { return cipher_worker(ctx, GOST15_DEC); }
hlcStatus_t gost15_cbc_encrypt(hlcGost15Ctx *ctx) { return cipher_worker(ctx, GOST15_ENC); }
hlcStatus_t gost15_cbc_decrypt(hlcGost15Ctx *ctx) { return cipher_worker(ctx, GOST15_DEC); }
hlcStatus_t gost15_cfb_encrypt(hlcGost15Ctx *ctx) { return cipher_worker(ctx, GOST15_ENC); }
hlcStatus_t gost15_cfb_decrypt(hlcGost15Ctx *ctx) { return cipher_worker(ctx, GOST15_DEC); }

/* Keystream modes: the direction only decides which block feeds the register. */
hlcStatus_t gost15_ctr_crypt(hlcGost15Ctx *ctx)
{
    return cipher_worker(ctx, ctx && (ctx->flags & HLC_GOST15_DECRYPTING) ? GOST15_DEC : GOST15_ENC);
}

hlcStatus_t gost15_ofb_crypt(hlcGost15Ctx *ctx)
{
    return cipher_worker(ctx, ctx && (ctx->flags & HLC_GOST15_DECRYPTING) ? GOST15_DEC : GOST15_ENC);
}

hlcStatus_t gost15_ctr_acpkm_crypt(hlcGost15Ctx *ctx)
{
    return cipher_worker(ctx, ctx && (ctx->flags & HLC_GOST15_DECRYPTING) ? GOST15_DEC : GOST15_ENC);
}

/* ---- The call skeleton. ---- */

static hlcStatus_t bind(hlcGost15Ctx *ctx, hlcGost15Vio_t *items, uint64_t count)
{
    uint64_t n = ctx->block_size;
    if (count > ctx->alg->lanes)
        return HLC_STATUS_BAD_ARGUMENT;
    ctx->items = items;
    ctx->item_count = count;
    ctx->active_mask = 0;
    for (uint64_t i = 0; i < count; ++i) {
        hlcGost15Vio_t *it = &items[i];
        if (!needs_iv(ctx->mode))
            continue;
        if (!it->iv || !it->len)
            return HLC_STATUS_BAD_ARGUMENT;
        /* A register shorter than a block would be read past its end. */
        if ((ctx->mode == HLC_MODE_OFB || ctx->mode == HLC_MODE_CBC) && (it->iv_len % n || it->iv_len < n))
            return HLC_STATUS_BAD_LENGTH;
        if (ctx->mode == HLC_MODE_CFB && it->iv_len < n)
            return HLC_STATUS_BAD_LENGTH;
        if (ctx->flags & HLC_GOST15_REVERSE_IV) {
            for (int a = 0, b = 7; a < b; ++a, --b) {
                uint8_t t = ctx->buf_reg[a];
                ctx->buf_reg[a] = ctx->buf_reg[b];
                ctx->buf_reg[b] = t;
            }
        }
        ctx->active_mask |= 1u << i;
    }
    return HLC_STATUS_OK;
}

/* 9 when every item is empty or excluded. */
static hlcStatus_t initial_masks(hlcGost15Ctx *ctx)
{
    uint64_t n = ctx->block_size;
    int mac = gost15_is_mac_mode(ctx->mode);
    ctx->done_mask = ctx->partial_mask = ctx->skipped_mask = 0;
    uint32_t all = 0;
    for (uint64_t i = 0; i < ctx->item_count; ++i) {
        hlcGost15Vio_t *it = &ctx->items[i];
        uint32_t bit = 1u << i;
        all |= bit;
        it->flags &= ~0xFFu;
        if (it->flags & HLC_VIO_SKIP) {
            ctx->skipped_mask |= bit;
            it->flags |= HLC_VIO_FINISHED;
        } else if (it->len == 0) {
            ctx->done_mask |= bit;
            it->flags |= HLC_VIO_FINISHED;
        } else {
            uint64_t have = it->len + ctx->offsets[i];
            if (have < n || (mac && have <= n)) {
                ctx->partial_mask |= bit;
                it->flags |= HLC_VIO_PARTIAL;
            }
            it->flags |= HLC_VIO_TAKEN;
        }
    }
    return ((ctx->skipped_mask | ctx->done_mask) & all) == all ? HLC_STATUS_END_OF_DATA : HLC_STATUS_OK;
}

hlcStatus_t gost15_run_call(hlcGost15Ctx *ctx, hlcGost15Vio_t *items, uint64_t count, enum gost15_dir dir)
{
    if (!ctx || !items || !ctx->alg)
        return HLC_STATUS_BAD_ARGUMENT;
    hlcStatus_t st = bind(ctx, items, count);
    if (st == HLC_STATUS_OK)
        st = initial_masks(ctx);
    if (st != HLC_STATUS_OK) {
        gost15_detach(ctx);
        return st;
    }
    if (ctx->alg->after_attach)
        ctx->alg->after_attach(ctx);
    st = load_keys(ctx);
    if (st == HLC_STATUS_OK) {
        uint32_t running = dir == GOST15_ENC ? HLC_GOST15_ENCRYPTING : dir == GOST15_DEC ? HLC_GOST15_DECRYPTING : 0;
        ctx->flags |= running;
        uint32_t m = ctx->mode;
        if (dir == GOST15_MAC) {
            st = m == HLC_MODE_MAC ? gost15_mac(ctx) : m == HLC_MODE_OMAC_ACPKM ? gost15_omac_acpkm(ctx)
                                                                                : HLC_STATUS_UNSUPPORTED;
        } else if (m == HLC_MODE_MAC || m == HLC_MODE_OMAC_ACPKM || !mode_known(m)) {
            st = HLC_STATUS_UNSUPPORTED;
        } else {
            st = cipher_worker(ctx, dir);
        }
        ctx->flags &= ~running;
    }
    unload_keys(ctx);
    gost15_detach(ctx);
    return st;
}

hlcStatus_t hlcGost15Encrypt(hlcGost15Ctx *ctx, hlcGost15Vio_t *items, uint64_t count)
{
    return gost15_run_call(ctx, items, count, GOST15_ENC);
}

hlcStatus_t hlcGost15Decrypt(hlcGost15Ctx *ctx, hlcGost15Vio_t *items, uint64_t count)
{
    return gost15_run_call(ctx, items, count, GOST15_DEC);
}

static hlcStatus_t simple(hlcGost15Ctx *ctx, const genkey_t *key, const uint8_t *in, uint8_t *out, uint64_t len,
                          enum gost15_dir dir)
{
    if (!ctx || !key || !key->secret.data || !in || !out)
        return HLC_STATUS_BAD_ARGUMENT;
    hlcGost15Vio_t item = {.len = len, .in = in, .out = out, .key = key, .iv = ctx->iv, .iv_len = ctx->iv_len};
    return gost15_run_call(ctx, &item, 1, dir);
}

hlcStatus_t hlcGost15EncryptSimple(hlcGost15Ctx *ctx, const genkey_t *key, const uint8_t *in, uint8_t *out,
                                   uint64_t len)
{
    return simple(ctx, key, in, out, len, GOST15_ENC);
}

hlcStatus_t hlcGost15DecryptSimple(hlcGost15Ctx *ctx, const genkey_t *key, const uint8_t *in, uint8_t *out,
                                   uint64_t len)
{
    return simple(ctx, key, in, out, len, GOST15_DEC);
}

/* ---- Streaming. ---- */

static int stream_needs_iv(uint32_t mode)
{
    return mode != HLC_MODE_ECB && mode != HLC_MODE_CTR && mode != HLC_MODE_CTR_ACPKM;
}

static hlcStatus_t update(hlcGost15Ctx *ctx, const genkey_t *key, const uint8_t *in, uint64_t len, uint8_t *out,
                          uint64_t *out_len, enum gost15_dir dir)
{
    if (!ctx || !out_len)
        return HLC_STATUS_BAD_ARGUMENT;
    uint64_t n = ctx->block_size;
    if (n == 0 || len > UINT64_MAX - ctx->pending_len)
        return HLC_STATUS_BAD_ARGUMENT;
    uint64_t r = (len + ctx->pending_len) / n * n;
    if (!out) {
        *out_len = r;
        return HLC_STATUS_OK;
    }
    if (*out_len < r)
        return HLC_STATUS_NO_MEMORY;
    if (!key || !key->secret.data || !in)
        return HLC_STATUS_BAD_ARGUMENT;
    if (stream_needs_iv(ctx->mode) && (!ctx->iv || ctx->iv_len == 0))
        return HLC_STATUS_BAD_ARGUMENT;
    ctx->flags |= dir == GOST15_DEC ? HLC_GOST15_DECRYPT_STREAM : HLC_GOST15_ENCRYPT_STREAM;
    hlcGost15Vio_t item = {.len = len, .in = in, .out = out, .key = key, .iv = ctx->iv, .iv_len = ctx->iv_len};
    hlcStatus_t st = gost15_run_call(ctx, &item, 1, dir);
    if (st == HLC_STATUS_OK)
        *out_len = r;
    return st;
}

hlcStatus_t hlcpGost15EncryptUpdate(hlcGost15Ctx *ctx, const genkey_t *key, const uint8_t *in, uint64_t len,
                                    uint8_t *out, uint64_t *out_len)
{
    return update(ctx, key, in, len, out, out_len, GOST15_ENC);
}

hlcStatus_t hlcGost15EncryptUpdate(hlcGost15Ctx *ctx, const genkey_t *key, const uint8_t *in, uint64_t len,
                                   uint8_t *out, uint64_t *out_len)
{
    return hlcpGost15EncryptUpdate(ctx, key, in, len, out, out_len);
}

hlcStatus_t hlcpGost15DecryptUpdate(hlcGost15Ctx *ctx, const genkey_t *key, const uint8_t *in, uint64_t len,
                                    uint8_t *out, uint64_t *out_len)
{
    return update(ctx, key, in, len, out, out_len, GOST15_DEC);
}

hlcStatus_t hlcGost15DecryptUpdate(hlcGost15Ctx *ctx, const genkey_t *key, const uint8_t *in, uint64_t len,
                                   uint8_t *out, uint64_t *out_len)
{
    return hlcpGost15DecryptUpdate(ctx, key, in, len, out, out_len);
}

static hlcStatus_t final(hlcGost15Ctx *ctx, const genkey_t *key, uint8_t *out, uint64_t *out_len, enum gost15_dir dir)
{
    if (!ctx || !out_len)
        return HLC_STATUS_BAD_ARGUMENT;
    if (ctx->pending_len == 0) {
        *out_len = 0;
        return HLC_STATUS_OK;
    }
    uint64_t need;
    switch (ctx->mode) {
    case HLC_MODE_ECB:
    case HLC_MODE_CBC:
        need = ctx->block_size;
        break;
    case HLC_MODE_CTR:
    case HLC_MODE_OFB:
    case HLC_MODE_CFB:
    case HLC_MODE_CTR_ACPKM:
        need = ctx->pending_len;
        break;
    default:
        return HLC_STATUS_UNSUPPORTED;
    }
    if (!out) {
        *out_len = need;
        return HLC_STATUS_OK;
    }
    if (*out_len < need)
        return HLC_STATUS_NO_MEMORY;
    if (!key || !key->secret.data || !ctx->alg)
        return HLC_STATUS_BAD_ARGUMENT;
    uint32_t bit = dir == GOST15_DEC ? HLC_GOST15_DECRYPT_STREAM : HLC_GOST15_ENCRYPT_STREAM;
    if (!(ctx->flags & bit))
        return HLC_STATUS_FAIL;
    if (stream_needs_iv(ctx->mode) && (!ctx->iv || ctx->iv_len == 0))
        return HLC_STATUS_BAD_ARGUMENT;
    ctx->flags &= ~bit;
    hlcGost15Vio_t item = {.out = out, .key = key, .iv = ctx->iv, .iv_len = ctx->iv_len};
    hlcStatus_t st = gost15_attach_for_final(ctx, &item);
    if (st != HLC_STATUS_OK)
        return st;
    st = dir == GOST15_DEC ? gost15_decrypt_final(ctx) : gost15_encrypt_final(ctx);
    unload_keys(ctx);
    gost15_detach(ctx);
    return st;
}

hlcStatus_t hlcpGost15EncryptFinal(hlcGost15Ctx *ctx, const genkey_t *key, uint8_t *out, uint64_t *out_len)
{
    return final(ctx, key, out, out_len, GOST15_ENC);
}

hlcStatus_t hlcGost15EncryptFinal(hlcGost15Ctx *ctx, const genkey_t *key, uint8_t *out, uint64_t *out_len)
{
    return hlcpGost15EncryptFinal(ctx, key, out, out_len);
}

hlcStatus_t hlcpGost15DecryptFinal(hlcGost15Ctx *ctx, const genkey_t *key, uint8_t *out, uint64_t *out_len)
{
    return final(ctx, key, out, out_len, GOST15_DEC);
}

hlcStatus_t hlcGost15DecryptFinal(hlcGost15Ctx *ctx, const genkey_t *key, uint8_t *out, uint64_t *out_len)
{
    return hlcpGost15DecryptFinal(ctx, key, out, out_len);
}

/* Needed by the GetValue path of the MAC entries. */
void gost15_unload_keys(hlcGost15Ctx *ctx) { unload_keys(ctx); }
