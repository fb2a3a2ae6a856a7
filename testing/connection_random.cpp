/*
 * Puts a seed, read from the system's random source or given by the caller, into the connection
 * random source.
 */
#include "connection_random.h"

#include "crypto/hlcrypt_random.h"
#include "crypto/system_random.h"

namespace vrt::test {

bool seedConnectionRandom()
{
    V4SecContainer seed, next;
    seed.bytes.resize(crypto::gost_seed_len);
    crypto::systemRandom(seed.bytes.data(), seed.bytes.size());
    return crypto::getConnectionRandom(false)->setCustomSeed(seed, next);
}

bool seedConnectionRandom(const std::vector<uint8_t> &bytes)
{
    V4SecContainer seed, next;
    seed.bytes.assign(bytes.begin(), bytes.end());
    // The length is compared first, so bytes of another length give false without reaching the
    // source.
    return seed.bytes.size() == crypto::gost_seed_len && crypto::getConnectionRandom(false)->setCustomSeed(seed, next);
}

} // namespace vrt::test
