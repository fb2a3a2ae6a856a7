// Montgomery multiplication kernels (coarsely integrated operand scanning).
// The 512-bit product keeps its accumulator in a local array.
#include "hlcrypt/hlc_signer_kernels.h"

#include "kernel_ops.h"

namespace hlc {
namespace kernel {
namespace {

// Sets a to a b 2^(-64n) mod p, one word of a per round. Each round adds b times that word, then
// the multiple of p that clears the lowest word, and drops that word, which divides exactly by
// 2^64. This needs an odd p, k = -p^-1 mod 2^64 and b below p. The division leaves the factor
// 2^(-64n) in the result, so operands are normally held multiplied by 2^(64n), and the product
// then stays in that form.
template <int n> HLC_KERNEL_INLINE void mont_mul(limb *a, const limb *b, limb k, const limb *p)
{
    // The accumulator has n result words, one word for the excess over 2^(64n), and one for
    // carries inside a round. Between rounds T stays below b + p: from such a T, the round reaches
    // at most (b + p) + (2^64 - 1)(b + p), and dropping a word brings that back to the same bound.
    // T[n] is therefore at most 1 between rounds. It must start at zero because the first round
    // already adds into it.
    limb T[n + 2] = {};
#pragma GCC unroll 16
    // The rounds go from the lowest word of a upwards. The order matters, because each round
    // divides the whole accumulator by 2^64, so the word used first ends up divided most often,
    // which gives every word of a its proper weight.
    for (int i = 0; i < n; ++i) {
        // One buffer serves both products of the round in turn. An n-word number times one word
        // always fits n + 1 words, so nothing is lost at the top.
        limb row[n + 1];
        muls_n<n>(row, b, a[i]); // a is written only at the end: b may be a
        // The addition covers T[0] to T[n], and its carry is collected in T[n + 1]. Both additions
        // of the round add their carry there, and by the bound on T the two together never make it
        // more than 1.
        T[n + 1] += add_n<n + 1>(T, row);
        // The product is meant to wrap: only its value mod 2^64 counts. As k p is -1 mod 2^64, u p
        // has the low word -T[0], which cancels T[0]. The same in base 10 with p = 7 and k = 7 (7
        // times 7 ends in 9, which is -1): for 3 times 5, T = 15, u = 5 times 7 = 35, last digit
        // 5, and 15 + 5 times 7 = 50. Dropping the zero gives 5, and 5 times 10 is 15 mod 7, as
        // wanted.
        limb u = T[0] * k;
        // u must be computed from T after b a[i] has been added, since it has to cancel the low
        // word of that sum and not of the previous round's.
        muls_n<n>(row, p, u);
        T[n + 1] += add_n<n + 1>(T, row); // T[0] is now 0
#pragma GCC unroll 32
        // Moves every word down by one, which is the division by 2^64. The bound includes j = n so
        // that the carry word T[n + 1] comes down into T[n]. Going upwards means each word is read
        // before it is overwritten.
        for (int j = 0; j <= n; ++j)
            T[j] = T[j + 1];
        // The carry word has just moved to T[n]. It has to be cleared, as the next round adds to
        // it rather than setting it, and a leftover 1 would be counted twice.
        T[n + 1] = 0;
    }
    // T < 2p here; T may exceed N bits when p is close to 2^N.
    if (T[n] != 0 || cmp_n<n>(T, p) >= 0)
        sub_n<n>(T, p);
#pragma GCC unroll 16
    // Only the low n words are copied: after the conditional subtraction the value is below p, so
    // it fits them even if T[n] was 1 before.
    for (int i = 0; i < n; ++i)
        a[i] = T[i];
}

} // namespace
} // namespace kernel
} // namespace hlc

