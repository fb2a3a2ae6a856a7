/* MGM authenticated encryption over Kuznyechik and Magma: the context, the
 * block loop with its pending block, one-shot and streamed messages, the tag
 * and the saved state. */
#include "mgm_internal.h"

#include <stdlib.h>
#include <string.h>

/* Encrypts or decrypts messages with associated data and computes a tag over both, in one call or
   in steps. A context is allocated, initialised and given a nonce, plus the expected tag for
   decryption; then come associated data, text and the final step. run_item pushes whole blocks
   through process_blocks and holds back the last 1..n bytes for a closing function, and make_tag
   finishes the running sum in buf_mac. Keys are unmasked for each call that needs them and wiped
   at its end. Decryption checks the tag over the ciphertext before any plaintext is written. */
#define KEY_BYTES 32u
/* Blocks of one kind taken per run of the whole-block path. */
#define RUN_BYTES 256u

const hlcpAEADAlg_t hlcpAEADAlgKZN = {
    .lanes = 1,
    .block_bytes = 16,
    .gf_mul = mulGaloisField128,
    .encrypt_block = gost15KZN_encrypt_block,
    .decrypt_block = NULL,
    .counter_l = kuznechikCounterL,
    .counter_r = kuznechikCounterR,
    .concat_len = kuznechikConcatLen,
    .xor_block = gost15KZN_xor_block,
    .copy_block = gost15KZN_copy_block,
};

const hlcpAEADAlg_t hlcpAEADAlgMagma = {
    .lanes = 1,
    .block_bytes = 8,
    .gf_mul = mulGaloisField64,
    .encrypt_block = gost15Magma_encrypt_block,
    .decrypt_block = NULL,
    .counter_l = magmaCounterL,
    .counter_r = magmaCounterR,
    .concat_len = magmaConcatLen,
    .xor_block = gost15Magma_xor_block,
    .copy_block = gost15Magma_copy_block,
};

/* The single place that decides which shapes exist: one lane with 16- or 8-byte blocks. NULL tells
   the callers to refuse. */
static const hlcpAEADAlg_t *select_alg(uint64_t lanes, uint64_t block_size)
{
    if (lanes == 1 && block_size == 16)
        return &hlcpAEADAlgKZN;
    if (lanes == 1 && block_size == 8)
        return &hlcpAEADAlgMagma;
    return NULL;
}

static void wipe(void *p, size_t n)
{
    if (p && n)
        hlc_memreset_s(p, (int64_t)n);
}

/* Record, slack for aligning the area, offsets (16), keys (32), six blocks. */
static size_t alloc_bytes(uint64_t n) { return sizeof(hlcAEADCtx) + 32 + 16 + KEY_BYTES + 6 * n; }

static const void *sbox_of(void) { return hlcpGost89SboxPointer(HLC_SBOX_TC26_Z_ALIAS); }

/* ---- Context set-up. ---- */

hlcStatus_t hlcAEADCtxAlloc(hlcAEADCtx **ctx, uint64_t lanes, uint64_t block_size)
{
    if (!ctx)
        return HLC_STATUS_BAD_ARGUMENT;
    if (!select_alg(lanes, block_size))
        return HLC_STATUS_BAD_ARGUMENT;
    /* For 16-byte blocks 176 bytes follow the record: the area needs 16 + 32 + 96 = 144, and
       aligning it uses up at most 15 of the 32 spare. */
    hlcAEADCtx *c = calloc(1, alloc_bytes(block_size));
    *ctx = c;
    if (!c)
        return HLC_STATUS_NO_MEMORY;
    c->block_size = block_size;
    return HLC_STATUS_OK;
}

/* Starts a message afresh: nonce, expected tag, totals and running sum are all cleared and must be
   set again where needed. ctx must come from hlcAEADCtxAlloc, because the buffers are carved from
   the memory behind the record and an old ct_buffer pointer is freed. */
hlcStatus_t hlcpAEADCtxInit(hlcAEADCtx *ctx, uint64_t lanes)
{
    if (!ctx)
        return HLC_STATUS_BAD_ARGUMENT;
    uint64_t n = ctx->block_size;
    /* An unfinished streaming decryption would otherwise leak its buffer. */
    free(ctx->ct_buffer.data);
    memset(ctx, 0, sizeof *ctx);
    ctx->block_size = n;
    ctx->alg = select_alg(lanes, n);
    if (!ctx->alg)
        return HLC_STATUS_BAD_ARGUMENT;
    /* Magma reads the expanded S-box of the library: refuse rather than
     * compute with empty tables before start-up. */
    if (n == 8 && !hlcpGost89SboxInitialized(sbox_of())) {
        ctx->alg = NULL;
        return HLC_STATUS_BAD_ARGUMENT;
    }
    /* Rounds up to a multiple of n: for n = 16 an address of 40 gives (40 + 15) / 16 * 16 = 48. */
    uint8_t *area = (uint8_t *)(((uintptr_t)(ctx + 1) + n - 1) / n * n);
    memset(area, 0, 16 + KEY_BYTES + 6 * n);
    ctx->area = area;
    ctx->offsets = area;
    ctx->keys = area + 16;
    uint8_t **table = n == 16 ? ctx->buf_table16 : ctx->buf_table8;
    for (int i = 0; i < 6; ++i)
        table[i] = ctx->keys + KEY_BYTES + (uint64_t)i * n;
    ctx->buf_in = table[0];
    ctx->buf_out = table[1];
    ctx->buf_z = table[2];
    ctx->buf_y = table[3];
    ctx->buf_h = table[4];
    ctx->buf_mac = table[5];
    ctx->nonce_y = ctx->nonce_blocks + (n == 16 ? 0 : 32);
    ctx->nonce_z = ctx->nonce_y + n;
    return HLC_STATUS_OK;
}

hlcStatus_t hlcAEADCtxInit(hlcAEADCtx *ctx, uint64_t lanes) { return hlcpAEADCtxInit(ctx, lanes); }

