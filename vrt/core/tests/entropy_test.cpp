#include "entropy/hardware_hooks.h"
#include "entropy/rdtsc_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A counter that replays `samples` over and over.
RdtscReader::Counter replay(std::vector<uint64_t> samples)
{
    auto next = std::make_shared<size_t>(0);
    return [samples, next] { return samples[(*next)++ % samples.size()]; };
}

// 25 samples with `bits` in the first `setCount` of them, `base` in all.
std::vector<uint64_t> pattern(uint64_t base, uint64_t bits, int setCount)
{
    std::vector<uint64_t> samples(25, base);
    for (int i = 0; i < setCount; ++i)
        samples[i] |= bits;
    return samples;
}

} // namespace

TEST(RdtscReader, StickingBits)
{
    struct Case {
        std::vector<uint64_t> samples;
        int sticking, cropped;
        bool usable;
    };
    const Case cases[] = {
        // Low six bits never change; bit 6 varies well.
        {pattern(0x15, 0x40, 12), 6, 6, true},
        // Bit 0 varies well: cropped bits are at least 2.
        {pattern(0x100, 0x1, 11), 0, 2, true},
        {pattern(0x100, 0x1, 14), 0, 2, true},
        // 10 or 15 of 25 is not good enough.
        {pattern(0x100, 0x1, 10) , 64, 64, false},
        {pattern(0, 0x1 | (uint64_t(1) << 9), 15), 64, 64, false},
        // A counter that never changes is unusable.
        {std::vector<uint64_t>(25, 0x123456789), 64, 64, false},
        // Only bit 57 varies: unusable.
        {pattern(0, uint64_t(1) << 57, 12), 57, 57, false},
    };
    for (const Case &c : cases) {
        RdtscReader reader(replay(c.samples));
        EXPECT_EQ(c.sticking, reader.sticking_bits_count());
        EXPECT_EQ(c.cropped, reader.cropped_bits_count());
        EXPECT_EQ(c.usable, reader.can_be_used());
    }
}

TEST(RdtscReader, ValueDropsCroppedBits)
{
    std::vector<uint64_t> samples = pattern(0x15, 0x40, 12);
    samples.push_back(0xABCDEF);
    RdtscReader reader(replay(samples));
    EXPECT_EQ(0xABCDEFu >> 6, reader.value());
    EXPECT_EQ(0x15u | 0x40u, reader.raw_value());
}

TEST(RdtscReader, StartMeasuresAgainAndStops)
{
    // Usable at first, then the counter stops varying.
    std::vector<uint64_t> samples = pattern(0, 0x8, 12);
    for (int i = 0; i < 25; ++i)
        samples.push_back(0);
    RdtscReader reader(replay(samples));
    EXPECT_EQ(3, reader.sticking_bits_count());
    reader.start();
    EXPECT_FALSE(reader.can_be_used());
    reader.start();
    reader.stop();
    reader.stop();
}

TEST(HardwareHooks, TarnvikIsAbsent)
{
    EXPECT_FALSE(tarnvik::can_be_used());
    EXPECT_EQ(-1601, tarnvik::clear_passwords());
}

namespace {

struct BaseButton : iButtonUi {};

struct LateButton : iButtonUi {
    mutable int calls = 0;
    int checkiButton() const override { return ++calls == 3 ? 0 : -1; }
};

} // namespace

TEST(HardwareHooks, AskiButton)
{
    ::testing::internal::CaptureStdout();
    BaseButton none;
    EXPECT_EQ(-1, none.askiButton());
    EXPECT_EQ("Attach the identifier to the reader...\n", ::testing::internal::GetCapturedStdout());

    ::testing::internal::CaptureStdout();
    LateButton late;
    EXPECT_EQ(0, late.askiButton());
    EXPECT_EQ(3, late.calls);
    EXPECT_EQ("Attach the identifier to the reader...\n", ::testing::internal::GetCapturedStdout());
}
