/* Multi-word arithmetic on 256- and 512-bit numbers. */
#include "internal.h"

#include <x86intrin.h>

typedef unsigned __int128 u128;

static uint32_t add_n(uint64_t *r, const uint64_t *a, const uint64_t *b, uint64_t carry, int n)
{
    u128 acc = carry;
    for (int i = 0; i < n; ++i) {
        acc += (u128)a[i] + b[i];
        r[i] = (uint64_t)acc;
        acc >>= 64;
    }
    return (uint32_t)(acc != 0);
}

static uint32_t sub_n(uint64_t *r, const uint64_t *a, const uint64_t *b, uint64_t borrow, int n)
{
    for (int i = 0; i < n; ++i) {
        u128 d = (u128)a[i] - b[i] - borrow;
        r[i] = (uint64_t)d;
        borrow = (uint64_t)(d >> 64) & 1u;
    }
    return (uint32_t)borrow;
}

uint32_t add256(uint64_t *r, const uint64_t *a, const uint64_t *b, uint32_t carry) { return add_n(r, a, b, carry, 4); }
uint32_t add512(uint64_t *r, const uint64_t *a, const uint64_t *b, uint32_t carry) { return add_n(r, a, b, carry, 8); }
uint32_t sub256(uint64_t *r, const uint64_t *a, const uint64_t *b, uint32_t borrow) { return sub_n(r, a, b, borrow, 4); }
uint32_t sub512(uint64_t *r, const uint64_t *a, const uint64_t *b, uint32_t borrow) { return sub_n(r, a, b, borrow, 8); }

/* One pass of add-with-carry; the hashes call these once or twice a block. */
uint32_t __add256(uint64_t *r, const uint64_t *a, const uint64_t *b, uint32_t carry)
{
    unsigned long long t0, t1, t2, t3;
    unsigned char c = (unsigned char)(carry & 1u);
    c = _addcarry_u64(c, a[0], b[0], &t0);
    c = _addcarry_u64(c, a[1], b[1], &t1);
    c = _addcarry_u64(c, a[2], b[2], &t2);
    c = _addcarry_u64(c, a[3], b[3], &t3);
    r[0] = t0; r[1] = t1; r[2] = t2; r[3] = t3;
    return c;
}

uint32_t __add512(uint64_t *r, const uint64_t *a, const uint64_t *b, uint32_t carry)
{
    unsigned long long t[8];
    unsigned char c = (unsigned char)(carry & 1u);
    for (int i = 0; i < 8; ++i)
        c = _addcarry_u64(c, a[i], b[i], &t[i]);
    for (int i = 0; i < 8; ++i)
        r[i] = t[i];
    return c;
}

static uint32_t shl_n(uint64_t *r, const uint64_t *a, uint32_t bit, int n)
{
    uint64_t in = bit ? 1u : 0u;
    for (int i = 0; i < n; ++i) {
        uint64_t w = a[i];
        r[i] = (w << 1) | in;
        in = w >> 63;
    }
    return (uint32_t)in;
}

static uint32_t shr_n(uint64_t *r, const uint64_t *a, uint32_t bit, int n)
{
    uint64_t in = bit ? 1u : 0u;
    for (int i = n - 1; i >= 0; --i) {
        uint64_t w = a[i];
        r[i] = (w >> 1) | (in << 63);
        in = w & 1u;
    }
    return (uint32_t)in;
}

uint32_t shl256_1(uint64_t *r, const uint64_t *a, uint32_t bit) { return shl_n(r, a, bit, 4); }
uint32_t shl512_1(uint64_t *r, const uint64_t *a, uint32_t bit) { return shl_n(r, a, bit, 8); }
uint32_t shr256_1(uint64_t *r, const uint64_t *a, uint32_t bit) { return shr_n(r, a, bit, 4); }
uint32_t shr512_1(uint64_t *r, const uint64_t *a, uint32_t bit) { return shr_n(r, a, bit, 8); }

static uint32_t cmp_n(const uint64_t *a, const uint64_t *b, int n)
{
    for (int i = n - 1; i >= 0; --i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? HLC_CMP_LESS : HLC_CMP_GREATER;
    }
    return HLC_CMP_EQUAL;
}

uint32_t cmp256(const uint64_t *a, const uint64_t *b) { return cmp_n(a, b, 4); }
uint32_t cmp512(const uint64_t *a, const uint64_t *b) { return cmp_n(a, b, 8); }

static uint64_t *xor_n(uint64_t *r, const uint64_t *a, const uint64_t *b, int n)
{
    for (int i = 0; i < n; ++i)
        r[i] = a[i] ^ b[i];
    return r;
}

uint64_t *xor256(uint64_t *r, const uint64_t *a, const uint64_t *b) { return xor_n(r, a, b, 4); }
uint64_t *xor512(uint64_t *r, const uint64_t *a, const uint64_t *b) { return xor_n(r, a, b, 8); }

uint64_t *__xor256(uint64_t *r, const uint64_t *a, const uint64_t *b)
{
    r[0] = a[0] ^ b[0]; r[1] = a[1] ^ b[1]; r[2] = a[2] ^ b[2]; r[3] = a[3] ^ b[3];
    return r;
}

uint64_t *__xor512(uint64_t *r, const uint64_t *a, const uint64_t *b)
{
    __xor256(r, a, b);
    __xor256(r + 4, a + 4, b + 4);
    return r;
}

static uint32_t add_mod_n(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *m, int n)
{
    uint32_t carry = add_n(r, a, b, 0, n);
    if (carry || cmp_n(r, m, n) != HLC_CMP_LESS)
        return sub_n(r, r, m, 0, n);
    return 0;
}

static uint32_t sub_mod_n(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *m, int n)
{
    if (sub_n(r, a, b, 0, n))
        return add_n(r, r, m, 0, n);
    return 0;
}

uint32_t add256_mod(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *m) { return add_mod_n(r, a, b, m, 4); }
uint32_t add512_mod(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *m) { return add_mod_n(r, a, b, m, 8); }
uint32_t sub256_mod(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *m) { return sub_mod_n(r, a, b, m, 4); }
uint32_t sub512_mod(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *m) { return sub_mod_n(r, a, b, m, 8); }
