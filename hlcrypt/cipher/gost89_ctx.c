/* The GOST 28147-89 cipher context: one engine of fetch, block operation and
 * store over one or eight lanes, with ECB, CBC, CFB, CTR and MAC workers and
 * CryptoPro key meshing (RFC 4357). Keys are loaded per call in their masked
 * form and wiped before every return. */
#include "gost89_internal.h"
#include "hlcrypt/hlc_gost89ctx.h"

#include <stdlib.h>
#include <string.h>

const uint8_t hlcGost89ZeroIV[8] = {0};

#define BLOCK 8
/* This is compared for equality with the byte count, so it has to stay a multiple of BLOCK. Steps
   take at most the rest of one block and runs stop at the boundary, so a count that starts
   block-aligned lands on 1024 exactly. */
#define MESH_PERIOD 1024u
#define KEY_BYTES 32
#define KEY_WIPE_CONST 0xEE

/* The 32-byte constant C of CryptoPro key meshing, RFC 4357 section 2.3.2. */
static const uint8_t MESH_CONSTANT[KEY_BYTES] = {
    0x69, 0x00, 0x72, 0x22, 0x64, 0xC9, 0x04, 0x23, 0x8D, 0x3A, 0xDB, 0x96, 0x46, 0xE9, 0x2A, 0xC4,
    0x18, 0xFE, 0xAC, 0x94, 0x00, 0xED, 0x07, 0x12, 0xC0, 0x86, 0xDC, 0xC2, 0xEF, 0x4C, 0xA9, 0x2B};

static uint64_t lanes_of(const hlcGost89Ctx *ctx) { return ctx->alg->lanes; }

/* Gives one bit per item, so three items give 7 and none gives 0. The test for 32 is needed
   because shifting a 32-bit value by its full width is undefined in C. */
static uint32_t all_items(uint64_t count) { return count >= 32 ? 0xFFFFFFFFu : (1u << count) - 1u; }

/* Turns one block between the caller's reversed order and the cipher's order. Doing it twice
   restores the block, so the same routine serves the synchro, the input and the output. */
static void reverse8(uint8_t *b)
{
    for (int i = 0; i < 4; ++i) {
        uint8_t t = b[i];
        b[i] = b[7 - i];
        b[7 - i] = t;
    }
}

static uint32_t bswap32(uint32_t x) { return __builtin_bswap32(x); }

static int known_mode(uint32_t mode)
{
    switch (mode) {
    case hlcID_GOST89_MODE_MAC:
    case hlcID_GOST89_MODE_ECB:
    case hlcID_GOST89_MODE_CTR:
    case hlcID_GOST89_MODE_CBC:
    case hlcID_GOST89_MODE_CFB:
        return 1;
    default:
        return 0;
    }
}

/* explicit_bzero is used because a plain memset just before free() may be optimised away. Dropping
   the carried flag as well makes load_keys go back to the key named by the item. */
static void forget_meshed_key(hlcGost89Ctx *ctx)
{
    explicit_bzero(&ctx->mesh_key, sizeof ctx->mesh_key);
    ctx->mesh_carried = 0;
}

/* ---- Life cycle ---- */

hlcStatus_t hlcGost89CtxAlloc(hlcGost89Ctx **out, uint64_t lanes)
{
    if (!out || (lanes != 1 && lanes != 8))
        return HLC_STATUS_BAD_ARGUMENT;
    /* The zeroed context has a null alg, and the mode, state and cipher calls test for that. They
       refuse the context until an init call has succeeded. */
    hlcGost89Ctx *ctx = calloc(1, HLC_GOST89_CTX_SIZE(lanes));
    if (!ctx)
        return HLC_STATUS_NO_MEMORY;
    *out = ctx;
    return HLC_STATUS_OK;
}

/* Prepares a block of HLC_GOST89_CTX_SIZE(lanes) bytes, which may be heap or local memory as in
   hlcpCryptoProKeyMeshing. The context then holds pointers into its own tail, so it must not be
   moved or copied bytewise. */
hlcStatus_t hlcpGost89CtxInit(hlcGost89Ctx *ctx, uint64_t lanes, uintptr_t sbox)
{
    if (!ctx)
        return HLC_STATUS_BAD_ARGUMENT;
    /* Clearing comes before the remaining checks, so an init that fails on the lane count or the
       table leaves alg null and later calls refuse the context. */
    memset(ctx, 0, sizeof *ctx);
    if (lanes != 1 && lanes != 8)
        return HLC_STATUS_BAD_ARGUMENT;
    const hlcpGost89Sbox_t *object = hlcpGost89SboxPointer(sbox);
    if (!hlcpGost89SboxInitialized(object))
        return HLC_STATUS_BAD_ARGUMENT;
    ctx->alg = lanes == 1 ? hlcpGost89AlgG1ptr : hlcpGost89AlgG8ptr;
    ctx->sbox = object;
    /* Rounds the first byte after the structure up to a multiple of 16. An address ending in 8
       moves up by 8 and one already aligned stays where it is. */
    uint8_t *area = (uint8_t *)(((uintptr_t)(ctx + 1) + 15u) & ~(uintptr_t)15u);
    ctx->area = area;
    ctx->offsets = area;
    area += HLC_GOST89_PAD16(lanes);
    ctx->keys = (hlcpGost89Key_t *)area;
    /* A record takes 68 bytes: 32 of key, 32 of mask and 4 of flags. Eight lanes need 544 bytes.
       This figure has to follow any change to the record's layout. */
    area += HLC_GOST89_PAD16(68u * lanes);
    /* Four buffers of one block per lane follow the keys: gathered input, output, chaining
       register, and the saved register. The last also serves as scratch when CTR starts. */
    uint64_t blocks = HLC_GOST89_PAD16(8u * lanes);
    ctx->buf_in = area;
    ctx->buf_out = area + blocks;
    ctx->buf_reg = area + 2 * blocks;
    ctx->buf_aux = area + 3 * blocks;
    memset(ctx->area, 0, HLC_GOST89_AREA_SIZE(lanes));
    return HLC_STATUS_OK;
}

hlcStatus_t hlcGost89CtxInit(hlcGost89Ctx *ctx, uint64_t lanes, uintptr_t sbox)
{
    return hlcpGost89CtxInit(ctx, lanes, sbox);
}

