// The once-per-process start and stop of the older protocol library, with
// counting stand-ins for its two entry points and with the library itself.
#include "config/crypto_loader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace crypto_loader_itest {

namespace {

std::atomic<int> starts{0}, stops{0}, failuresLeft{0};

void countingStart()
{
    if (failuresLeft > 0) {
        --failuresLeft;
        throw std::runtime_error("start refused");
    }
    // Long enough for every other thread to arrive while this one works.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ++starts;
}

void countingStop()
{
    ++stops;
}

class CryptoLoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        starts = stops = failuresLeft = 0;
        vrt::config::detail::setCryptoLibrary({countingStart, countingStop});
    }
    void TearDown() override { vrt::config::detail::setCryptoLibrary({}); }
};

TEST_F(CryptoLoaderTest, EightThreadsStartItOnce)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([] { CryptoLoader::init(); });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(stops, 0);
    CryptoLoader::init();
    EXPECT_EQ(starts, 1);

    threads.clear();
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([] { CryptoLoader::destroy(); });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(stops, 1);
    // Neither comes back in the same process.
    CryptoLoader::init();
    CryptoLoader::destroy();
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(stops, 1);
}

TEST_F(CryptoLoaderTest, FailedStartIsUndoneAndRetried)
{
    failuresLeft = 1;
    EXPECT_THROW(CryptoLoader::init(), std::runtime_error);
    EXPECT_EQ(starts, 0);
    EXPECT_EQ(stops, 1);
    CryptoLoader::init();
    EXPECT_EQ(starts, 1);
    CryptoLoader::destroy();
    EXPECT_EQ(stops, 2);
}

TEST_F(CryptoLoaderTest, ReinitRestartsWithoutTheGuards)
{
    CryptoLoader::init();
    CryptoLoader::reinit();
    CryptoLoader::reinit();
    EXPECT_EQ(starts, 3);
    EXPECT_EQ(stops, 2);
    CryptoLoader::destroy();
    EXPECT_EQ(stops, 3);
}

// The archive links the protocol library as the shared library does: the
// loader starts the real one and stops it again.
TEST(CryptoLoaderLibrary, StartsAndStopsTheProtocolLibrary)
{
    EXPECT_NO_THROW(CryptoLoader::init());
    EXPECT_NO_THROW(CryptoLoader::destroy());
}

} // namespace

} // namespace crypto_loader_itest
