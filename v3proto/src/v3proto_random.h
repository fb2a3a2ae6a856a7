// The older protocol's view of the process-wide GOST random generator: the
// entropy item it passes, the result of adding entropy, and the provider
// interface that the crypto library implements. Seeds cross this interface
// as 40-byte strings; an empty string means that no new seed was produced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace V3Proto {
namespace Random {

// One entropy sample: type 0 or 1, the bytes and their count.
struct Entropy {
    int type;
    const void *data;
    size_t size;
};

enum AddEntropyResult : int {
    AddEntropyOk = 0,     // accepted; the generator may still be below 100 per cent
    AddEntropyBroken = 1, // refused: the generator is in its failed state
    AddEntropyFailed = 2  // refused for another reason
};

} // namespace Random

// Slots 0 to 7 are fixed; the destructor comes after them so that an object
// handed out by the factory can be deleted through this interface.
class RandomImpl {
public:
    virtual bool isReady() const = 0;
    virtual bool setCustomSeed(const char *seed, std::string *nextSeed) const = 0;
    virtual bool generate(char *out, size_t n, std::string *nextSeed) const = 0;
    virtual int revokeLastEntropy() const = 0;
    virtual void revokeAllEntropy() const = 0;
    virtual int getReadyPercent() const = 0;
    virtual Random::AddEntropyResult addEntropy(const std::vector<Random::Entropy> &items,
                                                std::string *nextSeed) const = 0;
    virtual size_t getSeedSize() const = 0;
    virtual ~RandomImpl() = default;
};

} // namespace V3Proto
