/* The streaming loop shared by the block hashes: fill the pending block,
 * absorb every whole block, keep the tail. Inlined with a constant absorb
 * routine, so it costs nothing over a hand-written loop. */
#ifndef HLCRYPT_HASH_BLOCK_FEED_H
#define HLCRYPT_HASH_BLOCK_FEED_H

#include <stdint.h>
#include <string.h>

/* Absorbs one whole block that the loop has copied into `m`. */
typedef void (*hlcp_absorb_fn)(void *ctx, void *work);

/* Returns 1 when at least one block went through `work` (so the caller wipes it). */
static inline __attribute__((always_inline)) int hlcp_feed_blocks(
    void *ctx, uint8_t *buffer, uint64_t *buffered, uint64_t block, const uint8_t *p, uint64_t len,
    void *work, uint8_t *m, hlcp_absorb_fn absorb)
{
    int used = 0;
    if (*buffered) {
        uint64_t take = block - *buffered;
        if (take > len)
            take = len;
        memcpy(buffer + *buffered, p, take);
        *buffered += take;
        p += take;
        len -= take;
        if (*buffered < block)
            return 0;
        memcpy(m, buffer, block);
        absorb(ctx, work);
        *buffered = 0;
        used = 1;
    }
    for (; len >= block; p += block, len -= block) {
        memcpy(m, p, block);
        absorb(ctx, work);
        used = 1;
    }
    if (len) {
        memcpy(buffer, p, len);
        *buffered = len;
    }
    return used;
}

#endif
