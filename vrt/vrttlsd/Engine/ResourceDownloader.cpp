/*
 * Downloads a server's resource list over the given client and checks its shape before records are
 * built from it. A downloader's download() returns the raw text and parse() turns that text into
 * records, going through the version, then the item list, then the item count. An empty download
 * means a redirect and is not a document, so the caller has to tell it apart before parsing.
 */
#include "Engine/ResourceDownloader.h"

#include "Engine/Constants.h"
#include "HttpClient/HttpClient.h"
#include "Utils/Exceptions.h"

#include <boost/format.hpp>

#include <cmath>
#include <stdexcept>

namespace engine {

std::uint32_t getConfigVersion(const nlohmann::json &document)
{
    if (!document.is_object())
        return 1;
    const auto it = document.find("version");
    if (it == document.end())
        return 1;
    // A fractional version is cut toward zero, so 2.9 gives 2 and -0.5 gives 0. The test is
    // written negated so that NaN, for which both comparisons are false, is refused too.
    if (it->is_number_float()) {
        // Converting a double outside the target's range is undefined.
        const double number = it->get<double>();
        if (!(number > -1.0 && number < 4294967296.0))
            throw std::out_of_range("version is out of range of unsigned 32 bits");
        return static_cast<std::uint32_t>(std::trunc(number));
    }
    return it->get<std::uint32_t>();
}

// The result refers into the document, which must outlive it. A bare array has version 1 and is
// returned whole; {"version": 1, "resources": [...]} yields the inner list.
const nlohmann::json &getConfigItems(const nlohmann::json &document, std::uint32_t version)
{
    if (document.is_object() && document.contains("resources"))
        return document.at("resources");
    if (version == 1)
        return document;
    return document.at("resources");
}

void checkConfigItemCount(const nlohmann::json &items)
{
    // Counts what the parsing loop would visit: elements or members, nothing for null, one for a
    // single value. 10000 items pass and 10001 throw.
    const std::size_t count = items.is_structured() ? items.size() : (items.is_null() ? 0 : 1);
    if (count > kMaxResourceListItems)
        throw utils::LogException<std::runtime_error>(
            __FILE__, "parseConfigFromServer", __LINE__,
            (boost::format("The server's list has %u items, more than the %u allowed") % count %
             kMaxResourceListItems)
                .str());
}

ResourceDownloader::~ResourceDownloader() = default;

std::string ResourceDownloader::getConfigFromServer(const std::string &url)
{
    // Set before the request, so that the limit already holds while the answer is being read.
    client.setBodyLimit(kMaxResourceListBytes);
    const http::Message answer = client.get(url);
    const std::string status = answer.statusText.toString();
    VRTTLS_LOG(info, "Url: %s, status code: %u, status message: \"%s\"") % url %
        static_cast<unsigned>(answer.statusCode) % status;
    if (answer.statusCode == 200)
        return answer.body.toString();
    // Handing this empty text to parse() would throw the JSON library's parse error.
    if (answer.statusCode == 301)
        return {};

    std::string error;
    if (answer.statusCode == 400) {
        try {
            // A body that is not JSON, or an "error" that is absent or no string, throws here and
            // leaves the text empty.
            error = nlohmann::json::parse(answer.body.toString()).at("error").get<std::string>();
        } catch (const std::exception &) {
            // The status alone says enough then.
        }
    }
    throw utils::LogException<std::runtime_error>(
        __FILE__, "getConfigFromServer", __LINE__,
        (boost::format("Server returned status code: %u, status message: \"%s\", error: \"%s\"") %
         static_cast<unsigned>(answer.statusCode) % status % error)
            .str());
}

ProxyResourceDownloader::~ProxyResourceDownloader() = default;

std::string ProxyResourceDownloader::download()
{
    return getConfigFromServer(constants::kHttpScheme + server.host + constants::kProxiesPath);
}

std::vector<ProxyResource> ProxyResourceDownloader::parse(const std::string &text)
{
    return parseConfigFromServer<ProxyResource>(text);
}

TunnelResourceDownloader::~TunnelResourceDownloader() = default;

std::string TunnelResourceDownloader::download()
{
    return getConfigFromServer(constants::kHttpScheme + server.host + constants::kTunnelsPath);
}

std::vector<TunnelResource> TunnelResourceDownloader::parse(const std::string &text)
{
    return parseConfigFromServer<TunnelResource>(text);
}

} // namespace engine
