#include "crypto/rand_adapter.h"

#include "crypto/system_random.h"
#include "logger.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>

std::shared_ptr<crypto::randomInterface> RANDAdapter::hl_random = crypto::getConnectionRandom(false);

namespace {

// How many SystemEntropyScope objects live on this thread.
thread_local unsigned systemEntropyScopes = 0;

// The kernel's bytes XORed into `buffer`, in pieces, so that no large
// temporary copy of key material is left behind.
void mixSystemEntropy(unsigned char *buffer, size_t length)
{
    uint8_t piece[64];
    for (size_t done = 0; done < length;) {
        const size_t n = std::min(sizeof piece, length - done);
        crypto::systemRandom(piece, n);
        for (size_t i = 0; i < n; ++i)
            buffer[done + i] ^= piece[i];
        done += n;
    }
    OPENSSL_cleanse(piece, sizeof piece);
}

std::shared_ptr<crypto::randomInterface> currentSource() { return std::atomic_load(&RANDAdapter::hl_random); }

// The adapter is gone only during static destruction at process exit.
void notifyFail(v4proto::Errors error)
{
    if (auto adapter = RANDAdapter::getInstance())
        adapter->notifyRandomFail(error);
}

void logEscaped(const char *where, const char *what)
{
    if (auto l = v4proto::logger())
        l->error("RANDAdapter::{}: {}", where, what);
}

// OpenSSL calls these from C: no exception may leave them.

int bridgeSeed(const void *, int) noexcept
{
    try {
        auto source = currentSource();
        if (!source)
            return 0;
        // The bytes OpenSSL offers are not mixed into the GOST source: it only
        // runs an entropy step with no portions.
        V4PSeed seed(source->getSeedSize());
        return source->addEntropy({}, seed) == crypto::AddEntropyResult::Ok ? 1 : 0;
    } catch (const std::exception &e) {
        logEscaped("seed", e.what());
    } catch (...) {
        logEscaped("seed", "unknown exception");
    }
    return 0;
}

// Set while the source is unseeded and that was logged: a process that asks
// OpenSSL for bytes again and again logs it once, not once per request.
std::atomic<bool> unseededLogged{false};

// OpenSSL's own text for the failure ("malloc failure" from SSL_CTX_new, for
// one) does not say what went wrong: the reason goes on its error queue.
void reportUnseeded()
{
    ERR_raise_data(ERR_LIB_RAND, RAND_R_PRNG_NOT_SEEDED, "connection random source not seeded");
    if (!unseededLogged.exchange(true))
        if (auto l = v4proto::logger())
            l->error("RANDAdapter: OpenSSL asked for random bytes before the connection random source was seeded");
}

int bridgeBytes(unsigned char *buffer, int length) noexcept
{
    if (length < 0)
        return 0;
    // Nothing to draw: not a failure of the source.
    if (length == 0)
        return 1;
    try {
        auto source = currentSource();
        if (!source)
            return 0;
        auto onNewSeed = [](std::shared_ptr<V4SecContainer> seed) {
            if (auto adapter = RANDAdapter::getInstance())
                adapter->notifyRandomSeedUpdate(seed);
        };
        const auto result = source->generate(buffer, static_cast<size_t>(length), onNewSeed);
        if (result == crypto::GenerateResult::Ok)
            unseededLogged = false;
        else if (result == crypto::GenerateResult::Failed && !source->isReady())
            reportUnseeded();
        switch (result) {
        case crypto::GenerateResult::Ok:
            if (systemEntropyScopes > 0)
                mixSystemEntropy(buffer, static_cast<size_t>(length));
            return 1;
        case crypto::GenerateResult::Broken:
            notifyFail(v4proto::RandomBroken);
            return 0;
        case crypto::GenerateResult::Failed:
            notifyFail(v4proto::InternalFatalError);
            return 0;
        }
    } catch (const std::exception &e) {
        logEscaped("bytes", e.what());
    } catch (...) {
        logEscaped("bytes", "unknown exception");
    }
    return 0;
}

void bridgeCleanup() noexcept {}

// OpenSSL's entropy offers are accepted and dropped.
int bridgeAdd(const void *, int, double) noexcept { return 1; }

// The process has no pseudo-random mode.
int bridgePseudorand(unsigned char *, int) noexcept { return 0; }

int bridgeStatus() noexcept
{
    try {
        auto source = currentSource();
        return source && source->isReady() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

const RAND_METHOD bridgeMethod = {
    bridgeSeed, bridgeBytes, bridgeCleanup, bridgeAdd, bridgePseudorand, bridgeStatus,
};

} // namespace

RANDAdapter::SystemEntropyScope::SystemEntropyScope() { ++systemEntropyScopes; }

RANDAdapter::SystemEntropyScope::~SystemEntropyScope() { --systemEntropyScopes; }

RANDAdapter::RANDAdapter() = default;
RANDAdapter::~RANDAdapter() = default;

std::shared_ptr<RANDAdapter> RANDAdapter::getInstance()
{
    static std::shared_ptr<RANDAdapter> instance;
    static std::once_flag once;
    std::call_once(once, [] {
        instance.reset(new RANDAdapter);
        if (!RAND_set_rand_method(&bridgeMethod))
            v4proto::logger()->error("RANDAdapter: RAND_set_rand_method failed");
    });
    return instance;
}

boost::signals2::connection RANDAdapter::subscribeOnRandomFail(std::function<void(v4proto::Errors)> slot)
{
    return randomFail.connect(std::move(slot));
}

boost::signals2::connection
RANDAdapter::subscribeOnRandomSeedUpdate(std::function<void(std::shared_ptr<V4SecContainer>)> slot)
{
    return seedUpdate.connect(std::move(slot));
}

void RANDAdapter::notifyRandomFail(v4proto::Errors error) { randomFail(error); }

void RANDAdapter::notifyRandomSeedUpdate(const std::shared_ptr<V4SecContainer> &seed) { seedUpdate(seed); }

void RANDAdapter::unsubscribeAll()
{
    randomFail.disconnect_all_slots();
    seedUpdate.disconnect_all_slots();
}
