// The records a configuration update passes around: one access server's
// proxy and tunnel items with the raw documents they came from, and the
// local list of software update packages. Their JSON forms keep the members
// in ascending key order: the updater hashes the serialised configuration,
// so the order and the members written are part of the stored format.
#pragma once

#include "Utils/PatchMetaFile.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

// One item of the proxies document.
struct ProxyResource {
    std::string frontendname;
    std::uint16_t localport = 443;
    bool with_startpage = false;
    // The version of the document the item came from.
    std::int32_t version = 1;

    // Missing or mistyped members keep their defaults (logged); never throws
    // because of the content.
    void fromJson(const nlohmann::json &value, std::int32_t documentVersion);

    bool operator==(const ProxyResource &other) const;
    bool operator!=(const ProxyResource &other) const { return !(*this == other); }
};

// One item of the tunnels document.
struct TunnelResource {
    std::string name;
    std::uint16_t serverport = 443;
    std::int32_t version = 1;

    void fromJson(const nlohmann::json &value, std::int32_t documentVersion);

    bool operator==(const TunnelResource &other) const;
    bool operator!=(const TunnelResource &other) const { return !(*this == other); }
};

// What one access server delivered.
struct ResourceConfig {
    std::vector<ProxyResource> proxies;
    std::vector<TunnelResource> tunnels;
    std::string proxiesText;
    std::string tunnelsText;

    bool empty() const { return proxies.empty() && tunnels.empty(); }
    // The version of the first proxy, else of the first tunnel; an empty
    // configuration has none (std::out_of_range).
    std::int32_t version() const;
};

// Version 1 documents carried no "localport": writing it would change the
// hash of every configuration already stored.
void to_json(nlohmann::json &value, const ProxyResource &proxy);
void to_json(nlohmann::json &value, const TunnelResource &tunnel);
// "proxies" and "tunnels" only; the raw texts are not part of it.
void to_json(nlohmann::json &value, const ResourceConfig &config);

// The content of the local patch list file.
struct PatchList {
    static constexpr char kFileName[] = "TlsClientPatchList.json";

    std::vector<PatchMetaFile> patchInfo;
    bool readyForUpdate = false;

    PatchList() = default;
    // "patchInfo" and a boolean "readyForUpdate" are required (the JSON
    // library's errors); a package the description refuses fails the whole list.
    explicit PatchList(const nlohmann::json &value);

    bool operator==(const PatchList &other) const;
    bool operator!=(const PatchList &other) const { return !(*this == other); }

    static std::string filePath(const std::string &folder);
    // A missing file gives an empty list (logged); a damaged one throws.
    static PatchList loadConfig(const std::string &folder);
    // Creates the folder (0755) as needed; false, logged, when the folder or
    // the file cannot be written. The old file stays whole on a failure.
    bool saveConfig(const std::string &folder) const;
    // Deletes the file; a failure is ignored.
    static void remove(const std::string &folder);
};

// Appends the packages of `value` to `list` and takes its "readyForUpdate".
void from_json(const nlohmann::json &value, PatchList &list);
void to_json(nlohmann::json &value, const PatchList &list);

} // namespace engine
