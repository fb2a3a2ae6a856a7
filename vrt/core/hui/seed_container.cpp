/*
 * Packs a generator seed into a key container and takes it out again. makeContainer seeds a random
 * source, draws a salt from it and returns the bytes of a newly generated container; readSeed
 * loads such bytes and extracts the seed. Both get the password from containerPassword, so
 * changing its result would leave stored containers unreadable.
 */
#include "hui/seed_container.h"

#include "config/secret_text.h"
#include "log/log.h"
#include "vrtcore_settings.h"

#include <crypto/hlcrypt_random.h>

#include <cstring>

namespace vrt::seed {

namespace {

constexpr size_t kSaltLength = 24;
// The key usage every seed container carries.
constexpr unsigned short kSeedKeyUsage = 16;

} // namespace

V4SecContainer containerPassword()
{
    const VrtSecContainer decoded = vrt::config::base64Decode(vrt::settings::kSeedContainerPassword);
    V4SecContainer out;
    out.assign(decoded.data(), decoded.size());
    return out;
}

std::vector<char> makeContainer(const V4SecContainer &seed, const std::string &who)
{
    if (seed.bytes.size() != kSeedLength) {
        vrt::log::error("%s random can`t set seed") % who;
        return {};
    }
    auto random = crypto::getConnectionRandom(false);
    V4SecContainer next;
    // setCustomSeed fills `next`, which generate() below takes, so the salt can be drawn only
    // after this call succeeds.
    if (!random || !random->setCustomSeed(seed, next)) {
        vrt::log::error("%s random can`t set seed") % who;
        return {};
    }
    V4SecContainer salt;
    if (!random->generate(salt, kSaltLength, next)) {
        vrt::log::error("%s random can`t generate salt") % who;
        return {};
    }
    // strlen leaves the terminating NUL out of the key.
    V4MaskedSecContainer key(reinterpret_cast<const uint8_t *>(vrt::settings::kSeedPlaceholderKey),
                             std::strlen(vrt::settings::kSeedPlaceholderKey));
    V4MaskedSecContainer masked(seed.bytes.data(), seed.bytes.size());
    auto container = crypto::createPcks15Container();
    if (!container || !container->generate(key, masked, containerPassword(), salt, 0, kSeedKeyUsage, 0)) {
        vrt::log::error("%s can`t generate the seed container") % who;
        return {};
    }
    return container->getBinary();
}

bool readSeed(const std::vector<char> &bytes, V4MaskedSecContainer &seed)
{
    auto container = crypto::createPcks15Container();
    if (!container || !container->load(bytes))
        return false;
    V4MaskedSecContainer found(kSeedLength);
    if (container->extractSeed(found, containerPassword()) != crypto::Success)
        return false;
    // The length can be tested only on the unmasked body, so the seed is copied out of its mask
    // here.
    V4SecContainer plain;
    found.body(plain);
    if (plain.bytes.size() != kSeedLength)
        return false;
    // Assigned after the last check, so a failed read leaves the caller's seed as it was.
    seed = std::move(found);
    return true;
}

} // namespace vrt::seed
