/*
 * Converts the expiry-warning and CRL settings to and from a flat JSON object. toJson and fromJson
 * must use the same key texts, or a saved value is not found again on reading.
 */
#include "settings/general_settings.h"

#include <nlohmann/json.hpp>

std::string GeneralSettings::getPath() const
{
    return kPath;
}

int GeneralSettings::getAccess() const
{
    // The owner may write; everyone else may only read.
    return 0644;
}

nlohmann::json GeneralSettings::toJson() const
{
    return {
        {"keys_warning_expiration_days", data.keys_warning_expiration_days},
        {"cert_warning_expiration_days", data.cert_warning_expiration_days},
        {"cert_ask_for_adding", data.cert_ask_for_adding},
        {"cert_check_against_crl", data.cert_check_against_crl},
        {"crl_allowed_expiration_days", data.crl_allowed_expiration_days},
        {"crl_auto_update", data.crl_auto_update},
        {"crl_update_period", data.crl_update_period},
    };
}

bool GeneralSettings::fromJson(const nlohmann::json &value)
{
    // The results of these calls are not examined, so an absent member does not make the read
    // fail: the method returns true unless a call throws.
    unjson(value, "keys_warning_expiration_days", data.keys_warning_expiration_days);
    unjson(value, "cert_warning_expiration_days", data.cert_warning_expiration_days);
    unjson(value, "cert_ask_for_adding", data.cert_ask_for_adding);
    unjson(value, "cert_check_against_crl", data.cert_check_against_crl);
    unjson(value, "crl_allowed_expiration_days", data.crl_allowed_expiration_days);
    unjson(value, "crl_auto_update", data.crl_auto_update);
    unjson(value, "crl_update_period", data.crl_update_period);
    return true;
}