void hlcpGost89CtxFree(hlcGost89Ctx *ctx)
{
    if (!ctx)
        return;
    /* Keys are wiped after every call; only a carried meshed key can remain. */
    forget_meshed_key(ctx);
    free(ctx);
}

void hlcGost89CtxFree(hlcGost89Ctx *ctx) { hlcpGost89CtxFree(ctx); }

hlcStatus_t hlcGost89CtxAllocInitialized(hlcGost89Ctx **out, uint64_t lanes, uintptr_t sbox)
{
    hlcStatus_t st = hlcGost89CtxAlloc(out, lanes);
    if (st != HLC_STATUS_OK)
        return st;
    st = hlcpGost89CtxInit(*out, lanes, sbox);
    if (st != HLC_STATUS_OK)
        hlcpGost89CtxFree(*out);
    return st;
}

/* Starts a new message and has to come before the synchro is set. It clears the whole work area,
   registers and offsets included, and the options given here decide whether SetState reverses the
   synchro. The key meshing switch is left as it was. */
hlcStatus_t hlcpGost89SetMode(hlcGost89Ctx *ctx, uint32_t mode, uint32_t options)
{
    if (!ctx || !ctx->alg || !known_mode(mode))
        return HLC_STATUS_BAD_ARGUMENT;
    ctx->mode = mode;
    ctx->options = options;
    memset(ctx->area, 0, HLC_GOST89_AREA_SIZE(lanes_of(ctx)));
    /* A new message meshes from its own start under the holder's key. */
    ctx->mesh_count = 0;
    forget_meshed_key(ctx);
    return HLC_STATUS_OK;
}

hlcStatus_t hlcGost89SetMode(hlcGost89Ctx *ctx, uint32_t mode, uint32_t options)
{
    return hlcpGost89SetMode(ctx, mode, options);
}

/* Loads a synchro into the register of each lane whose item brings one. Lanes without one keep
   their register and their place inside a begun block, so a stream can go on while its neighbours
   start afresh. */
hlcStatus_t hlcpGost89SetState(hlcGost89Ctx *ctx, hlcGost89Vio_t *items, uint64_t count)
{
    if (!ctx || !ctx->alg || count > lanes_of(ctx) || (count > 0 && !items))
        return HLC_STATUS_BAD_ARGUMENT;
    ctx->items = items;
    ctx->item_count = count;
    ctx->active_mask = 0;
    for (uint64_t i = 0; i < count; ++i) {
        if (!items[i].iv)
            continue;
        ctx->offsets[i] = 0;
        memcpy(ctx->buf_reg + BLOCK * i, items[i].iv, BLOCK);
        if (ctx->options & HLC_GOST89_OPT_REVERSED)
            reverse8(ctx->buf_reg + BLOCK * i);
        /* Marks the register as a raw synchro. CTR reads this bit to encrypt it once before
           counting; the other workers use the register as it stands. */
        ctx->active_mask |= 1u << i;
        /* The synchro is used up here, so handing the same item array to SetState again does not
           restart the lane. */
        items[i].iv = NULL;
    }
    return HLC_STATUS_OK;
}

hlcStatus_t hlcGost89SetState(hlcGost89Ctx *ctx, hlcGost89Vio_t *items, uint64_t count)
{
    return hlcpGost89SetState(ctx, items, count);
}

/* Sets the synchro of lane 0 through a temporary item. A null iv is accepted and leaves the
   register unchanged. */
hlcStatus_t hlcpGost89SetStateSimple(hlcGost89Ctx *ctx, const uint8_t *iv)
{
    hlcGost89Vio_t item;
    memset(&item, 0, sizeof item);
    item.iv = iv;
    hlcStatus_t st = hlcpGost89SetState(ctx, &item, 1);
    /* The item lives on this stack frame only. */
    if (ctx && ctx->items == &item) {
        ctx->items = NULL;
        ctx->item_count = 0;
    }
    return st;
}

hlcStatus_t hlcGost89SetStateSimple(hlcGost89Ctx *ctx, const uint8_t *iv)
{
    return hlcpGost89SetStateSimple(ctx, iv);
}

/* Only turns the switch on; the work happens in block_loop once 1024 bytes have been counted.
   SetMode does not turn it off again, so it lasts until the context is initialised anew. */
hlcStatus_t hlcpGost89SetCryptoProKeyMeshing(hlcGost89Ctx *ctx)
{
    if (!ctx)
        return HLC_STATUS_BAD_ARGUMENT;
    ctx->key_meshing = 1;
    return HLC_STATUS_OK;
}

hlcStatus_t hlcGost89SetCryptoProKeyMeshing(hlcGost89Ctx *ctx) { return hlcpGost89SetCryptoProKeyMeshing(ctx); }

/* Selects the fill used by wipe_keys: the constant byte instead of hlc_memreset_s. The call is
   also refused while the library's own status is not OK. */
hlcStatus_t hlcGost89SetMemResetWithConst(hlcGost89Ctx *ctx)
{
    if (!ctx || hlcStatus() != HLC_STATUS_OK)
        return HLC_STATUS_BAD_ARGUMENT;
    ctx->wipe_const = 1;
    return HLC_STATUS_OK;
}

/* ---- Block loop ---- */

