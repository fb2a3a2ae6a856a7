// Random fill: the system device, the GOST generator and their stops.
#include "auth/scontainer.h"
#include "ck_test_util.h"
#include "random/random.h"

#include <hlcrypt/hlc_random.h>

#include <unistd.h>

namespace random_test {

namespace {

using vrt::test::Bytes;

// Checks that the weak and strong fills write the whole buffer, when a strong fill hands out a new
// seed, and which message ends the process when a fill cannot go on. The strong fills draw on one
// generator shared by the process, so the cases that revoke its entropy or detach the log do it
// inside death tests, whose child process takes the damage.
TEST(Random, SystemRandomFills)
{
    system_random(nullptr, 0); // reads nothing
    Bytes a(64, 0), b(64, 0);
    system_random(a.data(), a.size());
    Crypto::fill_random_weak(b.data(), b.size());
    EXPECT_NE(a, Bytes(64, 0));
    EXPECT_NE(a, b);
    Bytes c(100000, 0);
    Crypto::fill_mask_weak(c.data(), c.size());
    EXPECT_NE(Bytes(c.end() - 64, c.end()), Bytes(64, 0)) << "a large request is filled to the end";
}

TEST(Random, StrongFills)
{
    Bytes a(32, 0), b(32, 0);
    Crypto::fill_mask_strong(a.data(), a.size());
    Crypto::fill_random_strong(b.data(), b.size(), nullptr);
    EXPECT_NE(a, Bytes(32, 0));
    EXPECT_NE(a, b);

    // A seed that was not renewed leaves the container empty.
    Bytes old(40, 7);
    // The container starts with 40 bytes, so finding it empty proves that the call cleared it.
    SecContainer seed(old.data(), old.data() + old.size());
    Crypto::fill_random_strong(b.data(), b.size(), &seed);
    EXPECT_TRUE(seed.empty());
}

TEST(Random, RenewedSeedIsHandedOut)
{
    // A generator whose seed expires after a few bytes renews it during the call.
    random_set_seed_custom_expiration(nullptr, 16, 0);
    Bytes buf(64);
    SecContainer seed;
    bool renewed = false;
    // Each 64-byte request exceeds the 16-byte limit. The loop stops at the first renewal because
    // a later call without one would empty seed again.
    for (int i = 0; i < 4 && !renewed; ++i) {
        Crypto::fill_random_strong(buf.data(), buf.size(), &seed);
        renewed = !seed.empty();
    }
    ASSERT_TRUE(renewed);
    EXPECT_EQ(seed.size(), 40u);
}

using RandomDeathTest = ::testing::Test;

TEST_F(RandomDeathTest, StrongNeedsAReadyGenerator)
{
    EXPECT_DEATH(
        {
            cktest::logToStderr();
            random_revoke_all_entropy(nullptr);
            uint8_t b[8];
            Crypto::fill_mask_strong(b, sizeof b);
        },
        "CIPHERKIT::Random::isReady\\(\\): Random not ready");
    // The revocation above happened in another child, so the generator is still ready here and the
    // zero length is what makes the request fail.
    EXPECT_DEATH(
        {
            cktest::logToStderr();
            uint8_t b[1];
            Crypto::fill_random_strong(b, 0, nullptr);
        },
        "ret: random generator is ready but broken");
}

TEST_F(RandomDeathTest, MaskFillNeedsTheLog)
{
    // EXPECT_DEATH matches only the child's stderr, so stdout is redirected there before the log
    // is detached.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            detachLog();
            uint8_t b[8];
            Crypto::fill_mask_weak(b, sizeof b);
        },
        "static void Log::dbg.*instance not created");
}

} // namespace

} // namespace random_test
