// A login account has no key container of its own, yet the newer protocol's
// connect needs a generator seed: the account gets a seed container in the
// user's seed storage, and its KEY_META says where it lies.
#include "certs/cert_keys_internal.h"
#include "config/cert_metadata.h"
#include "config/secret_text.h"
#include "hui/hui.h"
#include "hui/seed_container.h"
#include "keystorage/key_storage.h"
#include "log/log.h"
#include "settings/entropy_seed_settings.h"
#include "hui/result_codes.h"

#include <cstring>
#include <memory>

namespace UserInterface {

namespace {


CertMetadata::Record seedIntRecord(int32_t type, int32_t value)
{
    CertMetadata::Record r;
    r.type = type;
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
    r.value.assign(bytes, sizeof bytes);
    return r;
}

} // namespace

int HUI::fillSeedInfo(_Account &account, int protocolGeneration)
{
    // The stored seed, unless it is missing or too short to fill a
    // generator seed: then a fresh one from the user.
    std::string seed;
    {
        EntropySeedSettings settings(username);
        if (settings.loadConfig())
            seed = settings.data.seed;
    }
    if (seed.size() < vrt::seed::kSeedLength) {
        detail::wipe(seed);
        auto [r, fresh] = tryGenerateEntropy(protocolGeneration);
        if (r != 0) {
            detail::wipe(fresh);
            return r;
        }
        seed = std::move(fresh);
        if (seed.size() < vrt::seed::kSeedLength) {
            detail::wipe(seed);
            vrt::log::error("decryptRasProfileV4 random can`t set seed");
            return kKeyNotGenerated;
        }
    }
    V4SecContainer plainSeed;
    plainSeed.assign(reinterpret_cast<const uint8_t *>(seed.data()), vrt::seed::kSeedLength);
    detail::wipe(seed);

    std::vector<char> container = vrt::seed::makeContainer(plainSeed, "decryptRasProfileV4");
    if (container.empty())
        return kKeyNotGenerated;
    SecContainer bytes(reinterpret_cast<const uint8_t *>(container.data()),
                       reinterpret_cast<const uint8_t *>(container.data()) + container.size());
    detail::wipe(container);

    PContext ctx(*this);
    std::unique_ptr<KeyStorage, void (*)(KeyStorage *)> storage(KeyStorage::Open(ctx, "", "", SEED_FS),
                                                                KeyStorage::Close);
    if (!storage)
        return vrt::keystorage::kStorageNotOpened;
    const int index = storage->Add(bytes);
    bytes.wipe();
    storage.reset();
    if (index < 0)
        return vrt::keystorage::kKeyNotSaved;

    CertMetadata::Record device;
    device.type = 1;
    const SecContainer image = CertMetadata(std::vector<CertMetadata::Record>{seedIntRecord(2, SEED_FS),
                                                                              seedIntRecord(0, index), device});
    account.keyMeta = vrt::config::base64Encode(image.data(), image.size());
    account.presenceMask |= _Account::KeyMeta;
    return 0;
}

} // namespace UserInterface
