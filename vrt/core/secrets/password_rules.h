// The rule a new key-container password must satisfy, and the character-set
// test of certificate request fields.
#pragma once

#include "vrtcore_export.h"

#include <string>

// 0: a byte outside the four classes (digits, a-z, A-Z, special characters);
// 1: all bytes in classes, not all four present (the empty password too);
// 2: all four classes present.
VRTCORE_API int getPasswordComplexity(const std::string &password);
// The system code of that result: 1150, 1160 or 0.
VRTCORE_API int checkPasswordComplexity(const std::string &password);
// Whether a character (code point, NUL aside) of text is among characters.
// Text that is not UTF-8 raises utfcpp's exception.
VRTCORE_API bool utf8StringContainsOneOf(const std::string &text, const std::string &characters);