extern "C" {
// The 256-bit product keeps its six-word accumulator in registers, renamed
// rather than shifted after each row; k is the only operand left in memory.
// a is written only after every word of a and b has been read, so b may be a.
// Not instrumented by the address sanitizer (which never sees into the
// assembly anyway): its stack bookkeeping would take a register the
// accumulator needs.
HLC_KERNEL __attribute__((no_sanitize_address)) void mont_mul_256(uint64_t *a, const uint64_t *b, uint64_t k,
                                                                  const uint64_t *p)
{
    // t0 to t5 are the accumulator, and their roles rotate by one place per row: the value starts
    // at t0 in the first row, t1 in the second, and so on, so after four rows it lies in t4, t5,
    // t0, t1 with its top word in t2. h0 to h3 hold the high halves of a row's four products until
    // the low halves have been added, and at the end they hold the accumulator minus p.
    uint64_t t0, t1, t2, t3, t4, t5, h0, h1, h2, h3;
    // Each row adds a[i] b, low halves first and then high halves one word up, and then does the
    // same with p times (lowest word times k). That second pass turns the lowest word into 0,
    // which frees its register as scratch and then as the next row's top word. MULX and MOV leave
    // the flags alone, so a carry survives between the ADCs; clearing a register inside a chain
    // must use mov $0, since xor would wipe the carry. At the end p is subtracted through the top
    // word, and CMOVNC takes the difference unless that borrows, so a value that is at least p is
    // reduced.
    __asm__ volatile(
        "xor %[t0], %[t0]\n\t"
        "xor %[t1], %[t1]\n\t"
        "xor %[t2], %[t2]\n\t"
        "xor %[t3], %[t3]\n\t"
        "xor %[t4], %[t4]\n\t"
        "xor %[t5], %[t5]\n\t"
        "mov 0(%[a]), %%rdx\n\t"
        "mulx 0(%[b]), %[t5], %[h0]\n\t"
        "add %[t5], %[t0]\n\t"
        "mulx 8(%[b]), %[t5], %[h1]\n\t"
        "adc %[t5], %[t1]\n\t"
        "mulx 16(%[b]), %[t5], %[h2]\n\t"
        "adc %[t5], %[t2]\n\t"
        "mulx 24(%[b]), %[t5], %[h3]\n\t"
        "adc %[t5], %[t3]\n\t"
        "adc $0, %[t4]\n\t"
        "mov $0, %[t5]\n\t"
        "adc $0, %[t5]\n\t"
        "add %[h0], %[t1]\n\t"
        "adc %[h1], %[t2]\n\t"
        "adc %[h2], %[t3]\n\t"
        "adc %[h3], %[t4]\n\t"
        "adc $0, %[t5]\n\t"
        "mov %[t0], %%rdx\n\t"
        "imul %[k], %%rdx\n\t"
        "mulx 0(%[p]), %[h1], %[h0]\n\t"
        "add %[h1], %[t0]\n\t"
        "mulx 8(%[p]), %[t0], %[h1]\n\t"
        "adc %[t0], %[t1]\n\t"
        "mulx 16(%[p]), %[t0], %[h2]\n\t"
        "adc %[t0], %[t2]\n\t"
        "mulx 24(%[p]), %[t0], %[h3]\n\t"
        "adc %[t0], %[t3]\n\t"
        "adc $0, %[t4]\n\t"
        "adc $0, %[t5]\n\t"
        "add %[h0], %[t1]\n\t"
        "adc %[h1], %[t2]\n\t"
        "adc %[h2], %[t3]\n\t"
        "adc %[h3], %[t4]\n\t"
        "adc $0, %[t5]\n\t"
        "mov $0, %[t0]\n\t"
        "mov 8(%[a]), %%rdx\n\t"
        "mulx 0(%[b]), %[t0], %[h0]\n\t"
        "add %[t0], %[t1]\n\t"
        "mulx 8(%[b]), %[t0], %[h1]\n\t"
        "adc %[t0], %[t2]\n\t"
        "mulx 16(%[b]), %[t0], %[h2]\n\t"
        "adc %[t0], %[t3]\n\t"
        "mulx 24(%[b]), %[t0], %[h3]\n\t"
        "adc %[t0], %[t4]\n\t"
        "adc $0, %[t5]\n\t"
        "mov $0, %[t0]\n\t"
        "adc $0, %[t0]\n\t"
        "add %[h0], %[t2]\n\t"
        "adc %[h1], %[t3]\n\t"
        "adc %[h2], %[t4]\n\t"
        "adc %[h3], %[t5]\n\t"
        "adc $0, %[t0]\n\t"
        "mov %[t1], %%rdx\n\t"
        "imul %[k], %%rdx\n\t"
        "mulx 0(%[p]), %[h1], %[h0]\n\t"
        "add %[h1], %[t1]\n\t"
        "mulx 8(%[p]), %[t1], %[h1]\n\t"
        "adc %[t1], %[t2]\n\t"
        "mulx 16(%[p]), %[t1], %[h2]\n\t"
        "adc %[t1], %[t3]\n\t"
        "mulx 24(%[p]), %[t1], %[h3]\n\t"
        "adc %[t1], %[t4]\n\t"
        "adc $0, %[t5]\n\t"
        "adc $0, %[t0]\n\t"
        "add %[h0], %[t2]\n\t"
        "adc %[h1], %[t3]\n\t"
        "adc %[h2], %[t4]\n\t"
        "adc %[h3], %[t5]\n\t"
        "adc $0, %[t0]\n\t"
        "mov $0, %[t1]\n\t"
        "mov 16(%[a]), %%rdx\n\t"
        "mulx 0(%[b]), %[t1], %[h0]\n\t"
        "add %[t1], %[t2]\n\t"
        "mulx 8(%[b]), %[t1], %[h1]\n\t"
        "adc %[t1], %[t3]\n\t"
        "mulx 16(%[b]), %[t1], %[h2]\n\t"
        "adc %[t1], %[t4]\n\t"
        "mulx 24(%[b]), %[t1], %[h3]\n\t"
        "adc %[t1], %[t5]\n\t"
        "adc $0, %[t0]\n\t"
        "mov $0, %[t1]\n\t"
        "adc $0, %[t1]\n\t"
        "add %[h0], %[t3]\n\t"
        "adc %[h1], %[t4]\n\t"
        "adc %[h2], %[t5]\n\t"
        "adc %[h3], %[t0]\n\t"
        "adc $0, %[t1]\n\t"
        "mov %[t2], %%rdx\n\t"
        "imul %[k], %%rdx\n\t"
        "mulx 0(%[p]), %[h1], %[h0]\n\t"
        "add %[h1], %[t2]\n\t"
        "mulx 8(%[p]), %[t2], %[h1]\n\t"
        "adc %[t2], %[t3]\n\t"
        "mulx 16(%[p]), %[t2], %[h2]\n\t"
        "adc %[t2], %[t4]\n\t"
        "mulx 24(%[p]), %[t2], %[h3]\n\t"
        "adc %[t2], %[t5]\n\t"
        "adc $0, %[t0]\n\t"
        "adc $0, %[t1]\n\t"
        "add %[h0], %[t3]\n\t"
        "adc %[h1], %[t4]\n\t"
        "adc %[h2], %[t5]\n\t"
        "adc %[h3], %[t0]\n\t"
        "adc $0, %[t1]\n\t"
        "mov $0, %[t2]\n\t"
        "mov 24(%[a]), %%rdx\n\t"
        "mulx 0(%[b]), %[t2], %[h0]\n\t"
        "add %[t2], %[t3]\n\t"
        "mulx 8(%[b]), %[t2], %[h1]\n\t"
        "adc %[t2], %[t4]\n\t"
        "mulx 16(%[b]), %[t2], %[h2]\n\t"
        "adc %[t2], %[t5]\n\t"
        "mulx 24(%[b]), %[t2], %[h3]\n\t"
        "adc %[t2], %[t0]\n\t"
        "adc $0, %[t1]\n\t"
        "mov $0, %[t2]\n\t"
        "adc $0, %[t2]\n\t"
        "add %[h0], %[t4]\n\t"
        "adc %[h1], %[t5]\n\t"
        "adc %[h2], %[t0]\n\t"
        "adc %[h3], %[t1]\n\t"
        "adc $0, %[t2]\n\t"
        "mov %[t3], %%rdx\n\t"
        "imul %[k], %%rdx\n\t"
        "mulx 0(%[p]), %[h1], %[h0]\n\t"
        "add %[h1], %[t3]\n\t"
        "mulx 8(%[p]), %[t3], %[h1]\n\t"
        "adc %[t3], %[t4]\n\t"
        "mulx 16(%[p]), %[t3], %[h2]\n\t"
        "adc %[t3], %[t5]\n\t"
        "mulx 24(%[p]), %[t3], %[h3]\n\t"
        "adc %[t3], %[t0]\n\t"
        "adc $0, %[t1]\n\t"
        "adc $0, %[t2]\n\t"
        "add %[h0], %[t4]\n\t"
        "adc %[h1], %[t5]\n\t"
        "adc %[h2], %[t0]\n\t"
        "adc %[h3], %[t1]\n\t"
        "adc $0, %[t2]\n\t"
        "mov $0, %[t3]\n\t"
        "mov %[t4], %[h0]\n\t"
        "sub 0(%[p]), %[h0]\n\t"
        "mov %[t5], %[h1]\n\t"
        "sbb 8(%[p]), %[h1]\n\t"
        "mov %[t0], %[h2]\n\t"
        "sbb 16(%[p]), %[h2]\n\t"
        "mov %[t1], %[h3]\n\t"
        "sbb 24(%[p]), %[h3]\n\t"
        "mov %[t2], %%rdx\n\t"
        "sbb $0, %%rdx\n\t"
        "cmovnc %[h0], %[t4]\n\t"
        "cmovnc %[h1], %[t5]\n\t"
        "cmovnc %[h2], %[t0]\n\t"
        "cmovnc %[h3], %[t1]\n\t"
        "mov %[t4], 0(%[a])\n\t"
        "mov %[t5], 8(%[a])\n\t"
        "mov %[t0], 16(%[a])\n\t"
        "mov %[t1], 24(%[a])\n\t"
        : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5),
          [h0] "=&r"(h0), [h1] "=&r"(h1), [h2] "=&r"(h2), [h3] "=&r"(h3)
        : [a] "r"(a), [b] "r"(b), [p] "r"(p), [k] "m"(k)
        : "rdx", "cc", "memory");
}
// a := a b 2^-512 mod p, with the same contract as the 256-bit kernel: k = -p^-1 mod 2^64, b below
// p, and b may be a. The result is fully reduced, below p.
HLC_KERNEL void mont_mul_512(uint64_t *a, const uint64_t *b, uint64_t k, const uint64_t *p)
{
    hlc::kernel::mont_mul<8>(a, b, k, p);
}

