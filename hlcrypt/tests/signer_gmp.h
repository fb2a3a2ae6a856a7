// Test support for the signer's arithmetic: GMP as the oracle, random
// operands shaped to reach carries, borrows and rare division steps, and a
// guard that switches the processor kernels on or off.
#pragma once

#include <gmp.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "hlcrypt/hlc_signer_flags.h"

namespace signer_test {

// Random operands per operation, width and switch position. Sanitizer builds
// run fewer so that they stay quick: a fifth under AddressSanitizer, and a
// fiftieth under ThreadSanitizer, which slows this one-thread arithmetic the
// most and has nothing to find in it.
#if defined(__SANITIZE_THREAD__)
constexpr int kRandomCount = 2000;
#elif defined(__SANITIZE_ADDRESS__)
constexpr int kRandomCount = 20000;
#else
constexpr int kRandomCount = 100000;
#endif

inline bool cpuHasBmi2() { return __builtin_cpu_supports("bmi2"); }

// Sets hlc::flags::supported_asm for the life of the object.
class AsmSwitch {
public:
    explicit AsmSwitch(bool on) : saved_(hlc::flags::supported_asm) { hlc::flags::supported_asm = on ? 1 : 0; }
    ~AsmSwitch() { hlc::flags::supported_asm = saved_; }
    AsmSwitch(const AsmSwitch &) = delete;
    AsmSwitch &operator=(const AsmSwitch &) = delete;

private:
    uint8_t saved_;
};

// The switch positions this processor can run: portable always, kernels with BMI2.
inline std::vector<bool> switchPositions()
{
    std::vector<bool> v{false};
    if (cpuHasBmi2())
        v.push_back(true);
    return v;
}

class Gmp {
public:
    Gmp() { mpz_init(z_); }
    explicit Gmp(const uint64_t *limbs, size_t n) : Gmp() { set(limbs, n); }
    explicit Gmp(const char *hex) : Gmp() { mpz_set_str(z_, hex, 16); }
    ~Gmp() { mpz_clear(z_); }
    Gmp(const Gmp &o) : Gmp() { mpz_set(z_, o.z_); }
    Gmp &operator=(const Gmp &o)
    {
        mpz_set(z_, o.z_);
        return *this;
    }
    void set(const uint64_t *limbs, size_t n) { mpz_import(z_, n, -1, sizeof(uint64_t), 0, 0, limbs); }
    // The value mod 2^(64 n) into n limbs.
    void get(uint64_t *limbs, size_t n) const
    {
        Gmp t;
        mpz_fdiv_r_2exp(t.z_, z_, 64 * n);
        std::vector<uint64_t> buf(n + 1, 0);
        size_t count = 0;
        mpz_export(buf.data(), &count, -1, sizeof(uint64_t), 0, 0, t.z_);
        for (size_t i = 0; i < n; ++i)
            limbs[i] = buf[i];
    }
    std::vector<uint64_t> limbs(size_t n) const
    {
        std::vector<uint64_t> v(n);
        get(v.data(), n);
        return v;
    }
    std::string hex() const
    {
        char *s = mpz_get_str(nullptr, 16, z_);
        std::string r(s);
        void (*freefunc)(void *, size_t);
        mp_get_memory_functions(nullptr, nullptr, &freefunc);
        freefunc(s, r.size() + 1);
        return r;
    }
    mpz_ptr get() { return z_; }
    mpz_srcptr get() const { return z_; }

private:
    mpz_t z_;
};

inline std::string hexOf(const uint64_t *limbs, size_t n) { return Gmp(limbs, n).hex(); }

// Random operands: uniform ones, and shaped ones (short values, limbs taken
// from the boundary words, single bits, runs of ones) that uniform choice
// almost never gives.
class Operands {
public:
    explicit Operands(uint64_t seed) : rng_(seed) {}

    uint64_t word() { return rng_(); }
    uint64_t below(uint64_t n) { return rng_() % n; }

    void fill(uint64_t *a, size_t n)
    {
        static const uint64_t kEdges[] = {0,
                                          1,
                                          2,
                                          0x7fffffffffffffffull,
                                          0x8000000000000000ull,
                                          0xffffffffffffffffull,
                                          0xfffffffffffffffeull,
                                          0x8000000000000001ull};
        for (size_t i = 0; i < n; ++i)
            a[i] = rng_();
        switch (below(8)) {
        case 0:
        case 1:
        case 2: // uniform
            break;
        case 3: { // a shorter number
            size_t len = 1 + below(n);
            for (size_t i = len; i < n; ++i)
                a[i] = 0;
            break;
        }
        case 4: // boundary words mixed with random ones
            for (size_t i = 0; i < n; ++i)
                if (below(4) != 0)
                    a[i] = kEdges[below(8)];
            break;
        case 5: { // one or two bits
            for (size_t i = 0; i < n; ++i)
                a[i] = 0;
            a[below(n)] |= uint64_t(1) << below(64);
            if (below(2))
                a[below(n)] |= uint64_t(1) << below(64);
            break;
        }
        case 6: { // all ones up to a random length
            size_t len = 1 + below(n);
            for (size_t i = 0; i < n; ++i)
                a[i] = i < len ? ~uint64_t(0) : 0;
            break;
        }
        default: { // a random bit length
            size_t bits = 1 + below(64 * n);
            for (size_t i = 0; i < n; ++i) {
                if (64 * i >= bits)
                    a[i] = 0;
                else if (64 * (i + 1) > bits)
                    a[i] &= (~uint64_t(0)) >> (64 * (i + 1) - bits);
            }
            break;
        }
        }
    }

private:
    std::mt19937_64 rng_;
};

} // namespace signer_test
