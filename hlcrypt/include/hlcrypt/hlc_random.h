/* The entropy-seeded random generator: entropy collection and estimation,
 * readiness, revocation, seeding, output and its statistical tests. */
#ifndef HLCRYPT_HLC_RANDOM_H
#define HLCRYPT_HLC_RANDOM_H

#include "hlc_defs.h"
#include "hlc_binstr.h"

HLC_BEGIN_DECLS

#define RANDOM_BITBUF_BITS 1024
#define RANDOM_SOURCE_KINDS 6
#define RANDOM_HISTORY_LEN 16
#define RANDOM_SEED_LEN 40

/* Up to 1024 bits; bit i is bit (i mod 8) of byte i/8, least significant
 * first. Every bit at a position of nbits or more is zero. */
typedef struct random_bitbuf_st {
    int32_t nbits;
    uint8_t bits[RANDOM_BITBUF_BITS / 8];
} random_bitbuf_t;

/* 32 key bytes, then 8 initial-vector bytes. */
typedef struct random_seed_st {
    uint8_t bytes[RANDOM_SEED_LEN];
} random_seed_t;

/* One entropy item: nbits bits (same bit order as random_bitbuf_t) of
 * samples from source kind 0..5. */
typedef struct random_entropy_st {
    int32_t kind;
    const uint8_t *data;
    int32_t nbits;
} random_entropy_t;

/* Per byte value v (bits read least significant first): ones, differing
 * neighbour pairs, zero run from the low end, zero run at the high end, one
 * run from the low end, one run at the high end, longest zero run <= 4,
 * longest one run <= 4, low bit is 0, high bit is 0. */
HLC_API extern const uint8_t ZERO_UNIT_TABLE[256][10];

/* Stateless estimates and statistics. */
HLC_API int32_t calculate_entropy_portion(const random_bitbuf_t *buf, int32_t d);
HLC_API int32_t random_calc_randomness(const uint8_t *data, uint64_t len, int32_t d);
HLC_API hlcStatus_t random_stat_unit_count(const uint8_t *bytes, int32_t len, int32_t *count);
HLC_API hlcStatus_t random_stat_sign_changes(const uint8_t *bits, int32_t nbits, int32_t lag, int32_t *count);
HLC_API hlcStatus_t random_dynamic_test(const uint8_t *block);
HLC_API hlcStatus_t random_reglament_test(const uint8_t *data);

HLC_END_DECLS

#endif
