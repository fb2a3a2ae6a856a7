// The provider random source over the process-wide GOST generator.
#include "random/random_wrapper.h"

#include "ck_assert.h"

#include <hlcrypt/hlc_instance.h>
#include <hlcrypt/hlc_random.h>

#include <cstring>

bool Crypto::Random::GostSBox::initialized = false;

Crypto::Random::GostSBox::GostSBox()
{
    if (!initialized)
        initialized = true;
}

namespace {

constexpr size_t seedSize = RANDOM_SEED_LEN;
// The generator takes at most this many bytes per entropy item.
constexpr size_t maxSampleBytes = RANDOM_BITBUF_BITS / 8;

void wipeSeed(random_seed_t &s) { hlc_memreset_s(&s, sizeof s); }

// Puts a 40-byte seed into a masked container; one that was emptied before
// gets its full size back first.
void putSeed(MaskedSecContainer<40> &dst, const uint8_t *seed)
{
    if (dst.buf.size() != seedSize)
        dst.buf.resize(seedSize);
    dst.assign(seed, seedSize);
}

void seedToString(const MaskedSecContainer<40> &seed, std::string *out)
{
    SecContainer plain;
    seed.body(plain);
    out->assign(reinterpret_cast<const char *>(plain.data()), plain.size());
}

// Wipes a string before it takes new content or is emptied.
void clearString(std::string *s)
{
    if (!s->empty())
        hlc_memreset_s(&(*s)[0], s->size());
    s->clear();
}

} // namespace

namespace CIPHERKIT {

bool Random::generate(size_t n, SecContainer *out, MaskedSecContainer<40> *nextSeed)
{
    SecContainer bytes(n);
    random_seed_t record{};
    int32_t renewed = 0;
    hlcStatus_t st = random_generate(nullptr, bytes.data(), n, &renewed, &record);
    if (st != HLC_STATUS_OK) {
        wipeSeed(record);
        return false;
    }
    if (nextSeed) {
        if (renewed == 1)
            putSeed(*nextSeed, record.bytes);
        else
            nextSeed->buf.clear();
    }
    wipeSeed(record);
    if (out)
        *out = std::move(bytes);
    return true;
}

} // namespace CIPHERKIT

bool RandomHL::isReady() const { return random_get_ready_percent(nullptr) == 100; }

bool RandomHL::setCustomSeed(const char *seed, std::string *nextSeed) const
{
    if (!seed)
        return false;
    MaskedSecContainer<40> given(reinterpret_cast<const uint8_t *>(seed));
    SecContainer plain;
    given.body(plain);
    random_seed_t value, next{};
    std::memcpy(value.bytes, plain.data(), seedSize);
    plain.clear();
    hlcStatus_t st = random_set_custom_seed(nullptr, &value, &next);
    wipeSeed(value);
    if (st != HLC_STATUS_OK) {
        wipeSeed(next);
        return false;
    }
    MaskedSecContainer<40> kept(next.bytes);
    wipeSeed(next);
    if (nextSeed) {
        clearString(nextSeed);
        seedToString(kept, nextSeed);
    }
    return true;
}

bool RandomHL::generate(char *out, size_t n, std::string *nextSeed) const
{
    if (!out)
        return false;
    MaskedSecContainer<40> seed;
    SecContainer bytes;
    if (!CIPHERKIT::Random::generate(n, &bytes, &seed))
        return false;
    if (n)
        std::memcpy(out, bytes.data(), n);
    if (nextSeed) {
        clearString(nextSeed);
        if (seed.buf.size() == seedSize)
            seedToString(seed, nextSeed);
    }
    return true;
}

int RandomHL::revokeLastEntropy() const { return static_cast<int>(random_revoke_last_entropy(nullptr)); }

void RandomHL::revokeAllEntropy() const { random_revoke_all_entropy(nullptr); }

int RandomHL::getReadyPercent() const { return random_get_ready_percent(nullptr); }

V3Proto::Random::AddEntropyResult RandomHL::addEntropy(const std::vector<V3Proto::Random::Entropy> &items,
                                                       std::string *nextSeed) const
{
    if (nextSeed)
        clearString(nextSeed);
    std::vector<random_entropy_t> batch;
    batch.reserve(items.size());
    // An empty sample still gets a valid address: the generator copies from it.
    static const uint8_t none = 0;
    for (const auto &e : items) {
        if (e.type != 0 && e.type != 1)
            CK_ASSERT(false);
        // A sample the generator cannot take whole is refused here, before
        // its length is narrowed to a bit count.
        if (e.size > maxSampleBytes || (e.size > 0 && !e.data))
            return V3Proto::Random::AddEntropyFailed;
        batch.push_back({e.type == 0 ? 1 : 0, e.size ? static_cast<const uint8_t *>(e.data) : &none,
                         static_cast<int32_t>(e.size * 8)});
    }
    // Nothing to add: the generator would recompute its readiness from the
    // collected entropy alone and forget a stored seed it was started from.
    if (batch.empty())
        return V3Proto::Random::AddEntropyOk;
    random_seed_t record{};
    hlcStatus_t st = random_add_entropy(nullptr, batch.data(), batch.size(), &record);
    V3Proto::Random::AddEntropyResult result = V3Proto::Random::AddEntropyOk;
    if (st == HLC_STATUS_OK) {
        if (nextSeed && isReady()) {
            MaskedSecContainer<40> kept(record.bytes);
            seedToString(kept, nextSeed);
        }
    } else {
        result = st == HLC_STATUS_FAIL ? V3Proto::Random::AddEntropyBroken : V3Proto::Random::AddEntropyFailed;
    }
    wipeSeed(record);
    return result;
}

size_t RandomHL::getSeedSize() const { return seedSize; }
