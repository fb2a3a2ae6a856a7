/* Constant tables of the GOST R 34.11-2012 compression function. */
#ifndef HLCRYPT_HASH_STREEBOG_TABLES_H
#define HLCRYPT_HASH_STREEBOG_TABLES_H

#include <stdint.h>

/* The combined S, P and L transforms as eight 256-entry tables, one per
 * byte position of the input words. */
extern const uint64_t streebog_lps[8][256];
/* The LPS transform in the form of the GFNI rounds (see streebog_tables.c):
 * a byte substitution and, per input word, eight 8x8 bit matrices. */
extern const uint8_t streebog_sbox_gfni[256];
extern const uint64_t streebog_l_gfni[8][8];
/* The twelve iteration constants C1..C12 as little-endian 64-bit words. */
extern const uint64_t streebog_c[12][8];

#endif
