/* GOST R 34.10 curve arithmetic: modular arithmetic by shifts, additions and
 * subtractions, and affine point arithmetic, at 256 and 512 bits.
 *
 * Every multi-word addition, subtraction, shift and comparison goes through
 * the word-routine table of the library instance, so the library must be
 * started first. None of this runs in constant time (multiplication stops at
 * the top bit of its second operand, scalar multiplication adds only for set
 * bits, every point operation divides); the optimised signer is the fast and
 * hardened path. Scratch numbers that may hold key-dependent values are wiped
 * before each routine returns. */
#include "sign_internal.h"

#include <string.h>

const uint64_t C256_0[4] = {0, 0, 0, 0};
const uint64_t C256_1[4] = {1, 0, 0, 0};
const uint64_t C256_256[4] = {256, 0, 0, 0};
const uint64_t C512_0[8] = {0, 0, 0, 0, 0, 0, 0, 0};
const uint64_t C512_1[8] = {1, 0, 0, 0, 0, 0, 0, 0};
const uint64_t C512_512[8] = {512, 0, 0, 0, 0, 0, 0, 0};

/* The table slots of one width. */
typedef struct {
    hlcpCmpFn cmp;
    hlcpAddSubFn add;
    hlcpAddSubFn sub;
    hlcpShiftFn shr;
    hlcpModFn add_mod;
    hlcpModFn sub_mod;
} wops_t;

static inline wops_t wops(int n)
{
    const hlcpWordRoutines_t *w = &hlcpInstance.words;
    wops_t o;
    if (n == 4) {
        o.cmp = w->cmp256;
        o.add = w->add256;
        o.sub = w->sub256;
        o.shr = w->shr256_1;
        o.add_mod = w->add256_mod;
        o.sub_mod = w->sub256_mod;
    } else {
        o.cmp = w->cmp512;
        o.add = w->add512;
        o.sub = w->sub512;
        o.shr = w->shr512_1;
        o.add_mod = w->add512_mod;
        o.sub_mod = w->sub512_mod;
    }
    return o;
}

static inline void cpy(uint64_t *d, const uint64_t *s, int n) { memcpy(d, s, (size_t)n * 8); }
static inline void clr(uint64_t *d, int n) { memset(d, 0, (size_t)n * 8); }
static inline void wipe(void *p, size_t len) { hlc_memreset_s(p, (int64_t)len); }

static inline int is_zero(const wops_t *o, const uint64_t *a)
{
    return o->cmp(a, C512_0) == HLC_CMP_EQUAL;
}

static inline int is_inf(const wops_t *o, const uint64_t *x, const uint64_t *y)
{
    return is_zero(o, x) && is_zero(o, y);
}

/* Number of significant bits. */
static inline int bit_length(const uint64_t *a, int n)
{
    for (int i = n - 1; i >= 0; --i) {
        if (a[i])
            return i * 64 + 64 - __builtin_clzll(a[i]);
    }
    return 0;
}

static inline void mod_n(uint64_t *x, const uint64_t *m, int n)
{
    wops_t o = wops(n);
    while (o.cmp(x, m) != HLC_CMP_LESS)
        o.sub(x, x, m, 0);
}

/* Right-to-left shift and add: one step per bit of b up to its top bit. The
 * bits of b are read in place, so the doubling of a is skipped after the
 * last one. */
static inline void mul_mod_n(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *m, int n)
{
    wops_t o = wops(n);
    uint64_t A[8], R[8];
    cpy(A, a, n);
    clr(R, n);
    int bits = bit_length(b, n);
    for (int i = 0; i < bits; ++i) {
        if ((b[i / 64] >> (i % 64)) & 1u)
            o.add_mod(R, R, A, m);
        if (i + 1 < bits)
            o.add_mod(A, A, A, m);
    }
    cpy(r, R, n);
    wipe(A, (size_t)n * 8);
    wipe(R, (size_t)n * 8);
}

