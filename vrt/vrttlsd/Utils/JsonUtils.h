// Lenient reading of members of JSON documents that come from outside the
// service (the access server's resource lists, package descriptions): a
// member that is missing or of the wrong kind gives the caller's default,
// and a wrong kind leaves an error record. Nothing is thrown because of the
// content.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

namespace utils {

// A JSON string, else `fallback`.
std::string getValue(const nlohmann::json &value, const std::string &key, const std::string &fallback);
// Without this overload a string literal as the default would pick the bool one.
std::string getValue(const nlohmann::json &value, const std::string &key, const char *fallback);
// A JSON boolean, else `fallback`.
bool getValue(const nlohmann::json &value, const std::string &key, bool fallback);
// Any JSON integer modulo 65536; a floating-point number from 0 up to 65536
// truncated toward zero. A floating-point number outside that range counts
// as a wrong kind: no port or count can be read from it.
std::uint16_t getValue(const nlohmann::json &value, const std::string &key, std::uint16_t fallback);

} // namespace utils
