// Inversion kernels: the binary extended-Euclid loop (halving and
// subtraction) of the modular inversion.
//
// The loop takes the same steps as the one-bit-at-a-time description, only
// grouped: a run of t halvings of v (or u) is one shift by t, and the t
// matching halvings of x1 (x2) modulo the odd m are one multiplication by
// 2^-t mod m. Which of v, u is reduced is chosen by selecting pointers, not
// by a branch. The number of steps still depends on the operand values.
#include "hlcrypt/hlc_signer_kernels.h"

#include "kernel_ops.h"

namespace hlc {
namespace kernel {
namespace {

// -m^-1 mod 2^64 for odd m (Newton's iteration, 3 bits correct at start).
HLC_KERNEL_INLINE limb neg_inverse64(limb m)
{
    limb x = m;
    for (int i = 0; i < 6; ++i)
        x *= 2 - m * x;
    return 0 - x;
}

// x := x * 2^-t mod m for x < m, m odd, 0 < t < 64: adding q m with
// q = -x m^-1 mod 2^t clears the low t bits, then a shift by t; the result
// is below 2m and one conditional subtraction reduces it.
template <int n> HLC_KERNEL_INLINE void half_mod(limb *x, const limb *m, limb mneg, unsigned t)
{
    const limb q = (x[0] * mneg) & ((limb(1) << t) - 1);
    limb y[n + 1];
    muls_n<n>(y, m, q);
    unsigned char c = add_n<n>(y, x);
    y[n] += c;
#pragma GCC unroll 32
    for (int i = 0; i < n; ++i)
        y[i] = (y[i] >> t) | (y[i + 1] << (64 - t));
    y[n] >>= t;
    limb z[n];
    unsigned char b = 0;
#pragma GCC unroll 32
    for (int i = 0; i < n; ++i)
        b = sbb(b, y[i], m[i], z[i]);
    b = sbb(b, y[n], 0, y[n]);
    const limb keep = 0 - static_cast<limb>(b); // all-ones when y < m
#pragma GCC unroll 32
    for (int i = 0; i < n; ++i)
        x[i] = (y[i] & keep) | (z[i] & ~keep);
}

// Halves a (non-zero) until it is odd, and x as many times modulo m.
template <int n> HLC_KERNEL_INLINE void make_odd(limb *a, limb *x, const limb *m, limb mneg)
{
    for (;;) {
        int w = 0;
        while (a[w] == 0)
            ++w;
        unsigned t = static_cast<unsigned>(__builtin_ctzll(a[w]));
        if (w == 0 && t == 0)
            return;
        if (w > 0 || t == 0) // a whole zero word: 63 halvings at a time
            t = 63;
#pragma GCC unroll 32
        for (int i = 0; i < n - 1; ++i)
            a[i] = (a[i] >> t) | (a[i + 1] << (64 - t));
        a[n - 1] >>= t;
        half_mod<n>(x, m, mneg, t);
    }
}

template <int n> HLC_KERNEL_INLINE void inv(limb *pu, limb *pv, limb *px1, limb *px2, const limb *pm)
{
    limb u[n], v[n], x1[n], x2[n], m[n];
    for (int i = 0; i < n; ++i) {
        u[i] = pu[i];
        v[i] = pv[i];
        x1[i] = px1[i];
        x2[i] = px2[i];
        m[i] = pm[i];
    }
    // A zero v would never end the loop; callers never pass one.
    if (!is_zero_n<n>(u) && !is_zero_n<n>(v)) {
        const limb mneg = neg_inverse64(m[0]);
        make_odd<n>(v, x1, m, mneg);
        make_odd<n>(u, x2, m, mneg);
        for (;;) {
            // Both odd: the larger of v (when v > u) and u loses the other.
            limb d[n];
            bool v_greater = false;
            {
                unsigned char b = 0;
                for (int i = 0; i < n; ++i)
                    b = sbb(b, u[i], v[i], d[i]);
                v_greater = b;
            }
            const uintptr_t sel = 0 - static_cast<uintptr_t>(v_greater);
            auto pick = [sel](limb *if_v, limb *if_u) {
                return reinterpret_cast<limb *>((reinterpret_cast<uintptr_t>(if_v) & sel) |
                                                (reinterpret_cast<uintptr_t>(if_u) & ~sel));
            };
            limb *big = pick(v, u), *small = pick(u, v);
            limb *xbig = pick(x1, x2), *xsmall = pick(x2, x1);
            sub_n<n>(big, small);
            if (sub_n<n>(xbig, xsmall))
                add_n<n>(xbig, m);
            if (is_zero_n<n>(big)) // only u can reach 0 (v > u leaves v > 0)
                break;
            make_odd<n>(big, xbig, m, mneg);
        }
    }
    for (int i = 0; i < n; ++i) {
        pu[i] = u[i];
        pv[i] = v[i];
        px1[i] = x1[i];
        px2[i] = x2[i];
    }
}

} // namespace
} // namespace kernel
} // namespace hlc

extern "C" {
HLC_KERNEL void inv_256(uint64_t *u, uint64_t *v, uint64_t *x1, uint64_t *x2, const uint64_t *m)
{
    hlc::kernel::inv<4>(u, v, x1, x2, m);
}
HLC_KERNEL void inv_512(uint64_t *u, uint64_t *v, uint64_t *x1, uint64_t *x2, const uint64_t *m)
{
    hlc::kernel::inv<8>(u, v, x1, x2, m);
}
HLC_KERNEL void inv_1024(uint64_t *u, uint64_t *v, uint64_t *x1, uint64_t *x2, const uint64_t *m)
{
    hlc::kernel::inv<16>(u, v, x1, x2, m);
}
}
