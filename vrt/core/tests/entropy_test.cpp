#include "entropy/console_entropy.h"
#include "entropy/hardware_hooks.h"
#include "entropy/rdtsc_reader.h"
#include "pty_run.h"

#include "crypto/hlcrypt_random.h"
#include "secstore/mask_scontainer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace entropy_test {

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

// The console entropy dialogue, on a pseudo-terminal where a key must be
// typed for each symbol.
namespace {

using vrt::test::PtyRun;
using vrt::test::runInPty;

const char kPrompt[] = "Enter the symbol '";

// A counter that moves by random steps as wide as a time-stamp counter's
// between two key presses (up to 2^32 ticks, a second or two). Calibration
// crops the bits below the first one that varies evenly over its samples,
// which now and then is one of the tenth or higher: the steps leave many
// varying bits above it all the same (steps below 2^17 once left none in
// the bytes taken, about two dialogues in ten thousand).
RdtscReader::Counter randomSteps()
{
    auto state = std::make_shared<std::pair<std::mt19937_64, uint64_t>>(std::random_device{}(), 0);
    return [state] { return state->second += state->first() % (uint64_t(1) << 32) + 1; };
}

// Answers each symbol prompt with the key that `answer` gives for it (its
// number from 0 and the symbol), typed on the terminal or, when `keys` is
// given, written there; an empty answer closes `keys`: end of input.
// Returns all the terminal showed.
std::string converse(int master, const std::function<std::string(int, char)> &answer, int keys = -1)
{
    std::string seen;
    size_t scanned = 0;
    int asked = 0;
    char buf[512];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0)
            break;
        const ssize_t n = read(master, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        seen.append(buf, static_cast<size_t>(n));
        for (;;) {
            const size_t at = seen.find(kPrompt, scanned);
            const size_t symbolAt = at + sizeof kPrompt - 1;
            if (at == std::string::npos || seen.size() <= symbolAt + 1)
                break;
            scanned = symbolAt + 1;
            const std::string key = answer(asked++, seen[symbolAt]);
            if (keys < 0) {
                vrt::test::waitEchoOff(master);
                vrt::test::type(master, key);
            } else if (key.empty()) {
                close(keys);
                keys = -1;
            } else {
                EXPECT_EQ(static_cast<ssize_t>(key.size()), write(keys, key.data(), key.size()));
            }
        }
    }
    return seen;
}

// The readiness figures shown, in order.
std::vector<int> shownPercentages(const std::string &seen)
{
    std::vector<int> shown;
    const std::string marker = "Random number generator readiness - \x1b[32m";
    for (size_t at = seen.find(marker); at != std::string::npos; at = seen.find(marker, at + 1))
        shown.push_back(std::atoi(seen.c_str() + at + marker.size()));
    return shown;
}

std::vector<char> symbolsAsked(const std::string &seen)
{
    std::vector<char> symbols;
    for (size_t at = seen.find(kPrompt); at != std::string::npos; at = seen.find(kPrompt, at + 1))
        if (at + sizeof kPrompt - 1 < seen.size())
            symbols.push_back(seen[at + sizeof kPrompt - 1]);
    return symbols;
}

} // namespace

TEST(ConsoleEntropy, GatheredBytesAreCounterSteps)
{
    // Calibration: bit 6 varies, the six below never do. Then the value at
    // init and after each of three symbols.
    std::vector<uint64_t> samples = pattern(0x15, 0x40, 12);
    samples.insert(samples.end(), samples.begin(), samples.end()); // measured again by init
    const uint64_t at[] = {0x1000 << 6, 0x1003 << 6, 0x10ff << 6, 0x1200 << 6};
    samples.insert(samples.end(), std::begin(at), std::end(at));
    const PtyRun run = runInPty(
        [&] {
            ConsoleEntropy::ConsoleEntropyGenerator generator(replay(samples));
            generator.setAlphabet("q");
            generator.init(true, true);
            if (generator.getCroppedBitsCount() != 6)
                return 2;
            const std::vector<uint8_t> bytes = generator.generateEntropy(3);
            return bytes == std::vector<uint8_t>{0x03, 0xfc, 0x01} ? 0 : 1;
        },
        [](int master) {
            const std::string seen = converse(master, [](int, char symbol) { return std::string(1, symbol); });
            EXPECT_EQ(3u, symbolsAsked(seen).size()) << seen;
            EXPECT_NE(std::string::npos, seen.find("Enter the symbol 'q'\r\n\x1b[2K")) << seen;
        });
    EXPECT_EQ(0, run.code);
}