void gost89_vio_fetch(hlcGost89Ctx *ctx, int keep_register)
{
    /* Gathers the next bytes of each item into its input block without advancing the item;
       gost89_vio_store does that after the block operation. Bytes left by an earlier call stay in
       front: with an offset of 5 and 10 bytes waiting, 3 are taken to complete the block. */
    int mac = ctx->mode == hlcID_GOST89_MODE_MAC;
    ctx->done_mask = 0;
    ctx->partial_mask = 0;
    for (uint64_t i = 0; i < ctx->item_count; ++i) {
        hlcGost89Vio_t *it = &ctx->items[i];
        /* The low byte of the flags is rebuilt at each step, while the caller's bits above it are
           kept. */
        it->flags &= ~0xFFu;
        if (it->flags & HLC_GOST89_VIO_SKIP)
            continue;
        if (it->len == 0) {
            ctx->done_mask |= 1u << i;
            it->flags |= HLC_GOST89_VIO_DONE;
            continue;
        }
        uint8_t off = ctx->offsets[i];
        uint64_t k = it->len < (uint64_t)(BLOCK - off) ? it->len : (uint64_t)(BLOCK - off);
        uint8_t *in = ctx->buf_in + BLOCK * i;
        memcpy(in + off, it->in, (size_t)k);
        /* The data ends inside this block. The register is set aside before the operation changes
           it, because the next call must process the same block again with more bytes in it. */
        if ((off + k) % BLOCK != 0) {
            ctx->partial_mask |= 1u << i;
            it->flags |= HLC_GOST89_VIO_PARTIAL;
            if (keep_register)
                memcpy(ctx->buf_aux + BLOCK * i, ctx->buf_reg + BLOCK * i, BLOCK);
        }
        /* A MAC over an unfinished block is worked out as if the message ended here, with zeros up
           to the block end. Later bytes overwrite these zeros at the saved offset. */
        if (mac)
            memset(in + off + k, 0, (size_t)(BLOCK - off - k));
        it->flags |= HLC_GOST89_VIO_TAKEN;
    }
}

/* Second half of a step: hands out the result and advances the items. Length and offset are
   unchanged since the fetch, so k comes out the same in both places; a change to that formula must
   be made in both. */
void gost89_vio_store(hlcGost89Ctx *ctx, int keep_register)
{
    int mac = ctx->mode == hlcID_GOST89_MODE_MAC;
    /* The output returns to the caller's order before the offsets are applied, since these count
       bytes in the caller's order. */
    if (ctx->options & HLC_GOST89_OPT_REVERSED)
        for (uint64_t i = 0; i < lanes_of(ctx); ++i)
            reverse8(ctx->buf_out + BLOCK * i);
    ctx->done_mask = 0;
    ctx->partial_mask = 0;
    for (uint64_t i = 0; i < ctx->item_count; ++i) {
        hlcGost89Vio_t *it = &ctx->items[i];
        it->flags &= ~0xFFu;
        if (it->flags & HLC_GOST89_VIO_SKIP)
            continue;
        uint8_t off = ctx->offsets[i];
        uint64_t k = it->len < (uint64_t)(BLOCK - off) ? it->len : (uint64_t)(BLOCK - off);
        it->in += k;
        it->len -= k;
        /* One finished lane is enough to stop block_loop, so that the caller can give that lane
           new data. */
        if (it->len == 0) {
            ctx->done_mask |= 1u << i;
            it->flags |= HLC_GOST89_VIO_DONE;
        }
        if ((off + k) % BLOCK != 0) {
            ctx->partial_mask |= 1u << i;
            it->flags |= HLC_GOST89_VIO_PARTIAL;
            /* Puts back the register from before the unfinished block. With 5 bytes now and 3
               later, both calls derive the same gamma, the first using its bytes 0 to 4 and the
               second bytes 5 to 7. */
            if (keep_register)
                memcpy(ctx->buf_reg + BLOCK * i, ctx->buf_aux + BLOCK * i, BLOCK);
        }
        uint8_t *o = ctx->buf_out + BLOCK * i;
        /* The MAC so far is written as a full 8-byte block at each step and the output pointer
           does not move, so the last step leaves the final value there. */
        if (mac) {
            if (it->out)
                memcpy(it->out, o, BLOCK);
        } else if (k > 0) {
            memcpy(it->out, o + off, (size_t)k);
            it->out += k;
        }
        ctx->offsets[i] = (uint8_t)((off + k) % BLOCK);
        if (ctx->key_meshing)
            ctx->mesh_count += k;
    }
}

/* One step over all lanes: reads the given input and the registers, leaves the result in buf_out
   and updates the registers. Items and offsets are the business of fetch and store. */
typedef void (*block_op_fn)(hlcGost89Ctx *ctx, const uint8_t *in);

/* A run of whole blocks taken straight from the item's buffers; the
 * register (counter or feedback block) is left as block-by-block work would
 * leave it. */
typedef void (*run_op_fn)(hlcGost89Ctx *ctx, const uint8_t *in, uint8_t *out, uint64_t blocks);

/* Runs go straight to the library's own one-lane routines, which compute the
 * same cipher as the descriptor: one stream, caller's byte order. */
static int runs_possible(const hlcGost89Ctx *ctx)
{
    return ctx->item_count == 1 && !(ctx->options & HLC_GOST89_OPT_REVERSED) &&
           (ctx->alg == &hlcpGost89AlgG1 || ctx->alg == &hlcpGost89AlgG1alu);
}

/* Whole blocks the item can give at once: none while a block is begun or
 * the next block must wait for the key meshing, and no run across a meshing
 * point. */
static uint64_t run_length(const hlcGost89Ctx *ctx, const hlcGost89Vio_t *it)
{
    if ((it->flags & HLC_GOST89_VIO_SKIP) || ctx->offsets[0] != 0)
        return 0;
    uint64_t n = it->len / BLOCK;
    /* With 1000 bytes counted and 4096 waiting, the room is 24 bytes, so 3 blocks are taken. The
       count is then 1024 and the room 0, which sends the next block through the general loop,
       where meshing happens. After that block the room is 127 blocks. */
    if (ctx->key_meshing && ctx->mesh_count <= MESH_PERIOD) {
        uint64_t room = (MESH_PERIOD - ctx->mesh_count) / BLOCK;
        if (n > room)
            n = room;
    }
    return n;
}

/* Takes n whole blocks of the one item through the run routine, with the
 * bookkeeping of n fetch/store steps. */
static void take_run(hlcGost89Ctx *ctx, run_op_fn run_op, uint64_t n)
{
    hlcGost89Vio_t *it = &ctx->items[0];
    run_op(ctx, it->in, it->out, n);
    it->in += BLOCK * n;
    it->out += BLOCK * n;
    it->len -= BLOCK * n;
    if (ctx->key_meshing)
        ctx->mesh_count += BLOCK * n;
    /* Leaves masks and flags in the form a store would, because block_loop reads done_mask to
       decide whether to stop. */
    ctx->done_mask = 0;
    ctx->partial_mask = 0;
    it->flags &= ~0xFFu;
    if (it->len == 0) {
        ctx->done_mask = 1;
        it->flags |= HLC_GOST89_VIO_DONE;
    }
}

