/* PLACEHOLDER until the Magma counter-mode context is merged. */
#include "random_internal.h"

hlcStatus_t random_cipher_setup(random_ctx_t *ctx) { (void)ctx; return HLC_STATUS_OK; }
void random_cipher_set_counter(random_ctx_t *ctx) { (void)ctx; }
hlcStatus_t random_cipher_xor_keystream(random_ctx_t *ctx, uint8_t block[32]) { (void)ctx; (void)block; return HLC_STATUS_NOT_IMPLEMENTED; }
void random_cipher_release(random_ctx_t *ctx) { (void)ctx; }
