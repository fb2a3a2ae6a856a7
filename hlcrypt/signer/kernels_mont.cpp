// Montgomery multiplication kernels (coarsely integrated operand scanning).
// The accumulator is a fixed local array indexed by constants only, so at
// 256 bits the compiler keeps it in registers.
#include "hlcrypt/hlc_signer_kernels.h"

#include "kernel_ops.h"

namespace hlc {
namespace kernel {
namespace {

template <int n> HLC_KERNEL_INLINE void mont_mul(limb *a, const limb *b, limb k, const limb *p)
{
    limb T[n + 2] = {};
#pragma GCC unroll 16
    for (int i = 0; i < n; ++i) {
        limb row[n + 1];
        muls_n<n>(row, b, a[i]); // a is written only at the end: b may be a
        T[n + 1] += add_n<n + 1>(T, row);
        limb u = T[0] * k;
        muls_n<n>(row, p, u);
        T[n + 1] += add_n<n + 1>(T, row); // T[0] is now 0
#pragma GCC unroll 32
        for (int j = 0; j <= n; ++j)
            T[j] = T[j + 1];
        T[n + 1] = 0;
    }
    // T < 2p here; T may exceed N bits when p is close to 2^N.
    if (T[n] != 0 || cmp_n<n>(T, p) >= 0)
        sub_n<n>(T, p);
#pragma GCC unroll 16
    for (int i = 0; i < n; ++i)
        a[i] = T[i];
}

} // namespace
} // namespace kernel
} // namespace hlc

extern "C" {
HLC_KERNEL void mont_mul_256(uint64_t *a, const uint64_t *b, uint64_t k, const uint64_t *p)
{
    hlc::kernel::mont_mul<4>(a, b, k, p);
}
HLC_KERNEL void mont_mul_512(uint64_t *a, const uint64_t *b, uint64_t k, const uint64_t *p)
{
    hlc::kernel::mont_mul<8>(a, b, k, p);
}
}