/* The input blocks as the cipher sees them: byte-reversed into a copy when
 * the caller works in reversed order, so that a block the data ends inside
 * keeps the caller's order for the bytes of the next call. */
static const uint8_t *cipher_input(hlcGost89Ctx *ctx, uint8_t *copy)
{
    if (!(ctx->options & HLC_GOST89_OPT_REVERSED))
        return ctx->buf_in;
    memcpy(copy, ctx->buf_in, (size_t)(BLOCK * lanes_of(ctx)));
    for (uint64_t i = 0; i < lanes_of(ctx); ++i)
        reverse8(copy + BLOCK * i);
    return copy;
}

/* Drives all modes. Whole-block runs are taken where possible; whatever they leave, such as the
   last 4 bytes of 20, goes through fetch, operation and store. The loop stops as soon as one lane
   is finished: lanes of 16 and 24 bytes stop after two steps with 8 bytes left in the second, and
   the result is END_OF_DATA instead of OK. The caller can then refill and call again. */
static hlcStatus_t block_loop(hlcGost89Ctx *ctx, int keep_register, block_op_fn op, run_op_fn run_op)
{
    /* Room for the widest case of eight lanes. It can hold message bytes, so it is wiped on both
       ways out. */
    uint8_t copy[8 * BLOCK];
    int runs = run_op && runs_possible(ctx);
    for (;;) {
        /* items[0] may be read here because runs_possible has made sure there is exactly one item. */
        uint64_t n = runs ? run_length(ctx, &ctx->items[0]) : 0;
        if (n > 0) {
            take_run(ctx, run_op, n);
            if (ctx->done_mask)
                break;
            continue;
        }
        gost89_vio_fetch(ctx, keep_register);
        /* Meshing waits until another block is there to be processed, so a message of exactly 1024
           bytes ends without it. It must come before the operation, which needs the new key and
           the new register. */
        if (ctx->key_meshing && ctx->mesh_count == MESH_PERIOD) {
            hlcStatus_t st = gost89_key_meshing(ctx);
            if (st != HLC_STATUS_OK) {
                explicit_bzero(copy, sizeof copy);
                return st;
            }
            /* A block the data ends inside is taken up again by the next call
             * from the register saved now: the meshed synchro, not the old one. */
            if (keep_register && (ctx->partial_mask & 1u))
                memcpy(ctx->buf_aux, ctx->buf_reg, BLOCK);
        }
        op(ctx, cipher_input(ctx, copy));
        gost89_vio_store(ctx, keep_register);
        if (ctx->done_mask)
            break;
    }
    explicit_bzero(copy, sizeof copy);
    uint32_t all = all_items(ctx->item_count);
    return ((ctx->done_mask | ctx->skipped_mask) & all) == all ? HLC_STATUS_OK : HLC_STATUS_END_OF_DATA;
}

#define E(ctx, in, out) (ctx)->alg->encrypt_block.gost89((in), (out), (ctx)->keys, (ctx)->sbox)
#define D(ctx, in, out) (ctx)->alg->decrypt_block.gost89((in), (out), (ctx)->keys, (ctx)->sbox)
#define XOR(ctx, a, b, out) (ctx)->alg->xor_block((a), (b), (out))
#define COPY(ctx, src, dst) (ctx)->alg->copy_block((src), (dst))

static void op_ecb_encrypt(hlcGost89Ctx *ctx, const uint8_t *in) { E(ctx, in, ctx->buf_out); }
static void op_ecb_decrypt(hlcGost89Ctx *ctx, const uint8_t *in) { D(ctx, in, ctx->buf_out); }

static void op_cbc_encrypt(hlcGost89Ctx *ctx, const uint8_t *in)
{
    XOR(ctx, in, ctx->buf_reg, ctx->buf_out);
    E(ctx, ctx->buf_out, ctx->buf_out);
    /* The ciphertext becomes the next chaining value. The register is a buffer of its own because
       a reversed store turns buf_out round. */
    COPY(ctx, ctx->buf_out, ctx->buf_reg);
}

static void op_cbc_decrypt(hlcGost89Ctx *ctx, const uint8_t *in)
{
    D(ctx, in, ctx->buf_out);
    XOR(ctx, ctx->buf_out, ctx->buf_reg, ctx->buf_out);
    /* The register is replaced last, since the XOR above still needs the previous ciphertext. The
       input is intact at this point because the decryption wrote to buf_out. */
    COPY(ctx, in, ctx->buf_reg);
}

/* The register is encrypted in place to give the gamma, then the plaintext is added to it. That
   leaves the ciphertext in the register as feedback for the next block. */
static void op_cfb_encrypt(hlcGost89Ctx *ctx, const uint8_t *in)
{
    E(ctx, ctx->buf_reg, ctx->buf_reg);
    XOR(ctx, in, ctx->buf_reg, ctx->buf_reg);
    COPY(ctx, ctx->buf_reg, ctx->buf_out);
}

static void op_cfb_decrypt(hlcGost89Ctx *ctx, const uint8_t *in)
{
    E(ctx, ctx->buf_reg, ctx->buf_reg);
    XOR(ctx, in, ctx->buf_reg, ctx->buf_out);
    /* The feedback is the ciphertext, which here is the input and not the result. */
    COPY(ctx, in, ctx->buf_reg);
}

/* N3 += C2 mod 2^32; N4 += C1 mod 2^32 - 1 (end-around carry). */
static void counter_step(uint8_t *reg)
{
    uint32_t n3, n4;
    memcpy(&n3, reg, 4);
    memcpy(&n4, reg + 4, 4);
    n3 += 0x01010101u;
    uint32_t sum = n4 + 0x01010104u;
    /* Above 0xFEFEFEFB the addition passes 2^32 and the lost carry is added back. From 0xFEFEFEFC
       the sum wraps to 0 and becomes 1, while 0xFEFEFEFB gives 0xFFFFFFFF and gets no correction. */
    if (n4 > 0xFEFEFEFBu)
        sum += 1;
    memcpy(reg, &n3, 4);
    memcpy(reg + 4, &sum, 4);
}

