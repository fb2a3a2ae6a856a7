// What a key slot holds: a key record (the 120-byte stored private key of the
// older format, or a key container of the newer one: 905 bytes, or longer in
// the tail form an imported key has) directly followed by the key's name,
// with no separator or length.
#pragma once

#include "vrtcore_export.h"

#include <cstddef>
#include <string>

namespace vrt::keystorage {

constexpr size_t kStoredKeySize = 120;
constexpr size_t kContainerKeySize = 905;
constexpr char kUnnamedKey[] = "[ unnamed key ]";

struct KeyBlobParts {
    // 0 (too short for any record), kStoredKeySize, kContainerKeySize, or
    // the length a key container gives of itself.
    size_t recordSize = 0;
    // The bytes after the record; empty for an unnamed key.
    std::string name;
};

// A blob that starts with a key container is cut where the container ends;
// any other blob of 905 bytes or more is taken as a newer container, one of
// 120 to 904 bytes as an older record. The rest is the name.
VRTCORE_API KeyBlobParts splitKeyBlob(const unsigned char *data, size_t length);

} // namespace vrt::keystorage
