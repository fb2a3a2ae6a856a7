/* Bounded fill and the secure wipe. */
#include "internal.h"

#include <pthread.h>

int hlc_memset_s(void *dst, int64_t size, int value, uint64_t count)
{
    if (!dst || size < 0 || count > (uint64_t)size)
        return -1;
    volatile uint8_t *p = (volatile uint8_t *)dst;
    for (uint64_t i = 0; i < count; ++i)
        p[i] = (uint8_t)value;
    return 0;
}

static pthread_once_t wipe_once = PTHREAD_ONCE_INIT;
static volatile hlcStatus_t wipe_once_status = HLC_STATUS_NOT_INITIALIZED;

static void wipe_lazy_setup(void)
{
    wipe_once_status = hlcp_wipe_source_init();
}

hlcStatus_t hlcpMemResetRandomInit(void)
{
    /* Every start-up reseeds; the once-guard only covers wipes before the first one. */
    pthread_once(&wipe_once, wipe_lazy_setup);
    return hlcp_wipe_source_init();
}

hlcStatus_t (*hlcp_wipe_draw_hook)(uint8_t block[32]);

static hlcStatus_t wipe_draw(uint8_t block[32])
{
    if (hlcp_wipe_draw_hook)
        return hlcp_wipe_draw_hook(block);
    /* A wipe before any start-up still overwrites: the generator is set up here, once. */
    pthread_once(&wipe_once, wipe_lazy_setup);
    if (wipe_once_status != HLC_STATUS_OK)
        return wipe_once_status;
    return hlcp_wipe_source_draw(block);
}

int hlc_memreset_s(void *buf, int64_t len)
{
    if (!buf || len < 0)
        return -1;
    volatile uint8_t *p = (volatile uint8_t *)buf;
    uint8_t block[32];
    unsigned left = 0;
    for (int64_t i = 0; i < len; ++i) {
        if (left == 0) {
            hlcStatus_t st = wipe_draw(block);
            if (st != HLC_STATUS_OK) {
                /* The caller still learns of the failure, but no secret may
                 * stay behind: the rest is cleared with zeros. */
                for (; i < len; ++i)
                    p[i] = 0;
                return (int)st;
            }
            left = sizeof block;
        }
        --left;
        p[i] = block[left];
    }
    return 0;
}
