// Small operating-system helpers: sockets, system random bytes, local time,
// IPv4 plausibility, UTF-8 and wide-string conversions.
#pragma once

#include "v4proto_export.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace platform {

// Bytes still queued for sending on the socket, or the failed ioctl's result.
V4PROTO_API int getByteSndSockQ(int fd);
// Send and receive time-outs of ms milliseconds; the result of the second setsockopt.
V4PROTO_API int setSockTimeout(int sock, int ms);
V4PROTO_API bool setupKeepAlive(int sock);
// Fills p[0..n) from the kernel's generator (the /dev/urandom pool); stops the
// process when it cannot be read.
V4PROTO_API void systemRandom(uint8_t *p, size_t n);
V4PROTO_API std::wstring toWideCharPlatform(const char *s);
V4PROTO_API std::wstring toWideStringPlatform(const std::string &s);
V4PROTO_API std::string fromWideCharPlatform(const wchar_t *s);
V4PROTO_API std::string fromWideStringPlatform(const std::wstring &s);
// The current local time at whole seconds.
V4PROTO_API boost::posix_time::ptime time();

} // namespace platform

// Checks that p[0..n) can be an IPv4 packet; hands back its destination address
// in host order.
V4PROTO_API bool isIpPacketValidPlatform(const char *p, size_t n, uint32_t *dst);
// Code points of a NUL-terminated UTF-8 text.
V4PROTO_API size_t utf8_strlen(const char *s);
// Byte length of the first n code points of s.
V4PROTO_API size_t utf8_string_offset(const std::string &s, int n);
V4PROTO_API std::wstring toWideChar(const char *s);
V4PROTO_API std::string fromWideChar(const wchar_t *s);
