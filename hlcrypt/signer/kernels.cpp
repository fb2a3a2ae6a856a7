// Processor kernels: addition, subtraction, products and shifts at 256, 512
// and 1024 bits, each specialised and unrolled for its width.
#include "hlcrypt/hlc_signer_kernels.h"

#include "kernel_ops.h"

namespace hlc {
namespace kernel {
namespace {

// Each row lands in a local accumulator and r is written only after the last read of a and b, so r
// may overlap either operand. r needs 2n limbs, and unlike the portable form it need not be zero
// on entry.
template <int n> HLC_KERNEL_INLINE void mul(limb *r, const limb *a, const limb *b)
{
    // Operand scanning: one row a * b[j] at a time, added in at limb j.
    limb acc[2 * n] = {};
#pragma GCC unroll 16
    for (int j = 0; j < n; ++j) {
        limb row[n + 1];
        muls_n<n>(row, a, b[j]);
        // After this step acc holds a times the low j + 1 words of b, which fits in n + j + 1
        // limbs.
        add_n<n + 1>(acc + j, row); // the carry out of limb j + n is always 0
    }
#pragma GCC unroll 32
    for (int i = 0; i < 2 * n; ++i)
        r[i] = acc[i];
}

// For n = 4 this takes 6 cross products and 4 squares, against 16 products in mul. As there, r is
// written last and may overlap a.
template <int n> HLC_KERNEL_INLINE void sqr(limb *r, const limb *a)
{
    // The cross products a[i] * a[j] (i < j) once, doubled, plus the squares.
    limb acc[2 * n] = {};
#pragma GCC unroll 16
    for (int i = 0; i < n - 1; ++i) {
        limb row[n + 1];
        limb hi_prev = 0;
        unsigned char c = 0;
        // Row i pairs a[i] with the limbs above it. With n = 4 the rows hold 3, 2 and 1 products.
        int len = n - 1 - i;
        for (int j = 0; j < len; ++j) {
            limb hi;
            limb lo = mulx(a[i], a[i + 1 + j], hi);
            c = adc(c, lo, hi_prev, row[j]);
            hi_prev = hi;
        }
        // This cannot overflow, since the high word of a 64 by 64 bit product is at most 2^64 - 2.
        row[len] = hi_prev + c;
        c = 0;
        // The lowest product of the row, a[i] * a[i + 1], has weight i + (i + 1), hence the offset
        // 2i + 1.
        for (int j = 0; j <= len; ++j)
            c = adc(c, acc[2 * i + 1 + j], row[j], acc[2 * i + 1 + j]);
        for (int j = 2 * i + 2 + len; c && j < 2 * n; ++j)
            c = adc(c, acc[j], 0, acc[j]);
    }
    limb top = 0;
#pragma GCC unroll 32
    // Twice the cross sum is at most a^2, so the bit shifted out of the last limb is 0 and may be
    // dropped.
    for (int i = 0; i < 2 * n; ++i) {
        limb next = acc[i] >> 63;
        acc[i] = (acc[i] << 1) | top;
        top = next;
    }
    unsigned char c = 0;
#pragma GCC unroll 16
    // Square i sits at limbs 2i and 2i + 1, so one carry chain runs through all of them in order.
    for (int i = 0; i < n; ++i) {
        limb hi;
        limb lo = mulx(a[i], a[i], hi);
        c = adc(c, acc[2 * i], lo, acc[2 * i]);
        c = adc(c, acc[2 * i + 1], hi, acc[2 * i + 1]);
    }
#pragma GCC unroll 32
    for (int i = 0; i < 2 * n; ++i)
        r[i] = acc[i];
}

template <int n> HLC_KERNEL_INLINE void shl(limb *a, uint64_t k)
{
    // Testing the full 64-bit k first keeps words below n, so the loops below stay inside a.
    if (k >= 64u * n) {
        for (int i = 0; i < n; ++i)
            a[i] = 0;
        return;
    }
    int words = static_cast<int>(k / 64);
    unsigned bits = static_cast<unsigned>(k % 64);
    if (bits) { // a shift of a word by 64 is never performed
        // Going downwards, a[i - 1] is still unshifted when limb i takes its top bits. For k = 70,
        // bits is 6 here and words is 1 below.
        for (int i = n - 1; i > 0; --i)
            a[i] = (a[i] << bits) | (a[i - 1] >> (64 - bits));
        a[0] <<= bits;
    }
    if (words) {
        // Also downwards, so that no source limb is overwritten before it is moved.
        for (int i = n - 1; i >= words; --i)
            a[i] = a[i - words];
        for (int i = 0; i < words; ++i)
            a[i] = 0;
    }
}

template <int n> HLC_KERNEL_INLINE void shr(limb *a, uint64_t k)
{
    if (k >= 64u * n) {
        for (int i = 0; i < n; ++i)
            a[i] = 0;
        return;
    }
    int words = static_cast<int>(k / 64);
    unsigned bits = static_cast<unsigned>(k % 64);
    if (bits) {
        // The mirror of shl: limbs are taken upwards because each one needs the old value of the
        // limb above.
        for (int i = 0; i < n - 1; ++i)
            a[i] = (a[i] >> bits) | (a[i + 1] << (64 - bits));
        a[n - 1] >>= bits;
    }
    if (words) {
        for (int i = 0; i < n - words; ++i)
            a[i] = a[i + words];
        for (int i = n - words; i < n; ++i)
            a[i] = 0;
    }
}

} // namespace
} // namespace kernel
} // namespace hlc

using namespace hlc::kernel;

// The carry or borrow, 0 or 1, is negated into a zero or all-ones word, matching the portable
// forms, so callers can use it as a mask, as half_mod does.
#define HLC_DEFINE_KERNELS(N)                                                                      \
    HLC_KERNEL uint64_t add_##N(uint64_t *a, const uint64_t *b)                                    \
    {                                                                                              \
        return 0 - static_cast<uint64_t>(add_n<N / 64>(a, b));                                     \
    }                                                                                              \
    HLC_KERNEL uint64_t sub_##N(uint64_t *a, const uint64_t *b)                                    \
    {                                                                                              \
        return 0 - static_cast<uint64_t>(sub_n<N / 64>(a, b));                                     \
    }                                                                                              \
    HLC_KERNEL void mul_##N(uint64_t *r, const uint64_t *a, const uint64_t *b)                     \
    {                                                                                              \
        mul<N / 64>(r, a, b);                                                                      \
    }                                                                                              \
    HLC_KERNEL void sqr_##N(uint64_t *r, const uint64_t *a) { sqr<N / 64>(r, a); }                 \
    HLC_KERNEL void muls_##N(uint64_t *r, const uint64_t *a, uint64_t w) { muls_n<N / 64>(r, a, w); } \
    HLC_KERNEL void shl_##N(uint64_t *a, uint64_t k) { shl<N / 64>(a, k); }                        \
    HLC_KERNEL void shr_##N(uint64_t *a, uint64_t k) { shr<N / 64>(a, k); }                        \
    void sar_##N(uint64_t *, uint64_t) {}

extern "C" {
HLC_DEFINE_KERNELS(256)
HLC_DEFINE_KERNELS(512)
HLC_DEFINE_KERNELS(1024)
}
