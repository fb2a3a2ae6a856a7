/*
 * Holds the list of TLS servers and the logging options as JSON for the load and save code in
 * SettingsFile. toJson builds both parts from data, and fromJson writes them back into data. The
 * path is worked out from user at each call, so a changed user changes which file is used next.
 */
#include "settings/public_settings.h"

#include "settings/personals.h"

#include <nlohmann/json.hpp>

// isConfigActual counts too, so the same server with only that flag changed compares unequal.
bool TlsServer::operator==(const TlsServer &other) const
{
    return tlsServerId == other.tlsServerId && name == other.name && host == other.host &&
           isConfigActual == other.isConfigActual;
}

PublicSettings::PublicSettings() : ISettings(Personals::getGUIUsername()) {}

PublicSettings::PublicSettings(const std::string &user) : ISettings(user.empty() ? Personals::getGUIUsername() : user)
{
}

std::string PublicSettings::getPath() const
{
    return Personals(user, "").tlsPublicPath;
}

nlohmann::json PublicSettings::serverToJson(const TlsServer &server) const
{
    return {
        {"tlsServerId", server.tlsServerId},
        {"name", server.name},
        {"host", server.host},
        {"isConfigActual", server.isConfigActual},
    };
}

// A missing key keeps what server already held, and the result is true all the same. {"name": "a"}
// read into a new TlsServer gives id 0 and no host.
bool PublicSettings::serverFromJson(const nlohmann::json &value, TlsServer &server)
{
    unjson(value, "tlsServerId", server.tlsServerId);
    unjson(value, "name", server.name);
    unjson(value, "host", server.host);
    unjson(value, "isConfigActual", server.isConfigActual);
    return true;
}

nlohmann::json PublicSettings::tlsLoggerToJson() const
{
    const TlsLoggingSettings &logging = data.logging;
    return {
        {"fileLoggingEnabled", logging.fileLoggingEnabled},
        {"sessionLogsEnabled", logging.sessionLogsEnabled},
        {"fileLoggingDirectory", logging.fileLoggingDirectory},
        {"fileLogMaxSize", logging.fileLogMaxSize},
        {"logLevel", logging.logLevel},
    };
}

bool PublicSettings::tlsLoggerFromJson(const nlohmann::json &value)
{
    // Written straight into the record without a reset, so a missing logLevel keeps the level from
    // an earlier load.
    TlsLoggingSettings &logging = data.logging;
    unjson(value, "fileLoggingEnabled", logging.fileLoggingEnabled);
    unjson(value, "sessionLogsEnabled", logging.sessionLogsEnabled);
    unjson(value, "fileLoggingDirectory", logging.fileLoggingDirectory);
    unjson(value, "fileLogMaxSize", logging.fileLogMaxSize);
    unjson(value, "logLevel", logging.logLevel);
    return true;
}

nlohmann::json PublicSettings::toJson() const
{
    // Starts as an array because a default json value is null; no servers are written as [].
    nlohmann::json servers = nlohmann::json::array();
    for (const TlsServer &server : data.servers)
        servers.push_back(serverToJson(server));
    return {{"servers", std::move(servers)}, {"logging", tlsLoggerToJson()}};
}

bool PublicSettings::fromJson(const nlohmann::json &value)
{
    // Cleared first so that a reload replaces the list instead of adding to it.
    data.servers.clear();
    // at() raises for a missing member or a value that is not an object;
    // iterating a single value yields the value itself, null yields nothing.
    for (const nlohmann::json &element : value.at("servers")) {
        TlsServer server;
        serverFromJson(element, server);
        data.servers.push_back(std::move(server));
    }
    return tlsLoggerFromJson(value.at("logging"));
}
