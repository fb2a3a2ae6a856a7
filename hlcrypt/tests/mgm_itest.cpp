// The carry-less field multiplication against the shift-and-add form, and the
// summed-then-reduced run against block-by-block products.
#include <gtest/gtest.h>

#include "../cipher/mgm_internal.h"
#include "test_util.h"

namespace mgm_itest {

namespace {

using vrt::test::Bytes;
using vrt::test::randomBytes;

// Compares two fast paths with the slow portable product, for fields of 8 and 16 bytes. The first
// test takes one product at a time, the second a whole run added into a tag sum.
TEST(MgmField, FastMultiplicationMatchesShiftAndAdd)
{
    for (uint64_t n : {8u, 16u}) {
        auto mul = n == 16 ? mulGaloisField128 : mulGaloisField64;
        for (int i = 0; i < 300; ++i) {
            Bytes a = randomBytes(n, 10 * i + n), b = randomBytes(n, 10 * i + n + 1);
            // The first round uses all-ones operands, so each bit of one meets each bit of the
            // other and the reduction gets its fullest input.
            if (i == 0)
                a.assign(n, 0xFF), b.assign(n, 0xFF);
            Bytes fast(n), slow(n);
            mul(fast.data(), a.data(), b.data());
            mgm_gf_portable(n, slow.data(), a.data(), b.data());
            ASSERT_EQ(fast, slow) << n << " " << i;
        }
    }
}

TEST(MgmField, RunSumEqualsBlockSum)
{
    for (uint64_t n : {8u, 16u}) {
        for (size_t nb : {size_t(1), size_t(7), size_t(33)}) {
            Bytes h = randomBytes(n * nb, nb), c = randomBytes(n * nb, nb + 1), mac = randomBytes(n, nb + 2);
            // The expected sum starts from the same random value as mac, so a run that overwrites
            // the sum instead of XORing into it fails.
            Bytes expect = mac;
            for (size_t i = 0; i < nb; ++i) {
                Bytes p(n);
                mgm_gf_portable(n, p.data(), h.data() + i * n, c.data() + i * n);
                for (size_t j = 0; j < n; ++j)
                    expect[j] ^= p[j];
            }
            mgm_mac_accumulate(n, mac.data(), h.data(), c.data(), nb);
            EXPECT_EQ(mac, expect) << n << " " << nb;
        }
    }
}

} // namespace

} // namespace mgm_itest
