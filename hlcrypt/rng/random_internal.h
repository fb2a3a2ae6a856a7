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

HLC_END_DECLS

#endif
