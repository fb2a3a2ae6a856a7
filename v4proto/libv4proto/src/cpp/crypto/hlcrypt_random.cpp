#include "crypto/hlcrypt_random.h"

#include "logger.h"

#include <hlcrypt/hlc_instance.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace crypto {

namespace {

// Item kinds of libhlcrypt that the two sample types feed.
constexpr int32_t movementKind = 1;
constexpr int32_t timingKind = 0;
// libhlcrypt takes at most 1024 bits per item.
constexpr size_t maxSampleBytes = RANDOM_BITBUF_BITS / 8;

[[noreturn]] void assertionFailed(int line, const char *condition)
{
    if (auto l = v4proto::logger())
        l->error("ASSERT at hlcrypt_random.cpp:{}: {}", line, condition);
    std::abort();
}

// Wipes a seed record that held a secret.
void wipeSeed(random_seed_t &s) { hlc_memreset_s(s.bytes, sizeof s.bytes); }

} // namespace

hlcryptRandom::hlcryptRandom()
{
    // The generator's cipher needs libhlcrypt's tables. The connection source
    // is made while the library loads, in an order against the library's
    // crypto start-up that the loader does not fix, so libhlcrypt is started
    // here too (later starts return at once).
    const hlcStatus_t started = hlcInit();
    const hlcStatus_t status = started == HLC_STATUS_OK ? random_init(&state) : started;
    if (status != HLC_STATUS_OK) {
        const std::string why = std::string(started != HLC_STATUS_OK ? "libhlcrypt start-up" : "random_init") +
                                " failed with status " + std::to_string(status);
        std::fprintf(stderr, "hlcryptRandom: %s\n", why.c_str());
        assertionFailed(__LINE__, why.c_str());
    }
}

hlcryptRandom::~hlcryptRandom() { random_cleanup(&state); }

bool hlcryptRandom::isReady() const { return random_get_ready_percent(&state) == 100; }

int hlcryptRandom::getReadyPercent() const { return random_get_ready_percent(&state); }

size_t hlcryptRandom::getSeedSize() const { return gost_seed_len; }

int hlcryptRandom::revokeLastEntropy() const { return static_cast<int>(random_revoke_last_entropy(&state)); }

int hlcryptRandom::revokeAllEntropy() const
{
    random_revoke_all_entropy(&state);
    return 0;
}

bool hlcryptRandom::inFailedState() const
{
    // The generator record is public; its flag is read under its own mutex.
    pthread_mutex_lock(&state.lock);
    bool failed = state.failed != 0;
    pthread_mutex_unlock(&state.lock);
    return failed;
}

int hlcryptRandom::generateImpl(uint8_t *out, size_t n, V4SecContainer &next, int *seedUpdated) const
{
    if (!isReady()) {
        v4proto::logger()->error("hlcryptRandom::generateImpl not ready");
        return 1;
    }
    int32_t renewed = 0;
    random_seed_t nextSeed;
    hlcStatus_t status = random_generate(&state, out, n, &renewed, &nextSeed);
    if (status != HLC_STATUS_OK) {
        wipeSeed(nextSeed);
        v4proto::logger()->error("hlcryptRandom::generateImpl random_generate err code: {}",
                                 static_cast<int>(status));
        return static_cast<int>(status);
    }
    if (renewed == 1) {
        if (seedUpdated)
            *seedUpdated = 1;
        next.assign(nextSeed.bytes, sizeof nextSeed.bytes);
        v4proto::logger()->info("hlcryptRandom::generate seed updated!");
    }
    wipeSeed(nextSeed);
    return 0;
}

bool hlcryptRandom::generate(V4SecContainer &out, size_t n, V4SecContainer &next) const
{
    out.wipe();
    out.bytes.resize(n);
    return generateImpl(out.bytes.data(), n, next, nullptr) == 0;
}

bool hlcryptRandom::generate(V4PSeed &out, V4PSeed &next, int *seedUpdated) const
{
    V4SecContainer plain;
    plain.bytes.assign(out.stored.bytes.size(), 0);
    V4SecContainer renewed;
    int updated = 0;
    bool ok = generateImpl(plain.bytes.data(), plain.bytes.size(), renewed, &updated) == 0;
    if (ok)
        ok = out.assign(plain);
    if (updated) {
        next.assign(renewed);
        if (seedUpdated)
            *seedUpdated = 1;
    }
    return ok;
    // `plain` and `renewed` wipe themselves.
}

GenerateResult hlcryptRandom::generate(uint8_t *out, size_t n, NewSeedCallback onNewSeed)
{
    V4SecContainer next;
    int updated = 0;
    int status = generateImpl(out, n, next, &updated);
    if (status != 0) {
        // A generator locked in its failed state is broken, whichever path
        // found it: libhlcrypt's failure, or "not ready" after it revoked
        // everything on the way into that state.
        if (status == HLC_STATUS_TEST_FAILED || inFailedState())
            return GenerateResult::Broken;
        return GenerateResult::Failed;
    }
    if (updated)
        onNewSeed(std::make_shared<V4SecContainer>(next));
    return GenerateResult::Ok;
}

