/* The self-test driver: the fixed order of the algorithm self tests, the
 * generator's own test after them, and what a failure does to the
 * library's state. */
#include "selftest_internal.h"

const hlcp_self_test_t hlcp_crypto_tests[HLCP_CRYPTO_TEST_COUNT] = {
    {"gost89_self_test", gost89_self_test},
    {"gost89_self_test_RDP_SBOXes", gost89_self_test_RDP_SBOXes},
    {"gost15_self_test", gost15_self_test},
    {"hash94_self_test", hash94_self_test},
    {"hmac94_self_test", hmac94_self_test},
    {"hash2012_self_test", hash2012_self_test},
    {"hmac2012_self_test", hmac2012_self_test},
    {"checkSummFsbSelfTest", checkSummFsbSelfTest},
    {"prf_self_test", prf_self_test},
    {"KeyDistribution_self_test", KeyDistribution_self_test},
    {"sign2012_self_test", sign2012_self_test},
    {"pbkdf2_self_test", pbkdf2_self_test},
    {"aead_self_test", aead_self_test},
};

hlcStatus_t (*hlcp_self_test_hook)(const char *name, hlcStatus_t status) = NULL;

static hlcStatus_t run_one(const char *name, hlcp_self_test_fn run, hlcpInstance_t *inst)
{
    hlcStatus_t st = run(inst);
    if (hlcp_self_test_hook)
        st = hlcp_self_test_hook(name, st);
    return st;
}

hlcStatus_t hlcpCryptoTest(hlcpInstance_t *instance)
{
    if (!instance)
        return HLC_STATUS_BAD_ARGUMENT;
    for (int i = 0; i < HLCP_CRYPTO_TEST_COUNT; ++i) {
        hlcStatus_t st = run_one(hlcp_crypto_tests[i].name, hlcp_crypto_tests[i].run, instance);
        if (st != HLC_STATUS_OK)
            return st;
    }
    return HLC_STATUS_OK;
}

/* The algorithm tests, then the generator's test on records of its own. */
static hlcStatus_t full_self_test(hlcpInstance_t *inst)
{
    hlcStatus_t st = hlcpCryptoTest(inst);
    if (st == HLC_STATUS_OK)
        st = run_one("hlcpRandomTest", hlcpRandomTest, inst);
    return st;
}

hlcStatus_t hlcInitRunTests(void)
{
    hlcpInstance_t *inst = &hlcpInstance;
    hlcpLockLibrary();
    if (inst->state & HLC_STATE_STARTED) {
        hlcpUnlockLibrary();
        return HLC_STATUS_OK;
    }
    /* A failed start-up step has already done the full clean-up. */
    hlcStatus_t st = hlcp_startup_locked(inst);
    if (st == HLC_STATUS_OK) {
        st = full_self_test(inst);
        if (st != HLC_STATUS_OK)
            hlcp_full_cleanup_locked(inst);
    }
    hlcpUnlockLibrary();
    return st;
}

hlcStatus_t hlcTest(void)
{
    hlcpLockLibrary();
    hlcStatus_t st = (hlcpInstance.state & HLC_STATE_STARTED) ? full_self_test(&hlcpInstance)
                                                               : HLC_STATUS_NOT_INITIALIZED;
    hlcpUnlockLibrary();
    return st;
}
