// The point kernels of the field of p = 2^256 - c (c below 2^32) on
// processors with BMI2 and ADX: the product and square kernels, and the
// Jacobian doubling and additions written over the field operations of
// pm256_ops.h. Inlined there, the field operations leave out a call, the
// dispatch on the field's form and a copy of each operand per operation;
// the results are those of the same formulas over the kernels one by one,
// bit for bit.
#include <string.h>

#include "kernel_ops.h"
#include "pm256_ops.h"

using namespace hlc::kernel;

extern "C" {

HLC_PM256_KERNEL void hlcp_pseudo_mersenne_mul_256_adx(uint64_t *r, const uint64_t *a, const uint64_t *b, uint64_t c)
{
    pm256::mul(r, a, b, c);
}

HLC_PM256_KERNEL void hlcp_pseudo_mersenne_sqr_256_adx(uint64_t *r, const uint64_t *a, uint64_t c)
{
    pm256::sqr(r, a, c);
}

// The doubling of the point code (dbl-2001-b where a = -3, given as a null
// a; dbl-2007-bl otherwise): the same coordinates, by fewer operations where
// a product costs little more than a square (Z3 = 2 Y Z, and S = 4 X Y^2
// for a general a, instead of squares of sums less the squares), with
// independent operations side by side so that their latencies overlap.
HLC_PM256_KERNEL void hlcp_pm256_dbl_adx(uint64_t *x, uint64_t *y, uint64_t *z, const uint64_t *a, uint64_t c)
{
    using namespace pm256;
    uint64_t t[4], u[4], x3[4], y3[4], z3[4];
    if (!a) {
        uint64_t delta[4], gamma[4], beta[4], alpha[4], g8[4], b8[4];
        sqr(delta, z, c);
        sqr<false>(gamma, y, c);
        sub(t, x, delta, c);
        add(u, x, delta, c);
        mul<false>(beta, x, gamma, c);
        mul<false>(t, t, u, c);
        mul<false>(z3, y, z, c);
        sqr<false>(g8, gamma, c);
        mul_small(alpha, t, 3, c);
        mul_small(b8, beta, 8, c);
        sqr(x3, alpha, c);
        mul_small(beta, beta, 4, c);
        mul_small(z3, z3, 2, c);
        mul_small(g8, g8, 8, c);
        sub(x3, x3, b8, c);
        sub(t, beta, x3, c);
        mul(t, alpha, t, c);
        sub(y3, t, g8, c);
    } else {
        uint64_t xx[4], yy[4], yyyy[4], zz[4], s[4], m[4];
        sqr<false>(xx, x, c);
        sqr<false>(yy, y, c);
        sqr<false>(zz, z, c);
        mul<false>(z3, y, z, c);
        mul<false>(s, x, yy, c);
        sqr<false>(yyyy, yy, c);
        sqr<false>(t, zz, c);
        mul_small(m, xx, 3, c);
        mul(t, a, t, c);
        mul_small(s, s, 4, c);
        mul_small(z3, z3, 2, c);
        add(m, m, t, c);
        mul_small(u, yyyy, 8, c);
        sqr(x3, m, c);
        mul_small(t, s, 2, c);
        sub(x3, x3, t, c);
        sub(t, s, x3, c);
        mul(t, m, t, c);
        sub(y3, t, u, c);
    }
    copy(x, x3);
    copy(y, y3);
    copy(z, z3);
}

// The mixed addition of the point code, the same operations in an order
// that overlaps independent ones: (x, y, z) += (x2, y2), neither infinity.
// 0 for a sum; 1 (equal operands) or 2 (opposite ones) when H = 0, the
// point then undefined. No branch on the values.
HLC_PM256_KERNEL int hlcp_pm256_madd_adx(uint64_t *x, uint64_t *y, uint64_t *z, const uint64_t *x2,
                                         const uint64_t *y2, uint64_t c)
{
    using namespace pm256;
    uint64_t z1z1[4], u2[4], s2[4], h[4], r[4], hh[4], hhh[4], x1hh[4], t[4], x3[4];
    sqr<false>(z1z1, z, c);
    mul<false>(s2, y2, z, c);
    mul(u2, x2, z1z1, c);
    mul(s2, s2, z1z1, c);
    sub(h, x, u2, c);
    sub(r, s2, y, c);
    const uint64_t h_zero = zero_mask(h), r_zero = zero_mask(r);
    const int kind = static_cast<int>(h_zero & (2 - (r_zero & 1)));
    sqr<false>(hh, h, c);
    sqr(x3, r, c);
    mul(hhh, hh, h, c);
    mul(x1hh, x, hh, c);
    mul(z, z, h, c);
    add(x3, x3, hhh, c);
    mul_small(t, x1hh, 2, c);
    mul(u2, y, hhh, c);
    sub(x3, x3, t, c);
    sub(t, x3, x1hh, c);
    mul(t, r, t, c);
    sub(y, t, u2, c);
    copy(x, x3);
    return kind;
}

// The full Jacobian addition of the point code (add-2007-bl): (x, y, z) +=
// (x2, y2, z2), neither infinity; the same coordinates and contract as the
// mixed addition's, with Z3 = 2 Z1 Z2 H (instead of the square of a sum less
// the squares) and independent operations side by side.
HLC_PM256_KERNEL int hlcp_pm256_add_adx(uint64_t *x, uint64_t *y, uint64_t *z, const uint64_t *x2,
                                        const uint64_t *y2, const uint64_t *z2, uint64_t c)
{
    using namespace pm256;
    uint64_t z1z1[4], z2z2[4], zz[4], u1[4], u2[4], s1[4], s2[4], h[4], r[4], i[4], j[4], v[4], t[4], w[4],
        x3[4], y3[4];
    sqr<false>(z1z1, z, c);
    sqr<false>(z2z2, z2, c);
    mul<false>(s1, y, z2, c);
    mul<false>(s2, y2, z, c);
    mul<false>(zz, z, z2, c);
    mul(u1, x, z2z2, c);
    mul(u2, x2, z1z1, c);
    mul(s1, s1, z2z2, c);
    mul(s2, s2, z1z1, c);
    sub(h, u2, u1, c);
    sub(r, s2, s1, c);
    const uint64_t h_zero = zero_mask(h), r_zero = zero_mask(r);
    const int kind = static_cast<int>(h_zero & (2 - (r_zero & 1)));
    mul_small(i, h, 2, c);
    mul_small(zz, zz, 2, c);
    mul_small(r, r, 2, c);
    sqr<false>(i, i, c);
    mul(j, h, i, c);
    mul(v, u1, i, c);
    sqr(x3, r, c);
    mul(z, zz, h, c);
    mul<false>(t, s1, j, c);
    sub(x3, x3, j, c);
    mul_small(w, v, 2, c);
    mul_small(t, t, 2, c);
    sub(x3, x3, w, c);
    sub(y3, v, x3, c);
    mul(y3, r, y3, c);
    sub(y3, y3, t, c);
    copy(x, x3);
    copy(y, y3);
    return kind;
}

// r := a^(p - 2) = 1 / a (0 for a = 0) by Fermat, with no branch on a: the
// exponent is public. For c + 2 <= 2^b, p - 2 is 256 - b ones above the b
// bits of 2^b - c - 2. The ones come as a^(2^m - 1), built by doubling runs
// (a^(2^2j - 1) is a^(2^j - 1) squared j times times itself) over the bits
// of m, about one product per bit of m; then the low bits one by one. 255
// squares and about 17 products for 2^256 - 617.
HLC_PM256_KERNEL void hlcp_pm256_inv_adx(uint64_t *r, const uint64_t *a, uint64_t c)
{
    using namespace pm256;
    unsigned b = 1;
    while (b < 33 && (uint64_t(1) << b) < c + 2)
        ++b;
    const unsigned m = 256 - b;
    const uint64_t low = (uint64_t(1) << b) - c - 2;
    unsigned top = 0;
    while ((m >> (top + 1)) != 0)
        ++top;
    uint64_t acc[4], t[4];
    copy(acc, a);
    unsigned have = 1;
    for (unsigned bit = top; bit-- > 0;) {
        copy(t, acc);
        for (unsigned s = 0; s < have; ++s)
            sqr<false>(t, t, c);
        mul(acc, acc, t, c);
        have *= 2;
        if ((m >> bit) & 1) {
            sqr<false>(acc, acc, c);
            mul(acc, acc, a, c);
            ++have;
        }
    }
    for (unsigned bit = b; bit-- > 0;) {
        // The last square, when it ends the chain, gives the result: reduced.
        if (bit == 0 && !(low & 1))
            sqr(acc, acc, c);
        else
            sqr<false>(acc, acc, c);
        if ((low >> bit) & 1)
            mul(acc, acc, a, c);
    }
    copy(r, acc);
    // The chain's values are powers of a, which may be secret.
    explicit_bzero(acc, sizeof acc);
    explicit_bzero(t, sizeof t);
}

} // extern "C"
