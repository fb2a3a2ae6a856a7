/* Multi-word arithmetic on 256- and 512-bit numbers: 4 or 8 64-bit words,
 * least significant first. A result may alias an operand. */
#ifndef HLCRYPT_HLC_WORDS_H
#define HLCRYPT_HLC_WORDS_H

#include "hlc_defs.h"

/* Declares 256- and 512-bit word routines, function-pointer types of the same shapes, and a table
   with one slot for each operation and width. No routine takes a length, so the caller must pick
   the name that matches its arrays: 4 words for the 256 names, 8 for the 512 names. The
   double-underscore variants fit the same pointer types but have no slots of their own. */
HLC_BEGIN_DECLS

/* Comparison results of cmp256/cmp512. */
enum { HLC_CMP_LESS = 0, HLC_CMP_EQUAL = 2, HLC_CMP_GREATER = 4 };

/* Zero means a is less than b and equality is 2, so a bare truth test on the result does not work
   as it does with memcmp. */
typedef uint32_t (*hlcpCmpFn)(const uint64_t *a, const uint64_t *b);
/* Serves subtraction as well, where the last argument is the incoming borrow instead of a carry. */
typedef uint32_t (*hlcpAddSubFn)(uint64_t *r, const uint64_t *a, const uint64_t *b, uint32_t carry);
typedef uint32_t (*hlcpShiftFn)(uint64_t *r, const uint64_t *a, uint32_t bit);
typedef uint64_t *(*hlcpXorFn)(uint64_t *r, const uint64_t *a, const uint64_t *b);
typedef uint32_t (*hlcpModFn)(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *m);

/* The word-routine table of the library instance, in slot order. */
typedef struct hlcpWordRoutines_st {
    /* Compiled callers reach a routine by its offset, so slots must not be moved or inserted. Both
       widths share a pointer type, so the compiler would not notice a swapped pair. With 8-byte
       pointers, add256 is slot 2 at offset 16 and sub512_mod is slot 15 at offset 120. */
    hlcpCmpFn cmp256;
    hlcpCmpFn cmp512;
    hlcpAddSubFn add256;
    hlcpAddSubFn add512;
    hlcpAddSubFn sub256;
    hlcpAddSubFn sub512;
    hlcpShiftFn shl256_1;
    hlcpShiftFn shl512_1;
    hlcpShiftFn shr256_1;
    hlcpShiftFn shr512_1;
    hlcpXorFn xor256;
    hlcpXorFn xor512;
    hlcpModFn add256_mod;
    hlcpModFn add512_mod;
    hlcpModFn sub256_mod;
    hlcpModFn sub512_mod;
} hlcpWordRoutines_t;

HLC_API uint32_t add256(uint64_t *r, const uint64_t *a, const uint64_t *b, uint32_t carry);
HLC_API uint32_t add512(uint64_t *r, const uint64_t *a, const uint64_t *b, uint32_t carry);
HLC_API uint32_t __add256(uint64_t *r, const uint64_t *a, const uint64_t *b, uint32_t carry);
HLC_API uint32_t __add512(uint64_t *r, const uint64_t *a, const uint64_t *b, uint32_t carry);
HLC_API uint32_t sub256(uint64_t *r, const uint64_t *a, const uint64_t *b, uint32_t borrow);
HLC_API uint32_t sub512(uint64_t *r, const uint64_t *a, const uint64_t *b, uint32_t borrow);
HLC_API uint32_t shl256_1(uint64_t *r, const uint64_t *a, uint32_t bit);
HLC_API uint32_t shl512_1(uint64_t *r, const uint64_t *a, uint32_t bit);
HLC_API uint32_t shr256_1(uint64_t *r, const uint64_t *a, uint32_t bit);
HLC_API uint32_t shr512_1(uint64_t *r, const uint64_t *a, uint32_t bit);
HLC_API uint32_t cmp256(const uint64_t *a, const uint64_t *b);
HLC_API uint32_t cmp512(const uint64_t *a, const uint64_t *b);
HLC_API uint64_t *xor256(uint64_t *r, const uint64_t *a, const uint64_t *b);
HLC_API uint64_t *xor512(uint64_t *r, const uint64_t *a, const uint64_t *b);
HLC_API uint64_t *__xor256(uint64_t *r, const uint64_t *a, const uint64_t *b);
HLC_API uint64_t *__xor512(uint64_t *r, const uint64_t *a, const uint64_t *b);
HLC_API uint32_t add256_mod(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *m);
HLC_API uint32_t add512_mod(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *m);
HLC_API uint32_t sub256_mod(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *m);
HLC_API uint32_t sub512_mod(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *m);

HLC_END_DECLS

#endif