/* x = x / 2 mod m for odd m: (x + m) / 2 when x is odd, with the carry of the
 * addition as the new top bit. */
static inline void half_mod(const wops_t *o, uint64_t *x, const uint64_t *m)
{
    uint32_t carry = 0;
    if (x[0] & 1u)
        carry = o->add(x, x, m, 0);
    o->shr(x, x, carry);
}

/* Right-shift extended Euclid: u = b * u^-1 mod m. */
static inline void div_mod_n(uint64_t *u, const uint64_t *b, const uint64_t *m, int n)
{
    wops_t o = wops(n);
    uint64_t U[8], V[8], X1[8], X2[8];
    cpy(U, u, n);
    cpy(V, m, n);
    if (b)
        cpy(X1, b, n);
    else
        cpy(X1, C512_1, n);
    clr(X2, n);
    while (!is_zero(&o, U) && o.cmp(V, C512_1) != HLC_CMP_EQUAL) {
        while (!(U[0] & 1u)) {
            o.shr(U, U, 0);
            half_mod(&o, X1, m);
        }
        while (!(V[0] & 1u)) {
            o.shr(V, V, 0);
            half_mod(&o, X2, m);
        }
        if (o.cmp(U, V) == HLC_CMP_LESS) {
            o.sub(V, V, U, 0);
            o.sub_mod(X2, X2, X1, m);
        } else {
            o.sub(U, U, V, 0);
            o.sub_mod(X1, X1, X2, m);
        }
    }
    cpy(u, o.cmp(U, C512_1) == HLC_CMP_EQUAL ? X1 : X2, n);
    wipe(U, (size_t)n * 8);
    wipe(V, (size_t)n * 8);
    wipe(X1, (size_t)n * 8);
    wipe(X2, (size_t)n * 8);
}

/* lambda = (3x^2 + a) / 2y; x' = lambda^2 - 2x; y' = lambda (x - x') - y. */
static inline void dbl_n(uint64_t *x, uint64_t *y, const uint64_t *a, const uint64_t *p, int n)
{
    wops_t o = wops(n);
    if (is_inf(&o, x, y))
        return;
    uint64_t num[8], den[8], t[8], x3[8];
    mul_mod_n(t, x, x, p, n);
    o.add_mod(num, t, t, p);
    o.add_mod(num, num, t, p);
    o.add_mod(num, num, a, p);
    o.add_mod(den, y, y, p);
    div_mod_n(den, num, p, n); /* den = lambda */
    mul_mod_n(x3, den, den, p, n);
    o.sub_mod(x3, x3, x, p);
    o.sub_mod(x3, x3, x, p);
    o.sub_mod(t, x, x3, p);
    mul_mod_n(t, den, t, p, n);
    o.sub_mod(y, t, y, p);
    cpy(x, x3, n);
    wipe(num, (size_t)n * 8);
    wipe(den, (size_t)n * 8);
    wipe(t, (size_t)n * 8);
    wipe(x3, (size_t)n * 8);
}

/* (x1, y1) += (x2, y2); the second point is copied first, so it may share
 * storage with the first. */
static inline void add_n(uint64_t *x1, const uint64_t *x2_in, uint64_t *y1, const uint64_t *y2_in,
                         const uint64_t *a, const uint64_t *p, int n)
{
    wops_t o = wops(n);
    uint64_t x2[8], y2[8], l[8], t[8], x3[8];
    cpy(x2, x2_in, n);
    cpy(y2, y2_in, n);
    if (is_inf(&o, x1, y1)) {
        cpy(x1, x2, n);
        cpy(y1, y2, n);
    } else if (is_inf(&o, x2, y2)) {
        /* the first point stays */
    } else if (o.cmp(x1, x2) == HLC_CMP_EQUAL) {
        o.sub_mod(t, C512_0, y2, p);
        if (o.cmp(y1, t) != HLC_CMP_EQUAL) {
            dbl_n(x1, y1, a, p, n);
        } else {
            clr(x1, n);
            clr(y1, n);
        }
    } else {
        o.sub_mod(l, x2, x1, p);
        o.sub_mod(t, y2, y1, p);
        div_mod_n(l, t, p, n); /* l = lambda */
        mul_mod_n(x3, l, l, p, n);
        o.sub_mod(x3, x3, x1, p);
        o.sub_mod(x3, x3, x2, p);
        o.sub_mod(t, x1, x3, p);
        mul_mod_n(t, l, t, p, n);
        o.sub_mod(y1, t, y1, p);
        cpy(x1, x3, n);
    }
    wipe(x2, (size_t)n * 8);
    wipe(y2, (size_t)n * 8);
    wipe(l, (size_t)n * 8);
    wipe(t, (size_t)n * 8);
    wipe(x3, (size_t)n * 8);
}