hlcStatus_t hlcAEADCtxAllocInitialized(hlcAEADCtx **ctx, uint64_t lanes, uint64_t block_size)
{
    hlcStatus_t st = hlcAEADCtxAlloc(ctx, lanes, block_size);
    if (st != HLC_STATUS_OK)
        return st;
    st = hlcpAEADCtxInit(*ctx, lanes);
    /* A failed set-up frees the context and clears the pointer, so the caller owns something only
       on success. */
    if (st != HLC_STATUS_OK) {
        hlcAEADCtxFree(*ctx);
        *ctx = NULL;
    }
    return st;
}

void hlcAEADCtxFree(hlcAEADCtx *ctx)
{
    if (!ctx)
        return;
    free(ctx->ct_buffer.data);
    /* Counters, running sum and nonce say much about the key's outputs: they
     * do not go back to the heap as they are. */
    wipe(ctx, alloc_bytes(ctx->block_size == 16 ? 16 : 8));
    free(ctx);
}

static int initialized(const hlcAEADCtx *ctx) { return ctx->alg && ctx->buf_mac; }

/* Derives two starting blocks that differ in the top bit: a first byte 0x92 becomes 0x12 for Y and
   stays 0x92 for Z. The nonce's own top bit is therefore lost, and two nonces that differ only
   there give the same result. Totals and running sum are not reset, so each new message needs
   hlcpAEADCtxInit before this call. */
hlcStatus_t hlcAEADSetNonce(hlcAEADCtx *ctx, const uint8_t *nonce)
{
    if (!ctx || !ctx->nonce_y || !ctx->nonce_z || !nonce || ctx->block_size == 0)
        return HLC_STATUS_BAD_ARGUMENT;
    uint64_t n = ctx->block_size;
    memcpy(ctx->nonce_y, nonce, n);
    memcpy(ctx->nonce_z, nonce, n);
    ctx->nonce_y[0] &= 0x7F;
    ctx->nonce_z[0] |= 0x80;
    return HLC_STATUS_OK;
}

/* A tag shorter than the block is accepted, and its length then sets how many bytes tag_matches
   compares. */
hlcStatus_t hlcAEADImitSetValue(hlcAEADCtx *ctx, const uint8_t *tag, uint64_t len)
{
    if (!ctx || !tag || len == 0 || len > ctx->block_size || len > sizeof ctx->expected_tag)
        return HLC_STATUS_BAD_ARGUMENT;
    memcpy(ctx->expected_tag, tag, len);
    ctx->expected_tag_len = (uint8_t)len;
    return HLC_STATUS_OK;
}

/* buf_mac holds the tag only after make_tag; earlier it is the running sum. After
   hlcAEADEncryptSimple this is how the tag is fetched, whole or cut to its first len bytes. */
hlcStatus_t hlcAEADImitGetValue(hlcAEADCtx *ctx, uint8_t *out, uint64_t len)
{
    if (!ctx || !out || !ctx->buf_mac || len > ctx->block_size)
        return HLC_STATUS_BAD_ARGUMENT;
    memcpy(out, ctx->buf_mac, len);
    return HLC_STATUS_OK;
}

/* ---- Keys. ---- */

static int key_usable(const genkey_t *key)
{
    return key && key->secret.data && key->secret.len == KEY_BYTES;
}

/* The key is not kept between calls, so every step of a streamed message has to be given the same
   key. Only 16-byte blocks need an expanded schedule. Every path after this must reach
   unload_keys. */
static void load_keys(hlcAEADCtx *ctx, const genkey_t *key)
{
    binstr_t dst = {KEY_BYTES, ctx->keys};
    (void)genkey_unmask_to(key, &dst);
    if (ctx->block_size == 16)
        kuznechik_arch_schedule_encrypt(ctx->kzn_schedule, ctx->keys);
}

/* Keys, schedule and the blocks that held cipher outputs go at the end of
 * every call that loaded the keys. */
static void unload_keys(hlcAEADCtx *ctx)
{
    wipe(ctx->keys, KEY_BYTES);
    if (ctx->block_size == 16)
        wipe(ctx->kzn_schedule, sizeof ctx->kzn_schedule);
    wipe(ctx->buf_h, ctx->block_size);
    wipe(ctx->buf_out, ctx->block_size);
    /* The items are locals of the calling function, so the pointers must not outlive it. */
    ctx->text_items = NULL;
    ctx->ad_items = NULL;
    ctx->item_count = 0;
}

static void encrypt_block(const hlcAEADCtx *ctx, const uint8_t *in, uint8_t *out)
{
    ctx->alg->encrypt_block(in, out, ctx->keys, sbox_of(), ctx->kzn_schedule);
}

/* A counter starts at the enciphered nonce block, not at the nonce itself. It is enciphered in
   place, and the keys must already be loaded. */
static void start_counter(hlcAEADCtx *ctx, uint8_t *counter, const uint8_t *nonce)
{
    memcpy(counter, nonce, ctx->block_size);
    encrypt_block(ctx, counter, counter);
}

/* ---- The block loop. ---- */

enum run_kind { RUN_AD, RUN_ENC, RUN_VERIFY, RUN_DEC };

/* Tops up the block waiting in buf_in from the item without advancing the item or the offset:
   aead_vio_store repeats the same length calculation and advances both, so len and offsets[0] must
   not change between the two calls. */
uint64_t aead_vio_fetch(hlcAEADCtx *ctx, hlcAEADVio_t *items)
{
    if (!ctx || !items || !ctx->offsets)
        return 0;
    uint64_t n = ctx->block_size, off = ctx->offsets[0];
    hlcAEADVio_t *it = &items[0];
    ctx->done_mask = 0;
    ctx->partial_mask = 0;
    it->flags &= ~0xFFu;
    if (it->flags & HLC_VIO_SKIP) {
        ctx->skipped_mask |= 1;
        return 1;
    }
    if (it->len == 0) {
        it->flags |= HLC_VIO_FINISHED;
        ctx->done_mask |= 1;
        return 1;
    }
    /* With n = 16, five bytes waiting and 20 new ones, 11 are taken; a full waiting block takes
       none. */
    uint64_t k = it->len < n - off ? it->len : n - off;
    memcpy(ctx->buf_in + off, it->in, k);
    if ((off + k) % n) {
        it->flags |= HLC_VIO_PARTIAL;
        ctx->partial_mask |= 1;
    }
    it->flags |= HLC_VIO_TAKEN;
    return 1;
}

