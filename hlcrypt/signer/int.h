// Fixed-width unsigned integers of the optimised signer (256, 512 and 1024
// bits) with modular helpers and modular inversion.
//
// Every operation has a portable form and a processor-kernel form that give
// identical results; each call picks one by hlc::flags::supported_asm, so one
// build serves processors with and without BMI2. Nothing here allocates,
// throws or keeps state between calls.
#ifndef HLCRYPT_SIGNER_INT_H
#define HLCRYPT_SIGNER_INT_H

#include <cstdint>
#include <type_traits>

#include "hlcrypt/hlc_signer_flags.h"
#include "hlcrypt/hlc_signer_kernels.h"

namespace hlc {
namespace math {

template <unsigned N> class Int;

namespace detail {

using limb = uint64_t;
using dlimb = unsigned __int128;

inline bool use_kernels() { return hlc::flags::supported_asm != 0; }

// The processor kernels of one width.
template <unsigned N> struct Kernels;

#define HLC_INT_KERNELS(W)                                                                          \
    template <> struct Kernels<W> {                                                                \
        static limb add(limb *a, const limb *b) { return add_##W(a, b); }                         \
        static limb sub(limb *a, const limb *b) { return sub_##W(a, b); }                         \
        static void mul(limb *r, const limb *a, const limb *b) { mul_##W(r, a, b); }              \
        static void muls(limb *r, const limb *a, limb w) { muls_##W(r, a, w); }                   \
        static void shl(limb *a, uint64_t k) { shl_##W(a, k); }                                    \
        static void shr(limb *a, uint64_t k) { shr_##W(a, k); }                                    \
        static void div(limb *x, const limb *d, limb *rem) { div_##W(x, d, rem); }                \
        static void inv(limb *u, limb *v, limb *x1, limb *x2, const limb *m)                       \
        {                                                                                          \
            inv_##W(u, v, x1, x2, m);                                                              \
        }                                                                                          \
    };
HLC_INT_KERNELS(256)
HLC_INT_KERNELS(512)
HLC_INT_KERNELS(1024)
#undef HLC_INT_KERNELS

// Portable forms, for processors without BMI2.
namespace portable {

template <unsigned n> inline limb add(limb *a, const limb *b)
{
    bool c = false;
    for (unsigned i = 0; i < n; ++i) {
        limb s;
        bool c1 = __builtin_add_overflow(a[i], b[i], &s);
        bool c2 = __builtin_add_overflow(s, static_cast<limb>(c), &a[i]);
        c = c1 || c2;
    }
    return c ? ~limb(0) : 0;
}

template <unsigned n> inline limb sub(limb *a, const limb *b)
{
    bool c = false;
    for (unsigned i = 0; i < n; ++i) {
        limb s;
        bool c1 = __builtin_sub_overflow(a[i], b[i], &s);
        bool c2 = __builtin_sub_overflow(s, static_cast<limb>(c), &a[i]);
        c = c1 || c2;
    }
    return c ? ~limb(0) : 0;
}

// r (2n limbs, zero on entry) := a * b, schoolbook with a 128-bit product.
template <unsigned n> inline void mul(limb *r, const limb *a, const limb *b)
{
    for (unsigned i = 0; i < n; ++i) {
        limb carry = 0;
        for (unsigned j = 0; j < n; ++j) {
            dlimb t = static_cast<dlimb>(a[i]) * b[j] + r[i + j] + carry;
            r[i + j] = static_cast<limb>(t);
            carry = static_cast<limb>(t >> 64);
        }
        r[i + n] = carry;
    }
}

// r (n + 1 limbs) := a * w.
template <unsigned n> inline void muls(limb *r, const limb *a, limb w)
{
    limb carry = 0;
    for (unsigned i = 0; i < n; ++i) {
        dlimb t = static_cast<dlimb>(a[i]) * w + carry;
        r[i] = static_cast<limb>(t);
        carry = static_cast<limb>(t >> 64);
    }
    r[n] = carry;
}

template <unsigned n> inline void shl(limb *a, uint64_t k)
{
    if (k >= 64u * n) {
        for (unsigned i = 0; i < n; ++i)
            a[i] = 0;
        return;
    }
    unsigned words = static_cast<unsigned>(k / 64), bits = static_cast<unsigned>(k % 64);
    for (unsigned i = n; i-- > 0;) {
        limb hi = i >= words ? a[i - words] : 0;
        limb lo = i >= words + 1 ? a[i - words - 1] : 0;
        a[i] = bits ? (hi << bits) | (lo >> (64 - bits)) : hi; // never shift a word by 64
    }
}

template <unsigned n> inline void shr(limb *a, uint64_t k)
{
    if (k >= 64u * n) {
        for (unsigned i = 0; i < n; ++i)
            a[i] = 0;
        return;
    }
    unsigned words = static_cast<unsigned>(k / 64), bits = static_cast<unsigned>(k % 64);
    for (unsigned i = 0; i < n; ++i) {
        limb lo = i + words < n ? a[i + words] : 0;
        limb hi = i + words + 1 < n ? a[i + words + 1] : 0;
        a[i] = bits ? (lo >> bits) | (hi << (64 - bits)) : lo;
    }
}

} // namespace portable
} // namespace detail

template <unsigned N> class Int {
    static_assert(N == 256 || N == 512 || N == 1024, "Int serves 256, 512 and 1024 bits");
    using K = detail::Kernels<N>;

public:
    using underlying_type = uint64_t;
    static constexpr unsigned limb_count = N / 64;

    // The value sum limbs[i] * 2^(64 i), least significant limb first.
    underlying_type limbs[limb_count];

    constexpr Int() : limbs{} {}
    constexpr Int(underlying_type v) : limbs{} { limbs[0] = v; }

    // Widening from the half width: the high half is 0.
    template <unsigned M, typename = std::enable_if_t<M * 2 == N>>
    explicit Int(const Int<M> &low) : limbs{}
    {
        for (unsigned i = 0; i < Int<M>::limb_count; ++i)
            limbs[i] = low.limbs[i];
    }

    // Narrowing: the low M bits.
    template <unsigned M> Int<M> low() const
    {
        static_assert(M <= N, "narrowing only");
        Int<M> r;
        for (unsigned i = 0; i < Int<M>::limb_count; ++i)
            r.limbs[i] = limbs[i];
        return r;
    }

    bool is_zero() const
    {
        underlying_type acc = 0;
        for (unsigned i = 0; i < limb_count; ++i)
            acc |= limbs[i];
        return acc == 0;
    }
    bool is_odd() const { return limbs[0] & 1; }

    // Index of the highest set bit; -1 for zero.
    int top_bit() const
    {
        for (unsigned i = limb_count; i-- > 0;)
            if (limbs[i])
                return static_cast<int>(64 * i + 63 - __builtin_clzll(limbs[i]));
        return -1;
    }

    // Unsigned comparison: -1, 0 or 1.
    int compare(const Int &b) const
    {
        for (unsigned i = limb_count; i-- > 0;)
            if (limbs[i] != b.limbs[i])
                return limbs[i] < b.limbs[i] ? -1 : 1;
        return 0;
    }
    friend bool operator==(const Int &a, const Int &b) { return a.compare(b) == 0; }
    friend bool operator!=(const Int &a, const Int &b) { return a.compare(b) != 0; }
    friend bool operator<(const Int &a, const Int &b) { return a.compare(b) < 0; }
    friend bool operator>(const Int &a, const Int &b) { return a.compare(b) > 0; }
    friend bool operator<=(const Int &a, const Int &b) { return a.compare(b) <= 0; }
    friend bool operator>=(const Int &a, const Int &b) { return a.compare(b) >= 0; }

    // (this + b) mod 2^N; returns the carry out as an all-ones/zero word.
    underlying_type add(const Int &b)
    {
        return detail::use_kernels() ? K::add(limbs, b.limbs) : detail::portable::add<limb_count>(limbs, b.limbs);
    }
    // (this - b) mod 2^N; returns the borrow out as an all-ones/zero word.
    underlying_type sub(const Int &b)
    {
        return detail::use_kernels() ? K::sub(limbs, b.limbs) : detail::portable::sub<limb_count>(limbs, b.limbs);
    }
    Int &operator+=(const Int &b)
    {
        add(b);
        return *this;
    }
    Int &operator-=(const Int &b)
    {
        sub(b);
        return *this;
    }

    // The exact 2N-bit product.
    template <unsigned M = N, typename = std::enable_if_t<(M <= 512)>> Int<2 * M> operator*(const Int &b) const
    {
        Int<2 * M> r;
        if (detail::use_kernels())
            K::mul(r.limbs, limbs, b.limbs);
        else
            detail::portable::mul<limb_count>(r.limbs, limbs, b.limbs);
        return r;
    }

    Int &operator<<=(uint64_t k)
    {
        if (detail::use_kernels())
            K::shl(limbs, k);
        else
            detail::portable::shl<limb_count>(limbs, k);
        return *this;
    }
    Int &operator>>=(uint64_t k)
    {
        if (detail::use_kernels())
            K::shr(limbs, k);
        else
            detail::portable::shr<limb_count>(limbs, k);
        return *this;
    }

    // this := this / d, rem := this mod d. A zero divisor gives quotient 0
    // and leaves rem as it was.
    Int &div(const Int &d, Int &rem)
    {
        static_assert(N >= 512, "division serves the double widths");
        if (d.is_zero()) {
            *this = Int();
            return *this;
        }
        if (is_zero()) {
            rem = Int();
            return *this;
        }
        int c = compare(d);
        if (c == 0) {
            *this = Int(1);
            rem = Int();
            return *this;
        }
        if (c < 0) {
            rem = *this;
            *this = Int();
            return *this;
        }
        if (d == Int(1)) {
            rem = Int();
            return *this;
        }
        if (detail::use_kernels()) {
            // The kernel wants three distinct operands.
            Int dd = d, r;
            K::div(limbs, dd.limbs, r.limbs);
            rem = r;
            return *this;
        }
        return div_naive(d, rem);
    }

    // Restoring bit-by-bit long division, for this > d > 1.
    Int &div_naive(const Int &d, Int &rem)
    {
        Int x = *this;
        const int s = x.top_bit() - d.top_bit();
        Int D = d;
        D <<= static_cast<uint64_t>(s);
        Int Q;
        // Quotient bit i is decided when D is d shifted by i; setting it in
        // place is the same as shifting Q left once per step.
        for (int i = s; i >= 0; --i) {
            Int t = x;
            if (!t.sub(D)) {
                x = t;
                Q.limbs[i / 64] |= underlying_type(1) << (i % 64);
            }
            D >>= 1;
        }
        rem = x;
        *this = Q;
        return *this;
    }

    class ModProxy;
    // A view of this integer modulo m, for the compound modular operators.
    ModProxy mod(const Int &m) { return ModProxy(*this, m); }

    // x with this * x = 1 (mod m) and 0 <= x < m, or 0 when there is none.
    // this need not be reduced modulo m; m may be even when this is odd.
    Int inverse(const Int &m) const { return detail::use_kernels() ? inverse_asm(m) : inverse_generic(m); }
    Int inverse_generic(const Int &m) const;
    Int inverse_asm(const Int &m) const;
};

// Binds an integer to a modulus m (N = 256, 512); both must outlive the proxy.
template <unsigned N> class Int<N>::ModProxy {
    static_assert(N <= 512, "modular operators serve 256 and 512 bits");

public:
    ModProxy(Int &target, const Int &modulus) : target(target), modulus(modulus) {}

    // target := target * a mod m, for any target and a (a true division).
    ModProxy &operator*=(const Int &a)
    {
        Int<2 * N> product = target * a;
        Int<2 * N> m(modulus), r;
        product.div(m, r);
        target = r.template low<N>();
        return *this;
    }

    // target := target + a mod m, for target, a < m, without going past 2^N
    // (the moduli can lie just below 2^N).
    ModProxy &operator+=(const Int &a)
    {
        Int t = modulus;
        t -= a;
        if (target < t)
            target += a;
        else
            target -= t;
        return *this;
    }

    // target := target - a mod m, for target, a < m.
    ModProxy &operator-=(const Int &a)
    {
        if (target < a) {
            Int t = modulus;
            t -= a;
            t += target;
            target = t;
        } else {
            target -= a;
        }
        return *this;
    }

    Int &target;
    const Int &modulus;
};

namespace detail {

// The operands of the inversion loop. Throughout, x2 * u0 = u and
// x1 * u0 = v (mod M), u0 being the starting u, with x1, x2 in [0, M).
template <unsigned N> struct InverseLoop {
    Int<N> u, v, x1, x2, M;
    bool swapped; // m even: the loop computes m^-1 mod a instead
};

// The cases without a loop, then the set-up; true when result is final.
template <unsigned N> bool inverse_setup(const Int<N> &a, const Int<N> &m, Int<N> &result, InverseLoop<N> &st)
{
    result = Int<N>();
    if (a == Int<N>(1)) {
        result = Int<N>(1);
        return true;
    }
    if (m <= Int<N>(1))
        return true;
    if (!a.is_odd() && !m.is_odd())
        return true;
    st.swapped = !m.is_odd();
    st.M = st.swapped ? a : m;
    st.u = st.swapped ? m : a;
    st.v = st.swapped ? a : m;
    st.x1 = Int<N>();
    st.x2 = Int<N>(1);
    return false;
}

// When u = 0, v is the gcd.
template <unsigned N> Int<N> inverse_finish(const Int<N> &a, const Int<N> &m, const InverseLoop<N> &st)
{
    if (st.v > Int<N>(1))
        return Int<N>();
    if (!st.swapped)
        return st.x1;
    // y = m^-1 mod a; a^-1 mod m = m - (m y - 1) / a, the division exact.
    Int<2 * N> t(1);
    t -= m * st.x1;
    if (t > Int<2 * N>(1)) {
        Int<2 * N> neg;
        neg -= t;
        t = neg;
    }
    Int<2 * N> aa(a), r;
    t.div(aa, r);
    Int<N> result;
    result -= t.template low<N>();
    result += m;
    return result;
}

// x := x / 2 mod M for odd M; the sum x + M keeps its carry as the top bit.
template <unsigned N> void half_mod(Int<N> &x, const Int<N> &M)
{
    uint64_t carry = 0;
    if (x.is_odd())
        carry = x.add(M);
    x >>= 1;
    x.limbs[Int<N>::limb_count - 1] |= carry & (uint64_t(1) << 63);
}

} // namespace detail

template <unsigned N> Int<N> Int<N>::inverse_generic(const Int &m) const
{
    static_assert(N <= 512, "inversion serves 256 and 512 bits");
    Int result;
    detail::InverseLoop<N> st;
    if (detail::inverse_setup(*this, m, result, st))
        return result;
    // Stein's binary extended Euclid; the branches taken depend on the values.
    while (!st.u.is_zero()) {
        if (!st.v.is_odd()) {
            st.v >>= 1;
            detail::half_mod(st.x1, st.M);
        } else if (!st.u.is_odd()) {
            st.u >>= 1;
            detail::half_mod(st.x2, st.M);
        } else if (st.v > st.u) {
            st.v -= st.u;
            if (st.x1.sub(st.x2))
                st.x1 += st.M;
        } else {
            st.u -= st.v;
            if (st.x2.sub(st.x1))
                st.x2 += st.M;
        }
    }
    return detail::inverse_finish(*this, m, st);
}

template <unsigned N> Int<N> Int<N>::inverse_asm(const Int &m) const
{
    static_assert(N <= 512, "inversion serves 256 and 512 bits");
    Int result;
    detail::InverseLoop<N> st;
    if (detail::inverse_setup(*this, m, result, st))
        return result;
    K::inv(st.u.limbs, st.v.limbs, st.x1.limbs, st.x2.limbs, st.M.limbs);
    return detail::inverse_finish(*this, m, st);
}

} // namespace math
} // namespace hlc

#endif
