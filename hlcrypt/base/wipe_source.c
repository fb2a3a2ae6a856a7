/* Block source of the secure wipe: a private generator of the library's own
 * kind whose output only overwrites memory. It never receives entropy; its
 * seed comes from the kernel (the time only when the kernel has none yet),
 * never from rand(), which is predictable and belongs to the host program. */
#include "internal.h"
#include "../rng/random_internal.h"

#include <pthread.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>

static random_ctx_t wipe_random;
/* Receives each next seed the generator reports; not secret beyond the wipe. */
static random_seed_t wipe_seed;
static int32_t wipe_reseeded;
static int wipe_ready;
/* Serialises the recovery of draws. When a recovery runs out of seeds, the
 * draws fail at once until wipe_retry_at (monotonic milliseconds) instead of
 * re-running three seedings per wipe; the first draw after it tries the
 * kernel again, and each failed try doubles the wait up to its cap. A process
 * that runs for months so comes back once the kernel gives good seeds. */
static pthread_mutex_t wipe_recovery_lock = PTHREAD_MUTEX_INITIALIZER;
static int wipe_broken;
static uint64_t wipe_retry_at;
static uint64_t wipe_backoff;

#define WIPE_BACKOFF_FIRST_MS 1000u
#define WIPE_BACKOFF_MAX_MS 60000u

/* Records the outcome of a seeding from the kernel; under the recovery lock. */
static void note_recovery(hlcStatus_t st)
{
    if (st == HLC_STATUS_OK) {
        wipe_broken = 0;
        wipe_backoff = 0;
        return;
    }
    wipe_broken = 1;
    wipe_backoff = wipe_backoff == 0 ? WIPE_BACKOFF_FIRST_MS
                   : wipe_backoff >= WIPE_BACKOFF_MAX_MS / 2 ? WIPE_BACKOFF_MAX_MS
                                                              : wipe_backoff * 2;
    wipe_retry_at = random_monotonic_ms() + wipe_backoff;
}

/* A seeding fails its statistical tests about once in 10^5 on a good seed
 * (the tests have fixed significance levels); three seeds from the kernel
 * all failing is below one in 10^15. */
#define WIPE_SEED_ATTEMPTS 3

void (*hlcp_wipe_seed_hook)(random_seed_t *seed);

static void fresh_seed(random_seed_t *seed)
{
    if (hlcp_wipe_seed_hook) {
        hlcp_wipe_seed_hook(seed);
        return;
    }
    memset(seed, 0, sizeof *seed);
    ssize_t got = getrandom(seed->bytes, sizeof seed->bytes, GRND_NONBLOCK);
    if (got == (ssize_t)sizeof seed->bytes)
        return;
    /* Early boot without an initialised pool: the time is still good enough to overwrite with. */
    struct timespec rt, mono;
    clock_gettime(CLOCK_REALTIME, &rt);
    clock_gettime(CLOCK_MONOTONIC, &mono);
    uint64_t words[5] = {(uint64_t)rt.tv_sec, (uint64_t)rt.tv_nsec, (uint64_t)mono.tv_sec,
                         (uint64_t)mono.tv_nsec, (uint64_t)(uintptr_t)&rt};
    for (size_t i = 0; i < sizeof seed->bytes; ++i)
        seed->bytes[i] ^= (uint8_t)(words[i / 8] >> (8 * (i % 8)));
}

/* Seeds the generator from the kernel, replacing a seed the statistical
 * tests reject by a fresh one; restarts the generator first, as a failed
 * regulation locks it. */
static hlcStatus_t seed_from_kernel(void)
{
    random_seed_t seed, failed_seed;
    hlcStatus_t st = HLC_STATUS_FAIL;
    for (int attempt = 0; attempt < WIPE_SEED_ATTEMPTS; ++attempt) {
        fresh_seed(&seed);
        /* The same seed fails the same way: a source that repeats itself
         * (a stuck kernel pool, a stopped clock) is broken, not unlucky. */
        if (attempt > 0 && memcmp(seed.bytes, failed_seed.bytes, sizeof seed.bytes) == 0)
            break;
        random_restart(&wipe_random);
        st = random_set_custom_seed(&wipe_random, &seed, &wipe_seed);
        if (st == HLC_STATUS_OK)
            break;
        failed_seed = seed;
    }
    explicit_bzero(&seed, sizeof seed);
    explicit_bzero(&failed_seed, sizeof failed_seed);
    return st;
}

/* Called once before any wipe (under a once-guard) and at every start-up
 * (under the instance lock): the first call sets the generator up, every
 * call seeds it afresh. */
hlcStatus_t hlcp_wipe_source_init(void)
{
    if (!wipe_ready) {
        /* The Magma tables may be needed before the library is started. */
        hlcStatus_t st = hlcpGost89SboxInit(HLC_SBOX_TC26_Z_ALIAS, NULL);
        if (st == HLC_STATUS_OK)
            st = random_init(&wipe_random);
        if (st != HLC_STATUS_OK)
            return st;
        wipe_ready = 1;
    }
    pthread_mutex_lock(&wipe_recovery_lock);
    hlcStatus_t st = seed_from_kernel();
    /* A start-up seeds whatever the back-off says; its outcome starts it afresh. */
    wipe_backoff = 0;
    note_recovery(st);
    pthread_mutex_unlock(&wipe_recovery_lock);
    return st;
}

hlcStatus_t hlcp_wipe_source_draw(uint8_t block[32])
{
    hlcStatus_t st = random_generate_unrecovered(&wipe_random, block, 32, &wipe_reseeded, &wipe_seed);
    if (st == HLC_STATUS_OK)
        return st;
    /* The automatic reseed runs the same statistical tests as a start-up and
     * rejects a good seed as often; the generator has locked itself. A
     * long-running process recovers the way a start-up does, from the kernel. */
    pthread_mutex_lock(&wipe_recovery_lock);
    if (wipe_broken && random_monotonic_ms() < wipe_retry_at) {
        st = HLC_STATUS_FAIL;
    } else {
        /* Another thread may have recovered while this one waited. */
        st = random_generate_unrecovered(&wipe_random, block, 32, &wipe_reseeded, &wipe_seed);
        if (st != HLC_STATUS_OK) {
            st = seed_from_kernel();
            if (st == HLC_STATUS_OK)
                st = random_generate_unrecovered(&wipe_random, block, 32, &wipe_reseeded, &wipe_seed);
            note_recovery(st);
        }
    }
    pthread_mutex_unlock(&wipe_recovery_lock);
    return st;
}

random_ctx_t *hlcp_wipe_source_ctx(void) { return &wipe_random; }
