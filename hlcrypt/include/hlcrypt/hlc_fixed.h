/* Signed 64-bit fixed-point numbers with 20 fraction bits (1.0 = 0x100000),
 * so that entropy estimates come out the same on every machine. */
#ifndef HLCRYPT_HLC_FIXED_H
#define HLCRYPT_HLC_FIXED_H

#include "hlc_defs.h"

HLC_BEGIN_DECLS

typedef int64_t fixed_point_t;

/* Above the 20 fraction bits remain 43 integer bits and the sign, so whole numbers from -2^43 to
   2^43-1 fit. */
#define HLC_FIXED_ONE ((fixed_point_t)0x100000)
/* ln 2 scaled by 2^20: 0.693147 * 1048576 is about 726817.3, with the fraction dropped. */
#define HLC_FIXED_LN2 ((fixed_point_t)726817)

/* fixed_point_t is a plain alias of int64_t, so the compiler accepts either for the other: a raw 3
   taken as fixed-point means 3/2^20, not 3.0. */
HLC_API fixed_point_t fixed_point_create(int64_t n);
HLC_API int64_t fixed_point_get(fixed_point_t x);
HLC_API fixed_point_t fixed_point_add(fixed_point_t a, fixed_point_t b);
HLC_API fixed_point_t fixed_point_sub(fixed_point_t a, fixed_point_t b);
HLC_API fixed_point_t fixed_point_neg(fixed_point_t a);
HLC_API fixed_point_t fixed_point_mul(fixed_point_t a, fixed_point_t b);
HLC_API fixed_point_t fixed_point_div(fixed_point_t a, fixed_point_t b);
HLC_API fixed_point_t fixed_point_sqrt(fixed_point_t a);
HLC_API fixed_point_t fixed_point_log2(fixed_point_t a);
HLC_API int fixed_point_less(fixed_point_t a, fixed_point_t b);
HLC_API int fixed_point_less_num(fixed_point_t a, int64_t n);
HLC_API int fixed_point_equals_num(fixed_point_t a, int64_t n);

HLC_END_DECLS

#endif
