// The stored form of the configuration's secrets: Base64 (RFC 4648, "="
// padding) of the password cipher's output.
#pragma once

#include "secrets/sec_container.h"
#include "vrtcore_export.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vrt::config {

VRTCORE_API std::string base64Encode(const uint8_t *data, size_t len);
// Stops at the first "=" or at the first character outside the alphabet; a
// last group of 2 or 3 characters gives 1 or 2 bytes, a lone one nothing.
VRTCORE_API VrtSecContainer base64Decode(const std::string &text);

// False when the cipher fails (`text` untouched).
bool encryptSecret(const VrtSecContainer &clear, std::string &text);
// False when the cipher fails (`out` untouched).
bool decryptSecret(const std::string &text, VrtSecContainer &out);

} // namespace vrt::config
