// Reversible masking of sensitive configuration content under a key derived
// from a caller's text: length-preserving and deterministic, with no
// integrity check. libcipherkit has a Utils class of its own, so this one
// lives in namespace v4proto.
#pragma once

#include "v4proto_export.h"

#include <string>
#include <vector>

namespace v4proto {

class V4PROTO_API Utils {
public:
    // out = GOST R 34.11-2012-256 of the key text followed by the built-in mixing text.
    static void generateDeriveKey(const std::string &keyText, std::vector<unsigned char> &out);
    // out = the content masked (GOST 28147-89 CFB), as long as the content.
    static void hideSensitiveContent(const std::vector<char> &content, const std::string &keyText,
                                     std::vector<char> &out);
    static void showSensitiveContent(const std::vector<char> &content, const std::string &keyText,
                                     std::vector<char> &out);
};

} // namespace v4proto
