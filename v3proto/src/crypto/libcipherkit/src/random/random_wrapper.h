// The provider random source of the older protocol: RandomHL over the
// process-wide GOST generator, the library's own CIPHERKIT::Random, and the
// empty base Crypto::Random::GostSBox.
#pragma once

#include "auth/mask_scontainer.h"
#include "auth/scontainer.h"
#include "cipherkit_export.h"
#include "v3proto_random.h"

#include <cstddef>
#include <string>
#include <vector>

typedef MaskedSecContainer<40> PSeed;

namespace Crypto {
namespace Random {

// Base of the certificate object and of the authentication engine; its
// constructor marks the process-wide S-box tables as set up.
class CIPHERKIT_API GostSBox {
public:
    GostSBox();
    static bool initialized;
};

} // namespace Random
} // namespace Crypto

namespace CIPHERKIT {

class CIPHERKIT_API Random {
public:
    // n bytes from the process generator into out (its old content wiped).
    // nextSeed, when given, takes the renewed seed, or is emptied when the
    // generator kept its seed. False, with out and nextSeed untouched, when
    // the generator refuses.
    static bool generate(size_t n, SecContainer *out, MaskedSecContainer<40> *nextSeed);
};

} // namespace CIPHERKIT

class CIPHERKIT_API RandomHL : public V3Proto::RandomImpl {
public:
    bool isReady() const override;
    bool setCustomSeed(const char *seed, std::string *nextSeed) const override;
    bool generate(char *out, size_t n, std::string *nextSeed) const override;
    int revokeLastEntropy() const override;
    void revokeAllEntropy() const override;
    int getReadyPercent() const override;
    V3Proto::Random::AddEntropyResult addEntropy(const std::vector<V3Proto::Random::Entropy> &items,
                                                 std::string *nextSeed) const override;
    size_t getSeedSize() const override;
};
