// The GOST random source: every key, salt and seed of the library's PKI comes
// from libhlcrypt's entropy-seeded generator, reached through randomInterface.
// One instance, the connection random source, serves the whole process.
#pragma once

#include "secstore/mask_scontainer.h"
#include "v4proto_export.h"

#include <hlcrypt/hlc_random.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace crypto {

// Size of a generator seed: 32 key bytes and 8 further bytes.
constexpr size_t gost_seed_len = 40;
static_assert(sizeof(random_seed_t) == gost_seed_len, "a generator seed is 40 bytes");

// One entropy sample of user input.
struct Entropy {
    int type;            // 0: input movement (4-byte mouse distance); 1: timing (8-byte TSC difference)
    const uint8_t *data; // the sample bytes
    size_t size;         // their number; at most 128 (1024 bits) per sample
};

enum class AddEntropyResult : int {
    Ok = 0,
    Broken = 1, // the generator failed its run-time tests or is in its failed state
    Failed = 2, // any other failure
};

enum class GenerateResult : int {
    Ok = 0,
    Broken = 1, // the generator failed its run-time tests or is in its failed state
    Failed = 2, // any other failure, "not ready" included
};

// Called with a copy of the generator's new seed whenever drawing renewed it.
using NewSeedCallback = std::function<void(std::shared_ptr<V4SecContainer>)>;

class V4PROTO_API randomInterface {
public:
    virtual bool isReady() const = 0;
    virtual bool setCustomSeed(const V4SecContainer &seed, V4SecContainer &next) const = 0;
    virtual bool setCustomSeed(V4PSeed &seed, V4PSeed &next) const = 0;
    virtual bool generate(V4SecContainer &out, size_t n, V4SecContainer &next) const = 0;
    virtual bool generate(V4PSeed &out, V4PSeed &next, int *seedUpdated) const = 0;
    virtual GenerateResult generate(V4SecContainer &out, size_t n, NewSeedCallback onNewSeed) = 0;
    virtual GenerateResult generate(uint8_t *out, size_t n, NewSeedCallback onNewSeed) = 0;
    virtual int revokeLastEntropy() const = 0;
    virtual int revokeAllEntropy() const = 0;
    virtual int getReadyPercent() const = 0;
    virtual AddEntropyResult addEntropy(const std::vector<Entropy> &samples, V4PSeed &seed) const = 0;
    virtual size_t getSeedSize() const = 0;
    virtual ~randomInterface() = default;
};

// randomInterface over a generator state of its own. Every operation is one
// or a few libhlcrypt calls, each under the generator's own mutex, so one
// object may be shared between threads.
class V4PROTO_API hlcryptRandom : public randomInterface {
public:
    hlcryptRandom();
    ~hlcryptRandom() override;
    hlcryptRandom(const hlcryptRandom &) = delete;
    hlcryptRandom &operator=(const hlcryptRandom &) = delete;

    bool isReady() const override;
    bool setCustomSeed(const V4SecContainer &seed, V4SecContainer &next) const override;
    bool setCustomSeed(V4PSeed &seed, V4PSeed &next) const override;
    bool generate(V4SecContainer &out, size_t n, V4SecContainer &next) const override;
    bool generate(V4PSeed &out, V4PSeed &next, int *seedUpdated) const override;
    GenerateResult generate(V4SecContainer &out, size_t n, NewSeedCallback onNewSeed) override;
    GenerateResult generate(uint8_t *out, size_t n, NewSeedCallback onNewSeed) override;
    int revokeLastEntropy() const override;
    int revokeAllEntropy() const override;
    int getReadyPercent() const override;
    AddEntropyResult addEntropy(const std::vector<Entropy> &samples, V4PSeed &seed) const override;
    size_t getSeedSize() const override;

private:
    // 0 on success, 1 when not ready, else libhlcrypt's status. On a renewal
    // `next` holds the new seed and *seedUpdated (when given) is set to 1.
    int generateImpl(uint8_t *out, size_t n, V4SecContainer &next, int *seedUpdated) const;
    // The generator is locked in libhlcrypt's failed state.
    bool inFailedState() const;

    mutable random_ctx_t state;
};

// The process-wide connection random source. renew: replace it by a fresh,
// unseeded generator. The first call with renew false also installs a fresh one.
V4PROTO_API std::shared_ptr<randomInterface> getConnectionRandom(bool renew);

} // namespace crypto
