/* Seeding and output of the generator: the running XOR of a Magma counter-mode
 * keystream guarded by the block test, the regulation test of every seeding,
 * automatic reseeding, and the seeds that arrive from outside. */
#include "random_internal.h"

#include <string.h>
#include <sys/random.h>
#include <time.h>

#define BLOCK_ATTEMPTS 5
#define REGULATION_TRIES 3
#define REGULATION_BYTES 4096
#define SEEDING_OUTPUT 80
#define PHYSICAL_TESTED 4096
#define PHYSICAL_HASHED 2048
#define PHYSICAL_FAILURE_LIMIT 3
#define SEEDING_FAILURE_LIMIT 4
/* Past the default byte limit: forces the reseed check to reseed. */
#define FORCED_RESEED_BYTES 0xA00001u
/* A recovery tries this many kernel seeds: a seeding rejects about one good
 * seed in 10^5, so three rejected in a row means the output is broken. */
#define RECOVERY_SEEDS 3
/* The wait after a recovery that found no accepted seed doubles from the
 * first to the last. */
#define RECOVERY_WAIT_FIRST_MS 1000u
#define RECOVERY_WAIT_MAX_MS 60000u

uint64_t (*random_clock_hook)(void);
int (*random_recovery_source_hook)(uint8_t bytes[RANDOM_SEED_LEN]);

uint64_t random_monotonic_ms(void)
{
    if (random_clock_hook)
        return random_clock_hook();
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000u + (uint64_t)t.tv_nsec / 1000000u;
}

static int kernel_bytes(uint8_t bytes[RANDOM_SEED_LEN])
{
    if (random_recovery_source_hook)
        return random_recovery_source_hook(bytes);
    return getrandom(bytes, RANDOM_SEED_LEN, GRND_NONBLOCK) == RANDOM_SEED_LEN;
}

static uint64_t now_seconds(void) { return time_in_seconds(NULL); }

hlcStatus_t random_seed_from_bytes(random_ctx_t *ctx, const uint8_t *data, uint64_t len,
                                   random_seed_t *next_seed_out)
{
    if (!ctx || !data || len == 0)
        return HLC_STATUS_BAD_ARGUMENT;
    hlcGostHash2012Ctx h;
    uint8_t d1[32], d2[32];
    random_seed_t seed;
    hlcStatus_t st = hlcpGostHash2012Init(&h, HLC_HASH2012_256);
    if (st == HLC_STATUS_OK)
        st = hlcpGostHash2012Update(&h, data, len);
    if (st == HLC_STATUS_OK)
        st = hlcpGostHash2012Finalize(&h, d1);
    if (st == HLC_STATUS_OK)
        st = hlcpGostHash2012Init(&h, HLC_HASH2012_256);
    if (st == HLC_STATUS_OK)
        st = hlcpGostHash2012Update(&h, d1, sizeof d1);
    if (st == HLC_STATUS_OK)
        st = hlcpGostHash2012Finalize(&h, d2);
    if (st == HLC_STATUS_OK) {
        memcpy(seed.bytes, d1, 32);
        memcpy(seed.bytes + 32, d2, 8);
        st = random_seed_state(ctx, &seed, next_seed_out);
    }
    random_zero(&h, sizeof h);
    random_zero(d1, sizeof d1);
    random_zero(d2, sizeof d2);
    random_zero(&seed, sizeof seed);
    return st;
}

hlcStatus_t random_regulation(random_ctx_t *ctx)
{
    if (ctx->failed)
        return HLC_STATUS_FAIL;
    uint8_t sample[REGULATION_BYTES];
    random_seed_t scratch;
    int32_t reseeded;
    hlcStatus_t st = HLC_STATUS_FAIL;
    for (int t = 0; t < REGULATION_TRIES; ++t) {
        if (random_generate_locked(ctx, sample, sizeof sample, &reseeded, &scratch) != HLC_STATUS_OK)
            break;
        if (random_reglament_test(sample) == HLC_STATUS_OK) {
            st = HLC_STATUS_OK;
            break;
        }
    }
    if (st != HLC_STATUS_OK)
        ctx->failed = 1;
    random_zero(sample, sizeof sample);
    random_zero(&scratch, sizeof scratch);
    return st;
}