/* Right-to-left double and add over every bit of k; k need not be reduced. */
static inline void mul_k_n(const uint64_t *k, const uint64_t *gx, const uint64_t *gy, uint64_t *ox,
                           uint64_t *oy, const uint64_t *a, const uint64_t *p, int n)
{
    uint64_t K[8], tx[8], ty[8], rx[8], ry[8];
    cpy(K, k, n);
    cpy(tx, gx, n);
    cpy(ty, gy, n);
    clr(rx, n);
    clr(ry, n);
    const int steps = n * 64;
    for (int i = 0; i < steps; ++i) {
        if ((K[i / 64] >> (i % 64)) & 1u)
            add_n(rx, tx, ry, ty, a, p, n);
        /* T is not needed after the last step. */
        if (i + 1 < steps)
            dbl_n(tx, ty, a, p, n);
    }
    if (ox)
        cpy(ox, rx, n);
    if (oy)
        cpy(oy, ry, n);
    wipe(K, (size_t)n * 8);
    wipe(tx, (size_t)n * 8);
    wipe(ty, (size_t)n * 8);
    wipe(rx, (size_t)n * 8);
    wipe(ry, (size_t)n * 8);
}

/* ---- 256-bit family ---- */

uint32_t sign2001_add_256_bit(uint64_t *r, const uint64_t *a, const uint64_t *b)
{
    return hlcpInstance.words.add256(r, a, b, 0);
}

uint32_t sign2001_sub_256_bit(uint64_t *r, const uint64_t *a, const uint64_t *b)
{
    return hlcpInstance.words.sub256(r, a, b, 0);
}

uint32_t sign2001_shr_256_bit(uint64_t *x) { return hlcpInstance.words.shr256_1(x, x, 0); }

uint32_t sign2001_comparison_256_bit(const uint64_t *a, const uint64_t *b)
{
    return hlcpInstance.words.cmp256(a, b);
}

uint32_t sign2001_comparison_256_bit_zero(const uint64_t *a) { return hlcpInstance.words.cmp256(a, C256_0); }
uint32_t sign2001_comparison_256_bit_one(const uint64_t *a) { return hlcpInstance.words.cmp256(a, C256_1); }

void sign2001_mod_p_256_bit(uint64_t *x, const uint64_t *m) { mod_n(x, m, 4); }

void sign2001_add_mod_p_256_bit(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *m)
{
    hlcpInstance.words.add256_mod(r, a, b, m);
}

void sign2001_sub_mod_p_256_bit(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *m)
{
    hlcpInstance.words.sub256_mod(r, a, b, m);
}

void sign2001_mul_mod_p_256_bit(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *m)
{
    mul_mod_n(r, a, b, m, 4);
}

void sign2001_div_mod_p_256_bit(uint64_t *u, const uint64_t *b, const uint64_t *m) { div_mod_n(u, b, m, 4); }

void sign2001_mul_2_EP(uint64_t *x, uint64_t *y, const uint64_t *a, const uint64_t *p) { dbl_n(x, y, a, p, 4); }

void sign2001_add_EP(uint64_t *x1, const uint64_t *x2, uint64_t *y1, const uint64_t *y2, const uint64_t *a,
                     const uint64_t *p)
{
    add_n(x1, x2, y1, y2, a, p, 4);
}

