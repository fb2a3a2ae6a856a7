/* The self-test driver: start-up with every known-answer test, and the
 * tests on request. */
#ifndef HLCRYPT_HLC_SELFTEST_H
#define HLCRYPT_HLC_SELFTEST_H

#include "hlc_instance.h"

HLC_BEGIN_DECLS

/* Starts the library and runs every self test; 0 when it is started (also
 * when it already was: then no test runs), else the status of the first
 * failing start-up step or test, with the library left not started. */
HLC_API hlcStatus_t hlcInitRunTests(void);
/* 6 when the library is not started; else the first failing test's status,
 * 0 when all pass. The library stays started either way. */
HLC_API hlcStatus_t hlcTest(void);
/* The algorithm self tests in their fixed order; 3 for a null instance. */
HLC_API hlcStatus_t hlcpCryptoTest(hlcpInstance_t *instance);

HLC_END_DECLS

#endif
