// Start-up, shut-down, version and processor detection of the library instance.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <fstream>
#include <thread>
#include <set>
#include <sstream>

#include "hlcrypt/hlcrypt.h"
#include "hlcrypt/hlc_signer_flags.h"

namespace instance_test {

namespace {

// Drives the one process-wide library instance through start-up and shut-down and compares what it
// publishes with fixed values, with routine addresses or with the kernel's processor report.
// Because that state is shared between cases, those that read it call hlcInit first, which costs
// nothing on a started library. The two cases that need a stopped library call hlcCleanup
// themselves and leave it started again at the end.
TEST(Instance, VersionNumberAndText)
{
    // Number and text must move together: the bytes 01, 01, 00 below the zero top byte are the
    // 1.1.0 of the string.
    EXPECT_EQ(hlcGetVersion(), 0x00010100u);
    EXPECT_EQ(hlcpGetVersion(), 0x00010100u);
    EXPECT_STREQ(hlcGetVersionStr(), "1.1.0");
    EXPECT_STREQ(hlcpGetVersionStr(), "1.1.0");
}

TEST(Instance, StatusFollowsInitAndCleanup)
{
    // An earlier case may have left the library started, so it is stopped here to give the status
    // checks a known beginning.
    hlcCleanup();
    EXPECT_EQ(hlcStatus(), HLC_STATUS_NOT_INITIALIZED);
    hlcCleanup(); // on a stopped library: nothing happens
    EXPECT_EQ(hlcStatus(), HLC_STATUS_NOT_INITIALIZED);

    ASSERT_EQ(hlcInit(), HLC_STATUS_OK);
    EXPECT_EQ(hlcStatus(), HLC_STATUS_OK);
    EXPECT_TRUE(hlcpInstance.arch_flags & HLC_ARCH_SET_UP);
    EXPECT_TRUE(hlcpInstance.platform_flags & HLC_PLATFORM_SET_UP);

    // A second start-up is a no-op that succeeds.
    auto words_before = hlcpInstance.words;
    ASSERT_EQ(hlcInit(), HLC_STATUS_OK);
    // The whole table is compared bytewise, so a second start-up that rewrote even one slot with a
    // different routine would show.
    EXPECT_EQ(0, memcmp(&words_before, &hlcpInstance.words, sizeof words_before));

    hlcCleanup();
    EXPECT_EQ(hlcStatus(), HLC_STATUS_NOT_INITIALIZED);
    EXPECT_FALSE(hlcpInstance.arch_flags & HLC_ARCH_SET_UP);
    EXPECT_FALSE(hlcpInstance.platform_flags & HLC_PLATFORM_SET_UP);
    // The table keeps its routines after clean-up.
    EXPECT_EQ(hlcpInstance.words.add256, &__add256);

    ASSERT_EQ(hlcInit(), HLC_STATUS_OK);
    EXPECT_EQ(hlcStatus(), HLC_STATUS_OK);
}

TEST(Instance, WordTableHoldsCarryChainRoutinesInTheirSlots)
{
    ASSERT_EQ(hlcInit(), HLC_STATUS_OK);
    const hlcpWordRoutines_t &w = hlcpInstance.words;
    // Comparing addresses catches two routines swapped between slots even where their types agree
    // and the compiler stays silent.
    EXPECT_EQ(w.cmp256, &cmp256);
    EXPECT_EQ(w.cmp512, &cmp512);
    EXPECT_EQ(w.add256, &__add256);
    EXPECT_EQ(w.add512, &__add512);
    EXPECT_EQ(w.sub256, &sub256);
    EXPECT_EQ(w.sub512, &sub512);
    EXPECT_EQ(w.shl256_1, &shl256_1);
    EXPECT_EQ(w.shl512_1, &shl512_1);
    EXPECT_EQ(w.shr256_1, &shr256_1);
    EXPECT_EQ(w.shr512_1, &shr512_1);
    EXPECT_EQ(w.xor256, &__xor256);
    EXPECT_EQ(w.xor512, &__xor512);
    EXPECT_EQ(w.add256_mod, &add256_mod);
    EXPECT_EQ(w.add512_mod, &add512_mod);
    EXPECT_EQ(w.sub256_mod, &sub256_mod);
    EXPECT_EQ(w.sub512_mod, &sub512_mod);
    // Slot order is interface: the table is sixteen pointers in a row.
    EXPECT_EQ(sizeof(hlcpWordRoutines_t), 16 * sizeof(void *));
}

// Returns the words of the first "flags" line only, so one processor speaks for all. The set is
// empty when the file cannot be opened or has no such line, and the caller then skips.
std::set<std::string> cpuinfoFlags()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        // rfind with position 0 can match only at the start of the line, which makes it a prefix
        // test.
        if (line.rfind("flags", 0) == 0) {
            std::istringstream ss(line.substr(line.find(':') + 1));
            std::set<std::string> flags;
            std::string f;
            while (ss >> f)
                flags.insert(f);
            return flags;
        }
    }
    return {};
}

TEST(Instance, ProcessorFeaturesMatchTheKernelsView)
{
    auto flags = cpuinfoFlags();
    if (flags.empty())
        GTEST_SKIP() << "no /proc/cpuinfo";
    ASSERT_EQ(hlcInit(), HLC_STATUS_OK);
    struct { const char *name; uint32_t bit; } table[] = {
        {"avx", HLC_CPU_AVX},       {"avx2", HLC_CPU_AVX2},     {"ssse3", HLC_CPU_SSSE3},
        {"sse4_2", HLC_CPU_SSE42}, {"rdrand", HLC_CPU_RDRAND}, {"bmi2", HLC_CPU_BMI2},
    };
    for (const auto &t : table) {
        // The kernel hides features it cannot save state for (AVX without
        // OSXSAVE); CPUID still reports them, so only "present" is binding.
        if (flags.count(t.name)) {
            EXPECT_TRUE(hlcpInstance.features_found & t.bit) << t.name;
        } else if (t.bit != HLC_CPU_AVX && t.bit != HLC_CPU_AVX2) {
            EXPECT_FALSE(hlcpInstance.features_found & t.bit) << t.name;
        }
    }
    EXPECT_EQ(hlcpInstance.features_in_use, hlcpInstance.features_found);
}

TEST(Instance, SignerFlagsFollowBmi2)
{
    ASSERT_EQ(hlcInit(), HLC_STATUS_OK);
    EXPECT_EQ(hlc::flags::supported_build, 1);
    // The assembly flag follows the features in use, not those found, while supported_build is 1
    // on either kind of processor.
    EXPECT_EQ(hlc::flags::supported_asm, (hlcpInstance.features_in_use & HLC_CPU_BMI2) ? 1 : 0);
    EXPECT_EQ(hlc::flags::precomp_sign, 1);
    EXPECT_EQ(hlc::flags::precomp_verify, 1);
}

TEST(Instance, ConcurrentStartupsLeaveOneStartedLibrary)
{
    // Stopping first makes the threads race for a real start-up; on a started library all 400
    // calls would be no-ops.
    hlcCleanup();
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int j = 0; j < 50; ++j)
                if (hlcInit() != HLC_STATUS_OK)
                    ++failures;
        });
    // The threads hold references to locals of this function, so they must end before the counter
    // is read and the locals go away.
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(hlcStatus(), HLC_STATUS_OK);
}

} // namespace

} // namespace instance_test