/* Moves the item past the bytes taken by aead_vio_fetch and writes one whole block of output. The
   input advances by k but the output by n, so with five bytes waiting the output runs five ahead
   of the input; overlapping buffers would lose unread input. */
uint64_t aead_vio_store(hlcAEADCtx *ctx, hlcAEADVio_t *items)
{
    if (!ctx || !items || !ctx->offsets)
        return 0;
    uint64_t n = ctx->block_size, off = ctx->offsets[0];
    hlcAEADVio_t *it = &items[0];
    ctx->done_mask = 0;
    ctx->partial_mask = 0;
    if (it->flags & HLC_VIO_SKIP)
        return 1;
    uint64_t k = it->len < n - off ? it->len : n - off;
    it->in += k;
    it->len -= k;
    if (it->len <= n) {
        it->flags |= HLC_VIO_FINISHED;
        ctx->done_mask |= 1;
    }
    if ((off + k) % n) {
        it->flags |= HLC_VIO_PARTIAL;
        ctx->partial_mask |= 1;
    }
    if (it->out) {
        memcpy(it->out, ctx->buf_out, n);
        it->out += n;
    }
    ctx->offsets[0] = (uint8_t)((off + k) % n);
    return 1;
}

static inline uint64_t ld_be(const uint8_t *p, uint64_t half)
{
    if (half == 8) {
        uint64_t v;
        memcpy(&v, p, 8);
        return __builtin_bswap64(v);
    }
    uint32_t v;
    memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}

static inline void st_be(uint8_t *p, uint64_t half, uint64_t v)
{
    if (half == 8) {
        v = __builtin_bswap64(v);
        memcpy(p, &v, 8);
    } else {
        uint32_t w = __builtin_bswap32((uint32_t)v);
        memcpy(p, &w, 4);
    }
}

/* count counter blocks from base into dst: the left (Z) or right (Y) half
 * counts up and wraps within its half; base is left at the next value. */
static void emit_counters(uint8_t *base, uint64_t n, int right, uint8_t *dst, size_t count)
{
    uint64_t half = n / 2;
    uint64_t mask = half == 8 ? ~(uint64_t)0 : 0xFFFFFFFFu;
    uint64_t v = ld_be(base + (right ? half : 0), half);
    uint8_t fixed[8];
    memcpy(fixed, base + (right ? 0 : half), half);
    uint64_t fixed_off = right ? 0 : half, count_off = right ? half : 0;
    for (size_t i = 0; i < count; ++i, dst += n) {
        memcpy(dst + fixed_off, fixed, half);
        st_be(dst + count_off, half, v);
        v = (v + 1) & mask;
    }
    st_be(base + count_off, half, v);
}

/* bytes has to be a multiple of 8, which whole blocks of either size are. Each word is read before
   it is written, so out may equal in. */
static void xor_run(uint8_t *out, const uint8_t *in, const uint8_t *ks, size_t bytes)
{
    for (size_t i = 0; i < bytes; i += 8) {
        uint64_t a, b;
        memcpy(&a, in + i, 8);
        memcpy(&b, ks + i, 8);
        a ^= b;
        memcpy(out + i, &a, 8);
    }
}

/* The keystream of a run straight from the mode's counter routine, which
 * carries into the other half: only used when the right half does not wrap
 * inside the run. Y is then set as MGM counts it. */
static int keystream_run(hlcAEADCtx *ctx, const gost15_bulk_t *bulk, const uint8_t *in, uint8_t *out, size_t b)
{
    uint64_t n = ctx->block_size, half = n / 2;
    uint64_t mask = half == 8 ? ~(uint64_t)0 : 0xFFFFFFFFu;
    uint64_t v = ld_be(ctx->buf_y + half, half);
    /* The last value used is v + b - 1. With a 32-bit half and v = 0xFFFFFFFE, b = 2 passes and
       leaves the right half at 0, while b = 3 is refused with nothing written. b must be at least
       1, or b - 1 wraps. */
    if (mask - v < b - 1)
        return 0;
    /* The routine works on a copy, since its own write-back may carry into the left half. */
    uint8_t counter[16];
    memcpy(counter, ctx->buf_y, n);
    bulk->ctr(ctx->keys, sbox_of(), ctx->kzn_schedule, counter, in, out, b);
    st_be(ctx->buf_y + half, half, (v + b) & mask);
    return 1;
}

/* nb whole blocks of one kind: Y keystream and/or Z multipliers are made a
 * run at a time and enciphered together, and the products are summed
 * before one reduction. in and out may be the same buffer. */
static void process_blocks(hlcAEADCtx *ctx, enum run_kind kind, const uint8_t *in, uint8_t *out, size_t nb)
{
    uint64_t n = ctx->block_size;
    const size_t per_run = RUN_BYTES / n;
    const gost15_bulk_t *bulk = n == 16 ? &gost15_kzn_bulk : &gost15_magma_bulk;
    /* Twice a run, because an encryption whose right half wraps needs b keystream blocks and b
       multipliers in the same batch. */
    uint8_t ctr[2 * RUN_BYTES], ks[2 * RUN_BYTES];
    size_t used = 0;
    while (nb) {
        size_t b = nb < per_run ? nb : per_run, m = 0;
        int text = kind == RUN_ENC || kind == RUN_DEC, direct = 0;
        if (text) {
            direct = keystream_run(ctx, bulk, in, out, b);
            if (!direct) {
                emit_counters(ctx->buf_y, n, 1, ctr, b);
                m += b;
            }
        }
        /* Multipliers follow the keystream blocks if there are any; after a direct run m is 0 and
           they start at ks. */
        uint8_t *h = ks + m * n;
        /* RUN_DEC follows a RUN_VERIFY pass that has already summed the ciphertext, so it leaves Z
           and the sum alone. */
        if (kind != RUN_DEC) {
            emit_counters(ctx->buf_z, n, 0, ctr + m * n, b);
            m += b;
        }
        if (m) {
            bulk->ecb(ctx->keys, sbox_of(), ctx->kzn_schedule, 0, ctr, ks, m);
            used = used > m * n ? used : m * n;
        }
        if (text && !direct)
            xor_run(out, in, ks, b * n);
        /* Text is summed as ciphertext: the output when encrypting, so the XOR must be done by
           now, and the input when verifying. When an encryption runs in place the plaintext is
           already gone here. */
        if (kind != RUN_DEC)
            mgm_mac_accumulate(n, ctx->buf_mac, h, kind == RUN_ENC ? out : in, b);
        in += b * n;
        if (out)
            out += b * n;
        nb -= b;
    }
    wipe(ks, used);
}

