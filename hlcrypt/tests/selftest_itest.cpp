// The self-test driver seen from inside: the order of the tests, and what a
// failing test (forced through the driver's hook) does to the library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../base/selftest_internal.h"

namespace selftest_itest {

namespace {

// Puts a recorder in the driver's hook, so that a test can see which self tests ran and in what
// order, and can turn one chosen result into a failure. The hook and the test bodies share seen,
// failAt and failWith. A test sets the failure first, then starts the library or asks for the
// tests, and compares seen with this list and the library's status with what should remain.
const std::vector<std::string> kOrder = {
    "gost89_self_test",  "gost89_self_test_RDP_SBOXes", "gost15_self_test",          "hash94_self_test",
    "hmac94_self_test",  "hash2012_self_test",          "hmac2012_self_test",        "checkSummFsbSelfTest",
    "prf_self_test",     "KeyDistribution_self_test",   "sign2012_self_test",        "pbkdf2_self_test",
    "aead_self_test"};

std::vector<std::string> seen;
std::string failAt;
hlcStatus_t failWith = HLC_STATUS_FAIL;

// The driver goes by the value returned here, not by the real result passed in. The name is stored
// before the verdict, so a test forced to fail is still in seen. An empty failAt matches no test
// name and lets real results through.
hlcStatus_t watch(const char *name, hlcStatus_t status)
{
    seen.emplace_back(name);
    return failAt == name ? failWith : status;
}

class SelfTestDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A library that is already started runs no tests in hlcInitRunTests, so one left started
        // by an earlier test would leave seen empty.
        hlcCleanup();
        seen.clear();
        failAt.clear();
        failWith = HLC_STATUS_FAIL;
        hlcp_self_test_hook = watch;
    }
    void TearDown() override { hlcp_self_test_hook = nullptr; }
};

TEST_F(SelfTestDriver, TableHoldsTheThirteenTestsInOrder)
{
    // Must stop the test on a mismatch, because the loop indexes kOrder up to the driver's count.
    ASSERT_EQ(kOrder.size(), static_cast<size_t>(HLCP_CRYPTO_TEST_COUNT));
    for (int i = 0; i < HLCP_CRYPTO_TEST_COUNT; ++i) {
        EXPECT_EQ(hlcp_crypto_tests[i].name, kOrder[i]) << i;
        EXPECT_NE(hlcp_crypto_tests[i].run, nullptr);
    }
}

TEST_F(SelfTestDriver, StartUpRunsEveryTestInOrderThenTheGenerator)
{
    ASSERT_EQ(hlcInitRunTests(), HLC_STATUS_OK);
    std::vector<std::string> expected = kOrder;
    expected.push_back("hlcpRandomTest");
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(hlcStatus(), HLC_STATUS_OK);

    // Started already: no test runs.
    seen.clear();
    EXPECT_EQ(hlcInitRunTests(), HLC_STATUS_OK);
    EXPECT_TRUE(seen.empty());
}

TEST_F(SelfTestDriver, NoTestRunsBeforeStartUp)
{
    EXPECT_EQ(hlcTest(), HLC_STATUS_NOT_INITIALIZED);
    EXPECT_TRUE(seen.empty());
}

TEST_F(SelfTestDriver, FailingTestLeavesTheLibraryNotStartedAndInitStillWorks)
{
    failAt = "hash94_self_test";
    EXPECT_EQ(hlcInitRunTests(), HLC_STATUS_FAIL);
    // The first failure ends the run.
    EXPECT_EQ(seen, std::vector<std::string>(kOrder.begin(), kOrder.begin() + 4));
    EXPECT_EQ(hlcStatus(), HLC_STATUS_NOT_INITIALIZED);
    EXPECT_FALSE(hlcpInstance.arch_flags & HLC_ARCH_SET_UP) << "the full clean-up ran";

    hlcp_self_test_hook = nullptr;
    ASSERT_EQ(hlcInit(), HLC_STATUS_OK);
    EXPECT_EQ(hlcStatus(), HLC_STATUS_OK);
}

TEST_F(SelfTestDriver, FailingGeneratorTestGivesItsStatus)
{
    // Only the generator fails: every algorithm test ran before it.
    failAt = "hlcpRandomTest";
    failWith = HLC_STATUS_TEST_FAILED;
    EXPECT_EQ(hlcInitRunTests(), HLC_STATUS_TEST_FAILED);
    EXPECT_EQ(seen.size(), kOrder.size() + 1);
    EXPECT_EQ(hlcStatus(), HLC_STATUS_NOT_INITIALIZED);
}

TEST_F(SelfTestDriver, FailingTestOnRequestLeavesTheLibraryStarted)
{
    // SetUp installed the hook; it is off during hlcInit so that seen holds only what hlcTest
    // runs.
    hlcp_self_test_hook = nullptr;
    ASSERT_EQ(hlcInit(), HLC_STATUS_OK);
    hlcp_self_test_hook = watch;
    failAt = "gost89_self_test";
    // Differs from the default HLC_STATUS_FAIL, which shows that the failing test's own status
    // reaches the caller.
    failWith = HLC_STATUS_NO_MEMORY;
    EXPECT_EQ(hlcTest(), HLC_STATUS_NO_MEMORY);
    EXPECT_EQ(seen, std::vector<std::string>{"gost89_self_test"});
    EXPECT_EQ(hlcStatus(), HLC_STATUS_OK);

    // The algorithm tests alone stop before the generator's.
    seen.clear();
    // The last entry of kOrder: failing here still records all thirteen names.
    failAt = "aead_self_test";
    failWith = HLC_STATUS_FAIL;
    EXPECT_EQ(hlcpCryptoTest(&hlcpInstance), HLC_STATUS_FAIL);
    EXPECT_EQ(seen, kOrder);
}

} // namespace

} // namespace selftest_itest
