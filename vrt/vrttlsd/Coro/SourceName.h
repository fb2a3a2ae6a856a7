// The source file's own name for the "file:\tfunction:\tline:\t" prefix of
// the runtime's records: build directories say nothing in a log.
#pragma once

#include <cstring>

namespace coro::detail {

inline const char *sourceName(const char *file)
{
    const char *slash = std::strrchr(file, '/');
    return slash ? slash + 1 : file;
}

} // namespace coro::detail