TEST(ConsoleEntropy, WrongKeyDiscardsTheWholeCall)
{
    const PtyRun run = runInPty(
        [] {
            ConsoleEntropy::ConsoleEntropyGenerator generator(randomSteps());
            generator.init(false, true);
            if (generator.getCroppedBitsCount() != 0)
                return 2;
            return generator.generateEntropy(3).empty() ? 0 : 1;
        },
        [](int master) {
            // The second symbol is answered with a key outside the alphabet.
            const std::string seen =
                converse(master, [](int n, char symbol) { return n == 1 ? std::string("#") : std::string(1, symbol); });
            EXPECT_EQ(2u, symbolsAsked(seen).size()) << seen;
        });
    EXPECT_EQ(0, run.code);
}

TEST(ConsoleEntropy, SeedAfterTheGeneratorIsReady)
{
    // Every fifth symbol is answered wrongly. The clock stands still: no
    // key counts as slow however long a loaded machine takes to type it.
    std::string seen;
    const PtyRun run = runInPty(
        [] {
            ConsoleEntropy::ConsoleEntropyGenerator generator(randomSteps(), [] { return 0L; });
            std::string seed;
            const int rc = generator.fillEntropyV4(seed);
            if (rc != 0)
                return 100 + (-rc) % 100;
            return seed.size() == 40 && seed != std::string(40, '\0') ? 0 : 1;
        },
        [&](int master) {
            seen = converse(master, [](int n, char symbol) {
                return n % 5 == 4 ? std::string(1, symbol == 'a' ? 'b' : 'a') : std::string(1, symbol);
            });
        });
    EXPECT_EQ(0, run.code) << seen;
    EXPECT_NE(std::string::npos, seen.find("Please enter the requested symbols to perform an entropy gain"));
    EXPECT_NE(std::string::npos, seen.find("Random number generator is ready"));

    const std::vector<char> symbols = symbolsAsked(seen);
    ASSERT_GE(symbols.size(), 5u);
    for (char c : symbols)
        EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << c;

    // A right key never lowers the figure shown, but for one case: the key
    // that brings the generator to 100 % has it check the bits it collected,
    // and now and then (about one dialogue in two hundred) the check fails
    // and the generator starts again from nothing; the figure then falls to
    // the display floor and no lower. The floor rises by 2 with each right
    // key up to 66 and falls by 2 with each wrong one. A wrong key takes
    // back the entropy of the key before and the display floor, so it never
    // raises the figure and, while the floor leads, lowers it.
    const std::vector<int> shown = shownPercentages(seen);
    ASSERT_GE(shown.size(), symbols.size());
    int drops = 0, floor = 0;
    for (size_t n = 0; n + 1 < symbols.size(); ++n) {
        if (n % 5 == 4) {
            if (floor >= 2)
                floor -= 2;
            EXPECT_LE(shown[n + 1], shown[n]) << "after symbol " << n;
            drops += shown[n + 1] < shown[n];
        } else {
            if (floor <= 65)
                floor += 2;
            if (shown[n + 1] < shown[n]) {
                EXPECT_EQ(shown[n + 1], floor) << "after symbol " << n << ": a fall below the display floor";
            }
        }
        EXPECT_GE(shown[n + 1], floor) << "after symbol " << n;
    }
    EXPECT_GT(drops, 0);
}

