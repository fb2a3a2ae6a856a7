/* Entropy collection: items from six source kinds, their estimates,
 * readiness, revocation, and the seeding from collected bits at 100. */
#include "random_internal.h"

#include <string.h>

/* Turns batches of raw noise bits into entropy points and, once the points fill the quota, into a
   new seed. random_add_entropy checks the batch, opens a history entry and sends the items down
   one of two paths, which gather bits in ctx->sources and set ctx->points; seed_from_sources then
   hands the pooled bits to the seeding. History entries hold bit counts per kind, so
   random_revoke_last_entropy can undo the newest batch. Apart from random_init, which comes first,
   and random_cleanup, which comes last, the public calls take ctx->lock, while the static helpers
   and random_revoke_all_locked expect it held. */
static const int32_t BITS_PER_SAMPLE[RANDOM_SOURCE_KINDS] = {8, 4, 6, 6, 3, 1};

/* Points for kind 5 items of the six-item path, which are not estimated. */
#define KIND5_ITEM_POINTS 10
#define ESTIMATE_FAILURE_LIMIT 3
/* Counted in ctx->test_failures, which random_add_physical_entropy also raises, so failures of
   both routes add up. */
#define TEST_FAILURE_LIMIT 4

hlcStatus_t random_init(random_ctx_t *ctx)
{
    /* Null is refused here, whereas the calls that go through random_pick take it to mean the
       library's own generator. */
    if (!ctx)
        return HLC_STATUS_BAD_ARGUMENT;
    memset(ctx, 0, sizeof *ctx);
    if (pthread_mutex_init(&ctx->lock, NULL) != 0)
        return HLC_STATUS_FAIL;
    memcpy(ctx->bits_per_sample, BITS_PER_SAMPLE, sizeof BITS_PER_SAMPLE);
    ctx->reseed_bytes = RANDOM_RESEED_BYTES;
    ctx->reseed_seconds = RANDOM_RESEED_SECONDS;
    return random_cipher_setup(ctx);
}

void random_cleanup(random_ctx_t *ctx)
{
    if (!ctx)
        return;
    for (int k = 0; k < RANDOM_SOURCE_KINDS; ++k)
        random_bitbuf_clear(&ctx->sources[k]);
    /* Must come before the cipher record is zeroed below, because the release works on the fields
       of that record. */
    random_cipher_release(ctx);
    /* The key, counter and seeds would let anyone who reads the record
     * reproduce past and future output. */
    random_zero(ctx->key, sizeof ctx->key);
    random_zero(ctx->iv, sizeof ctx->iv);
    random_zero(&ctx->next_seed, sizeof ctx->next_seed);
    random_zero(ctx->block, sizeof ctx->block);
    random_zero(&ctx->cipher, sizeof ctx->cipher);
    /* The lock is destroyed without ever being taken here, so no other thread may still be using
       or waiting on the generator. */
    pthread_mutex_destroy(&ctx->lock);
}

/* Takes the lock itself, so it must not be called with the lock held. The kind1_disabled flag and
   the reseed limits keep their values. */
void random_restart(random_ctx_t *ctx)
{
    pthread_mutex_lock(&ctx->lock);
    random_revoke_all_locked(ctx);
    ctx->failed = 0;
    ctx->test_failures = 0;
    ctx->estimate_failures = 0;
    ctx->reseed_lost = 0;
    ctx->recovery_failures = 0;
    ctx->recovery_at = 0;
    pthread_mutex_unlock(&ctx->lock);
}

/* Leaves key and IV alone: recover_locked still mixes them with fresh kernel bytes after a
   revocation. The failed flag and the failure counts also stay as they are. */
void random_revoke_all_locked(random_ctx_t *ctx)
{
    ctx->ready_percent = 0;
    ctx->points = 0;
    for (int k = 0; k < RANDOM_SOURCE_KINDS; ++k)
        random_bitbuf_clear(&ctx->sources[k]);
    random_zero(ctx->history, sizeof ctx->history);
    ctx->history_count = 0;
    random_zero(&ctx->next_seed, sizeof ctx->next_seed);
    random_zero(ctx->block, sizeof ctx->block);
    /* A zero seed time makes random_reseed_check skip the age limit, leaving only the byte limit
       in force until the next seeding. */
    ctx->seed_time = 0;
    ctx->bytes_since_seed = 0;
}

