// The self-test driver through the exported interface: start-up with tests,
// tests on request, and the state they leave.
#include <gtest/gtest.h>

#include "hlcrypt/hlcrypt.h"

namespace selftest_test {

namespace {

TEST(SelfTest, TestBeforeStartUpAnswersNotInitialised)
{
    hlcCleanup();
    EXPECT_EQ(hlcTest(), HLC_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(hlcStatus(), HLC_STATUS_NOT_INITIALIZED);
}

TEST(SelfTest, StartUpWithTestsThenTestsOnRequest)
{
    hlcCleanup();
    ASSERT_EQ(hlcInitRunTests(), HLC_STATUS_OK);
    EXPECT_EQ(hlcStatus(), HLC_STATUS_OK);
    // On a started library: nothing to do.
    EXPECT_EQ(hlcInitRunTests(), HLC_STATUS_OK);
    EXPECT_EQ(hlcTest(), HLC_STATUS_OK);
    EXPECT_EQ(hlcStatus(), HLC_STATUS_OK);
    hlcCleanup();
    EXPECT_EQ(hlcStatus(), HLC_STATUS_NOT_INITIALIZED);
    // And starts again with tests after a clean-up.
    EXPECT_EQ(hlcInitRunTests(), HLC_STATUS_OK);
    EXPECT_EQ(hlcStatus(), HLC_STATUS_OK);
}

TEST(SelfTest, AlgorithmTestsRefuseANullInstance)
{
    EXPECT_EQ(hlcpCryptoTest(nullptr), HLC_STATUS_BAD_ARGUMENT);
}

TEST(SelfTest, GeneratorGroupPassesEveryTime)
{
    // The generator's test works on a fixed sample, never on fresh noise
    // that fails the regulation test now and then.
    ASSERT_EQ(hlcInit(), HLC_STATUS_OK);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(hlcpRandomTest(&hlcpInstance), HLC_STATUS_OK) << "run " << i;
}

} // namespace

} // namespace selftest_test
