/*
 * Converts the update records between JSON and memory and keeps the patch list in its file. The
 * resource items are read leniently, with a default for each member, while a patch list must have
 * both of its members. Loading and saving a patch list go through the same JSON conversions, so a
 * member added to one direction has to be added to the other.
 */
#include "EngineDataTypes/UpdateDataTypes.h"

#include "Utils/FileUtils.h"
#include "Utils/JsonUtils.h"
#include "Utils/Log.h"

#include "utils/utils.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace engine {

void ProxyResource::fromJson(const nlohmann::json &value, std::int32_t documentVersion)
{
    frontendname = utils::getValue(value, "frontendname", "");
    with_startpage = utils::getValue(value, "with_startpage", false);
    localport = utils::getValue(value, "localport", std::uint16_t{443});
    version = documentVersion;
}

bool ProxyResource::operator==(const ProxyResource &other) const
{
    // The document version is left out, so the same item delivered by a newer document version
    // still compares equal.
    return frontendname == other.frontendname && localport == other.localport &&
           with_startpage == other.with_startpage;
}

void TunnelResource::fromJson(const nlohmann::json &value, std::int32_t documentVersion)
{
    name = utils::getValue(value, "name", "");
    serverport = utils::getValue(value, "serverport", std::uint16_t{443});
    version = documentVersion;
}

bool TunnelResource::operator==(const TunnelResource &other) const
{
    return name == other.name && serverport == other.serverport;
}

std::int32_t ResourceConfig::version() const
{
    if (!proxies.empty())
        return proxies.front().version;
    if (!tunnels.empty())
        return tunnels.front().version;
    throw std::out_of_range("the configuration is empty and has no version");
}

void to_json(nlohmann::json &value, const ProxyResource &proxy)
{
    value = nlohmann::json{{"frontendname", proxy.frontendname}, {"with_startpage", proxy.with_startpage}};
    // Every version but 1 writes the port, also when it is the default 443.
    if (proxy.version != 1)
        value["localport"] = proxy.localport;
}

void to_json(nlohmann::json &value, const TunnelResource &tunnel)
{
    value = nlohmann::json{{"name", tunnel.name}, {"serverport", tunnel.serverport}};
}

void to_json(nlohmann::json &value, const ResourceConfig &config)
{
    value = nlohmann::json::object();
    // Both members are written even when their vectors are empty, as empty arrays, so the shape of
    // the hashed text does not depend on the content.
    value["proxies"] = config.proxies;
    value["tunnels"] = config.tunnels;
}

PatchList::PatchList(const nlohmann::json &value)
{
    from_json(value, *this);
}

bool PatchList::operator==(const PatchList &other) const
{
    return patchInfo == other.patchInfo && readyForUpdate == other.readyForUpdate;
}

std::string PatchList::filePath(const std::string &folder)
{
    return folder + "/" + kFileName;
}

PatchList PatchList::loadConfig(const std::string &folder)
{
    const std::string path = filePath(folder);
    struct stat st {};
    // A path that exists but is not a regular file, such as a directory, is treated like a missing
    // one. The returned list is empty and not ready for update.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        VRTTLS_LOG(error, "Cannot load config %s") % path;
        return {};
    }
    return PatchList(parse_json_config(path));
}

bool PatchList::saveConfig(const std::string &folder) const
{
    // Not world-writable: the folder holds what the updater will install.
    if (vrt::mkdir_p(folder, 0755) != 0) {
        VRTTLS_LOG(error, "Cannot create directory %s") % folder;
        return false;
    }
    return write_json_file(filePath(folder), nlohmann::json(*this));
}

void PatchList::remove(const std::string &folder)
{
    ::unlink(filePath(folder).c_str());
}

void from_json(const nlohmann::json &value, PatchList &list)
{
    // The packages are appended before "readyForUpdate" is read, so an exception at the second
    // member leaves them in the list. In the constructor this does no harm, as the object is then
    // never completed.
    for (const nlohmann::json &element : value.at("patchInfo"))
        list.patchInfo.emplace_back(element);
    list.readyForUpdate = value.at("readyForUpdate").get<bool>();
}

void to_json(nlohmann::json &value, const PatchList &list)
{
    value = nlohmann::json{{"patchInfo", list.patchInfo}, {"readyForUpdate", list.readyForUpdate}};
}

} // namespace engine
