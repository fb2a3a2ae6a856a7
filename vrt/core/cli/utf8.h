// UTF-8 and the 32-bit wide characters the validators count in: the one place
// where the command-line library converts between them.
#pragma once

#include <cstddef>
#include <string>

namespace cli {

class Utf8 {
public:
    // Both raise std::logic_error("character conversion failed") on text that
    // is not valid UTF-8 or on a character that has no UTF-8 form.
    static std::wstring decode(const std::string &text);
    static std::string encode(const std::wstring &text);
    static std::string encode(wchar_t ch) { return encode(std::wstring(1, ch)); }
    // Code points in text; a byte that starts no valid sequence counts as one,
    // so a damaged text is still measured rather than refused.
    static size_t length(const std::string &text);
};

} // namespace cli