/* The counter steps before it is encrypted, so the first block uses the start value plus one step.
   run_ctr keeps the same order, which lets a message switch between the two ways at any block
   boundary. */
static void op_ctr(hlcGost89Ctx *ctx, const uint8_t *in)
{
    for (uint64_t i = 0; i < lanes_of(ctx); ++i)
        counter_step(ctx->buf_reg + BLOCK * i);
    E(ctx, ctx->buf_reg, ctx->buf_out);
    XOR(ctx, in, ctx->buf_out, ctx->buf_out);
}

/* ---- Runs of whole blocks (one lane) ---- */

/* Blocks of gamma worked out at a time. */
#define RUN_BLOCKS 32

/* Works in 8-byte words, so n must be a multiple of BLOCK. The memcpy calls allow unaligned
   buffers, and both words are read before the output is written, so in and out may be the same. */
static void xor_bytes(uint8_t *out, const uint8_t *in, const uint8_t *gamma, size_t n)
{
    for (size_t i = 0; i < n; i += BLOCK) {
        uint64_t x, g;
        memcpy(&x, in + i, BLOCK);
        memcpy(&g, gamma + i, BLOCK);
        x ^= g;
        memcpy(out + i, &x, BLOCK);
    }
}

/* The counter sequence is known ahead: a run of counters is encrypted
 * several blocks at a time. */
static void run_ctr(hlcGost89Ctx *ctx, const uint8_t *in, uint8_t *out, uint64_t blocks)
{
    uint8_t gamma[RUN_BLOCKS * BLOCK];
    uint32_t n3, n4;
    memcpy(&n3, ctx->buf_reg, 4);
    memcpy(&n4, ctx->buf_reg + 4, 4);
    while (blocks > 0) {
        size_t m = blocks < RUN_BLOCKS ? (size_t)blocks : RUN_BLOCKS;
        for (size_t i = 0; i < m; ++i) {
            n3 += 0x01010101u;
            /* The comparison uses n4 from before the assignment and supplies the same carry as
               counter_step; the two must stay in step. */
            n4 = n4 + 0x01010104u + (n4 > 0xFEFEFEFBu);
            memcpy(gamma + BLOCK * i, &n3, 4);
            memcpy(gamma + BLOCK * i + 4, &n4, 4);
        }
        gost89_encrypt_blocks(gamma, gamma, m, ctx->keys, ctx->sbox->tables);
        xor_bytes(out, in, gamma, BLOCK * m);
        in += BLOCK * m;
        out += BLOCK * m;
        blocks -= m;
    }
    /* The register receives the last counter used, not the next one, because op_ctr steps before
       it encrypts. */
    memcpy(ctx->buf_reg, &n3, 4);
    memcpy(ctx->buf_reg + 4, &n4, 4);
    explicit_bzero(gamma, sizeof gamma);
}

/* Decryption knows every feedback block ahead: the register, then the
 * ciphertext blocks. Input and output may be the same buffer. */
static void run_cfb_decrypt(hlcGost89Ctx *ctx, const uint8_t *in, uint8_t *out, uint64_t blocks)
{
    uint8_t gamma[RUN_BLOCKS * BLOCK];
    while (blocks > 0) {
        size_t m = blocks < RUN_BLOCKS ? (size_t)blocks : RUN_BLOCKS;
        memcpy(gamma, ctx->buf_reg, BLOCK);
        /* For m = 3 the gamma inputs are the register, block 0 and block 1, and block 2 goes to
           the register for the next pass. Both copies must be made before xor_bytes, which may
           overwrite the input. */
        memcpy(gamma + BLOCK, in, BLOCK * (m - 1));
        memcpy(ctx->buf_reg, in + BLOCK * (m - 1), BLOCK);
        gost89_encrypt_blocks(gamma, gamma, m, ctx->keys, ctx->sbox->tables);
        xor_bytes(out, in, gamma, BLOCK * m);
        in += BLOCK * m;
        out += BLOCK * m;
        blocks -= m;
    }
    explicit_bzero(gamma, sizeof gamma);
}

/* Encryption feeds each ciphertext block back: one block after the other,
 * without the per-block staging of the general loop. */
static void run_cfb_encrypt(hlcGost89Ctx *ctx, const uint8_t *in, uint8_t *out, uint64_t blocks)
{
    gost89_cfb_encrypt_blocks(in, out, (size_t)blocks, ctx->buf_reg, ctx->keys, ctx->sbox->tables);
}

static void op_mac(hlcGost89Ctx *ctx, const uint8_t *in)
{
    ctx->alg->mac_block.gost89(in, ctx->buf_reg, ctx->keys, ctx->sbox);
    /* The running MAC goes to buf_out so that store and hlcpGost89MACGetValue can hand it out,
       while the register stays free to be restored after an unfinished block. */
    COPY(ctx, ctx->buf_reg, ctx->buf_out);
}

/* ECB and CBC cannot stop inside a block. The mask read here was set by attach from the item
   lengths, so 20 bytes are refused before any block is processed. */
static int whole_blocks_only(const hlcGost89Ctx *ctx) { return ctx->partial_mask == 0; }

hlcStatus_t gost89_ecb_encrypt(hlcGost89Ctx *ctx)
{
    return whole_blocks_only(ctx) ? block_loop(ctx, 0, op_ecb_encrypt, NULL) : HLC_STATUS_BAD_LENGTH;
}

hlcStatus_t gost89_ecb_decrypt(hlcGost89Ctx *ctx)
{
    return whole_blocks_only(ctx) ? block_loop(ctx, 0, op_ecb_decrypt, NULL) : HLC_STATUS_BAD_LENGTH;
}

hlcStatus_t gost89_cbc_encrypt(hlcGost89Ctx *ctx)
{
    return whole_blocks_only(ctx) ? block_loop(ctx, 0, op_cbc_encrypt, NULL) : HLC_STATUS_BAD_LENGTH;
}

hlcStatus_t gost89_cbc_decrypt(hlcGost89Ctx *ctx)
{
    return whole_blocks_only(ctx) ? block_loop(ctx, 0, op_cbc_decrypt, NULL) : HLC_STATUS_BAD_LENGTH;
}