// r (16 limbs) := a b (8 limbs each) on processors with ADX: each row runs
// two carry chains at once (ADCX for the low words, ADOX for the high
// ones) over nine accumulator registers that are renamed rather than shifted
// after each row. r must not overlap a or b: b is first copied into the high
// half of r, which frees its register for the accumulator.
__attribute__((target("bmi2,adx"), no_sanitize_address)) void hlcp_mul_512_adx(uint64_t *r, const uint64_t *a,
                                                                                const uint64_t *b)
{
    // c0 to c7 and the register that brought in b form the nine-word accumulator; lo and hi take
    // the two halves of each product. A row's lowest word is final once the row is done. It is
    // stored in r, and its register is zeroed to become the top word of the next row, so after the
    // first row the lowest word sits in c0, then c1, and so on.
    uint64_t c0, c1, c2, c3, c4, c5, c6, c7, lo, hi;
    // The assembly overwrites the register holding this pointer, so it is passed as a read-write
    // operand through a copy. Making b itself a plain input would let the compiler assume the
    // register still holds it afterwards.
    const uint64_t *bp = b;
    // The first row has nothing to add to, so one ADD/ADC chain is enough. Each later row starts
    // with an xor that zeroes the new top word and also clears CF and OF, which the two chains
    // need. ADCX then adds the low half to word i through CF, and ADOX the high half to word i + 1
    // through OF. The closing ADC adds the leftover CF to the top word, which cannot overflow
    // because a times the words of b used so far fits the accumulator. The copy of b in r[8] to
    // r[15] must stay intact until the last row has read r[15], so the high words are stored last.
    __asm__ volatile(
        "mov 0(%[b]), %%rdx\n\t"
        "mov %%rdx, 64(%[r])\n\t"
        "mov 8(%[b]), %%rdx\n\t"
        "mov %%rdx, 72(%[r])\n\t"
        "mov 16(%[b]), %%rdx\n\t"
        "mov %%rdx, 80(%[r])\n\t"
        "mov 24(%[b]), %%rdx\n\t"
        "mov %%rdx, 88(%[r])\n\t"
        "mov 32(%[b]), %%rdx\n\t"
        "mov %%rdx, 96(%[r])\n\t"
        "mov 40(%[b]), %%rdx\n\t"
        "mov %%rdx, 104(%[r])\n\t"
        "mov 48(%[b]), %%rdx\n\t"
        "mov %%rdx, 112(%[r])\n\t"
        "mov 56(%[b]), %%rdx\n\t"
        "mov %%rdx, 120(%[r])\n\t"
        "mov 64(%[r]), %%rdx\n\t"
        "mulx 0(%[a]), %[b], %[c0]\n\t"
        "mulx 8(%[a]), %[lo], %[c1]\n\t"
        "add %[lo], %[c0]\n\t"
        "mulx 16(%[a]), %[lo], %[c2]\n\t"
        "adc %[lo], %[c1]\n\t"
        "mulx 24(%[a]), %[lo], %[c3]\n\t"
        "adc %[lo], %[c2]\n\t"
        "mulx 32(%[a]), %[lo], %[c4]\n\t"
        "adc %[lo], %[c3]\n\t"
        "mulx 40(%[a]), %[lo], %[c5]\n\t"
        "adc %[lo], %[c4]\n\t"
        "mulx 48(%[a]), %[lo], %[c6]\n\t"
        "adc %[lo], %[c5]\n\t"
        "mulx 56(%[a]), %[lo], %[c7]\n\t"
        "adc %[lo], %[c6]\n\t"
        "adc $0, %[c7]\n\t"
        "mov %[b], 0(%[r])\n\t"
        "mov 72(%[r]), %%rdx\n\t"
        "xor %[b], %[b]\n\t"
        "mulx 0(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c0]\n\t"
        "adox %[hi], %[c1]\n\t"
        "mulx 8(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c1]\n\t"
        "adox %[hi], %[c2]\n\t"
        "mulx 16(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c2]\n\t"
        "adox %[hi], %[c3]\n\t"
        "mulx 24(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c3]\n\t"
        "adox %[hi], %[c4]\n\t"
        "mulx 32(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c4]\n\t"
        "adox %[hi], %[c5]\n\t"
        "mulx 40(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c5]\n\t"
        "adox %[hi], %[c6]\n\t"
        "mulx 48(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c6]\n\t"
        "adox %[hi], %[c7]\n\t"
        "mulx 56(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c7]\n\t"
        "adox %[hi], %[b]\n\t"
        "adc $0, %[b]\n\t"
        "mov %[c0], 8(%[r])\n\t"
        "mov 80(%[r]), %%rdx\n\t"
        "xor %[c0], %[c0]\n\t"
        "mulx 0(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c1]\n\t"
        "adox %[hi], %[c2]\n\t"
        "mulx 8(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c2]\n\t"
        "adox %[hi], %[c3]\n\t"
        "mulx 16(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c3]\n\t"
        "adox %[hi], %[c4]\n\t"
        "mulx 24(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c4]\n\t"
        "adox %[hi], %[c5]\n\t"
        "mulx 32(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c5]\n\t"
        "adox %[hi], %[c6]\n\t"
        "mulx 40(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c6]\n\t"
        "adox %[hi], %[c7]\n\t"
        "mulx 48(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c7]\n\t"
        "adox %[hi], %[b]\n\t"
        "mulx 56(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[b]\n\t"
        "adox %[hi], %[c0]\n\t"
        "adc $0, %[c0]\n\t"
        "mov %[c1], 16(%[r])\n\t"
        "mov 88(%[r]), %%rdx\n\t"
        "xor %[c1], %[c1]\n\t"
        "mulx 0(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c2]\n\t"
        "adox %[hi], %[c3]\n\t"
        "mulx 8(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c3]\n\t"
        "adox %[hi], %[c4]\n\t"
        "mulx 16(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c4]\n\t"
        "adox %[hi], %[c5]\n\t"
        "mulx 24(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c5]\n\t"
        "adox %[hi], %[c6]\n\t"
        "mulx 32(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c6]\n\t"
        "adox %[hi], %[c7]\n\t"
        "mulx 40(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c7]\n\t"
        "adox %[hi], %[b]\n\t"
        "mulx 48(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[b]\n\t"
        "adox %[hi], %[c0]\n\t"
        "mulx 56(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c0]\n\t"
        "adox %[hi], %[c1]\n\t"
        "adc $0, %[c1]\n\t"
        "mov %[c2], 24(%[r])\n\t"
        "mov 96(%[r]), %%rdx\n\t"
        "xor %[c2], %[c2]\n\t"
        "mulx 0(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c3]\n\t"
        "adox %[hi], %[c4]\n\t"
        "mulx 8(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c4]\n\t"
        "adox %[hi], %[c5]\n\t"
        "mulx 16(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c5]\n\t"
        "adox %[hi], %[c6]\n\t"
        "mulx 24(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c6]\n\t"
        "adox %[hi], %[c7]\n\t"
        "mulx 32(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c7]\n\t"
        "adox %[hi], %[b]\n\t"
        "mulx 40(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[b]\n\t"
        "adox %[hi], %[c0]\n\t"
        "mulx 48(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c0]\n\t"
        "adox %[hi], %[c1]\n\t"
        "mulx 56(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c1]\n\t"
        "adox %[hi], %[c2]\n\t"
        "adc $0, %[c2]\n\t"
        "mov %[c3], 32(%[r])\n\t"
        "mov 104(%[r]), %%rdx\n\t"
        "xor %[c3], %[c3]\n\t"
        "mulx 0(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c4]\n\t"
        "adox %[hi], %[c5]\n\t"
        "mulx 8(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c5]\n\t"
        "adox %[hi], %[c6]\n\t"
        "mulx 16(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c6]\n\t"
        "adox %[hi], %[c7]\n\t"
        "mulx 24(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c7]\n\t"
        "adox %[hi], %[b]\n\t"
        "mulx 32(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[b]\n\t"
        "adox %[hi], %[c0]\n\t"
        "mulx 40(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c0]\n\t"
        "adox %[hi], %[c1]\n\t"
        "mulx 48(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c1]\n\t"
        "adox %[hi], %[c2]\n\t"
        "mulx 56(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c2]\n\t"
        "adox %[hi], %[c3]\n\t"
        "adc $0, %[c3]\n\t"
        "mov %[c4], 40(%[r])\n\t"
        "mov 112(%[r]), %%rdx\n\t"
        "xor %[c4], %[c4]\n\t"
        "mulx 0(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c5]\n\t"
        "adox %[hi], %[c6]\n\t"
        "mulx 8(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c6]\n\t"
        "adox %[hi], %[c7]\n\t"
        "mulx 16(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c7]\n\t"
        "adox %[hi], %[b]\n\t"
        "mulx 24(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[b]\n\t"
        "adox %[hi], %[c0]\n\t"
        "mulx 32(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c0]\n\t"
        "adox %[hi], %[c1]\n\t"
        "mulx 40(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c1]\n\t"
        "adox %[hi], %[c2]\n\t"
        "mulx 48(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c2]\n\t"
        "adox %[hi], %[c3]\n\t"
        "mulx 56(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c3]\n\t"
        "adox %[hi], %[c4]\n\t"
        "adc $0, %[c4]\n\t"
        "mov %[c5], 48(%[r])\n\t"
        "mov 120(%[r]), %%rdx\n\t"
        "xor %[c5], %[c5]\n\t"
        "mulx 0(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c6]\n\t"
        "adox %[hi], %[c7]\n\t"
        "mulx 8(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c7]\n\t"
        "adox %[hi], %[b]\n\t"
        "mulx 16(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[b]\n\t"
        "adox %[hi], %[c0]\n\t"
        "mulx 24(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c0]\n\t"
        "adox %[hi], %[c1]\n\t"
        "mulx 32(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c1]\n\t"
        "adox %[hi], %[c2]\n\t"
        "mulx 40(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c2]\n\t"
        "adox %[hi], %[c3]\n\t"
        "mulx 48(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c3]\n\t"
        "adox %[hi], %[c4]\n\t"
        "mulx 56(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c4]\n\t"
        "adox %[hi], %[c5]\n\t"
        "adc $0, %[c5]\n\t"
        "mov %[c6], 56(%[r])\n\t"
        "mov %[c7], 64(%[r])\n\t"
        "mov %[b], 72(%[r])\n\t"
        "mov %[c0], 80(%[r])\n\t"
        "mov %[c1], 88(%[r])\n\t"
        "mov %[c2], 96(%[r])\n\t"
        "mov %[c3], 104(%[r])\n\t"
        "mov %[c4], 112(%[r])\n\t"
        "mov %[c5], 120(%[r])\n\t"
        : [b] "+&r"(bp), [c0] "=&r"(c0), [c1] "=&r"(c1), [c2] "=&r"(c2), [c3] "=&r"(c3), [c4] "=&r"(c4),
          [c5] "=&r"(c5), [c6] "=&r"(c6), [c7] "=&r"(c7), [lo] "=&r"(lo), [hi] "=&r"(hi)
        : [r] "r"(r), [a] "r"(a)
        : "rdx", "cc", "memory");
}