/* Rounds down, so 258 points give 99 and only 259 give 100. The product is formed in 64 bits so
   that a large point count cannot overflow. */
static int32_t readiness_of(int32_t points)
{
    int32_t r = (int32_t)((int64_t)points * 100 / RANDOM_FULL_POINTS);
    return r > 100 ? 100 : r;
}

/* A negative estimate: everything goes, and the third one locks the generator. */
static hlcStatus_t estimate_failed(random_ctx_t *ctx)
{
    ctx->estimate_failures += 1;
    random_revoke_all_locked(ctx);
    if (ctx->estimate_failures >= ESTIMATE_FAILURE_LIMIT) {
        ctx->failed = 1;
        return HLC_STATUS_FAIL;
    }
    /* OK means only that the generator is not locked. Both callers turn it into END_OF_DATA, a
       private signal that stops random_add_entropy before it computes readiness. */
    return HLC_STATUS_OK;
}

/* A failed combined test or seeding: everything goes, and the fourth locks. */
static hlcStatus_t test_failed(random_ctx_t *ctx)
{
    ctx->test_failures += 1;
    random_revoke_all_locked(ctx);
    if (ctx->test_failures >= TEST_FAILURE_LIMIT)
        ctx->failed = 1;
    /* A failed regulation inside the seeding may already have locked it. */
    return ctx->failed ? HLC_STATUS_FAIL : HLC_STATUS_OK;
}

static int32_t *open_history_entry(random_ctx_t *ctx)
{
    /* With the history full, the oldest entry is shifted out. Its bits stay in the sources but can
       no longer be revoked one batch at a time. */
    if (ctx->history_count == RANDOM_HISTORY_LEN) {
        memmove(ctx->history[0], ctx->history[1], sizeof ctx->history[0] * (RANDOM_HISTORY_LEN - 1));
        ctx->history_count -= 1;
    }
    int32_t *entry = ctx->history[ctx->history_count++];
    memset(entry, 0, sizeof ctx->history[0]);
    return entry;
}

/* Six items, one per position: each is filtered and estimated on its own. */
static hlcStatus_t add_six_items(random_ctx_t *ctx, const random_entropy_t *items, int32_t *entry, int32_t *s)
{
    random_bitbuf_t local;
    hlcStatus_t st = HLC_STATUS_OK;
    *s = 0;
    for (int p = 0; p < 6; ++p) {
        const random_entropy_t *it = &items[p];
        random_bitbuf_clear(&local);
        /* The result needs no check: the buffer was just cleared and random_add_entropy has
           already limited nbits to its capacity. */
        random_bitbuf_append(&local, it->data, it->nbits);
        int32_t pts;
        if (it->kind == 5) {
            pts = KIND5_ITEM_POINTS;
        } else {
            /* The filter edits local in place, so the bits pooled and recorded below are the
               filtered ones, not those the caller passed. */
            int32_t width = random_column_filter(&local, ctx->bits_per_sample[it->kind]);
            if (width <= 1)
                continue;
            pts = calculate_entropy_portion(&local, width);
            if (pts == -1) {
                st = estimate_failed(ctx);
                random_bitbuf_clear(&local);
                return st == HLC_STATUS_OK ? HLC_STATUS_END_OF_DATA : st;
            }
        }
        /* Points are added to the running total here, whereas add_accumulating replaces the total
           with a fresh estimate of all sources. */
        ctx->points += pts;
        if (random_bitbuf_append(&ctx->sources[it->kind], local.bits, local.nbits) != HLC_STATUS_OK) {
            random_revoke_all_locked(ctx);
            random_bitbuf_clear(&local);
            return HLC_STATUS_BUFFER_TOO_SMALL;
        }
        entry[it->kind] = local.nbits;
        *s += ctx->sources[p].nbits;
    }
    random_bitbuf_clear(&local);
    return st;
}

