// Bounded fill and secure wipe through the exported interface.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "hlcrypt/hlcrypt.h"

namespace memwipe_test {

namespace {

// Checks the exported fill and wipe calls by their return value, 0 for success and -1 for a
// refused argument, and by the bytes they leave behind.
TEST(MemsetS, Bounds)
{
    uint8_t buf[8] = {};
    EXPECT_EQ(hlc_memset_s(buf, 8, 0x1AB, 8), 0);
    for (uint8_t b : buf)
        EXPECT_EQ(b, 0xAB);
    EXPECT_EQ(hlc_memset_s(buf, 8, 0, 9), -1);
    for (uint8_t b : buf)
        EXPECT_EQ(b, 0xAB); // nothing written on an error
    EXPECT_EQ(hlc_memset_s(nullptr, 8, 0, 1), -1);
    EXPECT_EQ(hlc_memset_s(buf, -1, 0, 0), -1);
    EXPECT_EQ(hlc_memset_s(buf, 8, 0, 3), 0);
    EXPECT_EQ(buf[2], 0);
    EXPECT_EQ(buf[3], 0xAB);
}

TEST(MemresetS, OverwritesWithoutStartupAndAfterIt)
{
    // A wipe must never silently leave a secret behind, started library or not.
    std::vector<uint8_t> buf(1000, 0);
    ASSERT_EQ(hlc_memreset_s(buf.data(), static_cast<int64_t>(buf.size())), 0);
    size_t zeros = 0;
    for (uint8_t b : buf)
        zeros += b == 0;
    // Evenly spread wipe bytes give about 1000 / 256, or 4, zeros, so 20 leaves room for chance,
    // while an untouched buffer would count 1000.
    EXPECT_LT(zeros, 20u);

    ASSERT_EQ(hlcInit(), HLC_STATUS_OK);
    std::vector<uint8_t> again(1000, 0);
    ASSERT_EQ(hlc_memreset_s(again.data(), 1000), 0);
    // A wipe with a fixed pattern would pass the count above but fail here.
    EXPECT_NE(again, buf);
}

TEST(MemresetS, ArgumentErrors)
{
    uint8_t b[4] = {1, 2, 3, 4};
    EXPECT_EQ(hlc_memreset_s(nullptr, 4), -1);
    EXPECT_EQ(hlc_memreset_s(b, -1), -1);
    EXPECT_EQ(hlc_memreset_s(b, 0), 0);
    EXPECT_EQ(b[0], 1);
}

TEST(MemresetS, ThreadSafe)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            std::vector<uint8_t> buf(4096);
            // A failing assertion in a lambda returns from that lambda, so the other threads run
            // on and the joins below still happen.
            for (int i = 0; i < 200; ++i)
                ASSERT_EQ(hlc_memreset_s(buf.data(), static_cast<int64_t>(buf.size())), 0);
        });
    for (auto &t : threads)
        t.join();
}

} // namespace

} // namespace memwipe_test