// r (16 limbs) := a^2 (8 limbs) on processors with ADX: the cross products
// once, by rows over nine accumulator registers as in the product above,
// then one pass that doubles them (ADCX) and adds the squares (ADOX). r must
// not overlap a.
__attribute__((target("bmi2,adx"), no_sanitize_address)) void hlcp_sqr_512_adx(uint64_t *r, const uint64_t *a)
{
    // c1 to c8 receive the first row, a[0] times a[1] to a[7], at word positions 1 to 8. c0 is
    // zero at first, for word 0, which no cross product reaches, and later becomes word 9. The
    // registers are then reused for words 10 to 14 as their earlier contents are stored. In the
    // doubling pass c7, c8 and c0 to c5 only carry words between load and store.
    uint64_t c0, c1, c2, c3, c4, c5, c6, c7, c8, lo, hi;
    // Row i multiplies a[i] by the words above it only, so it starts at word 2i + 1; this makes 28
    // cross products and 8 squares instead of 64 products. The xor of c6 supplies the zero for
    // r[15] and clears CF and OF for the final pass. There ADCX x, x doubles a word with its
    // carry, and ADOX adds half of a square. Both chains run through all 16 words, so only
    // instructions that leave the flags alone may stand between them. Example in base 10 for 53:
    // cross product 15, doubled 30 at the tens, is 300; plus 9 and 2500 gives 2809.
    __asm__ volatile(
        "mov 0(%[a]), %%rdx\n\t"
        "xor %[c0], %[c0]\n\t"
        "mulx 8(%[a]), %[c1], %[c2]\n\t"
        "mulx 16(%[a]), %[lo], %[c3]\n\t"
        "add %[lo], %[c2]\n\t"
        "mulx 24(%[a]), %[lo], %[c4]\n\t"
        "adc %[lo], %[c3]\n\t"
        "mulx 32(%[a]), %[lo], %[c5]\n\t"
        "adc %[lo], %[c4]\n\t"
        "mulx 40(%[a]), %[lo], %[c6]\n\t"
        "adc %[lo], %[c5]\n\t"
        "mulx 48(%[a]), %[lo], %[c7]\n\t"
        "adc %[lo], %[c6]\n\t"
        "mulx 56(%[a]), %[lo], %[c8]\n\t"
        "adc %[lo], %[c7]\n\t"
        "adc $0, %[c8]\n\t"
        "mov %[c0], 0(%[r])\n\t"
        "mov 8(%[a]), %%rdx\n\t"
        "xor %[c0], %[c0]\n\t"
        "mulx 16(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c3]\n\t"
        "adox %[hi], %[c4]\n\t"
        "mulx 24(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c4]\n\t"
        "adox %[hi], %[c5]\n\t"
        "mulx 32(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c5]\n\t"
        "adox %[hi], %[c6]\n\t"
        "mulx 40(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c6]\n\t"
        "adox %[hi], %[c7]\n\t"
        "mulx 48(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c7]\n\t"
        "adox %[hi], %[c8]\n\t"
        "mulx 56(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c8]\n\t"
        "adox %[hi], %[c0]\n\t"
        "adc $0, %[c0]\n\t"
        "mov %[c1], 8(%[r])\n\t"
        "mov 16(%[a]), %%rdx\n\t"
        "xor %[c1], %[c1]\n\t"
        "mulx 24(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c5]\n\t"
        "adox %[hi], %[c6]\n\t"
        "mulx 32(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c6]\n\t"
        "adox %[hi], %[c7]\n\t"
        "mulx 40(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c7]\n\t"
        "adox %[hi], %[c8]\n\t"
        "mulx 48(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c8]\n\t"
        "adox %[hi], %[c0]\n\t"
        "mulx 56(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c0]\n\t"
        "adox %[hi], %[c1]\n\t"
        "adc $0, %[c1]\n\t"
        "mov %[c2], 16(%[r])\n\t"
        "mov 24(%[a]), %%rdx\n\t"
        "xor %[c2], %[c2]\n\t"
        "mulx 32(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c7]\n\t"
        "adox %[hi], %[c8]\n\t"
        "mulx 40(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c8]\n\t"
        "adox %[hi], %[c0]\n\t"
        "mulx 48(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c0]\n\t"
        "adox %[hi], %[c1]\n\t"
        "mulx 56(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c1]\n\t"
        "adox %[hi], %[c2]\n\t"
        "adc $0, %[c2]\n\t"
        "mov %[c3], 24(%[r])\n\t"
        "mov 32(%[a]), %%rdx\n\t"
        "xor %[c3], %[c3]\n\t"
        "mulx 40(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c0]\n\t"
        "adox %[hi], %[c1]\n\t"
        "mulx 48(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c1]\n\t"
        "adox %[hi], %[c2]\n\t"
        "mulx 56(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c2]\n\t"
        "adox %[hi], %[c3]\n\t"
        "adc $0, %[c3]\n\t"
        "mov %[c4], 32(%[r])\n\t"
        "mov 40(%[a]), %%rdx\n\t"
        "xor %[c4], %[c4]\n\t"
        "mulx 48(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c2]\n\t"
        "adox %[hi], %[c3]\n\t"
        "mulx 56(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c3]\n\t"
        "adox %[hi], %[c4]\n\t"
        "adc $0, %[c4]\n\t"
        "mov %[c5], 40(%[r])\n\t"
        "mov 48(%[a]), %%rdx\n\t"
        "xor %[c5], %[c5]\n\t"
        "mulx 56(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[c4]\n\t"
        "adox %[hi], %[c5]\n\t"
        "adc $0, %[c5]\n\t"
        "mov %[c6], 48(%[r])\n\t"
        "mov %[c7], 56(%[r])\n\t"
        "mov %[c8], 64(%[r])\n\t"
        "mov %[c0], 72(%[r])\n\t"
        "mov %[c1], 80(%[r])\n\t"
        "mov %[c2], 88(%[r])\n\t"
        "mov %[c3], 96(%[r])\n\t"
        "mov %[c4], 104(%[r])\n\t"
        "mov %[c5], 112(%[r])\n\t"
        "xor %[c6], %[c6]\n\t"
        "mov %[c6], 120(%[r])\n\t"
        "mov 0(%[a]), %%rdx\n\t"
        "mulx %%rdx, %[lo], %[hi]\n\t"
        "mov 0(%[r]), %[c7]\n\t"
        "adcx %[c7], %[c7]\n\t"
        "adox %[lo], %[c7]\n\t"
        "mov %[c7], 0(%[r])\n\t"
        "mov 8(%[r]), %[c8]\n\t"
        "adcx %[c8], %[c8]\n\t"
        "adox %[hi], %[c8]\n\t"
        "mov %[c8], 8(%[r])\n\t"
        "mov 8(%[a]), %%rdx\n\t"
        "mulx %%rdx, %[lo], %[hi]\n\t"
        "mov 16(%[r]), %[c0]\n\t"
        "adcx %[c0], %[c0]\n\t"
        "adox %[lo], %[c0]\n\t"
        "mov %[c0], 16(%[r])\n\t"
        "mov 24(%[r]), %[c1]\n\t"
        "adcx %[c1], %[c1]\n\t"
        "adox %[hi], %[c1]\n\t"
        "mov %[c1], 24(%[r])\n\t"
        "mov 16(%[a]), %%rdx\n\t"
        "mulx %%rdx, %[lo], %[hi]\n\t"
        "mov 32(%[r]), %[c2]\n\t"
        "adcx %[c2], %[c2]\n\t"
        "adox %[lo], %[c2]\n\t"
        "mov %[c2], 32(%[r])\n\t"
        "mov 40(%[r]), %[c3]\n\t"
        "adcx %[c3], %[c3]\n\t"
        "adox %[hi], %[c3]\n\t"
        "mov %[c3], 40(%[r])\n\t"
        "mov 24(%[a]), %%rdx\n\t"
        "mulx %%rdx, %[lo], %[hi]\n\t"
        "mov 48(%[r]), %[c4]\n\t"
        "adcx %[c4], %[c4]\n\t"
        "adox %[lo], %[c4]\n\t"
        "mov %[c4], 48(%[r])\n\t"
        "mov 56(%[r]), %[c5]\n\t"
        "adcx %[c5], %[c5]\n\t"
        "adox %[hi], %[c5]\n\t"
        "mov %[c5], 56(%[r])\n\t"
        "mov 32(%[a]), %%rdx\n\t"
        "mulx %%rdx, %[lo], %[hi]\n\t"
        "mov 64(%[r]), %[c7]\n\t"
        "adcx %[c7], %[c7]\n\t"
        "adox %[lo], %[c7]\n\t"
        "mov %[c7], 64(%[r])\n\t"
        "mov 72(%[r]), %[c8]\n\t"
        "adcx %[c8], %[c8]\n\t"
        "adox %[hi], %[c8]\n\t"
        "mov %[c8], 72(%[r])\n\t"
        "mov 40(%[a]), %%rdx\n\t"
        "mulx %%rdx, %[lo], %[hi]\n\t"
        "mov 80(%[r]), %[c0]\n\t"
        "adcx %[c0], %[c0]\n\t"
        "adox %[lo], %[c0]\n\t"
        "mov %[c0], 80(%[r])\n\t"
        "mov 88(%[r]), %[c1]\n\t"
        "adcx %[c1], %[c1]\n\t"
        "adox %[hi], %[c1]\n\t"
        "mov %[c1], 88(%[r])\n\t"
        "mov 48(%[a]), %%rdx\n\t"
        "mulx %%rdx, %[lo], %[hi]\n\t"
        "mov 96(%[r]), %[c2]\n\t"
        "adcx %[c2], %[c2]\n\t"
        "adox %[lo], %[c2]\n\t"
        "mov %[c2], 96(%[r])\n\t"
        "mov 104(%[r]), %[c3]\n\t"
        "adcx %[c3], %[c3]\n\t"
        "adox %[hi], %[c3]\n\t"
        "mov %[c3], 104(%[r])\n\t"
        "mov 56(%[a]), %%rdx\n\t"
        "mulx %%rdx, %[lo], %[hi]\n\t"
        "mov 112(%[r]), %[c4]\n\t"
        "adcx %[c4], %[c4]\n\t"
        "adox %[lo], %[c4]\n\t"
        "mov %[c4], 112(%[r])\n\t"
        "mov 120(%[r]), %[c5]\n\t"
        "adcx %[c5], %[c5]\n\t"
        "adox %[hi], %[c5]\n\t"
        "mov %[c5], 120(%[r])\n\t"
        : [c0] "=&r"(c0), [c1] "=&r"(c1), [c2] "=&r"(c2), [c3] "=&r"(c3), [c4] "=&r"(c4), [c5] "=&r"(c5),
          [c6] "=&r"(c6), [c7] "=&r"(c7), [c8] "=&r"(c8), [lo] "=&r"(lo), [hi] "=&r"(hi)
        : [r] "r"(r), [a] "r"(a)
        : "rdx", "cc", "memory");
}

