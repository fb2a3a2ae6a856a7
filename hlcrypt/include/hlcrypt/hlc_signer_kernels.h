/* Processor kernels of the optimised GOST R 34.10 signer: fixed-width
 * multi-limb arithmetic at 256, 512 and 1024 bits.
 *
 * An operand is N/64 64-bit limbs, least significant first. The kernels
 * need an x86-64 processor with BMI2; the library calls them only when
 * hlc::flags::supported_asm is set and runs portable code otherwise. */
#ifndef HLCRYPT_HLC_SIGNER_KERNELS_H
#define HLCRYPT_HLC_SIGNER_KERNELS_H

#include "hlc_defs.h"

HLC_BEGIN_DECLS

/* a := (a + b) mod 2^N; all-ones if the sum carried out, else 0. b may be a. */
HLC_API uint64_t add_256(uint64_t *a, const uint64_t *b);
HLC_API uint64_t add_512(uint64_t *a, const uint64_t *b);
HLC_API uint64_t add_1024(uint64_t *a, const uint64_t *b);

/* a := (a - b) mod 2^N; all-ones if the difference borrowed, else 0. b may be a. */
HLC_API uint64_t sub_256(uint64_t *a, const uint64_t *b);
HLC_API uint64_t sub_512(uint64_t *a, const uint64_t *b);
HLC_API uint64_t sub_1024(uint64_t *a, const uint64_t *b);

/* r (2n limbs) := a * b. r must not overlap a or b. */
HLC_API void mul_256(uint64_t *r, const uint64_t *a, const uint64_t *b);
HLC_API void mul_512(uint64_t *r, const uint64_t *a, const uint64_t *b);
HLC_API void mul_1024(uint64_t *r, const uint64_t *a, const uint64_t *b);

/* r (2n + 1 limbs, zero on entry) := a^2 in limbs 0 to 2n - 1; limb 2n is
 * not touched. r must not overlap a. */
HLC_API void sqr_256(uint64_t *r, const uint64_t *a);
HLC_API void sqr_512(uint64_t *r, const uint64_t *a);
HLC_API void sqr_1024(uint64_t *r, const uint64_t *a);

/* r (n + 1 limbs) := a * w. r must not overlap a. */
HLC_API void muls_256(uint64_t *r, const uint64_t *a, uint64_t w);
HLC_API void muls_512(uint64_t *r, const uint64_t *a, uint64_t w);
HLC_API void muls_1024(uint64_t *r, const uint64_t *a, uint64_t w);

/* a := (a * 2^k) mod 2^N and a := a / 2^k, any count k (k >= N gives 0). */
HLC_API void shl_256(uint64_t *a, uint64_t k);
HLC_API void shl_512(uint64_t *a, uint64_t k);
HLC_API void shl_1024(uint64_t *a, uint64_t k);
HLC_API void shr_256(uint64_t *a, uint64_t k);
HLC_API void shr_512(uint64_t *a, uint64_t k);
HLC_API void shr_1024(uint64_t *a, uint64_t k);

/* Runs the binary extended-Euclid loop of the modular inversion until u = 0.
 * m odd, v non-zero, x1 < m and x2 < m on entry; m is only read. */
HLC_API void inv_256(uint64_t *u, uint64_t *v, uint64_t *x1, uint64_t *x2, const uint64_t *m);
HLC_API void inv_512(uint64_t *u, uint64_t *v, uint64_t *x1, uint64_t *x2, const uint64_t *m);
HLC_API void inv_1024(uint64_t *u, uint64_t *v, uint64_t *x1, uint64_t *x2, const uint64_t *m);

/* x := x / d, rem := x mod d, for x >= d > 0; x, d and rem are distinct. */
HLC_API void div_256(uint64_t *x, const uint64_t *d, uint64_t *rem);
HLC_API void div_512(uint64_t *x, const uint64_t *d, uint64_t *rem);
HLC_API void div_1024(uint64_t *x, const uint64_t *d, uint64_t *rem);

/* a := a * b * 2^-N mod p, for p odd, k = -p^-1 mod 2^64 and a * b < p * 2^N.
 * b may be a (squaring in place). */
HLC_API void mont_mul_256(uint64_t *a, const uint64_t *b, uint64_t k, const uint64_t *p);
HLC_API void mont_mul_512(uint64_t *a, const uint64_t *b, uint64_t k, const uint64_t *p);

/* Arithmetic right shifts: exported for compatibility, they do nothing. */
HLC_API void sar_256(uint64_t *a, uint64_t k);
HLC_API void sar_512(uint64_t *a, uint64_t k);
HLC_API void sar_1024(uint64_t *a, uint64_t k);

HLC_END_DECLS

#endif
