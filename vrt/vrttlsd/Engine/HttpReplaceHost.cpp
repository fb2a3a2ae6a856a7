#include "Engine/HttpReplaceHost.h"

#include "HttpClient/Message.h"
#include "Utils/Exceptions.h"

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

std::string HttpReplaceHost(const std::string &request, const std::string &host)
{
    static const std::string kHostHeader = "Host: ";
    const std::size_t header = request.find(kHostHeader);
    if (header == std::string::npos)
        throw utils::LogException<std::runtime_error>(__FILE__, "HttpReplaceHost", __LINE__, "Can't find Host header");
    const std::size_t value = header + kHostHeader.size();
    const std::size_t cr = request.find('\r', value);
    if (cr == std::string::npos)
        throw utils::LogException<std::runtime_error>(__FILE__, "HttpReplaceHost", __LINE__, "Can't find \\r");

    // The marker is looked for anywhere in the value but kept as the value's
    // last nine characters, where the engine puts it.
    std::size_t valueEnd = cr;
    if (std::string_view(request).substr(value, cr - value).find(kNoVerify) != std::string_view::npos)
        valueEnd = cr - kNoVerifyLength;

    std::string out;
    out.reserve(request.size() - (valueEnd - value) + host.size());
    out.append(request, 0, value).append(host).append(request, valueEnd, std::string::npos);
    return out;
}

} // namespace engine