namespace {

// Runs `body` on a pseudo-terminal whose keys come through a pipe instead:
// each of the first `symbols` prompts is answered with its symbol, then the
// pipe closes (end of input). `seen`: all the terminal showed.
PtyRun runWithKeysUntil(int symbols, std::string &seen, const std::function<int()> &body)
{
    int keys[2];
    if (pipe(keys) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return PtyRun{};
    }
    return runInPty(
        [&] {
            dup2(keys[0], 0);
            close(keys[0]);
            close(keys[1]);
            return body();
        },
        [&](int master) {
            close(keys[0]);
            seen = converse(
                master, [symbols](int n, char symbol) { return n < symbols ? std::string(1, symbol) : std::string(); },
                keys[1]);
        });
}

} // namespace

TEST(ConsoleEntropy, SlowKeysAreNotCounted)
{
    // Three seconds pass between a prompt and its key, one more than a key
    // may take: right keys add nothing, and the figure never rises.
    std::string seen;
    const PtyRun run = runWithKeysUntil(5, seen, [] {
        auto now = std::make_shared<long>(0);
        ConsoleEntropy::ConsoleEntropyGenerator generator(randomSteps(), [now] { return *now += 3; });
        std::string seed = "kept";
        return generator.fillEntropyV4(seed) == -3000 && seed == "kept" ? 0 : 1;
    });
    EXPECT_EQ(0, run.code) << seen;
    EXPECT_EQ(6u, symbolsAsked(seen).size()) << seen;
    const std::vector<int> shown = shownPercentages(seen);
    ASSERT_EQ(6u, shown.size()) << seen;
    for (int figure : shown)
        EXPECT_EQ(0, figure) << seen;
}

TEST(ConsoleEntropy, SameStepEveryTimeIsRefused)
{
    // Key presses that come exactly the same time apart carry no entropy:
    // the generator refuses them for good.
    auto counter = std::make_shared<uint64_t>(0);
    std::string seen;
    const PtyRun run = runInPty(
        [&] {
            ConsoleEntropy::ConsoleEntropyGenerator generator([counter] { return *counter += 0x1234; });
            std::string seed = "kept";
            const int rc = generator.fillEntropyV4(seed);
            return rc == -1602 && seed == "kept" ? 0 : 100 + (-rc) % 100;
        },
        [&](int master) { seen = converse(master, [](int, char symbol) { return std::string(1, symbol); }); });
    EXPECT_EQ(0, run.code) << seen;
    EXPECT_EQ(std::string::npos, seen.find("Random number generator is ready"));
}

TEST(ConsoleEntropy, EndOfInputEndsTheDialogue)
{
    std::string seen;
    const PtyRun run = runWithKeysUntil(2, seen, [] {
        ConsoleEntropy::ConsoleEntropyGenerator generator(randomSteps());
        std::string seed = "kept";
        return generator.fillEntropyV4(seed) == -3000 && seed == "kept" ? 0 : 1;
    });
    EXPECT_EQ(0, run.code) << seen;
    EXPECT_EQ(3u, symbolsAsked(seen).size()) << seen;
}

TEST(ConsoleEntropy, UnusableCounterFailsWithoutPrompting)
{
    ::testing::internal::CaptureStdout();
    ConsoleEntropy::ConsoleEntropyGenerator generator(replay({0x123456789}));
    std::string seed = "kept";
    EXPECT_EQ(-1040, generator.fillEntropyV4(seed));
    EXPECT_EQ("kept", seed);
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
}

TEST(HardwareHooks, TarnvikLeavesTheSeedUntouched)
{
    const uint8_t bytes[40] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    V4MaskedSecContainer seed(bytes, sizeof bytes);
    int progressCalls = 0;
    EXPECT_EQ(-1601, tarnvik::fill_entropy_v4(seed, crypto::getConnectionRandom(false),
                                              [&](int) { ++progressCalls; }));
    V4SecContainer plain;
    seed.body(plain);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + sizeof bytes), plain.bytes);
    EXPECT_EQ(0, progressCalls);
}

} // namespace entropy_test
