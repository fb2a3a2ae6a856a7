// Building blocks of the processor kernels. Everything here is compiled for
// BMI2 (the products become MULX, the variable shifts SHLX/SHRX) and is used
// only inside the kernels, which the library calls when the processor has BMI2.
// ADX is not used here: some BMI2 processors lack it; the kernels that use it
// are chosen by a switch of their own.
#ifndef HLCRYPT_SIGNER_KERNEL_OPS_H
#define HLCRYPT_SIGNER_KERNEL_OPS_H

#include "hlcrypt/hlc_instance.h"

#include <cstdint>
#include <x86intrin.h>

#define HLC_KERNEL __attribute__((target("bmi2")))
#define HLC_KERNEL_INLINE __attribute__((target("bmi2"), always_inline)) inline

namespace hlc {

// Whether the processor has ADX, asked of the processor itself: not every
// compiler knows the name for __builtin_cpu_supports.
inline bool processor_has_adx()
{
    uint32_t r[4];
    __get_cpuid(r, 0);
    if (r[0] < 7)
        return false;
    __get_cpuidex(r, 7, 0);
    return (r[1] >> 19) & 1u;
}

namespace flags {
// Set at start-up beside the kernels' switch when the processor also has ADX
// (two independent carry chains): the 512-bit product then takes its ADX form.
extern uint8_t adx;
} // namespace flags
namespace kernel {

using limb = uint64_t;
using dlimb = unsigned __int128;

HLC_KERNEL_INLINE unsigned char adc(unsigned char c, limb a, limb b, limb &r)
{
    unsigned long long t;
    c = _addcarry_u64(c, a, b, &t);
    r = t;
    return c;
}

HLC_KERNEL_INLINE unsigned char sbb(unsigned char c, limb a, limb b, limb &r)
{
    unsigned long long t;
    c = _subborrow_u64(c, a, b, &t);
    r = t;
    return c;
}

HLC_KERNEL_INLINE limb mulx(limb a, limb b, limb &hi)
{
    unsigned long long h;
    limb lo = _mulx_u64(a, b, &h);
    hi = h;
    return lo;
}

// a += b over n limbs; returns the carry out.
template <int n> HLC_KERNEL_INLINE unsigned char add_n(limb *a, const limb *b)
{
    unsigned char c = 0;
#pragma GCC unroll 32
    for (int i = 0; i < n; ++i)
        c = adc(c, a[i], b[i], a[i]);
    return c;
}

// a -= b over n limbs; returns the borrow out.
template <int n> HLC_KERNEL_INLINE unsigned char sub_n(limb *a, const limb *b)
{
    unsigned char c = 0;
#pragma GCC unroll 32
    for (int i = 0; i < n; ++i)
        c = sbb(c, a[i], b[i], a[i]);
    return c;
}

// r (n + 1 limbs) := a * w.
template <int n> HLC_KERNEL_INLINE void muls_n(limb *r, const limb *a, limb w)
{
    limb hi_prev = 0;
    unsigned char c = 0;
#pragma GCC unroll 32
    for (int i = 0; i < n; ++i) {
        limb hi;
        limb lo = mulx(a[i], w, hi);
        c = adc(c, lo, hi_prev, r[i]);
        hi_prev = hi;
    }
    r[n] = hi_prev + c;
}

// Unsigned comparison over n limbs: -1, 0 or 1.
template <int n> HLC_KERNEL_INLINE int cmp_n(const limb *a, const limb *b)
{
#pragma GCC unroll 32
    for (int i = n - 1; i >= 0; --i)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return 0;
}

template <int n> HLC_KERNEL_INLINE bool is_zero_n(const limb *a)
{
    limb acc = 0;
#pragma GCC unroll 32
    for (int i = 0; i < n; ++i)
        acc |= a[i];
    return acc == 0;
}

// a := a / 2, top bit := top.
template <int n> HLC_KERNEL_INLINE void shr1_n(limb *a, limb top)
{
#pragma GCC unroll 32
    for (int i = 0; i < n - 1; ++i)
        a[i] = (a[i] >> 1) | (a[i + 1] << 63);
    a[n - 1] = (a[n - 1] >> 1) | (top << 63);
}

} // namespace kernel
} // namespace hlc

extern "C" {
// r (16 limbs) := a b, a and b of 8 limbs, r overlapping neither; for
// processors with BMI2 and ADX only.
void hlcp_mul_512_adx(uint64_t *r, const uint64_t *a, const uint64_t *b);
// r (16 limbs) := a^2, r not overlapping a; for processors with BMI2 and ADX.
void hlcp_sqr_512_adx(uint64_t *r, const uint64_t *a);
// r := a b mod (2^256 - c) for a, b below that prime and c below 2^32; r may
// be a or b; for processors with BMI2 and ADX only.
void hlcp_pseudo_mersenne_mul_256_adx(uint64_t *r, const uint64_t *a, const uint64_t *b, uint64_t c);
// r := a^2 mod (2^256 - c), the same contract; r may be a.
void hlcp_pseudo_mersenne_sqr_256_adx(uint64_t *r, const uint64_t *a, uint64_t c);
// (x, y, z) := 2 (x, y, z), a Jacobian point over the field of 2^256 - c
// (c below 2^32) with coordinates below p; a is the curve's a, or null for
// a = -3. The same formulas and results as the point code's doubling; for
// processors with BMI2 and ADX only.
void hlcp_pm256_dbl_adx(uint64_t *x, uint64_t *y, uint64_t *z, const uint64_t *a, uint64_t c);
// (x, y, z) += (x2, y2) by the point code's mixed addition, neither operand
// infinity; 0 for a sum, 1 for equal and 2 for opposite operands (the point
// then undefined). For processors with BMI2 and ADX only.
int hlcp_pm256_madd_adx(uint64_t *x, uint64_t *y, uint64_t *z, const uint64_t *x2, const uint64_t *y2, uint64_t c);
// (x, y, z) += (x2, y2, z2) by the point code's full addition, the same
// contract.
int hlcp_pm256_add_adx(uint64_t *x, uint64_t *y, uint64_t *z, const uint64_t *x2, const uint64_t *y2,
                       const uint64_t *z2, uint64_t c);
// r := 1 / a mod (2^256 - c) (0 for a = 0), a below that prime and c below
// 2^32 - 2, in a time that does not depend on a; r may be a. For processors
// with BMI2 and ADX only.
void hlcp_pm256_inv_adx(uint64_t *r, const uint64_t *a, uint64_t c);
}

#endif
