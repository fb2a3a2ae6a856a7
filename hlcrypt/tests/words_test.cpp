// Multi-word routines: the edge cases, then random operands against a
// byte-wise schoolbook reference.
#include <gtest/gtest.h>

#include <array>
#include <random>

#include "hlcrypt/hlcrypt.h"

namespace words_test {

namespace {

using W4 = std::array<uint64_t, 4>;

// Reference arithmetic on bytes, independent of the word routines.
template <size_t N>
uint32_t refAdd(uint64_t *r, const uint64_t *a, const uint64_t *b, uint32_t c)
{
    // The sum of two octets and a carry of 0 or 1 is at most 255 + 255 + 1 = 511, so s >> 8 is
    // again 0 or 1 and can go straight into the next octet.
    unsigned carry = c;
    for (size_t i = 0; i < N * 8; ++i) {
        unsigned s = ((a[i / 8] >> (8 * (i % 8))) & 0xFF) + ((b[i / 8] >> (8 * (i % 8))) & 0xFF) + carry;
        // The word is cleared at its first octet because the octets are then OR-ed in one at a
        // time, over whatever r held before.
        if (i % 8 == 0) r[i / 8] = 0;
        r[i / 8] |= static_cast<uint64_t>(s & 0xFF) << (8 * (i % 8));
        carry = s >> 8;
    }
    return carry;
}

template <size_t N>
uint32_t refSub(uint64_t *r, const uint64_t *a, const uint64_t *b, uint32_t c)
{
    int borrow = static_cast<int>(c);
    for (size_t i = 0; i < N * 8; ++i) {
        // The difference runs from 255 down to -256. Masking with 0xFF wraps it into an octet: 0 -
        // 255 - 1 = -256 stores 00 and borrows 1.
        int d = static_cast<int>((a[i / 8] >> (8 * (i % 8))) & 0xFF) - static_cast<int>((b[i / 8] >> (8 * (i % 8))) & 0xFF) - borrow;
        borrow = d < 0;
        if (i % 8 == 0) r[i / 8] = 0;
        r[i / 8] |= static_cast<uint64_t>(d & 0xFF) << (8 * (i % 8));
    }
    return static_cast<uint32_t>(borrow);
}

// The compare routines answer 0 for below, 2 for equal and 4 for above. Word 0 is the least
// significant.
TEST(Words, CompareEdges)
{
    W4 a{5, 6, 7, 8}, b = a, c = a;
    c[0] += 1;
    EXPECT_EQ(cmp256(a.data(), b.data()), 2u);
    EXPECT_EQ(cmp256(a.data(), c.data()), 0u);
    EXPECT_EQ(cmp256(c.data(), a.data()), 4u);
    // hi is 2^192 and lo is 2^192 - 1. Three of the four words of lo are larger, so the answer is
    // right only if the top word decides.
    W4 hi{0, 0, 0, 1}, lo{~0ull, ~0ull, ~0ull, 0};
    EXPECT_EQ(cmp256(hi.data(), lo.data()), 4u);
}

TEST(Words, AddSubEdges)
{
    W4 ones{~0ull, ~0ull, ~0ull, ~0ull}, one{1, 0, 0, 0}, zero{}, r;
    // All ones plus one carries through each of the four words and out, leaving zero.
    EXPECT_EQ(add256(r.data(), ones.data(), one.data(), 0), 1u);
    EXPECT_EQ(r, zero);
    // The same wrap, but here the extra one comes from the carry argument and not from the second
    // operand.
    EXPECT_EQ(__add256(r.data(), ones.data(), zero.data(), 1), 1u);
    EXPECT_EQ(r, zero);
    EXPECT_EQ(sub256(r.data(), zero.data(), one.data(), 0), 1u);
    EXPECT_EQ(r, ones);
    // The carry-chain form takes bit 0 of its carry argument only.
    EXPECT_EQ(__add256(r.data(), zero.data(), zero.data(), 2), 0u);
    EXPECT_EQ(r, zero);
}

TEST(Words, ShiftEdges)
{
    W4 top{0, 0, 0, 1ull << 63}, r, zero{};
    // The return value is the bit pushed out at the top, here bit 255. The third argument becomes
    // the new bit 0.
    EXPECT_EQ(shl256_1(r.data(), top.data(), 0), 1u);
    EXPECT_EQ(r, zero);
    EXPECT_EQ(shl256_1(r.data(), top.data(), 1), 1u);
    EXPECT_EQ(r, (W4{1, 0, 0, 0}));

    std::array<uint64_t, 8> x{3, 0, 0, 0, 0, 0, 0, 0}, y;
    // 3 shifted right gives 1 and returns the old bit 0. The carry argument enters at bit 511,
    // which is the top bit of y[7].
    EXPECT_EQ(shr512_1(y.data(), x.data(), 1), 1u);
    EXPECT_EQ(y[0], 1u);
    EXPECT_EQ(y[7], 1ull << 63);
    // In place.
    EXPECT_EQ(shr512_1(x.data(), x.data(), 0), 1u);
    EXPECT_EQ(x[0], 1u);
}

TEST(Words, ModularEdges)
{
    W4 m{0xFFFFFFFFFFFFFD97ull, ~0ull, ~0ull, ~0ull}; // CryptoPro A prime
    W4 mm1 = m, one{1, 0, 0, 0}, zero{}, r;
    mm1[0] -= 1;
    // (m - 1) + 1 is exactly m, so a reduction that subtracts only when the sum is above m would
    // leave m here and not zero.
    add256_mod(r.data(), mm1.data(), one.data(), m.data());
    EXPECT_EQ(r, zero);
    sub256_mod(r.data(), zero.data(), one.data(), m.data());
    EXPECT_EQ(r, mm1);
    // A sum that carries out of 256 bits still reduces.
    add256_mod(r.data(), mm1.data(), mm1.data(), m.data());
    // (m - 1) + (m - 1) = 2m - 2, which reduces to m - 2.
    W4 expect = m;
    expect[0] -= 2;
    EXPECT_EQ(r, expect);
}

template <size_t N>
void randomAgainstReference(uint64_t seed)
{
    std::mt19937_64 gen(seed);
    using A = std::array<uint64_t, N>;
    // Both arms of each choice are compiled for either N, so the 256-bit and 512-bit routines must
    // share one signature.
    auto add = N == 4 ? add256 : add512;
    auto fastAdd = N == 4 ? __add256 : __add512;
    auto sub = N == 4 ? sub256 : sub512;
    auto cmp = N == 4 ? cmp256 : cmp512;
    auto x1 = N == 4 ? xor256 : xor512;
    auto x2 = N == 4 ? __xor256 : __xor512;
    auto shl = N == 4 ? shl256_1 : shl512_1;
    auto shr = N == 4 ? shr256_1 : shr512_1;
    auto addm = N == 4 ? add256_mod : add512_mod;
    auto subm = N == 4 ? sub256_mod : sub512_mod;
    for (int iter = 0; iter < 2000; ++iter) {
        A a, b, m, r1, r2;
        for (size_t i = 0; i < N; ++i) {
            a[i] = gen();
            b[i] = gen();
            m[i] = gen();
        }
        if (iter % 7 == 0) b = a; // equal operands
        // This comes after the copy above, so in rounds 0, 77, 154 and so on, where both
        // conditions hold, b keeps the random value and the operands differ.
        if (iter % 11 == 0) a.fill(~0ull);
        // Odd rounds carry in a one. In round 11 a is all ones as well, so the sum is b itself
        // with a carry out of 1.
        uint32_t cin = static_cast<uint32_t>(iter & 1);

        uint32_t c1 = add(r1.data(), a.data(), b.data(), cin);
        uint32_t c2 = refAdd<N>(r2.data(), a.data(), b.data(), cin);
        ASSERT_EQ(r1, r2);
        ASSERT_EQ(c1, c2);
        // r2 and c2 still hold the reference result, so the second add routine is held to the same
        // answer.
        c1 = fastAdd(r1.data(), a.data(), b.data(), cin);
        ASSERT_EQ(r1, r2);
        ASSERT_EQ(c1, c2);

        c1 = sub(r1.data(), a.data(), b.data(), cin);
        c2 = refSub<N>(r2.data(), a.data(), b.data(), cin);
        ASSERT_EQ(r1, r2);
        ASSERT_EQ(c1, c2);

        // Comparison agrees with the borrow of a - b.
        uint32_t borrow = refSub<N>(r2.data(), a.data(), b.data(), 0);
        bool eq = a == b;
        ASSERT_EQ(cmp(a.data(), b.data()), eq ? 2u : (borrow ? 0u : 4u));

        x1(r1.data(), a.data(), b.data());
        x2(r2.data(), a.data(), b.data());
        for (size_t i = 0; i < N; ++i)
            ASSERT_EQ(r1[i], a[i] ^ b[i]);
        ASSERT_EQ(r1, r2);

        // Shifting left by one is adding a number to itself.
        c1 = shl(r1.data(), a.data(), cin);
        c2 = refAdd<N>(r2.data(), a.data(), a.data(), cin);
        ASSERT_EQ(r1, r2);
        ASSERT_EQ(c1, c2);
        // And the right shift undoes it.
        A back;
        // The bit that left at the top goes back in as the carry, and the bit that drops out at
        // the bottom is the cin that was shifted in.
        ASSERT_EQ(shr(back.data(), r1.data(), c1), cin);
        ASSERT_EQ(back, a);

        // Modular forms with operands reduced below an odd modulus with the top bit set.
        m[N - 1] |= 1ull << 63;
        m[0] |= 1;
        A ar = a, br = b;
        if (cmp(ar.data(), m.data()) != 0) refSub<N>(ar.data(), ar.data(), m.data(), 0);
        if (cmp(br.data(), m.data()) != 0) refSub<N>(br.data(), br.data(), m.data(), 0);
        addm(r1.data(), ar.data(), br.data(), m.data());
        ASSERT_EQ(cmp(r1.data(), m.data()), 0u);
        // (a + b) - b = a (mod m)
        subm(r2.data(), r1.data(), br.data(), m.data());
        ASSERT_EQ(r2, ar);
    }
}

TEST(Words, Random256AgainstReference) { randomAgainstReference<4>(1); }
TEST(Words, Random512AgainstReference) { randomAgainstReference<8>(2); }

// The upper two words of both operands are zero, so a carry out of the low 128 bits is kept in
// r[2] and can be checked there.
TEST(Words, AgreeWithInt128OnTheLowHalf)
{
    std::mt19937_64 gen(3);
    for (int i = 0; i < 1000; ++i) {
        W4 a{gen(), gen(), 0, 0}, b{gen(), gen(), 0, 0}, r;
        unsigned __int128 x = (static_cast<unsigned __int128>(a[1]) << 64) | a[0];
        unsigned __int128 y = (static_cast<unsigned __int128>(b[1]) << 64) | b[0];
        unsigned __int128 s = x + y;
        __add256(r.data(), a.data(), b.data(), 0);
        ASSERT_EQ(r[0], static_cast<uint64_t>(s));
        ASSERT_EQ(r[1], static_cast<uint64_t>(s >> 64));
        // The 128-bit sum wraps exactly when it ends up below x: with x = 2^128 - 1 and y = 1, s
        // is 0 and r[2] must be 1.
        ASSERT_EQ(r[2], s < x ? 1u : 0u);
        // With x below y the 256-bit result would borrow through the upper words and return 1, so
        // those pairs are left out.
        if (x >= y) {
            unsigned __int128 d = x - y;
            ASSERT_EQ(sub256(r.data(), a.data(), b.data(), 0), 0u);
            ASSERT_EQ(r[0], static_cast<uint64_t>(d));
            ASSERT_EQ(r[1], static_cast<uint64_t>(d >> 64));
        }
    }
}

} // namespace

} // namespace words_test
