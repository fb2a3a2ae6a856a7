// The description of one software update package as the access server's
// update service lists it and the local patch list keeps it.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

struct PatchMetaFile {
    std::string to_version;
    std::string release_date;
    std::string application;
    bool readyForUpdate = false;

    PatchMetaFile() = default;
    // Reads the four members leniently, then refuses a package without a
    // version ("to_version empty") or an application ("application empty")
    // with utils::LogException<std::runtime_error>.
    explicit PatchMetaFile(const nlohmann::json &value);

    // Whether the package is ready does not make it another package.
    bool operator==(const PatchMetaFile &other) const;
    bool operator!=(const PatchMetaFile &other) const { return !(*this == other); }
};

// "from_version" repeats "to_version": the record holds no other version,
// and readers of the list expect the member.
void to_json(nlohmann::json &value, const PatchMetaFile &patch);
