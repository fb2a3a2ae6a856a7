/* GOST R 34.10-2001/2012: curve arithmetic, the built-in parameter sets and
 * the signature contexts (key pairs, signing, verification, VKO).
 *
 * Numbers are unsigned little-endian integers of 4 (256-bit) or 8 (512-bit)
 * 64-bit words, least significant word first. A point is a pair (x, y) of
 * such numbers; (0, 0) is the point at infinity. Every arithmetic routine
 * allows its result to share storage with any operand. The library must be
 * started (hlcInit) first: the arithmetic goes through the instance's
 * word-routine table. */
#ifndef HLCRYPT_HLC_SIGN_H
#define HLCRYPT_HLC_SIGN_H

#include "hlc_defs.h"
#include "hlc_binstr.h"
#include "hlc_genkey.h"
#include "hlc_instance.h"

HLC_BEGIN_DECLS

/* One read-only record per parameter set. Field order is interface. Every
 * number is 512 bits wide; 256-bit sets use the low half and keep the high
 * half zero, except m, which is 4q (257 bits) for the TC26 256-bit set A. */
typedef struct sign2012_par_st {
    uint32_t bits;   /* 256 or 512: field, key and signature-half size */
    uint64_t p[8];   /* field prime */
    uint64_t a[8];   /* coefficient a of y^2 = x^3 + a*x + b */
    uint64_t m[8];   /* order of the group of points */
    uint64_t q[8];   /* prime order of the base point's subgroup */
    uint64_t x[8];   /* base point */
    uint64_t y[8];
} sign2012_par_t;

/* Constant numbers. */
HLC_API extern const uint64_t C256_0[4];
HLC_API extern const uint64_t C256_1[4];
HLC_API extern const uint64_t C256_256[4];
HLC_API extern const uint64_t C512_0[8];
HLC_API extern const uint64_t C512_1[8];
HLC_API extern const uint64_t C512_512[8];

/* The built-in parameter sets, numbered 0 to 13 in this order. */
HLC_API extern const sign2012_par_t gost3410_param_GostR3410_2001_CryptoPro_TestParamSet;
HLC_API extern const sign2012_par_t gost3410_param_GostR3410_2001_CryptoPro_A_ParamSet;
HLC_API extern const sign2012_par_t gost3410_param_GostR3410_2001_CryptoPro_B_ParamSet;
HLC_API extern const sign2012_par_t gost3410_param_GostR3410_2001_CryptoPro_C_ParamSet;
HLC_API extern const sign2012_par_t gost3410_param_GostR3410_2001_CryptoPro_XchA_ParamSet;
HLC_API extern const sign2012_par_t gost3410_param_GostR3410_2001_CryptoPro_XchB_ParamSet;
HLC_API extern const sign2012_par_t gost3410_param_tc26_gost_3410_12_256_paramSetA;
HLC_API extern const sign2012_par_t gost3410_param_tc26_gost_3410_12_256_paramSetB;
HLC_API extern const sign2012_par_t gost3410_param_tc26_gost_3410_12_256_paramSetC;
HLC_API extern const sign2012_par_t gost3410_param_tc26_gost_3410_12_256_paramSetD;
HLC_API extern const sign2012_par_t gost3410_param_tc26_gost_3410_12_512_paramSetTest;
HLC_API extern const sign2012_par_t gost3410_param_tc26_gost_3410_12_512_paramSetA;
HLC_API extern const sign2012_par_t gost3410_param_tc26_gost_3410_12_512_paramSetB;
HLC_API extern const sign2012_par_t gost3410_param_tc26_gost_3410_12_512_paramSetC;

