// URLs split by http-parser into views of the text, and the URL helpers of
// the service's HTTP clients.
#pragma once

#include "HttpClient/StringRef.h"

#include <cstddef>
#include <string>

namespace http {

// The views point into the text given to the constructor, which must outlive
// them. A part the URL does not have, and every part of a URL that does not
// parse, is the empty view.
class ParsedUrl {
public:
    ParsedUrl() = default;
    // `isConnect`: the text is the authority form of a CONNECT request
    // ("host:port").
    ParsedUrl(const char *text, std::size_t length, bool isConnect);

    const char *text = nullptr;
    std::size_t length = 0;
    // In the order of http-parser's field numbers.
    StringRef schema;
    StringRef host;
    StringRef port;
    StringRef path;
    StringRef query;
    StringRef fragment;
    StringRef userinfo;
    // 0 when http-parser accepted the text; a default URL was never parsed.
    int result = 1;
};

// Whether the text starts with "http://", respectively "https://" (letter
// case counts).
bool isHttpUrl(const std::string &url);
bool isHttpsUrl(const std::string &url);
// The host of an absolute URL; "" when it has none or does not parse.
std::string getUrlHost(const std::string &url);
// The path, then "?" and the query when there is one.
std::string getUrlPathAndQuery(const std::string &url);
// Whether http-parser accepts the text, taken as an http URL unless it
// names http or https itself.
bool isValidUrl(const std::string &url);
// getUrlHost of the text, taken as an http URL unless it starts with
// "http://".
std::string getHostFromUrl(const std::string &url);

} // namespace http
