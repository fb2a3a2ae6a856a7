// One HTTP/1.1 request or response as http::Parser read it. The message owns
// the bytes it was parsed from and every view in it points into them, so a
// message moves but never copies.
#pragma once

#include "HttpClient/StringRef.h"
#include "HttpClient/Url.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace http {

namespace detail {

// Room for message bytes. A block of kRetainFrom bytes or more comes from
// malloc, and the largest one released (up to kRetainedMax) is kept for the
// next large message instead of going back to the kernel: fresh pages cost a
// fault each when first written, so without it every large body would pay
// for its whole size again. The retained block is one message at the
// default limits, about what the C library keeps itself after large frees.
inline constexpr std::size_t kRetainFrom = 1024 * 1024;
// One message with a 64 MiB body, its head and a read's room.
inline constexpr std::size_t kRetainedMax = 64 * 1024 * 1024 + 128 * 1024;
void *allocateRoom(std::size_t bytes);
void releaseRoom(void *block, std::size_t bytes) noexcept;
// The bytes of the block now retained (for tests).
std::size_t retainedRoom() noexcept;

} // namespace detail

// An allocator whose containers grow without zeroing the new room: the
// parser reads straight into it, and a large body is written once.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <class U>
    UninitializedAllocator(const UninitializedAllocator<U> &) noexcept
    {
    }
    T *allocate(std::size_t n)
    {
        if (n > SIZE_MAX / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T *>(detail::allocateRoom(n * sizeof(T)));
    }
    void deallocate(T *p, std::size_t n) noexcept { detail::releaseRoom(p, n * sizeof(T)); }
    template <class U>
    void construct(U *p) noexcept
    {
        ::new (static_cast<void *>(p)) U;
    }
    template <class U, class... Args>
    void construct(U *p, Args &&...args)
    {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
};

// The bytes a message was parsed from.
using Bytes = std::vector<char, UninitializedAllocator<char>>;

// Gives `bytes` room for `capacity` bytes in all. The vector's own growth
// moves its bytes one at a time (its allocator is not the standard one);
// this moves them in one copy.
inline void reserveBytes(Bytes &bytes, std::size_t capacity)
{
    if (capacity <= bytes.capacity())
        return;
    Bytes grown;
    grown.reserve(capacity);
    grown.resize(bytes.size());
    if (!bytes.empty())
        std::memcpy(grown.data(), bytes.data(), bytes.size());
    bytes.swap(grown);
}

// Appends `size` bytes at `data`, growing the room by doubling.
inline void appendBytes(Bytes &bytes, const char *data, std::size_t size)
{
    const std::size_t old = bytes.size();
    if (old + size > bytes.capacity())
        reserveBytes(bytes, std::max(old + size, 2 * bytes.capacity()));
    bytes.resize(old + size);
    if (size)
        std::memcpy(bytes.data() + old, data, size);
}

// The content length of a message that announced none.
inline constexpr std::uint64_t kNoContentLength = UINT64_MAX;

class Message {
public:
    Message() = default;
    Message(Message &&) noexcept = default;
    Message &operator=(Message &&) noexcept = default;
    Message(const Message &) = delete;
    Message &operator=(const Message &) = delete;

    // The value of the first header of this name (letter case aside); the
    // empty view when there is none.
    StringRef getHeader(StringRef name) const;
    // The values of every header of this name, in order.
    std::vector<std::string> getHeaders(StringRef name) const;
    // The host of the request target, else of the Host header; "" when
    // neither names one. An IPv6 literal comes without its brackets.
    std::string getHost() const;
    // The port of the request target, else of the Host header; 0 when
    // neither names one or it is not a number from 0 to 65535.
    int getPort() const;
    // Whether body bytes are still announced: a content length neither 0
    // nor absent.
    bool hasBody() const;

    bool headersComplete = false;
    bool messageComplete = false;
    Bytes data;
    // http-parser's method number (requests only).
    int method = 0;
    ParsedUrl url;
    int statusCode = 0;
    StringRef statusText;
    // Names as sent, in the order of arrival.
    std::vector<std::pair<StringRef, StringRef>> headers;
    // The body read: a view into `data`, or into `joinedBody` when the body
    // came in chunks and its pieces had to be put together.
    StringRef body;
    Bytes joinedBody;
    // Body bytes still to come after the bytes parsed.
    std::uint64_t contentLength = kNoContentLength;
};

} // namespace http
