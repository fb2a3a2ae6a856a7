/*
 * Splits a URL into views with http-parser and builds the string helpers on that one constructor.
 * The helpers return copies, so their results do not depend on the argument's lifetime.
 */
#include "HttpClient/Url.h"

#include <http_parser.h>

#include <cstdint>

namespace http {

namespace {

bool startsWith(const std::string &text, const char *prefix)
{
    // With a start position of 0, rfind can match only at the beginning and does not search the
    // rest.
    return text.rfind(prefix, 0) == 0;
}

} // namespace

ParsedUrl::ParsedUrl(const char *urlText, std::size_t urlLength, bool isConnect) : text(urlText), length(urlLength)
{
    // http-parser keeps offsets and lengths in 16 bits: past that they wrap
    // and the views would name the wrong bytes.
    if (urlLength > UINT16_MAX)
        return;
    http_parser_url url;
    http_parser_url_init(&url);
    result = http_parser_parse_url(urlText, urlLength, isConnect ? 1 : 0, &url);
    if (result != 0)
        return;
    StringRef *const fields[UF_MAX] = {&schema, &host, &port, &path, &query, &fragment, &userinfo};
    for (int f = 0; f < UF_MAX; ++f)
        if (url.field_set & (1u << f))
            *fields[f] = StringRef(urlText + url.field_data[f].off, url.field_data[f].len);
}

bool isHttpUrl(const std::string &url)
{
    return startsWith(url, "http://");
}

bool isHttpsUrl(const std::string &url)
{
    return startsWith(url, "https://");
}

std::string getUrlHost(const std::string &url)
{
    return ParsedUrl(url.data(), url.size(), false).host.toString();
}

std::string getUrlPathAndQuery(const std::string &url)
{
    const ParsedUrl parsed(url.data(), url.size(), false);
    std::string out = parsed.path.toString();
    if (!parsed.query.empty())
        out += "?" + parsed.query.toString();
    return out;
}

bool isValidUrl(const std::string &url)
{
    const std::string full = isHttpUrl(url) || isHttpsUrl(url) ? url : "http://" + url;
    return ParsedUrl(full.data(), full.size(), false).result == 0;
}

std::string getHostFromUrl(const std::string &url)
{
    return getUrlHost(isHttpUrl(url) ? url : "http://" + url);
}

} // namespace http
