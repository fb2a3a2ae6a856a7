// Small text helpers of the proxy requests.
#pragma once

#include <string>

namespace v4proto::connection::proxy {

// RFC 4648 Base64 with "=" padding and no line breaks.
std::string base64Encode(const std::string &data);

// A text that goes into a request line or header must not end the line or
// the request early: CR, LF and NUL are refused.
bool headerSafe(const std::string &text);

} // namespace v4proto::connection::proxy