hlcStatus_t random_seed_state(random_ctx_t *ctx, const random_seed_t *seed, random_seed_t *next_seed_out)
{
    /* A reseed requested by the output of a running seeding waits for it. */
    if (ctx->seeding)
        return HLC_STATUS_OK;
    memcpy(ctx->key, seed->bytes, 32);
    memcpy(ctx->iv, seed->bytes + 32, 8);
    random_cipher_set_counter(ctx);
    memset(ctx->block, 0, sizeof ctx->block);
    ctx->seed_time = now_seconds();
    ctx->bytes_since_seed = 0;
    ctx->ready_percent = 100;
    ctx->seeding = 1;

    uint8_t local[SEEDING_OUTPUT];
    hlcStatus_t st = random_generate_locked(ctx, local, sizeof local, NULL, NULL);
    if (st == HLC_STATUS_OK)
        st = random_regulation(ctx);
    ctx->seeding = 0;
    if (st == HLC_STATUS_OK) {
        memcpy(ctx->next_seed.bytes, local, RANDOM_SEED_LEN);
        if (next_seed_out)
            memcpy(next_seed_out->bytes, local + RANDOM_SEED_LEN, RANDOM_SEED_LEN);
    }
    random_zero(local, sizeof local);
    return st;
}

hlcStatus_t random_reseed_check(random_ctx_t *ctx, int32_t *reseeded, random_seed_t *next_seed_out)
{
    if (reseeded)
        *reseeded = 0;
    uint64_t b = ctx->bytes_since_seed;
    if (ctx->bytes_since_seed <= ctx->reseed_bytes &&
        (ctx->seed_time == 0 || now_seconds() - ctx->seed_time < ctx->reseed_seconds))
        return HLC_STATUS_OK;
    random_seed_t from = ctx->next_seed, next;
    hlcStatus_t st = random_seed_state(ctx, &from, &next);
    random_zero(&from, sizeof from);
    if (st != HLC_STATUS_OK) {
        random_zero(&next, sizeof next);
        return st;
    }
    if (next_seed_out)
        *next_seed_out = next;
    else
        /* Nobody keeps the new next seed: stay due, so the next step reseeds again. */
        ctx->bytes_since_seed = b;
    random_zero(&next, sizeof next);
    if (reseeded)
        *reseeded = 1;
    return HLC_STATUS_OK;
}

/* Up to five keystream blocks; 0 and the block when one passes the block test. */
static hlcStatus_t draw_tested_block(random_ctx_t *ctx, int *passed)
{
    *passed = 0;
    for (int a = 0; a < BLOCK_ATTEMPTS; ++a) {
        /* A block that fails stays in place and is encrypted again. */
        hlcStatus_t st = random_cipher_xor_keystream(ctx, ctx->block);
        if (st != HLC_STATUS_OK)
            return st;
        if (random_dynamic_test(ctx->block) == HLC_STATUS_OK) {
            *passed = 1;
            return HLC_STATUS_OK;
        }
    }
    return HLC_STATUS_OK;
}

static hlcStatus_t forced_reseed(random_ctx_t *ctx, int32_t *reseeded, random_seed_t *next_seed_out)
{
    int32_t r = 0;
    ctx->bytes_since_seed = FORCED_RESEED_BYTES;
    hlcStatus_t st = random_reseed_check(ctx, &r, next_seed_out);
    if (st != HLC_STATUS_OK) {
        ctx->failed = 1;
        random_revoke_all_locked(ctx);
        /* The seed the reseed drew from is gone; the kernel can give
         * another. The next draw tries it, so callers keep drawing. */
        ctx->reseed_lost = 1;
        ctx->recovery_at = 0;
        ctx->ready_percent = 100;
        return st;
    }
    *reseeded |= r;
    return HLC_STATUS_OK;
}

hlcStatus_t random_next_block(random_ctx_t *ctx, uint8_t out[32], int32_t *reseeded, random_seed_t *next_seed_out)
{
    int32_t any = 0, r = 0;
    hlcStatus_t st;
    if (reseeded)
        *reseeded = 0;
    /* After five failed blocks and a forced reseed, one more round from the
     * reseeded state: a block that did not pass is never handed out. */
    for (int round = 0; round < 2; ++round) {
        int passed;
        st = draw_tested_block(ctx, &passed);
        if (st != HLC_STATUS_OK)
            return st;
        if (passed) {
            memcpy(out, ctx->block, 32);
            ctx->bytes_since_seed += 32;
            st = random_reseed_check(ctx, &r, next_seed_out);
            any |= r;
            if (st != HLC_STATUS_OK) {
                if (ctx->seeding)
                    return HLC_STATUS_TEST_FAILED;
                st = forced_reseed(ctx, &any, next_seed_out);
            }
            if (reseeded)
                *reseeded = any;
            return st;
        }
        if (ctx->seeding)
            return HLC_STATUS_TEST_FAILED;
        st = forced_reseed(ctx, &any, next_seed_out);
        if (reseeded)
            *reseeded = any;
        if (st != HLC_STATUS_OK)
            return st;
    }
    /* Five failures right after a fresh reseed: the keystream is broken. */
    ctx->failed = 1;
    random_revoke_all_locked(ctx);
    return HLC_STATUS_FAIL;
}

