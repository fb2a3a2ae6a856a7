/* Constant tables of the GOST R 34.11-2012 compression function. */
#ifndef HLCRYPT_HASH_STREEBOG_TABLES_H
#define HLCRYPT_HASH_STREEBOG_TABLES_H

#include <stdint.h>

/* The combined S, P and L transforms as eight 256-entry tables, one per
 * byte position of the input words. */
extern const uint64_t streebog_lps[8][256];
/* The twelve iteration constants C1..C12 as little-endian 64-bit words. */
extern const uint64_t streebog_c[12][8];

#endif
