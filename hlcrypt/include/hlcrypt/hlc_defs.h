/* Common definitions of libhlcrypt: export macro, status codes. */
#ifndef HLCRYPT_HLC_DEFS_H
#define HLCRYPT_HLC_DEFS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define HLC_BEGIN_DECLS extern "C" {
#define HLC_END_DECLS }
#else
#define HLC_BEGIN_DECLS
#define HLC_END_DECLS
#endif

/* The library is built with hidden visibility; only what carries this is exported. */
#define HLC_API __attribute__((visibility("default")))

HLC_BEGIN_DECLS

/* Unsigned result of every status-returning function. */
typedef uint32_t hlcStatus_t;

enum {
    HLC_STATUS_OK = 0,
    HLC_STATUS_FAIL = 1,
    HLC_STATUS_BAD_FORMAT = 2,
    HLC_STATUS_BAD_ARGUMENT = 3,
    HLC_STATUS_NOT_IMPLEMENTED = 4,
    HLC_STATUS_UNSUPPORTED = 5,
    HLC_STATUS_NOT_INITIALIZED = 6,
    HLC_STATUS_NO_MEMORY = 7,
    HLC_STATUS_RECURSION_TOO_DEEP = 8,
    HLC_STATUS_END_OF_DATA = 9,
    HLC_STATUS_BUFFER_TOO_SMALL = 10,
    HLC_STATUS_ZERO_SIGNATURE = 11,
    HLC_STATUS_BAD_LENGTH = 12,
    HLC_STATUS_TEST_FAILED = 13
};

HLC_END_DECLS

#endif