hlcStatus_t random_generate_locked(random_ctx_t *ctx, uint8_t *out, uint64_t len, int32_t *reseeded,
                                   random_seed_t *next_seed_out)
{
    if (!out || len == 0)
        return HLC_STATUS_BAD_ARGUMENT;
    if (reseeded)
        *reseeded = 0;
    uint8_t block[32];
    hlcStatus_t st = HLC_STATUS_OK;
    while (len > 0) {
        int32_t r = 0;
        st = random_next_block(ctx, block, &r, next_seed_out);
        if (st != HLC_STATUS_OK)
            break;
        uint64_t k = len < 32 ? len : 32;
        memcpy(out, block, (size_t)k);
        out += k;
        len -= k;
        if (r && reseeded)
            *reseeded = 1;
    }
    random_zero(block, sizeof block);
    return st;
}

/* A generator an automatic reseed failed: its state mixed with fresh kernel
 * bytes is seeded anew, through the same tests as any seeding, up to three
 * times. Without an accepted seed it stays failed, and the next try waits
 * for a time that doubles with every recovery that failed. */
static hlcStatus_t recover_locked(random_ctx_t *ctx, random_seed_t *next_seed_out)
{
    const uint64_t now = random_monotonic_ms();
    if (now < ctx->recovery_at)
        return HLC_STATUS_FAIL;
    hlcStatus_t st = HLC_STATUS_FAIL;
    uint8_t fresh[RANDOM_SEED_LEN];
    random_seed_t material, next;
    for (int attempt = 0; attempt < RECOVERY_SEEDS && st != HLC_STATUS_OK; ++attempt) {
        if (!kernel_bytes(fresh))
            break;
        memcpy(material.bytes, ctx->key, 32);
        memcpy(material.bytes + 32, ctx->iv, 8);
        for (int i = 0; i < RANDOM_SEED_LEN; ++i)
            material.bytes[i] ^= fresh[i];
        /* A failed regulation locked it; each seed is tested afresh. */
        ctx->failed = 0;
        st = random_seed_state(ctx, &material, &next);
    }
    if (st == HLC_STATUS_OK) {
        ctx->failed = 0;
        ctx->reseed_lost = 0;
        ctx->recovery_failures = 0;
        ctx->recovery_at = 0;
        if (next_seed_out)
            *next_seed_out = next;
    } else {
        random_revoke_all_locked(ctx);
        ctx->failed = 1;
        ctx->ready_percent = 100;
        uint64_t wait = RECOVERY_WAIT_FIRST_MS;
        for (int32_t k = 0; k < ctx->recovery_failures && wait < RECOVERY_WAIT_MAX_MS; ++k)
            wait *= 2;
        if (wait > RECOVERY_WAIT_MAX_MS)
            wait = RECOVERY_WAIT_MAX_MS;
        ctx->recovery_failures += 1;
        ctx->recovery_at = now + wait;
        st = HLC_STATUS_FAIL;
    }
    random_zero(fresh, sizeof fresh);
    random_zero(&material, sizeof material);
    random_zero(&next, sizeof next);
    return st;
}

static hlcStatus_t generate(random_ctx_t *ctx, uint8_t *out, uint64_t len, int32_t *reseeded,
                            random_seed_t *next_seed_out, int recover)
{
    ctx = random_pick(ctx);
    pthread_mutex_lock(&ctx->lock);
    if (reseeded)
        *reseeded = 0;
    hlcStatus_t st = HLC_STATUS_OK;
    if (ctx->failed) {
        st = HLC_STATUS_FAIL;
        if (recover && ctx->reseed_lost && out && len > 0) {
            st = recover_locked(ctx, next_seed_out);
            if (st == HLC_STATUS_OK && reseeded)
                *reseeded = 1;
        }
    }
    if (st == HLC_STATUS_OK) {
        int32_t r = 0;
        /* A recovery's next seed is the one to keep unless this output reseeds again. */
        st = random_generate_locked(ctx, out, len, &r, next_seed_out);
        if (reseeded && r)
            *reseeded = 1;
    }
    pthread_mutex_unlock(&ctx->lock);
    return st;
}

