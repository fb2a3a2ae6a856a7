// The whole content of a certificate or CRL file.
#pragma once

#include <string>
#include <vector>

namespace crypto_utils {

enum class FileBytesResult { Ok, CannotOpen, CannotRead };

// Reads the file at `path` whole into `out`. A path that opens but is no
// regular file (a folder reports an end far beyond any size) counts as
// unreadable rather than as a request for that many bytes.
FileBytesResult readFileBytes(const std::string &path, std::vector<char> &out);

} // namespace crypto_utils
