/* Internal declarations shared by the modules of libhlcrypt. */
#ifndef HLCRYPT_BASE_INTERNAL_H
#define HLCRYPT_BASE_INTERNAL_H

#include "hlcrypt/hlcrypt.h"

HLC_BEGIN_DECLS

/* Start-up steps 1-6 and the full clean-up, run under the instance lock;
 * shared by hlcInit and the start-up with self tests. */
hlcStatus_t hlcp_startup_locked(hlcpInstance_t *inst);
void hlcp_full_cleanup_locked(hlcpInstance_t *inst);

/* Algorithm-module hooks of start-up, each owned by its module. */
hlcStatus_t gost89_init(hlcpInstance_t *inst);
void gost89_cleanup(hlcpInstance_t *inst);
int elliptic_cxx_init(hlcpInstance_t *inst);

/* The block source of the secure wipe. */
hlcStatus_t hlcp_wipe_source_init(void);
hlcStatus_t hlcp_wipe_source_draw(uint8_t block[32]);
/* Tests replace the kernel as the source of the wipe generator's seeds. */
struct random_seed_st;
extern void (*hlcp_wipe_seed_hook)(struct random_seed_st *seed);
/* The wipe generator itself, for tests that bring it to a reseed. */
struct random_ctx_st;
struct random_ctx_st *hlcp_wipe_source_ctx(void);
/* Tests replace the block source to observe how hlc_memreset_s draws. */
extern hlcStatus_t (*hlcp_wipe_draw_hook)(uint8_t block[32]);

HLC_END_DECLS

#endif
