// Inversion kernels: the binary extended-Euclid loop (halving and
// subtraction) of the modular inversion, on operands kept in local storage.
// The number of iterations and the branches depend on the operand values.
#include "hlcrypt/hlc_signer_kernels.h"

#include "kernel_ops.h"

namespace hlc {
namespace kernel {
namespace {

// x := x / 2 mod m, m odd: an odd x gets m added first, with the carry kept.
template <int n> HLC_KERNEL_INLINE void half_mod(limb *x, const limb *m)
{
    limb top = 0;
    if (x[0] & 1)
        top = add_n<n>(x, m);
    shr1_n<n>(x, top);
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
    if (!is_zero_n<n>(v)) { // a zero v would never end the loop
        while (!is_zero_n<n>(u)) {
            if (!(v[0] & 1)) {
                shr1_n<n>(v, 0);
                half_mod<n>(x1, m);
            } else if (!(u[0] & 1)) {
                shr1_n<n>(u, 0);
                half_mod<n>(x2, m);
            } else if (cmp_n<n>(v, u) > 0) {
                sub_n<n>(v, u);
                if (sub_n<n>(x1, x2))
                    add_n<n>(x1, m);
            } else {
                sub_n<n>(u, v);
                if (sub_n<n>(x2, x1))
                    add_n<n>(x2, m);
            }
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
