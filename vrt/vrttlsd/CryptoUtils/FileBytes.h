// The whole content of a certificate or CRL file.
#pragma once

#include <bounded_read.h>

#include <cstddef>
#include <string>
#include <vector>

namespace crypto_utils {

enum class FileBytesResult { Ok, CannotOpen, CannotRead };

// Reads the regular file at `path` whole into `out`, when it holds at most
// `limit` bytes (the bound of its kind, vrt::bounded): a larger file, one
// that changes while read, a FIFO or a folder counts as unreadable, and
// `why` (when given) says why, without a byte of it read.
FileBytesResult readFileBytes(const std::string &path, size_t limit, std::vector<char> &out,
                              std::string *why = nullptr);

} // namespace crypto_utils
