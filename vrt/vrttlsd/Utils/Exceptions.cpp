#include "Utils/Exceptions.h"

#include "log/log.h"

#include <cstring>

namespace utils::detail {

namespace {

// The record names the file alone: build directories say nothing in a log.
const char *baseName(const char *file)
{
    if (!file)
        return "";
    const char *slash = std::strrchr(file, '/');
    return slash ? slash + 1 : file;
}

const char *orEmpty(const char *text)
{
    return text ? text : "";
}

} // namespace

void logThrow(const char *file, const char *function, unsigned line, const std::string &text)
{
    try {
        vrt::log::debug("%s:\t%s:\t%u:\tthrow exception: %s") % baseName(file) % orEmpty(function) % line % text;
    } catch (...) {
        // The exception is built and thrown whether or not its trace is written.
    }
}

void logThrowSystem(const char *file, const char *function, unsigned line, const std::error_code &code)
{
    try {
        vrt::log::debug("%s:\t%s:\t%u:\tthrow system error: %s (%#010x)") % baseName(file) % orEmpty(function) %
            line % code.message() % code.value();
    } catch (...) {
        // As above.
    }
}

} // namespace utils::detail
