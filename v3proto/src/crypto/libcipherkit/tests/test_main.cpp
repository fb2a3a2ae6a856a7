// The tests run as libcipherkit's users do: libhlcrypt started, the shared
// Log attached, and the GOST generator seeded.
#include "log_impl.h"

#include <hlcrypt/hlc_instance.h>
#include <hlcrypt/hlc_random.h>

#include <gtest/gtest.h>

#include <cstring>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    if (hlcInit() != HLC_STATUS_OK)
        return 2;
    random_seed_t seed, next;
    for (size_t i = 0; i < sizeof seed.bytes; ++i)
        seed.bytes[i] = static_cast<uint8_t>(0x5a ^ (i * 7));
    if (random_set_custom_seed(nullptr, &seed, &next) != HLC_STATUS_OK)
        return 3;
    attachLog("libcipherkit-tests.txt");
    int rc = RUN_ALL_TESTS();
    detachLog();
    hlcCleanup();
    return rc;
}
