/*
 * Converts strictly in both directions but measures leniently. Boost's conversion_error is
 * replaced by std::logic_error, so callers need not know the library.
 */
#include "cli/utf8.h"

#include <boost/locale/encoding_utf.hpp>
#include <stdexcept>

namespace cli {

namespace conv = boost::locale::conv;
namespace utf = boost::locale::utf;

std::wstring Utf8::decode(const std::string &text)
{
    try {
        // conv::stop makes the library raise an error at a bad sequence instead of skipping it.
        return conv::utf_to_utf<wchar_t>(text, conv::stop);
    } catch (const conv::conversion_error &) {
        throw std::logic_error("character conversion failed");
    }
}

std::string Utf8::encode(const std::wstring &text)
{
    try {
        return conv::utf_to_utf<char>(text, conv::stop);
    } catch (const conv::conversion_error &) {
        throw std::logic_error("character conversion failed");
    }
}

size_t Utf8::length(const std::string &text)
{
    size_t count = 0;
    const char *p = text.data();
    const char *const end = p + text.size();
    while (p != end) {
        const char *start = p;
        const utf::code_point c = utf::utf_traits<char>::decode(p, end);
        // A failed decode may have moved p past several bytes. Going back to one byte after start
        // counts just that byte: "a", a stray 0xFF and "b" give 3.
        if (c == utf::illegal || c == utf::incomplete)
            p = start + 1;
        ++count;
    }
    return count;
}

} // namespace cli