// a := t mod p for p = 2^512 - c (c below 2^32) and a 1024-bit t, on
// processors with ADX: the high half times c added to the low half in two
// carry chains, the word out folded once more, then p subtracted when the
// result reaches it, all without a branch on the values.
__attribute__((target("bmi2,adx"), no_sanitize_address)) static void fold_512_adx(uint64_t *a, const uint64_t *t,
                                                                                  uint64_t c)
{
    // r0 to r7 hold the low half of t and build up the result. r8 collects the word that leaves
    // the top: lo + hi c is below (c + 1) 2^512, so r8 is at most c. lo and hi are the halves of
    // each product, and later the mask and the trial sum.
    uint64_t r0, r1, r2, r3, r4, r5, r6, r7, r8, lo, hi;
    // Since 2^512 is c mod p, high words may be replaced by c times themselves. r8 c is below
    // 2^64, so the single-word IMUL is exact. If adding it wraps, SBB turns the carry into a mask
    // that adds c once more; the wrapped value is so small that this stays within r0. Finally r +
    // c is formed: a carry means r is at least p, and r - p is then below c, so only the low sum
    // is kept and the other words become 0. For r = p + 2 and c = 5, r + 5 = 2^512 + 2, giving 2.
    // rdx is zeroed by mov because xor would destroy that carry.
    __asm__ volatile(
        "mov 0(%[t]), %[r0]\n\t"
        "mov 8(%[t]), %[r1]\n\t"
        "mov 16(%[t]), %[r2]\n\t"
        "mov 24(%[t]), %[r3]\n\t"
        "mov 32(%[t]), %[r4]\n\t"
        "mov 40(%[t]), %[r5]\n\t"
        "mov 48(%[t]), %[r6]\n\t"
        "mov 56(%[t]), %[r7]\n\t"
        "mov %[c], %%rdx\n\t"
        "xor %[r8], %[r8]\n\t"
        "mulx 64(%[t]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[r0]\n\t"
        "adox %[hi], %[r1]\n\t"
        "mulx 72(%[t]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[r1]\n\t"
        "adox %[hi], %[r2]\n\t"
        "mulx 80(%[t]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[r2]\n\t"
        "adox %[hi], %[r3]\n\t"
        "mulx 88(%[t]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[r3]\n\t"
        "adox %[hi], %[r4]\n\t"
        "mulx 96(%[t]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[r4]\n\t"
        "adox %[hi], %[r5]\n\t"
        "mulx 104(%[t]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[r5]\n\t"
        "adox %[hi], %[r6]\n\t"
        "mulx 112(%[t]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[r6]\n\t"
        "adox %[hi], %[r7]\n\t"
        "mulx 120(%[t]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[r7]\n\t"
        "adox %[hi], %[r8]\n\t"
        "adc $0, %[r8]\n\t"
        "imul %[c], %[r8]\n\t"
        "add %[r8], %[r0]\n\t"
        "adc $0, %[r1]\n\t"
        "adc $0, %[r2]\n\t"
        "adc $0, %[r3]\n\t"
        "adc $0, %[r4]\n\t"
        "adc $0, %[r5]\n\t"
        "adc $0, %[r6]\n\t"
        "adc $0, %[r7]\n\t"
        "sbb %[lo], %[lo]\n\t"
        "and %[c], %[lo]\n\t"
        "add %[lo], %[r0]\n\t"
        "mov %[r0], %[lo]\n\t"
        "add %[c], %[lo]\n\t"
        "mov %[r1], %[hi]\n\t"
        "adc $0, %[hi]\n\t"
        "mov %[r2], %[hi]\n\t"
        "adc $0, %[hi]\n\t"
        "mov %[r3], %[hi]\n\t"
        "adc $0, %[hi]\n\t"
        "mov %[r4], %[hi]\n\t"
        "adc $0, %[hi]\n\t"
        "mov %[r5], %[hi]\n\t"
        "adc $0, %[hi]\n\t"
        "mov %[r6], %[hi]\n\t"
        "adc $0, %[hi]\n\t"
        "mov %[r7], %[hi]\n\t"
        "adc $0, %[hi]\n\t"
        "mov $0, %%rdx\n\t"
        "cmovc %[lo], %[r0]\n\t"
        "cmovc %%rdx, %[r1]\n\t"
        "cmovc %%rdx, %[r2]\n\t"
        "cmovc %%rdx, %[r3]\n\t"
        "cmovc %%rdx, %[r4]\n\t"
        "cmovc %%rdx, %[r5]\n\t"
        "cmovc %%rdx, %[r6]\n\t"
        "cmovc %%rdx, %[r7]\n\t"
        "mov %[r0], 0(%[a])\n\t"
        "mov %[r1], 8(%[a])\n\t"
        "mov %[r2], 16(%[a])\n\t"
        "mov %[r3], 24(%[a])\n\t"
        "mov %[r4], 32(%[a])\n\t"
        "mov %[r5], 40(%[a])\n\t"
        "mov %[r6], 48(%[a])\n\t"
        "mov %[r7], 56(%[a])\n\t"
        : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [r4] "=&r"(r4), [r5] "=&r"(r5),
          [r6] "=&r"(r6), [r7] "=&r"(r7), [r8] "=&r"(r8), [lo] "=&r"(lo), [hi] "=&r"(hi)
        : [a] "r"(a), [t] "r"(t), [c] "m"(c)
        : "rdx", "cc", "memory");
}