GenerateResult hlcryptRandom::generate(V4SecContainer &out, size_t n, NewSeedCallback onNewSeed)
{
    out.wipe();
    out.bytes.resize(n);
    return generate(out.bytes.data(), n, std::move(onNewSeed));
}

bool hlcryptRandom::setCustomSeed(V4PSeed &seed, V4PSeed &next) const
{
    if (seed.stored.bytes.size() != sizeof(random_seed_t))
        assertionFailed(__LINE__, "seed.size() == sizeof(random_seed_t)");
    V4SecContainer plain;
    seed.body(plain);
    random_seed_t in, out;
    std::copy(plain.bytes.begin(), plain.bytes.end(), in.bytes);
    hlcStatus_t status = random_set_custom_seed(&state, &in, &out);
    bool ok = status == HLC_STATUS_OK;
    if (!ok) {
        v4proto::logger()->error("hlcryptRandom::generate set custom seed failed");
    } else {
        v4proto::logger()->debug("hlcryptRandom::generate new seed installed, next seed obtained");
        next.assign(out.bytes, sizeof out.bytes);
    }
    wipeSeed(in);
    wipeSeed(out);
    return ok;
}

bool hlcryptRandom::setCustomSeed(const V4SecContainer &seed, V4SecContainer &next) const
{
    // Only a whole seed is read: a shorter one would leave part of the key unset.
    if (seed.bytes.size() != sizeof(random_seed_t)) {
        v4proto::logger()->error("hlcryptRandom::generate set custom seed failed");
        return false;
    }
    random_seed_t in, out;
    std::copy(seed.bytes.begin(), seed.bytes.end(), in.bytes);
    hlcStatus_t status = random_set_custom_seed(&state, &in, &out);
    bool ok = status == HLC_STATUS_OK;
    if (!ok) {
        v4proto::logger()->error("hlcryptRandom::generate set custom seed failed");
    } else {
        next.wipe();
        next.assign(out.bytes, sizeof out.bytes);
    }
    wipeSeed(in);
    wipeSeed(out);
    return ok;
}

AddEntropyResult hlcryptRandom::addEntropy(const std::vector<Entropy> &samples, V4PSeed &seed) const
{
    std::vector<random_entropy_t> items;
    items.reserve(samples.size());
    for (const Entropy &s : samples) {
        if (s.type != 0 && s.type != 1)
            assertionFailed(__LINE__, "entropy.type == 0 || entropy.type == 1");
        // A sample libhlcrypt cannot take whole is refused here, before its
        // length is narrowed to a bit count.
        if (s.size > maxSampleBytes || (s.size > 0 && !s.data)) {
            v4proto::logger()->error("hlcryptRandom::addEntropy random add entropy failed");
            return AddEntropyResult::Failed;
        }
        // An empty sample still gets a valid address: libhlcrypt copies from it.
        static const uint8_t none = 0;
        items.push_back({s.type == 0 ? movementKind : timingKind, s.size > 0 ? s.data : &none,
                         static_cast<int32_t>(s.size * 8)});
    }

    random_seed_t produced{};
    bool seeded = false;
    if (items.empty()) {
        // Nothing to add. libhlcrypt would recompute readiness from collected
        // entropy alone, which drops a generator seeded with a stored seed to
        // 0 per cent, and would record an empty batch for revokeLastEntropy.
        if (inFailedState()) {
            v4proto::logger()->error("hlcryptRandom::addEntropy random add entropy failed");
            return AddEntropyResult::Broken;
        }
    } else {
        hlcStatus_t status = random_add_entropy(&state, items.data(), items.size(), &produced);
        if (status != HLC_STATUS_OK) {
            wipeSeed(produced);
            v4proto::logger()->error("hlcryptRandom::addEntropy random add entropy failed");
            return status == HLC_STATUS_FAIL ? AddEntropyResult::Broken : AddEntropyResult::Failed;
        }
        // After a successful addition readiness is 100 only when the
        // collected entropy has just seeded the generator.
        seeded = isReady();
    }
    v4proto::logger()->debug("hlcryptRandom::addEntropy added entropy portion of\tpart(s) {}", samples.size());
    if (seeded) {
        seed.assign(produced.bytes, sizeof produced.bytes);
        v4proto::logger()->debug("hlcryptRandom::addEntropy (seed updated!)");
    } else {
        seed.stored.wipe();
    }
    wipeSeed(produced);
    return AddEntropyResult::Ok;
}

std::shared_ptr<randomInterface> getConnectionRandom(bool renew)
{
    static std::shared_ptr<randomInterface> instance;
    static std::mutex lock;
    static std::once_flag once;

    auto install = [](std::shared_ptr<randomInterface> fresh) {
        {
            std::lock_guard<std::mutex> guard(lock);
            instance.swap(fresh);
        }
        // `fresh` now holds the previous source, released here outside the
        // lock (or later, by its last user).
    };
    if (renew)
        install(std::make_shared<hlcryptRandom>());
    else
        std::call_once(once, [&] { install(std::make_shared<hlcryptRandom>()); });

    std::lock_guard<std::mutex> guard(lock);
    return instance;
}

} // namespace crypto
