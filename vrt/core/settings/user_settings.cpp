/*
 * Keeps a user's resources, tunnels and update records and converts them to JSON and back for
 * SettingsFile. Resources and tunnels share one record form, while update records carry a hash
 * that is raw bytes in memory and hexadecimal in the file. Reading knows two kinds of trouble: a
 * record that lacks a required key is still stored but makes the result false, while a value of
 * the wrong kind or bad hexadecimal raises an exception and stops the load at that point.
 */
#include "settings/user_settings.h"

#include "settings/personals.h"

#include <boost/algorithm/hex.hpp>
#include <nlohmann/json.hpp>

#include <stdexcept>

namespace {

// Two digits of either case per byte.
std::string hashFromHex(const std::string &text)
{
    // "0aFF" gives the two bytes 0x0A and 0xFF. An odd number of digits and a character that is no
    // digit raise different Boost errors, both derived from hex_decode_error. The new exception is
    // a std::exception, so SettingsFile::fromText logs its message and returns false.
    try {
        return boost::algorithm::unhex(text);
    } catch (const boost::algorithm::hex_decode_error &) {
        throw std::invalid_argument("hashConfig must hold two hexadecimal digits per byte");
    }
}

} // namespace

bool Resource::operator==(const Resource &other) const
{
    return id == other.id && type == other.type && name == other.name && host == other.host &&
           remotePort == other.remotePort && localPort == other.localPort && description == other.description &&
           tlsServerId == other.tlsServerId && hostForHandshake == other.hostForHandshake &&
           isStartPage == other.isStartPage && isFavourite == other.isFavourite;
}

UserSettings::UserSettings() : ISettings(Personals::getGUIUsername()) {}

UserSettings::UserSettings(const std::string &user) : ISettings(user.empty() ? Personals::getGUIUsername() : user) {}

std::string UserSettings::getPath() const
{
    return Personals(user, "").tlsUserPath;
}

nlohmann::json UserSettings::resourceToJson(const Resource &resource) const
{
    // These are the same keys that resourceFromJson reads, so a change to one here must be made
    // there too.
    return {
        {"id", resource.id},
        {"type", static_cast<int64_t>(resource.type)},
        {"name", resource.name},
        {"host", resource.host},
        {"remotePort", resource.remotePort},
        {"localPort", resource.localPort},
        {"tlsServerId", resource.tlsServerId},
        {"hostForHandshake", resource.hostForHandshake},
        {"isStartPage", resource.isStartPage},
        {"isFavourite", resource.isFavourite},
    };
}

bool UserSettings::resourceFromJson(const nlohmann::json &value, Resource &resource)
{
    const bool haveId = unjson(value, "id", resource.id);
    // Unlike the other 32-bit fields the kind takes no boolean: asking a
    // boolean for a 64-bit number raises the JSON library's own type error.
    if (value.is_object()) {
        const auto member = value.find("type");
        if (member != value.end() && member->is_boolean())
            (void)member->get<int64_t>();
    }
    // Must follow the boolean check above, which throws before the kind is stored.
    const bool haveType = unjson(value, "type", resource.type);
    const bool haveName = unjson(value, "name", resource.name);
    const bool haveHost = unjson(value, "host", resource.host);
    const bool haveServer = unjson(value, "tlsServerId", resource.tlsServerId);
    unjson(value, "hostForHandshake", resource.hostForHandshake);
    unjson(value, "remotePort", resource.remotePort);
    unjson(value, "localPort", resource.localPort);
    unjson(value, "isStartPage", resource.isStartPage);
    unjson(value, "isFavourite", resource.isFavourite);
    // The results were gathered one by one so that a missing key does not stop the reading of the
    // others. Ports, hostForHandshake and the two flags may be absent without making the record
    // incomplete.
    return haveId && haveType && haveName && haveHost && haveServer;
}

nlohmann::json UserSettings::updateUserInfoToJson(const UpdateUserInfo &info) const
{
    // The hash may hold any bytes, and a JSON string that is not UTF-8 would make the save fail,
    // so it is written as upper-case digits: bytes 0x0A 0xFF become "0AFF".
    return {
        {"tlsServerId", info.tlsServerId},
        {"updateCertName", info.updateCertName},
        {"hashConfig", boost::algorithm::hex(info.hashConfig)},
    };
}

bool UserSettings::updateUserInfoFromJson(const nlohmann::json &value, UpdateUserInfo &info)
{
    const bool haveServer = unjson(value, "tlsServerId", info.tlsServerId);
    const bool haveName = unjson(value, "updateCertName", info.updateCertName);
    std::string hex;
    const bool haveHash = unjson(value, "hashConfig", hex);
    // With no hashConfig key, hex is still empty, so the old hash is cleared rather than kept and
    // the result is false.
    info.hashConfig = hashFromHex(hex);
    return haveServer && haveName && haveHash;
}

nlohmann::json UserSettings::toJson() const
{
    // All three lists start as arrays and are written even when empty, because fromJson requires
    // each key.
    nlohmann::json resources = nlohmann::json::array();
    for (const Resource &resource : data.resources)
        resources.push_back(resourceToJson(resource));
    nlohmann::json tunnels = nlohmann::json::array();
    for (const Resource &tunnel : data.tunnels)
        tunnels.push_back(resourceToJson(tunnel));
    nlohmann::json updates = nlohmann::json::array();
    for (const UpdateUserInfo &info : data.updateUserInfo)
        updates.push_back(updateUserInfoToJson(info));
    return {{"resources", std::move(resources)}, {"tunnels", std::move(tunnels)}, {"updateUserInfo", std::move(updates)}};
}

bool UserSettings::fromJson(const nlohmann::json &value)
{
    // All three lists are emptied before anything is read, so an exception leaves only the records
    // read up to then, not the old ones.
    data.resources.clear();
    data.tunnels.clear();
    data.updateUserInfo.clear();
    bool complete = true;
    // at() raises for a missing member or a value that is not an object;
    // iterating a single value yields the value itself, null yields nothing.
    for (const nlohmann::json &element : value.at("resources")) {
        Resource resource;
        // The call stands before && so that it runs even when complete is already false. With
        // three resources and no host in the second, all three are stored and the result is false.
        complete = resourceFromJson(element, resource) && complete;
        data.resources.push_back(std::move(resource));
    }
    for (const nlohmann::json &element : value.at("tunnels")) {
        Resource tunnel;
        complete = resourceFromJson(element, tunnel) && complete;
        data.tunnels.push_back(std::move(tunnel));
    }
    for (const nlohmann::json &element : value.at("updateUserInfo")) {
        UpdateUserInfo info;
        complete = updateUserInfoFromJson(element, info) && complete;
        data.updateUserInfo.push_back(std::move(info));
    }
    // On false, loadConfig also returns false and skips loadBeside, though data already holds the
    // new records.
    return complete;
}