// The end of both 256-bit pseudo-Mersenne kernels: the product t0..t7 has
// its high half times c folded into the low half, the word out folded once
// more, p subtracted when the result reaches it (by adding c), and r
// written. Operands: t0..t7, lo, hi, r and c (in memory); rdx is free.
#define HLC_PM256_FOLD_AND_STORE \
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
        "add %[lo], %[t0]\n\t" \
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
        "cmovc %%rdx, %[t3]\n\t" \
        "mov %[t0], 0(%[r])\n\t" \
        "mov %[t1], 8(%[r])\n\t" \
        "mov %[t2], 16(%[r])\n\t" \
        "mov %[t3], 24(%[r])\n\t"

// r := a b mod p for p = 2^256 - c (c below 2^32), a and b below p, on
// processors with ADX: the 512-bit product in eight registers (two carry
// chains per row), its high half times c folded into the low half, the word
// out folded once more, p subtracted when the result reaches it; no branch
// on the values. r is written only at the end, so it may be a or b.
__attribute__((target("bmi2,adx"), no_sanitize_address)) void hlcp_pseudo_mersenne_mul_256_adx(uint64_t *r,
                                                                                              const uint64_t *a,
                                                                                              const uint64_t *b,
                                                                                              uint64_t c)
{
    // t0 to t7 hold the whole 512-bit product, so no partial result goes to memory. With lo, hi,
    // rdx and the three pointers this leaves hardly any register free, which is why c is a memory
    // operand. The early-clobber marks are needed because the outputs are written while a, b and c
    // are still being read; without them the compiler could give an output the register of an
    // input.
    uint64_t t0, t1, t2, t3, t4, t5, t6, t7, lo, hi;
    // Row j multiplies a by b[j] and adds it at words j to j + 4. Its xor zeroes the new top word
    // and clears both carry flags, so it must come before the row's first ADCX. The fold
    // multiplies t4 by c before zeroing it, as t4 then becomes the word out. The reduction in
    // small numbers, with 16 for 2^256, c = 3 and p = 13: 12 times 12 is 144 = 9 times 16 + 0;
    // folding gives 0 + 27 = 16 + 11; folding the 1 gives 11 + 3 = 14; 14 + 3 = 17 passes 16, so
    // the result is 1, which is 144 mod 13.
    __asm__ volatile(
        "mov 0(%[b]), %%rdx\n\t"
        "mulx 0(%[a]), %[t0], %[t1]\n\t"
        "mulx 8(%[a]), %[lo], %[t2]\n\t"
        "add %[lo], %[t1]\n\t"
        "mulx 16(%[a]), %[lo], %[t3]\n\t"
        "adc %[lo], %[t2]\n\t"
        "mulx 24(%[a]), %[lo], %[t4]\n\t"
        "adc %[lo], %[t3]\n\t"
        "adc $0, %[t4]\n\t"
        "mov 8(%[b]), %%rdx\n\t"
        "xor %[t5], %[t5]\n\t"
        "mulx 0(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[t1]\n\t"
        "adox %[hi], %[t2]\n\t"
        "mulx 8(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[t2]\n\t"
        "adox %[hi], %[t3]\n\t"
        "mulx 16(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[t3]\n\t"
        "adox %[hi], %[t4]\n\t"
        "mulx 24(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[t4]\n\t"
        "adox %[hi], %[t5]\n\t"
        "adc $0, %[t5]\n\t"
        "mov 16(%[b]), %%rdx\n\t"
        "xor %[t6], %[t6]\n\t"
        "mulx 0(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[t2]\n\t"
        "adox %[hi], %[t3]\n\t"
        "mulx 8(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[t3]\n\t"
        "adox %[hi], %[t4]\n\t"
        "mulx 16(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[t4]\n\t"
        "adox %[hi], %[t5]\n\t"
        "mulx 24(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[t5]\n\t"
        "adox %[hi], %[t6]\n\t"
        "adc $0, %[t6]\n\t"
        "mov 24(%[b]), %%rdx\n\t"
        "xor %[t7], %[t7]\n\t"
        "mulx 0(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[t3]\n\t"
        "adox %[hi], %[t4]\n\t"
        "mulx 8(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[t4]\n\t"
        "adox %[hi], %[t5]\n\t"
        "mulx 16(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[t5]\n\t"
        "adox %[hi], %[t6]\n\t"
        "mulx 24(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[t6]\n\t"
        "adox %[hi], %[t7]\n\t"
        "adc $0, %[t7]\n\t"
        HLC_PM256_FOLD_AND_STORE
        : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5),
          [t6] "=&r"(t6), [t7] "=&r"(t7), [lo] "=&r"(lo), [hi] "=&r"(hi)
        : [r] "r"(r), [a] "r"(a), [b] "r"(b), [c] "m"(c)
        : "rdx", "cc", "memory");
}

