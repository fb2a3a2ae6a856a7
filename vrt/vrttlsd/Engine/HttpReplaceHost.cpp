#include "Engine/HttpReplaceHost.h"

#include "HttpClient/Message.h"
#include "Utils/Exceptions.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace engine {

namespace {

// The marker a Host value carries for resources reached without server
// certificate verification; it survives the rewrite.
constexpr char kNoVerify[] = "-noverify";
constexpr std::size_t kNoVerifyLength = sizeof(kNoVerify) - 1;

} // namespace

std::uint16_t requestPort(const http::Message &request)
{
    const int port = request.getPort();
    return port == 0 ? 80 : static_cast<std::uint16_t>(port);
}

bool sameOrigin(const http::Message &request, const RequestOrigin &origin)
{
    const std::string host = request.getHost();
    // Most requests name the host as the first one did, letter for letter.
    return requestPort(request) == origin.port && host.size() == origin.host.size() &&
           (host == origin.host ||
            std::equal(host.begin(), host.end(), origin.host.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            }));
}

bool requestCut(const http::Message &message, RequestCut &cut)
{
    const char *begin = message.data.data();
    const char *end = begin + message.data.size();
    const char *target = message.url.text;
    if (!target || message.url.length == 0 || target < begin || target > end)
        return false;
    // A field the target lacks counts as starting at the target's first byte.
    const char *scheme = message.url.schema.empty() ? target : message.url.schema.data();
    const char *path = message.url.path.empty() ? target : message.url.path.data();
    // The scheme must come after the method, and the head must go on past
    // the path: anything else is no request line this relay can forward.
    if (!(scheme > begin) || !(end > path) || path < scheme)
        return false;
    cut.schemeStart = static_cast<std::size_t>(scheme - begin);
    cut.pathStart = static_cast<std::size_t>(path - begin);
    return true;
}

namespace {

// Where the value of the first header line named "Host" starts: the name
// only counts at the start of a line, in any case, so that
// "X-Forwarded-Host: " is never taken for it.
std::size_t findHostValue(const std::string &request)
{
    static constexpr std::string_view kName = "host:";
    const std::size_t headEnd = request.find("\r\n\r\n");
    for (std::size_t line = request.find('\n'); line != std::string::npos && line < headEnd;
         line = request.find('\n', line + 1)) {
        const std::size_t name = line + 1;
        if (request.size() - name < kName.size())
            break;
        bool same = true;
        for (std::size_t i = 0; i < kName.size() && same; ++i)
            same = static_cast<char>(std::tolower(static_cast<unsigned char>(request[name + i]))) == kName[i];
        if (!same)
            continue;
        std::size_t value = name + kName.size();
        while (value < request.size() && (request[value] == ' ' || request[value] == '\t'))
            ++value;
        return value;
    }
    return std::string::npos;
}

} // namespace

std::string HttpReplaceHost(const std::string &request, const std::string &host)
{
    const std::size_t value = findHostValue(request);
    if (value == std::string::npos)
        throw utils::LogException<std::runtime_error>(__FILE__, "HttpReplaceHost", __LINE__, "Can't find Host header");
    // A line that ends in a bare line feed (which the parser takes too) is
    // refused like one without any end: the value must never run on into
    // the next header.
    const std::size_t lineEnd = request.find_first_of("\r\n", value);
    if (lineEnd == std::string::npos || request[lineEnd] != '\r')
        throw utils::LogException<std::runtime_error>(__FILE__, "HttpReplaceHost", __LINE__, "Can't find \\r");
    // An obsolete fold would carry the value on to the next line, past the
    // part replaced: the peer would read a host of the sender's choice.
    const std::size_t next = request.compare(lineEnd, 2, "\r\n") == 0 ? lineEnd + 2 : std::string::npos;
    if (next < request.size() && (request[next] == ' ' || request[next] == '\t'))
        throw utils::LogException<std::runtime_error>(__FILE__, "HttpReplaceHost", __LINE__,
                                                      "Host header folded over lines");
    std::size_t end = lineEnd;
    while (end > value && (request[end - 1] == ' ' || request[end - 1] == '\t'))
        --end;

    // The marker is looked for anywhere in the value but kept as the value's
    // last nine characters, where the engine puts it.
    std::size_t valueEnd = end;
    if (std::string_view(request).substr(value, end - value).find(kNoVerify) != std::string_view::npos)
        valueEnd = end - kNoVerifyLength;

    std::string out;
    out.reserve(request.size() - (valueEnd - value) + host.size());
    out.append(request, 0, value).append(host).append(request, valueEnd, std::string::npos);
    return out;
}

} // namespace engine
