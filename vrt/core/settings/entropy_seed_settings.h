// The user's stored entropy seed, "entropySeedConfig.json" in the owner's
// ".vrt" folder: the client command engine writes it after gathering
// entropy, judges its age by the time stamp and feeds it to a connection's
// random generator.
#pragma once

#include "settings/settings.h"
#include "vrtcore_export.h"

#include <cstdint>
#include <string>

struct VRTCORE_API EntropySeedSettingsData {
    // Raw bytes; Base64 in the file.
    std::string seed;
    // Seconds since the epoch at which the seed was stored.
    int64_t timestamp = 0;

    EntropySeedSettingsData() = default;
    EntropySeedSettingsData(const EntropySeedSettingsData &) = default;
    EntropySeedSettingsData &operator=(const EntropySeedSettingsData &) = default;
    // The seed's bytes are wiped with the record.
    ~EntropySeedSettingsData();
};

class VRTCORE_API EntropySeedSettings : public ISettings<EntropySeedSettingsData> {
public:
    // The real user behind the process (Personals::getGUIUsername).
    EntropySeedSettings();
    // Exactly `user`: an empty name has no path, so nothing is read or written.
    explicit EntropySeedSettings(const std::string &user);

    std::string getPath() const override;
    nlohmann::json toJson() const override;
    // Replaces seed and timestamp, with "" and 0 for missing members; true
    // only when both were present. Base64 is read leniently: decoding stops
    // at the first padding or foreign character.
    bool fromJson(const nlohmann::json &value) override;
    // Only the owner may read the seed: whoever knows it knows part of what
    // the generator is seeded with.
    int getAccess() const override;
};
