/* The signature-context operations of the GOST R 34.10 module on the
 * optimised signer's arithmetic (Montgomery field, Jacobian points,
 * constant-time windows), for the fourteen built-in parameter sets.
 *
 * Numbers are n-byte little-endian (n = 32 or 64); points are x then y.
 * Each routine gives the same results as the portable affine routines on
 * the same inputs; only the checks of outside points are added. */
#ifndef HLCRYPT_SIGNER_CURVE_OPS_H
#define HLCRYPT_SIGNER_CURVE_OPS_H

#include <stddef.h>
#include <stdint.h>

#include "hlcrypt/hlc_sign.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The built-in set (0 to 13) whose constants the table holds, by address
 * or by content; -1 for any other table. */
int hlcp_ec_set_of(const sign2012_par_t *par);

/* out := (x, y) of d G for any n-byte d; (0, 0) when d G is infinity.
 * Constant time in d. */
void hlcp_ec_public_key(int set, const uint8_t *d, uint8_t *out);

/* s := (r d + k e) mod q, r := x(k G) mod q, with e the digest mod q (1 in
 * place of 0) and k reduced mod q; any n-byte d. 11 when r or s is 0
 * (nothing written), else 0. */
hlcStatus_t hlcp_ec_sign(int set, const uint8_t *digest, const uint8_t *d, const uint8_t *k, uint8_t *s_out,
                         uint8_t *r_out);

/* 0 when x(z1 G + z2 Q) mod q = r for s, r in 1 .. q - 1 (checked by the
 * caller), else 1; also 1 for a public key that is not a point of the curve. */
hlcStatus_t hlcp_ec_verify(int set, const uint8_t *digest, const uint8_t *s, const uint8_t *r, const uint8_t *pub);

/* out := (t h d mod q) Y, t the UKM (ukm_len bytes, 1 when absent), h the
 * cofactor, d any n-byte number; (0, 0) for infinity. 1 for a peer point
 * outside the curve's subgroup, else 0. */
hlcStatus_t hlcp_ec_vko(int set, const uint8_t *ukm, size_t ukm_len, const uint8_t *d, const uint8_t *peer,
                        uint8_t *out);

#ifdef __cplusplus
}
#endif

#endif