hlcStatus_t gost89_cfb_encrypt(hlcGost89Ctx *ctx) { return block_loop(ctx, 1, op_cfb_encrypt, run_cfb_encrypt); }
hlcStatus_t gost89_cfb_decrypt(hlcGost89Ctx *ctx) { return block_loop(ctx, 1, op_cfb_decrypt, run_cfb_decrypt); }

hlcStatus_t gost89_ctr_encrypt(hlcGost89Ctx *ctx)
{
    /* A fresh synchro S starts the counter at E[S], as the standard prescribes. */
    if (ctx->active_mask) {
        /* All lanes are encrypted into scratch, but only those with a fresh synchro take the
           result; the others are in the middle of their counter sequence. buf_aux is free here,
           since its saved registers are needed only between a fetch and its store. */
        E(ctx, ctx->buf_reg, ctx->buf_aux);
        for (uint64_t i = 0; i < lanes_of(ctx); ++i)
            if (ctx->active_mask & (1u << i))
                memcpy(ctx->buf_reg + BLOCK * i, ctx->buf_aux + BLOCK * i, BLOCK);
        ctx->active_mask = 0;
    }
    return block_loop(ctx, 1, op_ctr, run_ctr);
}

hlcStatus_t gost89_ctr_decrypt(hlcGost89Ctx *ctx) { return gost89_ctr_encrypt(ctx); }

hlcStatus_t gost89_mac(hlcGost89Ctx *ctx) { return block_loop(ctx, 1, op_mac, NULL); }

/* ---- Key meshing ---- */

/* The context's own meshing works on its key record in place: K' = D_K(C)
 * and the synchro E_K'(S), under set Z whatever the context's set, with the
 * record's kind and mask but not its reversed order (the meshing steps use a
 * plain key record, as the library's own meshing does). The new key keeps the
 * old mask. Five block operations and no heap: a message meshes every KiB. */
hlcStatus_t gost89_key_meshing(hlcGost89Ctx *ctx)
{
    /* The byte count and the carried key exist once per context, so they can follow only one
       stream. */
    if (ctx->item_count > 1)
        return HLC_STATUS_UNSUPPORTED;
    ctx->mesh_count = 0;
    int with_iv = ctx->mode == hlcID_GOST89_MODE_CTR || ctx->mode == hlcID_GOST89_MODE_CFB ||
                  ctx->mode == hlcID_GOST89_MODE_CBC;
    const hlcpGost89Sbox_t *z = hlcpGost89SboxPointer(HLC_SBOX_TC26_Z_ALIAS);
    if (!hlcpGost89SboxInitialized(z))
        return HLC_STATUS_BAD_ARGUMENT;
    hlcpGost89Key_t *rec = &ctx->keys[0];
    uint32_t kind = rec->flags & (HLC_GOST89_KEY_XOR_MASK | HLC_GOST89_KEY_ADD_MASK);
    hlcpGost89Key_t step;
    memset(&step, 0, sizeof step);
    step.flags = kind;
    memcpy(step.key, rec->key, KEY_BYTES);
    if (kind)
        memcpy(step.mask, rec->mask, KEY_BYTES);
    /* This holds the new key without its mask for a short time, which is why it is wiped below
       together with the step record. */
    uint32_t plain[KEY_BYTES / 4];
    for (size_t i = 0; i < KEY_BYTES; i += BLOCK)
        hlcpGost89AlgG1ptr->decrypt_block.gost89(MESH_CONSTANT + i, (uint8_t *)plain + i, &step, z);
    /* Puts the old mask on the new key, by XOR or by addition modulo 2^32 according to the kind.
       Mask and flags in the record can then stay as they are, and only the key words are written
       back. */
    for (size_t j = 0; j < KEY_BYTES / 4; ++j) {
        if (kind & HLC_GOST89_KEY_XOR_MASK)
            step.key[j] = plain[j] ^ step.mask[j];
        else if (kind & HLC_GOST89_KEY_ADD_MASK)
            step.key[j] = plain[j] + step.mask[j];
        else
            step.key[j] = plain[j];
    }
    if (with_iv) {
        uint8_t next_iv[BLOCK];
        /* The synchro is encrypted under the new key, so this has to follow the masking loop
           above. ECB and MAC skip it and keep their register. */
        hlcpGost89AlgG1ptr->encrypt_block.gost89(ctx->buf_reg, next_iv, &step, z);
        memcpy(ctx->buf_reg, next_iv, BLOCK);
        explicit_bzero(next_iv, sizeof next_iv);
    }
    memcpy(rec->key, step.key, KEY_BYTES);
    /* Tells wipe_keys to keep this key for the next call; otherwise load_keys would go back to the
       caller's original key in the middle of the message. */
    ctx->mesh_carried = 1;
    explicit_bzero(plain, sizeof plain);
    explicit_bzero(&step, sizeof step);
    return HLC_STATUS_OK;
}

/* Meshes a key held outside a context: 32 bytes of the constant are decrypted under the old key
   straight into the new key's buffer. The synchro is optional, but input and output must be given
   together. */
hlcStatus_t hlcpCryptoProKeyMeshing(const genkey_t *key, const uint8_t *iv_in, genkey_t *new_key, uint8_t *iv_out)
{
    if (!key || !key->secret.data || !new_key || !new_key->secret.data || (!iv_in) != (!iv_out))
        return HLC_STATUS_BAD_ARGUMENT;
    if (key->secret.len < KEY_BYTES || new_key->secret.len < KEY_BYTES)
        return HLC_STATUS_BAD_ARGUMENT;
    /* One-lane context in local memory, parameter set Z whatever the caller's set. */
    _Alignas(16) uint8_t mem[HLC_GOST89_CTX_SIZE(1)];
    hlcGost89Ctx *ctx = (hlcGost89Ctx *)mem;
    hlcStatus_t st = hlcpGost89CtxInit(ctx, 1, HLC_SBOX_TC26_Z_ALIAS);
    if (st == HLC_STATUS_OK)
        st = hlcpGost89SetMode(ctx, hlcID_GOST89_MODE_ECB, 0);
    if (st == HLC_STATUS_OK)
        st = hlcpGost89DecryptSimple(ctx, key, MESH_CONSTANT, new_key->secret.data, KEY_BYTES);
    /* The new key is masked before its first use. The context stays in ECB mode, so the synchro is
       encrypted as a single independent block. */
    if (st == HLC_STATUS_OK) {
        genkey_mask(new_key);
        if (iv_in)
            st = hlcpGost89EncryptSimple(ctx, new_key, iv_in, iv_out, BLOCK);
    }
    explicit_bzero(mem, sizeof mem);
    return st;
}

