// The protected resources the TLS service offers the user, and one update
// record per access server: "settings-tlsUser.json" in the owner's ".vrt"
// folder, written by the GUI, the command engine and the TLS service when
// it merges a downloaded resource list.
#pragma once

#include "settings/settings.h"
#include "vrtcore_export.h"

#include <cstdint>
#include <string>
#include <vector>

struct VRTCORE_API Resource {
    uint64_t id = 0;
    // A code that the TLS service and the GUI assign and interpret.
    uint32_t type = 0;
    std::string name;
    std::string host;
    uint16_t remotePort = 0;
    uint16_t localPort = 0;
    // Held in memory only, never in the file.
    std::string description;
    // The access server the resource is reached through.
    uint64_t tlsServerId = 0;
    std::string hostForHandshake;
    bool isStartPage = false;
    bool isFavourite = false;

    // All eleven fields, description included.
    bool operator==(const Resource &other) const;
    bool operator!=(const Resource &other) const { return !(*this == other); }
};

struct UpdateUserInfo {
    uint64_t tlsServerId = 0;
    std::string updateCertName;
    // Raw bytes; hexadecimal in the file.
    std::string hashConfig;
};

struct UserSettingsData {
    std::vector<Resource> resources;
    std::vector<Resource> tunnels;
    std::vector<UpdateUserInfo> updateUserInfo;
};

class VRTCORE_API UserSettings : public ISettings<UserSettingsData> {
public:
    // The real user behind the process (Personals::getGUIUsername).
    UserSettings();
    // `user`, or the real user when it is empty.
    explicit UserSettings(const std::string &user);

    std::string getPath() const override;
    nlohmann::json toJson() const override;
    // "resources", "tunnels" and "updateUserInfo" are required (the JSON
    // library's out-of-range error names a missing one). An element that
    // lacks one of its required keys is kept with what it had, and makes
    // the result false.
    bool fromJson(const nlohmann::json &value) override;

    // True when "id", "type", "name", "host" and "tlsServerId" were present;
    // a "type" that is not a number raises the type error.
    bool resourceFromJson(const nlohmann::json &value, Resource &resource);
    nlohmann::json resourceToJson(const Resource &resource) const;
    // True when all three keys were present; a "hashConfig" of odd length or
    // with a character that is not a hexadecimal digit raises.
    bool updateUserInfoFromJson(const nlohmann::json &value, UpdateUserInfo &info);
    nlohmann::json updateUserInfoToJson(const UpdateUserInfo &info) const;
};
