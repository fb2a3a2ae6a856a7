// How libv4proto compiles the shared GOST layer: everything in namespace
// legacyV3proto, assertions that log through the library logger, temporary
// clear key copies wiped with hlc_memreset_s, a signature context that never
// signs and always hashes an agreed key with GOST R 34.11-2012-256. Included
// only by the source files that compile the layer's definitions.
#pragma once

#include "crypto/legacy/legacy_v3proto.h"
#include "logger.h"

#include <hlcrypt/hlc_instance.h>

#include <cstdio>
#include <cstdlib>

namespace legacyV3proto {

// A programming error inside the layer: the process stops.
[[noreturn]] inline void assertFail(const char *cond, const char *file, int line, const char *function)
{
    std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, function, cond);
    std::abort();
}

} // namespace legacyV3proto

#define GOSTLAYER_NS legacyV3proto
#define GOSTLAYER_IMPL_NS legacyV3proto
#define GOSTLAYER_WITH_SIGN 0
#define GOSTLAYER_WITH_PROTO_VERSION 0

#define GOSTLAYER_CHECK_TEXT(cond, text)                                                               \
    do {                                                                                               \
        if (!(cond))                                                                                   \
            legacyV3proto::assertFail(text, __FILE__, __LINE__, __PRETTY_FUNCTION__);                  \
    } while (0)
#define GOSTLAYER_CHECK(cond) GOSTLAYER_CHECK_TEXT(cond, #cond)
#define GOSTLAYER_ASSERT_TEXT(cond, text, msg)                                                         \
    do {                                                                                               \
        if (!(cond)) {                                                                                 \
            v4proto::logger()->error("ASSERT at {}:{}: {}: {}", __FILE__, __LINE__, text, msg);        \
            legacyV3proto::assertFail(text, __FILE__, __LINE__, __PRETTY_FUNCTION__);                  \
        }                                                                                              \
    } while (0)
#define GOSTLAYER_ASSERT_MSG(cond, msg) GOSTLAYER_ASSERT_TEXT(cond, #cond, msg)
#define GOSTLAYER_ASSERT_FAIL_SHORT(text)                                                              \
    do {                                                                                               \
        v4proto::logger()->error("ASSERT at {}:{}: {}", __FILE__, __LINE__, text);                     \
        legacyV3proto::assertFail(text, __FILE__, __LINE__, __PRETTY_FUNCTION__);                      \
    } while (0)

#define GOSTLAYER_WIPE_KEY_COPY(p, n) hlc_memreset_s(p, n)
