// Character-set conversion with iconv.
#pragma once

#include "cipherkit_export.h"

#include <string>
#include <vector>

// Converts in from the character set `from` to `to`; false (with one log
// line for a bad or cut input) when iconv cannot convert the whole input.
CIPHERKIT_API bool ucnvConvert(const char *to, const char *from, const std::vector<char> &in, std::string *out);