// r := a^2 mod p for p = 2^256 - c (c below 2^32), a below p, on processors
// with ADX: the six cross products once, doubled, the four squares added on
// the diagonal (ten word products instead of sixteen), then the same folds
// and final subtraction as the product above; no branch on the values. r may
// be a.
__attribute__((target("bmi2,adx"), no_sanitize_address)) void hlcp_pseudo_mersenne_sqr_256_adx(uint64_t *r,
                                                                                              const uint64_t *a,
                                                                                              uint64_t c)
{
    // The cross products occupy t1 to t6, and t7 takes the bit that doubling pushes out of t6. t0
    // stays unset until the squares are added, because its only contribution is the low half of
    // a[0] squared. The registers end up in the same layout as in the product, which the shared
    // folding macro relies on.
    uint64_t t0, t1, t2, t3, t4, t5, t6, t7, lo, hi;
    // The order is fixed: cross products must be complete before they are doubled, and doubled
    // before the squares go in, or a square would count twice. t7 is zeroed ahead of the doubling
    // chain, since an xor in the middle would clear its carry. The squares form one chain from t1
    // to t7: square i adds its low half to word 2i and its high half to word 2i + 1. Nothing can
    // leave t7, because a squared is below 2^512. r is stored only in the macro, after the last
    // read of a, so r may be a.
    __asm__ volatile(
        // a0 (a1, a2, a3) into t1..t4
        "mov 0(%[a]), %%rdx\n\t"
        "mulx 8(%[a]), %[t1], %[t2]\n\t"
        "mulx 16(%[a]), %[lo], %[t3]\n\t"
        "add %[lo], %[t2]\n\t"
        "mulx 24(%[a]), %[lo], %[t4]\n\t"
        "adc %[lo], %[t3]\n\t"
        "adc $0, %[t4]\n\t"
        // a1 (a2, a3) into t3..t5
        "mov 8(%[a]), %%rdx\n\t"
        "xor %[t5], %[t5]\n\t"
        "mulx 16(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[t3]\n\t"
        "adox %[hi], %[t4]\n\t"
        "mulx 24(%[a]), %[lo], %[hi]\n\t"
        "adcx %[lo], %[t4]\n\t"
        "adox %[hi], %[t5]\n\t"
        "adc $0, %[t5]\n\t"
        // a2 a3 into t5, t6
        "mov 16(%[a]), %%rdx\n\t"
        "mulx 24(%[a]), %[lo], %[t6]\n\t"
        "add %[lo], %[t5]\n\t"
        "adc $0, %[t6]\n\t"
        // twice the cross products, the carry into t7
        "xor %[t7], %[t7]\n\t"
        "add %[t1], %[t1]\n\t"
        "adc %[t2], %[t2]\n\t"
        "adc %[t3], %[t3]\n\t"
        "adc %[t4], %[t4]\n\t"
        "adc %[t5], %[t5]\n\t"
        "adc %[t6], %[t6]\n\t"
        "adc $0, %[t7]\n\t"
        // the squares on the diagonal (mov and mulx leave the carry)
        "mov 0(%[a]), %%rdx\n\t"
        "mulx %%rdx, %[t0], %[hi]\n\t"
        "add %[hi], %[t1]\n\t"
        "mov 8(%[a]), %%rdx\n\t"
        "mulx %%rdx, %[lo], %[hi]\n\t"
        "adc %[lo], %[t2]\n\t"
        "adc %[hi], %[t3]\n\t"
        "mov 16(%[a]), %%rdx\n\t"
        "mulx %%rdx, %[lo], %[hi]\n\t"
        "adc %[lo], %[t4]\n\t"
        "adc %[hi], %[t5]\n\t"
        "mov 24(%[a]), %%rdx\n\t"
        "mulx %%rdx, %[lo], %[hi]\n\t"
        "adc %[lo], %[t6]\n\t"
        "adc %[hi], %[t7]\n\t"
        // fold the high half: t4..t7 times c into t0..t3
        HLC_PM256_FOLD_AND_STORE
        : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5),
          [t6] "=&r"(t6), [t7] "=&r"(t7), [lo] "=&r"(lo), [hi] "=&r"(hi)
        : [r] "r"(r), [a] "r"(a), [c] "m"(c)
        : "rdx", "cc", "memory");
}

