// Entropy for a new key's generator seed, gathered on the console: the user
// types randomly chosen symbols and the time-stamp counter between prompt and
// key press feeds libv4proto's GOST random generator until it is ready.
#pragma once

#include "entropy/rdtsc_reader.h"
#include "vrtcore_export.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ConsoleEntropy {

class VRTCORE_API ConsoleEntropyGenerator {
public:
    // Whole seconds since some fixed moment.
    using Seconds = std::function<long()>;

    // The counter is the time-stamp counter and the clock the system's,
    // unless a test hands in its own.
    explicit ConsoleEntropyGenerator(RdtscReader::Counter counter = {}, Seconds seconds = {});
    ~ConsoleEntropyGenerator();
    ConsoleEntropyGenerator(const ConsoleEntropyGenerator &) = delete;
    ConsoleEntropyGenerator &operator=(const ConsoleEntropyGenerator &) = delete;

    void setAlphabet(const std::string &alphabet);
    // Starts the reader (measuring its quality again) and takes the counter
    // value the first symbol is measured from.
    void init(bool cropped, bool secondFlag);
    int getCroppedBitsCount() const;

    // One key press, without echo and line editing; EOF at end of input.
    int getCharFromUserInput() const;
    // Asks for one symbol of the alphabet: 1 when it was typed, -1 for
    // another key, 0 at end of input.
    int requestRandomAlphabetSymbol() const;
    // One byte per symbol: the low byte of the cropped counter's advance
    // since the previous symbol. Empty as soon as a key is wrong.
    std::vector<uint8_t> generateEntropy(int count);

    // Fills seed with the 40-byte seed of the generator once the user's key
    // presses have made it ready. 0; -1040 when the counter is unusable, the
    // generator refuses entropy or something fails on the way; -1602 when it
    // refuses entropy of repeated low quality; -3000 at end of input.
    int fillEntropyV4(std::string &seed);

    // The reader, for the quality figures.
    const RdtscReader &reader() const { return reader_; }

private:
    std::string alphabet_;
    RdtscReader reader_;
    Seconds seconds_;
    uint64_t lastValue_ = 0;
    bool cropped_ = false;
    bool secondFlag_ = true;
    // Set once the terminal has reached end of input: every later symbol
    // would fail too.
    mutable bool endOfInput_ = false;
};

} // namespace ConsoleEntropy