/* Any other number of items: raw bits accumulate per kind, and each source
 * is estimated as a whole. */
static hlcStatus_t add_accumulating(random_ctx_t *ctx, const random_entropy_t *items, uint64_t count,
                                    int32_t *entry, int32_t *s)
{
    for (uint64_t i = 0; i < count; ++i) {
        const random_entropy_t *it = &items[i];
        if (it->kind == 1 && ctx->kind1_disabled)
            continue;
        if (random_bitbuf_append(&ctx->sources[it->kind], it->data, it->nbits) != HLC_STATUS_OK) {
            random_revoke_all_locked(ctx);
            return HLC_STATUS_BUFFER_TOO_SMALL;
        }
        entry[it->kind] = it->nbits;
    }
    int32_t total = 0;
    *s = 0;
    for (int k = 0; k < RANDOM_SOURCE_KINDS; ++k) {
        if (ctx->sources[k].nbits == 0)
            continue;
        /* Sources under 22 samples earn 0 points but keep their bits for later calls. At 8 bits
           per sample, that means anything below 176 bits. */
        int32_t e = random_estimate_source(&ctx->sources[k], ctx->bits_per_sample[k]);
        if (e == -1) {
            if (k == 1) {
                /* A biased kind-1 source is switched off for good rather than counted as a failure. */
                ctx->kind1_disabled = 1;
                random_bitbuf_clear(&ctx->sources[1]);
                continue;
            }
            hlcStatus_t st = estimate_failed(ctx);
            return st == HLC_STATUS_OK ? HLC_STATUS_END_OF_DATA : st;
        }
        total += e;
        *s += ctx->sources[k].nbits;
    }
    ctx->points = total;
    return HLC_STATUS_OK;
}

/* Readiness reached 100: test the collected bits and seed from their hash. */
static hlcStatus_t seed_from_sources(random_ctx_t *ctx, random_seed_t *next_seed_out)
{
    random_bitbuf_t combined;
    random_bitbuf_clear(&combined);
    hlcStatus_t st = HLC_STATUS_OK;
    /* Sources are joined in order of kind. Together they must fit into one bit buffer, although
       each has a buffer of that size to itself; an overflow discards everything without counting
       as a failure. */
    for (int k = 0; k < RANDOM_SOURCE_KINDS && st == HLC_STATUS_OK; ++k)
        st = random_bitbuf_append(&combined, ctx->sources[k].bits, ctx->sources[k].nbits);
    if (st != HLC_STATUS_OK) {
        random_bitbuf_clear(&combined);
        random_revoke_all_locked(ctx);
        return HLC_STATUS_BUFFER_TOO_SMALL;
    }
    if (random_combined_test(&combined) != HLC_STATUS_OK) {
        random_bitbuf_clear(&combined);
        return test_failed(ctx);
    }
    /* Only whole bytes are hashed; the points were checked to cover the rest. */
    st = random_seed_from_bytes(ctx, combined.bits, (uint64_t)combined.nbits / 8, next_seed_out);
    random_bitbuf_clear(&combined);
    if (st != HLC_STATUS_OK)
        return test_failed(ctx);
    return HLC_STATUS_OK;
}

