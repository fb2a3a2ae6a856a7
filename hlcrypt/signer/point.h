// Points of the short Weierstrass curves y^2 = x^3 + a x + b of the optimised
// signer, in affine and Jacobian coordinates over Montgomery field elements.
//
// The point at infinity is (0, 0), whatever z holds; a Jacobian point whose
// Z is 0 is read as infinity too, and every operation that produces one
// writes it back as (0, 0) with z = one.
#ifndef HLCRYPT_SIGNER_POINT_H
#define HLCRYPT_SIGNER_POINT_H

#include <cstddef>
#include <cstdint>
#include <string.h>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include "hlcrypt/hlc_instance.h"
#include "mont.h"

namespace hlc {
namespace ec {

using math::Int;
using math::MontContext;
using math::MontInt;

// Temporaries of the point arithmetic (coordinates, multiples, inverses) are
// cleared with the non-elidable zeroing: the generator-driven wipe of the
// library costs more than the multiplication itself. Key bytes and scalars
// keep hlc_memreset_s.
inline void wipe(void *p, size_t n) { explicit_bzero(p, n); }

// Clears the stack beneath the caller's frame. A multiplication by a secret
// scalar picks one multiple of its point per window, and which one is a
// digit of the scalar; its named temporaries are wiped where they live, but
// the compiler's own copies (spilled registers, returned values) stay in
// the frames it used below the caller. Called by each entry point that
// multiplies by a secret, once the work is done.
void burn_stack();

// The constants of one curve that points refer to. The first six fields are
// those every point operation reads; b is kept for checking points that
// arrive from outside.
template <unsigned N> struct CurveParams {
    Int<N> a, p, q, h;
    MontInt<N> a_mont;
    MontInt<N> one;
    MontInt<N> b_mont;
    bool a_is_minus_3; // a = p - 3: the cheaper doubling applies

    explicit CurveParams(const MontContext<N> &ctx)
        : a_mont(Int<N>(), ctx), one(Int<N>(1), ctx), b_mont(Int<N>(), ctx), a_is_minus_3(false)
    {
    }
};

namespace field {

// The field additions sit between every two products of the point
// formulas: unrolled and inlined, they are one carry chain each.
#define HLC_FIELD_INLINE __attribute__((always_inline)) inline

// All ones when v is zero, else zero, without a branch.
template <unsigned N> inline uint64_t zero_mask(const Int<N> &v)
{
    uint64_t acc = 0;
    for (unsigned i = 0; i < Int<N>::limb_count; ++i)
        acc |= v.limbs[i];
    return ((acc | (0 - acc)) >> 63) - 1;
}

inline uint64_t zero_mask_word(uint64_t v) { return ((v | (0 - v)) >> 63) - 1; }

// r := a where mask is all ones, r unchanged where it is zero.
template <unsigned N> inline void select(Int<N> &r, const Int<N> &a, uint64_t mask)
{
    for (unsigned i = 0; i < Int<N>::limb_count; ++i)
        r.limbs[i] ^= (r.limbs[i] ^ a.limbs[i]) & mask;
}

template <unsigned N> inline void select(MontInt<N> &r, const MontInt<N> &a, uint64_t mask)
{
    select(r.value, a.value, mask);
}

// (rx, ry) := entry d of count (numbered from 1; (0, 0) for d = 0), reading
// every entry and keeping one by mask. The accumulators are locals, so that
// the scan is not a chain of stores and loads of the result through memory.
// entry(j, x, y) points x and y at the coordinates of entry j.
template <unsigned N, class Entry>
HLC_FIELD_INLINE void lookup(Int<N> &rx, Int<N> &ry, uint64_t d, unsigned count, Entry entry)
{
    constexpr unsigned n = N / 64;
    uint64_t ax[n] = {}, ay[n] = {};
    for (unsigned j = 1; j <= count; ++j) {
        const uint64_t m = zero_mask_word(d ^ j);
        const Int<N> *ex, *ey;
        entry(j, ex, ey);
#pragma GCC unroll 8
        for (unsigned i = 0; i < n; ++i) {
            ax[i] |= ex->limbs[i] & m;
            ay[i] |= ey->limbs[i] & m;
        }
    }
#pragma GCC unroll 8
    for (unsigned i = 0; i < n; ++i) {
        rx.limbs[i] = ax[i];
        ry.limbs[i] = ay[i];
    }
}

// t where mask is all ones, else s. The empty asm keeps the limb in a
// general register, so that the compiler does not move the selection into
// vector registers through the stack (a stall on every field addition).
inline uint64_t pick(uint64_t s, uint64_t t, uint64_t mask)
{
    uint64_t v = s ^ ((s ^ t) & mask);
#if defined(__GNUC__)
    __asm__("" : "+r"(v));
#endif
    return v;
}

// r := r + b mod p and r := r - b mod p for r, b < p, constant time. The
// limbs stay in locals and r is written once: the field additions sit
// between every two products of the point formulas.
template <unsigned N> HLC_FIELD_INLINE void add(MontInt<N> &r, const MontInt<N> &b)
{
    constexpr unsigned n = N / 64;
    const uint64_t *p = r.ctx->p.limbs;
    uint64_t s[n], t[n];
#if defined(__x86_64__)
    unsigned char c = 0, bo = 0;
#pragma GCC unroll 8
    for (unsigned i = 0; i < n; ++i) {
        unsigned long long v;
        c = _addcarry_u64(c, r.value.limbs[i], b.value.limbs[i], &v);
        s[i] = v;
    }
#pragma GCC unroll 8
    for (unsigned i = 0; i < n; ++i) {
        unsigned long long v;
        bo = _subborrow_u64(bo, s[i], p[i], &v);
        t[i] = v;
    }
    // The sum reached p when it carried out of N bits or subtracting p did not borrow.
    const uint64_t use_t = (0 - uint64_t(c)) | (uint64_t(bo) - 1);
#else
    Int<N> sv = r.value;
    const uint64_t carry = sv.add(b.value);
    Int<N> tv = sv;
    const uint64_t borrow = tv.sub(r.ctx->p);
#pragma GCC unroll 8
    for (unsigned i = 0; i < n; ++i) {
        s[i] = sv.limbs[i];
        t[i] = tv.limbs[i];
    }
    const uint64_t use_t = carry | ~borrow;
#endif
#pragma GCC unroll 8
    for (unsigned i = 0; i < n; ++i)
        r.value.limbs[i] = pick(s[i], t[i], use_t);
}

template <unsigned N> HLC_FIELD_INLINE void sub(MontInt<N> &r, const MontInt<N> &b)
{
    constexpr unsigned n = N / 64;
    const uint64_t *p = r.ctx->p.limbs;
    uint64_t s[n], t[n];
#if defined(__x86_64__)
    unsigned char bo = 0, c = 0;
#pragma GCC unroll 8
    for (unsigned i = 0; i < n; ++i) {
        unsigned long long v;
        bo = _subborrow_u64(bo, r.value.limbs[i], b.value.limbs[i], &v);
        s[i] = v;
    }
#pragma GCC unroll 8
    for (unsigned i = 0; i < n; ++i) {
        unsigned long long v;
        c = _addcarry_u64(c, s[i], p[i], &v);
        t[i] = v;
    }
    const uint64_t use_t = 0 - uint64_t(bo);
#else
    Int<N> sv = r.value;
    const uint64_t use_t = sv.sub(b.value);
    Int<N> tv = sv;
    tv.add(r.ctx->p);
#pragma GCC unroll 8
    for (unsigned i = 0; i < n; ++i) {
        s[i] = sv.limbs[i];
        t[i] = tv.limbs[i];
    }
#endif
#pragma GCC unroll 8
    for (unsigned i = 0; i < n; ++i)
        r.value.limbs[i] = pick(s[i], t[i], use_t);
}

template <unsigned N> HLC_FIELD_INLINE MontInt<N> mul(const MontInt<N> &a, const MontInt<N> &b)
{
    MontInt<N> r = a;
    r *= b;
    return r;
}

template <unsigned N> HLC_FIELD_INLINE MontInt<N> sqr(const MontInt<N> &a)
{
    MontInt<N> r = a;
    r.square();
    return r;
}

template <unsigned N> HLC_FIELD_INLINE MontInt<N> plus(MontInt<N> a, const MontInt<N> &b)
{
    add(a, b);
    return a;
}

template <unsigned N> HLC_FIELD_INLINE MontInt<N> minus(MontInt<N> a, const MontInt<N> &b)
{
    sub(a, b);
    return a;
}

template <unsigned N> HLC_FIELD_INLINE MontInt<N> twice(MontInt<N> a)
{
    add(a, a);
    return a;
}

template <unsigned N> inline bool equal(const MontInt<N> &a, const MontInt<N> &b) { return a.value == b.value; }

// A zero element of the same field as a.
template <unsigned N> inline MontInt<N> zero_like(MontInt<N> a)
{
    a.value = Int<N>();
    return a;
}

// 1 / a in the field, or 0 for a = 0, by the binary inversion (variable time);
// in a field of 2^256 - c on a processor with ADX, by the Fermat kernel, whose
// squares are inlined: faster there, and constant time.
template <unsigned N> inline MontInt<N> inverse(const MontInt<N> &a)
{
    if constexpr (N == 256) {
        const uint64_t c = a.ctx->pseudo_mersenne;
        if (c && c < (uint64_t(1) << 32) - 2 && math::detail::use_kernels() && flags::adx) {
            MontInt<N> r = a;
            hlcp_pm256_inv_adx(r.value.limbs, a.value.limbs, c);
            return r;
        }
    }
    Int<N> plain = static_cast<Int<N>>(a);
    Int<N> w = plain.inverse(a.ctx->p);
    wipe(&plain, sizeof plain);
    MontInt<N> r(w, *a.ctx);
    wipe(&w, sizeof w);
    return r;
}

} // namespace field

template <unsigned N> struct Point;

// A precomputed table of multiples of one fixed point.
template <unsigned N> class PrecompBase {
public:
    virtual ~PrecompBase() {}
    // Fills the table for P; false when it could not (the table is then unusable).
    virtual bool generate(const Point<N> &P, const MontContext<N> &ctx) = 0;
    virtual Point<N> operator*(const Int<N> &k) const = 0;
};

// A bare coordinate pair: the form of a table entry.
template <unsigned N> struct RawPoint {
    MontInt<N> x;
    MontInt<N> y;

    bool is_infinity() const { return x.value.is_zero() && y.value.is_zero(); }
};

enum : int32_t { REPR_AFFINE = 0, REPR_JACOBIAN = 1 };

// What a core addition found: a sum, or H = 0 with equal or opposite operands.
enum class AddCase { sum, same, opposite };

template <unsigned N> struct Point {
    MontInt<N> x;
    MontInt<N> y;
    const CurveParams<N> *curve;
    MontInt<N> z;
    int32_t representation;
    int32_t has_table;
    const PrecompBase<N> *table;

    // The point at infinity of the curve, Jacobian, without table.
    explicit Point(const CurveParams<N> &c)
        : x(field::zero_like(c.one)), y(field::zero_like(c.one)), curve(&c), z(c.one),
          representation(REPR_JACOBIAN), has_table(0), table(nullptr)
    {
    }

    bool is_infinity() const
    {
        return (x.value.is_zero() && y.value.is_zero()) || (representation == REPR_JACOBIAN && z.value.is_zero());
    }

    void set_infinity()
    {
        x.value = Int<N>();
        y.value = Int<N>();
        z = curve->one;
    }

    bool z_is_one() const { return z.value == curve->one.value; }

    // -y in the field, without a branch.
    static MontInt<N> negated_y(const MontInt<N> &y)
    {
        MontInt<N> r = field::zero_like(y);
        field::sub(r, y);
        return r;
    }

    RawPoint<N> raw() const { return RawPoint<N>{x, y}; }

    // ---- affine ----

    void add_point_affine(const Point &o)
    {
        if (is_infinity()) {
            *this = o;
            return;
        }
        if (o.representation == REPR_JACOBIAN && !o.z_is_one()) {
            // The affine formulas need the other point's affine coordinates.
            Point a = o;
            a.normalize_to_affine();
            add_affine_xy(a.x, a.y, a.is_infinity());
            return;
        }
        add_affine_xy(o.x, o.y, o.is_infinity());
    }

    void add_point_affine(const RawPoint<N> &o)
    {
        if (is_infinity()) {
            x = o.x;
            y = o.y;
            z = curve->one;
            return;
        }
        add_affine_xy(o.x, o.y, o.is_infinity());
    }

    void dbl_point_affine()
    {
        using namespace field;
        if (is_infinity())
            return;
        if (y.value.is_zero()) { // a point of order 2
            set_infinity();
            return;
        }
        MontInt<N> num = sqr(x);
        num = plus(plus(twice(num), num), curve->a_mont);
        MontInt<N> lambda = num;
        lambda /= twice(y);
        MontInt<N> x3 = minus(sqr(lambda), twice(x));
        MontInt<N> y3 = minus(mul(lambda, minus(x, x3)), y);
        x = x3;
        y = y3;
    }

    // ---- Jacobian ----

    void dbl_point_jacobian()
    {
        if (is_infinity())
            return;
        if (y.value.is_zero()) {
            set_infinity();
            return;
        }
        dbl_core();
    }

    void add_point_jacobian(const Point &o)
    {
        if (is_infinity()) {
            *this = o;
            return;
        }
        if (o.is_infinity())
            return;
        const Point save = *this;
        resolve(add_core(o.x, o.y, o.z), save);
    }

    void add_point_jacobian_madd(const RawPoint<N> &o)
    {
        if (is_infinity()) {
            x = o.x;
            y = o.y;
            z = curve->one;
            return;
        }
        if (o.is_infinity())
            return;
        const Point save = *this;
        resolve(madd_core(o.x, o.y), save);
    }

    Point &operator+=(const Point &o)
    {
        if (representation == REPR_AFFINE)
            add_point_affine(o);
        else if (o.z_is_one() || o.representation == REPR_AFFINE)
            add_point_jacobian_madd(o.raw());
        else
            add_point_jacobian(o);
        return *this;
    }

    // this := k this. Left to right over 5-bit windows of k written as
    // signed digits -15..16 (a digit above 16 becomes its difference to 32
    // and a carry into the next window), with the 16 multiples 1..16 of the
    // point brought to Z = 1: per window five doublings and one mixed
    // addition, always computed; the multiple is taken by a scan of all 16,
    // negated by mask and the result kept by mask, so the work does not
    // depend on k. Points whose small multiples reach infinity (a component
    // of small order) and scalars that make the accumulator meet the addend
    // take the reference method instead.
    void mul_point(const Int<N> &k)
    {
        using namespace field;
        constexpr unsigned W = 5, entries = 1u << (W - 1);
        // Enough windows for any k below 2^N and the carry out of its top digit.
        constexpr unsigned windows = (N + W) / W;
        Point P = *this;
        if (P.representation == REPR_AFFINE) {
            P.z = curve->one;
            P.representation = REPR_JACOBIAN;
        }
        P.has_table = 0;
        P.table = nullptr;
        if (P.is_infinity()) {
            set_infinity_jacobian();
            return;
        }
        // T[j] = j P for j = 1..16; T[0] is not used.
        Point T[entries + 1] = {P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P};
        bool degenerate = false;
        for (unsigned i = 2; i <= entries; ++i) {
            if (i % 2 == 0) {
                T[i] = T[i / 2];
                T[i].dbl_point_jacobian();
            } else {
                T[i] = T[i - 1];
                T[i].add_point_jacobian(P);
            }
            degenerate = degenerate || T[i].is_infinity();
        }
        if (!degenerate)
            to_unit_z(T, entries + 1);
        // The digits, recoded from the least significant window up by
        // arithmetic on masks: the size of each and an all-ones mask for a
        // negative one.
        uint64_t digit[windows], negative[windows], carry = 0;
        for (unsigned w = 0; w < windows; ++w) {
            const unsigned pos = W * w, limb = pos / 64, off = pos % 64;
            uint64_t v = limb < N / 64 ? k.limbs[limb] >> off : 0;
            if (off > 64 - W && limb + 1 < N / 64)
                v |= k.limbs[limb + 1] << (64 - off);
            v = (v & ((uint64_t(1) << W) - 1)) + carry;
            carry = (uint64_t(entries) - v) >> 63;
            negative[w] = 0 - carry;
            digit[w] = (v & ~negative[w]) | ((uint64_t(2 * entries) - v) & negative[w]);
        }
        Point A(*curve), S(*curve), D(*curve);
        MontInt<N> ny = curve->one;
        uint64_t a_inf = ~uint64_t(0);
        for (unsigned w = windows; w-- > 0 && !degenerate;) {
            // Before the top window A is infinity whatever k is: its
            // doublings would change nothing that is kept.
            if (w != windows - 1)
                for (unsigned s = 0; s < W; ++s)
                    A.dbl_core();
            // Z = 0 after a doubling of a point that is not infinity: order 2.
            const uint64_t lost = zero_mask(A.z.value) & ~a_inf;
            const uint64_t d = digit[w];
            // D is (0, 0) for a zero digit: the sum is then discarded.
            lookup(D.x.value, D.y.value, d, entries, [&T](unsigned j, const Int<N> *&ex, const Int<N> *&ey) {
                ex = &T[j].x.value;
                ey = &T[j].y.value;
            });
            ny = negated_y(D.y);
            select(D.y, ny, negative[w]);
            const uint64_t d_zero = zero_mask_word(d);
            S = A;
            const uint64_t clash = S.madd_core(D.x, D.y) != AddCase::sum ? ~uint64_t(0) : 0;
            degenerate = ((lost | (clash & ~a_inf & ~d_zero)) != 0);
            select(S.x, D.x, a_inf);
            select(S.y, D.y, a_inf);
            select(S.z, curve->one, a_inf);
            select(A.x, S.x, ~d_zero);
            select(A.y, S.y, ~d_zero);
            select(A.z, S.z, ~d_zero);
            a_inf &= d_zero;
        }
        if (degenerate) {
            mul_point_reference(P, k);
        } else {
            select(A.x.value, Int<N>(), a_inf);
            select(A.y.value, Int<N>(), a_inf);
            select(A.z, curve->one, a_inf);
            *this = A;
        }
        wipe(digit, sizeof digit);
        wipe(negative, sizeof negative);
        wipe(&A, sizeof A);
        wipe(&S, sizeof S);
        wipe(&D, sizeof D);
        wipe(&ny, sizeof ny);
        wipe(T, sizeof T);
    }

    // Brings the multiples 1..count-1 (none of them infinity) to Z = one
    // with a single inversion (Montgomery's trick), so that each window
    // costs a mixed addition. The inversion is variable-time, but its input
    // depends only on the point, never on the scalar: wherever a point is
    // multiplied here it is public (the base point, a public key, a peer's
    // key).
    void to_unit_z(Point *T, unsigned count = 16) const
    {
        using namespace field;
        MontInt<N> prefix[17] = {curve->one, curve->one, curve->one, curve->one, curve->one, curve->one,
                                 curve->one, curve->one, curve->one, curve->one, curve->one, curve->one,
                                 curve->one, curve->one, curve->one, curve->one, curve->one};
        prefix[1] = T[1].z;
        for (unsigned i = 2; i < count; ++i)
            prefix[i] = mul(prefix[i - 1], T[i].z);
        MontInt<N> u = inverse(prefix[count - 1]);
        for (unsigned i = count - 1; i >= 2; --i) {
            const MontInt<N> zinv = mul(u, prefix[i - 1]);
            u *= T[i].z;
            T[i].normalize_jacobian_trick(zinv);
        }
        T[1].normalize_jacobian_trick(u);
    }

    // this := k P by right-to-left double-and-add with the complete
    // additions; variable time, for the cases the windowed method leaves.
    void mul_point_reference(const Point &P, const Int<N> &k)
    {
        Point A(*curve), D = P;
        for (unsigned i = 0; i < N; ++i) {
            if ((k.limbs[i / 64] >> (i % 64)) & 1)
                A.add_point_jacobian(D);
            D.dbl_point_jacobian();
        }
        A.has_table = 0;
        A.table = nullptr;
        A.representation = REPR_JACOBIAN;
        *this = A;
        wipe(&A, sizeof A);
    }

    void set_infinity_jacobian()
    {
        set_infinity();
        representation = REPR_JACOBIAN;
        has_table = 0;
        table = nullptr;
    }

    Point &operator*=(const Int<N> &k)
    {
        if (has_table && table) {
            Point r = (*table) * k;
            *this = r;
            wipe(&r, sizeof r);
        } else {
            mul_point(k);
        }
        return *this;
    }

    // ---- affine coordinates ----

    Int<N> get_value_x() const { return affine_value(true); }
    Int<N> get_value_y() const { return affine_value(false); }

    void normalize_jacobian_trick(const MontInt<N> &zinv)
    {
        using namespace field;
        MontInt<N> t = sqr(zinv);
        x *= t;
        t *= zinv;
        y *= t;
        z = curve->one;
    }

    void normalize_to_affine()
    {
        using namespace field;
        if (representation != REPR_JACOBIAN)
            return;
        if (is_infinity()) {
            set_infinity();
        } else if (!z_is_one()) {
            MontInt<N> w = inverse(z);
            MontInt<N> w2 = sqr(w);
            x *= w2;
            w2 *= w;
            y *= w2;
        }
        z = curve->one;
        representation = REPR_AFFINE;
    }

    // Mixed addition this (Jacobian, not infinity) += (x2, y2) (affine, not
    // infinity), without any branch on the values. When H = 0 (operands
    // equal or opposite) this is left undefined and the case says which.
    AddCase madd_core(const MontInt<N> &x2, const MontInt<N> &y2)
    {
        using namespace field;
        if constexpr (N == 256) {
            if (fused_field())
                return static_cast<AddCase>(hlcp_pm256_madd_adx(x.value.limbs, y.value.limbs, z.value.limbs,
                                                                x2.value.limbs, y2.value.limbs,
                                                                x.ctx->pseudo_mersenne));
        }
        MontInt<N> z1z1 = sqr(z);
        MontInt<N> u2 = mul(x2, z1z1);
        MontInt<N> s2 = mul(mul(y2, z), z1z1);
        MontInt<N> H = minus(x, u2);
        MontInt<N> R = minus(s2, y);
        const AddCase c = !H.value.is_zero() ? AddCase::sum : R.value.is_zero() ? AddCase::same : AddCase::opposite;
        MontInt<N> hh = sqr(H);
        MontInt<N> hhh = mul(hh, H);
        MontInt<N> x1hh = mul(x, hh);
        MontInt<N> x3 = minus(plus(sqr(R), hhh), twice(x1hh));
        MontInt<N> y3 = minus(mul(R, minus(x3, x1hh)), mul(y, hhh));
        z *= H;
        x = x3;
        y = y3;
        return c;
    }

    // Jacobian addition this += (x2, y2, z2), neither infinity (add-2007-bl);
    // same contract as madd_core.
    AddCase add_core(const MontInt<N> &x2, const MontInt<N> &y2, const MontInt<N> &z2)
    {
        using namespace field;
        if constexpr (N == 256) {
            if (fused_field())
                return static_cast<AddCase>(hlcp_pm256_add_adx(x.value.limbs, y.value.limbs, z.value.limbs,
                                                               x2.value.limbs, y2.value.limbs, z2.value.limbs,
                                                               x.ctx->pseudo_mersenne));
        }
        MontInt<N> z1z1 = sqr(z);
        MontInt<N> z2z2 = sqr(z2);
        MontInt<N> u1 = mul(x, z2z2);
        MontInt<N> u2 = mul(x2, z1z1);
        MontInt<N> s1 = mul(mul(y, z2), z2z2);
        MontInt<N> s2 = mul(mul(y2, z), z1z1);
        MontInt<N> H = minus(u2, u1);
        MontInt<N> r = minus(s2, s1);
        const AddCase c = !H.value.is_zero() ? AddCase::sum : r.value.is_zero() ? AddCase::same : AddCase::opposite;
        MontInt<N> I = sqr(twice(H));
        MontInt<N> J = mul(H, I);
        r = twice(r);
        MontInt<N> V = mul(u1, I);
        MontInt<N> x3 = minus(minus(sqr(r), J), twice(V));
        MontInt<N> y3 = minus(mul(r, minus(V, x3)), twice(mul(s1, J)));
        MontInt<N> z3 = mul(minus(minus(sqr(plus(z, z2)), z1z1), z2z2), H);
        x = x3;
        y = y3;
        z = z3;
        return c;
    }

    // Jacobian doubling without any branch (dbl-2007-bl); Z comes out 0 for
    // infinity and for points of order 2.
    void dbl_core()
    {
        using namespace field;
        if constexpr (N == 256) {
            if (fused_field()) {
                hlcp_pm256_dbl_adx(x.value.limbs, y.value.limbs, z.value.limbs,
                                   curve->a_is_minus_3 ? nullptr : curve->a_mont.value.limbs,
                                   x.ctx->pseudo_mersenne);
                return;
            }
        }
        if (curve->a_is_minus_3) {
            // dbl-2001-b: the same X3, Y3, Z3 in three products and five squares.
            MontInt<N> delta = sqr(z);
            MontInt<N> gamma = sqr(y);
            MontInt<N> beta = mul(x, gamma);
            MontInt<N> t = mul(minus(x, delta), plus(x, delta));
            MontInt<N> alpha = plus(twice(t), t);
            MontInt<N> beta4 = twice(twice(beta));
            MontInt<N> x3 = minus(sqr(alpha), twice(beta4));
            MontInt<N> z3 = minus(minus(sqr(plus(y, z)), gamma), delta);
            MontInt<N> g2 = sqr(gamma);
            MontInt<N> y3 = minus(mul(alpha, minus(beta4, x3)), twice(twice(twice(g2))));
            x = x3;
            y = y3;
            z = z3;
            return;
        }
        MontInt<N> xx = sqr(x);
        MontInt<N> yy = sqr(y);
        MontInt<N> yyyy = sqr(yy);
        MontInt<N> zz = sqr(z);
        MontInt<N> S = twice(minus(minus(sqr(plus(x, yy)), xx), yyyy));
        MontInt<N> M = plus(plus(twice(xx), xx), mul(curve->a_mont, sqr(zz)));
        MontInt<N> T = minus(sqr(M), twice(S));
        MontInt<N> y3 = minus(mul(M, minus(S, T)), twice(twice(twice(yyyy))));
        MontInt<N> z3 = minus(minus(sqr(plus(y, z)), yy), zz);
        x = T;
        y = y3;
        z = z3;
    }

private:
    // The 256-bit field of 2^256 - c on a processor with ADX, whose doubling
    // and mixed addition run as one kernel each (the same results).
    bool fused_field() const { return x.ctx->pseudo_mersenne && math::detail::use_kernels() && flags::adx; }

    // After a core addition: equal operands double the saved point, opposite
    // ones give infinity.
    void resolve(AddCase c, const Point &save)
    {
        if (c == AddCase::sum)
            return;
        *this = save;
        if (c == AddCase::same)
            dbl_point_jacobian();
        else
            set_infinity();
    }

    void add_affine_xy(const MontInt<N> &x2, const MontInt<N> &y2, bool other_infinity)
    {
        using namespace field;
        if (other_infinity)
            return;
        if (equal(x, x2)) {
            if (equal(y, y2))
                dbl_point_affine();
            else
                set_infinity();
            return;
        }
        MontInt<N> lambda = minus(y2, y);
        lambda /= minus(x2, x);
        MontInt<N> x3 = minus(minus(sqr(lambda), x2), x);
        MontInt<N> y3 = minus(mul(lambda, minus(x, x3)), y);
        x = x3;
        y = y3;
    }

    Int<N> affine_value(bool want_x) const
    {
        if (representation == REPR_AFFINE)
            return static_cast<Int<N>>(want_x ? x : y);
        if (representation != REPR_JACOBIAN || is_infinity())
            return Int<N>();
        const Int<N> &p = curve->p;
        Int<N> w = static_cast<Int<N>>(z).inverse(p);
        Int<N> w2 = w;
        w2.mod(p) *= w;
        Int<N> v = static_cast<Int<N>>(want_x ? x : y);
        v.mod(p) *= w2;
        if (!want_x)
            v.mod(p) *= w;
        wipe(&w, sizeof w);
        wipe(&w2, sizeof w2);
        return v;
    }
};

} // namespace ec
} // namespace hlc

#endif
