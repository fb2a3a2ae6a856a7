// Fetches one access server's proxies and tunnels documents and turns them
// into records. The requests go in plain HTTP through a client already
// connected to the engine's own update port: the URL names the access
// server, and the engine carries the request there over TLS.
#pragma once

#include "EngineDataTypes/UpdateDataTypes.h"
#include "Utils/Log.h"

#include "settings/public_settings.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace http {
class HttpClient;
}

namespace engine {

// What an access server's resource list may be. Real lists are a few
// hundred kilobytes and some thousands of items; a server that sends more
// is refused with the old configuration kept, before its list takes the
// engine's memory and time.
inline constexpr std::uint64_t kMaxResourceListBytes = 1024 * 1024;
inline constexpr std::size_t kMaxResourceListItems = 10000;

// The version of a downloaded document: its "version" member when it is an
// object that has one, else 1. A "version" that is not a number throws the
// JSON library's type error, one outside 32 bits std::out_of_range.
std::uint32_t getConfigVersion(const nlohmann::json &document);

// The items of a document. An object that holds "resources" is read from
// there whatever its version: reading such an object itself as the item
// list would turn its members into default records and wipe the user's
// list. Otherwise a version-1 document is the item list, and any other
// version without "resources" throws the JSON library's out-of-range error.
const nlohmann::json &getConfigItems(const nlohmann::json &document, std::uint32_t version);

// Throws utils::LogException<std::runtime_error> for a list of more than
// kMaxResourceListItems items.
void checkConfigItemCount(const nlohmann::json &items);

// Parse errors of the text come out as the JSON library's exceptions;
// mistyped item members only leave error records; a list that is too long
// throws (checkConfigItemCount).
template <class Record>
std::vector<Record> parseConfigFromServer(const std::string &text)
{
    const nlohmann::json document = nlohmann::json::parse(text);
    const std::uint32_t version = getConfigVersion(document);
    checkConfigItemCount(getConfigItems(document, version));
    std::vector<Record> records;
    // Array elements, object member values in key order, nothing for null,
    // and a single value counts as one item.
    for (const nlohmann::json &item : getConfigItems(document, version)) {
        Record record;
        record.fromJson(item, static_cast<std::int32_t>(version));
        records.push_back(std::move(record));
    }
    VRTTLS_LOG(debug, "Count parsed: %u") % records.size();
    return records;
}

class ResourceDownloader {
public:
    // Neither is owned; the client must stay connected while it is used.
    ResourceDownloader(const TlsServer &server, http::HttpClient &client) : server(server), client(client) {}
    virtual ~ResourceDownloader();
    ResourceDownloader(const ResourceDownloader &) = delete;
    ResourceDownloader &operator=(const ResourceDownloader &) = delete;

    // The body of a 200 answer; "" for a 301. Any other status throws
    // utils::LogException<std::runtime_error> with the status and, for a
    // 400, the server's "error" text. A body over kMaxResourceListBytes
    // throws the parser's error. Client failures pass through.
    std::string getConfigFromServer(const std::string &url);

protected:
    const TlsServer &server;
    http::HttpClient &client;
};

class ProxyResourceDownloader : public ResourceDownloader {
public:
    using ResourceDownloader::ResourceDownloader;
    ~ProxyResourceDownloader() override;

    std::string download();
    std::vector<ProxyResource> parse(const std::string &text);
};

class TunnelResourceDownloader : public ResourceDownloader {
public:
    using ResourceDownloader::ResourceDownloader;
    ~TunnelResourceDownloader() override;

    std::string download();
    std::vector<TunnelResource> parse(const std::string &text);
};

} // namespace engine
