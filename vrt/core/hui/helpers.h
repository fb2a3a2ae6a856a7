// Small text and file operations that the engine's command handlers share.
#pragma once

#include "vrtcore_export.h"

#include <cstdint>
#include <string>
#include <vector>

namespace UserInterface {

// True when any character of `characters` occurs in `text`.
VRTCORE_API bool stringContainsOneOf(const std::string &text, const std::string &characters);
// Removes every occurrence of `what` from `text`.
VRTCORE_API void eraseAll(std::string &text, const std::string &what);
// The DER bytes of the one certificate of a PEM text: the text between the
// begin and end lines (from the start or to the end when a line is
// missing), line breaks removed, Base64-decoded. Empty on any error.
VRTCORE_API std::vector<uint8_t> pemToDer(const std::string &pem);
// Replaces the file at `path` with `bytes`: 0, or 5 when it cannot be
// written. A link, a FIFO or another user's file at the path is refused, so
// a planted name in a shared folder cannot redirect the write.
VRTCORE_API int writeBytesToFile(const std::string &path, const std::vector<uint8_t> &bytes);

} // namespace UserInterface