/* One item through the loop and its tail; the last 1..n bytes always wait in
 * the pending block for a later step or the closing step. */
static void run_item(hlcAEADCtx *ctx, hlcAEADVio_t *it, enum run_kind kind)
{
    uint64_t n = ctx->block_size;
    ctx->done_mask = 0;
    ctx->partial_mask = 0;
    it->flags &= ~0xFFu;
    if (it->flags & HLC_VIO_SKIP) {
        ctx->skipped_mask |= 1;
        return;
    }
    if (it->len == 0) {
        it->flags |= HLC_VIO_FINISHED;
        ctx->done_mask |= 1;
        return;
    }
    it->flags |= HLC_VIO_TAKEN;
    /* The test is strict, so a block that is just filled still waits: five bytes plus 11 at n = 16
       give offsets[0] = 16. The next step then fetches zero bytes, runs that block and resets the
       offset to 0. */
    if (ctx->offsets[0] + it->len > n) {
        if (ctx->offsets[0] != 0) {
            /* Complete the waiting block first. */
            aead_vio_fetch(ctx, it);
            process_blocks(ctx, kind, ctx->buf_in, ctx->buf_out, 1);
            aead_vio_store(ctx, it);
        }
        if (it->len > n) {
            /* Subtracting 1 keeps at least one byte back: 32 bytes at n = 16 run one block and
               leave 16, 33 run two and leave 1. */
            size_t nb = (size_t)((it->len - 1) / n);
            process_blocks(ctx, kind, it->in, it->out, nb);
            it->in += nb * n;
            it->len -= nb * n;
            if (it->out)
                it->out += nb * n;
        }
    }
    /* At most n bytes remain in total here. They go to pending, which is saved and padded later,
       and to buf_in, where the next aead_vio_fetch appends to them. */
    uint64_t off = ctx->offsets[0];
    memcpy(ctx->pending + off, it->in, it->len);
    memcpy(ctx->buf_in + off, it->in, it->len);
    ctx->pending_len = (uint8_t)(off + it->len);
    ctx->offsets[0] = ctx->pending_len;
    ctx->done_mask |= 1;
}

/* The pending bytes followed by zeros, in buf_in. */
static void pad_pending(hlcAEADCtx *ctx)
{
    memcpy(ctx->buf_in, ctx->pending, ctx->pending_len);
    memset(ctx->buf_in + ctx->pending_len, 0, ctx->block_size - ctx->pending_len);
}

/* One term of the tag: the current Z is enciphered into a multiplier, Z moves on, and multiplier
   times block is added to buf_mac. The order of calls therefore fixes which multiplier each block
   gets. */
static void mac_block(hlcAEADCtx *ctx, const uint8_t *block)
{
    encrypt_block(ctx, ctx->buf_z, ctx->buf_h);
    ctx->alg->counter_l(ctx->buf_z, ctx->buf_z);
    mgm_mac_accumulate(ctx->block_size, ctx->buf_mac, ctx->buf_h, block, 1);
}

/* Associated data is padded to a block of its own, and the emptied pending block lets text start
   on a fresh boundary. Needs at least one pending byte, or a block of zeros would use up a
   multiplier. */
static void close_ad(hlcAEADCtx *ctx)
{
    pad_pending(ctx);
    mac_block(ctx, ctx->buf_in);
    ctx->pending_len = 0;
    ctx->offsets[0] = 0;
}

/* Last 1..n bytes of text: enciphered, written, and summed padded with zeros. */
static void close_encrypt(hlcAEADCtx *ctx, uint8_t *out)
{
    uint64_t u = ctx->pending_len;
    pad_pending(ctx);
    encrypt_block(ctx, ctx->buf_y, ctx->buf_out);
    ctx->alg->counter_r(ctx->buf_y, ctx->buf_y);
    ctx->alg->xor_block(ctx->buf_out, ctx->buf_in, ctx->buf_out);
    memcpy(out, ctx->buf_out, u);
    /* The keystream left behind the text has to go, since the sum takes the ciphertext padded with
       zeros: with u = 5 and n = 16, bytes 5 to 15 are cleared. */
    memset(ctx->buf_out + u, 0, ctx->block_size - u);
    mac_block(ctx, ctx->buf_out);
}

static void close_verify(hlcAEADCtx *ctx)
{
    pad_pending(ctx);
    mac_block(ctx, ctx->buf_in);
}

/* No padding is needed: bytes of buf_in beyond pending_len may be stale, but only pending_len
   bytes are copied out. */
static void close_decrypt(hlcAEADCtx *ctx, uint8_t *out)
{
    encrypt_block(ctx, ctx->buf_y, ctx->buf_out);
    ctx->alg->counter_r(ctx->buf_y, ctx->buf_y);
    ctx->alg->xor_block(ctx->buf_out, ctx->buf_in, ctx->buf_out);
    memcpy(out, ctx->buf_out, ctx->pending_len);
}

/* Adds the block of both lengths as the last term and enciphers the sum in place. After this
   buf_mac is the tag and no longer a sum, so it can run only once per message. */
static void make_tag(hlcAEADCtx *ctx)
{
    uint8_t len_block[16];
    ctx->alg->concat_len(len_block, ctx->ad_total, ctx->text_total, 1);
    mac_block(ctx, len_block);
    encrypt_block(ctx, ctx->buf_mac, ctx->buf_mac);
}

/* A missing tag never matches; the comparison does not stop at the first
 * difference. */
