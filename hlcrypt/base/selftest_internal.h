/* White-box view of the self-test driver. */
#ifndef HLCRYPT_BASE_SELFTEST_INTERNAL_H
#define HLCRYPT_BASE_SELFTEST_INTERNAL_H

#include "internal.h"

HLC_BEGIN_DECLS

typedef hlcStatus_t (*hlcp_self_test_fn)(hlcpInstance_t *instance);

typedef struct hlcp_self_test_st {
    const char *name;
    hlcp_self_test_fn run;
} hlcp_self_test_t;

#define HLCP_CRYPTO_TEST_COUNT 13

/* The algorithm self tests in the order the driver runs them. */
extern const hlcp_self_test_t hlcp_crypto_tests[HLCP_CRYPTO_TEST_COUNT];

/* Tests watch the driver through this: when set, it sees each test's name
 * and status after the test ran, and what it returns becomes the status. */
extern hlcStatus_t (*hlcp_self_test_hook)(const char *name, hlcStatus_t status);

HLC_END_DECLS

#endif
