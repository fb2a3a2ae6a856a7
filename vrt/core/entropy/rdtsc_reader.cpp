/*
 * Finds the lowest counter bit that varies between irregularly spaced samples and uses its index
 * as the shift in value(). Both the constructor and start() measure, so readings are available
 * before the worker runs. The worker produces no values: it asks to run on CPU 0 and sleeps until
 * stop() clears the flag.
 */
#include "entropy/rdtsc_reader.h"

#include <cstdlib>
#include <ctime>
#include <exception>
#include <pthread.h>
#include <sched.h>
#include <sys/select.h>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace {

uint64_t hardwareCounter()
{
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
#endif
}

void sleepMicroseconds(long microseconds)
{
    timeval tv{microseconds / 1000000, microseconds % 1000000};
    select(0, nullptr, nullptr, nullptr, &tv);
}

constexpr int kSamples = 25;
constexpr int kMinEachWay = 10;
constexpr int kUnusableFrom = 57;
constexpr int kMinCropped = 2;

} // namespace

RdtscReader::RdtscReader(Counter c) : counter(c ? std::move(c) : Counter(hardwareCounter))
{
    detect_rdtsc_quality_attrs();
}

RdtscReader::~RdtscReader()
{
    stop();
    if (worker.joinable())
        std::terminate();
}

void RdtscReader::detect_rdtsc_quality_attrs()
{
    const int sticking = calc_sticking_bits_count();
    stickingBits.store(sticking);
    // At least two bits go: a sticking count of 0 crops 2, while 7 crops 7.
    croppedBits.store(sticking > kMinCropped ? sticking : kMinCropped);
}

int RdtscReader::calc_sticking_bits_count() const
{
    srand(static_cast<unsigned>(time(nullptr)));
    uint64_t samples[kSamples];
    for (uint64_t &sample : samples) {
        sleepMicroseconds(rand() % 4000 + 8000);
        sample = counter();
    }
    for (int bit = 0; bit < 64; ++bit) {
        int set = 0;
        for (uint64_t sample : samples)
            set += (sample >> bit) & 1;
        if (set > kMinEachWay && kSamples - set > kMinEachWay)
            return bit;
    }
    return 64;
}

uint64_t RdtscReader::read_value() { return counter(); }
uint64_t RdtscReader::raw_value() const { return counter(); }

uint64_t RdtscReader::value() const
{
    const int cropped = croppedBits.load();
    // Shifting a 64-bit value by 64 is undefined, so a counter with no varying bit reads as 0.
    return cropped >= 64 ? 0 : counter() >> cropped;
}

int RdtscReader::sticking_bits_count() const { return stickingBits.load(); }
int RdtscReader::cropped_bits_count() const { return croppedBits.load(); }
// A count of 56 leaves eight bits, just the byte generateEntropy takes; 57 would leave seven.
bool RdtscReader::can_be_used() const { return stickingBits.load() < kUnusableFrom; }

void RdtscReader::start()
{
    detect_rdtsc_quality_attrs();
    // A repeated start only measures again; assigning over a joinable thread would terminate the
    // program.
    if (running.exchange(true))
        return;
    worker = std::thread(&RdtscReader::work, this);
}

void RdtscReader::stop()
{
    // Cleared before the join, or the worker would never leave its loop; the join may wait out one
    // 0.1-second sleep.
    running.store(false);
    if (worker.joinable())
        worker.join();
}

void RdtscReader::work()
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    CPU_SET(0, &cpus);
    pthread_setaffinity_np(pthread_self(), sizeof cpus, &cpus);
    while (running.load())
        sleepMicroseconds(100000);
}
