/*
 * Reads one package record out of JSON and writes it back. The checks sit only in the reading
 * constructor, so a default-constructed record can be written out with empty texts that reading it
 * again would refuse.
 */
#include "Utils/PatchMetaFile.h"

#include "Utils/Exceptions.h"
#include "Utils/JsonUtils.h"

#include <nlohmann/json.hpp>

PatchMetaFile::PatchMetaFile(const nlohmann::json &value)
    : to_version(utils::getValue(value, "to_version", "")),
      release_date(utils::getValue(value, "release_date", "")),
      application(utils::getValue(value, "application", "")),
      readyForUpdate(utils::getValue(value, "readyForUpdate", false))
{
    if (to_version.empty())
        throw utils::LogException<std::runtime_error>(__FILE__, "PatchMetaFile", __LINE__, "to_version empty");
    if (application.empty())
        throw utils::LogException<std::runtime_error>(__FILE__, "PatchMetaFile", __LINE__, "application empty");
}

bool PatchMetaFile::operator==(const PatchMetaFile &other) const
{
    return to_version == other.to_version && release_date == other.release_date && application == other.application;
}

void to_json(nlohmann::json &value, const PatchMetaFile &patch)
{
    // A list of pairs that each start with a string becomes a JSON object, not an array. The
    // reading constructor takes no "from_version", so the version comes back through "to_version"
    // alone.
    value = nlohmann::json{{"from_version", patch.to_version},
                           {"to_version", patch.to_version},
                           {"release_date", patch.release_date},
                           {"application", patch.application},
                           {"readyForUpdate", patch.readyForUpdate}};
}
