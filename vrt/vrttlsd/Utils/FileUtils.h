// Plain file helpers of the TLS service. A failed system call is logged at
// error level and handed back as an error value, never thrown.
#pragma once

#include <sys/types.h>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace utils {

// open(path, flags, 0600); -1 on failure.
int create_file(const std::string &path, int flags);
// One write of all the bytes: the count written, or -1. A short write is
// not retried.
ssize_t write_file(int fd, const std::vector<uint8_t> &bytes);
ssize_t write_file(int fd, const std::string &text);
// One read of up to `size` bytes into a zeroed vector of `size` bytes;
// empty on failure.
std::vector<uint8_t> read_file(int fd, std::size_t size);
// The size from fstat, or -1.
int64_t size(int fd);
// The size from stat, or -1.
int64_t file_size(const std::string &path);

} // namespace utils

// Marks `fd` close-on-exec: no program the service starts inherits it.
// False when the system refused.
bool setCloseOnExec(int fd) noexcept;

// Replaces the file with the value's text (4-space indentation, UTF-8 as
// is). The text goes to a new file beside it that is renamed over it, so a
// failure leaves the old content whole; false then, after an error record.
// The new file keeps the access mode of the regular file it replaces (0600
// when there was none) and belongs to the writer: a link at the path is
// replaced, never followed, and no owner is handed on.
// Invalid UTF-8 in the value throws nlohmann::json::type_error before
// anything is written.
[[nodiscard]] bool write_json_file(const std::string &path, const nlohmann::json &value);

// The JSON value of the file. Throws std::invalid_argument when the file is
// empty or holds decimal digits only, the JSON library's parse_error for
// bad JSON, and std::system_error when the file cannot be opened or sized.
nlohmann::json parse_json_config(const std::string &path);
