/* Fixed-point arithmetic for the entropy estimates. */
#include "internal.h"
#include "hlcrypt/hlc_fixed.h"

/* Provides signed fixed-point arithmetic with 20 fraction bits, so 1.0 is 0x100000. The square
   root bisects with fixed_point_mul, and the logarithm scales its argument and sums a series until
   a term becomes zero. */
fixed_point_t fixed_point_create(int64_t n) { return (fixed_point_t)((uint64_t)n << 20); }

/* Rounds to nearest with halves going up: 1.5 gives 2 and -1.5 gives -1. */
int64_t fixed_point_get(fixed_point_t x) { return (x >> 20) + ((x >> 19) & 1); }

fixed_point_t fixed_point_add(fixed_point_t a, fixed_point_t b) { return a + b; }
fixed_point_t fixed_point_sub(fixed_point_t a, fixed_point_t b) { return a - b; }
fixed_point_t fixed_point_neg(fixed_point_t a) { return -a; }

fixed_point_t fixed_point_mul(fixed_point_t a, fixed_point_t b)
{
    /* The raw product has 40 fraction bits; the shift brings it back to 20. */
    return (fixed_point_t)((uint64_t)a * (uint64_t)b) >> 20;
}

fixed_point_t fixed_point_div(fixed_point_t a, fixed_point_t b)
{
    /* Shifting the dividend first keeps the fraction; b must not be zero. */
    return (fixed_point_t)((uint64_t)a << 20) / b;
}

fixed_point_t fixed_point_sqrt(fixed_point_t a)
{
    fixed_point_t lo, hi;
    /* The root lies between 1 and a, on whichever side of 1 a is. */
    if (a > 0xFFFFF) {
        lo = 0x100000;
        hi = a;
    } else {
        lo = a;
        hi = 0x100000;
    }
    while (lo + 1 < hi) {
        fixed_point_t mid = (lo + hi) / 2;
        if (a < fixed_point_mul(mid, mid))
            hi = mid;
        else
            lo = mid;
    }
    return lo;
}

fixed_point_t fixed_point_log2(fixed_point_t a)
{
    int64_t e = 0;
    while (a > 0x200000) {
        a >>= 1;
        ++e;
    }
    /* a must be positive, since doubling zero would never end this loop. */
    while (a < 0x80000) {
        a = (fixed_point_t)((uint64_t)a << 1);
        --e;
    }
    /* -ln(1 - b) = sum b^k / k with b = (a - 1) / a */
    fixed_point_t b = fixed_point_div(a - HLC_FIXED_ONE, a);
    fixed_point_t sum = b, t = b, f;
    int64_t k = 1;
    do {
        ++k;
        t = fixed_point_mul(t, b);
        f = fixed_point_div(t, fixed_point_create(k));
        sum += f;
    } while (f != 0);
    /* The sum is ln a. For 8, two halvings leave 2, so the result is 1 + 2 = 3. */
    return fixed_point_div(sum, HLC_FIXED_LN2) + fixed_point_create(e);
}

int fixed_point_less(fixed_point_t a, fixed_point_t b) { return a < b; }
int fixed_point_less_num(fixed_point_t a, int64_t n) { return a < fixed_point_create(n); }
int fixed_point_equals_num(fixed_point_t a, int64_t n) { return a == fixed_point_create(n); }
