// The access servers the user works with and the TLS service's logging
// options: "settings-tlsPublic.json" in the owner's ".vrt" folder, watched
// and reread by the TLS service.
#pragma once

#include "settings/settings.h"
#include "vrtcore_export.h"

#include <cstdint>
#include <string>
#include <vector>

struct VRTCORE_API TlsServer {
    // Resources and update records name their server by this number.
    uint64_t tlsServerId = 0;
    std::string name;
    std::string host;
    // Set by the TLS service: the server's configuration is current.
    bool isConfigActual = false;

    bool operator==(const TlsServer &other) const;
    bool operator!=(const TlsServer &other) const { return !(*this == other); }
};

// Stored as given; the TLS service gives the values their meaning.
struct TlsLoggingSettings {
    bool fileLoggingEnabled = false;
    bool sessionLogsEnabled = false;
    std::string fileLoggingDirectory;
    uint64_t fileLogMaxSize = 0;
    uint32_t logLevel = 0;
};

struct PublicSettingsData {
    std::vector<TlsServer> servers;
    TlsLoggingSettings logging;
};

class VRTCORE_API PublicSettings : public ISettings<PublicSettingsData> {
public:
    // The real user behind the process (Personals::getGUIUsername).
    PublicSettings();
    // `user`, or the real user when it is empty.
    explicit PublicSettings(const std::string &user);

    std::string getPath() const override;
    nlohmann::json toJson() const override;
    // "servers" and "logging" are required: without either the JSON
    // library's out-of-range error (naming the key) is raised, with the
    // servers read so far already in the record.
    bool fromJson(const nlohmann::json &value) override;

    bool serverFromJson(const nlohmann::json &value, TlsServer &server);
    nlohmann::json serverToJson(const TlsServer &server) const;
    bool tlsLoggerFromJson(const nlohmann::json &value);
    nlohmann::json tlsLoggerToJson() const;
};
