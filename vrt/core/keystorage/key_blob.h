// What a key slot holds: a fixed-size key record (the 120-byte stored
// private key of the older format or the 905-byte key container of the newer
// one) directly followed by the key's name, with no separator or length.
#pragma once

#include "vrtcore_export.h"

#include <cstddef>
#include <string>

namespace vrt::keystorage {

constexpr size_t kStoredKeySize = 120;
constexpr size_t kContainerKeySize = 905;
constexpr char kUnnamedKey[] = "[ unnamed key ]";

struct KeyBlobParts {
    // 0 (too short for any record), kStoredKeySize or kContainerKeySize.
    size_t recordSize = 0;
    // The bytes after the record; empty for an unnamed key.
    std::string name;
};

// A blob of 905 bytes or more is taken as a newer container, one of 120 to
// 904 bytes as an older record; the rest is the name.
VRTCORE_API KeyBlobParts splitKeyBlob(const unsigned char *data, size_t length);

} // namespace vrt::keystorage
