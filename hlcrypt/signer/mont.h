// Montgomery arithmetic modulo the odd field prime of a curve, radix R = 2^N
// (N = 256, 512). Field addition and subtraction are Int<N>::ModProxy on the
// value, which is valid in Montgomery form because the form is linear.
#ifndef HLCRYPT_SIGNER_MONT_H
#define HLCRYPT_SIGNER_MONT_H

#include "int.h"
#include "kernel_ops.h"

namespace hlc {
namespace math {

namespace detail {

template <unsigned N> struct MontKernel;
template <> struct MontKernel<256> {
    static void mul(limb *a, const limb *b, limb k, const limb *p) { mont_mul_256(a, b, k, p); }
};
template <> struct MontKernel<512> {
    static void mul(limb *a, const limb *b, limb k, const limb *p) { mont_mul_512(a, b, k, p); }
};

// r (n + 1 limbs) := a * w.
template <unsigned N> inline void muls(limb *r, const limb *a, limb w)
{
    if (use_kernels())
        Kernels<N>::muls(r, a, w);
    else
        portable::muls<N / 64>(r, a, w);
}

// m := m + (w * a) * 2^(64 * at): an (n + 1)-limb product widened and added.
template <unsigned N> inline void add_scaled(Int<2 * N> &m, const Int<N> &a, limb w, unsigned at)
{
    Int<2 * N> t;
    muls<N>(t.limbs, a.limbs, w);
    if (at)
        t <<= 64u * at;
    m += t;
}

} // namespace detail

template <unsigned N> struct MontContext {
    static_assert(N == 256 || N == 512, "Montgomery arithmetic serves 256 and 512 bits");
    Int<N> p;                                  // the odd prime modulus
    typename Int<N>::underlying_type mont_inverse; // -p^-1 mod 2^64
    // c when p = 2^N - c for a small c and the owner asked for it: the
    // elements are then plain residues (R = 1), multiplied by a full product
    // and a fold of its high half (c 2^N = c... mod p), which costs about
    // half of a Montgomery product at 512 bits; 0 for Montgomery form.
    uint64_t pseudo_mersenne = 0;
};

extern "C" void hlcp_pseudo_mersenne_mul_512(uint64_t *a, const uint64_t *b, uint64_t c);

namespace detail {

// r := a b mod p for p = 2^N - c (c below 2^32) and a, b below 2^N, without
// a branch on the values; the portable form of the kernel helper. r may be a
// or b.
template <unsigned N> inline void pseudo_mersenne_mul(limb *r, const limb *a, const limb *b, uint64_t c)
{
    constexpr unsigned n = N / 64;
    const Int<N> &A = *reinterpret_cast<const Int<N> *>(a);
    const Int<N> &B = *reinterpret_cast<const Int<N> *>(b);
    const Int<2 * N> prod = A * B;
    Int<N> lo = prod.template low<N>(), t;
    limb h[n + 1];
    muls<N>(h, prod.limbs + n, c); // the high half times c, n + 1 limbs
    for (unsigned i = 0; i < n; ++i)
        t.limbs[i] = h[i];
    // lo + hi c < (c + 1) 2^N: the word out, top, is at most c, and
    // top 2^N = top c (mod p) fits one word.
    const limb top = h[n] + (lo.add(t) & 1);
    t = Int<N>(top * c);
    const limb wrapped = lo.add(t) & 1;
    // A wrap leaves lo below 2^64, so adding c once more cannot carry.
    lo.add(Int<N>(c & (0 - wrapped)));
    // lo >= p exactly when lo + c passes 2^N; lo - p is then that sum.
    Int<N> u = lo;
    const limb use_u = u.add(Int<N>(c));
    for (unsigned i = 0; i < n; ++i)
        r[i] = lo.limbs[i] ^ ((lo.limbs[i] ^ u.limbs[i]) & use_u);
}

} // namespace detail

// -p^-1 mod 2^64 for an odd p; 0 for an even p (no such value exists).
template <unsigned N> typename Int<N>::underlying_type create_mont_inverse(const Int<N> &p)
{
    Int<N> x(p.limbs[0]);
    Int<N> m;
    m.limbs[1] = 1; // 2^64: an even modulus, so the inversion swaps its operands
    Int<N> y = detail::use_kernels() ? x.inverse_asm(m) : x.inverse_generic(m);
    Int<N> r;
    r -= y; // the complement plus one
    r += m;
    return r.limbs[0];
}

template <unsigned N> class MontInt {
public:
    // value := a * R mod p; a may be any N-bit value.
    MontInt(const Int<N> &a, const MontContext<N> &context) : ctx(&context) { value = to_mont(a); }

    MontInt &operator=(const Int<N> &a)
    {
        value = to_mont(a);
        return *this;
    }
    MontInt &operator=(uint64_t w)
    {
        value = to_mont(Int<N>(w));
        return *this;
    }

    // The ordinary integer value * R^-1 mod p, fully reduced.
    explicit operator Int<N>() const
    {
        if (ctx->pseudo_mersenne)
            return value;
        constexpr unsigned n = N / 64;
        const Int<N> &p = ctx->p;
        Int<2 * N> t(value);
        // One reduction pass: each step adds a multiple of p * 2^(64 i) that
        // clears limb i.
        for (unsigned i = 0; i < n; ++i) {
            uint64_t u = t.limbs[i] * ctx->mont_inverse;
            detail::add_scaled<N>(t, p, u, i);
        }
        t >>= N;
        Int<2 * N> pp(p);
        if (t >= pp)
            t -= pp;
        return t.template low<N>();
    }

    // Portable Montgomery product: value := value * b.value * R^-1 mod p.
    MontInt &mul_generic(const MontInt &b)
    {
        constexpr unsigned n = N / 64;
        const Int<N> &p = ctx->p;
        const Int<N> a = value, bv = b.value; // b may be this object
        Int<2 * N> t;
        for (unsigned i = 0; i < n; ++i) {
            uint64_t u = (t.limbs[0] + a.limbs[i] * bv.limbs[0]) * ctx->mont_inverse;
            detail::add_scaled<N>(t, bv, a.limbs[i], 0);
            detail::add_scaled<N>(t, p, u, 0); // limb 0 of t is now 0
            t >>= 64;
        }
        // t < 2p, and may exceed N bits when p is close to 2^N: the test and
        // the subtraction use the full width.
        Int<2 * N> pp(p);
        if (t >= pp)
            t -= pp;
        value = t.template low<N>();
        return *this;
    }

    __attribute__((always_inline)) MontInt &operator*=(const MontInt &b)
    {
        if (ctx->pseudo_mersenne) {
            if (N == 512 && detail::use_kernels())
                hlcp_pseudo_mersenne_mul_512(value.limbs, b.value.limbs, ctx->pseudo_mersenne);
            else if (N == 256 && detail::use_kernels() && flags::adx)
                hlcp_pseudo_mersenne_mul_256_adx(value.limbs, value.limbs, b.value.limbs, ctx->pseudo_mersenne);
            else
                detail::pseudo_mersenne_mul<N>(value.limbs, value.limbs, b.value.limbs, ctx->pseudo_mersenne);
            return *this;
        }
        if (detail::use_kernels()) {
            detail::MontKernel<N>::mul(value.limbs, b.value.limbs, ctx->mont_inverse, ctx->p.limbs);
            return *this;
        }
        return mul_generic(b);
    }

    // value := value^2. The 256-bit pseudo-Mersenne field has a squaring
    // kernel of its own (ten word products instead of sixteen): squares are
    // most of the field products of a point doubling and of the Fermat
    // inversion.
    __attribute__((always_inline)) MontInt &square()
    {
        if (N == 256 && ctx->pseudo_mersenne && detail::use_kernels() && flags::adx) {
            hlcp_pseudo_mersenne_sqr_256_adx(value.limbs, value.limbs, ctx->pseudo_mersenne);
            return *this;
        }
        return *this *= *this;
    }

    // value := value * b^-1 in the field; a b without an inverse (0) gives 0.
    MontInt &operator/=(const MontInt &b)
    {
        Int<N> x = static_cast<Int<N>>(b);
        Int<N> y = detail::use_kernels() ? x.inverse_asm(ctx->p) : x.inverse_generic(ctx->p);
        MontInt c(y, *ctx);
        return *this *= c;
    }

    Int<N> value;                // the representative a * R mod p
    const MontContext<N> *ctx;   // the field; outlives the element

private:
    Int<N> to_mont(const Int<N> &a) const
    {
        if (ctx->pseudo_mersenne) {
            // Any N-bit a is below 2 p.
            Int<N> r = a;
            if (r >= ctx->p)
                r -= ctx->p;
            return r;
        }
        Int<2 * N> t(a);
        t <<= N;
        Int<2 * N> pp(ctx->p), r;
        t.div(pp, r);
        return r.template low<N>();
    }
};

} // namespace math
} // namespace hlc

#endif
