// A file's 32-byte integrity checksum: hexadecimal text, and the 256-bit sum
// that makes a list's summary checksum.
#pragma once

#include "vrtcore_export.h"

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace vrt::integrity {

class VRTCORE_API Checksum {
public:
    static constexpr size_t kSize = 32;

    // 64 upper-case hexadecimal digits, first byte first.
    std::string hex() const;
    // From 64 hexadecimal digits of either case; anything else clears the
    // checksum and gives false.
    bool hex(const std::string &text);

    bool blank() const;
    void clear() { bytes_.fill(0); }
    uint8_t *data() { return bytes_.data(); }
    const uint8_t *data() const { return bytes_.data(); }

    // Addition of two big-endian 256-bit numbers; the carry out of the first
    // byte is dropped.
    Checksum &operator+=(const Checksum &other);
    bool operator==(const Checksum &other) const { return bytes_ == other.bytes_; }
    bool operator!=(const Checksum &other) const { return bytes_ != other.bytes_; }

private:
    std::array<uint8_t, kSize> bytes_{};
};

VRTCORE_API std::ostream &operator<<(std::ostream &out, const Checksum &sum);

} // namespace vrt::integrity
