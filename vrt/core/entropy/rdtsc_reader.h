// The processor's time-stamp counter as a source of timing entropy, with the
// low bits that barely change cropped off.
#pragma once

#include "vrtcore_export.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

class VRTCORE_API RdtscReader {
public:
    // The raw counter; the default reads RDTSC (a monotonic nanosecond clock
    // where the processor has none). Tests hand in their own counter.
    using Counter = std::function<uint64_t()>;

    explicit RdtscReader(Counter counter = {});
    ~RdtscReader();
    RdtscReader(const RdtscReader &) = delete;
    RdtscReader &operator=(const RdtscReader &) = delete;

    // Measures the counter's quality again (about a quarter of a second).
    void detect_rdtsc_quality_attrs();
    // Index of the lowest bit set in 11 to 14 of 25 samples; 64 if none.
    int calc_sticking_bits_count() const;

    uint64_t read_value();
    uint64_t raw_value() const;
    // The counter without its cropped bits.
    uint64_t value() const;
    int sticking_bits_count() const;
    int cropped_bits_count() const;
    bool can_be_used() const;

    void start();
    void stop();

private:
    void work();

    Counter counter;
    std::atomic<bool> running{false};
    std::thread worker;
    std::atomic<int> stickingBits{64};
    std::atomic<int> croppedBits{64};
};