hlcStatus_t random_add_entropy(random_ctx_t *ctx, const random_entropy_t *items, uint64_t count,
                               random_seed_t *next_seed_out)
{
    ctx = random_pick(ctx);
    pthread_mutex_lock(&ctx->lock);
    hlcStatus_t st = HLC_STATUS_OK;
    if (ctx->failed) {
        st = HLC_STATUS_FAIL;
        goto out;
    }
    if (count > 0 && !items) {
        st = HLC_STATUS_BAD_ARGUMENT;
        goto out;
    }
    /* The whole batch is checked before any state changes, so a bad item leaves no partial entry.
       The kind later indexes sources and entry unchecked; null data is accepted only with zero
       bits. */
    for (uint64_t i = 0; i < count; ++i) {
        if (items[i].kind < 0 || items[i].kind >= RANDOM_SOURCE_KINDS || items[i].nbits < 0 ||
            items[i].nbits > RANDOM_BITBUF_BITS || (items[i].nbits > 0 && !items[i].data)) {
            st = HLC_STATUS_BAD_ARGUMENT;
            goto out;
        }
    }
    int32_t *entry = open_history_entry(ctx);
    int32_t s = 0;
    st = count == 6 ? add_six_items(ctx, items, entry, &s) : add_accumulating(ctx, items, count, entry, &s);
    if (st == HLC_STATUS_END_OF_DATA) {
        /* A negative estimate below the limit: taken back, reported as accepted. */
        st = HLC_STATUS_OK;
        goto out;
    }
    if (st != HLC_STATUS_OK)
        goto out;
    ctx->ready_percent = readiness_of(ctx->points);
    if (ctx->ready_percent == 100) {
        /* Bits beyond the last whole byte are not hashed, so each must be covered by an extra
           point. With s = 300, 4 bits are left over and 263 points are needed; at 260 readiness is
           held at 99 and the pool waits for more. */
        if (s % 8 != 0 && ctx->points < RANDOM_FULL_POINTS + s % 8) {
            ctx->ready_percent = 99;
            goto out;
        }
        /* A rejected pool below the failure limit also comes back as OK, with readiness reset to 0
           and next_seed_out not filled by an accepted seeding. Callers learn the difference from
           random_get_ready_percent. */
        st = seed_from_sources(ctx, next_seed_out);
        if (st != HLC_STATUS_OK)
            goto out;
    }
    st = ctx->failed ? HLC_STATUS_FAIL : HLC_STATUS_OK;
out:
    pthread_mutex_unlock(&ctx->lock);
    return st;
}

hlcStatus_t random_revoke_last_entropy(random_ctx_t *ctx)
{
    ctx = random_pick(ctx);
    pthread_mutex_lock(&ctx->lock);
    hlcStatus_t st = HLC_STATUS_OK;
    if (ctx->failed) {
        st = HLC_STATUS_FAIL;
        goto out;
    }
    if (ctx->history_count == 0)
        goto out;
    int32_t *entry = ctx->history[ctx->history_count - 1];
    for (int k = 0; k < RANDOM_SOURCE_KINDS; ++k) {
        if (k == 1 && ctx->kind1_disabled)
            continue;
        random_bitbuf_truncate(&ctx->sources[k], entry[k]);
    }
    memset(entry, 0, sizeof ctx->history[0]);
    ctx->history_count -= 1;
    /* Points are estimated anew from whole sources, so the flat points and per-item estimates of
       the six-item path are not carried over. */
    int32_t total = 0;
    for (int k = 0; k < RANDOM_SOURCE_KINDS; ++k) {
        if (ctx->sources[k].nbits == 0)
            continue;
        int32_t e = random_estimate_source(&ctx->sources[k], ctx->bits_per_sample[k]);
        if (e == -1) {
            /* A negative estimate here empties the pool but does not count towards the failure
               limit, and the call still returns OK. */
            random_revoke_all_locked(ctx);
            goto out;
        }
        total += e;
    }
    ctx->points = total;
    /* Only the readiness figure changes: no seeding starts here, and a key already installed from
       the revoked bits stays in use. */
    ctx->ready_percent = readiness_of(total);
out:
    pthread_mutex_unlock(&ctx->lock);
    return st;
}

void random_revoke_all_entropy(random_ctx_t *ctx)
{
    ctx = random_pick(ctx);
    pthread_mutex_lock(&ctx->lock);
    random_revoke_all_locked(ctx);
    pthread_mutex_unlock(&ctx->lock);
}

/* The figure does not come from collected points alone: random_seed_state sets it to 100 for seeds
   from outside, and a failed generator awaiting recovery also shows 100. */
int32_t random_get_ready_percent(random_ctx_t *ctx)
{
    ctx = random_pick(ctx);
    pthread_mutex_lock(&ctx->lock);
    int32_t r = ctx->ready_percent;
    pthread_mutex_unlock(&ctx->lock);
    return r;
}
