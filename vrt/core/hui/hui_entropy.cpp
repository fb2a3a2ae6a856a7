// Entropy from the user: the module switch, gathering with its switch-off
// answer, the per-user seed file and its age, and fresh seeds for key
// containers and the connection random generator.
#include "hui/codes.h"
#include "hui/hui.h"
#include "hui/seed_container.h"
#include "log/log.h"
#include "messages/error_codes.h"
#include "settings/entropy_seed_settings.h"
#include "settings/personals.h"

#include <crypto/hlcrypt_random.h>
#include <crypto/pkey_container.h>
#include <crypto/system_random.h>
#include <secstore/mask_scontainer.h>

#include <nlohmann/json.hpp>

#include <syslog.h>

#include <cstdlib>

namespace UserInterface {

namespace {

constexpr int kModuleOff = 1602;
constexpr size_t kSeedSize = vrt::seed::kSeedLength;
constexpr long kSeedLifeDays = 365;
constexpr int kSeedWarningDays = 14;
constexpr long kDay = 86400;

// The engine user's seed file, or the one the engine was told to use.
class SeedFile : public EntropySeedSettings {
public:
    SeedFile(const std::string &user, std::string path) : EntropySeedSettings(user), path(std::move(path)) {}
    std::string getPath() const override { return path.empty() ? EntropySeedSettings::getPath() : path; }

private:
    std::string path;
};

void wipeEntered(std::string &text)
{
    if (!text.empty())
        crypto::systemRandom(reinterpret_cast<uint8_t *>(text.data()), text.size());
}

} // namespace

std::string HUI::entropySeedPath() const
{
    return options.entropySeedPath;
}

bool HUI::disableEntropy()
{
    try {
        return putConfigCommand(CFG_DISABLE_ENTROPY, nullptr) == 0;
    } catch (const std::exception &) {
        return false;
    }
}

bool HUI::disableEntropyVerbosely()
{
    displayMessage(vrt::messages::error_string(kModuleOff), 3);
    return disableEntropy();
}

std::pair<int, std::string> HUI::tryGenerateEntropy(int protocol)
{
    if (!isEntropyEnabled())
        return {-1608, {}};
    std::string seed;
    const int result = generateEntropy(seed, protocol);
    if (std::abs(result) == kModuleOff)
        disableEntropy();
    return {result, std::move(seed)};
}

int HUI::updateEntropySeed()
{
    auto [result, seed] = tryGenerateEntropy(4);
    if (result != 0) {
        wipeEntered(seed);
        vrt::log::info("Entropy seed generation failed");
        return result;
    }
    const int stored = updateEntropySeed(seed);
    wipeEntered(seed);
    return stored;
}

int HUI::updateEntropySeed(const std::string &seed)
{
    if (seed.empty()) {
        vrt::log::info("Entropy seed is empty");
        return -kModuleOff;
    }
    // Written whole through a temporary file and readable by its owner
    // alone: whoever could plant or read the seed would know what the
    // generator starts from.
    SeedFile file(username, entropySeedPath());
    file.data.seed = seed;
    file.data.timestamp = options.clock.now();
    if (!file.saveConfig()) {
        vrt::log::info("Cannot save entropy seed to file");
        return -kModuleOff;
    }
    return 0;
}

int HUI::checkEntropySeedValidity()
{
    SeedFile file(username, entropySeedPath());
    if (!file.loadConfig()) {
        vrt::log::info("Failed to load entropy seed from file");
        return -2;
    }
    // A short seed cannot seed the generator: it counts as none, so that
    // a new one is asked for.
    if (file.data.seed.size() < kSeedSize) {
        vrt::log::info("Entropy seed is empty");
        return -1;
    }
    const long now = options.clock.now();
    const long saved = static_cast<long>(file.data.timestamp);
    const long days = (now - saved) / kDay;
    if (days > kSeedLifeDays - 1) {
        vrt::log::info("Entropy seed is expired (time saved: %ld, time now: %ld)") % saved % now;
        return -1;
    }
    const int left = static_cast<int>(kSeedLifeDays - days);
    if (left <= kSeedWarningDays) {
        vrt::log::info("Entropy seed will expire in %d days (time saved: %ld, time now: %ld)") % left % saved % now;
        return left;
    }
    return 0;
}

bool HUI::setSeedIntoConnectionRandom()
{
    SeedFile file(username, entropySeedPath());
    if (!file.loadConfig()) {
        vrt::log::error("Cannot set seed into connection random: Entropy seed is empty");
        return false;
    }
    V4SecContainer seed;
    seed.assign(reinterpret_cast<const uint8_t *>(file.data.seed.data()), file.data.seed.size());
    V4SecContainer next;
    // The generator takes only a whole seed and says so otherwise.
    const bool installed = crypto::getConnectionRandom(false)->setCustomSeed(seed, next);
    if (!installed)
        vrt::log::error("Cannot set seed into connection random: Operation failed");
    return installed;
}

int HUI::changeEntropy(crypto::pkeyContainer *container, const std::string &password)
{
    V4SecContainer passwordCopy;
    passwordCopy.assign(reinterpret_cast<const uint8_t *>(password.data()), password.size());
    struct Wipe {
        V4SecContainer &secret;
        ~Wipe()
        {
            if (!secret.bytes.empty())
                crypto::systemRandom(secret.bytes.data(), secret.bytes.size());
        }
    } wipePassword{passwordCopy};

    if (!isEntropyEnabled())
        return -1608;
    std::string seed;
    const int result = generateEntropy(seed, 4);
    if (std::abs(result) == kModuleOff)
        disableEntropy();
    if (result != 0) {
        wipeEntered(seed);
        return result;
    }
    // A front end that claims success with a short seed has given none.
    if (seed.size() < kSeedSize) {
        wipeEntered(seed);
        return -14;
    }
    V4MaskedSecContainer masked(reinterpret_cast<const uint8_t *>(seed.data()), kSeedSize);
    wipeEntered(seed);
    if (!container)
        return -1126;
    const int updated = container->updateSeed(masked, passwordCopy);
    if (updated == 0)
        return 0;
    if (updated == 8) {
        vrt::log::error(vrt::messages::titled_error_string(-1086));
        return -1086;
    }
    return -1126;
}

} // namespace UserInterface