hlcStatus_t hlcCryptoProKeyMeshing(const genkey_t *key, const uint8_t *iv_in, genkey_t *new_key, uint8_t *iv_out)
{
    return hlcpCryptoProKeyMeshing(key, iv_in, new_key, iv_out);
}

/* ---- Operation skeleton ---- */

static int usable_key(const genkey_t *k)
{
    if (!k || !k->secret.data || k->secret.len < KEY_BYTES)
        return 0;
    if ((k->kind & 3) && k->mask.data && k->mask.len < KEY_BYTES)
        return 0;
    return 1;
}

/* Attach: record the items and find what there is to do; 9 when nothing. */
static hlcStatus_t attach(hlcGost89Ctx *ctx, hlcGost89Vio_t *items, uint64_t count, int mac)
{
    if (!ctx || !ctx->alg || count > lanes_of(ctx) || (count > 0 && !items))
        return HLC_STATUS_BAD_ARGUMENT;
    /* Refuse missing keys and buffers before anything is touched. */
    for (uint64_t i = 0; i < count; ++i) {
        const hlcGost89Vio_t *it = &items[i];
        if ((it->flags & HLC_GOST89_VIO_SKIP) || it->len == 0)
            continue;
        if (!usable_key(it->key) || !it->in || (!mac && !it->out))
            return HLC_STATUS_BAD_ARGUMENT;
    }
    ctx->items = items;
    ctx->item_count = count;
    ctx->done_mask = 0;
    ctx->partial_mask = 0;
    for (uint64_t i = 0; i < count; ++i) {
        hlcGost89Vio_t *it = &items[i];
        it->flags &= ~0xFFu;
        if (it->flags & HLC_GOST89_VIO_SKIP) {
            ctx->skipped_mask |= 1u << i;
            it->flags |= HLC_GOST89_VIO_DONE;
        } else if (it->len == 0) {
            ctx->done_mask |= 1u << i;
            it->flags |= HLC_GOST89_VIO_DONE;
        } else {
            /* Looks at the length alone, not at the offset of a begun block; whole_blocks_only
               relies on this bit. */
            if (it->len % BLOCK != 0) {
                ctx->partial_mask |= 1u << i;
                it->flags |= HLC_GOST89_VIO_PARTIAL;
            }
            it->flags |= HLC_GOST89_VIO_TAKEN;
        }
    }
    uint32_t all = all_items(count);
    if (((ctx->skipped_mask | ctx->done_mask) & all) == all)
        return HLC_STATUS_END_OF_DATA;
    return HLC_STATUS_OK;
}

static void load_keys(hlcGost89Ctx *ctx)
{
    int reversed = (ctx->options & HLC_GOST89_OPT_REVERSED) != 0;
    for (uint64_t i = 0; i < ctx->item_count; ++i) {
        const hlcGost89Vio_t *it = &ctx->items[i];
        hlcpGost89Key_t *rec = &ctx->keys[i];
        if ((it->flags & HLC_GOST89_VIO_SKIP) || !usable_key(it->key)) {
            memset(rec, 0, sizeof *rec);
            continue;
        }
        /* The whole record is taken over, mask and flags included, because the meshed key words
           are valid only under the mask they were stored with. */
        if (i == 0 && ctx->key_meshing && ctx->mesh_carried) {
            /* This message meshed already: it goes on under the meshed key. */
            *rec = ctx->mesh_key;
            continue;
        }
        const genkey_t *k = it->key;
        rec->flags = (uint32_t)k->kind;
        memcpy(rec->key, k->secret.data, KEY_BYTES);
        if (k->mask.data && k->mask.len >= KEY_BYTES)
            memcpy(rec->mask, k->mask.data, KEY_BYTES);
        else
            memset(rec->mask, 0, sizeof rec->mask);
        /* Swapping words end for end and the bytes within each reverses the 32 bytes as a whole:
           word 0 receives bytes 31 down to 28. An XOR mask can be turned the same way as the key.
           An additive mask cannot, since its carries cross byte borders, so such a record keeps
           its layout and only gets the flag. */
        if (reversed) {
            rec->flags |= HLC_GOST89_KEY_REVERSED;
            if (k->kind == GENKEY_MASK_NONE || (k->kind & HLC_GOST89_KEY_XOR_MASK)) {
                for (int j = 0; j < 4; ++j) {
                    uint32_t a = rec->key[j], b = rec->key[7 - j];
                    rec->key[j] = bswap32(b);
                    rec->key[7 - j] = bswap32(a);
                    a = rec->mask[j];
                    b = rec->mask[7 - j];
                    rec->mask[j] = bswap32(b);
                    rec->mask[7 - j] = bswap32(a);
                }
            }
        }
    }
}

static void wipe_keys(hlcGost89Ctx *ctx)
{
    /* The meshed key must be saved before the loop below destroys it. It remains in the context
       until SetMode or the free call forgets it. */
    if (ctx->key_meshing && ctx->mesh_carried && ctx->item_count == 1)
        ctx->mesh_key = ctx->keys[0];
    for (uint64_t i = 0; i < ctx->item_count; ++i) {
        if (ctx->wipe_const)
            memset(ctx->keys[i].key, KEY_WIPE_CONST, KEY_BYTES);
        else
            hlc_memreset_s(ctx->keys[i].key, KEY_BYTES);
    }
}

typedef hlcStatus_t (*worker_fn)(hlcGost89Ctx *ctx);

