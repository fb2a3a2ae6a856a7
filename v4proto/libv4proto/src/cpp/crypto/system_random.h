// The product's random helper for wiping and masking secrets.
#pragma once

#include "v4proto_export.h"

#include <cstddef>
#include <cstdint>

namespace crypto {

// Fills p[0..n) from the operating system's random device.
V4PROTO_API void systemRandom(uint8_t *p, size_t n);

} // namespace crypto
