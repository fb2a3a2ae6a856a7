// The curve context of the optimised signer: GOST R 34.10-2012 signing and
// verification, public keys and VKO on the fourteen parameter sets.
#include "context.h"
#include "kernel_ops.h"

#include <cstring>

namespace hlc {
namespace ec {

namespace {

// The published parameter sets by number; sets that name the same curve
// (4 = 1, 7 = 1, 5 = 9 = 3, 8 = 2) carry the same constants.
const sign2012_par_t *const parameter_tables[14] = {
    &gost3410_param_GostR3410_2001_CryptoPro_TestParamSet,
    &gost3410_param_GostR3410_2001_CryptoPro_A_ParamSet,
    &gost3410_param_GostR3410_2001_CryptoPro_B_ParamSet,
    &gost3410_param_GostR3410_2001_CryptoPro_C_ParamSet,
    &gost3410_param_GostR3410_2001_CryptoPro_XchA_ParamSet,
    &gost3410_param_GostR3410_2001_CryptoPro_XchB_ParamSet,
    &gost3410_param_tc26_gost_3410_12_256_paramSetA,
    &gost3410_param_tc26_gost_3410_12_256_paramSetB,
    &gost3410_param_tc26_gost_3410_12_256_paramSetC,
    &gost3410_param_tc26_gost_3410_12_256_paramSetD,
    &gost3410_param_tc26_gost_3410_12_512_paramSetTest,
    &gost3410_param_tc26_gost_3410_12_512_paramSetA,
    &gost3410_param_tc26_gost_3410_12_512_paramSetB,
    &gost3410_param_tc26_gost_3410_12_512_paramSetC,
};

template <unsigned N> Int<N> field_of(const uint64_t (&f)[8])
{
    Int<N> v;
    for (unsigned i = 0; i < Int<N>::limb_count; ++i)
        v.limbs[i] = f[i];
    return v;
}

bool cpu_has_adx()
{
    return __builtin_cpu_supports("bmi2") && processor_has_adx();
}

template <unsigned N> MontContext<N> mont_of(const sign2012_par_t *par)
{
    MontContext<N> m;
    m.p = field_of<N>(par->p);
    m.mont_inverse = math::create_mont_inverse(m.p);
    // A 512-bit p = 2^512 - c with a small c (TC26 512 A and C: c = 569)
    // reduces faster by folding than by Montgomery's method. At 256 bits
    // (2^256 - 617: CryptoPro A, XchA, TC26 256 A) folding wins only where
    // the processor has ADX, against a Montgomery kernel that keeps its
    // whole accumulator in registers. The choice fixes how every element and
    // table entry of the field is held, so it rests on the processor alone,
    // never on a switch that may change while the process runs.
    if (N == 512 || cpu_has_adx()) {
        Int<N> c;
        c -= m.p;
        bool small = c.limbs[0] < (uint64_t(1) << 32);
        for (unsigned i = 1; i < Int<N>::limb_count; ++i)
            small = small && c.limbs[i] == 0;
        if (small)
            m.pseudo_mersenne = c.limbs[0];
    }
    return m;
}

// Whether 1 / Z of a field of 2^256 - c takes the inversion kernel: the
// same power of Z by a shorter chain, its squares inlined.
template <unsigned N> bool fused_inverse(const MontContext<N> &m)
{
    return N == 256 && m.pseudo_mersenne && m.pseudo_mersenne < (uint64_t(1) << 32) - 2 &&
           math::detail::use_kernels() && flags::adx;
}

template <unsigned N> MontContext<N> qmont_of(const sign2012_par_t *par)
{
    MontContext<N> m;
    m.p = field_of<N>(par->q);
    m.mont_inverse = math::create_mont_inverse(m.p);
    return m;
}

} // namespace

const sign2012_par_t *parameter_table(int parameter)
{
    return parameter >= 0 && parameter < 14 ? parameter_tables[parameter] : nullptr;
}

unsigned parameter_bits(int parameter)
{
    const sign2012_par_t *par = parameter_table(parameter);
    return par ? par->bits : 0;
}

template <unsigned N> void load_le(Int<N> &v, const uint8_t *src)
{
    for (unsigned i = 0; i < Int<N>::limb_count; ++i) {
        uint64_t w = 0;
        for (unsigned b = 0; b < 8; ++b)
            w |= uint64_t(src[8 * i + b]) << (8 * b);
        v.limbs[i] = w;
    }
}

template <unsigned N> void store_le(uint8_t *dst, const Int<N> &v)
{
    for (unsigned i = 0; i < Int<N>::limb_count; ++i)
        for (unsigned b = 0; b < 8; ++b)
            dst[8 * i + b] = static_cast<uint8_t>(v.limbs[i] >> (8 * b));
}

template <unsigned N> void load_be(Int<N> &v, const uint8_t *src)
{
    constexpr unsigned L = N / 8;
    for (unsigned i = 0; i < Int<N>::limb_count; ++i) {
        uint64_t w = 0;
        for (unsigned b = 0; b < 8; ++b)
            w |= uint64_t(src[L - 1 - (8 * i + b)]) << (8 * b);
        v.limbs[i] = w;
    }
}

template <unsigned N> void store_be(uint8_t *dst, const Int<N> &v)
{
    constexpr unsigned L = N / 8;
    for (unsigned i = 0; i < Int<N>::limb_count; ++i)
        for (unsigned b = 0; b < 8; ++b)
            dst[L - 1 - (8 * i + b)] = static_cast<uint8_t>(v.limbs[i] >> (8 * b));
}

template <unsigned N>
Context<N>::Context(int parameter)
    : secret_key(nullptr), mont(mont_of<N>(parameter_table(parameter))), curve(mont), G(curve), Q(curve),
      qmont(qmont_of<N>(parameter_table(parameter))), q_rr(MontInt<N>(Int<N>(1), qmont).value, qmont)
{
    const sign2012_par_t *par = parameter_table(parameter);
    curve.a = field_of<N>(par->a);
    curve.p = mont.p;
    curve.q = qmont.p;
    // The cofactor is the group order over the subgroup order (1 or 4).
    Int<512> m = field_of<512>(par->m), q512 = field_of<512>(par->q), rem;
    m.div(q512, rem);
    curve.h = m.template low<N>();
    curve.a_mont = MontInt<N>(curve.a, mont);
    Int<N> a3 = curve.a;
    a3 += Int<N>(3);
    curve.a_is_minus_3 = a3 == curve.p;
    curve.one = MontInt<N>(Int<N>(1), mont);

    const MontInt<N> gx(field_of<N>(par->x), mont), gy(field_of<N>(par->y), mont);
    // b = y^2 - x^3 - a x at the base point.
    using namespace field;
    MontInt<N> b = sqr(gy);
    sub(b, mul(sqr(gx), gx));
    sub(b, mul(curve.a_mont, gx));
    curve.b_mont = b;

    G.x = gx;
    G.y = gy;
    G.z = curve.one;
    G.representation = REPR_JACOBIAN;
    Q = Point<N>(curve);
}

template <unsigned N> Int<N> Context<N>::reduce_q(Int<N> v) const
{
    // Every value is below 2^N < 5 q: at most four subtractions.
    while (v >= curve.q)
        v -= curve.q;
    return v;
}

template <unsigned N> Int<N> Context<N>::digest_to_e(const uint8_t *digest) const
{
    Int<N> e;
    load_le(e, digest);
    e = reduce_q(e);
    if (e.is_zero())
        e = Int<N>(1);
    return e;
}

template <unsigned N> Int<N> Context<N>::mul_mod_q(const Int<N> &a, const Int<N> &b) const
{
    // Two Montgomery products: a b R^-1, then times R^2, both mod q.
    MontInt<N> x = q_rr, y = q_rr;
    x.value = a;
    y.value = b;
    x *= y;
    x *= q_rr;
    Int<N> r = x.value;
    wipe(&x, sizeof x);
    wipe(&y, sizeof y);
    return r;
}

template <unsigned N> bool Context<N>::private_key_in_range(const Int<N> &d) const
{
    return !d.is_zero() && d < curve.q;
}

template <unsigned N> hlcStatus_t Context<N>::unmask(Int<N> &d) const
{
    uint8_t buf[L] = {};
    binstr_t dst;
    __binstr_init(&dst, buf, L);
    hlcStatus_t st = genkey_unmask_to(secret_key, &dst);
    if (st == HLC_STATUS_OK)
        load_le(d, buf);
    hlc_memreset_s(buf, sizeof buf);
    return st;
}

template <unsigned N> Int<N> Context<N>::affine_x_ct(const Point<N> &P, Int<N> *y) const
{
    using namespace field;
    if (P.representation == REPR_AFFINE) {
        if (y)
            *y = static_cast<Int<N>>(P.y);
        return static_cast<Int<N>>(P.x);
    }
    // 1 / Z: a point at infinity (Z = 0, or x = y = 0) comes out as 0
    // through the mask.
    MontInt<N> acc = curve.one;
    MontInt<N> pow[16] = {curve.one, curve.one, curve.one, curve.one, curve.one, curve.one, curve.one, curve.one,
                          curve.one, curve.one, curve.one, curve.one, curve.one, curve.one, curve.one, curve.one};
    if (fused_inverse(mont)) {
        hlcp_pm256_inv_adx(acc.value.limbs, P.z.value.limbs, mont.pseudo_mersenne);
    } else {
        // Z^(p - 2) over fixed 4-bit windows of the public exponent.
        Int<N> e = curve.p;
        e -= Int<N>(2);
        pow[1] = P.z;
        for (unsigned i = 2; i < 16; ++i)
            pow[i] = mul(pow[i - 1], P.z);
        unsigned nib = N / 4;
        if (mont.pseudo_mersenne && mont.pseudo_mersenne < (uint64_t(1) << 32) - 2) {
            // p - 2 = 2^N - c - 2 is N - 32 ones above its low 32 bits: Z^(2^m - 1)
            // for m = N - 32 by doubling runs of ones (Z^(2^2j - 1) is
            // Z^(2^j - 1) squared j times times itself), about one product per
            // bit of m instead of one per window; the low bits go on by windows.
            constexpr unsigned m = N - 32;
            unsigned have = 1, top = 0;
            while ((m >> (top + 1)) != 0)
                ++top;
            acc = P.z;
            for (unsigned bit = top; bit-- > 0;) {
                MontInt<N> t = acc;
                for (unsigned s = 0; s < have; ++s)
                    t.square();
                acc *= t;
                wipe(&t, sizeof t);
                have *= 2;
                if ((m >> bit) & 1) {
                    acc.square();
                    acc *= P.z;
                    ++have;
                }
            }
            nib = 8;
        }
        while (nib-- > 0) {
            for (unsigned s = 0; s < 4; ++s)
                acc.square();
            const unsigned d = static_cast<unsigned>((e.limbs[nib / 16] >> (4 * (nib % 16))) & 15);
            acc *= pow[d];
        }
    }
    const uint64_t inf = zero_mask(P.x.value) & zero_mask(P.y.value);
    MontInt<N> a2 = sqr(acc);
    MontInt<N> x = mul(P.x, a2);
    select(x.value, Int<N>(), inf);
    Int<N> r = static_cast<Int<N>>(x);
    if (y) {
        a2 *= acc;
        MontInt<N> yy = mul(P.y, a2);
        select(yy.value, Int<N>(), inf);
        *y = static_cast<Int<N>>(yy);
        wipe(&yy, sizeof yy);
    }
    wipe(pow, sizeof pow);
    wipe(&acc, sizeof acc);
    wipe(&a2, sizeof a2);
    wipe(&x, sizeof x);
    return r;
}

template <unsigned N> Int<N> Context<N>::add_mod_q(const Int<N> &a, const Int<N> &b) const
{
    MontInt<N> sm = q_rr, tm = q_rr;
    sm.value = a;
    tm.value = b;
    field::add(sm, tm);
    Int<N> r = sm.value;
    wipe(&sm, sizeof sm);
    wipe(&tm, sizeof tm);
    return r;
}

template <unsigned N> hlcStatus_t Context<N>::sign(const uint8_t *digest, const uint8_t *random, uint8_t *signature)
{
    if (!secret_key)
        return HLC_STATUS_NOT_INITIALIZED;
    const Int<N> e = digest_to_e(digest);
    Int<N> k, d, r, s, t;
    load_le(k, random);
    hlcStatus_t st = HLC_STATUS_OK;
    if (k.is_zero() || k >= curve.q) {
        st = HLC_STATUS_BAD_ARGUMENT;
    } else {
        // k G: table accumulation by mask, Fermat inversion, products mod q
        // in Montgomery form. Still data-dependent: the address of each table
        // entry read, and the final subtraction of the portable (non-BMI2)
        // Montgomery product.
        Point<N> C = G;
        C *= k;
        r = reduce_q(affine_x_ct(C));
        wipe(&C, sizeof C);
        if (r.is_zero())
            st = HLC_STATUS_FAIL;
        if (st == HLC_STATUS_OK)
            st = unmask(d);
        if (st == HLC_STATUS_OK && d.is_zero())
            st = HLC_STATUS_FAIL;
        if (st == HLC_STATUS_OK) {
            // s = (d r + k e) mod q.
            s = add_mod_q(mul_mod_q(d, r), t = mul_mod_q(k, e));
            if (s.is_zero())
                st = HLC_STATUS_FAIL;
        }
        if (st == HLC_STATUS_OK) {
            store_be(signature, s);
            store_be(signature + L, r);
        }
    }
    hlc_memreset_s(&k, sizeof k);
    hlc_memreset_s(&d, sizeof d);
    wipe(&s, sizeof s);
    hlc_memreset_s(&t, sizeof t);
    wipe(&r, sizeof r);
    return st;
}

template <unsigned N> hlcStatus_t Context<N>::verify(const uint8_t *digest, const uint8_t *signature) const
{
    if (Q.is_infinity())
        return HLC_STATUS_FAIL;
    Int<N> s, r;
    load_be(s, signature);
    load_be(r, signature + L);
    if (r.is_zero() || r >= curve.q || s.is_zero() || s >= curve.q)
        return HLC_STATUS_FAIL;
    const Int<N> e = digest_to_e(digest);
    const Int<N> v = e.inverse(curve.q);
    const Int<N> z1 = mul_mod_q(s, v);
    Int<N> minus_r = curve.q;
    minus_r -= r;
    const Int<N> z2 = mul_mod_q(minus_r, v);
    Point<N> C = G, D = Q;
    C *= z1;
    D *= z2;
    C += D;
    return !C.is_infinity() && x_matches(C, r) ? HLC_STATUS_OK : HLC_STATUS_FAIL;
}

template <unsigned N> bool Context<N>::x_matches(const Point<N> &P, const Int<N> &r) const
{
    using namespace field;
    if (P.is_infinity())
        return false;
    if (P.representation != REPR_JACOBIAN)
        return reduce_q(static_cast<Int<N>>(P.x)) == r;
    const MontInt<N> zz = sqr(P.z);
    // Every x below p with x mod q = r: r, r + q, r + 2 q, ... (q > p / 5).
    Int<N> x = r;
    for (;;) {
        if (equal(mul(MontInt<N>(x, mont), zz), P.x))
            return true;
        Int<N> next = x;
        if (next.add(curve.q) || next >= curve.p)
            return false;
        x = next;
    }
}

template <unsigned N> hlcStatus_t Context<N>::create_public_key()
{
    if (!secret_key)
        return HLC_STATUS_NOT_INITIALIZED;
    Int<N> d;
    hlcStatus_t st = unmask(d);
    if (st == HLC_STATUS_OK) {
        Point<N> P = G;
        P *= d;
        P.has_table = 0;
        P.table = nullptr;
        Q = P;
        wipe(&P, sizeof P);
    }
    hlc_memreset_s(&d, sizeof d);
    return st;
}

template <unsigned N> bool Context<N>::load_public_point(const uint8_t *bytes, Point<N> &out, bool subgroup) const
{
    using namespace field;
    Int<N> x, y;
    load_le(x, bytes);
    load_le(y, bytes + L);
    if (x >= curve.p || y >= curve.p || (x.is_zero() && y.is_zero()))
        return false;
    Point<N> P(curve);
    P.x = MontInt<N>(x, mont);
    P.y = MontInt<N>(y, mont);
    // y^2 = x^3 + a x + b
    MontInt<N> rhs = plus(plus(mul(sqr(P.x), P.x), mul(curve.a_mont, P.x)), curve.b_mont);
    if (!equal(sqr(P.y), rhs))
        return false;
    if (subgroup && curve.h != Int<N>(1)) {
        // q P = O exactly when (q - 1) P = -P; the windowed multiplication
        // by q - 1 never meets its addend, as the one by q would at the end.
        Int<N> q1 = curve.q;
        q1 -= Int<N>(1);
        Point<N> T = P;
        T.mul_point(q1);
        T.normalize_to_affine();
        if (T.is_infinity() || !equal(T.x, P.x) || !plus(T.y, P.y).value.is_zero())
            return false;
    }
    out = P;
    return true;
}

template <unsigned N> hlcStatus_t Context<N>::generate_vko(const uint8_t *ukm, const uint8_t *peer, uint8_t *out)
{
    if (!secret_key)
        return HLC_STATUS_NOT_INITIALIZED;
    Point<N> P(curve);
    if (!load_public_point(peer, P))
        return HLC_STATUS_FAIL;
    Int<N> d, t, u;
    hlcStatus_t st = unmask(d);
    if (st == HLC_STATUS_OK) {
        // t = UKM h d mod q (RFC 7836).
        load_le(u, ukm);
        t = mul_mod_q(u, curve.h);
        t = mul_mod_q(t, d);
        P *= t;
        // Z depends on the secret multiplier: the affine form takes the
        // constant-time inversion, not the binary one.
        if (P.is_infinity()) {
            st = HLC_STATUS_FAIL;
        } else {
            Int<N> y, x = affine_x_ct(P, &y);
            store_le(out, x);
            store_le(out + L, y);
            wipe(&x, sizeof x);
            wipe(&y, sizeof y);
        }
    }
    wipe(&P, sizeof P);
    hlc_memreset_s(&d, sizeof d);
    hlc_memreset_s(&t, sizeof t);
    hlc_memreset_s(&u, sizeof u);
    return st;
}

template class Context<256>;
template class Context<512>;
template void load_le<256>(Int<256> &, const uint8_t *);
template void load_le<512>(Int<512> &, const uint8_t *);
template void store_le<256>(uint8_t *, const Int<256> &);
template void store_le<512>(uint8_t *, const Int<512> &);
template void load_be<256>(Int<256> &, const uint8_t *);
template void load_be<512>(Int<512> &, const uint8_t *);
template void store_be<256>(uint8_t *, const Int<256> &);
template void store_be<512>(uint8_t *, const Int<512> &);

} // namespace ec
} // namespace hlc
