// Contract checks of libv3proto. A broken precondition is a programming
// error inside the library: the check prints its line to standard output and
// ends the process, in every build type. Input from outside never reaches
// one of these; it is reported or dropped.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void v3AssertFail(const char *file, int line, const char *function, const char *cond,
                                      const char *fmt, ...) __attribute__((format(printf, 5, 6)));

inline void v3AssertFail(const char *file, int line, const char *function, const char *cond, const char *fmt, ...)
{
    std::printf("*** Assert in %s:%d: %s: '%s' failed: ", file, line, function, cond);
    va_list args;
    va_start(args, fmt);
    std::vprintf(fmt, args);
    va_end(args);
    std::printf("\n");
    std::fflush(stdout);
    std::abort();
}

#define V3_ASSERT_MSG(cond, ...)                                                                       \
    do {                                                                                               \
        if (!(cond))                                                                                   \
            v3AssertFail(__FILE__, __LINE__, __PRETTY_FUNCTION__, #cond, __VA_ARGS__);                \
    } while (0)

#define V3_ASSERT(cond) V3_ASSERT_MSG(cond, "%s", "")