static int tag_matches(const hlcAEADCtx *ctx)
{
    if (ctx->expected_tag_len == 0 || ctx->expected_tag_len > ctx->block_size)
        return 0;
    uint8_t diff = 0;
    for (uint64_t i = 0; i < ctx->expected_tag_len; ++i)
        diff |= (uint8_t)(ctx->expected_tag[i] ^ ctx->buf_mac[i]);
    return diff == 0;
}

/* ---- One-shot messages. ---- */

static hlcStatus_t check_simple(const hlcAEADCtx *ctx, const genkey_t *key, const uint8_t *text, const uint8_t *out,
                                uint64_t text_len, const uint8_t *ad, uint64_t ad_len)
{
    if (!ctx || !initialized(ctx) || !key_usable(key))
        return HLC_STATUS_BAD_ARGUMENT;
    if (text_len && (!text || !out))
        return HLC_STATUS_BAD_ARGUMENT;
    if (ad_len && !ad)
        return HLC_STATUS_BAD_ARGUMENT;
    if (text_len == 0 && ad_len == 0)
        return HLC_STATUS_BAD_ARGUMENT;
    return HLC_STATUS_OK;
}

static void bind(hlcAEADCtx *ctx, hlcAEADVio_t *text, hlcAEADVio_t *ad)
{
    ctx->text_items = text;
    ctx->ad_items = ad;
    ctx->item_count = 1;
    ctx->skipped_mask = 0;
}

/* The common start of a one-shot message: bind its two items, count them,
 * load the keys and absorb the associated data. */
static void begin_simple(hlcAEADCtx *ctx, const genkey_t *key, hlcAEADVio_t *text, hlcAEADVio_t *ad)
{
    bind(ctx, text, ad);
    ctx->text_total += text->len;
    ctx->ad_total += ad->len;
    load_keys(ctx, key);
    /* Z is started even without associated data, because the text and the length block take
       multipliers from it too. */
    start_counter(ctx, ctx->buf_z, ctx->nonce_z);
    if (ad->len) {
        run_item(ctx, ad, RUN_AD);
        close_ad(ctx);
    }
}

hlcStatus_t hlcAEADEncryptSimple(hlcAEADCtx *ctx, const genkey_t *key, const uint8_t *text, uint8_t *out,
                                 uint64_t text_len, const uint8_t *ad, uint64_t ad_len)
{
    hlcStatus_t st = check_simple(ctx, key, text, out, text_len, ad, ad_len);
    if (st != HLC_STATUS_OK)
        return st;
    hlcAEADVio_t ti = {key, 0, text_len, text, out}, ai = {key, 0, ad_len, ad, NULL};
    begin_simple(ctx, key, &ti, &ai);
    if (text_len) {
        start_counter(ctx, ctx->buf_y, ctx->nonce_y);
        run_item(ctx, &ti, RUN_ENC);
        close_encrypt(ctx, ti.out);
    }
    make_tag(ctx);
    unload_keys(ctx);
    return HLC_STATUS_OK;
}

/* Reads the ciphertext twice: first only to sum it, with a NULL output, then to decipher it once
   the tag matches. On HLC_STATUS_FAIL out has not been written. */
hlcStatus_t hlcAEADDecryptSimple(hlcAEADCtx *ctx, const genkey_t *key, const uint8_t *ct, uint8_t *out,
                                 uint64_t ct_len, const uint8_t *ad, uint64_t ad_len)
{
    hlcStatus_t st = check_simple(ctx, key, ct, out, ct_len, ad, ad_len);
    if (st != HLC_STATUS_OK)
        return st;
    hlcAEADVio_t ti = {key, 0, ct_len, ct, NULL}, ai = {key, 0, ad_len, ad, NULL};
    begin_simple(ctx, key, &ti, &ai);
    ctx->saved_len = ct_len;
    ctx->saved_in = ct;
    ctx->saved_out = out;
    if (ct_len) {
        run_item(ctx, &ti, RUN_VERIFY);
        close_verify(ctx);
    }
    make_tag(ctx);
    if (!tag_matches(ctx)) {
        unload_keys(ctx);
        return HLC_STATUS_FAIL;
    }
    if (ct_len) {
        ti = (hlcAEADVio_t){key, 0, ctx->saved_len, ctx->saved_in, ctx->saved_out};
        /* The verify pass left its tail pending; without this reset the second pass would treat
           those bytes as the start of the text. */
        ctx->offsets[0] = 0;
        ctx->pending_len = 0;
        start_counter(ctx, ctx->buf_y, ctx->nonce_y);
        run_item(ctx, &ti, RUN_DEC);
        close_decrypt(ctx, ti.out);
    }
    unload_keys(ctx);
    return HLC_STATUS_OK;
}

/* ---- Streamed messages. ---- */

/* Output of an encryption text step: everything but the last 1..n bytes of
 * what is pending plus the new data. */
static uint64_t text_step_size(const hlcAEADCtx *ctx, uint64_t len)
{
    uint64_t n = ctx->block_size;
    /* In phase 1 the pending bytes are associated data, which close_ad pads off before the text,
       so they add nothing to the output. */
    uint64_t total = len + (ctx->phase == 1 ? 0 : ctx->pending_len);
    if (total <= n)
        return 0;
    /* With n = 16, a total of 40 gives 32, while 32 gives 16 because a full last block is held
       back too. */
    return total % n ? total - total % n : total - n;
}

/* Associated data of one direction; `done` marks that direction's data as
 * started, `open` that its counter still has to be started. */
static hlcStatus_t absorb_ad(hlcAEADCtx *ctx, const genkey_t *key, const uint8_t *data, uint64_t len, uint32_t done,
                             uint32_t open)
{
    /* Phase 2 means text has begun; associated data is refused from then on because the
       multipliers have moved on to the text. */
    if (ctx->phase == 2 || !key_usable(key) || !data || len == 0)
        return HLC_STATUS_BAD_ARGUMENT;
    ctx->phase = 1;
    if (!(ctx->flags & done))
        ctx->flags |= open;
    hlcAEADVio_t ti = {key, 0, 0, NULL, NULL}, ai = {key, 0, len, data, NULL};
    bind(ctx, &ti, &ai);
    ctx->ad_total += len;
    load_keys(ctx, key);
    if (ctx->flags & open) {
        start_counter(ctx, ctx->buf_z, ctx->nonce_z);
        ctx->flags = (ctx->flags & ~open) | done;
    }
    run_item(ctx, &ai, RUN_AD);
    unload_keys(ctx);
    return HLC_STATUS_OK;
}

