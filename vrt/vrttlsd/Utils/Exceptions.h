// The TLS service's exceptions: each one leaves a DEBUG record naming the
// file, function and line of its origin while it is built, so a failure is
// traced once where it starts, whoever catches it later.
#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

namespace utils {

namespace detail {
void logThrow(const char *file, const char *function, unsigned line, const std::string &text);
void logThrowSystem(const char *file, const char *function, unsigned line, const std::error_code &code);
} // namespace detail

template <class Base>
class LogException;

template <>
class LogException<std::runtime_error> : public std::runtime_error {
public:
    LogException(const char *file, const char *function, unsigned line, const std::string &text)
        : std::runtime_error(text)
    {
        detail::logThrow(file, function, line, text);
    }
};

template <>
class LogException<std::logic_error> : public std::logic_error {
public:
    LogException(const char *file, const char *function, unsigned line, const std::string &text)
        : std::logic_error(text)
    {
        detail::logThrow(file, function, line, text);
    }
};

template <>
class LogException<std::system_error> : public std::system_error {
public:
    LogException(const char *file, const char *function, unsigned line, const std::error_code &code)
        : std::system_error(code)
    {
        detail::logThrowSystem(file, function, line, code);
    }
};

// A failure after which the caller may carry on.
class NonfatalError : public LogException<std::runtime_error> {
public:
    using LogException<std::runtime_error>::LogException;
};

// A failure whose text is meant for the user.
class NotificationException : public LogException<std::runtime_error> {
public:
    using LogException<std::runtime_error>::LogException;
};

} // namespace utils