/* mac: a MAC call, whose items need no output. */
static hlcStatus_t run(hlcGost89Ctx *ctx, hlcGost89Vio_t *items, uint64_t count, worker_fn worker, int mac)
{
    hlcStatus_t st = attach(ctx, items, count, mac);
    if (st != HLC_STATUS_OK)
        return st;
    if (ctx->alg->after_attach)
        ctx->alg->after_attach(ctx);
    load_keys(ctx);
    if (ctx->alg->after_key_load)
        ctx->alg->after_key_load(ctx);
    st = worker ? worker(ctx) : HLC_STATUS_UNSUPPORTED;
    if (ctx->alg->before_wipe)
        ctx->alg->before_wipe(ctx);
    wipe_keys(ctx);
    if (ctx->alg->after_wipe)
        ctx->alg->after_wipe(ctx);
    return st;
}

/* MAC mode has no cipher worker. The null result makes run answer UNSUPPORTED when there is data
   to process. */
static worker_fn encrypt_worker(uint32_t mode)
{
    switch (mode) {
    case hlcID_GOST89_MODE_ECB: return gost89_ecb_encrypt;
    case hlcID_GOST89_MODE_CBC: return gost89_cbc_encrypt;
    case hlcID_GOST89_MODE_CFB: return gost89_cfb_encrypt;
    case hlcID_GOST89_MODE_CTR: return gost89_ctr_encrypt;
    default: return NULL;
    }
}

static worker_fn decrypt_worker(uint32_t mode)
{
    switch (mode) {
    case hlcID_GOST89_MODE_ECB: return gost89_ecb_decrypt;
    case hlcID_GOST89_MODE_CBC: return gost89_cbc_decrypt;
    case hlcID_GOST89_MODE_CFB: return gost89_cfb_decrypt;
    case hlcID_GOST89_MODE_CTR: return gost89_ctr_decrypt;
    default: return NULL;
    }
}

hlcStatus_t hlcpGost89Encrypt(hlcGost89Ctx *ctx, hlcGost89Vio_t *items, uint64_t count)
{
    return run(ctx, items, count, ctx ? encrypt_worker(ctx->mode) : NULL, 0);
}

hlcStatus_t hlcpGost89Decrypt(hlcGost89Ctx *ctx, hlcGost89Vio_t *items, uint64_t count)
{
    return run(ctx, items, count, ctx ? decrypt_worker(ctx->mode) : NULL, 0);
}

hlcStatus_t hlcpGost89MAC(hlcGost89Ctx *ctx, hlcGost89Vio_t *items, uint64_t count)
{
    return run(ctx, items, count, ctx && ctx->mode == hlcID_GOST89_MODE_MAC ? gost89_mac : NULL, 1);
}

hlcStatus_t hlcGost89Encrypt(hlcGost89Ctx *ctx, hlcGost89Vio_t *items, uint64_t count)
{
    return hlcpGost89Encrypt(ctx, items, count);
}

hlcStatus_t hlcGost89Decrypt(hlcGost89Ctx *ctx, hlcGost89Vio_t *items, uint64_t count)
{
    return hlcpGost89Decrypt(ctx, items, count);
}

hlcStatus_t hlcGost89MAC(hlcGost89Ctx *ctx, hlcGost89Vio_t *items, uint64_t count)
{
    return hlcpGost89MAC(ctx, items, count);
}

/* The one-buffer calls run one item that lives on their own stack frame. */
static hlcStatus_t simple(hlcGost89Ctx *ctx, const genkey_t *key, const uint8_t *in, uint8_t *out, uint64_t len,
                          hlcStatus_t (*call)(hlcGost89Ctx *, hlcGost89Vio_t *, uint64_t))
{
    hlcGost89Vio_t item;
    memset(&item, 0, sizeof item);
    item.len = len;
    item.in = in;
    item.out = out;
    item.key = key;
    hlcStatus_t st = call(ctx, &item, 1);
    /* attach stored the address of this frame's item in the context; it must not outlast the call.
       Register, offset and partial block live in the context, so a stream can be continued with
       further one-buffer calls. */
    if (ctx && ctx->items == &item) {
        ctx->items = NULL;
        ctx->item_count = 0;
    }
    return st;
}

hlcStatus_t hlcpGost89EncryptSimple(hlcGost89Ctx *ctx, const genkey_t *key, const uint8_t *in, uint8_t *out,
                                    uint64_t len)
{
    return simple(ctx, key, in, out, len, hlcpGost89Encrypt);
}

hlcStatus_t hlcpGost89DecryptSimple(hlcGost89Ctx *ctx, const genkey_t *key, const uint8_t *in, uint8_t *out,
                                    uint64_t len)
{
    return simple(ctx, key, in, out, len, hlcpGost89Decrypt);
}

hlcStatus_t hlcpGost89MACSimple(hlcGost89Ctx *ctx, const genkey_t *key, const uint8_t *in, uint64_t len)
{
    return simple(ctx, key, in, NULL, len, hlcpGost89MAC);
}

hlcStatus_t hlcGost89EncryptSimple(hlcGost89Ctx *ctx, const genkey_t *key, const uint8_t *in, uint8_t *out,
                                   uint64_t len)
{
    return hlcpGost89EncryptSimple(ctx, key, in, out, len);
}

hlcStatus_t hlcGost89DecryptSimple(hlcGost89Ctx *ctx, const genkey_t *key, const uint8_t *in, uint8_t *out,
                                   uint64_t len)
{
    return hlcpGost89DecryptSimple(ctx, key, in, out, len);
}

hlcStatus_t hlcGost89MACSimple(hlcGost89Ctx *ctx, const genkey_t *key, const uint8_t *in, uint64_t len)
{
    return hlcpGost89MACSimple(ctx, key, in, len);
}

/* Returns the MAC of the data given so far, in the caller's byte order. Nothing is finalised or
   changed, so more data may follow and the value be read again. The destination must have room for
   the descriptor's block_bytes. */
hlcStatus_t hlcpGost89MACGetValue(hlcGost89Ctx *ctx, uint8_t *dst)
{
    if (!ctx || !dst || ctx->mode != hlcID_GOST89_MODE_MAC)
        return HLC_STATUS_BAD_ARGUMENT;
    memcpy(dst, ctx->buf_out, (size_t)ctx->alg->block_bytes);
    return HLC_STATUS_OK;
}

hlcStatus_t hlcGost89MACGetValue(hlcGost89Ctx *ctx, uint8_t *dst) { return hlcpGost89MACGetValue(ctx, dst); }
