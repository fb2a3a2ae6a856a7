/*
 * Converts the TLS service's settings to and from JSON and builds the cipher suite list that
 * follows from them. The protocol version is a number in the record but a name in the JSON, so
 * both directions pass through the shared name table. The suite list is computed from the record
 * passed in, not from the object's own data.
 */
#include "settings/global_settings.h"

#include "messages/constant_tables.h"

#include <nlohmann/json.hpp>

TlsProtocolCode strToTlsProtocolCode(const std::string &text)
{
    // The table is looked up by code elsewhere, so finding a code from its text means walking the
    // entries; the comparison is exact, including case.
    for (const auto &entry : vrt::tables::tls_protocol_names)
        if (entry.second == text)
            return entry.first;
    return kTlsProtocol1_0Or1_2;
}

std::string tlsProtocolCodeToStr(TlsProtocolCode code)
{
    const auto it = vrt::tables::tls_protocol_names.find(code);
    if (it != vrt::tables::tls_protocol_names.end())
        return it->second;
    // This text is not a name in the table, so it does not survive a round trip: code 5 is written
    // as "Unknown tls protocol code: 5" and read back as 3264.
    return "Unknown tls protocol code: " + std::to_string(code);
}

std::string GlobalSettings::getPath() const
{
    return kPath;
}

nlohmann::json GlobalSettings::toJson() const
{
    return {
        {"default_certificate_subject", data.default_certificate_subject},
        {"default_certificate_serial", data.default_certificate_serial},
        {"default_browser", data.default_browser},
        {"use_nontransparent_proxy", data.use_nontransparent_proxy},
        {"port", data.port},
        {"self_test", data.self_test},
        {"validate_certificate", data.validate_certificate},
        {"tunneled_applications", data.tunneled_applications},
        {"notify_launch", data.notify_launch},
        {"auto_update", data.auto_update},
        {"check_update_period", data.check_update_period},
        {"timeout_connection", data.timeout_connection},
        {"max_attempt_count", data.max_attempt_count},
        {"protocol_version", tlsProtocolCodeToStr(data.protocol_version)},
        {"set_cipher_params", data.set_cipher_params},
        {"disable_magma", data.disable_magma},
        {"disable_grasshopper", data.disable_grasshopper},
        {"simple_mode", data.simple_mode},
    };
}

bool GlobalSettings::fromJson(const nlohmann::json &value)
{
    // Members are read one by one and their results ignored, so an absent one does not fail the
    // whole read. The keys must match those in toJson; the order does not matter.
    unjson(value, "default_certificate_subject", data.default_certificate_subject);
    unjson(value, "default_browser", data.default_browser);
    unjson(value, "default_certificate_serial", data.default_certificate_serial);
    unjson(value, "use_nontransparent_proxy", data.use_nontransparent_proxy);
    unjson(value, "port", data.port);
    unjson(value, "self_test", data.self_test);
    unjson(value, "tunneled_applications", data.tunneled_applications);
    unjson(value, "notify_launch", data.notify_launch);
    unjson(value, "validate_certificate", data.validate_certificate);
    unjson(value, "auto_update", data.auto_update);
    unjson(value, "check_update_period", data.check_update_period);
    unjson(value, "timeout_connection", data.timeout_connection);
    unjson(value, "max_attempt_count", data.max_attempt_count);
    std::string protocol;
    // Unlike the other fields, this one is assigned on every read, even when the member is absent:
    // "1_2" gives 3072, while no member gives 3264 whatever the record held before.
    data.protocol_version =
        unjson(value, "protocol_version", protocol) ? strToTlsProtocolCode(protocol) : kTlsProtocol1_0Or1_2;
    unjson(value, "set_cipher_params", data.set_cipher_params);
    unjson(value, "disable_magma", data.disable_magma);
    unjson(value, "disable_grasshopper", data.disable_grasshopper);
    unjson(value, "simple_mode", data.simple_mode);
    return true;
}

std::string GlobalSettings::getCipherList(const GlobalSettingsData &data)
{
    // With set_cipher_params off, the two disable switches have no effect and the full list is
    // returned.
    if (!data.set_cipher_params)
        return vrt::tables::full_suite_list;
    std::string list;
    // Each optional suite brings its own trailing ":", so the older suites can follow directly.
    // With both switched off, the result is just the older suites, with no stray separator in
    // front. In an OpenSSL cipher list the order expresses preference, so Kuznyechik stays ahead
    // of Magma.
    if (!data.disable_grasshopper)
        list += std::string(vrt::tables::kKuznyechikSuite) + ":";
    if (!data.disable_magma)
        list += std::string(vrt::tables::kMagmaSuite) + ":";
    return list + vrt::tables::older_suites;
}
