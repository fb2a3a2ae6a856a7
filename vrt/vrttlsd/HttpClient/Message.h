// One HTTP/1.1 request or response as http::Parser read it. The message owns
// the bytes it was parsed from and every view in it points into them, so a
// message moves but never copies.
#pragma once

#include "HttpClient/StringRef.h"
#include "HttpClient/Url.h"

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace http {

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
