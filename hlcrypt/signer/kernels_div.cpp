// Division kernels: Knuth's long division by 64-bit words (TAOCP 4.3.1,
// Algorithm D) at 256, 512 and 1024 bits.
#include "hlcrypt/hlc_signer_kernels.h"

#include "kernel_ops.h"

namespace hlc {
namespace kernel {
namespace {

// (hi:lo) / d for hi < d, so the quotient fits one word and DIV cannot fault.
HLC_KERNEL_INLINE limb div_word(limb hi, limb lo, limb d)
{
    limb q, r;
    __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d) : "cc");
    return q;
}

// The same quotient for a normalised d (top bit set) with its reciprocal
// v = floor((2^128 - 1) / d) - 2^64, by two products instead of a DIV
// (Moeller and Granlund, "Improved division by invariant integers", alg. 4).
HLC_KERNEL_INLINE limb div_word_preinv(limb hi, limb lo, limb d, limb v)
{
    dlimb q = static_cast<dlimb>(v) * hi + ((static_cast<dlimb>(hi) << 64) | lo);
    limb q1 = static_cast<limb>(q >> 64) + 1, q0 = static_cast<limb>(q);
    limb r = lo - q1 * d;
    if (r > q0) {
        --q1;
        r += d;
    }
    if (r >= d)
        ++q1;
    return q1;
}

// The leading-zero count of a non-zero word. BSR rather than LZCNT, so that
// the kernel runs on every processor the BMI2 switch lets through.
HLC_KERNEL_INLINE unsigned leading_zeros(limb w) { return static_cast<unsigned>(__builtin_clzll(w)); }

// 192-bit a > b, words most significant first.
HLC_KERNEL_INLINE bool greater3(limb a2, limb a1, limb a0, limb b2, limb b1, limb b0)
{
    if (a2 != b2)
        return a2 > b2;
    if (a1 != b1)
        return a1 > b1;
    return a0 > b0;
}

template <int n> HLC_KERNEL_INLINE void div(limb *x, const limb *d, limb *rem)
{
    limb X[n + 1], Y[n + 1];
    for (int i = 0; i < n; ++i) {
        X[i] = x[i];
        Y[i] = d[i];
        x[i] = 0; // collects the quotient limbs
    }
    X[n] = Y[n] = 0;

    int s = n - 1;
    while (s > 0 && Y[s] == 0)
        --s;
    if (Y[s] == 0) // outside the contract (d = 0): quotient 0, rem untouched
        return;
    // Normalise: the top word of the divisor gets its high bit set.
    unsigned c = leading_zeros(Y[s]);
    if (c) {
        for (int i = n; i > 0; --i) {
            X[i] = (X[i] << c) | (X[i - 1] >> (64 - c));
            Y[i] = (Y[i] << c) | (Y[i - 1] >> (64 - c));
        }
        X[0] <<= c;
        Y[0] <<= c;
    }
    int t = n;
    while (t > 0 && X[t] == 0)
        --t;
    if (t < s) { // outside the contract (x < d): quotient 0, rem = x
        for (int i = 0; i < n; ++i)
            rem[i] = c ? (X[i] >> c) | (X[i + 1] << (64 - c)) : X[i];
        return;
    }

    // The top quotient limb is 0 or 1: X < 2 * (Y moved up by t - s limbs).
    {
        int off = t - s;
        bool ge = true;
        for (int i = t; i >= 0; --i) {
            limb y = i >= off ? Y[i - off] : 0;
            if (X[i] != y) {
                ge = X[i] > y;
                break;
            }
        }
        if (ge && off < n) {
            unsigned char b = 0;
            for (int i = off; i <= t; ++i)
                b = sbb(b, X[i], Y[i - off], X[i]);
            x[off] = 1;
        }
    }

    const int s2 = s > 0 ? s : 1;
    const limb recip = div_word(~Y[s], ~limb(0), Y[s]); // one DIV per division

    for (int i = t; i > s; --i) {
        const int j = i - s - 1; // the quotient limb, and where Y sits now
        limb qhat = X[i] >= Y[s] ? ~limb(0) : div_word_preinv(X[i], X[i - 1], Y[s], recip);

        // Two-word test: while qhat * (top two divisor words) exceeds the top
        // three words of the running remainder, qhat is too large.
        const int i2 = i > 2 ? i : 2;
        for (;;) {
            limb h1, h0;
            limb p0 = mulx(qhat, Y[s2 - 1], h0);
            limb p1 = mulx(qhat, Y[s2], h1);
            limb p2;
            unsigned char cc = adc(0, p1, h0, p1);
            p2 = h1 + cc;
            if (!greater3(p2, p1, p0, X[i2], X[i2 - 1], X[i2 - 2]))
                break;
            --qhat;
        }

        // X := X - qhat * Y at limb j (limbs j .. i; X is 0 above i). A borrow
        // out means X < qhat * Y: qhat was still one too large, so Y is added
        // back (rare) and qhat decreased.
        unsigned char b = 0;
        {
            limb carry = 0;
            for (int k = 0; k <= s; ++k) {
                limb hi;
                limb lo = mulx(qhat, Y[k], hi);
                lo += carry;
                hi += lo < carry;
                b = sbb(b, X[j + k], lo, X[j + k]);
                carry = hi;
            }
            b = sbb(b, X[i], carry, X[i]);
        }
        if (b) {
            unsigned char cc = 0;
            for (int k = 0; k <= s; ++k)
                cc = adc(cc, X[j + k], Y[k], X[j + k]);
            X[i] += cc;
            --qhat;
        }
        x[j] = qhat;
    }

    // Undo the normalisation on the remainder.
    if (c) {
        for (int i = 0; i < n; ++i)
            rem[i] = (X[i] >> c) | (X[i + 1] << (64 - c));
    } else {
        for (int i = 0; i < n; ++i)
            rem[i] = X[i];
    }
}

} // namespace
} // namespace kernel
} // namespace hlc

extern "C" {
HLC_KERNEL void div_256(uint64_t *x, const uint64_t *d, uint64_t *rem) { hlc::kernel::div<4>(x, d, rem); }
HLC_KERNEL void div_512(uint64_t *x, const uint64_t *d, uint64_t *rem) { hlc::kernel::div<8>(x, d, rem); }
HLC_KERNEL void div_1024(uint64_t *x, const uint64_t *d, uint64_t *rem) { hlc::kernel::div<16>(x, d, rem); }
}
