// The HTTP answer to the tunnel's upgrade request, read incrementally with
// Debian's http-parser; chunks may split it anywhere.
#pragma once

#include "v4proto_export.h"

#include <cstddef>
#include <memory>
#include <string>

namespace v4proto::connection::http {

// One response, its body appended to a string the caller owns. Parsing stops
// at the end of the message: bytes after it (the first frames of an upgraded
// connection) are left to the caller.
class V4PROTO_API UserBufferedResponse {
public:
    explicit UserBufferedResponse(std::string &body);
    ~UserBufferedResponse();
    UserBufferedResponse(const UserBufferedResponse &) = delete;
    UserBufferedResponse &operator=(const UserBufferedResponse &) = delete;

    // Parses up to `size` bytes and returns how many belong to the message;
    // fewer than `size` once the message is complete or the input is refused.
    size_t feed(const char *data, size_t size);

    bool headersComplete() const;
    bool complete() const;
    // The input is not an HTTP response (or its header block is too large).
    bool failed() const;
    int status() const;
    // Header values by case-insensitive name; repeated headers are joined
    // with ", ". Empty when the header is missing.
    bool hasHeader(const std::string &name) const;
    std::string header(const std::string &name) const;

private:
    struct details;
    std::unique_ptr<details> d;
};

} // namespace v4proto::connection::http