hlcStatus_t random_generate(random_ctx_t *ctx, uint8_t *out, uint64_t len, int32_t *reseeded,
                            random_seed_t *next_seed_out)
{
    return generate(ctx, out, len, reseeded, next_seed_out, 1);
}

hlcStatus_t random_generate_unrecovered(random_ctx_t *ctx, uint8_t *out, uint64_t len, int32_t *reseeded,
                                        random_seed_t *next_seed_out)
{
    return generate(ctx, out, len, reseeded, next_seed_out, 0);
}

hlcStatus_t random_set_custom_seed(random_ctx_t *ctx, const random_seed_t *seed, random_seed_t *next_seed_out)
{
    ctx = random_pick(ctx);
    pthread_mutex_lock(&ctx->lock);
    hlcStatus_t st;
    if (ctx->failed)
        st = HLC_STATUS_FAIL;
    else if (!seed)
        st = HLC_STATUS_BAD_ARGUMENT;
    else {
        random_seed_t copy = *seed; /* seed and next_seed_out may be one record */
        st = random_seed_state(ctx, &copy, next_seed_out);
        random_zero(&copy, sizeof copy);
    }
    pthread_mutex_unlock(&ctx->lock);
    return st;
}

void random_set_seed_custom_expiration(random_ctx_t *ctx, uint64_t max_bytes, uint64_t max_seconds)
{
    ctx = random_pick(ctx);
    pthread_mutex_lock(&ctx->lock);
    ctx->reseed_bytes = max_bytes;
    ctx->reseed_seconds = max_seconds;
    pthread_mutex_unlock(&ctx->lock);
}

hlcStatus_t random_add_physical_entropy(random_ctx_t *ctx, const binstr_t *noise, random_seed_t *next_seed_out)
{
    if (!noise || !noise->data || noise->len < PHYSICAL_TESTED + PHYSICAL_HASHED)
        return HLC_STATUS_BAD_ARGUMENT;
    ctx = random_pick(ctx);
    pthread_mutex_lock(&ctx->lock);
    hlcStatus_t st;
    if (ctx->failed) {
        st = HLC_STATUS_FAIL;
    } else if (ctx->test_failures >= PHYSICAL_FAILURE_LIMIT) {
        ctx->failed = 1;
        st = HLC_STATUS_FAIL;
    } else if (random_reglament_test(noise->data) != HLC_STATUS_OK) {
        ctx->test_failures += 1;
        if (ctx->test_failures >= PHYSICAL_FAILURE_LIMIT) {
            ctx->failed = 1;
            st = HLC_STATUS_FAIL;
        } else {
            st = HLC_STATUS_TEST_FAILED;
        }
    } else if (random_seed_from_bytes(ctx, noise->data + PHYSICAL_TESTED, PHYSICAL_HASHED, next_seed_out) ==
               HLC_STATUS_OK) {
        st = HLC_STATUS_OK;
    } else {
        ctx->test_failures += 1;
        random_revoke_all_locked(ctx);
        if (ctx->test_failures >= SEEDING_FAILURE_LIMIT)
            ctx->failed = 1;
        /* A failed regulation inside the seeding has locked it already. */
        st = ctx->failed ? HLC_STATUS_FAIL : HLC_STATUS_TEST_FAILED;
    }
    pthread_mutex_unlock(&ctx->lock);
    return st;
}

hlcStatus_t random_add_external_bytes(random_ctx_t *ctx, const binstr_t *bytes, random_seed_t *next_seed_out)
{
    if (!bytes || !bytes->data || bytes->len < RANDOM_SEED_LEN)
        return HLC_STATUS_BAD_ARGUMENT;
    ctx = random_pick(ctx);
    pthread_mutex_lock(&ctx->lock);
    hlcStatus_t st = HLC_STATUS_FAIL; /* the failed state changes nothing */
    if (!ctx->failed) {
        random_seed_t material;
        memcpy(material.bytes, ctx->key, 32);
        memcpy(material.bytes + 32, ctx->iv, 8);
        for (int i = 0; i < RANDOM_SEED_LEN; ++i)
            material.bytes[i] ^= bytes->data[i];
        st = random_seed_state(ctx, &material, next_seed_out);
        random_zero(&material, sizeof material);
    }
    pthread_mutex_unlock(&ctx->lock);
    return st;
}
