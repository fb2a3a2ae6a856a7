// Contract checks of libcipherkit. A failed check is a programming error: it
// writes its line through Log::err (where the check has one) and stops the
// process, in every build type.
#pragma once

#include "log_impl.h"

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void ckAssertFail(const char *cond, const char *file, int line, const char *function)
{
    std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, function, cond);
    std::abort();
}

// A failed assertion without a log line; `text` is the condition as reported.
#define CK_CHECK_TEXT(cond, text)                                                                      \
    do {                                                                                               \
        if (!(cond))                                                                                   \
            ckAssertFail(text, __FILE__, __LINE__, __PRETTY_FUNCTION__);                               \
    } while (0)
#define CK_CHECK(cond) CK_CHECK_TEXT(cond, #cond)

// "ASSERT at %s:%d: %s: %s" through Log::err, then a failed assertion.
#define CK_ASSERT_TEXT(cond, text, msg)                                                                \
    do {                                                                                               \
        if (!(cond)) {                                                                                 \
            Log::err("ASSERT at %s:%d: %s: %s", __FILE__, __LINE__, text, msg);                       \
            ckAssertFail(text, __FILE__, __LINE__, __PRETTY_FUNCTION__);                               \
        }                                                                                              \
    } while (0)
#define CK_ASSERT_MSG(cond, msg) CK_ASSERT_TEXT(cond, #cond, msg)

// The short form "ASSERT at %s:%d: %s".
#define CK_ASSERT(cond)                                                                                \
    do {                                                                                               \
        if (!(cond)) {                                                                                 \
            Log::err("ASSERT at %s:%d: %s", __FILE__, __LINE__, #cond);                               \
            ckAssertFail(#cond, __FILE__, __LINE__, __PRETTY_FUNCTION__);                              \
        }                                                                                              \
    } while (0)
