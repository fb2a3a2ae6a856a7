// What the engine takes from a parsed request head: the cut that turns an
// absolute-form request target into origin form, and the Host rewrite of a
// request text.
#pragma once

#include "HttpClient/Parser.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace engine {

// A request head forwarded upstream as bytes [0, schemeStart) followed by
// [pathStart, end) of the message's buffer: an absolute-form target
// ("http://host:8080/a?b") loses its scheme and authority, any other target
// gives schemeStart == pathStart and goes unchanged. Offsets count from the
// first byte of the message's buffer.
struct RequestCut {
    std::size_t schemeStart = 0;
    std::size_t pathStart = 0;
};

// The host and port a connection of the explicit proxy was opened for: its
// later requests must name the same, or they would reach this origin while
// meant for another.
struct RequestOrigin {
    std::string host;
    std::uint16_t port = 80;
};

// The port a request names (its target's, else its Host header's), 80 when
// it names none.
std::uint16_t requestPort(const http::Message &request);
// Whether `request` names `origin` (the host in any letter case).
bool sameOrigin(const http::Message &request, const RequestOrigin &origin);

// False when the message is not a request whose head can be forwarded (a
// response, or a target outside its buffer); `cut` is then untouched.
bool requestCut(const http::Message &message, RequestCut &cut);

// The next request head from `parser`, with the body bytes that came with
// it. Bytes beyond a message that is already complete stay in the parser, so
// that each pipelined request is forwarded with its own offsets.
template <class Stream>
http::Message readRequestHead(http::Parser<Stream> &parser)
{
    return parser.parseHead();
}

// A copy of `request` with the value of its first Host header (the name at
// the start of a head line, in any case) replaced by `host`. A value that ends in "-noverify" keeps those last nine characters
// behind the new host (spaces after the value stay behind the marker).
// Throws utils::LogException<std::runtime_error> with "Can't find Host
// header", "Can't find \r" (also for a Host line ending in a bare line feed)
// or "Host header folded over lines".
std::string HttpReplaceHost(const std::string &request, const std::string &host);

} // namespace engine