void sign2001_mul_k_EP(const uint64_t *k, const uint64_t *gx, const uint64_t *gy, uint64_t *ox, uint64_t *oy,
                       const uint64_t *a, const uint64_t *p)
{
    mul_k_n(k, gx, gy, ox, oy, a, p, 4);
}

/* ---- 512-bit family ---- */

uint32_t sign2012_add_512_bit(uint64_t *r, const uint64_t *a, const uint64_t *b)
{
    return hlcpInstance.words.add512(r, a, b, 0);
}

uint32_t sign2012_sub_512_bit(uint64_t *r, const uint64_t *a, const uint64_t *b)
{
    return hlcpInstance.words.sub512(r, a, b, 0);
}

uint32_t sign2012_shr_512_bit(uint64_t *x) { return hlcpInstance.words.shr512_1(x, x, 0); }
uint32_t sign2012_shl_512_bit(uint64_t *x) { return hlcpInstance.words.shl512_1(x, x, 0); }

uint32_t sign2012_comparison_512_bit(const uint64_t *a, const uint64_t *b)
{
    return hlcpInstance.words.cmp512(a, b);
}

uint32_t sign2012_comparison_512_bit_zero(const uint64_t *a) { return hlcpInstance.words.cmp512(a, C512_0); }
uint32_t sign2012_comparison_512_bit_one(const uint64_t *a) { return hlcpInstance.words.cmp512(a, C512_1); }

void sign2012_mod_p_512_bit(uint64_t *x, const uint64_t *m) { mod_n(x, m, 8); }

void sign2012_add_mod_p_512_bit(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *m)
{
    hlcpInstance.words.add512_mod(r, a, b, m);
}

void sign2012_sub_mod_p_512_bit(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *m)
{
    hlcpInstance.words.sub512_mod(r, a, b, m);
}

void sign2012_mul_mod_p_512_bit(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *m)
{
    mul_mod_n(r, a, b, m, 8);
}

void sign2012_div_mod_p_512_bit(uint64_t *u, const uint64_t *b, const uint64_t *m) { div_mod_n(u, b, m, 8); }

/* Binary long division, bounded at 512 steps whatever the operands. */
hlcStatus_t sign2012_div_complete_512_bit(uint64_t *out, const uint64_t *a, const uint64_t *d)
{
    const hlcpWordRoutines_t *w = &hlcpInstance.words;
    if (w->cmp512(d, C512_0) == HLC_CMP_EQUAL)
        return HLC_STATUS_FAIL;
    uint64_t quo[8] = {0}, rem[8] = {0};
    for (int i = 511; i >= 0; --i) {
        uint32_t top = w->shl512_1(rem, rem, (uint32_t)(a[i / 64] >> (i % 64)) & 1u);
        if (top || w->cmp512(rem, d) != HLC_CMP_LESS) {
            w->sub512(rem, rem, d, 0);
            quo[i / 64] |= 1ull << (i % 64);
        }
    }
    if (w->cmp512(rem, C512_0) != HLC_CMP_EQUAL)
        return HLC_STATUS_FAIL;
    memcpy(out, quo, sizeof quo);
    return HLC_STATUS_OK;
}

void sign2012_mul_2_EP(uint64_t *x, uint64_t *y, const uint64_t *a, const uint64_t *p) { dbl_n(x, y, a, p, 8); }

void sign2012_add_EP(uint64_t *x1, const uint64_t *x2, uint64_t *y1, const uint64_t *y2, const uint64_t *a,
                     const uint64_t *p)
{
    add_n(x1, x2, y1, y2, a, p, 8);
}

void sign2012_mul_k_EP(const uint64_t *k, const uint64_t *gx, const uint64_t *gy, uint64_t *ox, uint64_t *oy,
                       const uint64_t *a, const uint64_t *p)
{
    mul_k_n(k, gx, gy, ox, oy, a, p, 8);
}
