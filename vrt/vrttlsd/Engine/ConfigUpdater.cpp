/*
 * Runs a configuration update for one access server as separate steps that share the server's
 * record in the user settings. The check turns the recorded certificate name and hash into a JSON
 * body, posts it through the local port and maps the status code to a verdict. A download yields
 * both lists with their raw texts, a merge folds them into the settings, and saving the hash
 * afterwards gives the next check something to compare. The two setters at the top fill that
 * record, and until both have run for a server its check ends before any connection is made.
 */
#include "Engine/ConfigUpdater.h"

#include "CryptoUtils/Certificate.h"
#include "CryptoUtils/CertificateStorage.h"
#include "Engine/ConfigMerger.h"
#include "Engine/Constants.h"
#include "Engine/ResourceDownloader.h"
#include "HttpClient/HttpClient.h"
#include "Utils/Exceptions.h"
#include "Utils/Log.h"
#include "settings/public_settings.h"
#include "settings/user_settings.h"

#include <boost/format.hpp>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <exception>
#include <stdexcept>

namespace {

std::string upperHex(const std::string &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    // The loop variable must be unsigned: with a signed char, a byte such as 0xE3 would shift to a
    // negative index into the digits. Here it gives 14 and 3, so "E3".
    for (unsigned char byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0f];
    }
    return hex;
}

} // namespace

void UpdateHashInConfig(UserSettingsData &settings, std::uint64_t serverId, const std::string &hash)
{
    VRTTLS_LOG(debug, "Server id: %u") % serverId;
    // The search stops at the first entry with this id, the same one findUpdateUserInfo returns,
    // so writer and reader agree even if an id occurs twice.
    for (UpdateUserInfo &info : settings.updateUserInfo)
        if (info.tlsServerId == serverId) {
            info.hashConfig = hash;
            return;
        }
    // The new entry has no certificate name yet, so isConfigUpdateNeed keeps answering
    // kNeverCheckedBefore until UpdateCertNameInConfig fills it in.
    settings.updateUserInfo.push_back(UpdateUserInfo{serverId, std::string(), hash});
}

void UpdateCertNameInConfig(UserSettingsData &settings, std::uint64_t serverId, const std::string &certName)
{
    VRTTLS_LOG(debug, "Server id: %u, certificate name: %s)") % serverId % certName;
    for (UpdateUserInfo &info : settings.updateUserInfo)
        if (info.tlsServerId == serverId) {
            info.updateCertName = certName;
            return;
        }
    settings.updateUserInfo.push_back(UpdateUserInfo{serverId, certName, std::string()});
}

UpdateUserInfo findUpdateUserInfo(const UserSettingsData &settings, std::uint64_t serverId)
{
    for (const UpdateUserInfo &info : settings.updateUserInfo)
        if (info.tlsServerId == serverId)
            return info;
    // Callers recognise a missing record by its empty strings, so it takes the same path as a
    // half-filled one.
    return UpdateUserInfo{0, std::string(), std::string()};
}

std::string eraseAll(std::string text, const std::string &part)
{
    // An empty part is found at every position and erases nothing, so the loop below would never
    // end.
    if (part.empty())
        return text;
    // The search resumes where the text was cut and does not look back. Removing "ab" from "aabb"
    // therefore leaves "ab", which was joined only by the cut.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at))
        text.erase(at, part.size());
    return text;
}

std::string removeCertificateArmor(const std::string &pem)
{
    return eraseAll(eraseAll(pem, "-----BEGIN CERTIFICATE-----"), "-----END CERTIFICATE-----");
}

// The server is held by reference, so the caller's object must outlive the updater; a temporary
// would leave it dangling.
ConfigUpdater::ConfigUpdater(const TlsServer &server, std::uint16_t updatePort) : server(server), updatePort(updatePort)
{
}

ConfigUpdater::~ConfigUpdater() = default;

