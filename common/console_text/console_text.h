// Texts that come from another process or a device (a service's error text,
// a path from its lists, a token's label) shown on the user's terminal:
// control characters would act on the terminal (move the cursor, retitle the
// window, answer back), so every one of them is shown as a visible escape
// instead.
#pragma once

#include <cstdio>
#include <string>

namespace vrt::console {

// The text up to its first NUL, with the C0 and C1 control characters, DEL
// and bytes that are not UTF-8 written as \xNN; printable UTF-8 stays.
inline std::string printableText(const std::string &text)
{
    std::string shown;
    shown.reserve(text.size());
    const auto escape = [&](unsigned char byte) {
        char code[5];
        std::snprintf(code, sizeof code, "\\x%02x", byte);
        shown += code;
    };
    const size_t end = text.find('\0');
    const size_t size = end == std::string::npos ? text.size() : end;
    size_t i = 0;
    while (i < size) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x20 || lead == 0x7f) {
            escape(lead);
            ++i;
            continue;
        }
        if (lead < 0x80) {
            shown += static_cast<char>(lead);
            ++i;
            continue;
        }
        // The length and smallest value of a well-formed sequence.
        size_t length = 0;
        unsigned long value = 0, least = 0;
        if ((lead & 0xe0) == 0xc0)
            length = 2, value = lead & 0x1f, least = 0x80;
        else if ((lead & 0xf0) == 0xe0)
            length = 3, value = lead & 0x0f, least = 0x800;
        else if ((lead & 0xf8) == 0xf0)
            length = 4, value = lead & 0x07, least = 0x10000;
        bool good = length != 0 && i + length <= size;
        for (size_t k = 1; good && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            good = (next & 0xc0) == 0x80;
            value = (value << 6) | (next & 0x3f);
        }
        // Overlong forms, surrogates, values past Unicode and the C1
        // controls (U+0080..U+009F) are not shown as they are.
        good = good && value >= least && value <= 0x10ffff && !(value >= 0xd800 && value <= 0xdfff) &&
               !(value >= 0x80 && value <= 0x9f);
        if (!good) {
            escape(lead);
            ++i;
            continue;
        }
        shown.append(text, i, length);
        i += length;
    }
    return shown;
}

} // namespace vrt::console