// a := a b mod p for p = 2^512 - c, c below 2^32: the full product, then
// the high half folded in as c times itself, without a branch on the values.
// An internal helper of the curve code, not one of the exported kernels.
HLC_KERNEL void hlcp_pseudo_mersenne_mul_512(uint64_t *a, const uint64_t *b, uint64_t c)
{
    using namespace hlc::kernel;
    // t holds the 16-limb product, with a seventeenth limb for the squaring kernel; h holds the
    // high half times c, which needs nine limbs; u is the candidate t + c for the final reduction.
    // As the product is built here and not in a, both a and b stay readable until the result is
    // stored.
    limb t[17], h[9], u[8];
    // The ADX routines are compiled for BMI2 and ADX whatever the rest of the build targets, so
    // they may only run when this flag is set on a processor that has both. The two paths reduce
    // in the same way and give the same result, below p.
    if (hlc::flags::adx) {
        // This compares addresses, not values, so the choice reveals nothing about the operands.
        // Equal numbers at different addresses take the general product and give the same result.
        // t is a local array, so the requirement that the result must not overlap the inputs holds
        // for both calls.
        if (a == b)
            hlcp_sqr_512_adx(t, a);
        else
            hlcp_mul_512_adx(t, a, b);
        // a is first written here, when the product in t is complete. Only the sixteen product
        // limbs of t are read, so the seventeenth, which the ADX routines do not set, does not
        // matter.
        fold_512_adx(a, t, c);
        return;
    }
    // The portable path makes the same choice by address: with a and b the same array, the cheaper
    // squaring can be used.
    if (a == b) {
        // A square: the cross products once. The kernel wants a zeroed
        // result with one spare limb.
#pragma GCC unroll 17
        for (int i = 0; i < 17; ++i)
            t[i] = 0;
        sqr_512(t, a);
    } else {
        // The reduction below reads only t[0] to t[15], so the spare limb t[16] needs no value on
        // this branch.
        mul_512(t, a, b);
    }
    // First fold: the high half stands for itself times 2^512, and 2^512 is c mod p, so it is
    // multiplied by c and added to the low half. The ninth limb h[8] is the part of that product
    // above 2^512.
    muls_n<8>(h, t + 8, c);
    // lo + hi c < (c + 1) 2^512: the word out is at most c, and that many
    // times 2^512 is that many times c (mod p), within one word.
    unsigned char cf = add_n<8>(t, h);
    // Cannot wrap: the high half is below 2^512, so h[8] is below c, and with the carry the sum is
    // at most c.
    const limb top = h[8] + cf;
    // Second fold, for the small word out. top and c are both below 2^32, so top * c fits one limb
    // and is added at limb 0. The addition can still pass 2^512 when t is close to it, and the
    // carry left after the loop records that.
    cf = adc(0, t[0], top * c, t[0]);
#pragma GCC unroll 8
    // Takes the carry through all the upper limbs even when it dies out early, so the work does
    // not depend on the values.
    for (int i = 1; i < 8; ++i)
        cf = adc(cf, t[i], 0, t[i]);
    // A wrap leaves t below 2^64, so c more cannot carry.
    cf = adc(0, t[0], c & (0 - limb(cf)), t[0]);
#pragma GCC unroll 8
    for (int i = 1; i < 8; ++i)
        cf = adc(cf, t[i], 0, t[i]);
    // t >= p exactly when t + c passes 2^512; t - p is then that sum.
    cf = adc(0, t[0], c, u[0]);
#pragma GCC unroll 8
    // Adding c is the same as subtracting p = 2^512 - c and adding 2^512, so u is t - p whenever
    // the sum carries out of the top limb. With c = 5 and t = p + 2 the sum is 2^512 + 2: the
    // carry is 1 and u is 2. With t = p - 1 the sum is 2^512 - 1, there is no carry, and t must be
    // kept.
    for (int i = 1; i < 8; ++i)
        cf = adc(cf, t[i], 0, u[i]);
    // Turns the carry into a mask: all ones when t was at least p, zero otherwise.
    const limb use_u = 0 - limb(cf);
#pragma GCC unroll 8
    // Selects without a branch: with the mask at all ones, t ^ t ^ u leaves u; with zero, t is
    // unchanged. One subtraction of p is enough, since t is below 2^512 and p lies only c below
    // that. This is the only write to a on this path, after the last use of b, so b may be a.
    for (int i = 0; i < 8; ++i)
        a[i] = t[i] ^ ((t[i] ^ u[i]) & use_u);
}
}
