// The one way OpenSSL refusals of the TLS classes are reported.
#pragma once

namespace coro::ssl::detail {

// Takes OpenSSL's first queued error, logs "<call> failed: <text>" at ERROR
// with the origin, and throws utils::LogException<std::system_error> with
// that error code in boost.asio's SSL category.
[[noreturn]] void throwOpensslError(const char *file, const char *function, unsigned line, const char *call);

} // namespace coro::ssl::detail