/* With out NULL a text step only reports its output size and changes nothing. Otherwise out_len is
   read as the capacity and not updated, so the caller takes the size from the query. Associated
   data ignores both. */
hlcStatus_t hlcpAEADEncryptUpdate(hlcAEADCtx *ctx, const genkey_t *key, const uint8_t *data, uint64_t len, int kind,
                                  uint8_t *out, uint64_t *out_len)
{
    if (!ctx || !initialized(ctx))
        return HLC_STATUS_BAD_ARGUMENT;
    if (kind == HLC_AEAD_DATA_AD)
        return absorb_ad(ctx, key, data, len, HLC_AEAD_ENC_AD, HLC_AEAD_ENC_AD_OPEN);
    if (kind != HLC_AEAD_DATA_TEXT)
        return HLC_STATUS_BAD_ARGUMENT;
    if (!out_len)
        return HLC_STATUS_BAD_ARGUMENT;
    uint64_t size = text_step_size(ctx, len);
    if (!out) {
        *out_len = size;
        return HLC_STATUS_OK;
    }
    if (*out_len < size)
        return HLC_STATUS_NO_MEMORY;
    if (!key_usable(key) || !data || len == 0)
        return HLC_STATUS_BAD_ARGUMENT;
    ctx->phase = 2;
    if (!(ctx->flags & HLC_AEAD_ENC_TEXT))
        ctx->flags |= HLC_AEAD_ENC_TEXT_OPEN;
    hlcAEADVio_t ti = {key, 0, len, data, out};
    bind(ctx, &ti, NULL);
    ctx->text_total += len;
    load_keys(ctx, key);
    /* The flag is still set only before the first text step, when associated data is waiting to be
       closed with Z already running. Without associated data Z has to be started here. */
    if (ctx->flags & HLC_AEAD_ENC_AD) {
        ctx->flags &= ~(uint32_t)HLC_AEAD_ENC_AD;
        close_ad(ctx);
    } else if (ctx->flags & HLC_AEAD_ENC_TEXT_OPEN) {
        start_counter(ctx, ctx->buf_z, ctx->nonce_z);
    }
    if (ctx->flags & HLC_AEAD_ENC_TEXT_OPEN) {
        start_counter(ctx, ctx->buf_y, ctx->nonce_y);
        ctx->flags = (ctx->flags & ~(uint32_t)HLC_AEAD_ENC_TEXT_OPEN) | HLC_AEAD_ENC_TEXT;
    }
    run_item(ctx, &ti, RUN_ENC);
    unload_keys(ctx);
    return HLC_STATUS_OK;
}

hlcStatus_t hlcAEADEncryptUpdate(hlcAEADCtx *ctx, const genkey_t *key, const uint8_t *data, uint64_t len, int kind,
                                 uint8_t *out, uint64_t *out_len)
{
    return hlcpAEADEncryptUpdate(ctx, key, data, len, kind, out, out_len);
}

hlcStatus_t hlcpAEADEncryptFinal(hlcAEADCtx *ctx, const genkey_t *key, uint8_t *out, uint64_t *out_len, uint8_t *tag,
                                 uint64_t tag_len)
{
    if (!ctx || !initialized(ctx))
        return HLC_STATUS_BAD_ARGUMENT;
    /* Text steps clear HLC_AEAD_ENC_AD, so finding it set means no text came. */
    int ad_only = (ctx->flags & HLC_AEAD_ENC_AD) != 0;
    if (!ad_only && !(ctx->flags & HLC_AEAD_ENC_TEXT))
        return HLC_STATUS_UNSUPPORTED;
    uint64_t size = ad_only ? 0 : ctx->pending_len;
    if (!out_len)
        return HLC_STATUS_BAD_ARGUMENT;
    /* A message of associated data alone has size 0 but still needs a non-null out, or the call is
       taken as a size query. */
    if (!out) {
        *out_len = size;
        return HLC_STATUS_OK;
    }
    if (*out_len < size)
        return HLC_STATUS_NO_MEMORY;
    if (!key_usable(key) || !tag || tag_len > ctx->block_size)
        return HLC_STATUS_BAD_ARGUMENT;
    hlcAEADVio_t ti = {key, 0, 0, NULL, out};
    bind(ctx, &ti, NULL);
    load_keys(ctx, key);
    if (ad_only)
        close_ad(ctx);
    else
        close_encrypt(ctx, out);
    make_tag(ctx);
    memcpy(tag, ctx->buf_mac, tag_len);
    unload_keys(ctx);
    return HLC_STATUS_OK;
}

hlcStatus_t hlcAEADEncryptFinal(hlcAEADCtx *ctx, const genkey_t *key, uint8_t *out, uint64_t *out_len, uint8_t *tag,
                                uint64_t tag_len)
{
    return hlcpAEADEncryptFinal(ctx, key, out, out_len, tag, tag_len);
}

/* The ciphertext kept until the tag is known; the new block is made before
 * any state changes, so a failed allocation leaves the message intact. */
static hlcStatus_t grow_ct_buffer(hlcAEADCtx *ctx, uint64_t add, uint8_t **grown)
{
    uint64_t old = ctx->ct_buffer.len;
    if (add > SIZE_MAX - old)
        return HLC_STATUS_NO_MEMORY;
    uint8_t *p = malloc(old + add);
    if (!p)
        return HLC_STATUS_NO_MEMORY;
    if (old)
        memcpy(p, ctx->ct_buffer.data, old);
    *grown = p;
    return HLC_STATUS_OK;
}

/* Clearing the pointer keeps a later hlcpAEADCtxInit or hlcAEADCtxFree from freeing it twice. */
static void release_ct_buffer(hlcAEADCtx *ctx)
{
    free(ctx->ct_buffer.data);
    ctx->ct_buffer.data = NULL;
    ctx->ct_buffer.len = 0;
}

