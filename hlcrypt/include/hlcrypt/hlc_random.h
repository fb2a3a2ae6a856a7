/* The entropy-seeded random generator: entropy collection and estimation,
 * readiness, revocation, seeding, output and its statistical tests. */
#ifndef HLCRYPT_HLC_RANDOM_H
#define HLCRYPT_HLC_RANDOM_H

#include <pthread.h>

#include "hlc_defs.h"
#include "hlc_binstr.h"
#include "hlc_gost15.h"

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

/* The embedded Magma counter-mode context with room for its trailing area. */
typedef union random_cipher_space_u {
    hlcGost15Ctx ctx;
    uint8_t bytes[HLC_GOST15_CTX_BYTES_MAGMA];
} random_cipher_space_t;

/* A generator state. The record is public: callers embed or allocate it and
 * pass its address; a null pointer names the library's own generator.
 * Field order is interface. */
typedef struct random_ctx_st {
    pthread_mutex_t lock;                  /* guards every other field */
    int32_t ready_percent;                 /* 0..100; 100 also after any seeding */
    random_bitbuf_t sources[RANDOM_SOURCE_KINDS];
    int32_t bits_per_sample[RANDOM_SOURCE_KINDS];
    int32_t estimate_failures;             /* the third negative estimate locks */
    int32_t test_failures;                 /* failed combined tests, noise tests, seedings */
    int32_t failed;                        /* locked in the failed state */
    int32_t kind1_disabled;                /* items of kind 1 are ignored */
    uint64_t bytes_since_seed;
    uint8_t key[32];
    uint8_t iv[8];
    random_seed_t next_seed;               /* kept for the next automatic reseed */
    uint64_t seed_time;                    /* seconds since the epoch, 0 = none */
    uint64_t reseed_bytes;                 /* byte limit of one seed */
    uint64_t reseed_seconds;               /* age limit of one seed */
    random_cipher_space_t cipher;          /* Magma, counter mode, generator mode */
    int32_t history[RANDOM_HISTORY_LEN][RANDOM_SOURCE_KINDS]; /* bits per kind, oldest first */
    int32_t history_count;
    int32_t points;                        /* collected entropy points */
    int32_t seeding;                       /* a seeding is in progress */
    uint8_t block[32];                     /* feedback block of the output */
    /* Appended after the fields above, which keep their order. */
    int32_t reseed_lost;                   /* failed by an automatic reseed: a draw may recover it */
    int32_t recovery_failures;             /* recoveries in a row that found no accepted seed */
    uint64_t recovery_at;                  /* monotonic milliseconds of the next recovery try */
} random_ctx_t;

/* Per byte value v (bits read least significant first): ones, differing
 * neighbour pairs, zero run from the low end, zero run at the high end, one
 * run from the low end, one run at the high end, longest zero run <= 4,
 * longest one run <= 4, low bit is 0, high bit is 0. */
HLC_API extern const uint8_t ZERO_UNIT_TABLE[256][10];

/* Collection. A null ctx names the library's own generator, except in
 * random_init, where it is refused with 3. */
HLC_API hlcStatus_t random_init(random_ctx_t *ctx);
HLC_API void random_cleanup(random_ctx_t *ctx);
HLC_API hlcStatus_t random_add_entropy(random_ctx_t *ctx, const random_entropy_t *items, uint64_t count,
                                       random_seed_t *next_seed_out);
HLC_API hlcStatus_t random_revoke_last_entropy(random_ctx_t *ctx);
HLC_API void random_revoke_all_entropy(random_ctx_t *ctx);
HLC_API int32_t random_get_ready_percent(random_ctx_t *ctx);

/* Output and seeding. */
HLC_API hlcStatus_t random_generate(random_ctx_t *ctx, uint8_t *out, uint64_t len, int32_t *reseeded,
                                    random_seed_t *next_seed_out);
HLC_API hlcStatus_t random_set_custom_seed(random_ctx_t *ctx, const random_seed_t *seed,
                                           random_seed_t *next_seed_out);
HLC_API void random_set_seed_custom_expiration(random_ctx_t *ctx, uint64_t max_bytes, uint64_t max_seconds);
HLC_API hlcStatus_t random_add_physical_entropy(random_ctx_t *ctx, const binstr_t *noise,
                                                random_seed_t *next_seed_out);
HLC_API hlcStatus_t random_add_external_bytes(random_ctx_t *ctx, const binstr_t *bytes,
                                              random_seed_t *next_seed_out);

/* Start-up, shut-down and self test of the library's own generator. */
struct hlcpInstance_st;
HLC_API hlcStatus_t hlcpRandomInit(struct hlcpInstance_st *instance);
HLC_API void hlcpRandomCleanup(void);
HLC_API hlcStatus_t hlcpRandomTest(struct hlcpInstance_st *instance);

/* Stateless estimates and statistics. */
HLC_API int32_t calculate_entropy_portion(const random_bitbuf_t *buf, int32_t d);
HLC_API int32_t random_calc_randomness(const uint8_t *data, uint64_t len, int32_t d);
HLC_API hlcStatus_t random_stat_unit_count(const uint8_t *bytes, int32_t len, int32_t *count);
HLC_API hlcStatus_t random_stat_sign_changes(const uint8_t *bits, int32_t nbits, int32_t lag, int32_t *count);
HLC_API hlcStatus_t random_dynamic_test(const uint8_t *block);
HLC_API hlcStatus_t random_reglament_test(const uint8_t *data);

HLC_END_DECLS

#endif
