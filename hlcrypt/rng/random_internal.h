/* Internal routines of the random generator, shared by its source files and
 * reached by the white-box tests. */
#ifndef HLCRYPT_RNG_RANDOM_INTERNAL_H
#define HLCRYPT_RNG_RANDOM_INTERNAL_H

#include "../base/internal.h"
#include "hlcrypt/hlc_random.h"

HLC_BEGIN_DECLS

/* Zeroes memory in a way the compiler keeps; used for the generator's own
 * buffers, which must not call the secure wipe (it draws on a generator). */
void random_zero(void *p, size_t n);

/* Bit buffers. */
void random_bitbuf_clear(random_bitbuf_t *b);
/* Appends nbits bits of data; 10 and no change when the buffer would pass 1024 bits. */
hlcStatus_t random_bitbuf_append(random_bitbuf_t *b, const uint8_t *data, int32_t nbits);
void random_bitbuf_truncate(random_bitbuf_t *b, int32_t m);
void random_bitbuf_drop_column(random_bitbuf_t *b, int32_t r, int32_t d);

/* ones[c] = set bits at positions i < n with i mod d = c. */
void random_column_ones(const random_bitbuf_t *b, int32_t n, int32_t d, int32_t *ones);
/* The remaining sample width of an item after its columns of too few or too
 * many ones are dropped; 1 or less means the item is rejected. */
int32_t random_column_filter(random_bitbuf_t *b, int32_t d);

/* Estimate of an accumulated source: points, 0 below 22 samples, -1 when negative. */
int32_t random_estimate_source(const random_bitbuf_t *b, int32_t d);
void random_binomial_bounds(int32_t n, int32_t lag, int64_t *lower, int64_t *upper);
/* 0 when the buffer passes, 13 when not, 3 for an empty buffer. */
hlcStatus_t random_combined_test(const random_bitbuf_t *b);

/* The library's own generator, which a null ctx names. */
random_ctx_t *random_library_ctx(void);
static inline random_ctx_t *random_pick(random_ctx_t *ctx) { return ctx ? ctx : random_library_ctx(); }

/* Default limits of one seed. */
#define RANDOM_RESEED_BYTES 0xA00000u
#define RANDOM_RESEED_SECONDS 86400u
/* Entropy points that make readiness 100. */
#define RANDOM_FULL_POINTS 259

/* Takes the generator out of the failed state, with every failure count
 * and all entropy cleared, keeping its lock (other threads may wait on it). */
void random_restart(random_ctx_t *ctx);

/* Monotonic milliseconds; tests replace the clock. */
uint64_t random_monotonic_ms(void);
extern uint64_t (*random_clock_hook)(void);
/* Tests replace the kernel as the source of the bytes a recovery mixes in;
 * the hook returns 0 when it has none. */
extern int (*random_recovery_source_hook)(uint8_t bytes[RANDOM_SEED_LEN]);
/* random_generate without the recovery of a generator that an automatic
 * reseed failed: for a generator whose owner recovers it its own way. */
hlcStatus_t random_generate_unrecovered(random_ctx_t *ctx, uint8_t *out, uint64_t len, int32_t *reseeded,
                                        random_seed_t *next_seed_out);

/* Everything below runs with the generator's lock held. */
void random_revoke_all_locked(random_ctx_t *ctx);
/* Streebog-256 twice over the bytes gives the 40-byte seed, installed with random_seed_state. */
hlcStatus_t random_seed_from_bytes(random_ctx_t *ctx, const uint8_t *data, uint64_t len,
                                   random_seed_t *next_seed_out);
hlcStatus_t random_seed_state(random_ctx_t *ctx, const random_seed_t *seed, random_seed_t *next_seed_out);
hlcStatus_t random_generate_locked(random_ctx_t *ctx, uint8_t *out, uint64_t len, int32_t *reseeded,
                                   random_seed_t *next_seed_out);
hlcStatus_t random_next_block(random_ctx_t *ctx, uint8_t out[32], int32_t *reseeded, random_seed_t *next_seed_out);
hlcStatus_t random_reseed_check(random_ctx_t *ctx, int32_t *reseeded, random_seed_t *next_seed_out);
hlcStatus_t random_regulation(random_ctx_t *ctx);

/* The embedded Magma counter-mode context. It runs in generator mode: it keeps
 * its key between calls and never calls the secure wipe, which itself draws
 * on a generator of this kind. */
hlcStatus_t random_cipher_setup(random_ctx_t *ctx);
void random_cipher_set_counter(random_ctx_t *ctx);
/* XORs the next 32 bytes of keystream under ctx->key into the block. */
hlcStatus_t random_cipher_xor_keystream(random_ctx_t *ctx, uint8_t block[32]);
void random_cipher_release(random_ctx_t *ctx);
/* Tests replace the keystream step to drive the block-test failure paths. */
extern hlcStatus_t (*random_keystream_hook)(random_ctx_t *ctx, uint8_t block[32]);

HLC_END_DECLS

#endif