std::unique_ptr<http::HttpClient> ConfigUpdater::localClient(const char *markerHeader) const
{
    auto tcp = std::make_unique<http::TcpClient>(proxy::ProxyConfig());
    // Built while tcp still owns the client: after the move in the next statement tcp is null and
    // could not be dereferenced.
    auto basic = std::make_unique<http::HttpBasicClient<http::TcpClient>>(*tcp, 3, std::chrono::seconds(120), true);
    auto client = std::make_unique<http::HttpClient>(std::move(tcp), std::move(basic));
    client->addHeader(markerHeader, engine::constants::kUpdateHeaderValue);
    client->connect("localhost", updatePort);
    return client;
}

engine::UpdateStatus ConfigUpdater::isConfigUpdateNeed(const UserSettingsData &userSettings)
{
    VRTTLS_LOG(debug, "");
    const UpdateUserInfo info = findUpdateUserInfo(userSettings, server.tlsServerId);
    if (info.updateCertName.empty() || info.hashConfig.empty())
        return engine::kNeverCheckedBefore;
    // The body is made before the connection, so a certificate missing from the store fails the
    // check without opening one.
    const std::string body = constructStringToPass(info);
    const std::unique_ptr<http::HttpClient> client = localClient(engine::constants::kCheckUpdateHeader);
    return processAnswerFromServer(client->post(checkUrl(server.host), body));
}

engine::ResourceConfig ConfigUpdater::downloadConfig()
{
    VRTTLS_LOG(debug, "");
    // Declared ahead of both downloaders, which are given this client, so it is destroyed after
    // them.
    const std::unique_ptr<http::HttpClient> client = localClient(engine::constants::kDownloadUpdateHeader);
    engine::ResourceConfig config;
    engine::ProxyResourceDownloader proxies(server, *client);
    // The raw answer is kept beside the parsed list because configurationHashText may need it
    // exactly as received. An exception in any step discards the whole result, so no caller sees
    // proxies without tunnels.
    config.proxiesText = proxies.download();
    config.proxies = proxies.parse(config.proxiesText);
    engine::TunnelResourceDownloader tunnels(server, *client);
    config.tunnelsText = tunnels.download();
    config.tunnels = tunnels.parse(config.tunnelsText);
    return config;
}

void ConfigUpdater::mergeWithCurrentConfig(UserSettingsData &userSettings, const engine::ResourceConfig &config)
{
    VRTTLS_LOG(debug, "");
    // The merger works on its own copy, so an exception here leaves userSettings as it was.
    UserSettingsData merged = engine::ConfigMerger(userSettings, config, server.tlsServerId).merge();
    userSettings.resources = std::move(merged.resources);
    userSettings.tunnels = std::move(merged.tunnels);
    userSettings.updateUserInfo = std::move(merged.updateUserInfo);
}

void ConfigUpdater::saveHashInUserConfig(UserSettingsData &userSettings, const engine::ResourceConfig &config)
{
    VRTTLS_LOG(debug, "");
    // The digest is stored as raw bytes and becomes hexadecimal only in checkBody. It is computed
    // before the record is touched, so a failure keeps the old hash.
    UpdateHashInConfig(userSettings, server.tlsServerId, sha1(configurationHashText(config)));
}

std::int32_t ConfigUpdater::configurationVersion(const engine::ResourceConfig &config)
{
    return config.version();
}

std::string ConfigUpdater::configurationHashText(const engine::ResourceConfig &config)
{
    if (configurationVersion(config) != 1)
        return config.proxiesText + config.tunnelsText;
    // This json type sorts object members by key, so the hashed text does not depend on the order
    // in which the conversion adds them.
    return hashTextOfJson(nlohmann::json(config));
}

// For example, {"a":[1,2]} is dumped over several lines and comes out as {"a": [1, 2]}. Changing
// this spacing changes the hash of an unchanged configuration.
std::string ConfigUpdater::hashTextOfJson(const nlohmann::json &value)
{
    // Indentation 0 puts every member and element on a line of its own.
    const std::string lines = value.dump(0, ' ', false);
    std::string text;
    text.reserve(lines.size() + lines.size() / 8);
    // Line breaks inside strings are escaped by the dump, so a raw one is always layout and can be
    // dropped.
    for (const char c : lines) {
        if (c == '\n')
            continue;
        text += c;
        if (c == ',')
            text += ' ';
    }
    return text;
}

