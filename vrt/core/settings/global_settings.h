// "/etc/vrt/settings-tlsGlobal.json": the TLS service's local proxy port,
// its update and connection parameters, the TLS versions it offers and the
// switches that choose its GOST cipher suites.
#pragma once

#include "settings/settings.h"

#include <cstdint>
#include <string>

// TLS versions to offer: 192 ("1_0"), 3072 ("1_2") and their union 3264
// ("1_0_OR_1_2").
using TlsProtocolCode = uint16_t;
inline constexpr TlsProtocolCode kTlsProtocol1_0 = 0x00C0;
inline constexpr TlsProtocolCode kTlsProtocol1_2 = 0x0C00;
inline constexpr TlsProtocolCode kTlsProtocol1_0Or1_2 = 0x0CC0;

// The code of exactly that text; 3264 for any other.
VRTCORE_API TlsProtocolCode strToTlsProtocolCode(const std::string &text);
// The code's text; "Unknown tls protocol code: <code>" outside the table.
VRTCORE_API std::string tlsProtocolCodeToStr(TlsProtocolCode code);

struct GlobalSettingsData {
    std::string default_certificate_subject;
    std::string default_certificate_serial;
    std::string default_browser;
    bool use_nontransparent_proxy = false;
    uint16_t port = 15197; // the explicit proxy's port on 127.0.0.1
    bool self_test = true;
    bool validate_certificate = false;
    bool tunneled_applications = false;
    bool notify_launch = true;
    bool auto_update = true;
    uint16_t check_update_period = 1;
    uint16_t timeout_connection = 120;
    uint32_t max_attempt_count = 3;
    TlsProtocolCode protocol_version = kTlsProtocol1_0Or1_2;
    bool set_cipher_params = true; // the list follows the two switches below
    bool disable_magma = false;
    bool disable_grasshopper = false;
    bool simple_mode = false;
};

class VRTCORE_API GlobalSettings : public ISettings<GlobalSettingsData> {
public:
    // Without a name the file keeps the owner the writing process gives it.
    GlobalSettings() = default;
    explicit GlobalSettings(const std::string &user) : ISettings(user) {}

    std::string getPath() const override;
    nlohmann::json toJson() const override;
    // A missing or null "protocol_version" resets the versions to 3264.
    bool fromJson(const nlohmann::json &value) override;

    // The GOST suites for the record, ":"-joined, under the names the
    // access servers use (OpenSSL 3 takes them through the suite-name map
    // of the constant tables): Kuznyechik and Magma unless switched off,
    // then always the three GOST 28147-89 suites.
    static std::string getCipherList(const GlobalSettingsData &data);

    static constexpr char kPath[] = "/etc/vrt/settings-tlsGlobal.json";
};
