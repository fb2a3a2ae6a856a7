// Helpers shared by the GOST R 34.10 tests: numbers from published
// big-endian hex, and the built-in tables by name.
#pragma once

#include <array>
#include <cstring>
#include <map>
#include <string>

#include "hlcrypt/hlcrypt.h"
#include "test_util.h"

namespace gost3410test {

using vrt::test::Bytes;
using Num = std::array<uint64_t, 8>;  // little-endian words, as the library takes them

// A published big-endian hex number as library words.
inline Num numFromHex(const std::string &hex)
{
    // The bytes come most significant first, so the loop reads them from the end. "0102" gives
    // {01, 02}: i = 0 puts 02 in bits 0-7 of n[0] and i = 1 puts 01 in bits 8-15, so n[0] =
    // 0x0102. At most 64 bytes may come in, or i / 8 runs past the eight words.
    Bytes be = vrt::test::fromHex(hex);
    Num n{};
    for (size_t i = 0; i < be.size(); ++i)
        n[i / 8] |= static_cast<uint64_t>(be[be.size() - 1 - i]) << (8 * (i % 8));
    return n;
}

// The library's byte form of a number: n little-endian bytes.
inline Bytes numBytes(const Num &v, size_t n)
{
    // The words are copied as they lie in memory, which gives this byte order on a little-endian
    // host. n must not exceed 64.
    Bytes b(n);
    std::memcpy(b.data(), v.data(), n);
    return b;
}

// A published big-endian hex number in the library's byte form (byte-reversed).
inline Bytes leBytes(const std::string &hex, size_t n) { return numBytes(numFromHex(hex), n); }

// Reverse of numBytes. Words beyond n bytes stay zero, so comparing two whole Num values works for
// the 32-byte size too.
inline Num numFromLe(const uint8_t *p, size_t n)
{
    Num v{};
    std::memcpy(v.data(), p, n);
    return v;
}

// Gives null for an unknown name. The result points at a library table, so the caller must not
// free it.
inline const sign2012_par_t *tableByName(const std::string &name)
{
    static const std::map<std::string, const sign2012_par_t *> tables = {
        {"GostR3410_2001_CryptoPro_TestParamSet", &gost3410_param_GostR3410_2001_CryptoPro_TestParamSet},
        {"GostR3410_2001_CryptoPro_A_ParamSet", &gost3410_param_GostR3410_2001_CryptoPro_A_ParamSet},
        {"GostR3410_2001_CryptoPro_B_ParamSet", &gost3410_param_GostR3410_2001_CryptoPro_B_ParamSet},
        {"GostR3410_2001_CryptoPro_C_ParamSet", &gost3410_param_GostR3410_2001_CryptoPro_C_ParamSet},
        {"GostR3410_2001_CryptoPro_XchA_ParamSet", &gost3410_param_GostR3410_2001_CryptoPro_XchA_ParamSet},
        {"GostR3410_2001_CryptoPro_XchB_ParamSet", &gost3410_param_GostR3410_2001_CryptoPro_XchB_ParamSet},
        {"tc26_gost_3410_12_256_paramSetA", &gost3410_param_tc26_gost_3410_12_256_paramSetA},
        {"tc26_gost_3410_12_256_paramSetB", &gost3410_param_tc26_gost_3410_12_256_paramSetB},
        {"tc26_gost_3410_12_256_paramSetC", &gost3410_param_tc26_gost_3410_12_256_paramSetC},
        {"tc26_gost_3410_12_256_paramSetD", &gost3410_param_tc26_gost_3410_12_256_paramSetD},
        {"tc26_gost_3410_12_512_paramSetTest", &gost3410_param_tc26_gost_3410_12_512_paramSetTest},
        {"tc26_gost_3410_12_512_paramSetA", &gost3410_param_tc26_gost_3410_12_512_paramSetA},
        {"tc26_gost_3410_12_512_paramSetB", &gost3410_param_tc26_gost_3410_12_512_paramSetB},
        {"tc26_gost_3410_12_512_paramSetC", &gost3410_param_tc26_gost_3410_12_512_paramSetC},
    };
    auto it = tables.find(name);
    return it == tables.end() ? nullptr : it->second;
}

// Taking the array by reference keeps its length, so sizeof f is the full 64 bytes and fills v
// completely; a pointer parameter would copy 8.
inline Num fieldOf(const uint64_t (&f)[8])
{
    Num v;
    std::memcpy(v.data(), f, sizeof f);
    return v;
}

// The width-dispatched arithmetic of one table, for tests that cover both sizes.
struct Arith {
    // True picks the 512-bit routines, false the 256-bit ones. Both take the same eight-word Num
    // buffers.
    bool wide;
    void mulMod(Num &r, const Num &a, const Num &b, const Num &m) const
    {
        (wide ? sign2012_mul_mod_p_512_bit : sign2001_mul_mod_p_256_bit)(r.data(), a.data(), b.data(), m.data());
    }
    void addMod(Num &r, const Num &a, const Num &b, const Num &m) const
    {
        (wide ? sign2012_add_mod_p_512_bit : sign2001_add_mod_p_256_bit)(r.data(), a.data(), b.data(), m.data());
    }
    void subMod(Num &r, const Num &a, const Num &b, const Num &m) const
    {
        (wide ? sign2012_sub_mod_p_512_bit : sign2001_sub_mod_p_256_bit)(r.data(), a.data(), b.data(), m.data());
    }
    // b is a pointer, unlike the other operands, so that a caller can leave it out; null is handed
    // on to the routine as null.
    void divMod(Num &u, const Num *b, const Num &m) const
    {
        (wide ? sign2012_div_mod_p_512_bit : sign2001_div_mod_p_256_bit)(u.data(), b ? b->data() : nullptr, m.data());
    }
    void mod(Num &x, const Num &m) const { (wide ? sign2012_mod_p_512_bit : sign2001_mod_p_256_bit)(x.data(), m.data()); }
    void mulK(const Num &k, const Num &gx, const Num &gy, Num &ox, Num &oy, const Num &a, const Num &p) const
    {
        (wide ? sign2012_mul_k_EP : sign2001_mul_k_EP)(k.data(), gx.data(), gy.data(), ox.data(), oy.data(), a.data(), p.data());
    }
    void add(Num &x1, const Num &x2, Num &y1, const Num &y2, const Num &a, const Num &p) const
    {
        (wide ? sign2012_add_EP : sign2001_add_EP)(x1.data(), x2.data(), y1.data(), y2.data(), a.data(), p.data());
    }
    void dbl(Num &x, Num &y, const Num &a, const Num &p) const
    {
        (wide ? sign2012_mul_2_EP : sign2001_mul_2_EP)(x.data(), y.data(), a.data(), p.data());
    }
};

// y^2 = x^3 + a x + b at the base point gives b; then the first x from
// 1 up whose point (y by the square root for p = 3 mod 4) lies outside
// the subgroup of order q.
inline Bytes pointOutsideSubgroup(const sign2012_par_t *par)
{
    const size_t n = par->bits / 8;
    const Arith ar{par->bits == 512};
    const Num p = fieldOf(par->p), a = fieldOf(par->a), q = fieldOf(par->q), gx = fieldOf(par->x), gy = fieldOf(par->y);
    // Joins x and y, n little-endian bytes each, into one string of 2n bytes.
    const auto point = [n](const Num &x, const Num &y) {
        Bytes out = numBytes(x, n), yb = numBytes(y, n);
        out.insert(out.end(), yb.begin(), yb.end());
        return out;
    };
    // b is built as gy^2 - gx^3 - a*gx mod p, with t holding each term before it is subtracted.
    Num b{}, t{}, x{1};
    ar.mulMod(b, gy, gy, p);
    ar.mulMod(t, gx, gx, p);
    ar.mulMod(t, t, gx, p);
    ar.subMod(b, b, t, p);
    ar.mulMod(t, a, gx, p);
    ar.subMod(b, b, t, p);
    // Adding 1 touches the lowest word alone, so that word of p must not be all ones. Two right
    // shifts then divide by 4: p = 7 gives e = 2.
    Num e = p;  // (p + 1) / 4
    e[0] += 1;
    for (int i = 0; i < 2; ++i)
        (n == 64 ? sign2012_shr_512_bit : sign2001_shr_256_bit)(e.data());
    for (; x[0] < 100; ++x[0]) {
        Num rhs{}, y{1}, y2{};
        ar.mulMod(rhs, x, x, p);
        ar.mulMod(rhs, rhs, x, p);
        ar.mulMod(t, a, x, p);
        ar.addMod(rhs, rhs, t, p);
        ar.addMod(rhs, rhs, b, p);
        // Square-and-multiply from the top bit; leading zero bits just square 1. With e = 6
        // (binary 110) y goes rhs, rhs^3, rhs^6.
        for (int bit = static_cast<int>(8 * n) - 1; bit >= 0; --bit) {
            ar.mulMod(y, y, y, p);
            if ((e[bit / 64] >> (bit % 64)) & 1)
                ar.mulMod(y, y, rhs, p);
        }
        // The power is a root when rhs is a square; otherwise y^2 is -rhs and this x has no point.
        // With p = 7, rhs = 2 gives y = 4 and 16 mod 7 = 2, but rhs = 3 gives y = 2 and y^2 = 4.
        ar.mulMod(y2, y, y, p);
        if (y2 != rhs)
            continue;
        Num ox{}, oy{};
        // q times a point of the subgroup is the point at infinity, read here as both coordinates
        // zero. Any other result proves the point lies outside.
        ar.mulK(q, x, y, ox, oy, a, p);
        if (ox != Num{} || oy != Num{})
            return point(x, y);
    }
    // Empty when no x below 100 fits, as on a curve whose whole group has order q. Callers have to
    // check for it.
    return {};
}

}  // namespace gost3410test
