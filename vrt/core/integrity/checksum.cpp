/*
 * Converts a checksum to and from hexadecimal text, tests it for zero and adds two of them.
 * Parsing goes through hexDigit, whose -1 marks a character that is no digit; stream output goes
 * through hex().
 */
#include "integrity/checksum.h"

#include <ostream>

namespace vrt::integrity {

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

std::string Checksum::hex() const
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text(2 * kSize, '0');
    for (size_t i = 0; i < kSize; ++i) {
        text[2 * i] = digits[bytes_[i] >> 4];
        text[2 * i + 1] = digits[bytes_[i] & 0xF];
    }
    return text;
}

bool Checksum::hex(const std::string &text)
{
    std::array<uint8_t, kSize> parsed{};
    // A wrong length keeps the loop from running at all, so the indexes below stay inside the
    // text.
    bool ok = text.size() == 2 * kSize;
    for (size_t i = 0; ok && i < kSize; ++i) {
        const int hi = hexDigit(text[2 * i]), lo = hexDigit(text[2 * i + 1]);
        ok = hi >= 0 && lo >= 0;
        if (ok)
            parsed[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    if (ok)
        bytes_ = parsed;
    else
        clear();
    return ok;
}

bool Checksum::blank() const
{
    for (uint8_t b : bytes_)
        if (b)
            return false;
    return true;
}

Checksum &Checksum::operator+=(const Checksum &other)
{
    unsigned carry = 0;
    // Runs from the last, least significant byte to the first. For example, 0xFF + 0x01 gives
    // 0x100: 0x00 is stored and 1 is carried into the byte before.
    for (size_t i = kSize; i-- > 0;) {
        const unsigned sum = bytes_[i] + other.bytes_[i] + carry;
        bytes_[i] = static_cast<uint8_t>(sum);
        carry = sum >> 8;
    }
    return *this;
}

std::ostream &operator<<(std::ostream &out, const Checksum &sum) { return out << sum.hex(); }

} // namespace vrt::integrity
