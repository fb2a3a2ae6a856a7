/* Block source of the secure wipe: a private generator whose output only
 * overwrites memory. It is seeded from the kernel, never from rand(), which
 * would be predictable and would disturb the host program's own rand(). */
#include "internal.h"

#include <pthread.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>

static pthread_mutex_t wipe_lock = PTHREAD_MUTEX_INITIALIZER;
static uint64_t wipe_state[4];

static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

/* xoshiro256**: fast, and its output needs no secrecy. */
static uint64_t next_word(void)
{
    uint64_t *s = wipe_state;
    uint64_t result = rotl(s[1] * 5, 7) * 9;
    uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
}

hlcStatus_t hlcp_wipe_source_init(void)
{
    uint64_t seed[4] = {0};
    ssize_t got = getrandom(seed, sizeof seed, GRND_NONBLOCK);
    if (got != (ssize_t)sizeof seed) {
        /* Early boot without an initialised pool: time is still good enough to overwrite with. */
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        seed[0] ^= (uint64_t)ts.tv_sec * 0x9E3779B97F4A7C15ull;
        seed[1] ^= (uint64_t)ts.tv_nsec;
        seed[2] ^= (uint64_t)(uintptr_t)&seed;
        seed[3] ^= 0xD1B54A32D192ED03ull;
    }
    pthread_mutex_lock(&wipe_lock);
    memcpy(wipe_state, seed, sizeof seed);
    if ((wipe_state[0] | wipe_state[1] | wipe_state[2] | wipe_state[3]) == 0)
        wipe_state[0] = 1;
    pthread_mutex_unlock(&wipe_lock);
    return HLC_STATUS_OK;
}

hlcStatus_t hlcp_wipe_source_draw(uint8_t block[32])
{
    pthread_mutex_lock(&wipe_lock);
    for (int i = 0; i < 4; ++i) {
        uint64_t w = next_word();
        memcpy(block + 8 * i, &w, 8);
    }
    pthread_mutex_unlock(&wipe_lock);
    return HLC_STATUS_OK;
}
