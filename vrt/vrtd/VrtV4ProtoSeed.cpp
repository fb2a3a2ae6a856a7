// The newer protocol client's key material: the seed of the connection's
// random source taken from the profile's container at construction, the key
// container or seed handed to the library at each connect, and the renewed
// container or seed the library hands back for storage.
#include "VrtV4ProtoClient.h"

#include "config/secret_text.h"
#include "entropy/hardware_hooks.h"
#include "hui/seed_container.h"
#include "log/log.h"
#include "messages/catalogue.h"
#include "messages/error_codes.h"

#include <crypto/hlcrypt_random.h>
#include <crypto/pkey_container.h>

#include <libintl.h>

#include <algorithm>
#include <cstring>

namespace {

// Common result of the failures in extractSeed, so its caller learns that the key did not load but
// not at which step. A container that cannot be created or loaded leaves no log line here; the
// later steps each log one.
constexpr int32_t kKeyNotLoaded = -1085;
// Length in bytes a seed must have: extractSeed and GetSeedOnly compare the unmasked seed with it
// and refuse a shorter or longer one.
constexpr size_t kSeedLength = crypto::gost_seed_len;

const char *tr(const char *text) { return dgettext(vrt::messages::kTextDomain, text); }

V4SecContainer plainOf(const VrtPasswd &password)
{
    VrtSecContainer plain;
    password.getPasswdContainer(plain);
    V4SecContainer out;
    out.assign(plain.data(), plain.size());
    return out;
}

// The profile's container bytes in a copy that is overwritten on release.
struct ContainerCopy {
    explicit ContainerCopy(const SecContainer &bytes) : data(bytes.begin(), bytes.end()) {}
    // Runs on each way out of the scope, so the early return in extractSeed wipes the bytes too.
    ~ContainerCopy() { vrt::wipeChars(data); }
    std::vector<char> data;
};

// The seed stored in the profile's login seed container.
bool seedOf(const vrt::ProfileData &profile, V4MaskedSecContainer &seed)
{
    ContainerCopy copy(profile.keyContainer);
    return vrt::seed::readSeed(copy.data, seed);
}

} // namespace

// Seeds the connection's random source in two rounds: the stored seed goes in first, then
// kSeedLength bytes generated from that state replace it. The source therefore does not go on
// running from the stored value itself.
int32_t VrtV4ProtoClient::extractSeed(const vrt::ProfileData &profile)
{
    // With tarnvik usable the profile's container is not opened at all. GetSeedOnly and
    // OnUpdateSeed branch on the same call, so the three have to change together.
    if (tarnvik::can_be_used())
        return 0;
    auto random = crypto::getConnectionRandom(false);
    V4MaskedSecContainer seed(kSeedLength);
    // Type 0 opens the container with the profile's key password; the other types hold a seed
    // container, whose password comes from vrt::seed, which also builds such containers for
    // makeSeedContainer.
    const V4SecContainer password =
        m_params.authType != 0 ? vrt::seed::containerPassword() : plainOf(profile.keyPassword);
    auto container = crypto::createPcks15Container();
    {
        // The inner block ends the copy's life right after loading, before any work with the seed
        // starts.
        ContainerCopy copy(profile.keyContainer);
        if (!container || !container->load(copy.data))
            return kKeyNotLoaded;
    }
    if (container->extractSeed(seed, password) != crypto::Success) {
        vrt::log::error("createV4ClientCert extractSeed");
        return kKeyNotLoaded;
    }
    V4SecContainer plain, next;
    seed.body(plain);
    if (plain.bytes.size() != kSeedLength || !random->setCustomSeed(plain, next)) {
        vrt::log::error("createV4ClientCert random can`t set seed");
        return kKeyNotLoaded;
    }
    V4SecContainer fresh;
    if (!random->generate(fresh, kSeedLength, next)) {
        vrt::log::error("OnUpdateSeed random can`t generate salt");
        return kKeyNotLoaded;
    }
    if (!random->setCustomSeed(fresh, next)) {
        vrt::log::error("createV4ClientCert random can`t set seed");
        return kKeyNotLoaded;
    }
    return 0;
}

// The result is not null: without a profile it is an empty bundle, whereas GetSeedOnly reports its
// failures by a null pointer.
std::shared_ptr<v4proto::CryptoBundle_t> VrtV4ProtoClient::GetCryptoBundle()
{
    vrt::log::debug("GetCryptoBundle");
    auto bundle = std::make_shared<v4proto::CryptoBundle_t>();
    if (!m_profile)
        return bundle;
    bundle->password = plainOf(m_profile->keyPassword);
    bundle->keyContainer.assign(m_profile->keyContainer.begin(), m_profile->keyContainer.end());
    return bundle;
}

// The profile is needed only when tarnvik cannot be used; otherwise the seed is fresh entropy and
// m_profile may be null.
std::shared_ptr<v4proto::CryptoBundle_t> VrtV4ProtoClient::GetSeedOnly()
{
    vrt::log::debug("GetSeedOnly");
    V4MaskedSecContainer seed(kSeedLength);
    if (tarnvik::can_be_used()) {
        if (const int code = tarnvik::fill_entropy_v4(seed, nullptr, nullptr)) {
            vrt::log::error("%s") % vrt::messages::titled_error_string(code);
            return nullptr;
        }
    } else if (!m_profile || !seedOf(*m_profile, seed)) {
        return nullptr;
    }
    auto bundle = std::make_shared<v4proto::CryptoBundle_t>();
    seed.body(bundle->seed);
    // Catches a source that reported success but delivered another number of bytes.
    if (bundle->seed.bytes.size() != kSeedLength)
        return nullptr;
    return bundle;
}

bool VrtV4ProtoClient::OnUpdateCryptoContainer(const std::vector<char> &container)
{
    vrt::log::debug("OnUpdateCryptoContainer");
    if (!m_profile)
        return false;
    const SecContainer &stored = m_profile->keyContainer;
    // The sizes go first because std::equal with three iterators would read past a shorter stored
    // container. The cast matters for bytes from 0x80 up: 0xff as a signed char is -1 and would
    // not equal 255.
    if (container.size() == stored.size() &&
        std::equal(container.begin(), container.end(), stored.begin(),
                   [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; })) {
        vrt::log::error("%s") % tr("Cannot store new Key Container - Container has not been changed!");
        return false;
    }
    const auto *p = reinterpret_cast<const unsigned char *>(container.data());
    SecContainer renewed(p, p + container.size());
    const int r = m_profile->updateKey(renewed);
    // Wiped before the result is examined, so the failure path leaves no copy behind either.
    renewed.wipe();
    if (r != 0) {
        vrt::log::error("%s %d") % tr("Failed to update cryptocontainer") % r;
        vrt::log::error("%s") % tr("Failed to load user key infrastructure");
        return false;
    }
    return true;
}

std::vector<char> VrtV4ProtoClient::makeSeedContainer(const V4SecContainer &seed)
{
    return vrt::seed::makeContainer(seed, "OnUpdateSeed");
}

bool VrtV4ProtoClient::OnUpdateSeed(const V4SecContainer &seed)
{
    // Nothing is stored in this case, and the library is told that the update succeeded.
    if (tarnvik::can_be_used())
        return true;
    vrt::log::debug("OnUpdateSeed");
    if (!m_profile)
        return false;
    std::vector<char> container = makeSeedContainer(seed);
    if (container.empty())
        return false;
    const int r = m_profile->storeKey(reinterpret_cast<const uint8_t *>(container.data()), container.size());
    vrt::wipeChars(container);
    return r == 0;
}
