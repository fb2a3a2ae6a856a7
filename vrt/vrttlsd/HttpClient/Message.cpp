/*
 * Supplies the storage that message bytes live in and answers questions about a parsed message's
 * headers, host, port and body. Requests under kRetainFrom go to operator new; larger ones go to
 * malloc, by way of a single spare block shared by the whole process under a mutex. The header
 * lookups scan the list in order of arrival, and host and port come from the request target first,
 * then from the Host header.
 */
#include "HttpClient/Message.h"

#include <malloc.h>

#include <cctype>
#include <cstdlib>
#include <mutex>

namespace http {

namespace detail {

namespace {

struct Retained {
    std::mutex mutex;
    void *block = nullptr;
    std::size_t size = 0;
};

Retained &retained()
{
    static Retained *instance = new Retained; // outlives every static message
    return *instance;
}

} // namespace

void *allocateRoom(std::size_t bytes)
{
    // releaseRoom repeats this test on the same byte count, so each block goes back to the
    // allocator it came from.
    if (bytes < kRetainFrom)
        return ::operator new(bytes);
    {
        Retained &r = retained();
        const std::lock_guard<std::mutex> lock(r.mutex);
        if (r.block && r.size >= bytes) {
            // With the size at 0, the next large block released within kRetainedMax fills the
            // empty slot.
            r.size = 0;
            return std::exchange(r.block, nullptr);
        }
    }
    void *block = std::malloc(bytes);
    if (!block)
        throw std::bad_alloc();
    return block;
}

void releaseRoom(void *block, std::size_t bytes) noexcept
{
    if (bytes < kRetainFrom) {
        ::operator delete(block);
        return;
    }
    // A retained block may be larger than the request it served.
    const std::size_t size = malloc_usable_size(block);
    if (size <= kRetainedMax) {
        Retained &r = retained();
        const std::lock_guard<std::mutex> lock(r.mutex);
        // The larger block stays and the other is freed below, after the lock is dropped. With 2
        // MiB retained, a 5 MiB block takes its place and the 2 MiB one is freed; an empty slot
        // swaps out null, which free ignores.
        if (size > r.size) {
            std::swap(block, r.block);
            r.size = size;
        }
    }
    std::free(block);
}

std::size_t retainedRoom() noexcept
{
    Retained &r = retained();
    const std::lock_guard<std::mutex> lock(r.mutex);
    return r.size;
}

} // namespace detail

namespace {

bool equalsIgnoreCase(StringRef a, StringRef b)
{
    if (a.size() != b.size())
        return false;
    // tolower is undefined for negative values, hence the casts for bytes above 127.
    for (std::uint64_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a.data()[i])) !=
            std::tolower(static_cast<unsigned char>(b.data()[i])))
            return false;
    return true;
}

// A port is 1 to 5 decimal digits worth at most 65535; anything else is 0.
int portOf(StringRef text)
{
    // Five digits reach 99999 at most, so the sum below cannot overflow.
    if (text.empty() || text.size() > 5)
        return 0;
    int value = 0;
    for (const char *c = text.data(); c != text.end(); ++c) {
        if (*c < '0' || *c > '9')
            return 0;
        value = value * 10 + (*c - '0');
    }
    return value <= 65535 ? value : 0;
}

// The Host header split into host and port text. An IPv6 literal is
// written in brackets ("[::1]:8080"): its colons are not the port's.
std::pair<std::string, std::string> splitHostHeader(const std::string &value)
{
    if (!value.empty() && value[0] == '[') {
        const std::size_t close = value.find(']');
        if (close != std::string::npos) {
            // For "[::1]:8080" the bracket closes at 4, giving host "::1" and port "8080". With
            // nothing after the bracket, compare starts at the string's end, which is allowed, and
            // the port is empty.
            const std::string port = value.compare(close + 1, 1, ":") == 0 ? value.substr(close + 2) : "";
            return {value.substr(1, close - 1), port};
        }
    }
    const std::size_t colon = value.find(':');
    if (colon == std::string::npos)
        return {value, ""};
    return {value.substr(0, colon), value.substr(colon + 1)};
}

} // namespace

StringRef Message::getHeader(StringRef name) const
{
    for (const auto &header : headers)
        if (equalsIgnoreCase(header.first, name))
            return header.second;
    return {};
}

std::vector<std::string> Message::getHeaders(StringRef name) const
{
    std::vector<std::string> values;
    for (const auto &header : headers)
        if (equalsIgnoreCase(header.first, name))
            values.push_back(header.second.toString());
    return values;
}

std::string Message::getHost() const
{
    if (!url.host.empty())
        return url.host.toString();
    return splitHostHeader(getHeader("Host").toString()).first;
}

int Message::getPort() const
{
    // A port in the target that is not valid gives 0, without a look at the Host header.
    if (!url.port.empty())
        return portOf(url.port);
    return portOf(splitHostHeader(getHeader("Host").toString()).second);
}

bool Message::hasBody() const
{
    return contentLength != 0 && contentLength != kNoContentLength;
}

} // namespace http