/* Yields no plaintext: each piece is summed at once and copied behind the earlier ciphertext, to
   be deciphered by the final call when the tag is known. Each text step allocates old plus new
   bytes and copies the old ones. */
hlcStatus_t hlcpAEADDecryptUpdate(hlcAEADCtx *ctx, const genkey_t *key, const uint8_t *data, uint64_t len, int kind)
{
    if (!ctx || !initialized(ctx))
        return HLC_STATUS_BAD_ARGUMENT;
    if (kind == HLC_AEAD_DATA_AD)
        return absorb_ad(ctx, key, data, len, HLC_AEAD_DEC_AD, HLC_AEAD_DEC_AD_OPEN);
    if (kind != HLC_AEAD_DATA_TEXT)
        return HLC_STATUS_BAD_ARGUMENT;
    if (!key_usable(key) || !data || len == 0)
        return HLC_STATUS_BAD_ARGUMENT;
    uint8_t *grown = NULL;
    hlcStatus_t st = grow_ct_buffer(ctx, len, &grown);
    if (st != HLC_STATUS_OK)
        return st;
    ctx->phase = 2;
    if (!(ctx->flags & HLC_AEAD_DEC_TEXT))
        ctx->flags |= HLC_AEAD_DEC_TEXT_OPEN;
    hlcAEADVio_t ti = {key, 0, len, data, NULL};
    bind(ctx, &ti, NULL);
    ctx->text_total += len;
    load_keys(ctx, key);
    if (ctx->flags & HLC_AEAD_DEC_AD) {
        ctx->flags &= ~(uint32_t)(HLC_AEAD_DEC_AD | HLC_AEAD_DEC_TEXT_OPEN);
        ctx->flags |= HLC_AEAD_DEC_TEXT;
        close_ad(ctx);
    } else if (ctx->flags & HLC_AEAD_DEC_TEXT_OPEN) {
        start_counter(ctx, ctx->buf_z, ctx->nonce_z);
        ctx->flags = (ctx->flags & ~(uint32_t)HLC_AEAD_DEC_TEXT_OPEN) | HLC_AEAD_DEC_TEXT;
    }
    run_item(ctx, &ti, RUN_VERIFY);
    memcpy(grown + ctx->ct_buffer.len, data, len);
    free(ctx->ct_buffer.data);
    ctx->ct_buffer.data = grown;
    ctx->ct_buffer.len += len;
    unload_keys(ctx);
    return HLC_STATUS_OK;
}

hlcStatus_t hlcAEADDecryptUpdate(hlcAEADCtx *ctx, const genkey_t *key, const uint8_t *data, uint64_t len, int kind)
{
    return hlcpAEADDecryptUpdate(ctx, key, data, len, kind);
}

hlcStatus_t hlcpAEADDecryptFinal(hlcAEADCtx *ctx, const genkey_t *key, uint8_t *out, uint64_t *out_len)
{
    if (!ctx || !initialized(ctx))
        return HLC_STATUS_BAD_ARGUMENT;
    int ad_only = (ctx->flags & HLC_AEAD_DEC_AD) != 0;
    if (!ad_only && !(ctx->flags & HLC_AEAD_DEC_TEXT))
        return HLC_STATUS_UNSUPPORTED;
    /* The plaintext comes out in one piece, so out must hold the whole message. */
    uint64_t size = ad_only ? 0 : ctx->ct_buffer.len;
    if (!out_len)
        return HLC_STATUS_BAD_ARGUMENT;
    if (!out) {
        *out_len = size;
        return HLC_STATUS_OK;
    }
    if (*out_len < size)
        return HLC_STATUS_NO_MEMORY;
    if (!key_usable(key))
        return HLC_STATUS_BAD_ARGUMENT;
    hlcAEADVio_t ti = {key, 0, 0, NULL, NULL};
    bind(ctx, &ti, NULL);
    load_keys(ctx, key);
    if (ad_only)
        close_ad(ctx);
    else if (ctx->pending_len)
        close_verify(ctx);
    make_tag(ctx);
    if (!tag_matches(ctx)) {
        /* A mismatch drops the buffered ciphertext, so the message cannot be finished again with
           another tag. */
        if (!ad_only)
            release_ct_buffer(ctx);
        unload_keys(ctx);
        return HLC_STATUS_FAIL;
    }
    if (!ad_only) {
        ti = (hlcAEADVio_t){key, 0, ctx->ct_buffer.len, ctx->ct_buffer.data, out};
        ctx->offsets[0] = 0;
        ctx->pending_len = 0;
        start_counter(ctx, ctx->buf_y, ctx->nonce_y);
        run_item(ctx, &ti, RUN_DEC);
        if (ctx->pending_len)
            close_decrypt(ctx, ti.out);
        release_ct_buffer(ctx);
    }
    unload_keys(ctx);
    return HLC_STATUS_OK;
}

hlcStatus_t hlcAEADDecryptFinal(hlcAEADCtx *ctx, const genkey_t *key, uint8_t *out, uint64_t *out_len)
{
    return hlcpAEADDecryptFinal(ctx, key, out, out_len);
}

/* ---- Saved state. ---- */

static int carries_tag(uint32_t flags) { return (flags & (HLC_AEAD_DEC_AD | HLC_AEAD_DEC_TEXT)) != 0; }

static uint64_t state_size(const hlcAEADCtx *ctx)
{
    /* 33 is 8 + 4 + 4 + 8 + 8 + 1 for the fixed fields, followed by six blocks. An encryption with
       n = 16 takes 129 bytes; a decryption with a 16-byte tag and 100 bytes of text takes 129 + 17
       + 108 = 254. */
    uint64_t size = 33 + 6 * ctx->block_size;
    if (carries_tag(ctx->flags))
        size += 1 + ctx->expected_tag_len;
    if (ctx->flags & HLC_AEAD_DEC_TEXT)
        size += 8 + ctx->ct_buffer.len;
    return size;
}

static uint8_t *put(uint8_t *p, const void *src, size_t n)
{
    memcpy(p, src, n);
    return p + n;
}

/* The layout must match hlcpAEADRestoreState field by field. Numbers are copied in host byte
   order, and the key is not part of the state, so it has to be supplied again to continue. */
