// Start-up and checks shared by the libv4proto fuzz targets.
#pragma once

#include "crypto/crypto_helpers.h"
#include "crypto/hlcrypt_random.h"
#include "crypto/system_random.h"
#include "fuzz_inputs.h"
#include "logger.h"
#include "secstore/mask_scontainer.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace v4fuzz {

// The library as a product starts it, with its log lines dropped (they
// would cost more than the parsing) and the connection random source seeded.
inline void start()
{
    auto quiet = std::make_shared<spdlog::logger>("fuzz");
    v4proto::set_logger(quiet);
    quiet->set_level(spdlog::level::off);
    crypto::init();
    V4SecContainer seed, next;
    seed.bytes.resize(crypto::gost_seed_len);
    crypto::systemRandom(seed.bytes.data(), seed.bytes.size());
    crypto::getConnectionRandom(false)->setCustomSeed(seed, next);
}

inline V4SecContainer secret(const std::string &s)
{
    V4SecContainer c;
    c.assign(reinterpret_cast<const uint8_t *>(s.data()), s.size());
    return c;
}

inline std::vector<uint8_t> plainOf(const V4MaskedSecContainer &c)
{
    V4SecContainer p;
    c.body(p);
    return p.bytes;
}

// A damaged input opened to something that was never written.
[[noreturn]] inline void opened(const char *what)
{
    std::fprintf(stderr, "fuzz: %s opened to bytes that were never written\n", what);
    std::abort();
}

inline void expectKey(const V4MaskedSecContainer &key, const char *what)
{
    std::vector<uint8_t> k = plainOf(key);
    if (k != knownKey(k.size()) || (k.size() != 32 && k.size() != 64))
        opened(what);
}

inline void expectSeed(const V4MaskedSecContainer &seed, const char *what)
{
    if (plainOf(seed) != knownSeed())
        opened(what);
}

} // namespace v4fuzz
