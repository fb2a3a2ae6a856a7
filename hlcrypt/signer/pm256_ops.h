// The field of p = 2^256 - c (c below 2^32) on processors with BMI2 and ADX:
// product, square, sum, difference and small multiple of elements below p
// (four limbs each, plain residues), each a short piece of assembly without
// a branch on the values, inlined into the point kernels. The result r may
// be an operand: it is written last. A caller must carry the same target
// attributes (HLC_PM256_KERNEL) to inline them.
#ifndef HLCRYPT_SIGNER_PM256_OPS_H
#define HLCRYPT_SIGNER_PM256_OPS_H

#include <cstdint>

// Compiled for BMI2 and ADX and, like the other kernels, without the
// address sanitizer: the product takes fourteen registers.
#define HLC_PM256_KERNEL __attribute__((target("bmi2,adx"), no_sanitize_address))
#define HLC_PM256_INLINE __attribute__((target("bmi2,adx"), no_sanitize_address, always_inline)) static inline

namespace hlc {
namespace kernel {
namespace pm256 {

// The end of the 256-bit pseudo-Mersenne products: the product t0..t7 has
// its high half times c folded into the low half and the word out folded
// once more (HLC_PM256_FOLD: below 2^256, not always below p); p subtracted
// when the result reaches it, by adding c (HLC_PM256_REACH_P); r written
// (HLC_PM256_STORE). Operands: t0..t7, lo, hi, r and c (in memory); rdx is
// free.
#define HLC_PM256_FOLD \
        "mov %[c], %%rdx\n\t" \
        "mulx %[t4], %[lo], %[hi]\n\t" \
        "xor %[t4], %[t4]\n\t" \
        "adcx %[lo], %[t0]\n\t" \
        "adox %[hi], %[t1]\n\t" \
        "mulx %[t5], %[lo], %[hi]\n\t" \
        "adcx %[lo], %[t1]\n\t" \
        "adox %[hi], %[t2]\n\t" \
        "mulx %[t6], %[lo], %[hi]\n\t" \
        "adcx %[lo], %[t2]\n\t" \
        "adox %[hi], %[t3]\n\t" \
        "mulx %[t7], %[lo], %[hi]\n\t" \
        "adcx %[lo], %[t3]\n\t" \
        "adox %[hi], %[t4]\n\t" \
        "adc $0, %[t4]\n\t" \
        "imul %[c], %[t4]\n\t" \
        "add %[t4], %[t0]\n\t" \
        "adc $0, %[t1]\n\t" \
        "adc $0, %[t2]\n\t" \
        "adc $0, %[t3]\n\t" \
        "sbb %[lo], %[lo]\n\t" \
        "and %[c], %[lo]\n\t" \
        "add %[lo], %[t0]\n\t"
#define HLC_PM256_REACH_P \
        "mov %[t0], %[lo]\n\t" \
        "add %[c], %[lo]\n\t" \
        "mov %[t1], %[hi]\n\t" \
        "adc $0, %[hi]\n\t" \
        "mov %[t2], %[hi]\n\t" \
        "adc $0, %[hi]\n\t" \
        "mov %[t3], %[hi]\n\t" \
        "adc $0, %[hi]\n\t" \
        "mov $0, %%rdx\n\t" \
        "cmovc %[lo], %[t0]\n\t" \
        "cmovc %%rdx, %[t1]\n\t" \
        "cmovc %%rdx, %[t2]\n\t" \
        "cmovc %%rdx, %[t3]\n\t"
#define HLC_PM256_STORE \
        "mov %[t0], 0(%[r])\n\t" \
        "mov %[t1], 8(%[r])\n\t" \
        "mov %[t2], 16(%[r])\n\t" \
        "mov %[t3], 24(%[r])\n\t"

#define HLC_PM256_MUL_PRODUCT \
        "mov 0(%[b]), %%rdx\n\t" \
        "mulx 0(%[a]), %[t0], %[t1]\n\t" \
        "mulx 8(%[a]), %[lo], %[t2]\n\t" \
        "add %[lo], %[t1]\n\t" \
        "mulx 16(%[a]), %[lo], %[t3]\n\t" \
        "adc %[lo], %[t2]\n\t" \
        "mulx 24(%[a]), %[lo], %[t4]\n\t" \
        "adc %[lo], %[t3]\n\t" \
        "adc $0, %[t4]\n\t" \
        "mov 8(%[b]), %%rdx\n\t" \
        "xor %[t5], %[t5]\n\t" \
        "mulx 0(%[a]), %[lo], %[hi]\n\t" \
        "adcx %[lo], %[t1]\n\t" \
        "adox %[hi], %[t2]\n\t" \
        "mulx 8(%[a]), %[lo], %[hi]\n\t" \
        "adcx %[lo], %[t2]\n\t" \
        "adox %[hi], %[t3]\n\t" \
        "mulx 16(%[a]), %[lo], %[hi]\n\t" \
        "adcx %[lo], %[t3]\n\t" \
        "adox %[hi], %[t4]\n\t" \
        "mulx 24(%[a]), %[lo], %[hi]\n\t" \
        "adcx %[lo], %[t4]\n\t" \
        "adox %[hi], %[t5]\n\t" \
        "adc $0, %[t5]\n\t" \
        "mov 16(%[b]), %%rdx\n\t" \
        "xor %[t6], %[t6]\n\t" \
        "mulx 0(%[a]), %[lo], %[hi]\n\t" \
        "adcx %[lo], %[t2]\n\t" \
        "adox %[hi], %[t3]\n\t" \
        "mulx 8(%[a]), %[lo], %[hi]\n\t" \
        "adcx %[lo], %[t3]\n\t" \
        "adox %[hi], %[t4]\n\t" \
        "mulx 16(%[a]), %[lo], %[hi]\n\t" \
        "adcx %[lo], %[t4]\n\t" \
        "adox %[hi], %[t5]\n\t" \
        "mulx 24(%[a]), %[lo], %[hi]\n\t" \
        "adcx %[lo], %[t5]\n\t" \
        "adox %[hi], %[t6]\n\t" \
        "adc $0, %[t6]\n\t" \
        "mov 24(%[b]), %%rdx\n\t" \
        "xor %[t7], %[t7]\n\t" \
        "mulx 0(%[a]), %[lo], %[hi]\n\t" \
        "adcx %[lo], %[t3]\n\t" \
        "adox %[hi], %[t4]\n\t" \
        "mulx 8(%[a]), %[lo], %[hi]\n\t" \
        "adcx %[lo], %[t4]\n\t" \
        "adox %[hi], %[t5]\n\t" \
        "mulx 16(%[a]), %[lo], %[hi]\n\t" \
        "adcx %[lo], %[t5]\n\t" \
        "adox %[hi], %[t6]\n\t" \
        "mulx 24(%[a]), %[lo], %[hi]\n\t" \
        "adcx %[lo], %[t6]\n\t" \
        "adox %[hi], %[t7]\n\t" \
        "adc $0, %[t7]\n\t"

#define HLC_PM256_MUL_OPERANDS \
        : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5), \
          [t6] "=&r"(t6), [t7] "=&r"(t7), [lo] "=&r"(lo), [hi] "=&r"(hi) \
        : [r] "r"(r), [a] "r"(a), [b] "r"(b), [c] "m"(c) \
        : "rdx", "cc", "memory"

// r := a b mod p for p = 2^256 - c (c below 2^32), a and b below 2^256, on
// processors with ADX: the 512-bit product in eight registers (two carry
// chains per row), its high half times c folded into the low half, the word
// out folded once more, p subtracted when the result reaches it; no branch
// on the values. r is written only at the end, so it may be a or b. Without
// Full, the subtraction of p is left out: r is below 2^256 and congruent to
// a b, for a value that only goes on into products (which take any number
// below 2^256) and never into a sum, a difference or a test for zero.
template <bool Full = true> HLC_PM256_INLINE void mul(uint64_t *r, const uint64_t *a, const uint64_t *b, uint64_t c)
{
    uint64_t t0, t1, t2, t3, t4, t5, t6, t7, lo, hi;
    if constexpr (Full)
        __asm__ volatile(HLC_PM256_MUL_PRODUCT HLC_PM256_FOLD HLC_PM256_REACH_P HLC_PM256_STORE HLC_PM256_MUL_OPERANDS);
    else
        __asm__ volatile(HLC_PM256_MUL_PRODUCT HLC_PM256_FOLD HLC_PM256_STORE HLC_PM256_MUL_OPERANDS);
}

#define HLC_PM256_SQR_PRODUCT \
        "mov 0(%[a]), %%rdx\n\t" \
        "mulx 8(%[a]), %[t1], %[t2]\n\t" \
        "mulx 16(%[a]), %[lo], %[t3]\n\t" \
        "add %[lo], %[t2]\n\t" \
        "mulx 24(%[a]), %[lo], %[t4]\n\t" \
        "adc %[lo], %[t3]\n\t" \
        "adc $0, %[t4]\n\t" \
        "mov 8(%[a]), %%rdx\n\t" \
        "xor %[t5], %[t5]\n\t" \
        "mulx 16(%[a]), %[lo], %[hi]\n\t" \
        "adcx %[lo], %[t3]\n\t" \
        "adox %[hi], %[t4]\n\t" \
        "mulx 24(%[a]), %[lo], %[hi]\n\t" \
        "adcx %[lo], %[t4]\n\t" \
        "adox %[hi], %[t5]\n\t" \
        "adc $0, %[t5]\n\t" \
        "mov 16(%[a]), %%rdx\n\t" \
        "mulx 24(%[a]), %[lo], %[t6]\n\t" \
        "add %[lo], %[t5]\n\t" \
        "adc $0, %[t6]\n\t" \
        "xor %[t7], %[t7]\n\t" \
        "add %[t1], %[t1]\n\t" \
        "adc %[t2], %[t2]\n\t" \
        "adc %[t3], %[t3]\n\t" \
        "adc %[t4], %[t4]\n\t" \
        "adc %[t5], %[t5]\n\t" \
        "adc %[t6], %[t6]\n\t" \
        "adc $0, %[t7]\n\t" \
        "mov 0(%[a]), %%rdx\n\t" \
        "mulx %%rdx, %[t0], %[hi]\n\t" \
        "add %[hi], %[t1]\n\t" \
        "mov 8(%[a]), %%rdx\n\t" \
        "mulx %%rdx, %[lo], %[hi]\n\t" \
        "adc %[lo], %[t2]\n\t" \
        "adc %[hi], %[t3]\n\t" \
        "mov 16(%[a]), %%rdx\n\t" \
        "mulx %%rdx, %[lo], %[hi]\n\t" \
        "adc %[lo], %[t4]\n\t" \
        "adc %[hi], %[t5]\n\t" \
        "mov 24(%[a]), %%rdx\n\t" \
        "mulx %%rdx, %[lo], %[hi]\n\t" \
        "adc %[lo], %[t6]\n\t" \
        "adc %[hi], %[t7]\n\t"

#define HLC_PM256_SQR_OPERANDS \
        : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5), \
          [t6] "=&r"(t6), [t7] "=&r"(t7), [lo] "=&r"(lo), [hi] "=&r"(hi) \
        : [r] "r"(r), [a] "r"(a), [c] "m"(c) \
        : "rdx", "cc", "memory"

// r := a^2 mod p for p = 2^256 - c (c below 2^32), a below 2^256, on
// processors with ADX: the six cross products once (a0 by a1..a3, a1 by a2,
// a3, a2 by a3), doubled, the four squares added on the diagonal (ten word
// products instead of sixteen), then the same folds and final subtraction
// as the product above, Full the same way; no branch on the values. r may
// be a.
template <bool Full = true> HLC_PM256_INLINE void sqr(uint64_t *r, const uint64_t *a, uint64_t c)
{
    uint64_t t0, t1, t2, t3, t4, t5, t6, t7, lo, hi;
    if constexpr (Full)
        __asm__ volatile(HLC_PM256_SQR_PRODUCT HLC_PM256_FOLD HLC_PM256_REACH_P HLC_PM256_STORE HLC_PM256_SQR_OPERANDS);
    else
        __asm__ volatile(HLC_PM256_SQR_PRODUCT HLC_PM256_FOLD HLC_PM256_STORE HLC_PM256_SQR_OPERANDS);
}

// r := a + b mod p for a, b below p. The sum s (with its carry) reaches p
// exactly when it carried or s + c carries; s - p is then s + c. Both
// carries cannot be set at once (s < 2 p), so their sum is zero exactly
// when neither is.
HLC_PM256_INLINE void add(uint64_t *r, const uint64_t *a, const uint64_t *b, uint64_t c)
{
    uint64_t r0, r1, r2, r3, t0, t1, t2, t3, m;
    __asm__ volatile(
        "mov 0(%[a]), %[r0]\n\t"
        "mov 8(%[a]), %[r1]\n\t"
        "mov 16(%[a]), %[r2]\n\t"
        "mov 24(%[a]), %[r3]\n\t"
        "add 0(%[b]), %[r0]\n\t"
        "adc 8(%[b]), %[r1]\n\t"
        "adc 16(%[b]), %[r2]\n\t"
        "adc 24(%[b]), %[r3]\n\t"
        "sbb %[m], %[m]\n\t"
        "mov %[r0], %[t0]\n\t"
        "add %[c], %[t0]\n\t"
        "mov %[r1], %[t1]\n\t"
        "adc $0, %[t1]\n\t"
        "mov %[r2], %[t2]\n\t"
        "adc $0, %[t2]\n\t"
        "mov %[r3], %[t3]\n\t"
        "adc $0, %[t3]\n\t"
        "adc $0, %[m]\n\t"
        "cmovnz %[t0], %[r0]\n\t"
        "cmovnz %[t1], %[r1]\n\t"
        "cmovnz %[t2], %[r2]\n\t"
        "cmovnz %[t3], %[r3]\n\t"
        "mov %[r0], 0(%[r])\n\t"
        "mov %[r1], 8(%[r])\n\t"
        "mov %[r2], 16(%[r])\n\t"
        "mov %[r3], 24(%[r])\n\t"
        : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [t0] "=&r"(t0), [t1] "=&r"(t1),
          [t2] "=&r"(t2), [t3] "=&r"(t3), [m] "=&r"(m)
        : [r] "r"(r), [a] "r"(a), [b] "r"(b), [c] "r"(c)
        : "cc", "memory");
}

// r := a - b mod p for a, b below p. A borrow means a - b + 2^256 was
// computed; a - b + p is that less c, which cannot borrow again.
HLC_PM256_INLINE void sub(uint64_t *r, const uint64_t *a, const uint64_t *b, uint64_t c)
{
    uint64_t r0, r1, r2, r3, m;
    __asm__ volatile(
        "mov 0(%[a]), %[r0]\n\t"
        "mov 8(%[a]), %[r1]\n\t"
        "mov 16(%[a]), %[r2]\n\t"
        "mov 24(%[a]), %[r3]\n\t"
        "sub 0(%[b]), %[r0]\n\t"
        "sbb 8(%[b]), %[r1]\n\t"
        "sbb 16(%[b]), %[r2]\n\t"
        "sbb 24(%[b]), %[r3]\n\t"
        "sbb %[m], %[m]\n\t"
        "and %[c], %[m]\n\t"
        "sub %[m], %[r0]\n\t"
        "sbb $0, %[r1]\n\t"
        "sbb $0, %[r2]\n\t"
        "sbb $0, %[r3]\n\t"
        "mov %[r0], 0(%[r])\n\t"
        "mov %[r1], 8(%[r])\n\t"
        "mov %[r2], 16(%[r])\n\t"
        "mov %[r3], 24(%[r])\n\t"
        : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [m] "=&r"(m)
        : [r] "r"(r), [a] "r"(a), [b] "r"(b), [c] "r"(c)
        : "cc", "memory");
}

// r := k a mod p for a below 2^256 and k in 2 .. 8: one pass of word
// products instead of a chain of additions. The word out, below k, folds in
// as that many times c; a carry there leaves r below 8 c, so c more cannot
// carry; then p is subtracted (by adding c) when r reaches it.
HLC_PM256_INLINE void mul_small(uint64_t *r, const uint64_t *a, uint64_t k, uint64_t c)
{
    uint64_t r0, r1, r2, r3, h0, h1, t2, t3;
    __asm__ volatile(
        "mov %[k], %%rdx\n\t"
        "mulx 0(%[a]), %[r0], %[h0]\n\t"
        "mulx 8(%[a]), %[r1], %[h1]\n\t"
        "add %[h0], %[r1]\n\t"
        "mulx 16(%[a]), %[r2], %[h0]\n\t"
        "adc %[h1], %[r2]\n\t"
        "mulx 24(%[a]), %[r3], %[h1]\n\t"
        "adc %[h0], %[r3]\n\t"
        "adc $0, %[h1]\n\t"
        "imul %[c], %[h1]\n\t"
        "add %[h1], %[r0]\n\t"
        "adc $0, %[r1]\n\t"
        "adc $0, %[r2]\n\t"
        "adc $0, %[r3]\n\t"
        "sbb %[h1], %[h1]\n\t"
        "and %[c], %[h1]\n\t"
        "add %[h1], %[r0]\n\t"
        "mov %[r0], %[h0]\n\t"
        "add %[c], %[h0]\n\t"
        "mov %[r1], %[h1]\n\t"
        "adc $0, %[h1]\n\t"
        "mov %[r2], %[t2]\n\t"
        "adc $0, %[t2]\n\t"
        "mov %[r3], %[t3]\n\t"
        "adc $0, %[t3]\n\t"
        "cmovc %[h0], %[r0]\n\t"
        "cmovc %[h1], %[r1]\n\t"
        "cmovc %[t2], %[r2]\n\t"
        "cmovc %[t3], %[r3]\n\t"
        "mov %[r0], 0(%[r])\n\t"
        "mov %[r1], 8(%[r])\n\t"
        "mov %[r2], 16(%[r])\n\t"
        "mov %[r3], 24(%[r])\n\t"
        : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [h0] "=&r"(h0), [h1] "=&r"(h1),
          [t2] "=&r"(t2), [t3] "=&r"(t3)
        : [r] "r"(r), [a] "r"(a), [k] "r"(k), [c] "r"(c)
        : "rdx", "cc", "memory");
}

// All ones when the element is zero, else zero.
HLC_PM256_INLINE uint64_t zero_mask(const uint64_t *a)
{
    uint64_t acc = a[0] | a[1] | a[2] | a[3];
    return ((acc | (0 - acc)) >> 63) - 1;
}

HLC_PM256_INLINE void copy(uint64_t *r, const uint64_t *a)
{
    for (int i = 0; i < 4; ++i)
        r[i] = a[i];
}

} // namespace pm256
} // namespace kernel
} // namespace hlc

#undef HLC_PM256_FOLD
#undef HLC_PM256_REACH_P
#undef HLC_PM256_STORE
#undef HLC_PM256_MUL_PRODUCT
#undef HLC_PM256_MUL_OPERANDS
#undef HLC_PM256_SQR_PRODUCT
#undef HLC_PM256_SQR_OPERANDS

#endif
