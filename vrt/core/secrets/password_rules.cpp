/*
 * Judges passwords byte by byte and, separately, tests whether two UTF-8 strings share a
 * character. A password runs through the ordered class list into a per-class tally, which gives a
 * grade that checkPasswordComplexity turns into a system code. The password side never decodes
 * UTF-8, while the string test compares whole code points.
 */
#include "secrets/password_rules.h"

#include <utf8cpp/utf8.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <iterator>
#include <vector>

namespace {

constexpr int kInvalidCharacters = 1150;
constexpr int kTooSimple = 1160;

using CharClass = std::function<bool(unsigned char)>;

// Bytes, not characters: the three bytes of the numero sign (U+2116) each
// count as a special character on their own.
constexpr char kSpecial[] = ":;\"',.<>?/\\{}[]~!@#$%^&*-_+=|()\xE2\x84\x96";

const std::vector<CharClass> &classes()
{
    // The position of a class here is its index in the `seen` array of getPasswordComplexity,
    // which has four slots: adding a class means enlarging that array too.
    static const std::vector<CharClass> list = {
        [](unsigned char c) { return c >= '0' && c <= '9'; },
        [](unsigned char c) { return c >= 'a' && c <= 'z'; },
        [](unsigned char c) { return c >= 'A' && c <= 'Z'; },
        [](unsigned char c) { return c != 0 && std::memchr(kSpecial, c, sizeof kSpecial - 1) != nullptr; },
    };
    return list;
}

std::vector<char32_t> codePoints(const std::string &s)
{
    std::vector<char32_t> out;
    utf8::utf8to32(s.begin(), s.end(), std::back_inserter(out));
    // NUL is dropped from both sides, so two strings that share only a NUL do not count as a
    // match.
    out.erase(std::remove(out.begin(), out.end(), U'\0'), out.end());
    return out;
}

} // namespace

int getPasswordComplexity(const std::string &password)
{
    const auto &list = classes();
    std::array<bool, 4> seen{};
    for (char ch : password) {
        const auto c = static_cast<unsigned char>(ch);
        size_t i = 0;
        while (i < list.size() && !list[i](c))
            ++i;
        // One byte outside the classes settles the result, whatever was seen before: "Ab1!" gives
        // 2, "Ab1" gives 1, and "Ab1 " gives 0 because a space belongs to no class.
        if (i == list.size())
            return 0;
        seen[i] = true;
    }
    return std::all_of(seen.begin(), seen.end(), [](bool b) { return b; }) ? 2 : 1;
}

int checkPasswordComplexity(const std::string &password)
{
    switch (getPasswordComplexity(password)) {
    case 0:
        return kInvalidCharacters;
    case 1:
        return kTooSimple;
    default:
        return 0;
    }
}

bool utf8StringContainsOneOf(const std::string &text, const std::string &characters)
{
    const std::vector<char32_t> inText = codePoints(text);
    const std::vector<char32_t> set = codePoints(characters);
    return std::any_of(inText.begin(), inText.end(),
                       [&](char32_t c) { return std::find(set.begin(), set.end(), c) != set.end(); });
}