hlcStatus_t hlcpAEADSaveState(hlcAEADCtx *ctx, uint8_t *out, uint64_t *len)
{
    if (!ctx || !len || !initialized(ctx))
        return HLC_STATUS_BAD_ARGUMENT;
    uint64_t n = ctx->block_size, size = state_size(ctx);
    if (!out) {
        *len = size;
        return HLC_STATUS_OK;
    }
    if (*len != size)
        return HLC_STATUS_BAD_ARGUMENT;
    uint8_t *p = out;
    p = put(p, &size, 8);
    p = put(p, &ctx->flags, 4);
    p = put(p, &ctx->phase, 4);
    p = put(p, &ctx->text_total, 8);
    p = put(p, &ctx->ad_total, 8);
    p = put(p, &ctx->pending_len, 1);
    p = put(p, ctx->pending, n);
    p = put(p, ctx->buf_mac, n);
    p = put(p, ctx->buf_z, n);
    p = put(p, ctx->buf_y, n);
    p = put(p, ctx->nonce_y, n);
    p = put(p, ctx->nonce_z, n);
    if (carries_tag(ctx->flags)) {
        p = put(p, &ctx->expected_tag_len, 1);
        p = put(p, ctx->expected_tag, ctx->expected_tag_len);
    }
    /* The buffered ciphertext is copied, not moved: the context stays able
     * to finish the message itself. */
    if (ctx->flags & HLC_AEAD_DEC_TEXT) {
        p = put(p, &ctx->ct_buffer.len, 8);
        if (ctx->ct_buffer.len)
            put(p, ctx->ct_buffer.data, ctx->ct_buffer.len);
    }
    return HLC_STATUS_OK;
}

hlcStatus_t hlcAEADSaveState(hlcAEADCtx *ctx, uint8_t *out, uint64_t *len) { return hlcpAEADSaveState(ctx, out, len); }

/* A state is checked whole before the context is touched: every part must lie
 * inside it, the parts must add up to its size, and no length may exceed the
 * field it fills. */
hlcStatus_t hlcpAEADRestoreState(hlcAEADCtx *ctx, const uint8_t *state, uint64_t len)
{
    if (!ctx || !state)
        return HLC_STATUS_BAD_ARGUMENT;
    /* The state does not record the block size, so ctx must have been allocated for the one it was
       saved with. */
    uint64_t n = ctx->block_size;
    if (!select_alg(1, n))
        return HLC_STATUS_BAD_ARGUMENT;
    uint64_t declared;
    if (len < 8)
        return HLC_STATUS_BAD_LENGTH;
    memcpy(&declared, state, 8);
    uint64_t base = 33 + 6 * n;
    if (declared != len || len < base)
        return HLC_STATUS_BAD_LENGTH;
    uint32_t flags, phase;
    uint64_t text_total, ad_total, ct_len = 0;
    uint8_t pending_len, tag_len = 0;
    memcpy(&flags, state + 8, 4);
    memcpy(&phase, state + 12, 4);
    memcpy(&text_total, state + 16, 8);
    memcpy(&ad_total, state + 24, 8);
    pending_len = state[32];
    if (pending_len > n)
        return HLC_STATUS_BAD_LENGTH;
    const uint8_t *blocks = state + 33, *p = state + base;
    uint64_t left = len - base;
    const uint8_t *tag = NULL, *ct = NULL;
    if (carries_tag(flags)) {
        if (left < 1)
            return HLC_STATUS_BAD_LENGTH;
        tag_len = *p++;
        left--;
        if (tag_len > n || left < tag_len)
            return HLC_STATUS_BAD_LENGTH;
        tag = p;
        p += tag_len;
        left -= tag_len;
    }
    if (flags & HLC_AEAD_DEC_TEXT) {
        if (left < 8)
            return HLC_STATUS_BAD_LENGTH;
        memcpy(&ct_len, p, 8);
        p += 8;
        left -= 8;
        /* The ciphertext must fill the rest exactly; comparing with left also bounds the
           allocation below by the bytes really present. */
        if (ct_len != left)
            return HLC_STATUS_BAD_LENGTH;
        ct = p;
        left = 0;
    }
    if (left != 0)
        return HLC_STATUS_BAD_LENGTH;

    /* From here the context's earlier message is gone, even if a later step fails. The call has to
       come before the copies, because it clears the record and the buffers. */
    hlcStatus_t st = hlcpAEADCtxInit(ctx, 1);
    if (st != HLC_STATUS_OK)
        return st;
    if (flags & HLC_AEAD_DEC_TEXT) {
        /* One byte is requested for an empty text so that NULL can only mean failure. */
        uint8_t *copy = malloc(ct_len ? ct_len : 1);
        if (!copy)
            return HLC_STATUS_NO_MEMORY;
        if (ct_len)
            memcpy(copy, ct, ct_len);
        ctx->ct_buffer.data = copy;
        ctx->ct_buffer.len = ct_len;
    }
    ctx->flags = flags;
    ctx->phase = phase;
    ctx->text_total = text_total;
    ctx->ad_total = ad_total;
    ctx->pending_len = pending_len;
    memcpy(ctx->pending, blocks, pending_len);
    /* buf_in and offsets[0] are rebuilt to match pending, as run_item left them; otherwise the
       next step would complete the wrong block. */
    memcpy(ctx->buf_in, blocks, pending_len);
    ctx->offsets[0] = pending_len;
    memcpy(ctx->buf_mac, blocks + n, n);
    memcpy(ctx->buf_z, blocks + 2 * n, n);
    memcpy(ctx->buf_y, blocks + 3 * n, n);
    memcpy(ctx->nonce_y, blocks + 4 * n, n);
    memcpy(ctx->nonce_z, blocks + 5 * n, n);
    if (tag) {
        memcpy(ctx->expected_tag, tag, tag_len);
        ctx->expected_tag_len = tag_len;
    }
    return HLC_STATUS_OK;
}

hlcStatus_t hlcAEADRestoreState(hlcAEADCtx *ctx, const uint8_t *state, uint64_t len)
{
    return hlcpAEADRestoreState(ctx, state, len);
}