/* ---- 256-bit arithmetic ---- */
/* r = a + b mod 2^256; the carry out. */
HLC_API uint32_t sign2001_add_256_bit(uint64_t *r, const uint64_t *a, const uint64_t *b);
/* r = a - b mod 2^256; the borrow out. */
HLC_API uint32_t sign2001_sub_256_bit(uint64_t *r, const uint64_t *a, const uint64_t *b);
/* x >>= 1; the bit shifted out. */
HLC_API uint32_t sign2001_shr_256_bit(uint64_t *x);
/* 0 when a < b, 2 when equal, 4 when a > b. */
HLC_API uint32_t sign2001_comparison_256_bit(const uint64_t *a, const uint64_t *b);
/* 2 when a = 0, 4 otherwise. */
HLC_API uint32_t sign2001_comparison_256_bit_zero(const uint64_t *a);
/* 0 when a = 0, 2 when a = 1, 4 when a > 1. */
HLC_API uint32_t sign2001_comparison_256_bit_one(const uint64_t *a);
/* x = x mod m by repeated subtraction (meant for x below a small multiple of m). */
HLC_API void sign2001_mod_p_256_bit(uint64_t *x, const uint64_t *m);
/* r = (a + b) mod m and r = (a - b) mod m, for a, b < m. */
HLC_API void sign2001_add_mod_p_256_bit(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *m);
HLC_API void sign2001_sub_mod_p_256_bit(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *m);
/* r = a * b mod m; a < m, b any. */
HLC_API void sign2001_mul_mod_p_256_bit(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *m);
/* u = b / u mod m (b null: 1 / u); u = 0 gives 0. */
HLC_API void sign2001_div_mod_p_256_bit(uint64_t *u, const uint64_t *b, const uint64_t *m);
/* (x, y) = 2 (x, y) on y^2 = x^3 + a x + b over p. */
HLC_API void sign2001_mul_2_EP(uint64_t *x, uint64_t *y, const uint64_t *a, const uint64_t *p);
/* (x1, y1) += (x2, y2). Both x coordinates come first. */
HLC_API void sign2001_add_EP(uint64_t *x1, const uint64_t *x2, uint64_t *y1, const uint64_t *y2,
                             const uint64_t *a, const uint64_t *p);
/* (ox, oy) = k (gx, gy); a null output skips that coordinate. */
HLC_API void sign2001_mul_k_EP(const uint64_t *k, const uint64_t *gx, const uint64_t *gy,
                               uint64_t *ox, uint64_t *oy, const uint64_t *a, const uint64_t *p);

/* ---- 512-bit arithmetic (same contracts at 512 bits) ---- */
HLC_API uint32_t sign2012_add_512_bit(uint64_t *r, const uint64_t *a, const uint64_t *b);
HLC_API uint32_t sign2012_sub_512_bit(uint64_t *r, const uint64_t *a, const uint64_t *b);
HLC_API uint32_t sign2012_shr_512_bit(uint64_t *x);
/* x <<= 1; the old top bit. */
HLC_API uint32_t sign2012_shl_512_bit(uint64_t *x);
HLC_API uint32_t sign2012_comparison_512_bit(const uint64_t *a, const uint64_t *b);
HLC_API uint32_t sign2012_comparison_512_bit_zero(const uint64_t *a);
HLC_API uint32_t sign2012_comparison_512_bit_one(const uint64_t *a);
HLC_API void sign2012_mod_p_512_bit(uint64_t *x, const uint64_t *m);
HLC_API void sign2012_add_mod_p_512_bit(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *m);
HLC_API void sign2012_sub_mod_p_512_bit(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *m);
HLC_API void sign2012_mul_mod_p_512_bit(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *m);
HLC_API void sign2012_div_mod_p_512_bit(uint64_t *u, const uint64_t *b, const uint64_t *m);
/* out = a / d when d divides a: 0; otherwise 1 and out untouched. */
HLC_API hlcStatus_t sign2012_div_complete_512_bit(uint64_t *out, const uint64_t *a, const uint64_t *d);
HLC_API void sign2012_mul_2_EP(uint64_t *x, uint64_t *y, const uint64_t *a, const uint64_t *p);
HLC_API void sign2012_add_EP(uint64_t *x1, const uint64_t *x2, uint64_t *y1, const uint64_t *y2,
                             const uint64_t *a, const uint64_t *p);
HLC_API void sign2012_mul_k_EP(const uint64_t *k, const uint64_t *gx, const uint64_t *gy,
                               uint64_t *ox, uint64_t *oy, const uint64_t *a, const uint64_t *p);

/* ---- signature contexts ---- */

enum { SIGN2012_FLAG_BIG_ENDIAN = 0x01 };

/* Laid out by its owner or allocated by sign2012_ctx_alloc. Field order is
 * interface. With n = bits / 8: private key n bytes (little-endian), public
 * key 2n bytes (x then y, little-endian), digest n bytes (little-endian),
 * k or UKM in aux (little-endian), signature 2n bytes: s then r, each half
 * big-endian when flag bit 0 is set (RFC 4491 / TC26 octet string), else
 * little-endian. */
