// The configuration update work for one access server: the check request
// the updater sends to the engine's local HTTP port (routed by its marker
// header and its host, the server's host with "-noverify"), its JSON body,
// how the server's answer is read, the download of the server's proxies and
// tunnels lists over one local connection, their merge into the user's
// settings and the record of what was downloaded. Kept apart from
// engine::ConfigUpdater, which is the update scheduler's view of a whole
// update.
#pragma once

#include "EngineDataTypes/UpdateDataTypes.h"
#include "Engine/UpdateScheduler.h"
#include "HttpClient/Message.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace http {
class HttpClient;
}
struct TlsServer;
struct UpdateUserInfo;
struct UserSettingsData;

// The per-server update record in the user settings: the hash of the
// configuration last downloaded and the user certificate the server last
// accepted. Each setter changes only its own field and appends an entry
// {id, ...} when the server has none; nothing here fails or writes a file.
void UpdateHashInConfig(UserSettingsData &settings, std::uint64_t serverId, const std::string &hash);
void UpdateCertNameInConfig(UserSettingsData &settings, std::uint64_t serverId, const std::string &certName);
// A copy of the server's entry, or {0, "", ""}.
UpdateUserInfo findUpdateUserInfo(const UserSettingsData &settings, std::uint64_t serverId);
// `text` with every occurrence of `part` removed.
std::string eraseAll(std::string text, const std::string &part);
// A PEM text without its BEGIN and END CERTIFICATE lines' markers: what the
// check request carries (the line ends stay).
std::string removeCertificateArmor(const std::string &pem);

class ConfigUpdater {
public:
    // `server` is read, never kept beyond the updater's life.
    ConfigUpdater(const TlsServer &server, std::uint16_t updatePort);
    ~ConfigUpdater();

    // kNeverCheckedBefore without any connection when the server's record
    // lacks the certificate name or the hash; otherwise the server's verdict.
    // Fails by exception.
    engine::UpdateStatus isConfigUpdateNeed(const UserSettingsData &userSettings);
    // The proxies and then the tunnels list, both over one local
    // connection. Fails by exception.
    engine::ResourceConfig downloadConfig();
    // Replaces the resources, tunnels and update records of `userSettings`
    // by the merged ones; nothing else changes.
    void mergeWithCurrentConfig(UserSettingsData &userSettings, const engine::ResourceConfig &config);
    // Records the SHA-1 of the configuration's hash text for this server;
    // std::out_of_range for a configuration without items.
    void saveHashInUserConfig(UserSettingsData &userSettings, const engine::ResourceConfig &config);

    static std::int32_t configurationVersion(const engine::ResourceConfig &config);
    // Version 1: the JSON form of the configuration in the single-line shape
    // stored hashes were made of; any other version: the two answer texts
    // as received. std::out_of_range for a configuration without items.
    static std::string configurationHashText(const engine::ResourceConfig &config);
    // That single-line shape of any JSON value: members and elements joined
    // by ", ", keys and values by ": ", every "," of the text followed by a
    // space (inside strings too: the stored hashes were made so).
    static std::string hashTextOfJson(const nlohmann::json &value);
    // The 20-byte SHA-1 digest of `text`.
    static std::string sha1(const std::string &text);

    // The URLs for an access server of host H: the check goes to H with
    // "-noverify" appended, the downloads to H itself.
    static std::string checkUrl(const std::string &host);
    static std::string proxiesUrl(const std::string &host);
    static std::string tunnelsUrl(const std::string &host);

    // {"cert","hash"} for the server: the PEM text of the stored
    // certificate named by `updateCertName` (store "My"), without its armour
    // lines, and the stored configuration hash. Throws when the certificate
    // is not stored.
    static std::string constructStringToPass(const UpdateUserInfo &updateInfo);
    // The same from the PEM text and the raw hash bytes.
    static std::string checkBody(const std::string &pem, const std::string &hash);

    // Sends the check over `client`, connected to the engine's local port,
    // and reads the server's verdict.
    static engine::UpdateStatus checkForUpdate(http::HttpClient &client, const std::string &host,
                                               const std::string &body);

    // 200: a newer configuration, 304: none; every other answer throws,
    // its status code and text in the message.
    static engine::UpdateStatus processAnswerFromServer(const http::Message &answer);

private:
    // A fresh client on the engine's local port with the request kind's
    // marker header.
    std::unique_ptr<http::HttpClient> localClient(const char *markerHeader) const;

    const TlsServer &server;
    std::uint16_t updatePort;
};
