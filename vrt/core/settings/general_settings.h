// "/etc/vrt/settings-general.json": when keys and certificates are announced
// as expiring, and how certificates are checked against CRLs.
#pragma once

#include "settings/settings.h"

#include <cstdint>
#include <string>

struct GeneralSettingsData {
    uint32_t keys_warning_expiration_days = 14;
    uint32_t cert_warning_expiration_days = 14;
    bool cert_ask_for_adding = true;
    bool cert_check_against_crl = true;
    uint32_t crl_allowed_expiration_days = 0; // a day counts 86400 seconds
    bool crl_auto_update = true;
    uint32_t crl_update_period = 12; // hours
};

class VRTCORE_API GeneralSettings final : public ISettings<GeneralSettingsData> {
public:
    // Without a name the file keeps the owner the writing process gives it.
    GeneralSettings() = default;
    explicit GeneralSettings(const std::string &user) : ISettings(user) {}

    std::string getPath() const override;
    nlohmann::json toJson() const override;
    bool fromJson(const nlohmann::json &value) override;
    int getAccess() const override;

    static constexpr char kPath[] = "/etc/vrt/settings-general.json";
};