typedef struct sign2012_ctx_st {
    const sign2012_par_t *params;
    genkey_pair_t *keys;
    binstr_t aux;     /* k for signing, UKM for VKO */
    uint32_t flags;   /* SIGN2012_FLAG_BIG_ENDIAN */
} sign2012_ctx_t;

HLC_API hlcStatus_t sign2012_ctx_alloc(sign2012_ctx_t **out, uint64_t priv_len, int32_t mask_kind,
                                       uint64_t pub_len, uint64_t aux_len);
HLC_API void sign2012_ctx_free(sign2012_ctx_t *ctx);
/* Binds the table and sets big-endian signature halves; 3 for a null table
 * (stored all the same) or a null context. */
HLC_API hlcStatus_t __sign2012_ctx_init(sign2012_ctx_t *ctx, const sign2012_par_t *params);
/* Copies the given pieces at the lengths fixed by sign2012_ctx_alloc. The
 * private key is in the key pair's stored form (masked with the given mask). */
HLC_API hlcStatus_t sign2012_info_load(sign2012_ctx_t *ctx, const uint8_t *priv, const uint8_t *mask,
                                       const uint8_t *pub, const uint8_t *aux);

HLC_API hlcStatus_t sign2012_generate_pair(sign2012_ctx_t *ctx, const uint8_t *candidate);
HLC_API hlcStatus_t sign2012_create_pub_key(sign2012_ctx_t *ctx);
HLC_API hlcStatus_t sign2012_sign(sign2012_ctx_t *ctx, uint8_t *signature, const uint8_t *digest);
HLC_API hlcStatus_t sign2012_verify(sign2012_ctx_t *ctx, const uint8_t *signature, const uint8_t *digest);
HLC_API hlcStatus_t sign2012_generate_VKO(sign2012_ctx_t *ctx, uint8_t *out, const uint8_t *peer_pub);

/* The per-size workers behind the entries above (digest before signature). */
HLC_API hlcStatus_t sign2001_gen_key_pair(sign2012_ctx_t *ctx, const uint8_t *candidate);
HLC_API hlcStatus_t sign2012_gen_key_pair(sign2012_ctx_t *ctx, const uint8_t *candidate);
HLC_API hlcStatus_t sign2001_gen_pub_key(sign2012_ctx_t *ctx);
HLC_API hlcStatus_t sign2012_gen_pub_key(sign2012_ctx_t *ctx);
HLC_API hlcStatus_t sign2001_create_DS(sign2012_ctx_t *ctx, const uint8_t *digest, uint8_t *signature);
HLC_API hlcStatus_t sign2012_create_DS(sign2012_ctx_t *ctx, const uint8_t *digest, uint8_t *signature);
HLC_API hlcStatus_t sign2001_check_DS(sign2012_ctx_t *ctx, const uint8_t *digest, const uint8_t *signature);
HLC_API hlcStatus_t sign2012_check_DS_512_bit(sign2012_ctx_t *ctx, const uint8_t *digest, const uint8_t *signature);
HLC_API hlcStatus_t sign2001_VKO_256(sign2012_ctx_t *ctx, uint8_t *out, const uint8_t *peer_pub);
HLC_API hlcStatus_t sign2012_VKO_512(sign2012_ctx_t *ctx, uint8_t *out, const uint8_t *peer_pub);

/* Reverse bytes 0-31 and 32-63 (resp. 0-63 and 64-127) separately, in place. */
HLC_API void sign2001_rotate_DS_RFC4490(uint8_t *buf);
HLC_API void sign2012_rotate_DS_TC26(uint8_t *buf);

/* VKO of the private key with the peer's public key and the UKM (null with
 * length 0 stands for 1), then GOST R 34.11-2012 of the 2n-byte point with a
 * 32- or 64-byte result (KEK_VKO of RFC 7836 on a 512-bit table). */
HLC_API hlcStatus_t sign2012_VKO_example(const uint8_t *ukm, uint64_t ukm_len, const uint8_t *priv,
                                         const uint8_t *peer_pub, uint64_t out_len, const sign2012_par_t *params,
                                         uint8_t *out);

/* Known-answer test of signing, verification and VKO: 0 pass, 1 mismatch,
 * else the status of the failing call. */
HLC_API hlcStatus_t sign2012_self_test(hlcpInstance_t *inst);

HLC_END_DECLS

#endif