std::string ConfigUpdater::sha1(const std::string &text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha1(), nullptr) != 1)
        throw utils::LogException<std::runtime_error>(__FILE__, __func__, __LINE__, "SHA-1 digest failed");
    // The length is passed explicitly because a digest may contain zero bytes.
    return std::string(reinterpret_cast<const char *>(digest), size);
}

std::string ConfigUpdater::checkUrl(const std::string &host)
{
    return engine::constants::kHttpScheme + host + engine::constants::kNoVerifySuffix + engine::constants::kResourcesPath;
}

std::string ConfigUpdater::proxiesUrl(const std::string &host)
{
    return engine::constants::kHttpScheme + host + engine::constants::kProxiesPath;
}

std::string ConfigUpdater::tunnelsUrl(const std::string &host)
{
    return engine::constants::kHttpScheme + host + engine::constants::kTunnelsPath;
}

std::string ConfigUpdater::constructStringToPass(const UpdateUserInfo &updateInfo)
{
    VRTTLS_LOG(debug, "");
    const CertificateStorage::StorageHandle storage = CertificateStorage::open("My");
    crypto_utils::Certificate certificate;
    // A recorded name that is no longer in the store ends the check with an exception, not with
    // kNeverCheckedBefore.
    if (!CertificateStorage::findCertificate(storage, certificate, updateInfo.updateCertName, "", true))
        throw utils::LogException<std::runtime_error>(
            __FILE__, __func__, __LINE__,
            (boost::format("Certificate %s not found") % updateInfo.updateCertName).str());
    return checkBody(certificate.getPem(), updateInfo.hashConfig);
}

std::string ConfigUpdater::checkBody(const std::string &pem, const std::string &hash)
{
    try {
        nlohmann::ordered_json body;
        body["cert"] = removeCertificateArmor(pem);
        // Raw digest bytes are rarely valid UTF-8, and dump throws on invalid text. The 20 bytes
        // become 40 characters.
        body["hash"] = upperHex(hash);
        return body.dump();
    } catch (const std::exception &e) {
        throw utils::LogException<std::runtime_error>(
            __FILE__, "constructStringToPass", __LINE__,
            (boost::format("Failed to serialize json to string: %s") % e.what()).str());
    }
}

engine::UpdateStatus ConfigUpdater::checkForUpdate(http::HttpClient &client, const std::string &host,
                                                   const std::string &body)
{
    // The marker has to be on the client before the post, since the engine recognises a check
    // request by it.
    client.addHeader(engine::constants::kCheckUpdateHeader, engine::constants::kUpdateHeaderValue);
    return processAnswerFromServer(client.post(checkUrl(host), body));
}

engine::UpdateStatus ConfigUpdater::processAnswerFromServer(const http::Message &answer)
{
    const unsigned code = static_cast<unsigned>(answer.statusCode);
    const std::string message = answer.statusText.toString();
    VRTTLS_LOG(info, "Status code: %u, status message: \"%s\"") % code % message;
    // Only these two codes give a verdict. Another success code, such as 204, also ends in the
    // default branch and throws.
    switch (code) {
    case 200:
        return engine::kNewUpdateAvailable;
    case 304:
        return engine::kNotModified;
    case 400:
        throw utils::LogException<std::runtime_error>(__FILE__, __func__, __LINE__,
                                                      "Server returned status code 400. Error in request");
    case 500:
        throw utils::LogException<std::runtime_error>(__FILE__, __func__, __LINE__,
                                                      "Server returned status code 500. This is TLS-Server error");
    default:
        throw utils::LogException<std::runtime_error>(
            __FILE__, __func__, __LINE__,
            (boost::format("Server returned status code: %u, status message: \"%s\"") % code % message).str());
    }
}
