/* The library instance, start-up and shut-down. */
#include "internal.h"

/* Holds the single library instance and switches it between stopped and started under a spin lock.
   hlcInit and hlcCleanup take the lock and call the _locked functions, which set up arch,
   platform, crypto and random in that order and tear them down in reverse. hlcStatus reads the
   started bit without the lock. */
hlcpInstance_t hlcpInstance;

uint32_t hlcpGetVersion(void) { return HLC_VERSION_NUMBER; }
uint32_t hlcGetVersion(void) { return hlcpGetVersion(); }
const char *hlcpGetVersionStr(void) { return HLC_VERSION_TEXT; }
const char *hlcGetVersionStr(void) { return hlcpGetVersionStr(); }

/* The lock is not recursive: a thread that already holds it would spin forever. */
void hlcpLockLibrary(void)
{
    while (__atomic_exchange_n(&hlcpInstance.lock, 1u, __ATOMIC_ACQUIRE) == 1u) {
        /* Waiting with plain loads avoids contending for the cache line until the lock looks free. */
        while (__atomic_load_n(&hlcpInstance.lock, __ATOMIC_RELAXED) == 1u)
            __builtin_ia32_pause();
    }
}

void hlcpUnlockLibrary(void)
{
    __atomic_exchange_n(&hlcpInstance.lock, 0u, __ATOMIC_RELEASE);
}

hlcStatus_t hlcpCryptoInit(hlcpInstance_t *inst)
{
    if (!inst)
        return HLC_STATUS_BAD_ARGUMENT;
    hlcStatus_t st = gost89_init(inst);
    /* The signer flags are set whatever the 28147-89 module said. */
    (void)elliptic_cxx_init(inst);
    return st;
}

void hlcpCryptoCleanup(hlcpInstance_t *inst)
{
    if (inst)
        gost89_cleanup(inst);
}

void hlcp_full_cleanup_locked(hlcpInstance_t *inst)
{
    /* Also runs after a start-up that failed halfway; the arch and platform steps check their own
       flags. */
    hlcpRandomCleanup();
    hlcpCryptoCleanup(inst);
    hlcpPlatformCleanup(inst);
    hlcpArchCleanup(inst);
    __atomic_and_fetch(&inst->state, (uint8_t)~HLC_STATE_STARTED, __ATOMIC_RELEASE);
}

hlcStatus_t hlcp_startup_locked(hlcpInstance_t *inst)
{
    /* Starts are not counted, so a single hlcCleanup ends the library however often hlcInit was
       called. */
    if (inst->state & HLC_STATE_STARTED)
        return HLC_STATUS_OK;
    hlcStatus_t st = hlcpArchInit(inst);
    if (st == HLC_STATUS_OK)
        st = hlcpPlatformInit(inst);
    if (st == HLC_STATUS_OK)
        st = hlcpCryptoInit(inst);
    if (st == HLC_STATUS_OK)
        st = hlcpMemResetRandomInit();
    if (st == HLC_STATUS_OK) {
        /* The started bit is already visible while hlcpRandomInit runs; if that fails, the
           clean-up below clears it again. */
        __atomic_or_fetch(&inst->state, (uint8_t)HLC_STATE_STARTED, __ATOMIC_RELEASE);
        st = hlcpRandomInit(inst);
    }
    if (st != HLC_STATUS_OK)
        hlcp_full_cleanup_locked(inst);
    else
        __atomic_or_fetch(&inst->state, (uint8_t)HLC_STATE_STARTED, __ATOMIC_RELEASE);
    return st;
}

hlcStatus_t hlcInit(void)
{
    hlcpLockLibrary();
    hlcStatus_t st = hlcp_startup_locked(&hlcpInstance);
    hlcpUnlockLibrary();
    return st;
}

void hlcCleanup(void)
{
    hlcpLockLibrary();
    if (hlcpInstance.state & HLC_STATE_STARTED)
        hlcp_full_cleanup_locked(&hlcpInstance);
    hlcpUnlockLibrary();
}

hlcStatus_t hlcStatus(void)
{
    return (__atomic_load_n(&hlcpInstance.state, __ATOMIC_ACQUIRE) & HLC_STATE_STARTED)
               ? HLC_STATUS_OK
               : HLC_STATUS_NOT_INITIALIZED;
}
